// The UDP connection against a hand-played peer: its operations, the
// datagrams it refuses, traffic from third addresses, stream aborts and the
// retransmission limit.

#include "ExpectAssertion.h"
#include "ThreadSyncHelpers.h"
#include "TraceCapture.h"
#include "ZdpEndedStreams.h"
#include "ZdpUdpConnectionFixture.h"

#include <gmock/gmock.h>

namespace {

using Packet = ZdpUdpPacket;

class ZdpUdpConnectionTest : public ZdpUdpConnectionFixture {
protected:
    // The connection meets the hand peer.
    void Connect(ZdpUdpConnection& connection) {
        int socket = -1;
        ASSERT_EQ(MeetHandPeer(connection, _peer, socket), Zdp::E_OK);
        _port = ntohs(LocalPort(socket));
    }
    static uint16_t LocalPort(int socket) {
        sockaddr_in local{};
        socklen_t length = sizeof(local);
        getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length);
        return local.sin_port;
    }
    // A peer's stream: its first packet, flagged as new.
    void PeerOpens(int streamId, const std::string& bytes, int number = 10, int counter = 0) {
        ASSERT_TRUE(_peer.SendRaw(_peer.Build(Packet::PACKET_TYPE_DATA, streamId, number,
                                              Packet::PACKET_FLAG_NEW_STREAM | Packet::PACKET_FLAG_EOM,
                                              counter, bytes),
                                  _port));
    }

    HandUdpPeer _peer;
    uint16_t _port = 0;  // the connection's
};

TEST(ZdpUdpConnectionTuning, DefaultValues) {
    const ZdpUdpConfig tuning;
    EXPECT_EQ(tuning._connectionIdleTimeout, 15000);
    EXPECT_EQ(tuning._connectionIdleTimeout / 3, 5000);  // the keep-alive period
    EXPECT_EQ(tuning._receiveWaitTimeout, 25);
    EXPECT_EQ(tuning._ackSendPeriod, 25);
    EXPECT_EQ(tuning._retransmitScanPeriod, 25);
    EXPECT_EQ(ZdpUdpConnection::kMaxAckQueue, 357);
    EXPECT_EQ(ZdpUdpConnection::kResetBudget, 5);
    EXPECT_EQ(ZdpUdpConnection::kIdlePollMilliSeconds, 10);
    EXPECT_EQ(ZdpUdpConnection::kAbortRepeatMilliSeconds, 1000u);
    EXPECT_EQ(ZdpUdpConnection::kSweepPorts, 50);
    EXPECT_EQ(ZdpUdpConnection::kSweepFailuresTolerated, 5);
    EXPECT_EQ(ZdpUdpConnection::kRendezVousFirstWait, 100u);
    EXPECT_EQ(ZdpUdpConnection::kRendezVousLongestWait, 500u);
    EXPECT_EQ(ZdpUdpConnection::kRendezVousRetryAfterError, 110u);
    EXPECT_EQ(ZDP_MAX_RETRANSMIT_COUNTER, 63);
    EXPECT_EQ(ZdpEndedStreams::kRememberMilliSeconds, 30000u);
    EXPECT_EQ(ZdpUdpConnection::GetHighestProtocolVersion(), 2);
}

