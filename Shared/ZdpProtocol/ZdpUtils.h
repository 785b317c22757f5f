#pragma once
// The units peers exchange on one transport stream: sized buffers (a 4-byte
// big-endian length, then the bytes) and file ranges (an 8-byte size and
// offset header, then the file's bytes masked by their position).
//
// The mask of a file range is the transfer mask of the ciphers: an
// AES-256-CTR keystream under a key derived from the session key, started
// from a nonce made of the request id and the file id of the transfer (bytes
// 0-3 and 4-7, big-endian, as the request carries them; bytes 8-15 zero). A
// byte's position is the range header's offset plus its index in the range.
// Without a usable key nothing is sent or delivered: file bytes never travel
// in the clear.
//
// Every function returns a transport result code, or 10 for its own limits.

#include "VekFileMask.h"

#include <cstdint>
#include <memory>

class ZdpConnection;

namespace VekCrypto {
class Key;
}

// What masks one file transfer; the key is not owned and must outlive the
// users of the context.
struct ZdpTransferMask {
    const VekCrypto::Key* sessionKey = nullptr;
    uint32_t requestId = 0;
    uint32_t fileId = 0;

    void GetNonce(unsigned char nonce[VekCrypto::FileMask::kNonceSize]) const;
    // The mask, or null (traced) when there is no usable key.
    std::unique_ptr<VekCrypto::FileMask> CreateMask() const;
};

class ZdpUtils {
public:
    // The largest sized buffer read into a new allocation.
    static constexpr uint32_t kMaxAllocatedBufferSize = 1048576;
    // A file range is read from the file in chunks of at most this size.
    static constexpr uint32_t kFileChunkSize = 32768;

    // Every byte, or the first failure; the time-out (-1: none) bounds the
    // whole read on the millisecond clock: 21 once it has passed.
    static int ReadExactly(ZdpConnection* connection, int streamId, void* buffer, uint32_t size,
                           int timeoutMilliSeconds);
    // The trace level of a failed read or write: a stream or link the peer
    // (or this side's own shutdown) ended is how every link finishes, so it
    // is said at info; any other failure is an error.
    static unsigned FailureLevel(int result);
    // Closes a stream this side is done with unless it is gone already: the
    // peer ends its side after every file answer, and a link that closed
    // took its streams with it. The transport reports closing a gone stream
    // as an error (30, returned here without a trace); for a link loop it is
    // the normal end.
    static int CloseStreamIfOpen(ZdpConnection& connection, int streamId, bool abort);
    static int WriteSize(ZdpConnection* connection, int streamId, uint32_t size);
    static int ReadSize(ZdpConnection* connection, int streamId, uint32_t& size,
                        int timeoutMilliSeconds);
    static int WriteSizeAndOffset(ZdpConnection* connection, int streamId, uint32_t size,
                                  uint32_t offset);
    static int ReadSizeAndOffset(ZdpConnection* connection, int streamId, uint32_t& size,
                                 uint32_t& offset, int timeoutMilliSeconds);
    static int WriteSizedBuffer(ZdpConnection* connection, int streamId, const void* data,
                                uint32_t size);
    // Into the caller's buffer; a buffer larger than `capacity` gives 10 and
    // stays unread on the stream.
    static int ReadSizedBuffer(ZdpConnection* connection, int streamId, void* buffer,
                               uint32_t capacity, uint32_t& receivedSize,
                               int timeoutMilliSeconds);
    // Into a new buffer (one spare byte after the data) that the caller owns;
    // none for an empty buffer. Above kMaxAllocatedBufferSize: 10 before any
    // byte of the buffer is read.
    static int AllocAndReadSizedBuffer(ZdpConnection* connection, int streamId,
                                       std::unique_ptr<char[]>& buffer, uint32_t& size,
                                       int timeoutMilliSeconds);
    // Sends the file from `offset` to its end as one range; `size` is the
    // length the caller measured. A file that changed length meanwhile is
    // sent to its new end and gives 10. Neither closes the stream nor marks
    // a segment.
    static int WriteSizedBufferFromFileDescriptor(ZdpConnection* connection, int streamId,
                                                  int fileDesc, const ZdpTransferMask& mask,
                                                  uint32_t offset, uint32_t size,
                                                  uint32_t* sentSize = nullptr);
};
