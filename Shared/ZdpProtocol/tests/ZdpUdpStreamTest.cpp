/*
 * Exercises the UDP streams without sockets: data sent on one stream becomes packets that a
 * user-space relay carries to the receiving stream, and acknowledgements go straight back to the
 * sender. Most tests keep the fixture's frozen clock, so time passes only where a test moves it.
 * Transfers that need the link to run meanwhile put the blocking sender on its own thread. The
 * remaining tests look at closing, its result codes and traces, and at who holds references to
 * streams and packets.
 */
#include "DatagramFates.h"
#include "ThreadSyncHelpers.h"
#include "TraceCapture.h"
#include "VekClock.h"
#include "ZdpUdpStreamFixture.h"

#include <atomic>
#include <deque>
#include <random>
#include <thread>

namespace {

// The fixed seed makes the bytes the same in each run, so a failure can be repeated. Each byte is
// the low part of one draw of the generator.
std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

class ZdpUdpStreamTest : public ZdpUdpStreamFixture {};

// Loss, duplication and reordering decided per transmission; the clock is
// moved past the timeout whenever nothing is due, so lost packets come back.
TEST_F(ZdpUdpStreamTest, BytesSurviveALossyReorderingLink) {
    const std::string message = RandomBytes(300000, 24);
    std::atomic<int> sent{-1};
    // The value -1 also means that the writer is still busy: the loop below keeps the link going
    // until Close has returned and stored its result.
    std::atomic<int> closed{-1};
    std::thread writer([&] {
        sent = sender.Send(message.data(), message.size());
        closed = sender.Close(false);
    });

    DatagramFates fates;
    fates.SetRandom(7, 10, 10, 10);
    // Datagrams under way wait here until nothing more is due for sending. Those passed directly
    // meanwhile overtake them, and that produces the reordering.
    std::deque<UdpPacketIn*> network;
    uint32_t now = kStart;
    std::string received;
    int endResult = -1;
    auto readWhatArrived = [&] {
        std::string piece;
        int result;
        // Reads until there is no more data or the stream has ended; only the end is remembered,
        // since having nothing to read just now is normal.
        while ((result = RecvNow(piece, 5000)) == Zdp::E_OK)
            received += piece;
        if (result == Zdp::E_END_OF_STREAM)
            endResult = result;
    };
    while (closed.load() < 0) {
        UdpPacketIn* packet = relay.Transmit();
        if (!packet) {
            // Nothing due: let the network deliver what it holds, then time passes.
            while (!network.empty()) {
                relay.Deliver(network.front());
                network.pop_front();
            }
            // Without this step the frozen clock would never reach a retransmission timeout and a
            // dropped packet would stay lost. The yield gives the writer a chance to queue more
            // data.
            now += 600;
            TheTestClock().FreezeSteadyAt(now);
            std::this_thread::yield();
        } else {
            switch (fates.Decide(DatagramFates::kA, packet->GetDatagram(),
                                 static_cast<size_t>(packet->GetDatagramSize()))) {
                case DatagramFates::Action::kDrop:
                    UdpStreamRelay::Drop(packet);
                    break;
                case DatagramFates::Action::kDuplicate:
                    // Two entries in the queue need two packets of the pool, because each is
                    // delivered or dropped on its own.
                    network.push_back(UdpStreamRelay::Copy(*packet));
                    network.push_back(packet);
                    break;
                case DatagramFates::Action::kHold:
                    network.push_back(packet);  // overtaken by the next ones
                    break;
                case DatagramFates::Action::kPass:
                    relay.Deliver(packet);
                    break;
            }
        }
        readWhatArrived();
    }
    writer.join();
    // Packets still under way must go back to the pool, whose check at the end expects all of
    // them.
    for (UdpPacketIn*& packet : network)
        UdpStreamRelay::Drop(packet);
    readWhatArrived();

    EXPECT_EQ(sent.load(), Zdp::E_OK);
    EXPECT_EQ(closed.load(), Zdp::E_OK);
    EXPECT_EQ(received.size(), message.size());
    // Comparing inside EXPECT_TRUE keeps 300,000 random bytes out of the output when the test
    // fails.
    EXPECT_TRUE(received == message);
    EXPECT_EQ(endResult, Zdp::E_END_OF_STREAM);
    // These three checks make sure that the link really dropped, doubled and held packets;
    // otherwise the transfer would prove little.
    EXPECT_GT(fates.Dropped(DatagramFates::kA), 0u);
    EXPECT_GT(fates.Duplicated(DatagramFates::kA), 0u);
    EXPECT_GT(fates.Held(DatagramFates::kA), 0u);
    int retransmissions = 0;
    for (const auto& transmission : relay.Transmissions())
        retransmissions += transmission.retransmitCounter > 0 ? 1 : 0;
    // For the stream to complete, each packet needs one transmission that was not dropped, so each
    // drop costs at least one repetition. A packet dropped twice, for example, is sent a third
    // time, which gives two drops and two retransmissions.
    EXPECT_GE(retransmissions, static_cast<int>(fates.Dropped(DatagramFates::kA)));
}

// One thread sends, one carries packets and acknowledgements, one reads.
TEST_F(ZdpUdpStreamTest, SenderLinkAndReaderOnThreeThreads) {
    // The fixture froze the clock, but here nobody moves it on, so real time has to run for
    // anything that depends on a timeout.
    TheTestClock().ReleaseSteady();
    constexpr int kMessages = 400;
    std::vector<std::string> messages;
    for (int i = 0; i < kMessages; ++i)
        messages.push_back(RandomBytes(1 + (i * 977) % 5000, static_cast<unsigned>(i)));

    std::atomic<bool> writerDone{false};
    std::thread writer([&] {
        for (const std::string& message : messages)
            EXPECT_EQ(sender.Send(message.data(), message.size()), Zdp::E_OK);
        EXPECT_EQ(sender.Close(false), Zdp::E_OK);
        writerDone = true;
    });
    std::thread link([&] {
        // The flag is set only after Close has returned, so the link keeps carrying packets for as
        // long as the writer may be waiting for acknowledgements.
        while (!writerDone.load())
            if (relay.Pump() == 0)
                std::this_thread::yield();
    });
    std::vector<std::string> received;
    std::thread reader([&] {
        std::string buffer(6000, '\0');
        for (;;) {
            unsigned long size = 0;
            // The timeout of -1 lets the reader block until a message or the end of the stream
            // arrives, so the writer's Close is what ends this loop.
            const int result = receiver.Recv(&buffer[0], buffer.size(), size, -1);
            if (result != Zdp::E_OK) {
                EXPECT_EQ(result, Zdp::E_END_OF_STREAM);
                break;
            }
            received.emplace_back(buffer.data(), size);
        }
    });
    writer.join();
    link.join();
    reader.join();
    EXPECT_EQ(received.size(), messages.size());
    // The vectors are equal only if each Recv returned exactly one message, so this checks the
    // message boundaries as well as the bytes.
    EXPECT_TRUE(received == messages);
}

TEST_F(ZdpUdpStreamTest, SecondCloseFindsTheStreamInvalid) {
    TraceCapture capture;
    EXPECT_EQ(sender.Close(true), Zdp::E_OK);
    EXPECT_EQ(sender.Close(false), Zdp::E_NO_SUCH_STREAM);
    EXPECT_EQ(sender.CloseSegment(), Zdp::E_NO_SUCH_STREAM);
    EXPECT_EQ(sender.ApiClientClose(true), Zdp::E_NO_SUCH_STREAM);
    // On a dead connection the same closed stream reports E_NOT_CONNECTED, so the state of the
    // connection takes precedence over that of the stream.
    connection.SetState(ZdpConnection::DEAD);
    EXPECT_EQ(sender.Close(true), Zdp::E_NOT_CONNECTED);
    EXPECT_EQ(sender.Send("x", 1), Zdp::E_NOT_CONNECTED);
    const std::string start = "Stream::Close(sid=" + std::to_string(sender.GetStreamId());
    // Refused calls are traced too. The three with abort=1 are the first Close, ApiClientClose and
    // the Close on the dead connection; the one with abort=0 is the second Close.
    EXPECT_EQ(capture.Count(start + ", abort=1): start ", 1), 3u);
    EXPECT_EQ(capture.Count(start + ", abort=0): start ", 1), 1u);
}

TEST_F(ZdpUdpStreamTest, CloseSegmentTraces) {
    TraceCapture capture;
    EXPECT_EQ(sender.CloseSegment(), Zdp::E_OK);
    const std::string sid = std::to_string(sender.GetStreamId());
    EXPECT_TRUE(capture.Contains("UdpStreamOut::CloseSegment(sid=" + sid + "): start ", 1));
    EXPECT_TRUE(capture.Contains("UdpStreamOut::CloseSegment(sid=" + sid + "): completed ", 1));
}

// The stream is closed before the listener is registered, so the registration itself must report
// the close. Waiting 0 ms shows that the entry is ready at once, for reading and for writing.
TEST_F(ZdpUdpStreamTest, ListenerOnAClosedStreamHearsOfTheClose) {
    for (bool forRead : {true, false}) {
        TestUdpConnection local;
        ZdpUdpStream* stream = local.CreateStream(true);
        ZdpReadWriteStreamListener listener;
        listener.WatchStream(&local, stream->GetStreamId());
        EXPECT_EQ(stream->Close(true), Zdp::E_OK);
        stream->RegisterReadWriteStreamListener(&listener, forRead);
        ZdpReadWriteStreamListener::StreamEntry entry{};
        ASSERT_EQ(listener.WaitForReadyStream(entry, 0), Zdp::E_OK);
        EXPECT_EQ(entry.readyType, ZdpConnection::READY_ERROR);
        ZdpStream* ref = stream;
        local.ReleaseStreamRef(ref, 1);
    }
}

TEST_F(ZdpUdpStreamTest, ClosingTheConnectionAbortsItsStreamsAndFreesTheirPackets) {
    ASSERT_EQ(sender.Send(std::string(5000, 'a').data(), 5000), Zdp::E_OK);
    relay.Pump();
    // This message is never pumped, so the close finds a packet that has not been acknowledged and
    // must free it.
    ASSERT_EQ(sender.Send("more", 4), Zdp::E_OK);
    EXPECT_EQ(connection.CloseConnection(true), Zdp::E_OK);
    EXPECT_FALSE(sender.IsOpened());
    EXPECT_EQ(sender.Out().GetUnackedPacketCount(), 0);
    EXPECT_EQ(connection.Send(sender.GetStreamId(), "x", 1), Zdp::E_NOT_CONNECTED);
    // The receiver still holds the delivered bytes; the manager's pools check
    // at the end that every packet came back.
    std::string bytes;
    // The receiver belongs to the other connection, which stays open, so its delivered bytes can
    // still be read.
    EXPECT_EQ(RecvNow(bytes, 6000), Zdp::E_OK);
    EXPECT_EQ(bytes.size(), 5000u);
}

TEST_F(ZdpUdpStreamTest, StreamListMakesUdpStreams) {
    int streamId = -1;
    ASSERT_EQ(connection.OpenStream(streamId), Zdp::E_OK);
    EXPECT_NE(streamId, sender.GetStreamId());
    ZdpStream* stream = connection.GetStreamRef(streamId);
    ASSERT_NE(dynamic_cast<ZdpUdpStream*>(stream), nullptr);
    EXPECT_EQ(stream->GetConnection(), &connection);
    // GetStreamRef added a reference that must be returned here; the list's own one keeps the
    // stream alive for the calls below.
    connection.ReleaseStreamRef(stream, 1);
    EXPECT_EQ(connection.Send(streamId, "hi", 2), Zdp::E_OK);
    EXPECT_EQ(connection.CloseStream(streamId, true), Zdp::E_OK);
    // The first close also gave up the list's reference, so the id is no longer found.
    EXPECT_EQ(connection.CloseStream(streamId, true), Zdp::E_NO_SUCH_STREAM);
}

}  // namespace
