/*
 * Builds and checks protocol datagrams in place, in one buffer that holds header and payload as
 * they travel. To send, Initialize comes first because it clears the header, then the setters and
 * the payload, and SetChecksum last because it covers what they wrote. For a received datagram,
 * IsValidPacket decides whether its fields may be used. The version in the header selects how much
 * the checksum covers.
 */
#include "ZdpUdpPacket.h"

#include "VekTrace.h"
#include "ZdpCrc16.h"

#include <algorithm>
#include <cstring>

ZdpUdpPacket::ZdpUdpPacket() {
    memset(_datagram, 0, sizeof(_datagram));
    _datagram[kType] = PACKET_TYPE_DATA;
}

ZdpUdpPacket::~ZdpUdpPacket() = default;

void ZdpUdpPacket::Initialize(int version, int type, const void* payload, int payloadSize) {
    VEK_ASSERT(type >= 0 && type <= 0xFF);
    VEK_ASSERT(payloadSize <= ZDP_MAX_PAYLOAD_SIZE);
    VEK_ASSERT(payload || payloadSize == 0);
    // Only the header is cleared. Old payload bytes may remain behind it, but GetDatagramSize ends
    // at the stated payload size, so they are not sent.
    memset(_datagram, 0, ZDP_HEADER_SIZE);
    _datagram[kSignature] = ZDP_PROTOCOL_SIGNATURE;
    _datagram[kVersion] = static_cast<uint8_t>(version);
    _datagram[kType] = static_cast<uint8_t>(type);
    if (payloadSize > 0 && payload) {
        memcpy(GetPayload(), payload, std::min(payloadSize, ZDP_MAX_PAYLOAD_SIZE));
        set16(kPayloadSize, payloadSize);
    }
}

// Stores the high byte first, whatever the byte order of the machine: 300 becomes 1 and 44.
void ZdpUdpPacket::set16(int offset, int value) {
    _datagram[offset] = static_cast<uint8_t>(value >> 8);
    _datagram[offset + 1] = static_cast<uint8_t>(value);
}

void ZdpUdpPacket::SetFlags(int flags) {
    VEK_ASSERT(flags >= 0 && flags <= 0xFF);
    _datagram[kFlags] = static_cast<uint8_t>(flags);
}

void ZdpUdpPacket::SetPacketNumber(int packetNumber) {
    VEK_ASSERT(packetNumber >= 0 && packetNumber <= ZDP_MAX_PACKET_INDEX);
    set16(kPacketNumber, packetNumber);
}

void ZdpUdpPacket::SetStreamId(int streamId) {
    VEK_ASSERT(streamId >= 0 && streamId <= ZDP_MAX_STREAM_ID);
    _datagram[kStreamId] = static_cast<uint8_t>(streamId);
}

void ZdpUdpPacket::SetRetransmitCounter(int retransmitCounter) {
    VEK_ASSERT(retransmitCounter >= 0 && retransmitCounter <= ZDP_MAX_RETRANSMIT_COUNTER);
    _datagram[kRetransmitCounter] = static_cast<uint8_t>(retransmitCounter);
}

void ZdpUdpPacket::SetPayloadSize(int payloadSize) {
    VEK_ASSERT(payloadSize >= 0 && payloadSize <= ZDP_MAX_PAYLOAD_SIZE);
    set16(kPayloadSize, payloadSize);
}

int ZdpUdpPacket::GetDatagramSize() const {
    // The size field has 16 bits and can claim more than the buffer holds, hence the cap.
    return ZDP_HEADER_SIZE + std::min(GetPayloadSize(), ZDP_MAX_PAYLOAD_SIZE);
}

// The payload size doubles as the entry count, so each entry goes behind the last one and then
// enlarges the payload. Stream 3, counter 1, packet 300 is stored as 3, 1, 1, 44. A full packet
// stays unchanged and the answer is false.
bool ZdpUdpPacket::AppendAckEntry(int streamId, int retransmitCounter, int packetNumber) {
    const int count = GetAckEntryCount();
    if (count >= kMaxAckEntries)
        return false;
    uint8_t* entry = GetPayload() + count * kAckEntrySize;
    entry[0] = static_cast<uint8_t>(streamId);
    entry[1] = static_cast<uint8_t>(retransmitCounter);
    entry[2] = static_cast<uint8_t>(packetNumber >> 8);
    entry[3] = static_cast<uint8_t>(packetNumber);
    SetPayloadSize((count + 1) * kAckEntrySize);
    return true;
}

