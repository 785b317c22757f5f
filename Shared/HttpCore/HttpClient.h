#pragma once
// A small HTTP/1.x client: one request per connection, its status and header
// fields read, its body copied into an output stream. The connect and every
// read and write have time-outs; a connector of the caller's own (a proxy
// tunnel, for example) may make the connection instead of a direct connect.

#include "HttpHeaders.h"
#include "HttpSocket.h"
#include "HttpStreams.h"
#include "HttpUrl.h"

#include <cstdint>
#include <functional>
#include <string>

struct HttpClientResponse {
    int status = 0;
    std::string reason;
    int version = 11;
    HttpHeaders headers;
};

class HttpClient {
public:
    static constexpr int kDefaultConnectTimeoutMilliSeconds = 30000;
    static constexpr int kDefaultIoTimeoutMilliSeconds = 30000;

    // A connected socket descriptor to host:port (the caller's to close on
    // failure), or a negative HttpResult code.
    using Connector = std::function<int(const std::string& host, uint16_t port, int timeoutMilliSeconds)>;

    void SetTimeouts(int connectMilliSeconds, int ioMilliSeconds) {
        _connectTimeout = connectMilliSeconds;
        _ioTimeout = ioMilliSeconds;
    }
    void SetConnector(Connector connector) { _connector = std::move(connector); }
    // The protocol version of the request: 11 (HTTP/1.1, the default) or 10.
    void SetRequestVersion(int version) { _requestVersion = version == 10 ? 10 : 11; }

    // Sends the request ("Host", "Content-Length" and "Connection: close" are
    // set here) and reads the answer's status and header fields; the body is
    // copied into `body` (discarded when null), which is not closed. kSuccess
    // also for answers with an error status; a connection failure, a time-out,
    // a malformed answer or a failed write into `body` is an error code.
    int Send(const std::string& method, const HttpUrl& url, const HttpHeaders& headers, const std::string& requestBody,
             HttpClientResponse& response, HttpOutputStream* body);
    int Get(const HttpUrl& url, HttpClientResponse& response, HttpOutputStream* body) {
        return Send("GET", url, HttpHeaders(), std::string(), response, body);
    }

    // Reads an answer from `source` as Send does: status and header fields
    // into `response`, the body (none after a HEAD request) into `body`.
    // Apart from Send, for the fuzz entry point: the answer is outside input.
    static int ReadResponse(HttpByteSource& source, bool headRequest, HttpClientResponse& response,
                            HttpOutputStream* body);

private:
    int _connectTimeout = kDefaultConnectTimeoutMilliSeconds;
    int _ioTimeout = kDefaultIoTimeoutMilliSeconds;
    Connector _connector;
    int _requestVersion = 11;
};
