#pragma once
// A request as the core read it, where it came from, and the answer a
// handler fills.

#include "HttpHeaders.h"
#include "HttpStreams.h"
#include "HttpUrl.h"

#include <cstdint>
#include <memory>
#include <string>

struct HttpRequestContext {
    std::string localAddress;  // the address the client reached
    uint16_t localPort = 0;
    std::string remoteAddress;
    uint16_t remotePort = 0;
};

struct HttpRequest {
    std::string method;
    std::string target;  // as sent
    HttpUrl url;         // the target's parts
    std::string path;    // the target's path, percent-decoded
    int version = 11;    // 10 or 11
    HttpHeaders headers;
    std::string body;
    bool keepAlive = false;  // what the request asked for
};

class HttpResponse {
public:
    HttpResponse(int status, std::string reason, std::string protocol)
        : _status(status), _reason(std::move(reason)), _protocol(std::move(protocol)) {}

    int GetStatus() const { return _status; }
    const std::string& GetReason() const { return _reason; }
    const std::string& GetProtocol() const { return _protocol; }  // "HTTP/1.0" or "HTTP/1.1"
    void SetStatus(int status, const std::string& reason) {
        _status = status;
        _reason = reason;
    }
    void SetProtocol(const std::string& protocol) { _protocol = protocol; }

    HttpHeaders& Headers() { return _headers; }
    const HttpHeaders& Headers() const { return _headers; }
    void SetContentType(const std::string& type) { _headers.Set("Content-Type", type); }

    void SetBody(std::string bytes) { _body = std::make_unique<HttpMemoryBody>(std::move(bytes)); }
    void SetBody(std::unique_ptr<HttpBody> body) { _body = std::move(body); }
    HttpBody* GetBody() const { return _body.get(); }
    // The body, leaving none (the next SetBody gives one again).
    std::unique_ptr<HttpBody> TakeBody() { return std::move(_body); }

private:
    int _status;
    std::string _reason;
    std::string _protocol;
    HttpHeaders _headers;
    std::unique_ptr<HttpBody> _body = std::make_unique<HttpMemoryBody>(std::string());
};
