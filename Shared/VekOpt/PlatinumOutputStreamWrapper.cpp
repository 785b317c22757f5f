/*
 * Sends one delivery to an HTTP stream, either in chunks or as a plain body limited by _budget.
 * Write and Close share _stream under the mutex; Close takes it away, so later writes find none
 * and fail. _failed is never reset here and decides the ending: after a failed write or
 * SetReadError the body is aborted, otherwise it is filled up if so set, terminated and closed.
 */
#include "PlatinumOutputStreamWrapper.h"

#include "HttpResults.h"
#include "VekTrace.h"

#include <algorithm>
#include <cstdio>

PlatinumOutputStreamWrapper::PlatinumOutputStreamWrapper(std::shared_ptr<HttpOutputStream> stream, int64_t budget)
    : _stream(std::move(stream)), _budget(budget) {}

PlatinumOutputStreamWrapper::~PlatinumOutputStreamWrapper() {
    if (!_closed)
        Close();
    const uint64_t sent = _sentSize;
    VEK_DEBUG("PlatinumOutputStreamWrapper::~PlatinumOutputStreamWrapper(): bytesSent=%d (hex: %x)",
              static_cast<int>(sent), static_cast<unsigned>(sent));
}

int PlatinumOutputStreamWrapper::writeRetrying(HttpOutputStream& stream, const void* data, size_t size) {
    int rc = stream.WriteFully(data, size);
    // Only a timeout is retried, at most kWriteRetries times, and no longer once _closed is set.
    for (int left = kWriteRetries; rc == HttpResult::kTimeout && !_closed && left > 0; --left) {
        VEK_ERROR("PlatinumOutputStreamWrapper(): write timed out retry %d", left);
        rc = stream.WriteFully(data, size);
    }
    return rc;
}

bool PlatinumOutputStreamWrapper::Write(const void* data, uint32_t size) {
    std::shared_ptr<HttpOutputStream> stream;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The copy keeps the stream alive during the write even if Close drops the member
        // meanwhile, and the mutex is not held while the network is slow.
        stream = _stream;
    }
    const int64_t budgetBefore = _budget;
    uint32_t count = size;
    int rc = stream ? HttpResult::kSuccess : HttpResult::kInvalidState;
    if (_failed)
        rc = HttpResult::kConnectionClosed;  // bytes are missing: nothing after them may go out
    if (_chunked) {
        // An empty chunk would be the last one and end the body early.
        if (rc == HttpResult::kSuccess && size > 0) {
            char line[16];
            // A chunk is its size in hexadecimal, a line end, the data and another line end: 26
            // bytes are announced as "1a".
            const int length = std::snprintf(line, sizeof(line), "%x\r\n", size);
            rc = writeRetrying(*stream, line, static_cast<size_t>(length));
        }
    } else if (budgetBefore >= 0 && budgetBefore < size) {
        // Bytes past the budget are dropped and the call still succeeds: with 100 left, a write of
        // 300 sends 100 and returns true. A negative budget sets no limit.
        count = static_cast<uint32_t>(budgetBefore);
    }
    if (rc == HttpResult::kSuccess && count > 0)
        rc = writeRetrying(*stream, data, count);
    if (rc == HttpResult::kSuccess && _chunked && size > 0)
        rc = writeRetrying(*stream, "\r\n", 2);
    if (rc == HttpResult::kSuccess && !_closed) {
        VEK_DEBUG("PlatinumOutputStreamWrapper(): Wrote %d bytes - Bytes left to send %d", static_cast<int>(count),
                  static_cast<int>(budgetBefore));
        _sentSize += count;
        if (_budget >= 0)
            _budget = std::max<int64_t>(0, _budget - count);
        return true;
    }
    if (rc == HttpResult::kSuccess)
        rc = HttpResult::kInvalidState;
    // A player that skips or seeks closes its connection in the middle of a
    // song: the end of that body is routine, not a fault of the program.
    const bool clientGone = rc == HttpResult::kConnectionClosed;
    VEK_TRACE(clientGone ? VekTrace::kInfo : VekTrace::kError,
              "PlatinumOutputStreamWrapper(): fail to write %d bytes result %d", static_cast<int>(size), rc);
    if (clientGone)
        _clientGone = true;
    if (stream && !_closed)
        _failed = true;
    return false;
}

void PlatinumOutputStreamWrapper::SetReadError(int errorCode) {
    // The delivery of a client that has left ends as a matter of course.
    VEK_TRACE(_clientGone ? VekTrace::kInfo : VekTrace::kError,
              "PlatinumOutputStreamWrapper(): the delivery failed (%d), the body will be aborted", errorCode);
    _failed = true;
}

void PlatinumOutputStreamWrapper::fill(HttpOutputStream& stream) {
    VEK_DEBUG("PlatinumOutputStreamWrapper(): filling the last %lld bytes", static_cast<long long>(_budget));
    static const char kZeros[4096] = {};
    while (_budget > 0) {
        // A remaining budget of 10000 goes out as 4096, 4096 and 1808 zero bytes.
        const size_t count = static_cast<size_t>(std::min<int64_t>(_budget, sizeof kZeros));
        if (writeRetrying(stream, kZeros, count) != HttpResult::kSuccess) {
            _failed = true;
            return;
        }
        _sentSize += count;
        _budget -= static_cast<int64_t>(count);
    }
}

void PlatinumOutputStreamWrapper::Close() {
    std::shared_ptr<HttpOutputStream> stream;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Taking the stream out under the mutex leaves a second Close nothing to end.
        stream.swap(_stream);
    }
    if (stream) {
        if (!_failed && _fillToBudget && !_chunked && _budget > 0)
            fill(*stream);
        if (_failed) {
            stream->Abort();
        } else {
            // The zero-length chunk tells the client that the body is complete, so an aborted body
            // must go without it.
            if (_chunked)
                stream->WriteFully("0\r\n\r\n", 5);
            stream->Close();
        }
    }
    _closed = true;
}
