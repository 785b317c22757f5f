// Two TCP relay connections meeting through the pairing relay, and one
// connection against a scripted peer that writes raw frames on the relay.

#include "ExpectAssertion.h"
#include "TraceCapture.h"
#include "StreamSentInBackground.h"
#include "ZdpManager.h"
#include "ZdpTcpLinkFixture.h"

#include <atomic>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

using namespace tcplink;

namespace {

class ZdpTcpLink : public ZdpTcpLinkFixture {};

// Reads to the end of the stream; the last result.
int ReadAll(ZdpConnection& connection, int id, std::string& bytes) {
    char buffer[8192];
    int result = Zdp::E_OK;
    while (result == Zdp::E_OK || result == Zdp::E_END_OF_SEGMENT) {
        unsigned long received = 0;
        result = connection.Recv(id, buffer, sizeof(buffer), received, 10000);
        bytes.append(buffer, received);
    }
    return result;
}

TEST_F(ZdpTcpLink, TheManagerMakesTcpConnectionsOfBothVersions) {
    ZdpManager manager(false, 5);
    for (unsigned version : {1u, 2u}) {
        auto connection = manager.CreateConnection(Zdp::TCP, version);
        ASSERT_NE(dynamic_cast<ZdpTcpConnection*>(connection.get()), nullptr);
        EXPECT_EQ(static_cast<ZdpTcpConnection&>(*connection).GetProtocolVersion(), version);
        EXPECT_EQ(connection->GetState(), ZdpConnection::NOT_CONNECTED);
    }
    ExpectAssertion expected("protocolVersion <= GetZdpTcpVersion()");
    EXPECT_EQ(manager.CreateConnection(Zdp::TCP, 3), nullptr);
}

TEST_F(ZdpTcpLink, HandshakeThenChunkedSendInFrames) {
    ZdpTcpConnection a(2), b(2);
    ASSERT_NO_FATAL_FAILURE(Link(a, b, "chunks"));
    // Both sent PING and PING-ACK.
    int pings = 0;
    for (const auto& frame : _relay.Frames("chunks"))
        pings += frame.type == FRAME_TYPE_PING_ACK ? 1 : 0;
    EXPECT_GE(pings, 4);

    int id = -1;
    ASSERT_EQ(a.OpenStream(id), Zdp::E_OK);
    std::string sent(10000, '\0');
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>(i * 7);
    ASSERT_EQ(a.Send(id, sent.data(), sent.size()), Zdp::E_OK);
    ASSERT_EQ(a.CloseStream(id, false), Zdp::E_OK);
    int peerId = -1;
    ASSERT_EQ(b.WaitForNewStream(peerId, 10000), Zdp::E_OK);
    EXPECT_EQ(peerId, id);
    std::string got;
    EXPECT_EQ(ReadAll(b, peerId, got), Zdp::E_END_OF_STREAM);
    EXPECT_EQ(got, sent);

    // Only A sends data frames.
    std::vector<std::pair<int, int>> data;  // length, flags
    for (const auto& frame : _relay.Frames("chunks"))
        if (frame.type == FRAME_TYPE_DATA && frame.streamId == id)
            data.emplace_back(frame.length - 6, frame.flags);
    const std::vector<std::pair<int, int>> expected = {
        {4096, FRAME_FLAG_NEW_STREAM}, {4096, 0}, {1808, 0}, {0, FRAME_FLAG_EOS}};
    EXPECT_EQ(data, expected);
}

// A process holding many descriptors gets relay sockets past what an fd_set
// holds; the frame reader must wait on them like on any other.
TEST_F(ZdpTcpLink, SocketsAboveDescriptor1023CarryATransfer) {
    DescriptorLimit limit(4096);
    if (!limit.Applied())
        GTEST_SKIP() << "the hard descriptor limit is below 4096";
    _descriptorFloor = 2000;
    ZdpTcpConnection a(2), b(2);
    ASSERT_NO_FATAL_FAILURE(Link(a, b, "high"));

    int id = -1;
    ASSERT_EQ(a.OpenStream(id), Zdp::E_OK);
    std::string sent(300000, '\0');
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>((i * 131) ^ (i >> 9));
    // The sender waits for the reader's credit, so it runs beside it.
    int sendResult = -1, closeResult = -1;
    std::thread sender([&] {
        sendResult = a.Send(id, sent.data(), sent.size());
        closeResult = a.CloseStream(id, false);
    });
    int peerId = -1;
    std::string got;
    EXPECT_EQ(b.WaitForNewStream(peerId, 10000), Zdp::E_OK);
    if (peerId >= 0) {
        EXPECT_EQ(ReadAll(b, peerId, got), Zdp::E_END_OF_STREAM);
    }
    sender.join();
    EXPECT_EQ(sendResult, Zdp::E_OK);
    EXPECT_EQ(closeResult, Zdp::E_OK);
    EXPECT_TRUE(got == sent) << got.size() << " bytes of " << sent.size();
}

TEST_F(ZdpTcpLink, AStreamClosedWithoutDataIsNeverSeen) {
    ZdpTcpConnection a(2), b(2);
    ASSERT_NO_FATAL_FAILURE(Link(a, b, "silent"));
    for (bool abort : {false, true}) {
        int unused = -1;
        ASSERT_EQ(a.OpenStream(unused), Zdp::E_OK);
        EXPECT_EQ(a.CloseStream(unused, abort), Zdp::E_OK);
    }
    int id = -1;
    ASSERT_EQ(a.OpenStream(id), Zdp::E_OK);
    ASSERT_EQ(a.Send(id, "x", 1), Zdp::E_OK);
    int peerId = -1;
    ASSERT_EQ(b.WaitForNewStream(peerId, 10000), Zdp::E_OK);
    EXPECT_EQ(peerId, id);
    for (const auto& frame : _relay.Frames("silent"))
        if (frame.type != FRAME_TYPE_PING_ACK && frame.type != FRAME_TYPE_WINDOW_UPDATE) {
            EXPECT_EQ(frame.streamId, id) << "type " << frame.type;
        }
}

TEST_F(ZdpTcpLink, GracefulCloseDeliversTheRestAbortEndsThePeersStream) {
    ZdpTcpConnection a(2), b(2);
    ASSERT_NO_FATAL_FAILURE(Link(a, b, "close"));
    for (bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "abort" : "graceful");
        int id = -1;
        ASSERT_EQ(a.OpenStream(id), Zdp::E_OK);
        ASSERT_EQ(a.Send(id, "first", 5), Zdp::E_OK);
        int peerId = -1;
        ASSERT_EQ(b.WaitForNewStream(peerId, 10000), Zdp::E_OK);
        char buffer[5];
        unsigned long received = 0;
        ASSERT_EQ(b.Recv(peerId, buffer, 5, received, 10000), Zdp::E_OK);
        ASSERT_EQ(a.Send(id, "rest", 4), Zdp::E_OK);
        if (!abort) {
            // The rest is buffered at B before the close is sent.
            ASSERT_EQ(a.CloseStream(id, false), Zdp::E_OK);
            std::string rest;
            EXPECT_EQ(ReadAll(b, peerId, rest), Zdp::E_END_OF_STREAM);
            EXPECT_EQ(rest, "rest");
            // The stream is gone after its end.
            EXPECT_EQ(b.Recv(peerId, buffer, 5, received, 0), Zdp::E_NO_SUCH_STREAM);
        } else {
            ASSERT_EQ(b.Recv(peerId, buffer, 4, received, 10000), Zdp::E_OK);
            ASSERT_EQ(a.CloseStream(id, true), Zdp::E_OK);
            int result = Zdp::E_OK;
            while (result == Zdp::E_OK || result == Zdp::E_TIMEOUT)
                result = b.Recv(peerId, buffer, 5, received, 10000);
            EXPECT_EQ(result, Zdp::E_NO_SUCH_STREAM);
        }
    }
}

