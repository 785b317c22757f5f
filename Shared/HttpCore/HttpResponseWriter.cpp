#include "HttpResponseWriter.h"

#include "HttpResults.h"
#include "VekTrace.h"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>

namespace http = boost::beast::http;

namespace {

// As large as the ring a streamed song comes through: one read empties the
// ring, so its producer refills all of it while the connection sends, and a
// song takes a quarter of the sends and of the wake-ups of both threads that
// 64 KiB needed (less CPU per song, and more throughput when the machine
// is busy).
constexpr uint64_t kBodyBufferSize = 256 * 1024;

bool isChunked(const HttpHeaders& headers) {
    const std::string* coding = headers.Get("Transfer-Encoding");
    if (!coding)
        return false;
    std::string lower(*coding);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find("chunked") != std::string::npos;
}

// The declared length, or -1 when there is none or it is not a number.
int64_t declaredLength(const HttpHeaders& headers) {
    const std::string* value = headers.Get("Content-Length");
    if (!value || value->empty() || value->size() > 18 || value->find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::strtoll(value->c_str(), nullptr, 10);
}

}  // namespace

std::string HttpResponseHeaderText(const HttpResponse& response) {
    http::response<http::empty_body> head;
    head.version(response.GetProtocol() == "HTTP/1.0" ? 10 : 11);
    const int status = response.GetStatus();
    head.result(static_cast<unsigned>(status >= 100 && status <= 999 ? status : 500));
    head.reason(HttpHeaders::IsSafeText(response.GetReason()) ? response.GetReason() : std::string());
    for (const auto& field : response.Headers().Fields()) {
        if (field.first.empty() || field.first.find_first_of(" :\t") != std::string::npos || !HttpHeaders::IsSafeText(field.first) ||
            !HttpHeaders::IsSafeText(field.second)) {
            VEK_WARNING("HTTP answer: header field '%s' left out", HttpHeaders::IsSafeText(field.first) ? field.first.c_str() : "?");
            continue;
        }
        head.insert(field.first, field.second);
    }
    std::ostringstream text;
    text << head.base();
    return text.str();
}

int HttpWriteResponse(HttpSocket& socket, HttpResponse& response, bool headersOnly, bool& keepAlive) {
    HttpHeaders& headers = response.Headers();
    HttpBody* body = response.GetBody();
    const bool chunked = isChunked(headers);
    int64_t length = -1;
    if (!chunked) {
        length = declaredLength(headers);
        if (length < 0) {
            headers.Remove("Content-Length");
            if (body && body->Length() >= 0) {
                length = body->Length();
                headers.Set("Content-Length", std::to_string(length));
            }
        }
        if (!body && length < 0) {
            length = 0;
            headers.Set("Content-Length", "0");
        }
    }
    if (!chunked && length < 0)
        keepAlive = false;  // only the end of the connection ends this body
    if (!keepAlive)
        headers.Set("Connection", "close");
    else if (response.GetProtocol() == "HTTP/1.0")
        headers.Set("Connection", "keep-alive");  // 1.0 closes unless told

    const std::string head = HttpResponseHeaderText(response);
    int rc = socket.WriteFully(head.data(), head.size());
    if (rc != HttpResult::kSuccess || headersOnly || !body || length == 0)
        return rc;

    // Large reads and sends: a streamed song moves at memory speed only
    // when each pass through the body and the socket carries much.
    const size_t bufferSize =
        length >= 0 ? static_cast<size_t>(std::min<uint64_t>(kBodyBufferSize, static_cast<uint64_t>(length)))
                    : kBodyBufferSize;
    const std::unique_ptr<char[]> buffer(new char[bufferSize]);
    uint64_t sent = 0;
    while (length < 0 || sent < static_cast<uint64_t>(length)) {
        size_t want = bufferSize;
        if (length >= 0)
            want = static_cast<size_t>(std::min<uint64_t>(want, static_cast<uint64_t>(length) - sent));
        size_t got = 0;
        rc = body->Read(buffer.get(), want, got);
        if (rc == HttpResult::kWouldBlock) {
            body->WaitReadable();
            continue;
        }
        if (rc == HttpResult::kEndOfStream)
            break;
        if (rc != HttpResult::kSuccess)
            return rc;
        rc = socket.WriteFully(buffer.get(), got);
        if (rc != HttpResult::kSuccess)
            return rc;
        sent += got;
    }
    if (length >= 0 && sent < static_cast<uint64_t>(length)) {
        // The client waits for bytes that will never come: only closing tells it.
        VEK_WARNING("HTTP answer body ended after %llu of %lld bytes", static_cast<unsigned long long>(sent),
                    static_cast<long long>(length));
        keepAlive = false;
        return HttpResult::kEndOfStream;
    }
    return HttpResult::kSuccess;
}
