#pragma once
// The pull interface, with a read-ahead buffer, through which a file arriving
// over the transport is consumed (the friends' content cache reads it).
//
// A subclass supplies RawRead; Prefetch, Read and Skip add the read-ahead.
// Result codes are the transport's: 0 success, 51 the bytes delivered end
// the current segment, 50 (with no byte) the stream has ended, 10 the stream
// failed earlier (Read only), anything else a failure of the source, passed
// through.

#include <cstdint>
#include <memory>

class InputStreamInterface {
public:
    enum : int { kSuccess = 0, kStreamFailed = 10, kEndOfStream = 50, kEndOfSegment = 51 };
    // The count reported on failure (all bits set).
    static constexpr uint32_t kFailedCount = 0xFFFFFFFFu;

    InputStreamInterface() = default;
    virtual ~InputStreamInterface();
    InputStreamInterface(const InputStreamInterface&) = delete;
    InputStreamInterface& operator=(const InputStreamInterface&) = delete;

    // Fills `buffer` with up to `length` bytes from the source. Returns 0 with
    // the count delivered (0 once the stream has ended), 51 with the count of
    // the segment's last bytes, or another code with count kFailedCount.
    virtual int RawRead(void* buffer, uint32_t length, uint32_t& count) = 0;

    // Reads ahead so that `count` bytes are buffered, with one RawRead. True
    // when the stream is usable afterwards (even if fewer bytes came); false
    // once it has failed.
    bool Prefetch(uint32_t count);
    // Up to `length` bytes, buffered ones first; see the result codes above.
    int Read(void* buffer, uint32_t length, uint32_t& count);
    // Skips up to `count` bytes; the number skipped, or kFailedCount.
    uint32_t Skip(uint32_t count);

private:
    void dropBuffer();

    int32_t _bufferedCount = 0;  // unread bytes in the buffer; -1 once failed
    uint32_t _readOffset = 0;
    std::unique_ptr<unsigned char[]> _buffer;
    bool _endOfSegment = false;
};