TEST_F(ZdpUdpConnectionTest, OperationsAnswerWithTheirCodes) {
    ZdpUdpConnection connection(2);
    TraceCapture capture;
    int id = 0;
    // Before any rendezvous.
    EXPECT_EQ(connection.OpenStream(id), Zdp::E_NOT_CONNECTED);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(connection.CloseStream(0, true), Zdp::E_NOT_CONNECTED);
    EXPECT_EQ(connection.CloseConnection(true), Zdp::E_NOT_CONNECTED);
    EXPECT_TRUE(capture.Contains("CloseConnection(sock=-1): not connected", 3));

    Connect(connection);
    char buffer[64];
    unsigned long received = 0;
    // Unknown streams.
    EXPECT_EQ(connection.Send(3, "x", 1), Zdp::E_NO_SUCH_STREAM);
    EXPECT_EQ(connection.Recv(3, buffer, sizeof(buffer), received, 0), Zdp::E_NO_SUCH_STREAM);
    EXPECT_EQ(connection.CloseSegment(3), Zdp::E_NO_SUCH_STREAM);
    EXPECT_EQ(connection.CloseStream(3, false), Zdp::E_NO_SUCH_STREAM);
    EXPECT_TRUE(capture.Contains("3 is not a valid stream id", 2));
    EXPECT_TRUE(capture.Contains("stream 3 does not exists.", 3));

    // A stream of the peer read to its end is gone.
    PeerOpens(5, "hi");
    ASSERT_TRUE(_peer.SendRaw(_peer.Build(Packet::PACKET_TYPE_DATA, 5, 11,
                                          Packet::PACKET_FLAG_EOS | Packet::PACKET_FLAG_EOM),
                              _port));
    ASSERT_EQ(connection.WaitForNewStream(id, 5000), Zdp::E_OK);
    EXPECT_EQ(id, 5);
    int result = 0;
    EXPECT_EQ(ReadWholeStream(connection, 5, result), "hi");
    EXPECT_EQ(result, Zdp::E_END_OF_STREAM);
    EXPECT_EQ(connection.Recv(5, buffer, sizeof(buffer), received, 0), Zdp::E_NO_SUCH_STREAM);
    // Its id is free once the connection's threads have let go of the
    // stream: a scan or a dispatch may still hold it for a moment, and an
    // id is never handed out while its old stream can still take packets.
    EXPECT_TRUE(WaitUntil([&] {
        ZdpStream* held = connection.GetStreamRef(5);
        connection.ReleaseStreamRef(held, 1);
        return held == nullptr;
    })) << "stream 5 is still listed after it was read to its end";

    // Every id in use.
    std::vector<int> ids;
    for (int i = 0; i <= ZDP_MAX_STREAM_ID; ++i) {
        ASSERT_EQ(connection.OpenStream(id), Zdp::E_OK);
        ids.push_back(id);
    }
    EXPECT_EQ(connection.OpenStream(id), Zdp::E_NO_FREE_STREAM_ID);
    EXPECT_EQ(id, -1);
    EXPECT_TRUE(capture.Contains("all stream IDs are in use!", 3));

    EXPECT_EQ(connection.CloseConnection(true), Zdp::E_OK);
    EXPECT_EQ(connection.GetState(), ZdpConnection::CLOSED);
    EXPECT_EQ(connection.CloseConnection(true), Zdp::E_OK);
    EXPECT_TRUE(capture.Contains("already closed", 2));
    EXPECT_EQ(connection.Recv(ids[0], buffer, sizeof(buffer), received, 0), Zdp::E_NOT_CONNECTED);
    EXPECT_EQ(connection.Send(ids[0], "x", 1), Zdp::E_NOT_CONNECTED);
    EXPECT_EQ(connection.OpenStream(id), Zdp::E_NOT_CONNECTED);
    EXPECT_EQ(connection.GetSocket(), -1);
}

TEST_F(ZdpUdpConnectionTest, MalformedDatagramsAreDroppedAndReadingGoesOn) {
    ZdpUdpConnection connection(2);
    Connect(connection);
    std::string wrongLength = _peer.Build(Packet::PACKET_TYPE_DATA, 4, 10,
                                          Packet::PACKET_FLAG_NEW_STREAM, 0, "0123456789");
    wrongLength.resize(wrongLength.size() - 5);
    std::string badChecksum = _peer.Build(Packet::PACKET_TYPE_DATA, 4, 10,
                                          Packet::PACKET_FLAG_NEW_STREAM, 0, "abc");
    badChecksum.back() ^= 1;
    const HandUdpPeer version1("127.0.0.1", 1);
    struct Case {
        std::string bytes;
        const char* trace;
    };
    const Case cases[] = {
        {wrongLength, "payload size of 10 is not matching read size of 17"},
        {std::string("\xCE\x02\x20", 3), "packet size is too small."},
        {badChecksum, "INVALID PACKET"},
        {version1.Build(Packet::PACKET_TYPE_KEEP_ALIVE), "INVALID PACKET"},
    };
    TraceCapture capture;
    for (const Case& c : cases)
        ASSERT_TRUE(_peer.SendRaw(c.bytes, _port));
    PeerOpens(9, "fine");
    int id = -1;
    ASSERT_EQ(connection.WaitForNewStream(id, 5000), Zdp::E_OK);
    EXPECT_EQ(id, 9);
    for (const Case& c : cases)
        EXPECT_TRUE(capture.Contains(c.trace, 2)) << c.trace << "\n" << capture.Dump();
    EXPECT_EQ(connection.GetState(), ZdpConnection::CONNECTED);
}

