#pragma once
// Hashing for peer names and photo-cache keys.

#include <cstddef>
#include <cstdint>

// Bob Jenkins' lookup3 hashlittle: the 32-bit hash of `length` bytes with the
// caller's initial value, bit for bit the published function. Reads the
// bytes one by one, so it never reads past the end of the input and gives the
// same value on any alignment.
uint32_t hashlittle(const void* key, size_t length, uint32_t initval);
