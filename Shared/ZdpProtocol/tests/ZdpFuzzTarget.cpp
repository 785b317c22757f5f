// Fuzz entry point: bytes from the network read as a UDP datagram (the
// validity test of both protocol versions, the acknowledgement entries of a
// valid ACK) and as a rendezvous payload. Whatever is accepted must keep the
// format's invariants; a parsed payload must build back to the same bytes.
//
// Built into the regression test that CI runs, and into a libFuzzer binary
// with the HALVANE_ZDP_LIBFUZZER option (clang only).

#include "FuzzInvariant.h"
#include "RendezVousPayload.h"
#include "ZdpUdpPacket.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void fail(const char* what, const uint8_t* data, size_t size) {
    FuzzInvariantBroken("transport", what, data, size);
}

void checkDatagram(const uint8_t* data, size_t size) {
    // The receiver holds at most the largest datagram; the rest of its
    // buffer keeps what an earlier datagram left (here: a fixed pattern).
    UdpPacketIn packet;
    uint8_t* buffer = packet.GetDatagramBuffer();
    memset(buffer, 0xA5, ZDP_MAX_DATAGRAM_SIZE);
    const size_t copied = std::min<size_t>(size, ZDP_MAX_DATAGRAM_SIZE);
    if (copied > 0)
        memcpy(buffer, data, copied);
    const std::string before(reinterpret_cast<const char*>(buffer), ZDP_MAX_DATAGRAM_SIZE);
    for (int version : {ZDP_PROTOCOL_VERSION_HEADER_CRC, ZDP_PROTOCOL_VERSION_FULL_CRC}) {
        const bool valid = packet.IsValidPacket(version);
        if (before != std::string(reinterpret_cast<const char*>(buffer), ZDP_MAX_DATAGRAM_SIZE))
            fail("the validity test changed the datagram", data, size);
        if (!valid)
            continue;
        if (packet.GetSignature() != ZDP_PROTOCOL_SIGNATURE || packet.GetVersion() != version ||
            packet.GetPayloadSize() > ZDP_MAX_PAYLOAD_SIZE ||
            packet.GetPacketNumber() > ZDP_MAX_PACKET_INDEX)
            fail("an accepted datagram breaks the header rules", data, size);
        ZdpUdpPacket copy(packet);
        copy.SetChecksum();
        if (copy.GetChecksum() != packet.GetChecksum())
            fail("an accepted checksum differs from the computed one", data, size);
        if (packet.GetType() == ZdpUdpPacket::PACKET_TYPE_ACK) {
            int streamId, counter, number;
            for (int i = 0; i < packet.GetAckEntryCount(); ++i) {
                packet.GetAckEntry(i, streamId, counter, number);
                if (streamId > 255 || counter > 255 || number > 0xFFFF)
                    fail("an acknowledgement entry out of its field", data, size);
            }
        }
    }
}

void checkPayload(const uint8_t* data, size_t size) {
    const RendezVousPayload parsed(data, size);
    if (!parsed.IsValid())
        return;
    if (parsed.GetLocation().find('\0') != std::string::npos ||
        parsed.GetPeerName().find('\0') != std::string::npos)
        fail("a parsed text holds a zero byte", data, size);
    const RendezVousPayload rebuilt(parsed.GetLocation().c_str(), parsed.GetPeerName().c_str(),
                                    parsed.GetId());
    if (rebuilt.GetBufferSize() != size || memcmp(rebuilt.GetBuffer(), data, size) != 0)
        fail("a parsed payload does not build back to its bytes", data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkDatagram(data, size);
    checkPayload(data, size);
    return 0;
}