// A third socket that knows the connection's port sends well-formed
// datagrams with valid checksums: none is taken.
TEST_F(ZdpUdpConnectionTest, DatagramsFromAThirdAddressChangeNothing) {
    ZdpUdpConnection connection(2);
    Connect(connection);
    int mine = -1;
    ASSERT_EQ(connection.OpenStream(mine), Zdp::E_OK);
    ASSERT_EQ(connection.Send(mine, "x", 1), Zdp::E_OK);
    HandUdpPeer::Received data;
    ASSERT_TRUE(_peer.ReceiveType(Packet::PACKET_TYPE_DATA, data));  // never acknowledged

    HandUdpPeer thirdOnPeerHost, thirdElsewhere("127.0.0.2");
    std::string ackPayload;
    {
        Packet ack;
        ack.Initialize(2, Packet::PACKET_TYPE_ACK, nullptr, 0);
        ack.AppendAckEntry(mine, 0, 10);
        ackPayload.assign(reinterpret_cast<const char*>(ack.GetPayload()),
                          static_cast<size_t>(ack.GetPayloadSize()));
    }
    TraceCapture capture;
    int sent = 0;
    for (HandUdpPeer* third : {&thirdOnPeerHost, &thirdElsewhere}) {
        const std::string forged[] = {
            third->Build(Packet::PACKET_TYPE_DATA, 7, 10,
                         Packet::PACKET_FLAG_NEW_STREAM | Packet::PACKET_FLAG_EOM, 0, "evil"),
            third->Build(Packet::PACKET_TYPE_ACK, 0, 0, 0, 0, ackPayload),
            third->Build(Packet::PACKET_TYPE_ABORT_STREAM, mine),
            third->Build(Packet::PACKET_TYPE_KEEP_ALIVE),
            third->Build(Packet::PACKET_TYPE_PING, 0, 0, 0, 0,
                         HandUdpPeer::Probe(kLocation, kPeerName, kRendezVousId)),
        };
        for (const std::string& bytes : forged) {
            ASSERT_TRUE(third->SendRaw(bytes, _port));
            ++sent;
        }
    }
    // The real peer's datagram comes after them in the socket's queue.
    PeerOpens(9, "real");
    int id = -1;
    ASSERT_EQ(connection.WaitForNewStream(id, 5000), Zdp::E_OK);
    EXPECT_EQ(id, 9);
    EXPECT_EQ(connection.GetForeignDatagramCount(), static_cast<uint64_t>(sent));
    EXPECT_EQ(capture.Count("from another address than the peer's", 2), static_cast<size_t>(sent));
    EXPECT_TRUE(connection.IsStreamOpened(mine));
    ZdpStream* stream = connection.GetStreamRef(mine);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(static_cast<ZdpUdpStream*>(stream)->Out().GetUnackedPacketCount(), 1);
    connection.ReleaseStreamRef(stream, 1);
    HandUdpPeer::Received none;
    for (HandUdpPeer* third : {&thirdOnPeerHost, &thirdElsewhere})
        EXPECT_FALSE(third->Receive(none, 0));
}

