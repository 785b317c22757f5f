#pragma once
// Inside the core only: the synchronous read stream Beast's parser expects,
// over a byte source; the source's own result of the last read is kept.

#include "HttpResults.h"
#include "HttpSocket.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

class HttpBeastSource {
public:
    explicit HttpBeastSource(HttpByteSource& source) : _source(source) {}
    int LastResult() const { return _last; }

    template <class Buffers>
    size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
        ec = {};
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it) {
            boost::asio::mutable_buffer buffer = *it;
            if (buffer.size() == 0)
                continue;
            size_t got = 0;
            _last = _source.ReadSome(buffer.data(), buffer.size(), got);
            if (_last == HttpResult::kSuccess)
                return got;
            if (_last == HttpResult::kEndOfStream)
                ec = boost::asio::error::eof;
            else
                ec = boost::asio::error::timed_out;
            return 0;
        }
        return 0;
    }
    template <class Buffers>
    size_t read_some(const Buffers& buffers) {
        boost::system::error_code ec;
        const size_t n = read_some(buffers, ec);
        if (ec)
            throw boost::system::system_error(ec);
        return n;
    }

private:
    HttpByteSource& _source;
    int _last = HttpResult::kSuccess;
};
