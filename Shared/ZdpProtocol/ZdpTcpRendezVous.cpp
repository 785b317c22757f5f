// The version-2 handshake through the relay: both sides send PING until they
// heard the other, then PING-ACK; each starts once it has sent a PING-ACK
// and received one.

#include "ZdpTcpConnection.h"

#include "RendezVousPayload.h"
#include "SocketUtils.h"
#include "VekPortC.h"
#include "VekTrace.h"
#include "ZdpUdpPacket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <unistd.h>
#include <vector>

namespace {

// PING and PING-ACK both travel in frames of type FRAME_TYPE_PING_ACK; the type inside the
// datagram tells them apart.
bool isRendezVousType(int type) {
    return type == ZdpUdpPacket::PACKET_TYPE_PING || type == ZdpUdpPacket::PACKET_TYPE_PING_ACK;
}

}  // namespace

void ZdpTcpConnection::pause(uint32_t milliSeconds) { usleep(milliSeconds * 1000); }

std::string ZdpTcpConnection::peerText() const {
    std::string text;
    // The text serves the traces only, so an address that cannot be converted does not fail the
    // handshake.
    if (!SocketUtilities::GetAddressString(text, _peerAddress.sin_addr))
        text = "?";
    return text;
}

// Wraps a whole datagram, with its own header, as the payload of one relay frame. It reads the
// location, peer name and id from the members, so these must be set first.
bool ZdpTcpConnection::makeRendezVousFrame(int datagramType, tagVekFrameHeader& header,
                                           std::vector<uint8_t>& datagram) const {
    const RendezVousPayload rendezVous(_location.c_str(), _peerName.c_str(), _rendezVousId);
    ZdpUdpPacket packet;
    packet.Initialize(static_cast<int>(_protocolVersion), datagramType, rendezVous.GetBuffer(),
                      static_cast<int>(rendezVous.GetBufferSize()));
    // A datagram of 4097 bytes would make the frame length 4103, which readFrame() on the other
    // side refuses.
    if (packet.GetDatagramSize() > FRAME_MAX_PAYLOAD)
        return false;
    datagram.assign(packet.GetDatagram(), packet.GetDatagram() + packet.GetDatagramSize());
    header._length = static_cast<uint16_t>(tagVekFrameHeader::kSize + datagram.size());
    header._version = static_cast<uint8_t>(_protocolVersion);
    header._frameType = FRAME_TYPE_PING_ACK;
    header._flags = FRAME_FLAG_RENDEZVOUS;
    return true;
}

bool ZdpTcpConnection::acceptRendezVousMessage(const tagVekFrameHeader& header,
                                               const uint8_t* payload, const RendezVousPayload& own,
                                               int& datagramType) {
    const int payloadSize = header.PayloadSize();
    // The type is the third byte, so at least 3 are needed. The caller reuses its buffer, and a
    // shorter payload would leave a byte of an earlier frame in that place.
    datagramType = payloadSize > 2 ? payload[2] : -1;
    if (!isRendezVousType(datagramType)) {
        VEK_WARNING("RdVWithPeer(sock=%d): readPacket() returned unexpected packet type %d",
                    _socket.load(), datagramType);
        return false;
    }
    // The frame type is the peer's choice: another type is traced and
    // refused, never a broken expectation.
    if (header._frameType != FRAME_TYPE_PING_ACK) {
        VEK_WARNING("RdVWithPeer(sock=%d): a rendezvous message in a frame of type %d", _socket.load(),
                    header._frameType);
        return false;
    }
    // Bytes 8 and 9 give the size of what follows the datagram header, high byte first: 0x01 and
    // 0x2C are 300. A payload shorter than that header gives -1.
    const int declared =
        payloadSize >= kDatagramHeaderSize ? (payload[8] << 8) | payload[9] : -1;
    // A payload of 112 bytes carries 100 after the header: a declared 100 is taken as it is, a
    // declared 101 is passed on as size 0.
    const int carried = std::max(0, payloadSize - kDatagramHeaderSize);
    // A declared size beyond the frame is an invalid message, not a read
    // past the frame.
    const RendezVousPayload received(payload + kDatagramHeaderSize,
                                     declared < 0 || declared > carried
                                         ? static_cast<size_t>(0)
                                         : static_cast<size_t>(declared));
    return received.IsMeantFor(own, _socket.load(), datagramType);
}

