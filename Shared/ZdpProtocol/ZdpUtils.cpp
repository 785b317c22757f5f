/*
 * Frames data on a transport stream and turns partial receives into complete units. Numbers go out
 * as 4-byte big-endian values, and the readers fetch them through ReadExactly, which loops over
 * the connection's Recv. A sized buffer is read in two steps, length then bytes, with the length
 * checked against a limit before any byte of the body is taken. A file range starts with a size
 * and offset header, after which the file is read, masked and sent chunk by chunk. After a failure
 * part of a unit may already be consumed or sent, so the stream no longer stands at a unit
 * boundary.
 */
#include "ZdpUtils.h"

#include "VekCrypto.h"
#include "VekPortC.h"
#include "VekTrace.h"
#include "ZdpConnection.h"
#include "ZdpStream.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace {

// The shifts run 24, 16, 8, 0, so 0x01020304 is stored as 01 02 03 04 whatever the byte order of
// the machine.
void putBigEndian(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// The casts come before the shifts because a byte would otherwise be promoted to a signed int,
// where 0x80 shifted by 24 does not fit.
uint32_t getBigEndian(const uint8_t* in) {
    return (static_cast<uint32_t>(in[0]) << 24) | (static_cast<uint32_t>(in[1]) << 16) |
           (static_cast<uint32_t>(in[2]) << 8) | in[3];
}

}  // namespace

// Clears the whole nonce first, since the two ids fill only its first 8 bytes. Request 1 and file
// 2 give 00 00 00 01 00 00 00 02, then zeros. Both peers must use the same ids to get the same
// keystream.
void ZdpTransferMask::GetNonce(unsigned char nonce[VekCrypto::FileMask::kNonceSize]) const {
    for (unsigned i = 0; i < VekCrypto::FileMask::kNonceSize; ++i)
        nonce[i] = 0;
    putBigEndian(nonce, requestId);
    putBigEndian(nonce + 4, fileId);
}

// A default-made ZdpTransferMask has no key and therefore ends here with null. Callers must treat
// null as a refusal to transfer, not as permission to send unmasked.
std::unique_ptr<VekCrypto::FileMask> ZdpTransferMask::CreateMask() const {
    if (!sessionKey || sessionKey->GetSizeInBytes() == 0) {
        VEK_ERROR("ZdpTransferMask: no session key, the file bytes are not sent in the clear");
        return nullptr;
    }
    unsigned char nonce[VekCrypto::FileMask::kNonceSize];
    GetNonce(nonce);
    auto mask = std::make_unique<VekCrypto::FileMask>(*sessionKey, nonce);
    if (!mask->IsValid()) {
        VEK_ERROR("ZdpTransferMask: the transfer mask cannot be made");
        return nullptr;
    }
    return mask;
}

// E_TIMEOUT is not among the quiet cases, so a peer that stalls is traced as an error.
unsigned ZdpUtils::FailureLevel(int result) {
    switch (result) {
    case Zdp::E_NOT_CONNECTED:
    case Zdp::E_NO_SUCH_STREAM:
    case Zdp::E_RESET_BY_PEER:
    case Zdp::E_END_OF_STREAM:
    case Zdp::E_END_OF_SEGMENT:
        return VekTrace::kInfo;
    default:
        return VekTrace::kError;
    }
}

// The reference is held only to look at the open flag and is given back before closing. The stream
// may end between the two steps; the caller then gets whatever CloseStream returns.
int ZdpUtils::CloseStreamIfOpen(ZdpConnection& connection, int streamId, bool abort) {
    ZdpStream* stream = connection.GetStreamRef(streamId);
    const bool open = stream != nullptr && stream->IsOpened();
    if (stream != nullptr)
        connection.ReleaseStreamRef(stream, 1);
    return open ? connection.CloseStream(streamId, abort) : Zdp::E_NO_SUCH_STREAM;
}

