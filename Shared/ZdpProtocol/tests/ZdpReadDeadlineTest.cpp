// Reading a known number of bytes from a stream: the time-out bounds the
// whole read. The peer is played in memory; it hands out one byte per
// receive and the frozen millisecond clock moves a second before each, as a
// peer sending a byte a second would.

#include "TraceCapture.h"
#include "VekClock.h"
#include "VekPortC.h"
#include "ZdpTestConnection.h"
#include "ZdpUtils.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class OneBytePerSecond : public TestZdpConnection {
public:
    int Recv(int streamId, char* buffer, unsigned long size, unsigned long& received,
             int timeoutMilliSeconds) override {
        _now += 1000;
        TheTestClock().FreezeSteadyAt(_now);
        ++receives;
        return TestZdpConnection::Recv(streamId, buffer, size > 0 ? 1 : 0, received,
                                       timeoutMilliSeconds);
    }
    int receives = 0;

private:
    uint32_t _now = 20000;
};

// A connected connection whose peer opened stream 3 and sent `bytes`.
void Prepare(OneBytePerSecond& c, const std::string& bytes) {
    sockaddr_in nowhere{};
    ASSERT_EQ(c.RendezVousWithPeer(-1, nowhere, ZdpConnection::CONNECT_DIRECT, "", "", 0, 0),
              Zdp::E_OK);
    ASSERT_TRUE(c.PeerOpensStream(3));
    ZdpStream* stream = c.GetStreamRef(3);
    ASSERT_NE(stream, nullptr);
    static_cast<TestZdpStream*>(stream)->Deliver(bytes);
    c.ReleaseStreamRef(stream, 1);
}

TEST(ZdpReadDeadline, PeerSendingAByteASecondEndsTheReadAtItsTimeOut) {
    const std::string bytes = "sixteen bytes!!!";
    TheTestClock().FreezeSteadyAt(20000);
    {
        OneBytePerSecond c;
        Prepare(c, bytes);
        TraceCapture traces;
        char buffer[16];
        EXPECT_EQ(ZdpUtils::ReadExactly(&c, 3, buffer, 16, 5000), Zdp::E_TIMEOUT);
        EXPECT_EQ(c.receives, 5);  // the fifth second ends the read
        EXPECT_TRUE(traces.Contains("5 of 16 bytes within 5000 ms")) << traces.Dump();
        c.CloseConnection(true);
    }
    {
        // Within its time-out, or without one, the read takes every byte.
        for (const int timeout : {20000, -1}) {
            OneBytePerSecond c;
            Prepare(c, bytes);
            char buffer[16];
            EXPECT_EQ(ZdpUtils::ReadExactly(&c, 3, buffer, 16, timeout), Zdp::E_OK) << timeout;
            EXPECT_EQ(std::string(buffer, 16), bytes);
            c.CloseConnection(true);
        }
    }
    TheTestClock().ReleaseSteady();
}

}  // namespace