// Keep-alives from a third address do not keep a silent link alive.
TEST_F(ZdpUdpConnectionTest, KeepAlivesFromAThirdAddressDoNotKeepTheLinkAlive) {
    ZdpUdpConfig tuning;
    tuning._connectionIdleTimeout = 600;
    MakeManager(tuning);
    ZdpUdpConnection connection(2);
    Connect(connection);
    HandUdpPeer third;
    const std::string keepAlive = third.Build(Packet::PACKET_TYPE_KEEP_ALIVE);
    EXPECT_TRUE(WaitUntil(
        [&] {
            third.SendRaw(keepAlive, _port);
            return connection.GetState() == ZdpConnection::DEAD;
        },
        std::chrono::seconds(20)));
    EXPECT_GT(connection.GetForeignDatagramCount(), 0u);
}

TEST_F(ZdpUdpConnectionTest, AbortsOfThePeerCloseTheStreamAndAreAlwaysAnswered) {
    ZdpUdpConnection connection(2);
    Connect(connection);
    PeerOpens(6, "data");
    int id = -1;
    ASSERT_EQ(connection.WaitForNewStream(id, 5000), Zdp::E_OK);
    for (int streamId : {6, 200}) {
        SCOPED_TRACE(streamId);
        ASSERT_TRUE(_peer.SendRaw(_peer.Build(Packet::PACKET_TYPE_ABORT_STREAM, streamId), _port));
        HandUdpPeer::Received answer;
        ASSERT_TRUE(_peer.ReceiveType(Packet::PACKET_TYPE_ABORT_STREAM_ACK, answer));
        EXPECT_EQ(answer.streamId, streamId);
    }
    char buffer[16];
    unsigned long received = 0;
    EXPECT_EQ(connection.Recv(6, buffer, sizeof(buffer), received, 0), Zdp::E_NO_SUCH_STREAM);
}

TEST_F(ZdpUdpConnectionTest, OurAbortIsSentAndRepeatedUntilAcknowledged) {
    ZdpUdpConnection connection(2);
    Connect(connection);
    int id = -1;
    ASSERT_EQ(connection.OpenStream(id), Zdp::E_OK);
    ASSERT_EQ(connection.CloseStream(id, true), Zdp::E_OK);
    HandUdpPeer::Received abort;
    for (int copy = 0; copy < 2; ++copy) {
        ASSERT_TRUE(_peer.ReceiveType(Packet::PACKET_TYPE_ABORT_STREAM, abort));
        EXPECT_EQ(abort.streamId, id);
    }
    EXPECT_EQ(connection.GetUnacknowledgedAbortCount(), 1u);
    ASSERT_TRUE(_peer.SendRaw(_peer.Build(Packet::PACKET_TYPE_ABORT_STREAM_ACK, id), _port));
    EXPECT_TRUE(WaitUntil([&] { return connection.GetUnacknowledgedAbortCount() == 0; }));
}

// The peer never acknowledges: the packet goes out 64 times, with the
// counters 0 to 63, and the connection ends instead of a 65th.
TEST_F(ZdpUdpConnectionTest, APacketIsNeverSentASixtyFifthTime) {
    ZdpUdpConfig tuning;
    tuning._minRetransmitTimeout = 0.001;
    tuning._maxRetransmitTimeout = 0.002;
    tuning._connectionIdleTimeout = 600000;
    MakeManager(tuning);
    ZdpUdpConnection connection(2);
    Connect(connection);
    TraceCapture capture;
    int id = -1;
    ASSERT_EQ(connection.OpenStream(id), Zdp::E_OK);
    ASSERT_EQ(connection.Send(id, "x", 1), Zdp::E_OK);
    std::vector<int> counters;
    HandUdpPeer::Received data;
    while (counters.size() < 70 && _peer.ReceiveType(Packet::PACKET_TYPE_DATA, data, 3000))
        counters.push_back(data.retransmitCounter);
    std::vector<int> expected;
    for (int i = 0; i <= ZDP_MAX_RETRANSMIT_COUNTER; ++i)
        expected.push_back(i);
    EXPECT_EQ(counters, expected);
    EXPECT_TRUE(WaitUntil([&] { return connection.GetState() == ZdpConnection::DEAD; }));
    EXPECT_TRUE(capture.Contains("too many retransmit on packet (sid=0 pn=10 sz=1)", 3))
        << capture.Dump();
    char buffer[4];
    unsigned long received = 0;
    EXPECT_EQ(connection.Recv(id, buffer, sizeof(buffer), received, 0), Zdp::E_NOT_CONNECTED);
}

