/*
 * Fills the caller's buffer from one transport stream, taking the range header on the first read
 * and unmasking each received piece in place. The position starts at the header's offset and
 * advances with each piece, which keeps the mask aligned across calls. _lastResult carries the
 * outcome from one read to the next.
 */
#include "ZdpInputStream.h"

#include "VekTrace.h"
#include "ZdpConnection.h"

#include <algorithm>

ZdpInputStream::ZdpInputStream(ZdpConnection* connection, int streamId,
                               const ZdpTransferMask& mask, int timeoutMilliSeconds)
    : _timeout(timeoutMilliSeconds), _connection(connection), _streamId(streamId), _mask(mask) {}

ZdpInputStream::~ZdpInputStream() = default;

int ZdpInputStream::fail(int result, uint32_t& count) {
    _lastResult = result;
    count = kFailedCount;
    return result;
}

int ZdpInputStream::RawRead(void* buffer, uint32_t length, uint32_t& count) {
    if (!_headerRead) {
        // Set before the attempt, so a failed header is not read a second time; the stored result
        // answers later reads.
        _headerRead = true;
        _fileMask = _mask.CreateMask();
        if (!_fileMask)
            return fail(Zdp::E_SOCKET_ERROR, count);
        _lastResult = ZdpUtils::ReadSizeAndOffset(_connection, _streamId, _size, _position,
                                                  _timeout);
    }
    if (_lastResult == Zdp::E_END_OF_STREAM) {
        count = 0;
        return Zdp::E_END_OF_STREAM;
    }
    if (_lastResult != Zdp::E_OK)
        return fail(_lastResult, count);

    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    uint32_t collected = 0;
    while (collected < length) {
        unsigned long received = 0;
        // The header's size caps single receives; an empty range's size of 0
        // would ask for nothing for ever.
        const uint32_t ask = _size > 0 ? std::min(_size, length - collected) : length - collected;
        const int result = _connection->Recv(_streamId, reinterpret_cast<char*>(bytes + collected),
                                             ask, received, _timeout);
        _lastResult = result;
        if (result == Zdp::E_END_OF_STREAM) {
            VEK_INFO("ZdpInputStream::ReadRaw(): Recv() reached EOS");
            VEK_ASSERT(0 == received);
            // If 100 bytes are asked for and the stream ends after 60, this read gives 60 with
            // E_OK. _lastResult keeps the end, so the next read gives 0 with E_END_OF_STREAM.
            count = collected;
            return Zdp::E_OK;
        }
        if (result != Zdp::E_OK && result != Zdp::E_END_OF_SEGMENT) {
            VEK_ERROR("ZdpInputStream::ReadRaw(): Recv() failed with error %d", result);
            return fail(result, count);
        }
        if (result == Zdp::E_OK)
            VEK_ASSERT(received > 0);
        // Bytes can arrive together with the end-of-segment result, so they are unmasked and
        // counted before that result is handled.
        if (received > 0 &&
            !_fileMask->Apply(_position, bytes + collected, static_cast<size_t>(received)))
            return fail(Zdp::E_SOCKET_ERROR, count);
        _position += static_cast<uint32_t>(received);
        collected += static_cast<uint32_t>(received);
        if (result == Zdp::E_END_OF_SEGMENT) {
            VEK_INFO("ZdpInputStream::ReadRaw(): Recv() reached end of segment");
            // A segment end is not final: resetting the result lets the next read go on receiving.
            _lastResult = Zdp::E_OK;
            count = collected;
            return Zdp::E_END_OF_SEGMENT;
        }
    }
    count = length;
    return Zdp::E_OK;
}
