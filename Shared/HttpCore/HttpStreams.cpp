#include "HttpStreams.h"

#include "HttpResults.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int HttpMemoryBody::Read(void* data, size_t size, size_t& got) {
    got = std::min(size, _bytes.size() - _position);
    if (got == 0)
        return HttpResult::kEndOfStream;
    memcpy(data, _bytes.data() + _position, got);
    _position += got;
    return HttpResult::kSuccess;
}

std::unique_ptr<HttpFileBody> HttpFileBody::Open(const std::string& path, uint64_t offset, int64_t length) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || offset > static_cast<uint64_t>(st.st_size)) {
        ::close(fd);
        return nullptr;
    }
    const uint64_t rest = static_cast<uint64_t>(st.st_size) - offset;
    const uint64_t take = length < 0 ? rest : std::min<uint64_t>(rest, static_cast<uint64_t>(length));
    return std::unique_ptr<HttpFileBody>(new HttpFileBody(fd, offset, take));
}

HttpFileBody::~HttpFileBody() { ::close(_fd); }

int HttpFileBody::Read(void* data, size_t size, size_t& got) {
    got = 0;
    const uint64_t want = std::min<uint64_t>(size, _length - _done);
    if (want == 0)
        return HttpResult::kEndOfStream;
    ssize_t n;
    do
        n = ::pread(_fd, data, want, static_cast<off_t>(_offset + _done));
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return HttpResult::kFailure;
    if (n == 0)  // the file shrank under us
        return HttpResult::kEndOfStream;
    got = static_cast<size_t>(n);
    _done += got;
    return HttpResult::kSuccess;
}

int HttpBodySlice::Read(void* data, size_t size, size_t& got) {
    got = 0;
    // The bytes before the slice go through the caller's buffer.
    while (_skipped < _offset) {
        if (size == 0)
            return HttpResult::kSuccess;
        size_t skipped = 0;
        const int rc = _whole->Read(data, static_cast<size_t>(std::min<uint64_t>(size, _offset - _skipped)), skipped);
        if (rc != HttpResult::kSuccess)
            return rc;
        _skipped += skipped;
    }
    const uint64_t want = std::min<uint64_t>(size, _length - _done);
    if (want == 0)
        return HttpResult::kEndOfStream;
    const int rc = _whole->Read(data, static_cast<size_t>(want), got);
    _done += got;
    return rc;
}

HttpRingBuffer::HttpRingBuffer(size_t size) : _ring(size, '\0') {}

int HttpRingBuffer::WriteFully(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    std::unique_lock<std::mutex> lock(_mutex);
    while (size > 0) {
        if (_used == _ring.size()) {
            ++_waitingWriters;
            _changed.wait(lock, [this] { return _aborted || _closed || _used < _ring.size(); });
            --_waitingWriters;
        }
        if (_aborted || _closed)
            return HttpResult::kConnectionClosed;
        const size_t end = (_start + _used) % _ring.size();
        const size_t room = std::min(_ring.size() - _used, _ring.size() - end);
        const size_t take = std::min(room, size);
        memcpy(&_ring[end], bytes, take);
        _used += take;
        bytes += take;
        size -= take;
        _changed.notify_all();
    }
    return HttpResult::kSuccess;
}

int HttpRingBuffer::Close() {
    std::lock_guard<std::mutex> lock(_mutex);
    _closed = true;
    _changed.notify_all();
    return HttpResult::kSuccess;
}

int HttpRingBuffer::Read(void* data, size_t size, size_t& got) {
    std::lock_guard<std::mutex> lock(_mutex);
    got = 0;
    char* out = static_cast<char*>(data);
    while (got < size && _used > 0) {
        const size_t take = std::min({size - got, _used, _ring.size() - _start});
        memcpy(out + got, &_ring[_start], take);
        _start = (_start + take) % _ring.size();
        _used -= take;
        got += take;
    }
    if (got > 0) {
        _changed.notify_all();
        return HttpResult::kSuccess;
    }
    if (_aborted)
        return HttpResult::kAborted;
    return _closed ? HttpResult::kEndOfStream : HttpResult::kWouldBlock;
}

void HttpRingBuffer::WaitReadable() {
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait(lock, [this] { return _used > 0 || _closed || _aborted; });
}

void HttpRingBuffer::Abort() {
    std::lock_guard<std::mutex> lock(_mutex);
    _aborted = true;
    _changed.notify_all();
}

bool HttpRingBuffer::IsWriterWaiting() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _waitingWriters > 0;
}
