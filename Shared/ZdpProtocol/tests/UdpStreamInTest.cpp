/*
 * Exercises the receiving half of a stream: which packet numbers it takes and acknowledges, and
 * what Recv then hands out. Most tests put hand-made packets straight into the receiver, starting
 * at number 10, and read them back without waiting; the others let the fixture's sender produce
 * them and pump a relay to carry them across. Arrival and reading are checked separately, because
 * an acknowledged packet may still be held behind a gap. The later tests cover how closing ends or
 * refuses reads, argument checks, and the read listener.
 */
#include "ExpectAssertion.h"
#include "ThreadSyncHelpers.h"
#include "TraceCapture.h"
#include "ZdpReadWriteStreamListener.h"
#include "ZdpUdpStreamFixture.h"

#include <atomic>
#include <thread>

namespace {

using Flags = ZdpUdpPacket::PacketFlag;

// Helpers over the fixture's receiver. Packet numbers are the caller's to choose, so a test makes
// a gap or a duplicate simply by the numbers it passes to Arrive.
class UdpStreamInTest : public ZdpUdpStreamFixture {
protected:
    // The peer's packet `number` holding `text`, as one whole message.
    bool Arrive(int number, const std::string& text, int flags = Flags::PACKET_FLAG_EOM) {
        UdpPacketIn* packet = MakeDataPacketIn(receiver.GetStreamId(), number, flags, text.data(),
                                               static_cast<int>(text.size()));
        // AddPacketIn takes over the packet and clears the pointer whether it stores, acknowledges
        // or refuses it, so the caller has nothing to give back even when this returns false.
        const bool acknowledged = receiver.In().AddPacketIn(packet);
        EXPECT_EQ(packet, nullptr);
        return acknowledged;
    }
    std::string Next() {
        std::string bytes;
        EXPECT_EQ(RecvNow(bytes), Zdp::E_OK);
        return bytes;
    }
    // Returns the result code instead of checking it, since a read without bytes may mean a
    // timeout, an end of stream or a closed stream, and the tests tell these apart.
    int NothingYet() {
        std::string bytes;
        const int result = RecvNow(bytes);
        EXPECT_EQ(bytes, "");
        return result;
    }
};

// Distances are counted forward from 10 modulo 1024: 265 is 255 ahead and the last one inside the
// window, 266 is 256 ahead, 522 is 512 ahead, 523 is 513 ahead, and 9 is 1023 ahead, which means
// one behind.
TEST_F(UdpStreamInTest, DistanceDecidesStorageAndAcknowledgement) {
    struct Case {
        int number;
        bool acknowledged;
        bool stored;
    };
    // With 10 expected: the receive window holds 256 numbers; up to half the
    // numbering ahead is "not yet", the other half "already delivered".
    const Case cases[] = {
        {265, true, true}, {266, false, false}, {522, false, false},
        {523, true, false}, {9, true, false},
    };
    for (const Case& c : cases) {
        // A new stream for each case, so that 10 is the expected number again.
        TestUdpConnection local;
        ZdpUdpStream* stream = local.CreateStream(false, 1);
        UdpPacketIn* packet = MakeDataPacketIn(1, c.number, Flags::PACKET_FLAG_EOM, "late", 4);
        EXPECT_EQ(stream->In().AddPacketIn(packet), c.acknowledged) << c.number;
        // Fill everything before it: it is delivered after them only if kept.
        for (int number = 10; number != c.number && number < 266; ++number) {
            UdpPacketIn* filler = MakeDataPacketIn(1, number, Flags::PACKET_FLAG_EOM, "f", 1);
            EXPECT_TRUE(stream->In().AddPacketIn(filler));
        }
        std::string last;
        unsigned long received = 0;
        char buffer[8];
        int result;
        // Each filler is a whole message, so one Recv returns one packet. For 265 the fillers are
        // 10 to 264 and "late" comes out last; for 266 they run to 265, so a stored 266 would have
        // followed them.
        while ((result = stream->Recv(buffer, sizeof buffer, received, 0)) == Zdp::E_OK)
            last.assign(buffer, received);
        EXPECT_EQ(result, Zdp::E_TIMEOUT);
        EXPECT_EQ(last == "late", c.stored) << c.number;
        ZdpStream* ref = stream;
        local.ReleaseStreamRef(ref, 1);
    }
}

TEST_F(UdpStreamInTest, OutOfOrderArrivalsAreDeliveredInOrder) {
    EXPECT_TRUE(Arrive(10, "ten"));
    // Acknowledged although 11 is missing: the acknowledgement says the packet is kept, not that
    // it can be read.
    EXPECT_TRUE(Arrive(12, "twelve"));
    EXPECT_EQ(Next(), "ten");
    EXPECT_EQ(NothingYet(), Zdp::E_TIMEOUT);
    EXPECT_TRUE(Arrive(11, "eleven"));
    EXPECT_EQ(Next(), "eleven");
    EXPECT_EQ(Next(), "twelve");
}

TEST_F(UdpStreamInTest, PacketsWithoutEndOfMessageJoinInOneRecv) {
    EXPECT_TRUE(Arrive(11, "world", Flags::PACKET_FLAG_EOM));
    EXPECT_TRUE(Arrive(10, "hello ", 0));
    EXPECT_EQ(Next(), "hello world");
}

// A peer may send empty packets without an end flag (the header check takes
// them): they are passed over, never a broken expectation (the test run
// fails on one); an empty end of message ends that Recv.
TEST_F(UdpStreamInTest, EmptyPacketsWithoutAnEndFlagArePassedOver) {
    EXPECT_TRUE(Arrive(10, "ab", 0));
    EXPECT_TRUE(Arrive(11, "", 0));
    EXPECT_TRUE(Arrive(12, "cd"));
    EXPECT_TRUE(Arrive(13, "", 0));
    EXPECT_TRUE(Arrive(14, ""));
    EXPECT_TRUE(Arrive(15, "ef"));
    EXPECT_EQ(Next(), "abcd");
    EXPECT_EQ(Next(), "");
    EXPECT_EQ(Next(), "ef");
}

// A repeated packet must be acknowledged again, because the sender resends whatever it has seen no
// acknowledgement for.
TEST_F(UdpStreamInTest, DuplicateIsAcknowledgedAndDeliveredOnce) {
    EXPECT_TRUE(Arrive(11, "b"));
    EXPECT_TRUE(Arrive(11, "b"));  // held, not yet delivered
    EXPECT_TRUE(Arrive(10, "a"));
    EXPECT_EQ(Next(), "a");
    EXPECT_TRUE(Arrive(10, "a"));  // already delivered
    EXPECT_EQ(Next(), "b");
    EXPECT_EQ(NothingYet(), Zdp::E_TIMEOUT);
}

TEST_F(UdpStreamInTest, SmallBufferTakesAPacketInPieces) {
    std::string payload(ZDP_MAX_PAYLOAD_SIZE, '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 7);
    // The factor 7 makes the pieces differ: the second starts with 700 mod 256 = 188, the first
    // with 0, so a swapped or repeated piece would show in the joined bytes.
    EXPECT_TRUE(Arrive(10, payload));
    std::string joined;
    std::vector<size_t> sizes;
    for (int call = 0; call < 15; ++call) {
        std::string piece;
        ASSERT_EQ(RecvNow(piece, 100), Zdp::E_OK);
        sizes.push_back(piece.size());
        joined += piece;
    }
    EXPECT_EQ(std::vector<size_t>(sizes.begin(), sizes.begin() + 14), std::vector<size_t>(14, 100));
    // 14 x 100 + 28 = 1428 bytes, the full payload. The timeout below shows that the end of the
    // message came with this last piece and not as an extra empty read.
    EXPECT_EQ(sizes[14], 28u);
    EXPECT_EQ(joined, payload);
    EXPECT_EQ(NothingYet(), Zdp::E_TIMEOUT);
}

TEST_F(UdpStreamInTest, EachSendComesBackAsItsOwnRecv) {
    ASSERT_EQ(sender.Send("0123456789", 10), Zdp::E_OK);
    ASSERT_EQ(sender.Send("abcdefghij", 10), Zdp::E_OK);
    relay.Pump();
    EXPECT_EQ(Next(), "0123456789");
    EXPECT_EQ(Next(), "abcdefghij");
}

// Here the message before the segment end is complete, so the end takes a Recv of its own without
// bytes, and the stream goes on after it.
TEST_F(UdpStreamInTest, SegmentEndIsItsOwnResult) {
    ASSERT_EQ(sender.Send("part", 4), Zdp::E_OK);
    ASSERT_EQ(sender.CloseSegment(), Zdp::E_OK);
    ASSERT_EQ(sender.Send("next", 4), Zdp::E_OK);
    relay.Pump();
    std::string bytes;
    EXPECT_EQ(RecvNow(bytes), Zdp::E_OK);
    EXPECT_EQ(bytes, "part");
    EXPECT_EQ(RecvNow(bytes), Zdp::E_END_OF_SEGMENT);
    EXPECT_EQ(bytes, "");
    EXPECT_EQ(RecvNow(bytes), Zdp::E_OK);
    EXPECT_EQ(bytes, "next");
}

TEST_F(UdpStreamInTest, SegmentEndAfterBytesOfAnOpenMessage) {
    EXPECT_TRUE(Arrive(10, "tail", 0));
    EXPECT_TRUE(Arrive(11, "", Flags::PACKET_FLAG_EOSEG));
    std::string bytes;
    // The open message ends with the segment, so its bytes come in the same call as the result: a
    // reader must take them although the result is not E_OK.
    EXPECT_EQ(RecvNow(bytes), Zdp::E_END_OF_SEGMENT);
    EXPECT_EQ(bytes, "tail");
}

TEST_F(UdpStreamInTest, AfterTheEndOfStreamEveryRecvAnswers50) {
    ASSERT_EQ(sender.Send("last words", 10), Zdp::E_OK);
    std::atomic<int> closed{-1};
    // A graceful close waits for its end-of-stream packet to be acknowledged, so it needs its own
    // thread while this one pumps the relay. The loop takes -1 as "not returned yet".
    std::thread closer([&] { closed = sender.Close(false); });
    while (closed.load() < 0)
        if (relay.Pump() == 0)
            std::this_thread::yield();
    closer.join();
    EXPECT_EQ(closed.load(), Zdp::E_OK);
    EXPECT_EQ(Next(), "last words");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(NothingYet(), Zdp::E_END_OF_STREAM);
    receiver.Close(true);
    // An end of stream already reached outlasts the abort; a stream aborted before its end answers
    // E_NO_SUCH_STREAM instead.
    EXPECT_EQ(NothingYet(), Zdp::E_END_OF_STREAM);
}

TEST_F(UdpStreamInTest, AbortWakesARecvWithoutTimeLimit) {
    struct Case {
        ZdpConnection::State state;
        int result;
    };
    for (const Case& c : {Case{ZdpConnection::CONNECTED, Zdp::E_NO_SUCH_STREAM},
                          Case{ZdpConnection::DEAD, Zdp::E_NOT_CONNECTED}}) {
        TestUdpConnection local;
        ZdpUdpStream* stream = local.CreateStream(false, 2);
        Latch started;
        std::atomic<int> result{-1};
        std::thread reader([&] {
            char buffer[16];
            unsigned long received = 0;
            started.Open();
            result = stream->Recv(buffer, sizeof buffer, received, -1);
        });
        ASSERT_TRUE(started.Wait());
        // The latch opens just before Recv is called, so the pause gives the reader time to block
        // inside it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(result.load(), -1);
        // Set before the close, because the connection's state decides which result the woken
        // reader gets.
        local.SetState(c.state);
        {
            TraceCapture capture;
            EXPECT_EQ(stream->Close(true), Zdp::E_OK);
            // Joined while the capture still exists, so that the reader's own trace line is in it.
            reader.join();
            EXPECT_EQ(result.load(), c.result);
            EXPECT_TRUE(capture.Contains("UdpStreamIn::Recv(): stream 2 is closed", 2));
            EXPECT_TRUE(capture.Contains("Stream::Close(sid=2, abort=1): start ", 1));
        }
        char byte;
        unsigned long received = 0;
        // Later calls get the same result as the woken reader, even a second abort, although the
        // first returned E_OK.
        EXPECT_EQ(stream->Recv(&byte, 1, received, 0), c.result);
        EXPECT_EQ(stream->Close(true), c.result);
        ZdpStream* ref = stream;
        local.ReleaseStreamRef(ref, 1);
    }
}

TEST_F(UdpStreamInTest, ClosedStreamTakesNoPackets) {
    EXPECT_TRUE(Arrive(11, "held"));
    EXPECT_EQ(receiver.Close(true), Zdp::E_OK);
    // Number 10 would have closed the gap before 11; after the abort it is refused and the held 11
    // is not delivered either.
    EXPECT_FALSE(Arrive(10, "late"));
    EXPECT_EQ(NothingYet(), Zdp::E_NO_SUCH_STREAM);
}

TEST_F(UdpStreamInTest, RecvArgumentsChecked) {
    unsigned long received = 7;
    {
        ExpectAssertion expected("false");
        EXPECT_EQ(receiver.Recv(nullptr, 10, received, 0), Zdp::E_NO_BUFFER);
        EXPECT_EQ(expected.Seen(), 1u);
    }
    // It was 7 before the call: Recv clears the count even when it rejects the buffer.
    EXPECT_EQ(received, 0u);
    char byte;
    // No room asked for is not an error and not a timeout, even with nothing arrived.
    EXPECT_EQ(receiver.Recv(&byte, 0, received, 0), Zdp::E_OK);
    // An empty packet without an end flag is the peer's choice: passed
    // over without a broken expectation (the test run fails on one).
    EXPECT_TRUE(Arrive(10, "", 0));
    EXPECT_TRUE(Arrive(11, "x"));
    EXPECT_EQ(Next(), "x");
}

TEST_F(UdpStreamInTest, ReadListenerHearsOfInOrderDataAndTheClose) {
    ZdpReadWriteStreamListener listener;
    listener.WatchStream(&peer, receiver.GetStreamId());
    ZdpReadWriteStreamListener::StreamEntry entry{};
    // True asks for read readiness; false would ask for room to write.
    receiver.RegisterReadWriteStreamListener(&listener, true);
    EXPECT_EQ(listener.WaitForReadyStream(entry, 0), Zdp::E_TIMEOUT);
    EXPECT_TRUE(Arrive(11, "b"));
    EXPECT_EQ(listener.WaitForReadyStream(entry, 0), Zdp::E_TIMEOUT);  // not next in order
    EXPECT_TRUE(Arrive(10, "a"));
    ASSERT_EQ(listener.WaitForReadyStream(entry, 0), Zdp::E_OK);
    EXPECT_EQ(entry.readyType, ZdpConnection::READY_TO_READ);
    receiver.RegisterReadWriteStreamListener(&listener, true);  // data waits: at once
    ASSERT_EQ(listener.WaitForReadyStream(entry, 0), Zdp::E_OK);
    EXPECT_EQ(entry.readyType, ZdpConnection::READY_TO_READ);
    // The close is reported as an error although "a" and "b" are still unread.
    EXPECT_EQ(receiver.Close(true), Zdp::E_OK);
    ASSERT_EQ(listener.WaitForReadyStream(entry, 0), Zdp::E_OK);
    EXPECT_EQ(entry.readyType, ZdpConnection::READY_ERROR);
    // The listener is local to this test while the receiver belongs to the fixture and outlives
    // it, so it must be taken off before it is destroyed.
    receiver.UnregisterReadWriteStreamListener(&listener);
}

}  // namespace
