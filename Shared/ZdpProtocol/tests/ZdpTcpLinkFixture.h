#pragma once
// What the TCP relay connection's tests share: the pairing relay, two
// connections meeting through it, and a scripted peer that writes and reads
// raw frames on the relay in place of a second connection.

#include "LoopbackSockets.h"
#include "RendezVousPayload.h"
#include "TcpPairingRelay.h"
#include "ThreadSyncHelpers.h"
#include "ZdpTcpConnection.h"
#include "ZdpUdpPacket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace tcplink {

constexpr char kLocation[] = "home";
constexpr char kPeerName[] = "friend";
constexpr uint32_t kRendezVousId = 4711;
constexpr unsigned kMeetLimit = 10000;
// The time-out of rendezvous that are meant to fail.
constexpr unsigned kShortLimit = 600;

inline sockaddr_in RelayAddress(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// The bytes of one frame.
inline std::string FrameBytes(int version, int type, int flags, int streamId,
                              const std::string& payload, int length = -1) {
    tagVekFrameHeader header;
    header._length = static_cast<uint16_t>(length >= 0 ? length : 6 + payload.size());
    header._version = static_cast<uint8_t>(version);
    header._frameType = static_cast<uint8_t>(type);
    header._flags = static_cast<uint8_t>(flags);
    header._streamId = static_cast<uint8_t>(streamId);
    uint8_t bytes[6];
    header.Write(bytes);
    return std::string(reinterpret_cast<char*>(bytes), 6) + payload;
}

// A rendezvous frame of `datagramType` naming the given rendezvous.
inline std::string RendezVousFrame(int version, int datagramType, const char* location = kLocation,
                                   const char* peerName = kPeerName, uint32_t id = kRendezVousId) {
    const RendezVousPayload payload(location, peerName, id);
    ZdpUdpPacket datagram;
    datagram.Initialize(version, datagramType, payload.GetBuffer(),
                        static_cast<int>(payload.GetBufferSize()));
    return FrameBytes(version, FRAME_TYPE_PING_ACK, FRAME_FLAG_RENDEZVOUS, 0,
                      std::string(reinterpret_cast<const char*>(datagram.GetDatagram()),
                                  datagram.GetDatagramSize()));
}

// One entry, followed by `extra` bytes inside the same frame.
inline std::string WindowUpdate(int version, int streamId, uint32_t credit,
                                const std::string& extra = "") {
    VekFrameWindowUpdateEntry entry;
    entry._streamId = static_cast<uint8_t>(streamId);
    entry._credit = credit;
    uint8_t bytes[6];
    entry.Write(bytes);
    return FrameBytes(version, FRAME_TYPE_WINDOW_UPDATE, 0, 0,
                      std::string(reinterpret_cast<char*>(bytes), 6) + extra);
}

struct RawFrame {
    tagVekFrameHeader header;
    std::string payload;
};

// Reads one frame from a raw socket; false when none comes in time.
inline bool ReadRawFrame(int fd, RawFrame& frame, int timeoutMilliSeconds = 10000) {
    std::string bytes;
    if (!ReadExactly(fd, 6, bytes, timeoutMilliSeconds))
        return false;
    frame.header.Read(reinterpret_cast<const uint8_t*>(bytes.data()));
    frame.payload.clear();
    return frame.header.PayloadSize() <= 0 ||
           ReadExactly(fd, static_cast<size_t>(frame.header.PayloadSize()), frame.payload,
                       timeoutMilliSeconds);
}

class ZdpTcpLinkFixture : public testing::Test {
protected:
    // Meets `connection` through the relay under `token`; the connection
    // owns its socket once connected, else it is closed at the end.
    int Meet(ZdpTcpConnection& connection, const std::string& token,
             unsigned limit = kMeetLimit, const char* location = kLocation,
             uint32_t id = kRendezVousId) {
        int fd = _relay.Connect(token);
        if (fd >= 0 && _descriptorFloor > 0)
            fd = MoveDescriptorUp(fd, _descriptorFloor);
        if (fd < 0)
            return -1;
        sockaddr_in address = RelayAddress(_relay.Port());
        const int result = connection.RendezVousWithPeer(fd, address,
                                                         ZdpConnection::CONNECT_TO_TURNSERVER,
                                                         location, kPeerName, id, limit);
        if (result != Zdp::E_OK)
            CloseAtTheEnd(fd);
        return result;
    }

    // Both meet, A on its own thread.
    void MeetBoth(ZdpTcpConnection& a, ZdpTcpConnection& b, const std::string& token,
                  int& resultA, int& resultB) {
        std::thread sideA([&] { resultA = Meet(a, token); });
        resultB = Meet(b, token);
        sideA.join();
    }

    // Both meet, and must.
    void Link(ZdpTcpConnection& a, ZdpTcpConnection& b, const std::string& token) {
        int resultA = -1, resultB = -1;
        MeetBoth(a, b, token, resultA, resultB);
        ASSERT_EQ(resultA, Zdp::E_OK);
        ASSERT_EQ(resultB, Zdp::E_OK);
    }

    // A raw socket paired with a connection under `token`; for version 2
    // a PING-ACK waits for the connection so that its rendezvous ends at once.
    int ScriptedPeer(const std::string& token, int version) {
        const int fd = _relay.Connect(token);
        CloseAtTheEnd(fd);
        if (version >= 2)
            SendAllBytes(fd, RendezVousFrame(version, ZdpUdpPacket::PACKET_TYPE_PING_ACK));
        return fd;
    }

    // Reads frames until one that is not a rendezvous frame.
    static bool ReadNonRendezVousFrame(int fd, RawFrame& frame) {
        do {
            if (!ReadRawFrame(fd, frame))
                return false;
        } while (frame.header._frameType == FRAME_TYPE_PING_ACK);
        return true;
    }

    // Both sides of a meeting may fail at once, each on its own thread.
    void CloseAtTheEnd(int fd) {
        std::lock_guard<std::mutex> lock(_toCloseMutex);
        _toClose.push_back(fd);
    }

    void TearDown() override {
        for (int fd : _toClose)
            if (fd >= 0)
                close(fd);
    }

    TcpPairingRelay _relay{true};
    std::mutex _toCloseMutex;
    std::vector<int> _toClose;  // under _toCloseMutex
    // When set, Meet hands the connection a socket moved to this descriptor
    // or above.
    int _descriptorFloor = 0;
};

}  // namespace tcplink
