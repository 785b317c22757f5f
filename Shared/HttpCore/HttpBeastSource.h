#pragma once
// Inside the core only: the synchronous read stream Beast's parser expects,
// over a byte source; the source's own result of the last read is kept.
// With a limit, one operation (from StartOperation, or from the first bytes
// it receives) reads no more once that many milliseconds of the millisecond
// clock have passed: a peer that sends a byte now and then, each within the
// source's own read time-out, cannot keep the operation going for ever.

#include "HttpResults.h"
#include "HttpSocket.h"
#include "VekPortC.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

class HttpBeastSource {
public:
    explicit HttpBeastSource(HttpByteSource& source) : _source(source) {}
    int LastResult() const { return _last; }

    // A limit below 0 means none.
    void SetOperationLimit(int milliSeconds) { _limit = milliSeconds; }
    // A new operation: its time counts from now when it already has bytes
    // in hand, else from the first bytes read.
    void StartOperation(bool started) {
        _started = started;
        if (started)
            _start = _Port_GetMilliSeconds();
    }

    template <class Buffers>
    size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
        ec = {};
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it) {
            boost::asio::mutable_buffer buffer = *it;
            if (buffer.size() == 0)
                continue;
            if (_limit >= 0 && _started &&
                _Port_DeadlineReached(_start + static_cast<uint32_t>(_limit), _Port_GetMilliSeconds())) {
                _last = HttpResult::kTimeout;
                ec = boost::asio::error::timed_out;
                return 0;
            }
            size_t got = 0;
            _last = _source.ReadSome(buffer.data(), buffer.size(), got);
            if (_last == HttpResult::kSuccess) {
                if (!_started)
                    StartOperation(true);
                return got;
            }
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
    int _limit = -1;
    bool _started = false;
    uint32_t _start = 0;
};
