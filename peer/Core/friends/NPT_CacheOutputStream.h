#pragma once
// An output stream of the HTTP core that forwards into a delivery's byte
// sink: what the demo friend's download copies an answer's body into.

#include "CacheOutputStream.h"
#include "HttpStreams.h"

#include <cstddef>
#include <cstdint>

class NPT_CacheOutputStream : public HttpOutputStream {
public:
    // Not a seekable stream.
    static constexpr int kNotSupported = -20013;

    explicit NPT_CacheOutputStream(CacheOutputStream& stream) : _stream(stream) {}

    // 0 with every byte taken, -1 (nothing taken) when the sink refused them.
    int Write(const void* data, size_t size, size_t& written);
    int WriteFully(const void* data, size_t size) override;
    int Seek(uint64_t /*offset*/) { return kNotSupported; }
    int Tell(uint64_t& /*offset*/) { return kNotSupported; }
    int Flush() { return 0; }
    // Closing the sink is its owner's business.
    int Close() override { return 0; }

private:
    CacheOutputStream& _stream;
};
