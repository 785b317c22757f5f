// The STUN client against the scripted server pair on 127.0.0.1 and
// 127.0.0.2: request kinds and answer sources, retries, late answers, the
// abort callback and the hairpin test. Counts are asserted, never durations.

#include "CountingAbort.h"
#include "ExpectAssertion.h"
#include "ScriptedStunServer.h"
#include "SocketUtils.h"
#include "StunClient.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kLoopbackH = ScriptedStunServer::kAddress1H;

class StunClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!_server.Valid())
            GTEST_SKIP() << "the scripted STUN server cannot bind: " << _server.Error();
        ASSERT_TRUE(_client.Bind(kLoopbackH, _clientPort));
        ASSERT_NE(_clientPort, 0);
    }

    void Script(const std::function<void(ScriptedStunServer::Script&)>& edit) {
        ScriptedStunServer::Script script;
        edit(script);
        _server.SetScript(script);
    }

    ScriptedStunServer _server;
    StunClient _client{nullptr};
    unsigned short _clientPort = 0;
};

// ---- Request kinds ----

struct KindCase {
    StunClient::MSG_Reply kind;
    int test;               // as the server counts it
    uint32_t answerFromH;   // where the answer must come from
    bool fromPort1;
};

void PrintTo(const KindCase& c, std::ostream* out) { *out << "test " << c.test; }

