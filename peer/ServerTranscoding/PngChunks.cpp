#include "PngChunks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>

namespace pngchunks {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The largest length the format allows a chunk.
constexpr uint64_t kLongestChunk = 0x7FFFFFFF;

// Reads `count` bytes at `at`; false when there are fewer.
using ReadAt = std::function<bool(uint64_t at, size_t count, uint8_t* out)>;

bool fit(const ReadAt& read, uint64_t size) {
    uint8_t head[8];
    if (!read(0, 8, head) || std::memcmp(head, kSignature, 8) != 0)
        return true;
    // Each chunk: its length, its type, its data and a checksum.
    for (uint64_t at = 8; read(at, 8, head);) {
        const uint64_t length = (uint64_t(head[0]) << 24) | (uint64_t(head[1]) << 16) | (uint64_t(head[2]) << 8) | head[3];
        if (length > kLongestChunk || at + 12 + length > size)
            return false;
        if (std::memcmp(head + 4, "IEND", 4) == 0)
            return true;
        at += 12 + length;
    }
    return true;
}

}  // namespace

bool FitFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    struct stat status {};
    bool fits = true;
    if (::fstat(fd, &status) == 0) {
        fits = fit(
            [fd](uint64_t at, size_t count, uint8_t* out) {
                return ::pread(fd, out, count, static_cast<off_t>(at)) == static_cast<ssize_t>(count);
            },
            static_cast<uint64_t>(status.st_size));
    }
    ::close(fd);
    return fits;
}

bool Fit(const uint8_t* bytes, size_t count) {
    return fit(
        [bytes, count](uint64_t at, size_t n, uint8_t* out) {
            if (at > count || n > count - at)
                return false;
            std::memcpy(out, bytes + at, n);
            return true;
        },
        count);
}

}  // namespace pngchunks
