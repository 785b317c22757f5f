#pragma once
// The streamers that answer a friend's file request made with a player
// profile. The caller writes the response header and a size-and-offset
// header (offset 0) on the request's stream, then hands the stream to one
// streamer, which sends the media bytes masked with the transfer's mask by
// their position from 0 and closes the stream at the end.
//
// A streamer serves one request: constructed, Init once, StreamToZdp once,
// destroyed; all on the thread that serves the request.

#include <cstdint>
#include <memory>

class XRequestFileWithProfile;
class ZdpConnection;

namespace VekCrypto {
class FileMask;
class Key;
}

class MediaTranscoder {
public:
    // The common loop's working buffer: the most bytes one send carries.
    static constexpr int kWorkingBufferSize = 131072;
    // Small blocks are gathered until more than this many bytes are pending.
    static constexpr int kGatherThreshold = 4284;

    MediaTranscoder() = default;
    virtual ~MediaTranscoder() = default;
    MediaTranscoder(const MediaTranscoder&) = delete;
    MediaTranscoder& operator=(const MediaTranscoder&) = delete;

    // Opens or prepares the source.
    virtual bool Init() = 0;

    // Sends the media on `streamId` and closes the stream: 0 on success, 10
    // on a stale connection, a source error or no usable key (the stream is
    // then left open), or the code of a failed send. The request's id and
    // file id make the transfer's mask with `sessionKey`.
    virtual int StreamToZdp(const XRequestFileWithProfile& request, ZdpConnection* connection,
                            int streamId, const VekCrypto::Key& sessionKey);

    // The next block of the media and its length in `length`: null with 0 at
    // the end (and every call after it), null with -1 on an error. A block
    // belongs to the streamer and lives until the next call.
    virtual const char* GetNextBuffer(int& length) = 0;

protected:
    // The mask of this request's transfer; null, traced, without a usable key.
    static std::unique_ptr<VekCrypto::FileMask> CreateTransferMask(
        const XRequestFileWithProfile& request, const VekCrypto::Key& sessionKey);
};