class StunClientKinds : public StunClientTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(StunClientKinds, AnswerComesFromWhereTheChangeFlagsAsk) {
    const KindCase& c = GetParam();
    StunMessage answer;
    unsigned long sent = 0;
    ASSERT_TRUE(_client.SendMsg(c.kind, ScriptedStunServer::kAddress2H, _server.Port2(), 7, answer,
                                1000, 10000, sent));
    EXPECT_EQ(sent, 1u);
    EXPECT_EQ(answer.msgHdr.id.octet[0], 7);
    ASSERT_TRUE(answer.hasMappedAddress);
    EXPECT_EQ(answer.mappedAddress.ipv4.addr, kLoopbackH);
    EXPECT_EQ(answer.mappedAddress.ipv4.port, _clientPort);
    EXPECT_EQ(_client.GetServerAddress().addr, c.answerFromH);
    EXPECT_EQ(_client.GetServerAddress().port, c.fromPort1 ? _server.Port1() : _server.Port2());
    EXPECT_EQ(_server.CountForTest(c.test), 1u);
    EXPECT_EQ(_server.Count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StunClientKinds,
    ::testing::Values(KindCase{StunClient::MSG_Ping, 6, ScriptedStunServer::kAddress2H, false},
                      KindCase{StunClient::MSG_ChangePort, 5, ScriptedStunServer::kAddress2H, true},
                      KindCase{StunClient::MSG_ChangePortChangeIP, 4,
                               ScriptedStunServer::kAddress1H, true}));

// ---- Retries and late answers ----

TEST_F(StunClientTest, SilentServerGetsTheRequestAgainAfterEveryEmptyWait) {
    Script([](ScriptedStunServer::Script& s) { s.silent = true; });
    TraceCapture traces;
    StunMessage answer;
    unsigned long sent = 0;
    // One send, then one after each empty 250 ms wait. A total just short
    // of eight waits keeps the count at 9 at most however the clock's
    // milliseconds fall; below that it depends on how promptly waits end.
    EXPECT_FALSE(_client.SendMsg(StunClient::MSG_Ping, kLoopbackH, _server.Port1(), 1, answer, 250,
                                 1900, sent));
    EXPECT_GE(sent, 2u);
    EXPECT_LE(sent, 9u);
    EXPECT_EQ(_server.Count(), sent);
    EXPECT_FALSE(answer.hasMappedAddress);
    EXPECT_EQ(traces.Count("SendMsg(): bResponse is FALSE"), 1u) << traces.Dump();
    // No answer came: the server address is still the destination.
    EXPECT_EQ(_client.GetServerAddress().addr, kLoopbackH);
    EXPECT_EQ(_client.GetServerAddress().port, _server.Port1());
}

TEST_F(StunClientTest, ServerAnsweringTheThirdRequestCountsThree) {
    Script([](ScriptedStunServer::Script& s) { s.answerOnlyRequest = 3; });
    StunMessage answer;
    unsigned long sent = 0;
    // Waits long enough that the third request's answer is in before a fourth
    // is due, even on a loaded machine.
    ASSERT_TRUE(_client.SendMsg(StunClient::MSG_Ping, kLoopbackH, _server.Port1(), 1, answer, 1000,
                                20000, sent));
    EXPECT_EQ(sent, 3u);
    EXPECT_EQ(_server.Count(), 3u);
    EXPECT_EQ(answer.mappedAddress.ipv4.port, _clientPort);
}

TEST_F(StunClientTest, LateAnswerWithAnEarlierIdCausesNoNewSend) {
    // Every answer is preceded by one to an earlier request (id 5).
    Script([](ScriptedStunServer::Script& s) { s.staleAnswerId = 5; });
    TraceCapture traces;
    StunMessage answer;
    unsigned long sent = 0;
    ASSERT_TRUE(_client.SendMsg(StunClient::MSG_Ping, kLoopbackH, _server.Port1(), 6, answer, 1000,
                                10000, sent));
    EXPECT_EQ(answer.msgHdr.id.octet[0], 6);
    EXPECT_EQ(sent, 1u);
    EXPECT_EQ(_server.Count(), 1u);
    // Both answers were read: the late one was taken and passed over.
    EXPECT_EQ(traces.Count("Response():  from 127.0.0.1:"), 2u) << traces.Dump();
}

// ---- Abort ----

struct AbortCase {
    int abortFromPoll;
    unsigned long sent;
};

void PrintTo(const AbortCase& c, std::ostream* out) {
    *out << "abort from poll " << c.abortFromPoll;
}

class StunClientAbort : public StunClientTest, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(StunClientAbort, AbortEndsTheExchangeAtItsNextWait) {
    Script([](ScriptedStunServer::Script& s) { s.silent = true; });
    CountingAbort abort(GetParam().abortFromPoll);
    StunClient client(&abort);
    unsigned short port = 0;
    ASSERT_TRUE(client.Bind(kLoopbackH, port));
    StunMessage answer;
    unsigned long sent = 0;
    EXPECT_FALSE(client.SendMsg(StunClient::MSG_Ping, kLoopbackH, _server.Port1(), 1, answer, 100,
                                60000, sent));
    EXPECT_EQ(sent, GetParam().sent);
    EXPECT_EQ(abort.Polls(), GetParam().abortFromPoll);
    EXPECT_EQ(_server.Count(), sent);
}

// The first request goes out before the first poll; each further poll
// follows one empty wait and one more request.
INSTANTIATE_TEST_SUITE_P(Polls, StunClientAbort,
                         ::testing::Values(AbortCase{1, 1}, AbortCase{3, 3}));

// ---- Requests that cannot go out ----

TEST_F(StunClientTest, UnboundClientFailsWithoutSending) {
    StunClient unbound(nullptr);
    TraceCapture traces;
    StunMessage answer;
    unsigned long sent = 5;
    EXPECT_FALSE(unbound.SendMsg(StunClient::MSG_ChangePort, kLoopbackH, _server.Port1(), 1, answer,
                                 100, 1000, sent));
    EXPECT_EQ(sent, 0u);
    EXPECT_TRUE(traces.Contains("StunClient::ChangePort(): SendRequest() failed"));
    EXPECT_TRUE(traces.Contains("SendMsg(): ChangePort() returned false"));
    EXPECT_EQ(_server.Count(), 0u);
}

TEST_F(StunClientTest, ZeroAddressOrPortIsRefusedWithItsAssertions) {
    StunMessage answer;
    unsigned long sent = 0;
    {
        ExpectAssertion ping("addrH && portH");
        ExpectAssertion address("stunAddr.addr != 0");
        EXPECT_FALSE(_client.SendMsg(StunClient::MSG_Ping, 0, _server.Port1(), 1, answer, 100, 1000,
                                     sent));
        EXPECT_EQ(ping.Seen(), 1u);
        EXPECT_EQ(address.Seen(), 1u);
    }
    {
        // Only the send itself checks a change-port request.
        ExpectAssertion port("stunAddr.port != 0");
        EXPECT_FALSE(_client.ChangePort(kLoopbackH, 0, 1));
        EXPECT_EQ(port.Seen(), 1u);
    }
    EXPECT_EQ(_server.Count(), 0u);
}

// ---- Response ----

TEST_F(StunClientTest, ResponseTakesOnlyAParsedDatagramAndItsSource) {
    UdpSink other;
    ASSERT_NE(other.Port(), 0);
    ASSERT_TRUE(_client.Ping(kLoopbackH, _server.Port1(), 1));
    StunMessage answer;
    ASSERT_TRUE(_client.Response(answer, 5000));
    ASSERT_EQ(_client.GetServerAddress().port, _server.Port1());

    TraceCapture traces;
    const sockaddr_in to = SocketUtilities::GetSocketAddressH(kLoopbackH, _clientPort);
    const std::string garbage = "not a STUN message at all";
    ASSERT_EQ(sendto(other.Fd(), garbage.data(), garbage.size(), 0,
                     reinterpret_cast<const sockaddr*>(&to), sizeof(to)),
              static_cast<ssize_t>(garbage.size()));
    EXPECT_FALSE(_client.Response(answer, 5000));
    EXPECT_TRUE(traces.Contains("StunClient::Response(): stunParseMessage() failed"));
    EXPECT_EQ(_client.GetServerAddress().port, _server.Port1()) << "a refused datagram moves nothing";

    // Nothing more arrives: an empty wait.
    EXPECT_FALSE(_client.Response(answer, 50));
}

// ---- Hairpin ----

TEST_F(StunClientTest, HairPinReachesTheOtherClientThroughItsAddress) {
    StunClient second(nullptr);
    unsigned short secondPort = 0;
    ASSERT_TRUE(second.Bind(kLoopbackH, secondPort));
    EXPECT_TRUE(StunClient::TestHairPin(_client, kLoopbackH, _clientPort, second, kLoopbackH,
                                        secondPort, 1000, 10000, nullptr));
}

TEST_F(StunClientTest, HairPinToAddressesLeadingNowhereIsFalse) {
    StunClient second(nullptr);
    unsigned short secondPort = 0;
    ASSERT_TRUE(second.Bind(kLoopbackH, secondPort));
    UdpSink nowhere;
    ASSERT_NE(nowhere.Port(), 0);
    EXPECT_FALSE(StunClient::TestHairPin(_client, kLoopbackH, nowhere.Port(), second, kLoopbackH,
                                         nowhere.Port(), 50, 300, nullptr));

    CountingAbort abort(1);
    EXPECT_FALSE(StunClient::TestHairPin(_client, kLoopbackH, _clientPort, second, kLoopbackH,
                                         secondPort, 1000, 10000, &abort));
    EXPECT_EQ(abort.Polls(), 1);
}

}  // namespace
