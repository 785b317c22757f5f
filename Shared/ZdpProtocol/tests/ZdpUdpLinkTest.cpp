// Two connections linked through the loss relay: lost acknowledgements,
// lost aborts, streams closed before they sent anything, idle links.

#include "StreamSentInBackground.h"
#include "ThreadSyncHelpers.h"
#include "TraceCapture.h"
#include "ZdpUdpConnectionFixture.h"

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

namespace {

using Relay = UdpLossRelay;
using Packet = ZdpUdpPacket;

class ZdpUdpLink : public ZdpUdpConnectionFixture {
protected:
    void Link(ZdpUdpConnection& a, ZdpUdpConnection& b, Relay& relay) {
        const Meeting meeting = MeetThroughRelay(a, b, relay);
        ASSERT_EQ(meeting.resultA, Zdp::E_OK);
        ASSERT_EQ(meeting.resultB, Zdp::E_OK);
    }
};

// A asks on its own stream, B answers and closes it, A reads to the end. The
// relay loses B's acknowledgement of A's first packet and A's acknowledgement
// of B's end-of-stream packet, each once.
TEST_F(ZdpUdpLink, LostAcknowledgementsOfFirstAndLastPacketsKeepTheLink) {
    Relay relay;
    ZdpUdpConnection a(2), b(2);
    Link(a, b, relay);
    const std::string request(3000, 'q');    // A's packets 10, 11, 12
    const std::string response(2000, 'r');   // B's packets 10, 11; the end 12
    relay.AddRule({Relay::kB, Relay::AckOf(0, 10)});
    relay.AddRule({Relay::kA, Relay::AckOf(0, 12)});

    int asked = -1;
    ASSERT_EQ(a.OpenStream(asked), Zdp::E_OK);
    ASSERT_EQ(asked, 0);
    ASSERT_EQ(a.Send(asked, request.data(), request.size()), Zdp::E_OK);

    int served = -1;
    ASSERT_EQ(b.WaitForNewStream(served, 10000), Zdp::E_OK);
    ASSERT_EQ(served, 0);
    std::string got;
    char buffer[4096];
    while (got.size() < request.size()) {
        unsigned long received = 0;
        ASSERT_EQ(b.Recv(served, buffer, sizeof(buffer), received, 10000), Zdp::E_OK);
        got.append(buffer, received);
    }
    EXPECT_EQ(got, request);
    ASSERT_EQ(b.Send(served, response.data(), response.size()), Zdp::E_OK);
    std::thread closer([&] { EXPECT_EQ(b.CloseStream(served, false), Zdp::E_OK); });

    int result = 0;
    EXPECT_EQ(ReadWholeStream(a, asked, result), response);
    EXPECT_EQ(result, Zdp::E_END_OF_STREAM);
    closer.join();  // the end's copy, sent after A let the stream go, was acknowledged
    EXPECT_EQ(relay.Dropped(Relay::kB, Packet::PACKET_TYPE_ACK), 1u);
    EXPECT_EQ(relay.Dropped(Relay::kA, Packet::PACKET_TYPE_ACK), 1u);

    // The link still carries a stream the other way.
    ExpectStreamCarried(b, a, std::string(5000, 'm'));
    EXPECT_EQ(a.GetState(), ZdpConnection::CONNECTED);
    EXPECT_EQ(b.GetState(), ZdpConnection::CONNECTED);
}

TEST_F(ZdpUdpLink, AStreamClosedBeforeItsFirstSendPutsNothingOnTheWire) {
    std::atomic<int> dataOfClosed{0}, dataOfOther{0};  // outlive the relay's thread
    Relay relay;
    ZdpUdpConnection a(2), b(2);
    Link(a, b, relay);
    int id = -1;
    ASSERT_EQ(a.OpenStream(id), Zdp::E_OK);
    // Watches every datagram from A, acting on none.
    relay.AddRule({Relay::kA, [&](const Relay::Datagram& d) {
                       if (d.type == Packet::PACKET_TYPE_DATA)
                           ++(d.streamId == id ? dataOfClosed : dataOfOther);
                       return false;
                   }});
    EXPECT_EQ(a.CloseStream(id, false), Zdp::E_OK);
    // A stream that does send comes after it on the same wire.
    ExpectStreamCarried(a, b, "x");
    EXPECT_EQ(dataOfClosed.load(), 0);
    EXPECT_GE(dataOfOther.load(), 2);  // its byte and its end
    EXPECT_EQ(a.GetState(), ZdpConnection::CONNECTED);
    EXPECT_EQ(b.GetState(), ZdpConnection::CONNECTED);
}

TEST_F(ZdpUdpLink, AnAbortLostOnTheWayIsRepeatedUntilAcknowledged) {
    Relay relay;
    ZdpUdpConnection a(2), b(2);
    Link(a, b, relay);
    relay.AddRule({Relay::kA, Relay::OfType(Packet::PACKET_TYPE_ABORT_STREAM)});
    int id = -1;
    ASSERT_EQ(a.OpenStream(id), Zdp::E_OK);
    ASSERT_EQ(a.Send(id, "x", 1), Zdp::E_OK);
    int served = -1;
    ASSERT_EQ(b.WaitForNewStream(served, 10000), Zdp::E_OK);
    ASSERT_EQ(a.CloseStream(id, true), Zdp::E_OK);
    EXPECT_TRUE(WaitUntil([&] { return a.GetUnacknowledgedAbortCount() == 0; },
                          std::chrono::seconds(20)));
    EXPECT_EQ(relay.Dropped(Relay::kA, Packet::PACKET_TYPE_ABORT_STREAM), 1u);
    EXPECT_GE(relay.Passed(Relay::kA, Packet::PACKET_TYPE_ABORT_STREAM), 1u);
    EXPECT_GE(relay.Passed(Relay::kB, Packet::PACKET_TYPE_ABORT_STREAM_ACK), 1u);
    EXPECT_TRUE(WaitUntil([&] { return !b.IsStreamOpened(served); }));
}

// Eight threads open, fill and close streams at once, one packet per send,
// while B reads each stream on a thread of its own. The writer meets streams
// in the middle of announcing packets and streams opened after it listed
// them; every stream arrives whole, and no broken expectation is traced.
TEST_F(ZdpUdpLink, StreamsWritingAtOnceEachArriveWhole) {
    Relay relay;
    ZdpUdpConnection a(2), b(2);
    Link(a, b, relay);
    constexpr int kThreads = 8, kRounds = 12, kMessages = 24;
    constexpr size_t kMessageBytes = 1000;  // one packet each

    std::multiset<std::string> sent;
    std::vector<std::vector<std::string>> streams(kThreads);
    for (int t = 0; t < kThreads; ++t)
        for (int r = 0; r < kRounds; ++r) {
            std::string bytes;
            for (int m = 0; m < kMessages; ++m) {
                const std::string tag = std::to_string(t) + "/" + std::to_string(r) + "/" +
                                        std::to_string(m) + ":";
                bytes += tag + std::string(kMessageBytes - tag.size(), static_cast<char>('a' + m));
            }
            streams[t].push_back(bytes);
            sent.insert(bytes);
        }

    std::mutex arrivedMutex;
    std::multiset<std::string> arrived;
    std::thread receiver([&] {
        std::vector<std::thread> readers;
        for (int i = 0; i < kThreads * kRounds; ++i) {
            int id = -1;
            const int waited = b.WaitForNewStream(id, 20000);
            EXPECT_EQ(waited, Zdp::E_OK) << "after " << i << " streams";
            if (waited != Zdp::E_OK)
                break;
            readers.emplace_back([&, id] {
                int result = 0;
                std::string bytes = ReadWholeStream(b, id, result);
                EXPECT_EQ(result, Zdp::E_END_OF_STREAM);
                std::lock_guard<std::mutex> lock(arrivedMutex);
                arrived.insert(std::move(bytes));
            });
        }
        for (std::thread& reader : readers)
            reader.join();
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            for (const std::string& bytes : streams[t]) {
                int id = -1;
                ASSERT_EQ(a.OpenStream(id), Zdp::E_OK);
                for (size_t at = 0; at < bytes.size(); at += kMessageBytes)
                    ASSERT_EQ(a.Send(id, bytes.data() + at, kMessageBytes), Zdp::E_OK);
                ASSERT_EQ(a.CloseStream(id, false), Zdp::E_OK);
            }
        });
    for (std::thread& sender : senders)
        sender.join();
    receiver.join();
    EXPECT_TRUE(arrived == sent) << arrived.size() << " of " << sent.size() << " streams arrived";
    EXPECT_EQ(a.GetState(), ZdpConnection::CONNECTED);
}

// With a short idle limit, both sides stay connected over ten idle periods
// on keep-alives alone (each sends one per third of the limit).
TEST_F(ZdpUdpLink, AnIdleLinkKeepsItselfAlive) {
    ZdpUdpConfig tuning;
    tuning._connectionIdleTimeout = 1200;
    MakeManager(tuning);
    Relay relay;
    ZdpUdpConnection a(2), b(2);
    Link(a, b, relay);
    for (Relay::Side side : {Relay::kA, Relay::kB})
        EXPECT_TRUE(WaitUntil(
            [&] { return relay.Passed(side, Packet::PACKET_TYPE_KEEP_ALIVE) >= 30; },
            std::chrono::seconds(120)));
    EXPECT_EQ(relay.Passed(Relay::kA, Packet::PACKET_TYPE_DATA), 0u);
    EXPECT_EQ(a.GetState(), ZdpConnection::CONNECTED);
    EXPECT_EQ(b.GetState(), ZdpConnection::CONNECTED);
}

}  // namespace

