#pragma once
// Two connected peers on 127.0.0.1 over either transport, for tests of
// what travels on a friend link: UDP through the loss relay (passing
// everything) and TCP through the pairing relay, whose log holds the frames
// (A is the pair's direction 0).

#include "ZdpInputStream.h"
#include "ZdpTcpLinkFixture.h"
#include "ZdpUdpConnectionFixture.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

class ZdpLinkPairFixture : public ZdpUdpConnectionFixture {
protected:
    struct Link {
        std::unique_ptr<ZdpConnection> a, b;
    };

    void LinkUdp(Link& link) {
        auto a = std::make_unique<ZdpUdpConnection>(2);
        auto b = std::make_unique<ZdpUdpConnection>(2);
        const Meeting meeting = MeetThroughRelay(*a, *b, _udpRelay);
        ASSERT_EQ(meeting.resultA, Zdp::E_OK);
        ASSERT_EQ(meeting.resultB, Zdp::E_OK);
        link.a = std::move(a);
        link.b = std::move(b);
    }

    void LinkTcp(Link& link, const std::string& token) {
        auto a = std::make_unique<ZdpTcpConnection>(2);
        auto b = std::make_unique<ZdpTcpConnection>(2);
        const int fdA = _tcpRelay.Connect(token), fdB = _tcpRelay.Connect(token);
        int resultA = -1;
        std::thread sideA([&] {
            sockaddr_in address = tcplink::RelayAddress(_tcpRelay.Port());
            resultA = a->RendezVousWithPeer(fdA, address, ZdpConnection::CONNECT_TO_TURNSERVER,
                                            "home", "friend", 1, 10000);
        });
        sockaddr_in address = tcplink::RelayAddress(_tcpRelay.Port());
        const int resultB = b->RendezVousWithPeer(
            fdB, address, ZdpConnection::CONNECT_TO_TURNSERVER, "home", "friend", 1, 10000);
        sideA.join();
        ASSERT_EQ(resultA, Zdp::E_OK);
        ASSERT_EQ(resultB, Zdp::E_OK);
        link.a = std::move(a);
        link.b = std::move(b);
    }

    UdpLossRelay _udpRelay;
    TcpPairingRelay _tcpRelay{true};
};

// Bytes that follow no short pattern, different for each seed.
inline std::string PatternBytes(size_t size, unsigned seed = 1) {
    std::string bytes(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : bytes) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return bytes;
}

// B takes the next stream and reads the range through the input stream; the
// result of the read after the last byte (50 expected).
inline int ReceiveRange(ZdpConnection& b, const ZdpTransferMask& mask, std::string& bytes,
                        int timeoutMilliSeconds) {
    int id = -1;
    if (b.WaitForNewStream(id, timeoutMilliSeconds) != Zdp::E_OK)
        return -1;
    ZdpInputStream in(&b, id, mask, timeoutMilliSeconds);
    std::vector<char> buffer(65536);
    for (;;) {
        uint32_t count = 0;
        const int result = in.RawRead(buffer.data(), static_cast<uint32_t>(buffer.size()), count);
        if (result != Zdp::E_OK)
            return result;
        if (count == 0)
            break;
        bytes.append(buffer.data(), count);
    }
    uint32_t count = 1;
    const int last = in.RawRead(buffer.data(), 1, count);
    EXPECT_EQ(count, 0u);
    return last;
}