// A size of 0 succeeds without touching the connection. On failure the bytes received so far are
// already off the stream and lie in the buffer, but their number is not reported.
int ZdpUtils::ReadExactly(ZdpConnection* connection, int streamId, void* buffer, uint32_t size,
                          int timeoutMilliSeconds) {
    char* bytes = static_cast<char*>(buffer);
    uint32_t done = 0;
    // The time-out bounds the whole read, not each receive: a peer sending a
    // byte now and then must not hold the reader for ever.
    const bool limited = timeoutMilliSeconds >= 0;
    const uint32_t deadline =
        _Port_GetMilliSeconds() + static_cast<uint32_t>(limited ? timeoutMilliSeconds : 0);
    while (done < size) {
        int wait = timeoutMilliSeconds;
        // With a time-out of 1000 ms and a start at 5000, the deadline is 6000; if the first part
        // arrives at 5400, the next receive may wait 600. A negative time-out skips this and is
        // passed to each Recv unchanged.
        if (limited && done > 0) {  // the first receive always gets the whole time-out
            const uint32_t now = _Port_GetMilliSeconds();
            if (_Port_DeadlineReached(deadline, now)) {
                VEK_ERROR("ZdpUtils::ReadExactly() FAILED - %u of %u bytes within %d ms",
                          static_cast<unsigned>(done), static_cast<unsigned>(size),
                          timeoutMilliSeconds);
                return Zdp::E_TIMEOUT;
            }
            wait = static_cast<int>(
                std::min<uint32_t>(static_cast<uint32_t>(timeoutMilliSeconds), deadline - now));
        }
        unsigned long received = 0;
        const int result =
            connection->Recv(streamId, bytes + done, size - done, received, wait);
        if (result != Zdp::E_OK) {
            VEK_TRACE(FailureLevel(result),
                      "ZdpUtils::ReadExactly() FAILED - ZDP::recv( buffer chunk ) failed with "
                      "error %d",
                      result);
            return result;
        }
        // Each successful receive must bring at least one byte, as that is the only thing that
        // moves the loop towards its end.
        VEK_ASSERT(received > 0);
        done += static_cast<uint32_t>(received);
    }
    return Zdp::E_OK;
}

int ZdpUtils::WriteSize(ZdpConnection* connection, int streamId, uint32_t size) {
    uint8_t bytes[4];
    putBigEndian(bytes, size);
    const int result = connection->Send(streamId, reinterpret_cast<const char*>(bytes), 4);
    if (result != Zdp::E_OK)
        VEK_TRACE(FailureLevel(result), "ZdpUtils::WriteSize() failed with error %d", result);
    return result;
}

int ZdpUtils::ReadSize(ZdpConnection* connection, int streamId, uint32_t& size,
                       int timeoutMilliSeconds) {
    uint8_t bytes[4];
    const int result = ReadExactly(connection, streamId, bytes, 4, timeoutMilliSeconds);
    if (result != Zdp::E_OK) {
        VEK_TRACE(FailureLevel(result), "ZdpUtils::ReadSize() failed with error %d", result);
        return result;
    }
    // The output is written only after all 4 bytes arrived; on failure the caller's variable keeps
    // its old value.
    size = getBigEndian(bytes);
    return Zdp::E_OK;
}

int ZdpUtils::WriteSizeAndOffset(ZdpConnection* connection, int streamId, uint32_t size,
                                 uint32_t offset) {
    // Both numbers travel in one Send, size first; ReadSizeAndOffset relies on that order.
    uint8_t bytes[8];
    putBigEndian(bytes, size);
    putBigEndian(bytes + 4, offset);
    const int result = connection->Send(streamId, reinterpret_cast<const char*>(bytes), 8);
    if (result != Zdp::E_OK)
        VEK_TRACE(FailureLevel(result), "ZdpUtils::WriteSizeAndOffset() failed with error %d", result);
    return result;
}

int ZdpUtils::ReadSizeAndOffset(ZdpConnection* connection, int streamId, uint32_t& size,
                                uint32_t& offset, int timeoutMilliSeconds) {
    uint8_t bytes[8];
    const int result = ReadExactly(connection, streamId, bytes, 8, timeoutMilliSeconds);
    if (result != Zdp::E_OK) {
        VEK_TRACE(FailureLevel(result), "ZdpUtils::ReadSizeAndOffset() failed with error %d", result);
        return result;
    }
    size = getBigEndian(bytes);
    offset = getBigEndian(bytes + 4);
    return Zdp::E_OK;
}

