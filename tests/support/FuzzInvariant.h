#pragma once
// The one report of a fuzz entry point whose own check failed: what broke and
// the input in hex (the first 4096 bytes), then abort, so libFuzzer saves the
// input like a crash and the regression test fails with the bytes to keep.
// Header-only, because both the libFuzzer binaries and the regression tests
// compile the entry points and neither links the other's support code.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void FuzzInvariantBroken(const char* target, const char* what, const uint8_t* data,
                                             size_t size) {
    std::fprintf(stderr, "%s fuzz invariant broken: %s; input (%zu bytes):\n", target, what, size);
    for (size_t i = 0; data != nullptr && i < size && i < 4096; ++i)
        std::fprintf(stderr, "%02x", data[i]);
    std::fprintf(stderr, "\n");
    std::abort();
}