// The peer's first packet is retransmitted (its acknowledgement was lost):
// the copy goes to the existing stream and is acknowledged; after the
// stream ended, a late copy is acknowledged and dropped, while a first
// packet with counter 0 opens the id again.
TEST_F(ZdpUdpConnectionTest, LateCopiesOfAStreamsPacketsAreAcknowledged) {
    ZdpUdpConnection connection(2);
    Connect(connection);
    HandUdpPeer::Received ack;
    // The next ACK holds exactly this entry.
    auto acknowledged = [&](int streamId, int number, int counter) {
        if (!_peer.ReceiveType(Packet::PACKET_TYPE_ACK, ack) || ack.payload.size() != 4)
            return false;
        const auto byte = [&](int i) { return static_cast<uint8_t>(ack.payload[i]); };
        return byte(0) == streamId && byte(1) == counter && ((byte(2) << 8) | byte(3)) == number;
    };
    PeerOpens(12, "one");
    EXPECT_TRUE(acknowledged(12, 10, 0));
    int id = -1;
    ASSERT_EQ(connection.WaitForNewStream(id, 5000), Zdp::E_OK);
    PeerOpens(12, "one", 10, 1);
    EXPECT_TRUE(acknowledged(12, 10, 1));
    ASSERT_TRUE(_peer.SendRaw(_peer.Build(Packet::PACKET_TYPE_DATA, 12, 11,
                                          Packet::PACKET_FLAG_EOS | Packet::PACKET_FLAG_EOM),
                              _port));
    EXPECT_TRUE(acknowledged(12, 11, 0));
    int result = 0;
    EXPECT_EQ(ReadWholeStream(connection, 12, result), "one");
    ASSERT_EQ(result, Zdp::E_END_OF_STREAM);

    // Gone now: the end and the first packet come again.
    ASSERT_TRUE(_peer.SendRaw(_peer.Build(Packet::PACKET_TYPE_DATA, 12, 11,
                                          Packet::PACKET_FLAG_EOS | Packet::PACKET_FLAG_EOM, 1),
                              _port));
    EXPECT_TRUE(acknowledged(12, 11, 1));
    PeerOpens(12, "one", 10, 2);
    EXPECT_TRUE(acknowledged(12, 10, 2));
    // A new stream on the same id.
    PeerOpens(12, "two");
    EXPECT_TRUE(acknowledged(12, 10, 0));
    ASSERT_EQ(connection.WaitForNewStream(id, 5000), Zdp::E_OK);
    EXPECT_EQ(id, 12);
    char buffer[8];
    unsigned long received = 0;
    EXPECT_EQ(connection.Recv(12, buffer, sizeof(buffer), received, 5000), Zdp::E_OK);
    EXPECT_EQ(std::string(buffer, received), "two");
    // Data for a stream that never was is neither taken nor acknowledged.
    ASSERT_TRUE(_peer.SendRaw(_peer.Build(Packet::PACKET_TYPE_DATA, 77, 10, 0, 0, "?"), _port));
    PeerOpens(13, "three");
    EXPECT_TRUE(acknowledged(13, 10, 0));
}

// A segment's end waits for room in a full send window, with no clock of its
// own: whatever ends the stream must end that wait too, or a dead peer
// would hold the sender forever.
struct WindowEnding {
    const char* name;
    enum How { kPeerGoesSilent, kConnectionClosed, kPeerAbortsTheStream } how;
    // What the waiting segment end may answer: a local close closes the
    // streams before the connection's state changes, so it may see either.
    std::vector<int> accepted;
    ZdpConnection::State state;  // the connection's state afterwards
};

void PrintTo(const WindowEnding& ending, std::ostream* out) { *out << ending.name; }

class ZdpUdpFullWindowTest : public ZdpUdpConnectionTest,
                             public testing::WithParamInterface<WindowEnding> {};

