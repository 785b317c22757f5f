// The rendezvous: both peers probe each other (PING, then PING_ACK) until
// each has heard the other, which opens the NAT mappings between them.

#include "ZdpUdpConnection.h"

#include "SocketUtils.h"
#include "VekPortC.h"
#include "VekTrace.h"

#include <algorithm>
#include <arpa/inet.h>
#include <string>
#include <unistd.h>

namespace {

// The address part of a peer address, for the traces.
std::string hostText(const sockaddr_in& address) {
    std::string text;
    if (!SocketUtilities::GetAddressString(text, address.sin_addr))
        text = "?";
    return text;
}

int portOf(const sockaddr_in& address) { return ntohs(address.sin_port); }

// usleep counts microseconds, hence the factor 1000; the product is 32-bit, so it holds pauses up
// to 4294967 ms.
void sleepMilliSeconds(uint32_t milliSeconds) { usleep(milliSeconds * 1000); }

bool isProbe(int type) {
    return type == ZdpUdpPacket::PACKET_TYPE_PING || type == ZdpUdpPacket::PACKET_TYPE_PING_ACK;
}

}  // namespace

// Rebuilds a rendezvous payload from the received bytes and lets it compare itself with ours,
// given the socket and the probe type. _rendezVous is dereferenced, so this may run only while
// RendezVousWithPeer has it set.
bool ZdpUdpConnection::isOurProbe(const ZdpUdpPacket& packet, int socket) const {
    const RendezVousPayload received(packet.GetPayload(),
                                     static_cast<size_t>(packet.GetPayloadSize()));
    return received.IsMeantFor(*_rendezVous, socket, packet.GetType());
}

