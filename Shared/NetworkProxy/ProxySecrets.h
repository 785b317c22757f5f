#pragma once
// Overwrites buffers that held proxy credentials before they are released,
// so the secret does not linger in freed memory.

#include <cstdint>
#include <string.h>
#include <string>
#include <vector>

inline void wipeSecret(std::string& text) {
    if (!text.empty())
        explicit_bzero(&text[0], text.size());
    text.clear();
}

inline void wipeSecret(std::vector<uint8_t>& bytes) {
    if (!bytes.empty())
        explicit_bzero(bytes.data(), bytes.size());
    bytes.clear();
}
