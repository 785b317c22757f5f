/*
 * Drives a transfer from media source to network: blocks are pulled from GetNextBuffer, gathered
 * in one working buffer, masked and sent. StreamToZdp runs the loop and decides when to send,
 * while PendingSends owns the buffer, the count of pending bytes and the stream position the mask
 * is applied at. A source block is borrowed until the next GetNextBuffer call, so it has to be
 * copied into the buffer, or sent, before the source is asked again.
 */
#include "MediaTranscoder.h"

#include "VekCrypto.h"
#include "VekFileMask.h"
#include "VekTrace.h"
#include "XRequests.h"
#include "ZdpConnection.h"
#include "ZdpUtils.h"

#include <cstring>
#include <memory>

namespace {

// The working buffer of one transfer and the stream position of its first
// pending byte.
class PendingSends {
public:
    // The mask and the connection are borrowed, so both must outlive this object.
    PendingSends(const VekCrypto::FileMask& mask, ZdpConnection* connection, int streamId)
        : _mask(mask), _connection(connection), _streamId(streamId),
          _buffer(new char[MediaTranscoder::kWorkingBufferSize]) {}

    int Pending() const { return _pending; }

    bool Fits(int length) const { return _pending + length <= MediaTranscoder::kWorkingBufferSize; }

    // Does no bounds check: the caller must have asked Fits first, or know that the buffer is
    // empty and the block no larger than it.
    void Append(const char* block, int length) {
        std::memcpy(_buffer.get() + _pending, block, static_cast<size_t>(length));
        _pending += length;
    }

    // Masks and sends the pending bytes; the send's result code.
    int Send() { return send(_pending); }

    // With nothing pending: a block larger than the buffer goes out in
    // whole buffers at once, and its rest (or the whole of a smaller block)
    // becomes the pending bytes.
    int Place(const char* block, int length) {
        // A block of exactly the buffer size is left pending rather than sent. A block of 300000
        // bytes makes two sends of 131072 and leaves 37856 pending.
        while (length > MediaTranscoder::kWorkingBufferSize) {
            std::memcpy(_buffer.get(), block, MediaTranscoder::kWorkingBufferSize);
            const int result = send(MediaTranscoder::kWorkingBufferSize);
            if (result != Zdp::E_OK)
                return result;
            block += MediaTranscoder::kWorkingBufferSize;
            length -= MediaTranscoder::kWorkingBufferSize;
        }
        Append(block, length);
        return Zdp::E_OK;
    }

private:
    int send(int count) {
        // The mask is applied in place, so after this call the buffer no longer holds the plain
        // bytes. That is why a failed send ends the transfer instead of being tried again from the
        // same buffer.
        if (!_mask.Apply(_position, reinterpret_cast<unsigned char*>(_buffer.get()),
                         static_cast<size_t>(count)))
            return Zdp::E_SOCKET_ERROR;
        const int result = _connection->Send(_streamId, _buffer.get(), static_cast<unsigned long>(count));
        if (result != Zdp::E_OK) {
            VEK_ERROR("StreamProcessing::processXRequestFileWithProfile: ZDP::send( buffer ) failed "
                      "with error %d",
                      result);
            return result;
        }
        // The position moves by what was sent, after success, so the next bytes are masked at
        // their true place in the stream. Clearing the pending count frees the buffer for the next
        // gathering.
        _position += static_cast<uint64_t>(count);
        _pending = 0;
        return result;
    }

    const VekCrypto::FileMask& _mask;
    ZdpConnection* const _connection;
    const int _streamId;
    const std::unique_ptr<char[]> _buffer;
    int _pending = 0;
    uint64_t _position = 0;
};

}  // namespace

std::unique_ptr<VekCrypto::FileMask> MediaTranscoder::CreateTransferMask(
    const XRequestFileWithProfile& request, const VekCrypto::Key& sessionKey) {
    ZdpTransferMask transfer;
    transfer.sessionKey = &sessionKey;
    transfer.requestId = request.requestId;
    transfer.fileId = request.fileId;
    return transfer.CreateMask();
}

int MediaTranscoder::StreamToZdp(const XRequestFileWithProfile& request,
                                 ZdpConnection* connection, int streamId,
                                 const VekCrypto::Key& sessionKey) {
    // The mask is declared before the sender that refers to it, so it is destroyed after it.
    const std::unique_ptr<VekCrypto::FileMask> mask = CreateTransferMask(request, sessionKey);
    if (!mask)
        return Zdp::E_SOCKET_ERROR;

    PendingSends sends(*mask, connection, streamId);
    // Each round gathers blocks and then makes one send, followed by the placing of a postponed
    // block if there is one.
    for (;;) {
        int length = 0;
        const char* block = nullptr;
        // A block that did not fit behind the pending bytes; it stays valid
        // because the source is not asked again before it is placed.
        const char* postponed = nullptr;
        int postponedLength = 0;
        for (;;) {
            block = GetNextBuffer(length);
            // Null stands for both the end and an error, and the length tells them apart after the
            // loop. Bytes gathered before the end are still sent there.
            if (!block || connection->IsConnectionStale())
                break;
            // Two cases meet here. With bytes pending, the block waits until they are sent, which
            // keeps the stream in order; with none pending, the block alone exceeds the buffer and
            // Place splits it.
            if (length > 0 && !sends.Fits(length)) {
                if (sends.Pending() > 0) {
                    VEK_WARNING(
                        "StreamProcessing::processXRequestFileWithProfile(): CORNER CASE (1/2). "
                        "Transcoded buffer size=%d + existing ZDP buffer size=%d is larger than ZDP "
                        "buffer size=%d. New buffer postponed until ZDP buffer has been streamed. A "
                        "corresponding trace should appear below",
                        length, sends.Pending(), kWorkingBufferSize);
                    postponed = block;
                    postponedLength = length;
                    break;
                }
                const int result = sends.Place(block, length);
                if (result != Zdp::E_OK)
                    return result;
            } else if (length > 0) {
                sends.Append(block, length);
            }
            // With blocks of 4283 bytes the first does not pass the threshold of 4284, the second
            // brings 8566 pending and ends the gathering.
            if (sends.Pending() > kGatherThreshold)
                break;
        }
        // Tested before the send, so bytes gathered ahead of a source error are dropped and the
        // receiver does not see a regular close.
        if (connection->IsConnectionStale() || (!block && length == -1))
            return Zdp::E_SOCKET_ERROR;
        // The end usually takes two rounds: one meets the null block and sends the last bytes, the
        // next asks again, gets null with 0 and closes the stream. A source must therefore keep
        // answering null with 0 after its end.
        if (sends.Pending() == 0) {
            connection->CloseStream(streamId, false);
            return Zdp::E_OK;
        }
        int result = sends.Send();
        if (result != Zdp::E_OK)
            return result;
        // The send above has emptied the buffer, which Place relies on because it writes from the
        // buffer's start.
        if (postponed) {
            result = sends.Place(postponed, postponedLength);
            if (result != Zdp::E_OK)
                return result;
            VEK_WARNING("StreamProcessing::processXRequestFileWithProfile(): CORNER CASE (2/2). "
                        "Done with delay write of transcoded buffer to ZDP buffer has been "
                        "streamed. A corresponding trace should have appeared above.");
        }
    }
}
