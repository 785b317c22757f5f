#pragma once
// The byte sink of a delivery into an HTTP answer: writes go to the output
// stream of the answer's body, optionally clipped to a byte budget (the rest
// of a range the client asked for) and optionally framed in chunked transfer
// coding. Once the budget is spent, writes take nothing and still succeed,
// so the body stops at the budget while the content cache finishes its work.
// A failed write or a reported read error is remembered: every later write
// fails, and closing then aborts the body instead of ending it (no last
// chunk), so the client never takes a broken delivery for a whole one.
// A body with a budget may be filled up to it when the delivery ends early.

#include "CacheOutputStream.h"
#include "HttpStreams.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class PlatinumOutputStreamWrapper : public CacheOutputStream {
public:
    // Write time-outs of one block are retried this many times.
    static constexpr int kWriteRetries = 3;

    // A budget of -1 means none.
    PlatinumOutputStreamWrapper(std::shared_ptr<HttpOutputStream> stream, int64_t budget);
    // Closes the body when it is still open.
    ~PlatinumOutputStreamWrapper() override;

    // Before the first write.
    void SetChunked(bool chunked) { _chunked = chunked; }
    // Before the first write: a delivery that ends whole but short of the
    // budget is filled up to it with zero bytes when the body is closed (for
    // a body made on the fly whose announced length is an estimate).
    void SetFillToBudget(bool fill) { _fillToBudget = fill; }

    bool Write(const void* data, uint32_t size) override;
    // Ends the body (with the last chunk in chunked mode), or aborts it after
    // a failure; later writes fail.
    void Close() override;
    bool IsWritable() override { return !_failed; }
    void SetReadError(int errorCode) override;
    bool IsClosed() override { return _closed; }
    uint64_t GetSentSize() override { return _sentSize; }
    void EndOfSegment() override {}

private:
    int writeRetrying(HttpOutputStream& stream, const void* data, size_t size);
    void fill(HttpOutputStream& stream);

    std::mutex _mutex;  // the stream reference: Close may come from another thread
    std::shared_ptr<HttpOutputStream> _stream;
    int64_t _budget;
    std::atomic<bool> _closed{false};
    std::atomic<bool> _failed{false};
    // A write failed because the client closed its connection.
    std::atomic<bool> _clientGone{false};
    std::atomic<uint64_t> _sentSize{0};
    bool _chunked = false;
    bool _fillToBudget = false;
};
