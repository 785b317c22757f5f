#pragma once
// The byte sink of one delivery of a friend's file to a local player. The
// content cache asks IsWritable before writing, sizes its reads with
// PreferredWriteSize, reports a failed read with SetReadError, marks segment
// boundaries with EndOfSegment and finally calls Close. Every operation has
// a default body (that of a sink that takes nothing), so an implementation
// overrides only what it does.

#include <cstdint>

class CacheOutputStream {
public:
    CacheOutputStream() = default;
    virtual ~CacheOutputStream();
    CacheOutputStream(const CacheOutputStream&) = delete;
    CacheOutputStream& operator=(const CacheOutputStream&) = delete;

    // May block while the consumer is behind; false when the bytes were not taken.
    virtual bool Write(const void* data, uint32_t size);
    virtual void Close();
    virtual bool IsWritable();
    virtual bool IsClosed();
    virtual uint64_t GetSentSize();
    virtual void SetReadError(int errorCode);
    // How many bytes the stream would like next, given what the reader has.
    virtual uint32_t PreferredWriteSize(uint32_t size);
    virtual void EndOfSegment();
};
