#pragma once
// The byte streams of the HTTP core: the output stream a producer writes an
// answer's body into, and the bodies a connection sends (bytes in memory, a
// part of a file, a ring buffer filled by another thread).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class HttpOutputStream {
public:
    HttpOutputStream() = default;
    virtual ~HttpOutputStream() = default;
    HttpOutputStream(const HttpOutputStream&) = delete;
    HttpOutputStream& operator=(const HttpOutputStream&) = delete;

    // Writes every byte: HttpResult::kSuccess, kTimeout when the consumer
    // took nothing in time, or another error.
    virtual int WriteFully(const void* data, size_t size) = 0;
    // Ends the stream; later writes fail.
    virtual int Close() = 0;
    // Ends the stream as broken: the consumer must not take what it got for
    // the whole. A stream that cannot tell the difference just closes.
    virtual void Abort() { Close(); }
};

// What a connection sends after an answer's header.
class HttpBody {
public:
    HttpBody() = default;
    virtual ~HttpBody() = default;
    HttpBody(const HttpBody&) = delete;
    HttpBody& operator=(const HttpBody&) = delete;

    // The number of bytes the body holds, or -1 when it is known only at its end.
    virtual int64_t Length() const { return -1; }
    // Up to `size` bytes without waiting: kSuccess with got > 0, kWouldBlock
    // when nothing is there yet, kEndOfStream at the end, or an error.
    virtual int Read(void* data, size_t size, size_t& got) = 0;
    // Waits until Read has something to report, or Abort was called.
    virtual void WaitReadable() {}
    // The connection ends: a producer waiting on the body is let go.
    virtual void Abort() {}
};

class HttpMemoryBody : public HttpBody {
public:
    explicit HttpMemoryBody(std::string bytes) : _bytes(std::move(bytes)) {}
    int64_t Length() const override { return static_cast<int64_t>(_bytes.size()); }
    int Read(void* data, size_t size, size_t& got) override;

private:
    std::string _bytes;
    size_t _position = 0;
};

// A range of a file the program chose itself (never a path from a request).
class HttpFileBody : public HttpBody {
public:
    // Null when the file cannot be opened or the range lies outside it;
    // length -1 means up to the end.
    static std::unique_ptr<HttpFileBody> Open(const std::string& path, uint64_t offset = 0,
                                              int64_t length = -1);
    ~HttpFileBody() override;
    int64_t Length() const override { return static_cast<int64_t>(_length); }
    int Read(void* data, size_t size, size_t& got) override;

private:
    HttpFileBody(int fd, uint64_t offset, uint64_t length) : _fd(fd), _offset(offset), _length(length) {}
    int _fd;
    uint64_t _offset;
    uint64_t _length;
    uint64_t _done = 0;
};

// The bytes [offset, offset + length) of another body: the part of an
// answer a byte range selects.
class HttpBodySlice : public HttpBody {
public:
    HttpBodySlice(std::unique_ptr<HttpBody> whole, uint64_t offset, uint64_t length)
        : _whole(std::move(whole)), _offset(offset), _length(length) {}
    int64_t Length() const override { return static_cast<int64_t>(_length); }
    int Read(void* data, size_t size, size_t& got) override;
    void WaitReadable() override { _whole->WaitReadable(); }
    void Abort() override { _whole->Abort(); }

private:
    std::unique_ptr<HttpBody> _whole;
    const uint64_t _offset;
    const uint64_t _length;
    uint64_t _skipped = 0;
    uint64_t _done = 0;
};

// A fixed ring of bytes between one producer thread and the connection that
// sends them. Reads never wait; writes wait while the ring is full, which
// slows the producer down to the pace of the client. Close ends the stream
// for the reader once it has read everything; Abort (the connection is gone)
// fails every write, waiting or later.
//
// The ring lives in memory, or, when it must hold far more than a client
// takes at once (a producer that must not wait on a paused player), in an
// unnamed file of a folder: the file has no name from its first moment, so
// nothing of it outlives the ring, even when the program is killed.
class HttpRingBuffer : public HttpOutputStream {
public:
    static constexpr size_t kDefaultSize = 32768;

    explicit HttpRingBuffer(size_t size = kDefaultSize);
    // A ring of `size` bytes in an unnamed file of `folder` (a folder the
    // program chose); null when no such file can be made there.
    static std::shared_ptr<HttpRingBuffer> InFile(const std::string& folder, uint64_t size);
    ~HttpRingBuffer() override;

    int WriteFully(const void* data, size_t size) override;
    int Close() override;

    int Read(void* data, size_t size, size_t& got);
    void WaitReadable();
    void Abort() override;

    size_t Capacity() const { return _capacity; }
    // Whether a writer waits for room now (what the tests of back-pressure watch).
    bool IsWriterWaiting() const;

private:
    HttpRingBuffer(int fd, size_t size);
    // Copies between the ring's bytes at `at` and `bytes`; false when the
    // file failed. Caller holds the mutex.
    bool put(size_t at, const char* bytes, size_t count);
    bool get(size_t at, char* bytes, size_t count);

    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::string _ring;  // the bytes of a ring in memory
    const int _fd = -1;  // the file of a ring in a file
    const size_t _capacity;
    size_t _start = 0;
    size_t _used = 0;
    bool _closed = false;
    bool _aborted = false;
    int _waitingWriters = 0;
};

class HttpRingBufferBody : public HttpBody {
public:
    explicit HttpRingBufferBody(std::shared_ptr<HttpRingBuffer> ring) : _ring(std::move(ring)) {}
    ~HttpRingBufferBody() override { _ring->Abort(); }
    int Read(void* data, size_t size, size_t& got) override { return _ring->Read(data, size, got); }
    void WaitReadable() override { _ring->WaitReadable(); }
    void Abort() override { _ring->Abort(); }

private:
    std::shared_ptr<HttpRingBuffer> _ring;
};
