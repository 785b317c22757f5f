#include "ExpectAssertion.h"
#include "ThreadSyncHelpers.h"
#include "TraceCapture.h"
#include "VekClock.h"
#include "VekPortC.h"
#include "ZdpReadWriteStreamListener.h"
#include "ZdpUdpStreamFixture.h"

#include <atomic>
#include <thread>

namespace {

using Flags = ZdpUdpPacket::PacketFlag;
constexpr int kPayload = ZDP_MAX_PAYLOAD_SIZE;

class UdpStreamOutTest : public ZdpUdpStreamFixture {
protected:
    // Marks every due packet as sent without delivering it.
    std::vector<UdpStreamRelay::Transmission> TransmitAll() {
        const size_t before = relay.Transmissions().size();
        while (UdpPacketIn* packet = relay.Transmit())
            UdpStreamRelay::Drop(packet);
        return {relay.Transmissions().begin() + static_cast<long>(before),
                relay.Transmissions().end()};
    }
    int SendBytes(ZdpUdpStream& stream, size_t size) {
        const std::string bytes(size, 'x');
        return stream.Send(bytes.data(), bytes.size());
    }

    // A window's worth sent and taken (none delivered yet), and a sender of
    // one byte more waiting for room. The packets are dropped at the end.
    struct FullWindow {
        std::vector<UdpPacketIn*> inFlight;
        std::atomic<bool> sent{false};
        std::thread blocked;