void ZdpUdpPacket::GetAckEntry(int index, int& streamId, int& retransmitCounter,
                               int& packetNumber) const {
    VEK_ASSERT(index >= 0 && index < GetAckEntryCount());
    index = std::max(0, std::min(index, kMaxAckEntries - 1));  // stays inside the buffer
    const uint8_t* entry = GetPayload() + index * kAckEntrySize;
    streamId = entry[0];
    retransmitCounter = entry[1];
    // Reverses the split made in AppendAckEntry: 1 and 44 give 256 + 44 = 300.
    packetNumber = (entry[2] << 8) | entry[3];
}

uint16_t ZdpUdpPacket::calculateFullCrc16() const {
    const size_t length = std::min(ZDP_HEADER_SIZE + GetPayloadSize(), ZDP_MAX_DATAGRAM_SIZE);
    return ZdpCrc16::ByTable(_datagram, length);
}

uint16_t ZdpUdpPacket::computeChecksum() const {
    switch (GetVersion()) {
        case ZDP_PROTOCOL_VERSION_HEADER_CRC:
            // This version leaves the payload bytes out of the checksum; the other one includes
            // them.
            return ZdpCrc16::ByBits(_datagram, ZDP_HEADER_SIZE);
        case ZDP_PROTOCOL_VERSION_FULL_CRC:
            return calculateFullCrc16();
        default:
            VEK_ASSERT(false);
            return 0;
    }
}

void ZdpUdpPacket::SetChecksum() {
    // The checksum field lies inside the range being summed, so sender and receiver must both
    // compute with it set to zero.
    set16(kChecksum, 0);
    set16(kChecksum, computeChecksum());
}

bool ZdpUdpPacket::IsValidChecksum() {
    const int received = GetChecksum();
    set16(kChecksum, 0);
    const int computed = computeChecksum();
    // Puts the received value back, so the datagram ends up as it arrived. In between the field is
    // zero, which is why the method is not const.
    set16(kChecksum, received);
    return computed == received;
}

// The order of the tests matters. The version is settled before the checksum because
// computeChecksum chooses its method by it and asserts on an unknown one. The payload size is
// checked first as well, since it sets the length of the full checksum.
bool ZdpUdpPacket::IsValidPacket(int expectedVersion) {
    if (expectedVersion != ZDP_PROTOCOL_VERSION_HEADER_CRC &&
        expectedVersion != ZDP_PROTOCOL_VERSION_FULL_CRC) {
        VEK_ASSERT(expectedVersion == ZDP_PROTOCOL_VERSION_HEADER_CRC ||
                   expectedVersion == ZDP_PROTOCOL_VERSION_FULL_CRC);
        return false;
    }
    if (GetSignature() != ZDP_PROTOCOL_SIGNATURE) {
        VEK_WARNING("ZdpUdpPacket: unknown packet signature - '%x'.\n", GetSignature());
        return false;
    }
    if (GetVersion() != expectedVersion) {
        VEK_WARNING("ZdpUdpPacket: protocol version mismatch (expected %d)\n", expectedVersion);
        return false;
    }
    if (GetPayloadSize() > ZDP_MAX_PAYLOAD_SIZE) {
        VEK_WARNING("ZdpUdpPacket: payload size of %d is larger than max", GetPayloadSize());
        return false;
    }
    if (!IsValidChecksum()) {
        VEK_WARNING("ZdpUdpPacket: invalid checksum.\n");
        return false;
    }
    if (GetPacketNumber() > ZDP_MAX_PACKET_INDEX) {
        VEK_WARNING("ZdpUdpPacket: packet number %d is not valid", GetPacketNumber());
        return false;
    }
    return true;
}
