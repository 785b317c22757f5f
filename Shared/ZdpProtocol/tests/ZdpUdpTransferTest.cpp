// Peers in processes of their own meet through the loss relay (or the TCP
// pairing relay) and move whole streams both ways (each stream carries a
// request and its answer); a peer stopped by a signal leaves a dead
// connection.

#include "ServiceProcess.h"
#include "TcpPairingRelay.h"
#include "ZdpTcpFrame.h"
#include "ThreadSyncHelpers.h"
#include "ZdpUdpConnectionFixture.h"

#include <csignal>
#include <map>
#include <sstream>
#include "TestTree.h"

namespace {

using Relay = UdpLossRelay;

// Each run is bounded twice: by `timeout` around the peer, and here.
constexpr char kPeerTimeLimit[] = "240";
constexpr auto kRunLimit = std::chrono::seconds(300);

struct StreamLine {
    std::string bytes, sha, result;
};

// "SENT"/"RECV" lines of a peer's output by tag.
std::map<std::string, StreamLine> linesOf(const std::string& output, const std::string& kind) {
    std::map<std::string, StreamLine> lines;
    std::istringstream in(output);
    std::string word, tag;
    while (in >> word) {
        if (word != kind)
            continue;
        StreamLine line;
        in >> tag >> line.bytes >> line.sha >> line.result;
        lines[tag] = line;
    }
    return lines;
}

class ZdpUdpTransfer : public ZdpUdpConnectionFixture {
protected:
    struct Side {
        const char* role;
        uint16_t peerPort;
        int behaviour;
        int streams;
        size_t requestBytes;
        size_t answerBytes;
        // In place of the port: "tcp:<relay port>:<token>" for the TCP relay.
        std::string peerText = "";
    };

    // Under `timeout` unless the test signals the peer itself.
    void StartPeer(ServiceProcess& process, const Side& side, const std::string& log,
                   bool bounded = true) {
        std::vector<std::string> argv = {BuildTreePath(ZDP_UDP_PEER), side.role,
                                         side.peerText.empty() ? std::to_string(side.peerPort)
                                                               : side.peerText,
                                         std::to_string(side.behaviour),
                                         std::to_string(side.streams),
                                         std::to_string(side.requestBytes),
                                         std::to_string(side.answerBytes), "5000", "7"};
        if (bounded)
            argv.insert(argv.begin(), {"timeout", kPeerTimeLimit});
        std::string error;
        ASSERT_TRUE(process.Start(argv, log, error)) << error;
    }