        ~FullWindow() {
            // A sender still waiting means a failed check: it is left to end
            // the program rather than hold the test for ever.
            if (blocked.joinable() && sent)
                blocked.join();
            for (UdpPacketIn*& packet : inFlight)
                UdpStreamRelay::Drop(packet);
        }
    };
    void FillTheWindowAndWait(FullWindow& window) {
        ASSERT_EQ(SendBytes(sender, 32 * kPayload), Zdp::E_OK);
        while (UdpPacketIn* packet = relay.Transmit())
            window.inFlight.push_back(packet);
        ASSERT_EQ(window.inFlight.size(), 32u);
        window.blocked = std::thread([this, &window] {
            EXPECT_EQ(SendBytes(sender, 1), Zdp::E_OK);
            window.sent = true;
        });
    }
};

TEST_F(UdpStreamOutTest, SendCutsIntoPacketsEndingWithEndOfMessage) {
    struct Case {
        size_t size;
        std::vector<int> payloads;
    };
    const Case cases[] = {
        {1, {1}},
        {kPayload, {kPayload}},
        {kPayload + 1, {kPayload, 1}},
        {2 * kPayload, {kPayload, kPayload}},
        {2 * kPayload + 1, {kPayload, kPayload, 1}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(SendBytes(sender, c.size), Zdp::E_OK);
        std::vector<int> payloads;
        for (const auto& sent : TransmitAll()) {
            payloads.push_back(sent.payloadSize);
            const bool last = payloads.size() == c.payloads.size();
            EXPECT_EQ((sent.flags & Flags::PACKET_FLAG_EOM) != 0, last) << c.size;
        }
        EXPECT_EQ(payloads, c.payloads) << c.size;
        relay.Pump();
    }
}

TEST_F(UdpStreamOutTest, NumbersStartAtTenAndWrapAfter1023) {
    const int messages = 1024 + 2;
    for (int i = 0; i < messages; ++i) {
        const char byte = static_cast<char>(i);
        ASSERT_EQ(sender.Send(&byte, 1), Zdp::E_OK);
        relay.Pump();
        std::string bytes;
        ASSERT_EQ(RecvNow(bytes), Zdp::E_OK);
        ASSERT_EQ(bytes, std::string(1, byte));
    }
    const auto& sent = relay.Transmissions();
    ASSERT_EQ(sent.size(), static_cast<size_t>(messages));
    EXPECT_EQ(sent[0].packetNumber, 10);
    EXPECT_EQ(sent[1013].packetNumber, 1023);
    EXPECT_EQ(sent[1014].packetNumber, 0);
    EXPECT_EQ(sent[1025].packetNumber, 11);
    EXPECT_EQ(connection.SignalledPackets(), messages);
}

TEST_F(UdpStreamOutTest, OnlyTheFirstSendOfALocallyOpenedStreamCarriesNewStream) {
    enum Operation { kSend, kFlushMarker, kSegment };
    struct Case {
        bool createByApiClient;
        std::vector<Operation> operations;
        std::vector<bool> newStream;  // per packet
    };
    const Case cases[] = {
        {true, {kSend, kSend}, {true, false}},
        {false, {kSend, kSend}, {false, false}},
        {true, {kSegment, kSend, kSend}, {false, true, false}},
        {false, {kSegment, kSend}, {false, false}},
    };
    for (const Case& c : cases) {
        TestUdpConnection local;
        ZdpUdpStream* stream = local.CreateStream(c.createByApiClient, 7);
        UdpStreamRelay capture(*stream, receiver);
        for (Operation operation : c.operations) {
            const int result = operation == kSend ? SendBytes(*stream, kPayload + 1)
                                                  : stream->CloseSegment();
            ASSERT_EQ(result, Zdp::E_OK);
        }
        std::vector<bool> newStream;
        while (UdpPacketIn* packet = capture.Transmit()) {
            newStream.push_back((packet->GetFlags() & Flags::PACKET_FLAG_NEW_STREAM) != 0);
            UdpStreamRelay::Drop(packet);
        }
        // Each Send here makes two packets; a marker makes one.
        std::vector<bool> expected;
        size_t next = 0;
        for (Operation operation : c.operations) {
            expected.push_back(c.newStream[next++]);
            if (operation == kSend)
                expected.push_back(false);
        }
        EXPECT_EQ(newStream, expected) << "created by this side: " << c.createByApiClient;
        ZdpStream* ref = stream;
        local.ReleaseStreamRef(ref, 1);
    }
}

// A stream the peer opened ends with one empty end-of-stream packet. One this
// side opened that never sent anything does not exist at the peer yet: its
// close sends nothing (an end-of-stream packet without NEW_STREAM would be
// refused there and retransmitted until the connection gave up).
TEST_F(UdpStreamOutTest, GracefulCloseSendsTheEndOnlyOfAStreamThePeerKnows) {
    ZdpUdpStream* peerOpened = connection.CreateStream(false, 9);
    ZdpUdpStream* peerSide = peer.CreateStream(true);
    for (bool openedHere : {false, true}) {
        SCOPED_TRACE(openedHere);
        ZdpUdpStream& closing = openedHere ? sender : *peerOpened;
        UdpStreamRelay link(closing, openedHere ? receiver : *peerSide);
        std::atomic<int> result{-1};
        std::thread closer([&] { result = closing.Close(false); });
        while (result.load() < 0) {
            if (link.Pump() == 0)
                std::this_thread::yield();
        }
        closer.join();
        EXPECT_EQ(result.load(), Zdp::E_OK);
        EXPECT_FALSE(closing.IsOpened());
        if (openedHere) {
            EXPECT_TRUE(link.Transmissions().empty());
            continue;
        }
        ASSERT_EQ(link.Transmissions().size(), 1u);
        EXPECT_EQ(link.Transmissions()[0].flags, Flags::PACKET_FLAG_EOM | Flags::PACKET_FLAG_EOS);
        EXPECT_EQ(link.Transmissions()[0].payloadSize, 0);
    }
    for (ZdpUdpStream* stream : {peerOpened, peerSide}) {
        ZdpStream* ref = stream;
        (stream == peerOpened ? connection : peer).ReleaseStreamRef(ref, 1);
    }
}

TEST_F(UdpStreamOutTest, FullWindowBlocksSendUntilAnAcknowledgement) {
    FullWindow window;
    ASSERT_NO_FATAL_FAILURE(FillTheWindowAndWait(window));
    // A correct window never lets the 33rd packet in before an acknowledgement.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(window.sent.load());
    EXPECT_EQ(sender.Out().GetUnackedPacketCount(), 32);

    ASSERT_TRUE(relay.Deliver(window.inFlight[0]));
    EXPECT_EQ(relay.Transmit(), nullptr);  // applies the acknowledgement
    window.blocked.join();
    EXPECT_TRUE(window.sent.load());
    UdpPacketIn* next = relay.Transmit();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->GetPacketNumber(), 42);
    window.inFlight[0] = next;
}

// The writer applies acknowledgements as they arrive, between its scans: the
// slot is free and the waiting sender goes on before any packet is taken.
TEST_F(UdpStreamOutTest, ArrivedAcknowledgementsFreeTheWindowWithoutAScan) {
    FullWindow window;
    ASSERT_NO_FATAL_FAILURE(FillTheWindowAndWait(window));
    // Nothing applied yet: the record alone frees no slot.
    sender.Out().ReceiveAck(window.inFlight[3]->GetPacketNumber(), 0, _Port_GetMilliSeconds());
    sender.Out().ReceiveAck(window.inFlight[7]->GetPacketNumber(), 0, _Port_GetMilliSeconds());
    EXPECT_EQ(sender.Out().GetUnackedPacketCount(), 32);
    sender.Out().ApplyReceivedAcks();
    window.blocked.join();
    EXPECT_TRUE(window.sent.load());
    EXPECT_EQ(sender.Out().GetUnackedPacketCount(), 31);
    // Applying again with nothing new changes nothing.
    sender.Out().ApplyReceivedAcks();
    EXPECT_EQ(sender.Out().GetUnackedPacketCount(), 31);
}

// A lost packet holds one slot of the window, while the peer keeps nothing
// numbered a receive window or more past the next packet it has not
// received. The sender numbers no packet there (it would be refused and wait
// a whole timeout); it goes on once the lost packet is acknowledged, also
// with the window across the numbers' wrap. Packets whose acknowledgement was
// lost arrived: a run of them holds back nothing.
TEST_F(UdpStreamOutTest, NoPacketIsNumberedBeyondThePeersReceiveWindow) {
    const int window = ZdpUdpConfig{}._maxPendingPacketsIn;
    const int slots = ZdpUdpConfig{}._maxUnackedPacketsOut;
    constexpr int kNumbers = ZDP_MAX_PACKET_INDEX + 1;
    struct Case {
        int firstNumber;  // of the packets that go unacknowledged
        int unacked;
        bool dataLost;    // else only their acknowledgements are
    };
    const Case cases[] = {
        {UdpStreamOut::kFirstPacketNumber, 1, true},
        {1000, 1, true},
        {400, 3, false},
    };
    ZdpReadWriteStreamListener listener;
    listener.WatchStream(&connection, sender.GetStreamId());
    ZdpReadWriteStreamListener::StreamEntry entry{};
    std::string expected, received;
    int next = UdpStreamOut::kFirstPacketNumber;
    // One packet of its own bytes per Send, so each Recv returns one packet.
    const auto sendOne = [&] {
        const std::string bytes(kPayload, static_cast<char>('a' + next % 26));
        expected += bytes;
        next = (next + 1) % kNumbers;
        return sender.Send(bytes.data(), bytes.size());
    };
    const auto receiveAll = [&] {
        std::string bytes;
        while (RecvNow(bytes, kPayload) == Zdp::E_OK && !bytes.empty())
            received += bytes;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstNumber);
        while (next != c.firstNumber) {
            ASSERT_EQ(sendOne(), Zdp::E_OK);
            ASSERT_EQ(relay.Pump(), 1);
            receiveAll();
        }
        // Given back to the pool also when a check ends the case early.
        struct Held {
            std::vector<UdpPacketIn*> packets;
            ~Held() {
                for (UdpPacketIn*& packet : packets)
                    UdpStreamRelay::Drop(packet);
            }
        } held;
        std::vector<UdpPacketIn*>& lost = held.packets;
        for (int i = 0; i < c.unacked; ++i) {
            ASSERT_EQ(sendOne(), Zdp::E_OK);
            lost.push_back(relay.Transmit());
            ASSERT_NE(lost.back(), nullptr);
            if (c.dataLost)
                continue;
            UdpPacketIn* copy = UdpStreamRelay::Copy(*lost.back());
            ASSERT_TRUE(receiver.In().AddPacketIn(copy));
        }
        // As far as the peer's window reaches, and further when only
        // acknowledgements were lost.
        const int sent = c.dataLost ? window : window + slots;
        for (int i = c.unacked; i < sent; ++i) {
            ASSERT_GT(sender.Out().GetRoom(), 0) << i;  // else the Send would wait
            ASSERT_EQ(sendOne(), Zdp::E_OK);
            ASSERT_EQ(relay.Pump(), 1) << i;
            receiveAll();
        }
        EXPECT_EQ(relay.Transmissions().back().packetNumber,
                  (c.firstNumber + sent - 1) % kNumbers);
        EXPECT_EQ(sender.Out().GetUnackedPacketCount(), c.unacked);
        sender.RegisterReadWriteStreamListener(&listener, false);
        if (c.dataLost) {
            // No room, although a single packet is unacknowledged.
            EXPECT_EQ(sender.Out().GetRoom(), 0);
            EXPECT_EQ(listener.WaitForReadyStream(entry, 0), Zdp::E_TIMEOUT);
        } else {
            EXPECT_EQ(sender.Out().GetRoom(), slots - c.unacked);
            ASSERT_EQ(listener.WaitForReadyStream(entry, 0), Zdp::E_OK);
        }

        for (UdpPacketIn*& packet : lost)
            ASSERT_TRUE(relay.Deliver(packet));
        EXPECT_EQ(relay.Transmit(), nullptr);  // applies the acknowledgements
        if (c.dataLost) {
            ASSERT_EQ(listener.WaitForReadyStream(entry, 0), Zdp::E_OK);
            EXPECT_EQ(entry.readyType, ZdpConnection::READY_TO_WRITE);
        }
        sender.UnregisterReadWriteStreamListener(&listener);
        while (listener.WaitForReadyStream(entry, 0) == Zdp::E_OK) {
        }
        EXPECT_EQ(sender.Out().GetUnackedPacketCount(), 0);
        EXPECT_EQ(sender.Out().GetRoom(), slots);
        receiveAll();
        // The next number is inside the peer's window again.
        ASSERT_EQ(sendOne(), Zdp::E_OK);
        EXPECT_EQ(relay.Pump(), 1);
        receiveAll();
        EXPECT_EQ(received.size(), expected.size());
        EXPECT_TRUE(received == expected);
    }
}