// A size of 0 sends just the length, so data may then be null. If the second Send fails, the peer
// has been promised bytes that do not follow.
int ZdpUtils::WriteSizedBuffer(ZdpConnection* connection, int streamId, const void* data,
                               uint32_t size) {
    int result = WriteSize(connection, streamId, size);
    if (result == Zdp::E_OK && size > 0)
        result = connection->Send(streamId, static_cast<const char*>(data), size);
    if (result != Zdp::E_OK)
        VEK_TRACE(FailureLevel(result), "ZdpUtils::WriteSizedBuffer() failed with error %d", result);
    return result;
}

int ZdpUtils::ReadSizedBuffer(ZdpConnection* connection, int streamId, void* buffer,
                              uint32_t capacity, uint32_t& receivedSize,
                              int timeoutMilliSeconds) {
    receivedSize = 0;
    uint32_t size = 0;
    // The time-out is applied to the length and again to the bytes, so a limit of 1000 ms can let
    // the whole call take about 2000.
    int result = ReadSize(connection, streamId, size, timeoutMilliSeconds);
    if (result != Zdp::E_OK) {
        VEK_TRACE(FailureLevel(result), "ZdpUtils::ReadSizedBuffer() failed with error %d", result);
        return result;
    }
    // The size is the peer's choice: one beyond the caller's buffer is a bad
    // request to refuse, never a broken expectation of this side.
    if (size > capacity) {
        VEK_ERROR("ZdpUtils::ReadSizedBuffer - FAILED BECAUSE SIZED BUFFER CANNOT FIT IN READ "
                  "BUFFER (%u bytes, room for %u)",
                  static_cast<unsigned>(size), static_cast<unsigned>(capacity));
        return Zdp::E_SOCKET_ERROR;
    }
    result = ReadExactly(connection, streamId, buffer, size, timeoutMilliSeconds);
    if (result != Zdp::E_OK) {
        VEK_TRACE(FailureLevel(result), "ZdpUtils::ReadSizedBuffer() failed with error %d", result);
        return result;
    }
    // Set only now, so a failed read reports 0 even if part of the data is in the buffer.
    receivedSize = size;
    if (size == 0)
        VEK_WARNING("Reading empty buffer");
    return Zdp::E_OK;
}

// The outputs are cleared first and filled last, so each failure leaves a null buffer and size 0.
// An empty buffer from the peer looks the same but returns E_OK, so callers must test the size
// before using the pointer.
int ZdpUtils::AllocAndReadSizedBuffer(ZdpConnection* connection, int streamId,
                                      std::unique_ptr<char[]>& buffer, uint32_t& size,
                                      int timeoutMilliSeconds) {
    buffer.reset();
    size = 0;
    uint32_t announced = 0;
    int result = ReadSize(connection, streamId, announced, timeoutMilliSeconds);
    if (result != Zdp::E_OK) {
        VEK_TRACE(FailureLevel(result), "ZdpUtils::AllocAndReadSizedBuffer() failed with error %d", result);
        return result;
    }
    // Announced by the peer: refused like any other bad answer.
    if (announced > kMaxAllocatedBufferSize) {
        VEK_ERROR("ZdpUtils::AllocAndReadSizedBuffer(): blocked unexpectedly large buffer (%u "
                  "bytes) allocation",
                  static_cast<unsigned>(announced));
        return Zdp::E_SOCKET_ERROR;
    }
    if (announced == 0)
        return Zdp::E_OK;
    std::unique_ptr<char[]> bytes(new (std::nothrow) char[announced + 1]);
    if (!bytes) {
        VEK_ERROR("ZdpUtils::AllocAndReadSizedBuffer() failed to allocated %d",
                  static_cast<int>(announced + 1));
        return Zdp::E_SOCKET_ERROR;
    }
    // The spare byte is a terminator that lets text be used as a C string; it is not counted in
    // size.
    bytes[announced] = 0;
    result = ReadExactly(connection, streamId, bytes.get(), announced, timeoutMilliSeconds);
    if (result != Zdp::E_OK) {
        VEK_TRACE(FailureLevel(result), "ZdpUtils::AllocAndReadSizedBuffer() failed with error %d", result);
        return result;
    }
    // Ownership passes only once every byte is in; on the earlier returns the local pointer frees
    // the allocation.
    buffer = std::move(bytes);
    size = announced;
    return Zdp::E_OK;
}