// Each round sends one message and reads at most one. Example: A sends PING; B receives it and
// answers PING-ACK; A receives that, sends its own PING-ACK in the next round and starts right
// after the send; B receives it and starts right after the read. Hence the two places that test
// for both flags.
int ZdpTcpConnection::RendezVousWithPeer(int socket, sockaddr_in& peerAddress,
                                         TraversalBehavior behavior, const char* location,
                                         const char* peerName, unsigned long rendezVousId,
                                         unsigned int timeoutMilliSeconds) {
    VEK_ASSERT(CONNECT_TO_TURNSERVER == behavior);
    // Set before anything else, because the frame methods below take the socket and the names from
    // the members.
    _socket = socket;
    _peerAddress = peerAddress;
    _location = location ? location : "";
    _peerName = peerName ? peerName : "";
    _rendezVousId = static_cast<uint32_t>(rendezVousId);
    if (_protocolVersion < 2)
        return startThreads();

    const uint32_t start = _Port_GetMilliSeconds();
    // The two messages this side sends, and what names it, are the same
    // every round: made once, not once per frame read.
    tagVekFrameHeader pingHeader, ackHeader;
    std::vector<uint8_t> ping, ack;
    if (!makeRendezVousFrame(ZdpUdpPacket::PACKET_TYPE_PING, pingHeader, ping) ||
        !makeRendezVousFrame(ZdpUdpPacket::PACKET_TYPE_PING_ACK, ackHeader, ack)) {
        VEK_WARNING("RdVWithPeer(sock=%d): the location and peer name do not fit in a frame", _socket.load());
        return Zdp::E_TIMEOUT;
    }
    const RendezVousPayload own(_location.c_str(), _peerName.c_str(), _rendezVousId);
    bool ackSent = false, pingReceived = false, ackReceived = false;
    std::vector<uint8_t> payload(FRAME_MAX_PAYLOAD);
    const std::string peer = peerText();
    const int port = ntohs(_peerAddress.sin_port);
    // The limit is tested only between rounds, and a limit of 0 fails without sending anything.
    while (_Port_GetMilliSeconds() - start < timeoutMilliSeconds) {
        // After the first accepted message one of the two flags is set, so from then on PING-ACK
        // goes out and no more PING.
        const bool sendAck = pingReceived || ackReceived;
        if ((sendAck ? sendFrame(ackHeader, ack.data()) : sendFrame(pingHeader, ping.data())) != Zdp::E_OK) {
            // The relay closed the link: whether the send or the read below
            // meets that first is chance, and the answer must not be.
            if (errno == EPIPE || errno == ECONNRESET) {
                VEK_WARNING("RdVWithPeer(sock=%d): sending to peer %s:%d failed - remote socket reset",
                            _socket.load(), peer.c_str(), port);
                return Zdp::E_RESET_BY_PEER;
            }
            // Other send failures share the ending of an expired time limit: the trace after the
            // loop and E_TIMEOUT.
            break;
        }
        if (sendAck)
            ackSent = true;
        VEK_INFO("RdVWithPeer(sock=%d): Sent to peer %s:%d command %s", _socket.load(), peer.c_str(),
                 port, sendAck ? "ACK" : "PING");
        // True here when the peer's PING-ACK came before ours was sent. Starting earlier would
        // leave the peer without the one it waits for.
        if (ackSent && ackReceived)
            return startThreads();

        const uint32_t elapsed = _Port_GetMilliSeconds() - start;
        // The wait grows with the time spent: 100 ms at first, 300 ms after 300 ms, and 500 ms at
        // the longest. A peer that joins early is met quickly, and a late one is not flooded.
        const uint32_t wait =
            std::min(std::max(elapsed, kRendezVousShortestWait), kRendezVousLongestWait);
        tagVekFrameHeader header;
        const int result = readFrame(header, payload.data(), wait);
        if (result == Zdp::E_TIMEOUT) {
            VEK_INFO("RdVWithPeer(sock=%d): readFrame() timeout waiting message from peer %s:%d",
                     _socket.load(), peer.c_str(), port);
            // The next round sends the message again, since the peer may not have been there for
            // the last one.
            continue;
        }
        if (result == Zdp::E_RESET_BY_PEER) {
            VEK_WARNING("RdVWithPeer(sock=%d):  readFrame() from peer %s:%d failed - remote "
                        "socket reset",
                        _socket.load(), peer.c_str(), port);
            return result;
        }
        if (result != Zdp::E_OK) {
            VEK_WARNING("RdVWithPeer(sock=%d):  readFrame() from peer %s:%d failed with error %d",
                        _socket.load(), peer.c_str(), port, result);
            // An error that shows at once on each read would otherwise make the loop send without
            // a break until the time limit.
            pause(kRendezVousRetryPause);
            continue;
        }
        int type = -1;
        if (!acceptRendezVousMessage(header, payload.data(), own, type)) {
            // A refused message leaves the flags as they were, so it cannot move the handshake
            // forward or back.
            pause(kRendezVousRetryPause);
            continue;
        }
        // An accepted message sets one flag and clears the other. A PING-ACK is not lost by that:
        // if ours was still unsent, the next round sends it and starts before another message is
        // read.
        ackReceived = type == ZdpUdpPacket::PACKET_TYPE_PING_ACK;
        if (ackSent && ackReceived)
            return startThreads();
        pingReceived = type == ZdpUdpPacket::PACKET_TYPE_PING;
    }
    // Reached when the time ran out or a send failed other than by a closed link. No reader was
    // started on this path.
    VEK_WARNING("RdVWithPeer(sock=%d): rendezVous FAILED ( peer %s:%d )", _socket.load(), peer.c_str(),
                port);
    return Zdp::E_TIMEOUT;
}
