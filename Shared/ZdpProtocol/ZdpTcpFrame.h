#pragma once
// The frames of the TCP relay transport. Every frame starts with a 6-byte
// header: length (2 bytes, big-endian, header included, 6 to 4102), the
// connection's protocol version, the frame type, flags and the stream id.

#include <cstddef>
#include <cstdint>

enum VekFrameType : uint8_t {
    FRAME_TYPE_DATA = 1,
    FRAME_TYPE_ABORT_STREAM = 2,
    FRAME_TYPE_WINDOW_UPDATE = 3,
    FRAME_TYPE_PING_ACK = 4,  // the rendezvous frame, PING or PING-ACK inside
};

enum VekFrameFlag : uint8_t {
    FRAME_FLAG_RENDEZVOUS = 0x01,
    FRAME_FLAG_EOS = 0x02,         // end of stream
    FRAME_FLAG_NEW_STREAM = 0x04,  // first data frame of a stream opened locally
    FRAME_FLAG_EOSEG = 0x08,       // end of segment
};

constexpr int FRAME_MAX_PAYLOAD = 4096;

struct tagVekFrameHeader {
    static constexpr size_t kSize = 6;
    static constexpr int kMaxLength = kSize + FRAME_MAX_PAYLOAD;

    uint16_t _length = kSize;
    uint8_t _version = 0;
    uint8_t _frameType = 0;
    uint8_t _flags = 0;
    uint8_t _streamId = 0;

    int PayloadSize() const { return static_cast<int>(_length) - static_cast<int>(kSize); }

    void Write(uint8_t out[kSize]) const {
        out[0] = static_cast<uint8_t>(_length >> 8);
        out[1] = static_cast<uint8_t>(_length);
        out[2] = _version;
        out[3] = _frameType;
        out[4] = _flags;
        out[5] = _streamId;
    }
    void Read(const uint8_t in[kSize]) {
        _length = static_cast<uint16_t>((in[0] << 8) | in[1]);
        _version = in[2];
        _frameType = in[3];
        _flags = in[4];
        _streamId = in[5];
    }
};

// One entry of a window-update frame: the bytes the application read from
// the stream since the previous update.
struct __attribute__((packed)) VekFrameWindowUpdateEntry {
    static constexpr size_t kSize = 6;

    uint8_t _streamId = 0;
    uint8_t _reserved = 0;
    uint32_t _credit = 0;

    void Write(uint8_t out[kSize]) const {
        out[0] = _streamId;
        out[1] = 0;
        out[2] = static_cast<uint8_t>(_credit >> 24);
        out[3] = static_cast<uint8_t>(_credit >> 16);
        out[4] = static_cast<uint8_t>(_credit >> 8);
        out[5] = static_cast<uint8_t>(_credit);
    }
    void Read(const uint8_t in[kSize]) {
        _streamId = in[0];
        _credit = (static_cast<uint32_t>(in[2]) << 24) | (static_cast<uint32_t>(in[3]) << 16) |
                  (static_cast<uint32_t>(in[4]) << 8) | in[5];
    }
};

static_assert(sizeof(VekFrameWindowUpdateEntry) == VekFrameWindowUpdateEntry::kSize,
              "a window-update entry is 6 bytes on the wire");
