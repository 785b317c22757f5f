/*
 * Puts a read-ahead buffer in front of the subclass's RawRead. Prefetch fills the buffer, Read
 * empties it before going to the source, and Skip is built on Read, so both consume bytes in the
 * same order. The methods share the count of unread bytes, where -1 marks a failed stream, and a
 * flag that holds back a segment end met while reading ahead until the bytes before it are
 * consumed.
 */
#include "StreamInterface.h"

#include "VekTrace.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {
constexpr uint32_t kSkipChunk = 65536;

bool delivered(int result) {
    return result == InputStreamInterface::kSuccess || result == InputStreamInterface::kEndOfSegment;
}
}  // namespace

InputStreamInterface::~InputStreamInterface() = default;

void InputStreamInterface::dropBuffer() {
    _buffer.reset();
    _readOffset = 0;
}

bool InputStreamInterface::Prefetch(uint32_t count) {
    if (_bufferedCount < 0)
        return false;
    const uint32_t buffered = static_cast<uint32_t>(_bufferedCount);
    if (buffered >= count)
        return true;
    // The buffered count is a signed 32-bit field, because -1 means failed, so a larger request
    // could not be recorded.
    if (count > static_cast<uint32_t>(INT32_MAX)) {
        VEK_ERROR("InputStreamInterface::Prefetch(): %u bytes is more than a buffer holds", count);
        return false;
    }

    // The old buffer is replaced only once the new one exists, so a failed allocation leaves the
    // unread bytes readable.
    std::unique_ptr<unsigned char[]> ahead(new (std::nothrow) unsigned char[count]);
    if (!ahead) {
        VEK_ERROR("InputStreamInterface::Prefetch(): cannot allocate %u bytes", count);
        return false;
    }
    // Unread bytes move to the front: with 4 left at offset 6 and a count of 10, 4 are copied and
    // 6 requested.
    if (buffered > 0)
        std::memcpy(ahead.get(), _buffer.get() + _readOffset, buffered);
    _buffer = std::move(ahead);
    _readOffset = 0;

    const uint32_t missing = count - buffered;
    uint32_t received = 0;
    const int result = RawRead(_buffer.get() + buffered, missing, received);
    if (delivered(result) && received > missing) {
        VEK_ERROR("InputStreamInterface::Prefetch(): source delivered %u bytes for %u", received, missing);
    } else if (delivered(result)) {
        _bufferedCount = static_cast<int32_t>(buffered + received);
        _endOfSegment = result == kEndOfSegment;
        if (_bufferedCount == 0)
            dropBuffer();
        return true;
    }
    // A failed read-ahead also discards bytes buffered earlier, and nothing sets the count back
    // from -1.
    dropBuffer();
    _bufferedCount = -1;
    return false;
}

int InputStreamInterface::Read(void* buffer, uint32_t length, uint32_t& count) {
    if (_bufferedCount < 0) {
        count = kFailedCount;
        return kStreamFailed;
    }
    count = 0;
    if (length == 0)
        return kSuccess;

    const uint32_t fromBuffer = std::min(static_cast<uint32_t>(_bufferedCount), length);
    if (fromBuffer > 0) {
        std::memcpy(buffer, _buffer.get() + _readOffset, fromBuffer);
        _readOffset += fromBuffer;
        _bufferedCount -= static_cast<int32_t>(fromBuffer);
        if (_bufferedCount == 0)
            dropBuffer();
    }
    count = fromBuffer;
    if (fromBuffer == length)
        return kSuccess;
    // If an earlier Read took exactly the last buffered bytes, it returned kSuccess, and this one
    // reports the segment end with count 0.
    if (_endOfSegment) {
        // The segment ended with the read-ahead: report it once, and let the
        // next Read go to the source for the next segment.
        _endOfSegment = false;
        return kEndOfSegment;
    }

    const uint32_t missing = length - fromBuffer;
    uint32_t received = 0;
    const int result = RawRead(static_cast<unsigned char*>(buffer) + fromBuffer, missing, received);
    if (delivered(result)) {
        if (received > missing) {
            VEK_ERROR("InputStreamInterface::Read(): source delivered %u bytes for %u", received, missing);
            received = missing;
        }
        count = fromBuffer + received;
    }
    return result;
}

uint32_t InputStreamInterface::Skip(uint32_t count) {
    std::unique_ptr<unsigned char[]> scratch(new (std::nothrow) unsigned char[kSkipChunk]);
    if (!scratch)
        return kFailedCount;
    uint32_t skipped = 0;
    while (skipped < count) {
        uint32_t got = 0;
        const int result = Read(scratch.get(), std::min(count - skipped, kSkipChunk), got);
        if (!delivered(result))
            return kFailedCount;
        // A successful read without bytes would otherwise repeat forever.
        if (got == 0)
            break;
        skipped += got;
    }
    return skipped;
}
