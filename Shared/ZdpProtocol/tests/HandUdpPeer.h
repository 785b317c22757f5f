#pragma once
// A peer played by hand on a loopback UDP socket: it builds datagrams of the
// transport with valid checksums (or spoiled on purpose), sends them to a
// connection, and reads what the connection sends back. Tests use it to meet
// a ZdpUdpConnection without a second connection, to forge traffic from a
// third address, and to watch single datagrams.

#include "UdpLossRelay.h"
#include "ZdpUdpPacket.h"

#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <vector>

class HandUdpPeer {
public:
    // A datagram as the relay's rules see it, with its payload and sender.
    struct Received : UdpLossRelay::Datagram {
        std::string payload;
        sockaddr_in from{};
    };

    explicit HandUdpPeer(const char* address = "127.0.0.1", int version = 2);
    ~HandUdpPeer();
    HandUdpPeer(const HandUdpPeer&) = delete;
    HandUdpPeer& operator=(const HandUdpPeer&) = delete;

    int Fd() const { return _fd; }
    uint16_t Port() const { return _port; }
    sockaddr_in Address() const;

    // One datagram of the transport, checksum set.
    std::string Build(int type, int streamId = 0, int packetNumber = 0, int flags = 0,
                      int retransmitCounter = 0, const std::string& payload = std::string()) const;
    // A probe payload.
    static std::string Probe(const char* location, const char* peerName, uint32_t id);
    bool SendRaw(const std::string& bytes, uint16_t port, const char* address = "127.0.0.1");

    // The next datagram within the time; false when none came.
    bool Receive(Received& received, int timeoutMilliSeconds = 5000);
    // The next datagram of `type` within the time, passing over others.
    bool ReceiveType(int type, Received& received, int timeoutMilliSeconds = 5000);

private:
    int _fd = -1;
    uint16_t _port = 0;
    std::string _address;
    const int _version;
};
