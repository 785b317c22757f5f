// The rendezvous: behaviours, pacing decisions, which probes are taken, and
// peers that meet through the relay from moved ports and other addresses.

#include "ExpectAssertion.h"
#include "ThreadSyncHelpers.h"
#include "TraceCapture.h"
#include "ZdpUdpConnectionFixture.h"

#include <cerrno>
#include <sys/socket.h>

namespace {

using Relay = UdpLossRelay;

// Ports come back in host byte order, so they compare directly with the plain numbers that the
// relay and the hand peer report.
int portOf(const sockaddr_in& a) { return ntohs(a.sin_port); }
std::string hostOf(const sockaddr_in& a) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof(text));
    return text;
}

class ZdpUdpRendezVous : public ZdpUdpConnectionFixture {};

// Each case points the connection at a port of the relay, so a datagram sent in spite of the
// refusal would show up in the relay's counts for side A. The refusal itself must give
// E_TRAVERSAL_IMPOSSIBLE, leave one trace of level 3 and keep the state at NOT_CONNECTED.
TEST_F(ZdpUdpRendezVous, BehavioursOtherThanDirectAndSweepAreRefusedBeforeAnySend) {
    struct Case {
        int behaviour;
        const char* trace;
    };
    // TRAVERSAL_NOT_SUPPORTED has a trace text of its own; the other values share one text that
    // ends in the number. 0 and 7 are plain integers cast to the enum, which is why the table
    // holds int.
    const Case cases[] = {
        {ZdpConnection::TRAVERSAL_NOT_SUPPORTED, "This NAT combination to this peer is not supported"},
        {ZdpConnection::CONNECT_TO_TURNSERVER, "Unknown traversal method =3"},
        {0, "Unknown traversal method =0"},
        {7, "Unknown traversal method =7"},
    };
    Relay relay;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        TraceCapture capture;
        ZdpUdpConnection connection(2);
        uint16_t port = 0;
        const int socket = NewSocket(port);
        sockaddr_in peer = LoopbackUdpAddress(relay.PortFor(Relay::kA));
        EXPECT_EQ(connection.RendezVousWithPeer(socket, peer,
                                                static_cast<ZdpConnection::TraversalBehavior>(c.behaviour),
                                                kLocation, kPeerName, kRendezVousId, 1000),
                  Zdp::E_TRAVERSAL_IMPOSSIBLE);
        EXPECT_EQ(capture.Count(c.trace, 3), 1u) << capture.Dump();
        EXPECT_EQ(connection.GetState(), ZdpConnection::NOT_CONNECTED);
    }
    // The relay learns a side from its first datagram: none ever came.
    EXPECT_EQ(relay.Passed(Relay::kA) + relay.Dropped(Relay::kA), 0u);
}

// The silent peer owns a real socket, so the probes arrive and wait there while the rendezvous
// runs into its 300 ms limit. They are read afterwards, which lets one thread play both sides.
TEST_F(ZdpUdpRendezVous, NoPeerAnsweringEndsInATimeOut) {
    HandUdpPeer silent;
    TraceCapture capture;
    ZdpUdpConnection connection(2);
    uint16_t port = 0;
    const int socket = NewSocket(port);
    sockaddr_in peer = silent.Address();
    EXPECT_EQ(connection.RendezVousWithPeer(socket, peer, ZdpConnection::CONNECT_DIRECT, kLocation,
                                            kPeerName, kRendezVousId, 300),
              Zdp::E_TIMEOUT);
    EXPECT_TRUE(capture.Contains("rendezVous FAILED", 2)) << capture.Dump();
    EXPECT_EQ(connection.GetState(), ZdpConnection::NOT_CONNECTED);
    // A failed rendezvous must not keep the descriptor: GetSocket is back at -1 and the socket
    // remains the caller's.
    EXPECT_EQ(connection.GetSocket(), -1);
    HandUdpPeer::Received probe;
    ASSERT_TRUE(silent.Receive(probe));
    EXPECT_EQ(probe.type, ZdpUdpPacket::PACKET_TYPE_PING);
    // A probe carries location, peer name and rendezvous id, the three values by which the other
    // side decides whether it is meant.
    EXPECT_EQ(probe.payload, HandUdpPeer::Probe(kLocation, kPeerName, kRendezVousId));
}

