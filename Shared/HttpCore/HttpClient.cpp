/*
 * Performs one HTTP exchange over a connection of its own. Send checks the parts, builds the
 * complete request in memory, connects, writes it and hands the socket to ReadResponse, which
 * parses the header and then pumps the body through a fixed chunk into the caller's stream.
 * Failures of the source, the parser and the output stream all come back as HttpResult codes.
 */
#include "HttpClient.h"

#include "HttpBeastSource.h"
#include "HttpResults.h"
#include "HttpSocket.h"

#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <cstdint>
#include <limits>
#include <sstream>

namespace http = boost::beast::http;

namespace {

// The source's own failure, such as a time-out, wins over the parser's error, which would hide the
// cause. Otherwise end_of_stream means the peer closed before any byte of an answer; an answer cut
// off midway counts as invalid syntax.
int errorOf(const boost::system::error_code& ec, const HttpBeastSource& stream) {
    if (stream.LastResult() != HttpResult::kSuccess && stream.LastResult() != HttpResult::kEndOfStream)
        return stream.LastResult();
    return ec == http::error::end_of_stream ? HttpResult::kConnectionClosed : HttpResult::kInvalidSyntax;
}

}  // namespace

int HttpClient::Send(const std::string& method, const HttpUrl& url, const HttpHeaders& headers,
                     const std::string& requestBody, HttpClientResponse& response, HttpOutputStream* body) {
    response = HttpClientResponse();
    if (url.host.empty() || !HttpHeaders::IsSafeText(method) || !HttpHeaders::IsSafeText(url.Target()))
        return HttpResult::kInvalidSyntax;

    http::request<http::string_body> request;
    request.method_string(method);
    request.target(url.Target());
    request.version(static_cast<unsigned>(_requestVersion));
    for (const auto& field : headers.Fields()) {
        // A line break inside a name or value would end the line early and turn the rest into
        // further header fields.
        if (!HttpHeaders::IsSafeText(field.first) || !HttpHeaders::IsSafeText(field.second))
            return HttpResult::kInvalidSyntax;
        request.insert(field.first, field.second);
    }
    // Set after the caller's fields, because set replaces what insert added: a caller's own Host
    // or Connection does not survive.
    request.set(http::field::host, url.port == 80 ? url.host : url.host + ":" + std::to_string(url.port));
    request.set(http::field::connection, "close");
    request.body() = requestBody;
    // An empty POST or PUT still gets "Content-Length: 0", so the server knows that no body
    // follows.
    if (!requestBody.empty() || method == "POST" || method == "PUT")
        request.prepare_payload();
    std::ostringstream wire;
    wire << request;
    const std::string bytes = wire.str();

    int fd = -1;
    int rc = _connector ? _connector(url.host, url.port, _connectTimeout)
                        : HttpSocket::Connect(url.host, url.port, _connectTimeout, fd);
    // A connector returns the descriptor or a negative code in one number, while Connect uses fd
    // and rc separately. A returned 7 becomes fd 7 with kSuccess.
    if (_connector) {
        fd = rc >= 0 ? rc : -1;
        rc = rc >= 0 ? HttpResult::kSuccess : rc;
    }
    if (rc != HttpResult::kSuccess)
        return rc;
    HttpSocket socket(fd);
    socket.SetTimeouts(_ioTimeout, _ioTimeout);
    rc = socket.WriteFully(bytes.data(), bytes.size());
    if (rc != HttpResult::kSuccess)
        return rc;

    return ReadResponse(socket, method == "HEAD", response, body);
}

int HttpClient::ReadResponse(HttpByteSource& source, bool headRequest, HttpClientResponse& response,
                             HttpOutputStream* body) {
    HttpBeastSource stream(source);
    boost::beast::flat_buffer buffer(32768);
    http::response_parser<http::buffer_body> parser;
    // The body goes into the caller's stream piece by piece: any size.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // An answer to HEAD may declare a length although no body follows; without this the loop below
    // would wait for those bytes.
    parser.skip(headRequest);
    boost::system::error_code ec;
    http::read_header(stream, buffer, parser, ec);
    if (ec)
        return errorOf(ec, stream);
    const auto& head = parser.get();
    response.status = static_cast<int>(head.result_int());
    response.reason = std::string(head.reason());
    response.version = head.version();
    for (const auto& field : head)
        response.headers.Add(std::string(field.name_string()), std::string(field.value()));

    char chunk[16384];
    while (!parser.is_done()) {
        parser.get().body().data = chunk;
        parser.get().body().size = sizeof(chunk);
        http::read(stream, buffer, parser, ec);
        // The parser reports need_buffer when the chunk is full and more body remains, which is no
        // failure; the next pass offers the chunk again.
        if (ec == http::error::need_buffer)
            ec = {};
        if (ec)
            return errorOf(ec, stream);
        // The parser lowers size by what it stored: a 20000-byte body gives 16384 and then 3616.
        // With a null `body` the bytes are still read, so a broken answer is noticed.
        const size_t got = sizeof(chunk) - parser.get().body().size;
        if (got > 0 && body) {
            const int rc = body->WriteFully(chunk, got);
            if (rc != HttpResult::kSuccess)
                return rc;
        }
    }
    return HttpResult::kSuccess;
}
