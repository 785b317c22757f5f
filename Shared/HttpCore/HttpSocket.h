#pragma once
// One TCP connection of the HTTP core: reads and writes that wait with
// poll() up to their time-outs, a shutdown that any thread may call to end
// the waits at once, and the connect of the HTTP client.

#include <cstddef>
#include <cstdint>
#include <string>

// Where a request or an answer is read from.
class HttpByteSource {
public:
    virtual ~HttpByteSource() = default;
    // Some bytes: kSuccess with got > 0, kEndOfStream when the peer ended,
    // kTimeout when nothing came in time, or another error.
    virtual int ReadSome(void* data, size_t size, size_t& got) = 0;
};

class HttpSocket : public HttpByteSource {
public:
    explicit HttpSocket(int fd) : _fd(fd) {}
    ~HttpSocket() override;
    HttpSocket(const HttpSocket&) = delete;
    HttpSocket& operator=(const HttpSocket&) = delete;

    // Connects a new socket to an IPv4 address or host name: kSuccess with
    // `fd`, kTimeout when the connect took too long, or kConnectFailed.
    static int Connect(const std::string& host, uint16_t port, int timeoutMilliSeconds, int& fd);

    int Fd() const { return _fd; }
    void SetTimeouts(int readMilliSeconds, int writeMilliSeconds) {
        _readTimeout = readMilliSeconds;
        _writeTimeout = writeMilliSeconds;
    }
    int ReadSome(void* data, size_t size, size_t& got) override;
    // Every byte, or kTimeout once the write time-out (on the millisecond
    // clock) has passed since the call began, however the peer paces its reads.
    int WriteFully(const void* data, size_t size);
    // Ends the connection's waits in both directions; safe from another thread.
    void Shutdown();
    // Whether the peer has closed its side (looked at without waiting);
    // bytes it sent meanwhile are left for the next read.
    bool PeerHasHungUp() const;

    // Dotted texts and ports of both ends.
    bool LocalAddress(std::string& address, uint16_t& port) const;
    bool RemoteAddress(std::string& address, uint16_t& port) const;

private:
    int _fd;
    int _readTimeout = -1;
    int _writeTimeout = -1;
};