// Repeats rounds of one send and one read until a PING_ACK has gone out and one has come in, or
// the time is up. peerAddress is both input and output: it follows the source of the last accepted
// probe, and keeps that value even when the call fails afterwards. This method does not close the
// socket itself; only success leaves it stored in the connection.
int ZdpUdpConnection::RendezVousWithPeer(int socket, sockaddr_in& peerAddress,
                                         TraversalBehavior behavior, const char* location,
                                         const char* peerName, unsigned long rendezVousId,
                                         unsigned int timeoutMilliSeconds) {
    if (GetState() != NOT_CONNECTED)
        return Zdp::E_ALREADY_CONNECTED;
    if (behavior == TRAVERSAL_NOT_SUPPORTED) {
        VEK_ERROR("RdVWithPeer(sock=%d): Cannot connect! This NAT combination to this peer is not "
                  "supported ( peer %s:%d )",
                  socket, hostText(peerAddress).c_str(), portOf(peerAddress));
        return Zdp::E_TRAVERSAL_IMPOSSIBLE;
    }
    if (behavior != CONNECT_DIRECT && behavior != CONNECT_PORT_SWEEP) {
        VEK_ERROR("RdVWithPeer(sock=%d): Cannot connect! Unknown traversal method =%d ( peer "
                  "%s:%d )",
                  socket, static_cast<int>(behavior), hostText(peerAddress).c_str(),
                  portOf(peerAddress));
        return Zdp::E_TRAVERSAL_IMPOSSIBLE;
    }

    // The probes we send, and what a probe we take must carry.
    _rendezVous = std::make_unique<RendezVousPayload>(location, peerName,
                                                      static_cast<uint32_t>(rendezVousId));
    // Elapsed time is taken as an unsigned difference, which stays right when the 32-bit clock
    // wraps: a start of 0xFFFFFFF0 and a reading of 0x10 give 32 ms.
    const uint32_t start = _Port_GetMilliSeconds();
    bool sentAck = false, heardPing = false, heardAck = false;
    uint32_t retryPause = kRendezVousFirstWait;
    bool connected = false;

    // The time-out is tested only between rounds and the read below is not shortened to the time
    // left, so the call can run past it. A time-out of 0 sends nothing and ends in E_TIMEOUT.
    while (!connected && _Port_GetMilliSeconds() - start < timeoutMilliSeconds) {
        // PING asks and PING_ACK answers. Each accepted probe leaves exactly one of the two heard
        // flags true, so from the first one on every round sends PING_ACK.
        const int kind = (heardPing || heardAck) ? ZdpUdpPacket::PACKET_TYPE_PING_ACK
                                                 : ZdpUdpPacket::PACKET_TYPE_PING;
        ZdpUdpPacket probe;
        probe.Initialize(_protocolVersion, kind, _rendezVous->GetBuffer(),
                         static_cast<int>(_rendezVous->GetBufferSize()));

        int failures = 0;
        const int sends = behavior == CONNECT_PORT_SWEEP ? kSweepPorts : 1;
        for (int i = 0; i < sends; ++i) {
            // A copy takes the port of each send, so a sweep leaves the known peer address alone.
            sockaddr_in to = peerAddress;
            to.sin_port = htons(SweepPort(static_cast<uint16_t>(portOf(peerAddress)), i));
            const int result = sendVekPacket(probe, &to, socket);
            if (result != Zdp::E_OK) {
                VEK_WARNING("RdVWithPeer(sock=%d): sendVekPacket(%s:%d) got error %d", socket,
                            hostText(to).c_str(), portOf(to), result);
                ++failures;
            }
        }
        // A direct round fails with its one send, while a sweep may lose up to
        // kSweepFailuresTolerated ports. A failed round skips the read and leaves sentAck as it
        // was.
        if (behavior == CONNECT_DIRECT ? failures > 0 : failures > kSweepFailuresTolerated) {
            sleepMilliSeconds(retryPause);
            continue;
        }

        if (kind == ZdpUdpPacket::PACKET_TYPE_PING_ACK)
            sentAck = true;
        VEK_INFO("RdVWithPeer(sock=%d): Sent to peer %s:%d command %s", socket,
                 hostText(peerAddress).c_str(), portOf(peerAddress),
                 kind == ZdpUdpPacket::PACKET_TYPE_PING_ACK ? "ACK" : "PING");
        // Reached when the peer's PING_ACK answered our PING: that ACK could not finish the loop
        // because we had sent none ourselves. Now ours is out, and waiting for another answer
        // would be pointless.
        if (sentAck && heardAck) {
            connected = true;
            break;
        }

        // The wait follows the time already spent, held between the first and the longest wait, so
        // probes are frequent at the start and rarer later.
        const uint32_t wait = std::min(kRendezVousLongestWait,
                                       std::max(kRendezVousFirstWait, _Port_GetMilliSeconds() - start));
        ZdpUdpPacket answer;
        sockaddr_in from{};
        const int result = readPacket(answer, wait, from, socket);
        if (result == Zdp::E_TIMEOUT) {
            VEK_INFO("RdVWithPeer(sock=%d): readPacket() timeout waiting message from peer %s:%d",
                     socket, hostText(peerAddress).c_str(), portOf(peerAddress));
            retryPause = kRendezVousFirstWait;
            continue;
        }
        // A reset ends the rendezvous at once, unlike other read errors, which lead to another
        // round.
        if (result == Zdp::E_RESET_BY_PEER) {
            VEK_WARNING("RdVWithPeer(sock=%d):  readPacket() from peer %s:%d failed - remote "
                        "socket reset",
                        socket, hostText(peerAddress).c_str(), portOf(peerAddress));
            _rendezVous.reset();
            return Zdp::E_RESET_BY_PEER;
        }
        bool usable = false;
        if (result != Zdp::E_OK) {
            VEK_WARNING("RdVWithPeer(sock=%d):  readPacket() from peer %s:%d failed with error %d",
                        socket, hostText(peerAddress).c_str(), portOf(peerAddress), result);
        } else if (!isProbe(answer.GetType())) {
            VEK_WARNING("RdVWithPeer(sock=%d): readPacket() returned unexpected packet type %d",
                        socket, answer.GetType());
        } else {
            usable = isOurProbe(answer, socket);
        }
        // Stray packets and read errors change neither the heard flags nor the peer address. The
        // pause keeps a run of them from turning the loop into a busy one.
        if (!usable) {
            sleepMilliSeconds(kRendezVousFirstWait);
            retryPause = kRendezVousRetryAfterError;
            continue;
        }
        // Only a probe of this very rendezvous tells where the peer is: a NAT
        // may have given it another port, a multi-homed peer another address.
        peerAddress = from;
        heardAck = answer.GetType() == ZdpUdpPacket::PACKET_TYPE_PING_ACK;
        // The other way to finish: we heard a PING, sent PING_ACK, and now the peer's PING_ACK
        // arrives. A repeated PING instead sends the loop round to answer again.
        if (sentAck && heardAck) {
            connected = true;
            break;
        }
        heardPing = answer.GetType() == ZdpUdpPacket::PACKET_TYPE_PING;
        retryPause = kRendezVousFirstWait;
    }

    if (!connected) {
        VEK_WARNING("RdVWithPeer(sock=%d): rendezVous FAILED ( peer %s:%d )", socket,
                    hostText(peerAddress).c_str(), portOf(peerAddress));
        _rendezVous.reset();
        return Zdp::E_TIMEOUT;
    }

    VEK_ASSERT(_Port_INVALID_SOCKET == _socket);
    // Socket and address are set before startThreads, so they are in place for whatever the
    // threads do first.
    _socket = socket;
    _peerAddress = peerAddress;
    const int started = startThreads();
    if (started == Zdp::E_OK)
        return Zdp::E_OK;
    VEK_ERROR("RdVWithPeer(sock=%d): rendezVous succeed but threadStart() failed with %d", socket,
              started);
    // Undoes the two assignments above, so the connection no longer holds a socket the caller was
    // told is not connected.
    _socket = _Port_INVALID_SOCKET;
    _peerAddress = sockaddr_in{};
    _rendezVous.reset();
    return started;
}
