#pragma once
// Reads requests one after another from a connection through one buffer of
// 32768 bytes (a request's header must fit in it); bytes of a next request
// that arrived early stay for the next read.

#include "HttpMessage.h"
#include "HttpSocket.h"

#include <memory>

class HttpRequestReader {
public:
    static constexpr size_t kBufferSize = 32768;
    // A request's body is held in memory: larger ones are refused.
    static constexpr size_t kMaxBodySize = 1024 * 1024;
    // A request, head and body, must arrive whole within this many
    // milliseconds of its first byte (on the millisecond clock); the source's
    // read time-out alone bounds only each wait for more bytes.
    static constexpr int kRequestTimeoutMilliSeconds = 3000;

    explicit HttpRequestReader(HttpByteSource& source, int requestTimeoutMilliSeconds = kRequestTimeoutMilliSeconds);
    ~HttpRequestReader();
    HttpRequestReader(const HttpRequestReader&) = delete;
    HttpRequestReader& operator=(const HttpRequestReader&) = delete;

    // kSuccess with the request; kEndOfStream when the client ended between
    // requests; kTimeout when it sent nothing more in time or the request
    // took longer than its time-out (what it sent of the request stays
    // unless Discard is called); kRequestLineTooLong or kHeaderTooLarge
    // when the request line or the head does not fit the buffer;
    // kInvalidSyntax; or the source's error.
    int Read(HttpRequest& request);
    // Forgets what was read of a request so far.
    void Discard();
    // Whether bytes of a request not yet returned are in hand.
    bool HasPartialRequest() const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};