// The peer closing the link between two frames is its routine end: the
// reader that sees it ends the link without an error.
TEST_F(ZdpTcpLink, ThePeerClosingTheLinkIsNoError) {
    ZdpTcpConnection a(2), b(2);
    ASSERT_NO_FATAL_FAILURE(Link(a, b, "peer-closes"));
    TraceCapture traces;
    ASSERT_EQ(a.CloseConnection(true), Zdp::E_OK);
    ASSERT_TRUE(WaitUntil([&] { return b.GetState() != ZdpConnection::CONNECTED; }, std::chrono::seconds(120)));
    EXPECT_EQ(b.GetState(), ZdpConnection::DEAD);
    EXPECT_TRUE(traces.Contains("the peer closed the link")) << traces.Dump();
    EXPECT_EQ(traces.Count("", VekTrace::kError), 0u) << traces.Dump();
}

TEST_F(ZdpTcpLink, SegmentsEndWhereTheyWereMarked) {
    ZdpTcpConnection a(1), b(1);
    ASSERT_NO_FATAL_FAILURE(Link(a, b, "segments"));
    int id = -1;
    ASSERT_EQ(a.OpenStream(id), Zdp::E_OK);
    ASSERT_EQ(a.Send(id, "one", 3), Zdp::E_OK);
    ASSERT_EQ(a.CloseSegment(id), Zdp::E_OK);
    ASSERT_EQ(a.Send(id, "two", 3), Zdp::E_OK);
    ASSERT_EQ(a.CloseStream(id, false), Zdp::E_OK);
    int peerId = -1;
    ASSERT_EQ(b.WaitForNewStream(peerId, 10000), Zdp::E_OK);
    // Everything may already be buffered; the mark still falls after "one".
    std::string first, second;
    char buffer[16];
    unsigned long received = 0;
    int result = Zdp::E_OK;
    while (result == Zdp::E_OK) {
        result = b.Recv(peerId, buffer, sizeof(buffer), received, 10000);
        first.append(buffer, received);
    }
    EXPECT_EQ(result, Zdp::E_END_OF_SEGMENT);
    EXPECT_EQ(first, "one");
    EXPECT_EQ(ReadAll(b, peerId, second), Zdp::E_END_OF_STREAM);
    EXPECT_EQ(second, "two");
}

