#pragma once
// The input stream through which the requesting side reads a file range
// back from one transport stream: the first read takes the range header,
// every read removes the transfer mask by the bytes' file positions. The
// end of the range is the end of the stream (or a segment mark) that the
// sender writes after the bytes; the size in the header only caps single
// receives.
//
// A failure is remembered: every later read answers the same code with the
// failed count, without touching the stream. Used by one thread.

#include "StreamInterface.h"
#include "ZdpUtils.h"

#include <cstdint>
#include <memory>

class ZdpConnection;

class ZdpInputStream : public InputStreamInterface {
public:
    // The connection and the key in `mask` are not owned and must outlive
    // the stream. A time-out of -1 waits without limit.
    ZdpInputStream(ZdpConnection* connection, int streamId, const ZdpTransferMask& mask,
                   int timeoutMilliSeconds);
    ~ZdpInputStream() override;

    int RawRead(void* buffer, uint32_t length, uint32_t& count) override;

    uint32_t GetRangeSize() const { return _size; }
    // The transport's result of the last receive (50 once the stream ended).
    int GetLastResult() const { return _lastResult; }
    uint32_t GetPosition() const { return _position; }

private:
    int fail(int result, uint32_t& count);

    const int _timeout;
    bool _headerRead = false;
    int _lastResult = 0;
    ZdpConnection* const _connection;  // not owned
    const int _streamId;
    const ZdpTransferMask _mask;
    std::unique_ptr<VekCrypto::FileMask> _fileMask;
    uint32_t _size = 0;
    uint32_t _position = 0;
};
