#pragma once

// The bytes of a photo, from its file or from memory, read at offsets: what
// the checks made before the image library reads a photo look at
// (JpegExif, PngChunks).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class PhotoBytes {
public:
    // The file at `path`; Readable() is false when it cannot be opened.
    explicit PhotoBytes(const char* path);
    // `count` bytes the caller keeps alive while this is used.
    PhotoBytes(const uint8_t* bytes, size_t count);
    ~PhotoBytes();
    PhotoBytes(const PhotoBytes&) = delete;
    PhotoBytes& operator=(const PhotoBytes&) = delete;

    bool Readable() const { return _fd >= 0 || _bytes != nullptr; }
    uint64_t Size() const { return _size; }
    // `count` bytes at `at` into `out`; false when fewer are there. A file is
    // read through a window larger than any segment of a photo's header, so
    // that reading it a byte at a time costs no system call a byte.
    bool Read(uint64_t at, size_t count, uint8_t* out);
    // All the bytes; empty when a file cannot be read whole.
    std::string All();

private:
    int _fd = -1;
    const uint8_t* _bytes = nullptr;
    uint64_t _size = 0;
    std::vector<uint8_t> _window;
    uint64_t _windowStart = 0;
};