TEST_F(ZdpTcpLink, VersionOneExchangesNoFrame) {
    ZdpTcpConnection a(1), b(1);
    int resultA = -1, resultB = -1;
    MeetBoth(a, b, "v1", resultA, resultB);
    EXPECT_EQ(resultA, Zdp::E_OK);
    EXPECT_EQ(resultB, Zdp::E_OK);
    EXPECT_EQ(a.GetState(), ZdpConnection::CONNECTED);
    EXPECT_TRUE(_relay.Frames("v1").empty());
}

TEST_F(ZdpTcpLink, AForeignRendezVousTimesOut) {
    struct Case {
        const char* location;
        uint32_t id;
        const char* trace;
    } const cases[] = {
        {"elsewhere", kRendezVousId, "location mismatch"},
        {kLocation, kRendezVousId + 1, "rendezvous id mismatch"},
    };
    int round = 0;
    for (const Case& c : cases) {
        TraceCapture capture;
        ZdpTcpConnection a(2), b(2);
        const std::string token = "foreign" + std::to_string(round++);
        int resultA = -1;
        std::thread sideA([&] { resultA = Meet(a, token, kShortLimit, c.location, c.id); });
        const int resultB = Meet(b, token, kShortLimit);
        sideA.join();
        EXPECT_EQ(resultA, Zdp::E_TIMEOUT);
        EXPECT_EQ(resultB, Zdp::E_TIMEOUT);
        EXPECT_EQ(a.GetState(), ZdpConnection::NOT_CONNECTED);
        EXPECT_TRUE(capture.Contains(c.trace, 2)) << c.trace;
        EXPECT_TRUE(capture.Contains("rendezVous FAILED"));
    }
}

TEST_F(ZdpTcpLink, TheRelayClosingEndsTheRendezVousWith33) {
    ZdpTcpConnection a(2);
    const int peer = ScriptedPeer("reset", 1);  // no PING-ACK waits
    shutdown(peer, SHUT_RDWR);
    EXPECT_EQ(Meet(a, "reset"), Zdp::E_RESET_BY_PEER);
}

