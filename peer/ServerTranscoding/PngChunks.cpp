#include "PngChunks.h"

#include "PhotoBytes.h"

#include <cstring>

namespace pngchunks {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The largest length the format allows a chunk.
constexpr uint64_t kLongestChunk = 0x7FFFFFFF;

bool fit(PhotoBytes& photo) {
    uint8_t head[8];
    if (!photo.Read(0, 8, head) || std::memcmp(head, kSignature, 8) != 0)
        return true;
    // Each chunk: its length, its type, its data and a checksum.
    for (uint64_t at = 8; photo.Read(at, 8, head);) {
        const uint64_t length =
            (uint64_t(head[0]) << 24) | (uint64_t(head[1]) << 16) | (uint64_t(head[2]) << 8) | head[3];
        if (length > kLongestChunk || at + 12 + length > photo.Size())
            return false;
        if (std::memcmp(head + 4, "IEND", 4) == 0)
            return true;
        at += 12 + length;
    }
    return true;
}

}  // namespace

bool FitFile(const char* path) {
    PhotoBytes photo(path);
    return fit(photo);
}

bool Fit(const uint8_t* bytes, size_t count) {
    PhotoBytes photo(bytes, count);
    return fit(photo);
}

}  // namespace pngchunks