namespace {

// A player pauses: B reads 1 MiB of A's 4 MiB answer, then nothing while
// the link is otherwise idle. B holds a full window of unread packets and
// takes none of A's retransmissions, yet it answers (keep-alives), so A
// never gives the link up; once B reads on, the stream completes.
struct PausedReaderCase {
    const char* name;
    ZdpUdpConfig tuning;
    int pauseSeconds;
};

ZdpUdpConfig QuickRetransmissions() {
    // 64 transmissions of a packet take about 3 s: far shorter than the
    // pause, while keep-alives (every second) stay far more frequent.
    ZdpUdpConfig tuning;
    tuning._minRetransmitTimeout = 0.01;
    tuning._maxRetransmitTimeout = 0.05;
    tuning._connectionIdleTimeout = 3000;
    return tuning;
}

const PausedReaderCase kPausedReaderCases[] = {
    {"RetransmissionsOutlastTheirCount", QuickRetransmissions(), 15},
    {"NinetySecondsAtTheDefaults", ZdpUdpConfig(), 90},
};

class ZdpUdpPausedReader : public ZdpUdpConnectionFixture,
                           public testing::WithParamInterface<PausedReaderCase> {
protected:
    void SetUp() override {
        MakeManager(GetParam().tuning);
        ZdpUdpConnectionFixture::SetUp();
    }
};

TEST_P(ZdpUdpPausedReader, KeepsTheLinkAndTheStreamCompletes) {
    UdpLossRelay relay;
    ZdpUdpConnection a(2), b(2);
    const Meeting meeting = MeetThroughRelay(a, b, relay);
    ASSERT_EQ(meeting.resultA, Zdp::E_OK);
    ASSERT_EQ(meeting.resultB, Zdp::E_OK);
    const std::string bytes = CountedBytes(4 * 1048576);
    std::atomic<int> sent{-1};
    std::thread sender = SendStreamInBackground(a, bytes, sent);
    int id = -1;
    std::string got;
    if (b.WaitForNewStream(id, 10000) == Zdp::E_OK) {
        std::string buffer(65536, '\0');
        while (got.size() < 1048576) {
            unsigned long received = 0;
            if (b.Recv(id, &buffer[0], buffer.size(), received, 10000) != Zdp::E_OK)
                break;
            got.append(buffer.data(), received);
        }
    }
    EXPECT_GE(got.size(), 1048576u);
    std::this_thread::sleep_for(std::chrono::seconds(GetParam().pauseSeconds));
    EXPECT_EQ(a.GetState(), ZdpConnection::CONNECTED);
    EXPECT_EQ(b.GetState(), ZdpConnection::CONNECTED);
    EXPECT_EQ(sent.load(), -1) << "the send ended during the pause";

    int result = 0;
    const std::string rest = ReadWholeStream(b, id, result);
    EXPECT_EQ(result, Zdp::E_END_OF_STREAM);
    sender.join();
    EXPECT_EQ(sent.load(), Zdp::E_OK);
    EXPECT_TRUE(got + rest == bytes) << (got.size() + rest.size()) << " bytes of " << bytes.size();
    // The link carries another stream afterwards.
    ExpectStreamCarried(b, a, std::string(5000, 'm'));
    EXPECT_EQ(a.GetState(), ZdpConnection::CONNECTED);
    EXPECT_EQ(b.GetState(), ZdpConnection::CONNECTED);
}

INSTANTIATE_TEST_SUITE_P(Pauses, ZdpUdpPausedReader, testing::ValuesIn(kPausedReaderCases),
                         [](const testing::TestParamInfo<PausedReaderCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
