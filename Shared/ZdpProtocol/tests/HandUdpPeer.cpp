/*
 * Lets a test act as one end of the transport through a single UDP socket. Outgoing datagrams are
 * made by Build as plain byte strings and leave through SendRaw, which sends them unaltered, so a
 * test can change bytes in between. Incoming ones are taken by Receive, which splits them into
 * parsed fields, payload and sender, and ReceiveType filters that flow by type. The socket is
 * opened in the constructor and belongs to the object until it is destroyed.
 */
#include "HandUdpPeer.h"

#include "RendezVousPayload.h"

#include <arpa/inet.h>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

HandUdpPeer::HandUdpPeer(const char* address, int version)
    : _address(address), _version(version) {
    // Port 0 lets the system choose, and the chosen number is written to _port. On failure _fd is
    // -1, which the destructor checks before closing.
    _fd = BindLoopbackUdp(address, 0, _port);
}

HandUdpPeer::~HandUdpPeer() {
    if (_fd >= 0)
        close(_fd);
}

sockaddr_in HandUdpPeer::Address() const {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(_port);
    inet_pton(AF_INET, _address.c_str(), &address.sin_addr);
    return address;
}

std::string HandUdpPeer::Build(int type, int streamId, int packetNumber, int flags,
                               int retransmitCounter, const std::string& payload) const {
    ZdpUdpPacket packet;
    packet.Initialize(_version, type, payload.data(), static_cast<int>(payload.size()));
    packet.SetStreamId(streamId);
    packet.SetPacketNumber(packetNumber);
    packet.SetFlags(flags);
    packet.SetRetransmitCounter(retransmitCounter);
    // Set last, after the payload and header fields are in place; a field changed later would no
    // longer match it.
    packet.SetChecksum();
    return std::string(reinterpret_cast<const char*>(packet.GetDatagram()),
                       static_cast<size_t>(packet.GetDatagramSize()));
}

std::string HandUdpPeer::Probe(const char* location, const char* peerName, uint32_t id) {
    const RendezVousPayload payload(location, peerName, id);
    return std::string(reinterpret_cast<const char*>(payload.GetBuffer()),
                       payload.GetBufferSize());
}

bool HandUdpPeer::SendRaw(const std::string& bytes, uint16_t port, const char* address) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, address, &to.sin_addr);
    // One call sends one datagram. True means the local socket took all its bytes, not that they
    // arrived.
    return sendto(_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                  sizeof(to)) == static_cast<ssize_t>(bytes.size());
}

bool HandUdpPeer::Receive(Received& received, int timeoutMilliSeconds) {
    pollfd readable{_fd, POLLIN, 0};
    if (poll(&readable, 1, timeoutMilliSeconds) <= 0)
        return false;
    uint8_t buffer[65536];
    socklen_t length = sizeof(received.from);
    const ssize_t size = recvfrom(_fd, buffer, sizeof(buffer), MSG_DONTWAIT,
                                  reinterpret_cast<sockaddr*>(&received.from), &length);
    // A datagram shorter than the header has already been taken off the socket and is reported as
    // false.
    if (size < ZDP_HEADER_SIZE)
        return false;
    // Assigns only the base part, replacing its fields and ACK list, so a Received may be reused
    // between calls; the sender filled in above is kept.
    static_cast<UdpLossRelay::Datagram&>(received) =
        UdpLossRelay::Parse(buffer, static_cast<size_t>(size));
    // The payload is measured by the bytes received, not by the length field in the header.
    received.payload.assign(reinterpret_cast<const char*>(buffer) + ZDP_HEADER_SIZE,
                            static_cast<size_t>(size) - ZDP_HEADER_SIZE);
    return true;
}

bool HandUdpPeer::ReceiveType(int type, Received& received, int timeoutMilliSeconds) {
    // A fixed deadline keeps unwanted datagrams from extending the wait: with 5000 ms, one of
    // another type after 1200 ms leaves 3800 ms. Datagrams passed over are gone for later calls.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliSeconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || !Receive(received, static_cast<int>(left)))
            return false;
        if (received.type == type)
            return true;
    }
}