// The order on the wire shows the path: a PING goes out, the one counted read finds the peer's
// PING_ACK, and the next send is a PING_ACK that completes the rendezvous. A second read by the
// caller would mean that it waited for something it no longer needed.
TEST_F(ZdpUdpRendezVous, APingAckHeardFirstFinishesAtTheNextSendWithoutReadingAgain) {
    HandUdpPeer peer;
    TestableUdpConnection connection;
    connection.CountReads();
    int socket = -1;
    ASSERT_EQ(MeetHandPeer(connection, peer, socket), Zdp::E_OK);
    EXPECT_EQ(connection.CallerReads(), 1);
    EXPECT_EQ(connection.GetState(), ZdpConnection::CONNECTED);
    HandUdpPeer::Received first, second;
    ASSERT_TRUE(peer.Receive(first));
    ASSERT_TRUE(peer.Receive(second));
    EXPECT_EQ(first.type, ZdpUdpPacket::PACKET_TYPE_PING);
    EXPECT_EQ(second.type, ZdpUdpPacket::PACKET_TYPE_PING_ACK);
}

// Sweeps to a hand peer at the last port of the sweep, whose PING_ACK
// waits; the first `failing` ports of every sweep refuse the send.
TEST_F(ZdpUdpRendezVous, ASweepToleratesFiveFailedSendsButNotSix) {
    struct Case {
        int failing;
        int result;
    };
    // With 5 the ports at offsets 0 to 4 fail and the sweep still counts; with 6 offset 5 fails
    // too and the pass is given up before reading. The case 0 is the control without failures.
    for (const Case c : {Case{5, Zdp::E_OK}, Case{6, Zdp::E_TIMEOUT}, Case{0, Zdp::E_OK}}) {
        SCOPED_TRACE(c.failing);
        HandUdpPeer peer;
        TestableUdpConnection connection;
        uint16_t port = 0;
        const int socket = NewSocket(port);
        const std::string ack = peer.Build(ZdpUdpPacket::PACKET_TYPE_PING_ACK, 0, 0, 0, 0,
                                           HandUdpPeer::Probe(kLocation, kPeerName, kRendezVousId));
        // The PING_ACK is queued before the rendezvous starts, so the first pass that reads finds
        // it at once. Whether it is still there afterwards tells whether a pass got as far as
        // reading.
        ASSERT_TRUE(peer.SendRaw(ack, port));
        // This places the hand peer at index 49, the last of the 50 ports. A peer on port 40049,
        // for instance, gives base 40000. The cast keeps the subtraction within 16 bits when the
        // peer's port is below 49.
        const uint16_t base = static_cast<uint16_t>(peer.Port() - 49);
        std::vector<int> firstSweep;
        std::mutex mutex;
        // The hook replaces the real send and stays installed after the rendezvous, when the
        // connection's own threads may send through it as well; hence the mutex around the shared
        // vector.
        connection.HookSends([&](int fd, const void* data, size_t size, const sockaddr_in& to) {
            // The cast undoes a wrap of the port number: with base 65530 a probe to port 4 gives 4
            // - 65530, which is 10 in 16 bits.
            const int offset = static_cast<uint16_t>(ntohs(to.sin_port) - base);
            {
                std::lock_guard<std::mutex> lock(mutex);
                // Sweeps repeat until an answer or the time limit, so recording stops after 50
                // entries and later sweeps leave the list alone.
                if (firstSweep.size() < 50)
                    firstSweep.push_back(offset);
            }
            // A refused send has to look like sendto itself, with -1 as the result and the reason
            // in errno.
            if (offset < c.failing) {
                errno = EPERM;
                return ssize_t{-1};
            }
            // Only the hand peer's port is real; the others pretend.
            if (ntohs(to.sin_port) != peer.Port())
                return static_cast<ssize_t>(size);
            return sendto(fd, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        });
        connection.CountReads();
        TraceCapture capture;
        sockaddr_in address = LoopbackUdpAddress(base);
        EXPECT_EQ(connection.RendezVousWithPeer(socket, address, ZdpConnection::CONNECT_PORT_SWEEP,
                                                kLocation, kPeerName, kRendezVousId, 400),
                  c.result);
        std::vector<int> expected;
        for (int i = 0; i < 50; ++i)
            expected.push_back(i);
        // The order 0 to 49 is expected in the case with six failures too: a sweep tries all its
        // ports before the failures decide about the pass.
        EXPECT_EQ(firstSweep, expected);
        if (c.result == Zdp::E_OK) {
            EXPECT_EQ(connection.CallerReads(), 1);
            // The address is also an output: it went in with the base port and comes back with the
            // port where the peer was heard, 49 higher.
            EXPECT_EQ(portOf(address), peer.Port());
            // Only a successful rendezvous hands the socket to the connection, so it is noted as
            // adopted on this branch and not on the other.
            _adopted.push_back(socket);
        } else {
            // No pass read: the PING_ACK still waits in the socket.
            EXPECT_EQ(connection.CallerReads(), 0);
            char buffer[2048];
            // Receiving exactly the length of the PING_ACK shows that the datagram was left
            // unread; MSG_DONTWAIT keeps the test from hanging if it was not.
            EXPECT_EQ(recv(socket, buffer, sizeof(buffer), MSG_DONTWAIT),
                      static_cast<ssize_t>(ack.size()));
        }
    }
}

// Ports past 65535 go on at 0: 65530 + 10 is 65540, less 65536 gives 4. The pair 65486 and 49 ends
// exactly on 65535, the highest sum that does not wrap.
TEST(ZdpUdpSweepPorts, RunInSixteenBitArithmetic) {
    struct Case {
        uint16_t base;
        int index;
        uint16_t port;
    };
    const Case cases[] = {
        {40000, 0, 40000}, {40000, 49, 40049}, {65535, 1, 0}, {65530, 10, 4}, {65486, 49, 65535},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZdpUdpConnection::SweepPort(c.base, c.index), c.port) << c.base << "+" << c.index;
}

// Two connections meet through the relay; each then carries a stream both ways.
void expectLinkCarriesStreams(ZdpUdpConnection& a, ZdpUdpConnection& b) {
    ExpectStreamCarried(a, b, std::string(3000, 'x'));
    ExpectStreamCarried(b, a, std::string(3000, 'y'));
}

// In each shape A is told one address and may hear its peer from another. The address A ends up
// with must be the one it heard, and streams must then run over it.
TEST_F(ZdpUdpRendezVous, PeersMeetWhereTheyAreActuallyHeard) {
    enum Shape { kPlain, kNewPort, kOtherAddress, kSweep };
    for (Shape shape : {kPlain, kNewPort, kOtherAddress, kSweep}) {
        SCOPED_TRACE(shape);
        Relay relay;
        sockaddr_in toldA = LoopbackUdpAddress(relay.PortFor(Relay::kA));
        // For the plain shape the told address is also the real one; the other shapes replace the
        // expectation below.
        sockaddr_in expectedPeerOfA = toldA;
        int behaviour = ZdpConnection::CONNECT_DIRECT;
        constexpr int kOffset = 17;
        if (shape == kNewPort || shape == kOtherAddress) {
            const char* address = shape == kNewPort ? "127.0.0.1" : "127.0.0.2";
            // For these two shapes toldA is left as it was, so A still sends to the old address
            // while the answers come from the new one. A zero port means that the relay could not
            // set this up.
            const uint16_t port = relay.PresentFromNewFace(Relay::kA, address);
            ASSERT_NE(port, 0);
            expectedPeerOfA = LoopbackUdpAddress(port, address);
        } else if (shape == kSweep) {
            // A is told only the base of the sweep, while the peer is to be found 17 ports higher;
            // with base 40000 that is 40017.
            const uint16_t base = relay.ListenOnSweep(Relay::kA, kOffset);
            ASSERT_NE(base, 0);
            toldA = LoopbackUdpAddress(base);
            expectedPeerOfA = LoopbackUdpAddress(static_cast<uint16_t>(base + kOffset));
            behaviour = ZdpConnection::CONNECT_PORT_SWEEP;
        }
        ZdpUdpConnection a(2), b(2);
        const Meeting meeting = MeetThroughRelay(a, b, relay, toldA, behaviour);
        ASSERT_EQ(meeting.resultA, Zdp::E_OK);
        ASSERT_EQ(meeting.resultB, Zdp::E_OK);
        // The address handed back to the caller and the one kept by the connection are checked
        // separately, since later packets depend on the second.
        for (const sockaddr_in& seen : {meeting.peerOfA, a.GetPeerAddress()}) {
            EXPECT_EQ(hostOf(seen), hostOf(expectedPeerOfA));
            EXPECT_EQ(portOf(seen), portOf(expectedPeerOfA));
        }
        if (shape == kSweep) {
            // At least one hit is asked for, not exactly one, because a sweep may be repeated
            // before the peers have met.
            for (int hits : relay.SweepHits(Relay::kA))
                EXPECT_GE(hits, 1);
        }
        expectLinkCarriesStreams(a, b);
    }
}

// A probe of another rendezvous reaches the connection from a forger while
// the real peer stays silent: it is refused and moves nothing.
TEST_F(ZdpUdpRendezVous, ProbesOfAnotherRendezVousChangeNeitherAddressNorPort) {
    struct Case {
        const char* location;
        const char* name;
        uint32_t id;
        const char* trace;
    };
    // The traces put the received value first and the own value second. Each case spoils a single
    // field, so a refusal can only come from the check of that field.
    const Case cases[] = {
        {"elsewhere", kPeerName, kRendezVousId, "location mismatch: elsewhere"},
        {kLocation, "stranger", kRendezVousId, "peerName mismatch myName: stranger != friend"},
        {kLocation, kPeerName, kRendezVousId + 1, "rendezvous id mismatch: 4712 != 4711"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        HandUdpPeer silentPeer;
        HandUdpPeer forger("127.0.0.2");
        ZdpUdpConnection connection(2);
        uint16_t port = 0;
        const int socket = NewSocket(port);
        // Queued before the first pass, which always reads once.
        const int type = c.id == kRendezVousId ? ZdpUdpPacket::PACKET_TYPE_PING_ACK
                                               : ZdpUdpPacket::PACKET_TYPE_PING;
        ASSERT_TRUE(forger.SendRaw(
            forger.Build(type, 0, 0, 0, 0, HandUdpPeer::Probe(c.location, c.name, c.id)), port));
        TraceCapture capture;
        sockaddr_in peer = silentPeer.Address();
        EXPECT_EQ(connection.RendezVousWithPeer(socket, peer, ZdpConnection::CONNECT_DIRECT,
                                                kLocation, kPeerName, kRendezVousId, 600),
                  Zdp::E_TIMEOUT);
        // One forged datagram must leave exactly one trace. The connection then goes on until its
        // time limit, since a refused probe counts neither as an answer nor as an error.
        EXPECT_EQ(capture.Count(c.trace, 2), 1u) << capture.Dump();
        EXPECT_EQ(hostOf(peer), "127.0.0.1");
        EXPECT_EQ(portOf(peer), silentPeer.Port());
        // Every probe still went to the real peer.
        HandUdpPeer::Received probe;
        ASSERT_TRUE(silentPeer.Receive(probe));
        HandUdpPeer::Received none;
        // The forger must not have been answered either. A wait of 0 is enough, because the
        // rendezvous is already over.
        EXPECT_FALSE(forger.Receive(none, 0));
    }
}

// The relay drops every PING_ACK of A until A has met B: B has then heard no
// PING_ACK, and A, connected, answers B's next probe. B starts first, so the
// relay knows it when A's first PING comes and B surely hears a PING.
TEST_F(ZdpUdpRendezVous, ASideWhoseLastPingAcksWereLostStillConnects) {
    Relay relay;
    // The rule affects only what A sends; B's PING_ACKs still pass, which is how A can finish
    // while B cannot.
    relay.AddRule({Relay::kA, Relay::OfType(ZdpUdpPacket::PACKET_TYPE_PING_ACK),
                   UdpLossRelay::Action::kDrop, -1});
    ZdpUdpConnection a(2), b(2);
    uint16_t portA = 0, portB = 0;
    const int socketA = NewSocket(portA), socketB = NewSocket(portB);
    int resultB = -1;
    // B runs on its own thread because both calls block until they are finished. resultB is read
    // only after the join, so it needs no lock.
    std::thread sideB([&] {
        sockaddr_in peer = LoopbackUdpAddress(relay.PortFor(Relay::kB));
        resultB = b.RendezVousWithPeer(socketB, peer, ZdpConnection::CONNECT_DIRECT, kLocation,
                                       kPeerName, kRendezVousId, 20000);
    });
    // B's first probes are dropped because the relay does not know A yet. Such a drop therefore
    // proves that the relay has learnt B's address, and A may start.
    ASSERT_TRUE(WaitUntil([&] { return relay.Dropped(Relay::kB) > 0; }));
    sockaddr_in peer = LoopbackUdpAddress(relay.PortFor(Relay::kA));
    const int resultA = a.RendezVousWithPeer(socketA, peer, ZdpConnection::CONNECT_DIRECT,
                                             kLocation, kPeerName, kRendezVousId, 20000);
    // A's last PING_ACK may still wait in the relay's socket.
    EXPECT_TRUE(WaitUntil(
        [&] { return relay.Dropped(Relay::kA, ZdpUdpPacket::PACKET_TYPE_PING_ACK) >= 1; }));
    // The rule has to go before the join: while it stands B hears no PING_ACK and would run into
    // its 20 second limit.
    relay.ClearRules();
    sideB.join();
    if (resultA == Zdp::E_OK)
        _adopted.push_back(socketA);
    if (resultB == Zdp::E_OK)
        _adopted.push_back(socketB);
    ASSERT_EQ(resultA, Zdp::E_OK);
    ASSERT_EQ(resultB, Zdp::E_OK);
    // This PING_ACK got through after the rule was removed, so it is A's answer to a later probe
    // and the one that lets B finish.
    EXPECT_GE(relay.Passed(Relay::kA, ZdpUdpPacket::PACKET_TYPE_PING_ACK), 1u);
    expectLinkCarriesStreams(a, b);
}

// Socket and peer are those of the first meeting, so only the connection's state can be the ground
// for the refusal.
TEST_F(ZdpUdpRendezVous, AConnectedConnectionRefusesASecondRendezVous) {
    HandUdpPeer peer;
    ZdpUdpConnection connection(2);
    int socket = -1;
    ASSERT_EQ(MeetHandPeer(connection, peer, socket), Zdp::E_OK);
    sockaddr_in address = peer.Address();
    EXPECT_EQ(connection.RendezVousWithPeer(socket, address, ZdpConnection::CONNECT_DIRECT,
                                            kLocation, kPeerName, kRendezVousId, 100),
              Zdp::E_ALREADY_CONNECTED);
}

// The reader or the writer cannot be made: 1020, the reader (if it was
// started) has ended, and the socket stays with the caller.
TEST_F(ZdpUdpRendezVous, AThreadThatCannotStartLeavesTheSocketToTheCaller) {
    // Index 0 is the reader and 1 the writer, in the order in which they are started.
    for (int failing : {0, 1}) {
        SCOPED_TRACE(failing);
        HandUdpPeer peer;
        TestableUdpConnection connection;
        connection.HookThreads([failing](int index) { return index != failing; });
        TraceCapture capture;
        int socket = -1;
        EXPECT_EQ(MeetHandPeer(connection, peer, socket), Zdp::E_THREAD_CREATION);
        EXPECT_TRUE(capture.Contains("rendezVous succeed but threadStart() failed with 1020", 3));
        // The index also gives the number of threads to be ended: with 0 none was running, with 1
        // the reader had started and must have finished before the call returned.
        EXPECT_EQ(connection.EndedThreads(), failing);
        EXPECT_EQ(connection.GetState(), ZdpConnection::NOT_CONNECTED);
        EXPECT_EQ(connection.GetSocket(), -1);
        EXPECT_EQ(connection.GetPeerAddress().sin_port, 0);
        // Still the caller's: it can send.
        EXPECT_EQ(send(socket, "x", 1, MSG_DONTWAIT), -1);  // not connected, but open
        EXPECT_NE(errno, EBADF);
    }
}

}  // namespace