// The same when the relay's reset is there before the first PING goes: the
// send meets it rather than the read.
TEST(ZdpTcpRendezVous, AResetBeforeTheFirstSendEndsItWith33) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int fd = ConnectLoopback(ntohs(address.sin_port));
    ASSERT_GE(fd, 0);
    const int accepted = accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    close(listener);
    const linger reset{1, 0};
    ASSERT_EQ(setsockopt(accepted, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset)), 0);
    close(accepted);
    pollfd arrived{fd, POLLIN, 0};
    ASSERT_EQ(poll(&arrived, 1, 5000), 1);
    ZdpTcpConnection a(2);
    EXPECT_EQ(a.RendezVousWithPeer(fd, address, ZdpConnection::CONNECT_TO_TURNSERVER, "Quay", "bob", 7, 2000),
              Zdp::E_RESET_BY_PEER);
    close(fd);
}

// A connection of `version` met by a scripted peer; the raw socket.
class ZdpTcpScripted : public ZdpTcpLinkFixture {
protected:
    static constexpr size_t kWindow = 65536;

    int Start(ZdpTcpConnection& connection, const std::string& token) {
        const int fd = ScriptedPeer(token, static_cast<int>(connection.GetProtocolVersion()));
        EXPECT_EQ(Meet(connection, token), Zdp::E_OK);
        return fd;
    }

    // A send of a window's worth and `extra` bytes more on a new stream, on a
    // thread of its own: the rest waits for the scripted peer's credit. A
    // send still waiting when the test ends (a failed check) is woken by
    // closing the connection.
    class SendPastTheWindow {
    public:
        SendPastTheWindow(ZdpTcpConnection& connection, size_t extra, char fill)
            : _connection(connection), _bytes(kWindow + extra, fill) {
            EXPECT_EQ(connection.OpenStream(id), Zdp::E_OK);
            _thread = std::thread([this] { result = _connection.Send(id, _bytes.data(), _bytes.size()); });
        }
        ~SendPastTheWindow() {
            if (!_thread.joinable())
                return;
            if (result.load() == -1)
                _connection.CloseConnection(false);
            _thread.join();
        }
        // Waits up to `limit` for the send to end, then ends it.
        bool Ended(std::chrono::milliseconds limit) {
            const bool ended = WaitUntil([&] { return result.load() != -1; }, limit);
            if (!ended)
                _connection.CloseConnection(false);
            _thread.join();
            return ended;
        }
        void Join() { _thread.join(); }

        int id = -1;
        std::atomic<int> result{-1};

    private:
        ZdpTcpConnection& _connection;
        const std::string _bytes;
        std::thread _thread;
    };

    // The data the peer reads up to a window's worth.
    static size_t ReadTheWindow(int fd) {
        size_t arrived = 0;
        RawFrame frame;
        while (arrived < kWindow && ReadNonRendezVousFrame(fd, frame))
            arrived += frame.payload.size();
        return arrived;
    }
};

TEST_F(ZdpTcpScripted, BadFramesKillTheConnection) {
    struct Case {
        const char* name;
        std::string frame;
        int failure;
    } const cases[] = {
        {"version", FrameBytes(1, FRAME_TYPE_DATA, 0, 0, "x"), Zdp::E_BAD_FRAME},
        {"length 5", FrameBytes(2, FRAME_TYPE_DATA, 0, 0, "", 5), Zdp::E_BAD_FRAME},
        {"length 4103", FrameBytes(2, FRAME_TYPE_DATA, 0, 0, "", 4103), Zdp::E_BAD_FRAME},
        {"type 5", FrameBytes(2, 5, 0, 0, ""), Zdp::E_BAD_FRAME},
        {"relay gone", "", Zdp::E_RESET_BY_PEER},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZdpTcpConnection connection(2);
        const int fd = Start(connection, "bad" + std::to_string(round++));
        int id = -1;
        ASSERT_EQ(connection.OpenStream(id), Zdp::E_OK);
        if (c.frame.empty())
            shutdown(fd, SHUT_RDWR);
        else
            ASSERT_TRUE(SendAllBytes(fd, c.frame));
        // A receive wakes with 20 once the reader gave up.
        char buffer[4];
        unsigned long received = 0;
        int result = Zdp::E_TIMEOUT;
        while (result == Zdp::E_TIMEOUT)
            result = connection.Recv(id, buffer, sizeof(buffer), received, 10000);
        EXPECT_EQ(result, Zdp::E_NOT_CONNECTED);
        EXPECT_EQ(connection.GetState(), ZdpConnection::DEAD);
        EXPECT_EQ(connection.GetReaderFailure(), c.failure);
        EXPECT_EQ(connection.Send(id, "x", 1), Zdp::E_NOT_CONNECTED);
    }
}

