#pragma once
// A fixed-size ring of bytes: the receive buffer of one TCP relay stream.
// The writer copies into the contiguous free room at the write position and
// then calls Append; the reader copies from the contiguous stored bytes at
// the start and then calls Remove. The buffer does no locking of its own.

#include <cstddef>
#include <cstdint>
#include <memory>

class CircularBuffer {
public:
    // A size of 0 is refused with an assertion (one byte is used instead).
    explicit CircularBuffer(uint32_t bufferSize);
    CircularBuffer(const CircularBuffer&) = delete;
    CircularBuffer& operator=(const CircularBuffer&) = delete;

    uint32_t GetBufferSize() const { return _size; }
    uint32_t GetDataSize() const { return _dataSize; }
    bool IsEmpty() const { return _dataSize == 0; }

    // The first stored byte and how many stored bytes follow it without wrapping.
    uint8_t* GetDataBuffer() { return _buffer.get() + _start; }
    uint32_t GetContiguousDataBufferSize() const;
    // The write position and how many bytes fit there without wrapping.
    uint8_t* GetFreeBuffer() { return _buffer.get() + (_start + _dataSize) % _size; }
    uint32_t GetContiguousFreeBufferSize() const;

    // `count` bytes were written at the write position / taken at the start;
    // counts beyond the room or the stored bytes are cut with an assertion.
    void Append(uint32_t count);
    void Remove(uint32_t count);

private:
    const uint32_t _size;
    std::unique_ptr<uint8_t[]> _buffer;
    uint32_t _start = 0;
    uint32_t _dataSize = 0;
};
