/*
 * Keeps the stored bytes as a start and a length; the write position follows from both, so a full
 * ring and an empty one stay distinct.
 */
#include "CircularBuffer.h"

#include "VekTrace.h"

#include <algorithm>

namespace {

uint32_t checkedSize(uint32_t bufferSize) {
    VEK_ASSERT(bufferSize != 0);
    return bufferSize != 0 ? bufferSize : 1;
}

}  // namespace

CircularBuffer::CircularBuffer(uint32_t bufferSize)
    : _size(checkedSize(bufferSize)), _buffer(new uint8_t[_size]) {}

uint32_t CircularBuffer::GetContiguousDataBufferSize() const {
    return std::min(_dataSize, _size - _start);
}

uint32_t CircularBuffer::GetContiguousFreeBufferSize() const {
    if (_start + _dataSize < _size)
        return _size - _start - _dataSize;
    // The data reaches the end or wraps, so all free room is in one piece: size 10, start 6 and 6
    // stored bytes leave 4, from position 2.
    return _size - _dataSize;
}

void CircularBuffer::Append(uint32_t count) {
    VEK_ASSERT(count <= GetContiguousFreeBufferSize());
    _dataSize += std::min(count, GetContiguousFreeBufferSize());
}

void CircularBuffer::Remove(uint32_t count) {
    VEK_ASSERT(count <= GetContiguousDataBufferSize());
    count = std::min(count, GetContiguousDataBufferSize());
    _start = (_start + count) % _size;
    _dataSize -= count;
    if (_dataSize == 0)
        _start = 0;
}