TEST_F(ZdpTcpScripted, RendezVousFramesAfterTheStartAreIgnored) {
    ZdpTcpConnection connection(2);
    const int fd = Start(connection, "late-ping");
    ASSERT_TRUE(SendAllBytes(fd, RendezVousFrame(2, ZdpUdpPacket::PACKET_TYPE_PING_ACK) +
                                     FrameBytes(2, FRAME_TYPE_DATA, FRAME_FLAG_NEW_STREAM, 9,
                                                "abc")));
    int id = -1;
    ASSERT_EQ(connection.WaitForNewStream(id, 10000), Zdp::E_OK);
    EXPECT_EQ(id, 9);
    char buffer[3];
    unsigned long received = 0;
    ASSERT_EQ(connection.Recv(id, buffer, 3, received, 10000), Zdp::E_OK);
    EXPECT_EQ(std::string(buffer, received), "abc");
    EXPECT_EQ(connection.GetState(), ZdpConnection::CONNECTED);
}

TEST_F(ZdpTcpScripted, ASenderStopsAtTheWindowAndGoesOnWithCredit) {
    ZdpTcpConnection connection(2);
    const int fd = Start(connection, "credit");
    SendPastTheWindow send(connection, 1000, 'c');
    EXPECT_EQ(ReadTheWindow(fd), kWindow);
    // Nothing more comes without credit (checked for a moment).
    pollfd watched{fd, POLLIN, 0};
    EXPECT_EQ(poll(&watched, 1, 300), 0);
    EXPECT_EQ(send.result.load(), -1);
    {
        // A 7-byte update counts as one entry; its length is the peer's
        // choice, traced, never a broken expectation (the run fails on one).
        TraceCapture capture;
        ASSERT_TRUE(SendAllBytes(fd, WindowUpdate(2, send.id, 1000, "z")));
        RawFrame frame;
        ASSERT_TRUE(ReadNonRendezVousFrame(fd, frame));
        EXPECT_EQ(frame.payload.size(), 1000u);
        send.Join();
        EXPECT_TRUE(capture.Contains("a window update of 7 bytes (1 whole entries)"));
    }
    EXPECT_EQ(send.result.load(), Zdp::E_OK);
    EXPECT_EQ(connection.GetState(), ZdpConnection::CONNECTED);
}

// A peer that stops answering (its process stopped, its link gone) while a
// send waits for its credit: the relay keeps the socket open, so only the
// silence ends the connection, and the blocked send wakes with an error.
TEST_F(ZdpTcpScripted, ASilentPeerEndsTheConnectionAndWakesTheBlockedSend) {
    ZdpTcpConnection connection(2);
    const int fd = Start(connection, "silent");
    ASSERT_EQ(connection.GetState(), ZdpConnection::CONNECTED);
    // The relay socket notices a vanished relay on its own as well.
    int keepAlive = 0;
    unsigned userTimeout = 0;
    socklen_t size = sizeof(keepAlive);
    ASSERT_EQ(getsockopt(connection.GetSocket(), SOL_SOCKET, SO_KEEPALIVE, &keepAlive, &size), 0);
    EXPECT_EQ(keepAlive, 1);
    size = sizeof(userTimeout);
    ASSERT_EQ(getsockopt(connection.GetSocket(), IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout,
                         &size),
              0);
    EXPECT_EQ(userTimeout, ZdpTcpConnection::kSilenceLimitMilliSeconds);

    SendPastTheWindow send(connection, 4096, 's');
    ASSERT_TRUE(send.Ended(std::chrono::minutes(3))) << "the send stayed blocked on a silent peer";
    EXPECT_EQ(send.result.load(), Zdp::E_NOT_CONNECTED);
    EXPECT_EQ(connection.GetState(), ZdpConnection::DEAD);
    EXPECT_EQ(connection.GetReaderFailure(), Zdp::E_TIMEOUT);
    // The peer saw the window's worth and nothing after it.
    size_t arrived = 0;
    RawFrame frame;
    while (ReadRawFrame(fd, frame, 2000))
        if (frame.header._frameType == FRAME_TYPE_DATA)
            arrived += frame.payload.size();
    EXPECT_EQ(arrived, kWindow);
}