TEST_P(ZdpUdpFullWindowTest, TheWaitingSegmentEndReturnsWhenTheStreamEnds) {
    const WindowEnding& ending = GetParam();
    ZdpUdpConfig tuning;
    tuning._connectionIdleTimeout = 3000;
    MakeManager(tuning);
    // Owned here unless the segment end never returns: then its thread keeps
    // using it, so it is left behind rather than destroyed under it.
    auto owned = std::make_unique<ZdpUdpConnection>(2);
    ZdpUdpConnection& connection = *owned;
    TraceCapture capture;
    Connect(connection);

    // The peer stays audible (but acknowledges nothing) until the wait has
    // begun, so that only the ending under test can end it.
    std::atomic<bool> audible{true};
    std::thread keepAlive([&] {
        const std::string bytes = _peer.Build(Packet::PACKET_TYPE_KEEP_ALIVE);
        while (audible.load()) {
            _peer.SendRaw(bytes, _port);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    struct Silence {
        std::atomic<bool>& audible;
        std::thread& thread;
        ~Silence() {
            audible.store(false);
            if (thread.joinable())
                thread.join();
        }
    } silence{audible, keepAlive};

    int id = -1;
    ASSERT_EQ(connection.OpenStream(id), Zdp::E_OK);
    const int window = tuning._maxUnackedPacketsOut;
    const std::string full(static_cast<size_t>(window) * ZDP_MAX_PAYLOAD_SIZE, 'w');
    ASSERT_EQ(connection.Send(id, full.data(), full.size()), Zdp::E_OK);

    std::atomic<bool> ended{false};
    std::atomic<int> result{Zdp::E_OK};
    std::thread segmentEnd([&] {
        result.store(connection.CloseSegment(id));
        ended.store(true);
    });
    const std::string started = "UdpStreamOut::CloseSegment(sid=" + std::to_string(id) + "): start";
    const bool waiting = WaitUntil([&] { return capture.Contains(started); },
                                   std::chrono::seconds(60));
    if (waiting) {
        ZdpStream* stream = connection.GetStreamRef(id);
        if (stream) {
            EXPECT_EQ(static_cast<ZdpUdpStream*>(stream)->Out().GetUnackedPacketCount(), window);
            connection.ReleaseStreamRef(stream, 1);
        }
        EXPECT_FALSE(ended.load()) << "the segment end did not wait for room";
    }
    switch (ending.how) {
        case WindowEnding::kPeerGoesSilent:
            audible.store(false);
            break;
        case WindowEnding::kConnectionClosed:
            EXPECT_EQ(connection.CloseConnection(true), Zdp::E_OK);
            break;
        case WindowEnding::kPeerAbortsTheStream:
            EXPECT_TRUE(_peer.SendRaw(_peer.Build(Packet::PACKET_TYPE_ABORT_STREAM, id), _port));
            break;
    }
    if (!WaitUntil([&] { return ended.load(); }, std::chrono::minutes(2))) {
        segmentEnd.detach();
        (void)owned.release();
        FAIL() << "the segment end stayed blocked on a full window";
    }
    segmentEnd.join();
    ASSERT_TRUE(waiting) << capture.Dump();
    EXPECT_THAT(ending.accepted, testing::Contains(result.load()));
    EXPECT_TRUE(WaitUntil([&] { return connection.GetState() == ending.state; },
                          std::chrono::seconds(60)));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, ZdpUdpFullWindowTest,
    testing::Values(
        WindowEnding{"PeerGoesSilent", WindowEnding::kPeerGoesSilent, {Zdp::E_NOT_CONNECTED},
                     ZdpConnection::DEAD},
        WindowEnding{"ConnectionClosed", WindowEnding::kConnectionClosed,
                     {Zdp::E_NOT_CONNECTED, Zdp::E_NO_SUCH_STREAM}, ZdpConnection::CLOSED},
        WindowEnding{"PeerAbortsTheStream", WindowEnding::kPeerAbortsTheStream,
                     {Zdp::E_NO_SUCH_STREAM}, ZdpConnection::CONNECTED}),
    [](const testing::TestParamInfo<WindowEnding>& info) { return std::string(info.param.name); });

}  // namespace
