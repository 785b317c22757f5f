/*
 * Reads byte ranges from a file or from memory behind one interface. File reads go through a
 * window kept in _window, so small reads close together share one system call; All bypasses it.
 */
#include "PhotoBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {
// More than a JPEG segment (64 KiB) holds.
constexpr size_t kWindow = 128 * 1024;
}  // namespace

PhotoBytes::PhotoBytes(const char* path) : _fd(::open(path, O_RDONLY | O_CLOEXEC)) {
    struct stat status {};
    if (_fd >= 0 && ::fstat(_fd, &status) == 0)
        _size = static_cast<uint64_t>(status.st_size);
}

// The bytes are not copied, so they must outlive this object; null gives size 0.
PhotoBytes::PhotoBytes(const uint8_t* bytes, size_t count) : _bytes(bytes), _size(bytes ? count : 0) {}

PhotoBytes::~PhotoBytes() {
    if (_fd >= 0)
        ::close(_fd);
}

bool PhotoBytes::Read(uint64_t at, size_t count, uint8_t* out) {
    // Subtracting from _size avoids the overflow that at + count could have.
    if (at > _size || count > _size - at)
        return false;
    if (_bytes) {
        std::memcpy(out, _bytes + at, count);
        return true;
    }
    if (_fd < 0)
        return false;
    if (at < _windowStart || at + count > _windowStart + _window.size()) {
        // A miss refills from at: 100 bytes at 200000 load up to 131072 bytes, which then also
        // serve reads ending by 331072.
        _window.resize(std::max(count, kWindow));
        const ssize_t got = ::pread(_fd, _window.data(), _window.size(), static_cast<off_t>(at));
        _window.resize(got > 0 ? static_cast<size_t>(got) : 0);
        _windowStart = at;
        if (count > _window.size())
            return false;
    }
    std::memcpy(out, _window.data() + (at - _windowStart), count);
    return true;
}

std::string PhotoBytes::All() {
    if (_bytes)
        return std::string(reinterpret_cast<const char*>(_bytes), _size);
    std::string all(static_cast<size_t>(_size), '\0');
    // A file that cannot be read whole gives an empty string, not a part.
    if (_fd < 0 || ::pread(_fd, all.data(), all.size(), 0) != static_cast<ssize_t>(all.size()))
        return std::string();
    return all;
}