// The reader held up by a full ring (this side's application not reading)
// was not waiting on the peer: the credit queued behind the data still counts.
TEST_F(ZdpTcpScripted, AReaderHeldUpByAFullRingDoesNotCallThePeerSilent) {
    ZdpTcpConnection connection(2);
    connection.SetSilenceLimit(5000);
    const int fd = Start(connection, "held-up");
    SendPastTheWindow send(connection, 1000, 'h');
    ASSERT_EQ(ReadTheWindow(fd), kWindow);
    // The peer fills a stream of its own past the ring, then grants credit.
    const std::string chunk(4096, 'p');
    std::string frames;
    for (int i = 0; i < 17; ++i)
        frames += FrameBytes(2, FRAME_TYPE_DATA, i == 0 ? FRAME_FLAG_NEW_STREAM : 0, 3, chunk);
    frames += WindowUpdate(2, send.id, kWindow);
    ASSERT_TRUE(SendAllBytes(fd, frames));
    int peerStream = -1;
    ASSERT_EQ(connection.WaitForNewStream(peerStream, 10000), Zdp::E_OK);
    // Held up for longer than the silence limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(7000));
    EXPECT_EQ(send.result.load(), -1);
    std::string buffer(8192, '\0');
    unsigned long received = 0;
    EXPECT_EQ(connection.Recv(peerStream, &buffer[0], buffer.size(), received, 10000), Zdp::E_OK);
    EXPECT_TRUE(send.Ended(std::chrono::minutes(1)));
    EXPECT_EQ(send.result.load(), Zdp::E_OK);
    EXPECT_EQ(connection.GetState(), ZdpConnection::CONNECTED);
}

TEST_F(ZdpTcpLink, AnIdleLinkOwedNothingOutlivesTheSilenceLimit) {
    ZdpTcpConnection a(2), b(2);
    a.SetSilenceLimit(200);
    b.SetSilenceLimit(200);
    ASSERT_NO_FATAL_FAILURE(Link(a, b, "idle"));
    // Several limits of quiet with no send waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(a.GetState(), ZdpConnection::CONNECTED);
    EXPECT_EQ(b.GetState(), ZdpConnection::CONNECTED);
    // A send within the window after the quiet goes through.
    int id = -1;
    ASSERT_EQ(a.OpenStream(id), Zdp::E_OK);
    ASSERT_EQ(a.Send(id, "after the quiet", 15), Zdp::E_OK);
    ASSERT_EQ(a.CloseStream(id, false), Zdp::E_OK);
    int peerId = -1;
    ASSERT_EQ(b.WaitForNewStream(peerId, 10000), Zdp::E_OK);
    std::string got;
    EXPECT_EQ(ReadAll(b, peerId, got), Zdp::E_END_OF_STREAM);
    EXPECT_EQ(got, "after the quiet");
}