    // Runs both peers (meeting through the relay their ports name) to their
    // end and checks every stream arrived whole.
    void Transfer(const Side& a, const Side& b) {
        TempFolder folder;
        ASSERT_TRUE(folder.Valid());
        ServiceProcess peerA, peerB;
        StartPeer(peerA, a, folder.File("a.log"));
        StartPeer(peerB, b, folder.File("b.log"));
        EXPECT_TRUE(WaitUntil([&] { return !peerA.IsRunning() && !peerB.IsRunning(); }, kRunLimit));
        peerA.Stop(0);
        peerB.Stop(0);
        const std::string outA = ReadTextFile(folder.File("a.log"));
        const std::string outB = ReadTextFile(folder.File("b.log"));
        // Each peer ends with DONE when every stream went and came whole.
        EXPECT_NE(outA.find("\nDONE\n"), std::string::npos) << outA;
        EXPECT_NE(outB.find("\nDONE\n"), std::string::npos) << outB;
        for (const auto& pair : {std::make_pair(&outA, &outB), std::make_pair(&outB, &outA)}) {
            const auto sent = linesOf(*pair.first, "SENT");
            const auto received = linesOf(*pair.second, "RECV");
            EXPECT_EQ(sent.size(), static_cast<size_t>(a.streams)) << *pair.first;
            EXPECT_EQ(received.size(), sent.size()) << *pair.second;
            for (const auto& entry : sent) {
                SCOPED_TRACE(entry.first);
                EXPECT_EQ(entry.second.result, "0");
                auto other = received.find(entry.first);
                ASSERT_NE(other, received.end());
                EXPECT_EQ(other->second.bytes, entry.second.bytes);
                EXPECT_EQ(other->second.sha, entry.second.sha);
            }
        }
        // Each answer was read to the end of its stream.
        for (const auto& entry : linesOf(outA, "RECV"))
            EXPECT_EQ(entry.second.result, std::to_string(Zdp::E_END_OF_STREAM)) << entry.first;
    }
};

TEST_F(ZdpUdpTransfer, FourStreamsBothWaysCrossALossyReorderingRelayWhole) {
    Relay relay;
    relay.SetRandom(20261214, 5.0, 1.0, 1.0);
    const size_t kBytes = 1048576;
    Transfer({"first", relay.PortFor(Relay::kA), ZdpConnection::CONNECT_DIRECT, 4, kBytes, kBytes},
             {"second", relay.PortFor(Relay::kB), ZdpConnection::CONNECT_DIRECT, 4, 0, kBytes});
    EXPECT_GT(relay.Dropped(Relay::kA, ZdpUdpPacket::PACKET_TYPE_DATA), 0u);
    EXPECT_GT(relay.Duplicated(Relay::kB, ZdpUdpPacket::PACKET_TYPE_DATA), 0u);
}

TEST_F(ZdpUdpTransfer, ASweepMeetingCarriesALargeStreamWhole) {
    Relay relay;
    constexpr int kOffset = 23;
    const uint16_t base = relay.ListenOnSweep(Relay::kA, kOffset);
    ASSERT_NE(base, 0);
    Transfer({"first", base, ZdpConnection::CONNECT_PORT_SWEEP, 1, 20 * 1048576, 0},
             {"second", relay.PortFor(Relay::kB), ZdpConnection::CONNECT_DIRECT, 1, 0, 0});
    EXPECT_EQ(relay.Dropped(Relay::kA, ZdpUdpPacket::PACKET_TYPE_DATA), 0u);
}

// Over the TCP relay transport: version-2 handshake through the pairing
// relay, then three streams of 20 MB each way.
TEST_F(ZdpUdpTransfer, ThreeStreamsBothWaysCrossTheTcpRelayWhole) {
    TcpPairingRelay relay;
    const std::string peer = "tcp:" + std::to_string(relay.Port()) + ":pair";
    const size_t kBytes = 20 * 1048576;
    Transfer({"first", 0, 0, 3, kBytes, kBytes, peer}, {"second", 0, 0, 3, 0, kBytes, peer});
    int pings = 0, data = 0;
    for (const auto& frame : relay.Frames("pair")) {
        EXPECT_EQ(frame.version, 2);
        pings += frame.type == FRAME_TYPE_PING_ACK ? 1 : 0;
        data += frame.type == FRAME_TYPE_DATA ? 1 : 0;
    }
    EXPECT_GE(pings, 4);
    EXPECT_GE(data, 6 * 20 * 1048576 / FRAME_MAX_PAYLOAD);
}

// The peer process is stopped: with a short idle limit the connection dies,
// a waiter for new streams wakes with 20, and later calls answer 20.
TEST_F(ZdpUdpTransfer, AStoppedPeerLeavesADeadConnection) {
    ZdpUdpConfig tuning;
    tuning._connectionIdleTimeout = 600;
    MakeManager(tuning);
    Relay relay;
    TempFolder folder;
    ServiceProcess peer;
    StartPeer(peer, {"hold", relay.PortFor(Relay::kB), ZdpConnection::CONNECT_DIRECT, 0, 0, 0},
              folder.File("peer.log"), false);
    ZdpUdpConnection connection(2);
    uint16_t port = 0;
    const int socket = NewSocket(port);
    sockaddr_in address = LoopbackUdpAddress(relay.PortFor(Relay::kA));
    ASSERT_EQ(connection.RendezVousWithPeer(socket, address, ZdpConnection::CONNECT_DIRECT,
                                            "test-location", "test-peer", 99, 30000),
              Zdp::E_OK);
    _adopted.push_back(socket);
    int waited = -2, id = 0, announced = 0;
    Latch waiting;
    std::thread waiter([&] {
        waiting.Open();
        waited = connection.WaitForNewStream(announced, Zdp::kNoTimeLimit);
    });
    ASSERT_TRUE(waiting.Wait());
    ASSERT_EQ(connection.OpenStream(id), Zdp::E_OK);
    ASSERT_EQ(kill(peer.Pid(), SIGSTOP), 0);
    EXPECT_TRUE(WaitUntil([&] { return connection.GetState() == ZdpConnection::DEAD; },
                          std::chrono::seconds(30)));
    waiter.join();
    EXPECT_EQ(waited, Zdp::E_NOT_CONNECTED);
    char buffer[8];
    unsigned long received = 0;
    EXPECT_EQ(connection.Recv(id, buffer, sizeof(buffer), received, -1), Zdp::E_NOT_CONNECTED);
    EXPECT_EQ(connection.Send(id, "x", 1), Zdp::E_NOT_CONNECTED);
    kill(peer.Pid(), SIGCONT);
    peer.Stop();
}

}  // namespace
