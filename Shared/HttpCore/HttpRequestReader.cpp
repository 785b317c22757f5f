/*
 * Reads one HTTP request per call through a Beast parser and copies it into an HttpRequest. Buffer
 * and parser live on between calls: after a time-out the next Read goes on with the same half-read
 * request, and after a success the parser is replaced while the buffer keeps any bytes of the next
 * request. Discard gives up both.
 */
#include "HttpRequestReader.h"

#include "HttpBeastSource.h"
#include "HttpResults.h"

#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <optional>

namespace http = boost::beast::http;

struct HttpRequestReader::Impl {
    explicit Impl(HttpByteSource& source) : stream(source), buffer(kBufferSize) { fresh(); }
    void fresh() {
        // A Beast parser serves a single message, so each request needs a new one, and the limits
        // belong to the parser and must be set again.
        parser.emplace();
        parser->header_limit(kBufferSize);
        parser->body_limit(kMaxBodySize);
    }

    HttpBeastSource stream;
    boost::beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
};

HttpRequestReader::HttpRequestReader(HttpByteSource& source, int requestTimeoutMilliSeconds)
    : _impl(std::make_unique<Impl>(source)) {
    _impl->stream.SetOperationLimit(requestTimeoutMilliSeconds);
}

HttpRequestReader::~HttpRequestReader() = default;

void HttpRequestReader::Discard() {
    _impl->buffer.consume(_impl->buffer.size());
    _impl->fresh();
}

bool HttpRequestReader::HasPartialRequest() const {
    // Bytes the parser has consumed are gone from the buffer, so an empty buffer alone does not
    // prove that no request has begun.
    return _impl->buffer.size() > 0 || _impl->parser->got_some();
}

int HttpRequestReader::Read(HttpRequest& request) {
    boost::system::error_code ec;
    // Bytes already in hand (a request sent early, or the part read before a
    // time-out) mean the request has begun.
    _impl->stream.StartOperation(_impl->buffer.size() > 0);
    http::read(_impl->stream, _impl->buffer, *_impl->parser, ec);
    if (ec) {
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            // Said to the client rather than dropped: a request line that
            // never ended is too long a URI, otherwise the head is too large.
            const bool lineRead = !_impl->parser->get().target().empty();
            return lineRead ? HttpResult::kHeaderTooLarge : HttpResult::kRequestLineTooLong;
        }
        if (ec == http::error::end_of_stream)
            return HttpResult::kEndOfStream;
        // These codes only say that the stream stopped; the source's own last result tells the
        // caller why.
        if (ec == boost::asio::error::timed_out || ec == boost::asio::error::eof)
            return _impl->stream.LastResult() == HttpResult::kSuccess ? HttpResult::kInvalidSyntax
                                                                       : _impl->stream.LastResult();
        // A body over kMaxBodySize ends here too, as does a client that closes in the middle of a
        // request.
        return HttpResult::kInvalidSyntax;
    }
    http::request<http::string_body> message = _impl->parser->release();
    // The released parser must not be used again. Replacing it before the target is parsed leaves
    // the reader ready even when that fails.
    _impl->fresh();

    request = HttpRequest();
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    if (!request.url.Parse(request.target))
        return HttpResult::kInvalidSyntax;
    // Decoded only after the target was split, so that an escaped "?" (%3F) stays part of the
    // path.
    request.path = HttpUrlCoding::PercentDecode(request.url.path);
    request.version = message.version() == 10 ? 10 : 11;
    for (const auto& field : message)
        request.headers.Add(std::string(field.name_string()), std::string(field.value()));
    request.keepAlive = message.keep_alive();
    request.body = std::move(message.body());
    return HttpResult::kSuccess;
}