// A player pauses: B reads 1 MiB of an 8 MiB stream, then nothing for 90 s
// while the link is otherwise idle. A's send waits on credit all along, yet
// B's reader tells it, every few seconds, that B is there: the link outlives
// the pause many times over the silence limit and the stream then completes.
TEST_F(ZdpTcpLink, AReaderPausedFarBeyondTheSilenceLimitKeepsTheLink) {
    ZdpTcpConnection a(2), b(2);
    ASSERT_NO_FATAL_FAILURE(Link(a, b, "paused"));
    const std::string bytes = CountedBytes(8 * 1048576);
    std::atomic<int> sent{-1};
    std::thread sender = SendStreamInBackground(a, bytes, sent);
    int peerId = -1;
    ASSERT_EQ(b.WaitForNewStream(peerId, 10000), Zdp::E_OK);
    std::string got;
    std::string buffer(65536, '\0');
    while (got.size() < 1048576) {
        unsigned long received = 0;
        ASSERT_EQ(b.Recv(peerId, &buffer[0], buffer.size(), received, 10000), Zdp::E_OK);
        got.append(buffer.data(), received);
    }
    std::this_thread::sleep_for(std::chrono::seconds(90));
    EXPECT_EQ(a.GetState(), ZdpConnection::CONNECTED);
    EXPECT_EQ(b.GetState(), ZdpConnection::CONNECTED);
    EXPECT_EQ(sent.load(), -1) << "the send ended during the pause";
    std::string rest;
    EXPECT_EQ(ReadAll(b, peerId, rest), Zdp::E_END_OF_STREAM);
    sender.join();
    EXPECT_EQ(sent.load(), Zdp::E_OK);
    EXPECT_TRUE(got + rest == bytes) << (got.size() + rest.size()) << " bytes of " << bytes.size();
    EXPECT_EQ(a.GetState(), ZdpConnection::CONNECTED);
}

TEST_F(ZdpTcpScripted, ReadingReturnsExactlyTheBytesReadAsCredit) {
    ZdpTcpConnection connection(2);
    const int fd = Start(connection, "reader-credit");
    const std::string chunk(4096, 'r');
    std::string frames;
    for (int i = 0; i < 16; ++i)
        frames += FrameBytes(2, FRAME_TYPE_DATA, i == 0 ? FRAME_FLAG_NEW_STREAM : 0, 3, chunk);
    ASSERT_TRUE(SendAllBytes(fd, frames));
    int id = -1;
    ASSERT_EQ(connection.WaitForNewStream(id, 10000), Zdp::E_OK);
    std::string buffer(1000, '\0');
    unsigned long received = 0;
    ASSERT_EQ(connection.Recv(id, &buffer[0], 1000, received, 10000), Zdp::E_OK);
    ASSERT_EQ(received, 1000u);
    RawFrame frame;
    ASSERT_TRUE(ReadNonRendezVousFrame(fd, frame));
    EXPECT_EQ(frame.header._frameType, FRAME_TYPE_WINDOW_UPDATE);
    ASSERT_EQ(frame.payload.size(), 6u);
    VekFrameWindowUpdateEntry entry;
    entry.Read(reinterpret_cast<const uint8_t*>(frame.payload.data()));
    EXPECT_EQ(entry._streamId, 3);
    EXPECT_EQ(entry._credit, 1000u);
}

TEST_F(ZdpTcpScripted, OperationsOutsideAnOpenStream) {
    ZdpTcpConnection connection(1);
    int id = -1;
    EXPECT_EQ(connection.OpenStream(id), Zdp::E_NOT_CONNECTED);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(connection.CloseConnection(true), Zdp::E_NOT_CONNECTED);
    Start(connection, "operations");
    char buffer[1];
    unsigned long received = 0;
    EXPECT_EQ(connection.Send(7, "x", 1), Zdp::E_NO_SUCH_STREAM);
    EXPECT_EQ(connection.Recv(7, buffer, 1, received, 0), Zdp::E_NO_SUCH_STREAM);
    EXPECT_EQ(connection.CloseStream(7, false), Zdp::E_NO_SUCH_STREAM);
    EXPECT_EQ(connection.CloseSegment(7), Zdp::E_NO_SUCH_STREAM);
    ASSERT_EQ(connection.OpenStream(id), Zdp::E_OK);
    EXPECT_EQ(connection.Recv(id, buffer, 1, received, 0), Zdp::E_TIMEOUT);
    EXPECT_EQ(connection.Send(id, "x", 0), Zdp::E_OK);
    EXPECT_EQ(connection.CloseConnection(true), Zdp::E_OK);
    EXPECT_EQ(connection.CloseConnection(true), Zdp::E_OK);
    EXPECT_EQ(connection.GetState(), ZdpConnection::CLOSED);
    EXPECT_EQ(connection.OpenStream(id), Zdp::E_NOT_CONNECTED);
}

}  // namespace
