#pragma once
// The byte sink of one delivery of a friend's file to a local player. The
// content cache asks IsWritable before writing, sizes its reads with
// PreferredWriteSize, reports a failed read with SetReadError, marks segment
// boundaries with EndOfSegment and finally calls Close. Every operation has
// a default body, so an implementation overrides only what it does.

#include <cstdint>

class CacheOutputStream {
public:
    CacheOutputStream() = default;
    virtual ~CacheOutputStream() = default;
    CacheOutputStream(const CacheOutputStream&) = delete;
    CacheOutputStream& operator=(const CacheOutputStream&) = delete;

    // May block while the consumer is behind; false when the bytes were not taken.
    virtual bool Write(const void* /*data*/, uint32_t /*size*/) { return false; }
    virtual void Close() {}
    virtual bool IsWritable() { return false; }
    virtual bool IsClosed() { return true; }
    virtual uint64_t GetSentSize() { return 0; }
    virtual void SetReadError(int /*errorCode*/) {}
    // How many bytes the stream would like next, given what the reader has.
    virtual uint32_t PreferredWriteSize(uint32_t size) { return size; }
    virtual void EndOfSegment() {}
};