TEST_F(UdpStreamOutTest, CloseEndsAWaitingSendOrFlush) {
    enum Wait { kSendForRoom, kFlushForAcks };
    struct Case {
        Wait wait;
        ZdpConnection::State state;
        int result;
    };
    const Case cases[] = {
        {kSendForRoom, ZdpConnection::CONNECTED, Zdp::E_NO_SUCH_STREAM},
        {kSendForRoom, ZdpConnection::DEAD, Zdp::E_NOT_CONNECTED},
        {kFlushForAcks, ZdpConnection::CONNECTED, Zdp::E_NO_SUCH_STREAM},
        {kFlushForAcks, ZdpConnection::CLOSED, Zdp::E_NOT_CONNECTED},
    };
    for (const Case& c : cases) {
        TestUdpConnection local;
        ZdpUdpStream* stream = local.CreateStream(true);
        UdpStreamRelay lossy(*stream, receiver);
        // A full window; or one packet, so that the peer knows the stream
        // and the graceful close has an end to send.
        ASSERT_EQ(SendBytes(*stream, c.wait == kSendForRoom ? 32 * kPayload : 1), Zdp::E_OK);
        Latch started;
        std::atomic<int> result{-1};
        std::thread waiter([&] {
            started.Open();
            result = c.wait == kSendForRoom ? SendBytes(*stream, 1) : stream->Close(false);
        });
        ASSERT_TRUE(started.Wait());
        // The peer never acknowledges. A Flush is seen waiting once its
        // end-of-stream packet went out; a Send is given time to block (the
        // result is the same if the close came first).
        if (c.wait == kFlushForAcks) {
            const auto endSent = [&] {
                for (const auto& t : lossy.Transmissions())
                    if (t.flags & Flags::PACKET_FLAG_EOS)
                        return true;
                return false;
            };
            while (!endSent()) {
                if (UdpPacketIn* packet = lossy.Transmit())
                    UdpStreamRelay::Drop(packet);
                else
                    std::this_thread::yield();
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(result.load(), -1);
        local.SetState(c.state);
        EXPECT_EQ(stream->Close(true), Zdp::E_OK);
        waiter.join();
        EXPECT_EQ(result.load(), c.result) << c.wait << " " << c.state;
        EXPECT_EQ(stream->Send("a", 1), c.result);
        EXPECT_EQ(stream->Out().GetUnackedPacketCount(), 0);
        ZdpStream* ref = stream;
        local.ReleaseStreamRef(ref, 1);
    }
}

TEST_F(UdpStreamOutTest, SampleMeasuresTheEchoedTransmission) {
    struct Case {
        bool echoRetransmission;
        int timeout;
    };
    // Sent at the start, resent 501 ms later (the timeout grows to 550 ms),
    // acknowledged 100 ms after the resend.
    for (const Case& c : {Case{true, 508}, Case{false, 596}}) {
        TestUdpConnection local;
        ZdpUdpStream* stream = local.CreateStream(false, 3);
        UdpStreamRelay link(*stream, receiver);
        TheTestClock().FreezeSteadyAt(kStart);
        ASSERT_EQ(stream->Send("a", 1), Zdp::E_OK);
        UdpPacketIn* first = link.Transmit();
        TheTestClock().FreezeSteadyAt(kStart + 500);
        EXPECT_EQ(link.Transmit(), nullptr);  // not overdue at exactly the timeout
        TheTestClock().FreezeSteadyAt(kStart + 501);
        UdpPacketIn* second = link.Transmit();
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->GetRetransmitCounter(), 1);
        EXPECT_EQ(stream->Out().GetRetransmissionTimeout(), 550);
        TheTestClock().FreezeSteadyAt(kStart + 601);
        stream->Out().ReceiveAck(first->GetPacketNumber(), c.echoRetransmission ? 1 : 0,
                                 _Port_GetMilliSeconds());
        EXPECT_EQ(link.Transmit(), nullptr);
        EXPECT_EQ(stream->Out().GetRetransmissionTimeout(), c.timeout);
        EXPECT_EQ(stream->Out().GetUnackedPacketCount(), 0);
        // Acknowledged again much later: the packet is gone, no sample.
        stream->Out().ReceiveAck(first->GetPacketNumber(), 1, kStart + 5000);
        EXPECT_EQ(link.Transmit(), nullptr);
        EXPECT_EQ(stream->Out().GetRetransmissionTimeout(), c.timeout);
        UdpStreamRelay::Drop(first);
        UdpStreamRelay::Drop(second);
        ZdpStream* ref = stream;
        local.ReleaseStreamRef(ref, 1);
    }
}

TEST_F(UdpStreamOutTest, ScanSendsTheOldestOverduePacketOnly) {
    ASSERT_EQ(SendBytes(sender, 3 * kPayload), Zdp::E_OK);
    auto sent = TransmitAll();
    ASSERT_EQ(sent.size(), 3u);
    // One per scan, the oldest overdue one; each time-out stretches the
    // timeout (550, 605, 665 ms), and sent packets not yet overdue wait.
    struct Step {
        uint32_t at;
        int resent;  // -1: none
        int timeout;
    };
    const Step steps[] = {
        {kStart + 501, 10, 550}, {kStart + 501, -1, 550}, {kStart + 550, -1, 550},
        {kStart + 551, 11, 605}, {kStart + 605, -1, 605}, {kStart + 606, 12, 665},
        {kStart + 606, -1, 665},
    };
    for (const Step& step : steps) {
        TheTestClock().FreezeSteadyAt(step.at);
        UdpPacketIn* packet = relay.Transmit();
        EXPECT_EQ(packet ? packet->GetPacketNumber() : -1, step.resent) << step.at - kStart;
        if (packet) {
            EXPECT_EQ(packet->GetRetransmitCounter(), 1);
            UdpStreamRelay::Drop(packet);
        }
        EXPECT_EQ(sender.Out().GetRetransmissionTimeout(), step.timeout);
    }
}

TEST_F(UdpStreamOutTest, ImpossibleAcknowledgementsChangeNothing) {
    TraceCapture capture;
    ASSERT_EQ(sender.Send("ab", 2), Zdp::E_OK);
    sender.Out().ReceiveAck(1024, 0, kStart);
    sender.Out().ReceiveAck(-1, 0, kStart);
    EXPECT_EQ(capture.Count("UdpStreamOut::ReceiveAckRecord(): invalid packet number 1024 in ack",
                            2),
              1u);
    // A counter this side never sends (the peer's byte goes to 255).
    sender.Out().ReceiveAck(10, ZDP_MAX_RETRANSMIT_COUNTER + 1, kStart);
    sender.Out().ReceiveAck(10, 255, kStart);
    EXPECT_TRUE(capture.Contains("invalid retransmit counter 64 in ack"));
    EXPECT_TRUE(capture.Contains("invalid retransmit counter 255 in ack"));
    {
        // An acknowledgement of a packet never sent is bogus: the peer's
        // (forgeable) bytes, traced, never a broken expectation.
        sender.Out().ReceiveAck(10, 0, kStart);
        UdpPacketIn* packet = relay.Transmit();
        EXPECT_TRUE(capture.Contains("acknowledgement of packet 10, never sent, ignored"));
        ASSERT_NE(packet, nullptr);
        EXPECT_EQ(packet->GetPacketNumber(), 10);
        UdpStreamRelay::Drop(packet);
    }
    EXPECT_EQ(sender.Out().GetUnackedPacketCount(), 1);
    EXPECT_EQ(sender.Out().GetRetransmissionTimeout(), 500);
}

TEST_F(UdpStreamOutTest, SendWithoutBytesQueuesNothing) {
    EXPECT_EQ(sender.Send(nullptr, 0), Zdp::E_OK);
    {
        ExpectAssertion expected("(buffer && bufferSize) || (!buffer && !bufferSize)");
        EXPECT_EQ(sender.Send(nullptr, 5), Zdp::E_OK);
        EXPECT_EQ(sender.Send("abc", 0), Zdp::E_OK);
        EXPECT_EQ(expected.Seen(), 2u);
    }
    EXPECT_EQ(sender.Out().GetUnackedPacketCount(), 0);
    EXPECT_EQ(connection.SignalledPackets(), 0);
}

TEST_F(UdpStreamOutTest, WriteListenerHearsOfRoomAndOfTheClose) {
    ZdpReadWriteStreamListener listener;
    listener.WatchStream(&connection, sender.GetStreamId());
    ZdpReadWriteStreamListener::StreamEntry entry{};
    ASSERT_EQ(SendBytes(sender, 32 * kPayload), Zdp::E_OK);
    sender.RegisterReadWriteStreamListener(&listener, false);
    EXPECT_EQ(listener.WaitForReadyStream(entry, 0), Zdp::E_TIMEOUT);  // window full

    relay.Pump();
    ASSERT_EQ(listener.WaitForReadyStream(entry, 0), Zdp::E_OK);
    EXPECT_EQ(entry.readyType, ZdpConnection::READY_TO_WRITE);

    sender.RegisterReadWriteStreamListener(&listener, false);  // room now: at once
    ASSERT_EQ(listener.WaitForReadyStream(entry, 0), Zdp::E_OK);
    EXPECT_EQ(entry.readyType, ZdpConnection::READY_TO_WRITE);

    EXPECT_EQ(sender.Close(true), Zdp::E_OK);
    ASSERT_EQ(listener.WaitForReadyStream(entry, 0), Zdp::E_OK);
    EXPECT_EQ(entry.readyType, ZdpConnection::READY_ERROR);
    sender.RegisterReadWriteStreamListener(&listener, false);
    ASSERT_EQ(listener.WaitForReadyStream(entry, 0), Zdp::E_OK);
    EXPECT_EQ(entry.readyType, ZdpConnection::READY_ERROR);
    sender.UnregisterReadWriteStreamListener(&listener);
}

}  // namespace
