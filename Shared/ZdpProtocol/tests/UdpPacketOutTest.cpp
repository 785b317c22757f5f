// Send time stamps of outgoing packets, read through the millisecond clock's
// test seam: which transmission carried which retransmit counter, and how a
// failed transmission is undone.

#include "ExpectAssertion.h"
#include "UdpPacketOut.h"
#include "VekClock.h"
#include "VekPortC.h"

#include <gtest/gtest.h>

namespace {

class UdpPacketOutTest : public testing::Test {
protected:
    void SetUp() override {
        const char data[] = "0123456789";
        packet.InitializePacketOut(ZDP_PROTOCOL_VERSION_FULL_CRC, 9, 10, data, 10);
    }
    void TearDown() override { TheTestClock().ReleaseSteady(); }

    // One transmission with the clock at `now`.
    void transmitAt(uint32_t now) {
        TheTestClock().ShiftSteadyTo(now);
        packet.SetTimeStamp();
    }

    // The clock advanced by the test's own run time only: well under a second.
    static void expectStampNear(uint32_t stamp, uint32_t setAt) {
        EXPECT_GE(stamp, setAt);
        EXPECT_LT(stamp, setAt + 1000);
    }

    UdpPacketOut packet;
};

TEST_F(UdpPacketOutTest, InitializedAsANeverSentDataPacket) {
    EXPECT_EQ(packet.GetType(), ZdpUdpPacket::PACKET_TYPE_DATA);
    EXPECT_EQ(packet.GetVersion(), ZDP_PROTOCOL_VERSION_FULL_CRC);
    EXPECT_EQ(packet.GetStreamId(), 9);
    EXPECT_EQ(packet.GetPacketNumber(), 10);
    EXPECT_EQ(packet.GetPayloadSize(), 10);
    EXPECT_EQ(packet.GetRetransmitCounter(), 0);
    EXPECT_TRUE(packet.IsNeverSent());
    TheTestClock().ShiftSteadyTo(50000);
    EXPECT_EQ(packet.GetPacketTimeStamp(), 0u);
}

TEST_F(UdpPacketOutTest, FirstTransmissionKeepsCounterZero) {
    transmitAt(1000);
    EXPECT_FALSE(packet.IsNeverSent());
    EXPECT_EQ(packet.GetRetransmitCounter(), 0);
    expectStampNear(packet.GetPacketTimeStamp(), 1000);
}

TEST_F(UdpPacketOutTest, RevertedRetransmissionIsRepeatedWithTheSameCounter) {
    transmitAt(1000);
    transmitAt(2000);  // this transmission fails
    EXPECT_EQ(packet.GetRetransmitCounter(), 1);
    packet.RevertTimeStamp();
    EXPECT_EQ(packet.GetRetransmitCounter(), 0);
    expectStampNear(packet.GetPacketTimeStamp(), 1000);
    EXPECT_EQ(packet.GetTimeStamp(1), 0u);
    transmitAt(3000);
    EXPECT_EQ(packet.GetRetransmitCounter(), 1);
    expectStampNear(packet.GetPacketTimeStamp(), 3000);
    expectStampNear(packet.GetTimeStamp(0), 1000);
}

TEST_F(UdpPacketOutTest, RevertedFirstTransmissionLeavesThePacketUnsent) {
    transmitAt(1000);
    packet.RevertTimeStamp();
    EXPECT_TRUE(packet.IsNeverSent());
    EXPECT_EQ(packet.GetPacketTimeStamp(), 0u);
    EXPECT_EQ(packet.GetTimeStamp(0), 0u);
    transmitAt(2000);  // no assertion: counter and first stamp are 0 again
    EXPECT_EQ(packet.GetRetransmitCounter(), 0);
}

TEST_F(UdpPacketOutTest, SixtyFourthTransmissionCarriesCounter63) {
    for (uint32_t transmission = 1; transmission <= 64; ++transmission)
        transmitAt(transmission * 10000);
    EXPECT_EQ(packet.GetRetransmitCounter(), 63);
    // Each counter keeps the time of the transmission that carried it, and
    // the checksum covers the counter of the latest one.
    for (int counter = 0; counter < 64; ++counter)
        expectStampNear(packet.GetTimeStamp(counter), (counter + 1) * 10000);
    packet.SetChecksum();
    EXPECT_TRUE(packet.IsValidPacket(ZDP_PROTOCOL_VERSION_FULL_CRC));
}

// Retransmissions count against the packet only while the peer says
// nothing: a word from the peer after the latest transmission starts the
// count again, and the counter on the wire then wraps past 63.
TEST_F(UdpPacketOutTest, APeerHeardAfterTheLatestTransmissionStartsTheUnansweredCountAgain) {
    packet.NotePeerHeard(5000);  // never sent: nothing to answer
    EXPECT_EQ(packet.GetUnansweredRetransmissions(), 0);
    for (uint32_t transmission = 1; transmission <= 10; ++transmission)
        transmitAt(transmission * 10000);
    EXPECT_EQ(packet.GetUnansweredRetransmissions(), 9);
    packet.NotePeerHeard(packet.GetPacketTimeStamp());  // not after it
    EXPECT_EQ(packet.GetUnansweredRetransmissions(), 9);
    packet.NotePeerHeard(packet.GetPacketTimeStamp() - 1);
    EXPECT_EQ(packet.GetUnansweredRetransmissions(), 9);
    packet.NotePeerHeard(packet.GetPacketTimeStamp() + 1);
    EXPECT_EQ(packet.GetUnansweredRetransmissions(), 0);

    for (uint32_t transmission = 11; transmission <= 70; ++transmission)
        transmitAt(transmission * 10000);
    EXPECT_EQ(packet.GetUnansweredRetransmissions(), 60);
    EXPECT_EQ(packet.GetRetransmitCounter(), 69 % 64);
    expectStampNear(packet.GetTimeStamp(69 % 64), 70 * 10000);
    transmitAt(710000);
    packet.RevertTimeStamp();  // a failed transmission answers nothing either
    EXPECT_EQ(packet.GetUnansweredRetransmissions(), 60);
    EXPECT_EQ(packet.GetRetransmitCounter(), 69 % 64);
}

TEST_F(UdpPacketOutTest, ReinitializedPacketStartsOver) {
    transmitAt(1000);
    transmitAt(2000);
    packet.InitializePacketOut(ZDP_PROTOCOL_VERSION_HEADER_CRC, 1, 1023, nullptr, 0);
    EXPECT_TRUE(packet.IsNeverSent());
    EXPECT_EQ(packet.GetRetransmitCounter(), 0);
    EXPECT_EQ(packet.GetTimeStamp(0), 0u);
    EXPECT_EQ(packet.GetTimeStamp(1), 0u);
    EXPECT_EQ(packet.GetPacketNumber(), 1023);
    EXPECT_EQ(packet.GetPayloadSize(), 0);
}

TEST_F(UdpPacketOutTest, VersionMustBeOneOrTwo) {
    ExpectAssertion expected("version == ZDP_PROTOCOL_VERSION_HEADER_CRC");
    packet.InitializePacketOut(3, 1, 10, nullptr, 0);
    EXPECT_EQ(expected.Seen(), 1u);
}

}  // namespace