// Mask and file position are settled before the header goes out, so a missing key or a failed seek
// leaves the stream untouched. Later failures leave the peer with a header whose range is
// incomplete.
int ZdpUtils::WriteSizedBufferFromFileDescriptor(ZdpConnection* connection, int streamId,
                                                 int fileDesc, const ZdpTransferMask& mask,
                                                 uint32_t offset, uint32_t size,
                                                 uint32_t* sentSize) {
    VEK_ASSERT(fileDesc >= 0);
    const std::unique_ptr<VekCrypto::FileMask> fileMask = mask.CreateMask();
    if (fileDesc < 0 || !fileMask)
        return Zdp::E_SOCKET_ERROR;
    if (lseek(fileDesc, static_cast<off_t>(offset), SEEK_SET) < 0) {
        VEK_ERROR("ZdpUtils::WriteSizedBufferFromFileDescriptor(sid=%d): read(file) failed",
                  streamId);
        return Zdp::E_SOCKET_ERROR;
    }
    int result = WriteSizeAndOffset(connection, streamId, size, offset);
    if (result != Zdp::E_OK) {
        VEK_TRACE(FailureLevel(result),
                  "ZdpUtils::WriteSizedBufferFromFileDescriptor(sid=%d): FAILED to write block "
                  "size with error %d",
                  streamId, result);
        return result;
    }
    // Whole chunks even for a short range: a file that grew is still read
    // to its new end in few steps.
    std::vector<unsigned char> chunk(kFileChunkSize);
    uint64_t sent = 0;
    for (;;) {
        // A read may return less than a chunk, so only 0 marks the end of the file. The loop does
        // not stop at size, which is how growth is noticed.
        const ssize_t got = read(fileDesc, chunk.data(), chunk.size());
        // A signal interrupted the read before any data came; nothing was consumed, so it is
        // simply repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            VEK_ERROR("ZdpUtils::WriteSizedBufferFromFileDescriptor(sid=%d): read(file) failed",
                      streamId);
            return Zdp::E_SOCKET_ERROR;
        }
        if (got == 0)
            break;
        // The position depends on bytes sent, not on chunk counts, so short reads do not shift the
        // keystream: with offset 1000 and one full chunk sent, the next starts at 33768. The sum
        // is 64-bit because sent is. Masking is done in place, and the next read refills the
        // chunk.
        if (!fileMask->Apply(offset + sent, chunk.data(), static_cast<size_t>(got)))
            return Zdp::E_SOCKET_ERROR;
        result = connection->Send(streamId, reinterpret_cast<const char*>(chunk.data()),
                                  static_cast<unsigned long>(got));
        if (result != Zdp::E_OK) {
            VEK_TRACE(FailureLevel(result),
                      "ZdpUtils::WriteSizedBufferFromFileDescriptor(sid=%d): ZDP::send() failed "
                      "with error %d",
                      streamId, result);
            return result;
        }
        sent += static_cast<uint64_t>(got);
    }
    // The bytes are already with the peer here, so the error tells the caller that the range does
    // not match its header. The 64-bit count keeps a file grown by 4 GiB from looking unchanged.
    if (sent != size) {
        VEK_ERROR("ZdpUtils::WriteSizedBufferFromFileDescriptor(sid=%d): ZDP::send() - file size "
                  "changed unexpectedly",
                  streamId);
        return Zdp::E_SOCKET_ERROR;
    }
    // Written on success only; sent equals the 32-bit size by now, so the cast loses nothing.
    if (sentSize)
        *sentSize = static_cast<uint32_t>(sent);
    return Zdp::E_OK;
}
