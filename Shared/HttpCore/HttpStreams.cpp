/*
 * Supplies the bodies a connection sends: bytes in memory, a file range, a slice of another body,
 * or a ring that a producer thread fills. A Read may yield less than asked, and the end comes as a
 * separate result with got 0, so callers loop. In the ring, WriteFully adds behind the used bytes
 * and Read takes from _start, both under one mutex, with _changed waking either side. Closing lets
 * the reader drain what is left; aborting also fails the writers but marks the stream as broken.
 */
#include "HttpStreams.h"

#include "HttpResults.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int HttpMemoryBody::Read(void* data, size_t size, size_t& got) {
    // _position never passes the size, so the subtraction cannot wrap. Ten bytes read four at a
    // time give 4, 4, 2 and then kEndOfStream.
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
    // An offset equal to the file size passes and gives an empty body. Refusing a larger one keeps
    // the subtraction below from wrapping.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || offset > static_cast<uint64_t>(st.st_size)) {
        ::close(fd);
        return nullptr;
    }
    const uint64_t rest = static_cast<uint64_t>(st.st_size) - offset;
    // A length beyond the end is cut, not refused: offset 900 and length 200 in a file of 1000
    // bytes give 100.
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
    // pread takes its position from _offset + _done, so a short read simply continues from there
    // on the next call.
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
        // With no room in the buffer nothing could be skipped, so the loop would make no progress.
        if (size == 0)
            return HttpResult::kSuccess;
        size_t skipped = 0;
        // Asks for no byte past the slice's start: with _offset 10 and size 4 it discards 4, 4 and
        // 2. If the body would block midway, _skipped keeps the progress and the next call
        // resumes.
        const int rc = _whole->Read(data, static_cast<size_t>(std::min<uint64_t>(size, _offset - _skipped)), skipped);
        if (rc != HttpResult::kSuccess)
            return rc;
        _skipped += skipped;
    }
    // Once _done reaches _length the slice ends by itself, without reading the rest of the whole
    // body.
    const uint64_t want = std::min<uint64_t>(size, _length - _done);
    if (want == 0)
        return HttpResult::kEndOfStream;
    const int rc = _whole->Read(data, static_cast<size_t>(want), got);
    _done += got;
    return rc;
}

HttpRingBuffer::HttpRingBuffer(size_t size) : _ring(size, '\0'), _capacity(size) {}

HttpRingBuffer::HttpRingBuffer(int fd, size_t size) : _fd(fd), _capacity(size) {}

std::shared_ptr<HttpRingBuffer> HttpRingBuffer::InFile(const std::string& folder, uint64_t size) {
    // Half the range of size_t keeps _start + _used from overflowing in WriteFully, since neither
    // exceeds the capacity.
    if (size == 0 || size > std::numeric_limits<size_t>::max() / 2)
        return nullptr;
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A file system without unnamed files: a named one, unnamed at once.
        std::string path = folder + "/.ring-XXXXXX";
        // mkostemp writes the chosen name over the X's in path, which is the name unlinked next.
        // The open descriptor keeps the file usable without it.
        fd = ::mkostemp(&path[0], O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        ::unlink(path.c_str());
    }
    return std::shared_ptr<HttpRingBuffer>(new HttpRingBuffer(fd, static_cast<size_t>(size)));
}

HttpRingBuffer::~HttpRingBuffer() {
    if (_fd >= 0)
        ::close(_fd);
}

namespace {

// Runs a positioned read or write of a file until all `count` bytes moved;
// false when it fails or the file ends first (a ring file holds every byte
// read from it: it was written before).
template <typename Bytes, typename Io>
bool WholeAt(Io io, Bytes* bytes, size_t count, size_t at) {
    // pread and pwrite may move fewer bytes than asked, so pointer, position and count advance
    // together until nothing is left.
    while (count > 0) {
        const ssize_t n = io(bytes, count, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        at += static_cast<size_t>(n);
        count -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// The span must not cross the ring's end: callers cut it there and come again for the part at the
// beginning.
bool HttpRingBuffer::put(size_t at, const char* bytes, size_t count) {
    if (_fd < 0) {
        memcpy(&_ring[at], bytes, count);
        return true;
    }
    return WholeAt([this](const char* from, size_t n, off_t where) { return ::pwrite(_fd, from, n, where); }, bytes,
                   count, at);
}

bool HttpRingBuffer::get(size_t at, char* bytes, size_t count) {
    if (_fd < 0) {
        memcpy(bytes, &_ring[at], count);
        return true;
    }
    return WholeAt([this](char* into, size_t n, off_t where) { return ::pread(_fd, into, n, where); }, bytes, count,
                   at);
}

int HttpRingBuffer::WriteFully(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    std::unique_lock<std::mutex> lock(_mutex);
    while (size > 0) {
        if (_used == _capacity) {
            ++_waitingWriters;
            // Waiting releases the mutex, which lets the reader make room. The counter is raised
            // before that, so IsWriterWaiting cannot miss a sleeping writer.
            _changed.wait(lock, [this] { return _aborted || _closed || _used < _capacity; });
            --_waitingWriters;
        }
        // Tested on every pass, so a write can fail after part of its data has already entered the
        // ring.
        if (_aborted || _closed)
            return HttpResult::kConnectionClosed;
        const size_t end = (_start + _used) % _capacity;
        // Limited by the free space and by the distance to the ring's end. With capacity 8, _start
        // 2 and _used 4, end is 6 and room is 2; the next pass writes at 0.
        const size_t room = std::min(_capacity - _used, _capacity - end);
        const size_t take = std::min(room, size);
        if (!put(end, bytes, take)) {
            // The reader must not take a stream with a hole for a whole one.
            _aborted = true;
            _changed.notify_all();
            return HttpResult::kFailure;
        }
        // Counted only after put succeeded, so the reader is never offered bytes that were not
        // stored.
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
        // Stops at the ring's end as well: with capacity 8, _start 6 and _used 5, a large read
        // takes 2 bytes, then 3 from position 0.
        const size_t take = std::min({size - got, _used, _capacity - _start});
        if (!get(_start, out + got, take)) {
            _aborted = true;
            _changed.notify_all();
            return HttpResult::kFailure;
        }
        _start = (_start + take) % _capacity;
        _used -= take;
        got += take;
    }
    // Writing from the ring's beginning again whenever it ran empty keeps a
    // file ring as small as the most the reader ever fell behind.
    if (_used == 0)
        _start = 0;
    if (got > 0) {
        _changed.notify_all();
        return HttpResult::kSuccess;
    }
    // Reached only when no byte was delivered, so what the ring still held goes out first. Testing
    // the abort before the close keeps a broken stream from passing for a complete one.
    if (_aborted)
        return HttpResult::kAborted;
    return _closed ? HttpResult::kEndOfStream : HttpResult::kWouldBlock;
}

void HttpRingBuffer::WaitReadable() {
    std::unique_lock<std::mutex> lock(_mutex);
    // Matches the cases in which Read, given a buffer with room, returns something other than
    // kWouldBlock.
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
