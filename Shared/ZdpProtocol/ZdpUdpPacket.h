#pragma once
// One datagram of the UDP transport in memory: the 12-byte header kept
// exactly in wire order, followed by room for the largest payload, so a
// datagram is sent from and received into one contiguous buffer.
//
// Header: signature 0xCE, version, type, flags, packet number (2 bytes),
// stream id, retransmit counter, payload size (2 bytes), checksum (2 bytes);
// every integer big-endian.

#include "AllocationPool.h"
#include "ZdpTransportTypes.h"

#include <cstdint>

constexpr int ZDP_PROTOCOL_SIGNATURE = 0xCE;
constexpr int ZDP_PROTOCOL_VERSION_HEADER_CRC = 1;  // the checksum covers the header only
constexpr int ZDP_PROTOCOL_VERSION_FULL_CRC = 2;    // the checksum covers header and payload
constexpr int ZDP_HEADER_SIZE = 12;
constexpr int ZDP_MAX_PAYLOAD_SIZE = 1428;
constexpr int ZDP_MAX_DATAGRAM_SIZE = ZDP_HEADER_SIZE + ZDP_MAX_PAYLOAD_SIZE;
constexpr int ZDP_MAX_PACKET_INDEX = 1023;
constexpr int ZDP_MAX_RETRANSMIT_COUNTER = 63;

class ZdpUdpPacket : public AllocationPoolObject {
public:
    enum PacketType : int {
        PACKET_TYPE_ACK = 4,
        PACKET_TYPE_KEEP_ALIVE = 8,
        PACKET_TYPE_ABORT_STREAM = 10,
        PACKET_TYPE_ABORT_STREAM_ACK = 11,
        PACKET_TYPE_PING = 16,
        PACKET_TYPE_PING_ACK = 17,
        PACKET_TYPE_DATA = 32,
    };

    // Flags of DATA packets.
    enum PacketFlag : int {
        PACKET_FLAG_EOM = 0x01,         // last packet of one Send, and the end of stream
        PACKET_FLAG_EOS = 0x02,         // the empty end-of-stream packet
        PACKET_FLAG_NEW_STREAM = 0x04,  // first data packet of a stream this side opened
        PACKET_FLAG_EOSEG = 0x08,       // the empty packet that closes a segment
    };

    // An ACK payload is a run of 4-byte entries: stream id, echoed
    // retransmit counter, packet number (big-endian).
    static constexpr int kAckEntrySize = 4;
    static constexpr int kMaxAckEntries = ZDP_MAX_PAYLOAD_SIZE / kAckEntrySize;

    // An empty DATA packet of version 0.
    ZdpUdpPacket();
    virtual ~ZdpUdpPacket();

    // Zeroes the header and writes the signature, version and type; copies
    // the payload when one is given with a size.
    void Initialize(int version, int type, const void* payload, int payloadSize);

    int GetSignature() const { return _datagram[kSignature]; }
    int GetVersion() const { return _datagram[kVersion]; }
    int GetType() const { return _datagram[kType]; }
    int GetFlags() const { return _datagram[kFlags]; }
    int GetPacketNumber() const { return get16(kPacketNumber); }
    int GetStreamId() const { return _datagram[kStreamId]; }
    int GetRetransmitCounter() const { return _datagram[kRetransmitCounter]; }
    int GetPayloadSize() const { return get16(kPayloadSize); }
    int GetChecksum() const { return get16(kChecksum); }

    // Out-of-range values are traced as assertions and stored cut to the
    // field's width.
    void SetFlags(int flags);
    void SetPacketNumber(int packetNumber);
    void SetStreamId(int streamId);
    void SetRetransmitCounter(int retransmitCounter);
    void SetPayloadSize(int payloadSize);

    uint8_t* GetPayload() { return _datagram + ZDP_HEADER_SIZE; }
    const uint8_t* GetPayload() const { return _datagram + ZDP_HEADER_SIZE; }
    // The datagram to send: header and payload, GetDatagramSize bytes.
    const uint8_t* GetDatagram() const { return _datagram; }
    // 12 + payload size, never more than the buffer holds.
    int GetDatagramSize() const;
    // The whole buffer (ZDP_MAX_DATAGRAM_SIZE bytes) to receive a datagram into.
    uint8_t* GetDatagramBuffer() { return _datagram; }

    // Appends one entry to an ACK payload; false when it is full.
    bool AppendAckEntry(int streamId, int retransmitCounter, int packetNumber);
    int GetAckEntryCount() const { return GetPayloadSize() / kAckEntrySize; }
    void GetAckEntry(int index, int& streamId, int& retransmitCounter, int& packetNumber) const;

    // Stores the checksum of the packet's version; called before every
    // transmission.
    void SetChecksum();
    bool IsValidChecksum();
    // The version-2 checksum: header and payload.
    uint16_t calculateFullCrc16() const;
    // The test of a received datagram, with the reason of a refusal traced.
    bool IsValidPacket(int expectedVersion);

private:
    enum HeaderOffset {
        kSignature = 0,
        kVersion = 1,
        kType = 2,
        kFlags = 3,
        kPacketNumber = 4,
        kStreamId = 6,
        kRetransmitCounter = 7,
        kPayloadSize = 8,
        kChecksum = 10,
    };

    int get16(int offset) const { return (_datagram[offset] << 8) | _datagram[offset + 1]; }
    void set16(int offset, int value);
    // The checksum of the packet's version, over its bytes with the checksum
    // field as it currently is.
    uint16_t computeChecksum() const;

    uint8_t _datagram[ZDP_MAX_DATAGRAM_SIZE];
};

// The object the reader receives datagrams into.
class UdpPacketIn : public ZdpUdpPacket {};
