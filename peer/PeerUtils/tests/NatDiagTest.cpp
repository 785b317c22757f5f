// NAT diagnostics against the scripted STUN server pair on 127.0.0.1 and
// 127.0.0.2: the six test records, the hairpin test, the NAT categories the
// mapped ports and answered tests lead to, server resolution and the cases
// that never send. Counts are asserted, never durations.

#include "CountingAbort.h"
#include "ExpectAssertion.h"
#include "NatDiag.h"
#include "ScriptedStunServer.h"
#include "SocketUtils.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kServer1H = ScriptedStunServer::kAddress1H;
constexpr uint32_t kServer2H = ScriptedStunServer::kAddress2H;
constexpr uint32_t kLoopbackH = kServer1H;

class NatDiagTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!_server.Valid())
            GTEST_SKIP() << "the scripted STUN server cannot bind: " << _server.Error();
    }

    void Script(const std::function<void(ScriptedStunServer::Script&)>& edit) {
        ScriptedStunServer::Script script;
        edit(script);
        _server.SetScript(script);
    }

    // Holds the scripted public ports on 127.0.0.1, so that what the hairpin
    // test sends there reaches no other socket (when a port is taken
    // already, it is left to its owner).
    void HoldMappedPorts(const std::vector<uint16_t>& ports) {
        for (uint16_t port : ports)
            _sinks.push_back(std::make_unique<UdpSink>(port));
    }

    bool Diagnose(tagNatTest tests[kNatTestCount], bool& hairpin,
                  AbortCallback* abort = nullptr) {
        return NatDiagnostics(kLoopbackH, kServer1H, _server.Port1(), kServer2H, _server.Port2(),
                              tests, hairpin, abort);
    }

    uint16_t Analyze(const char* name1, const char* name2, bool& hairpin,
                     AbortCallback* abort = nullptr) {
        return AnalyzeNatType(kLoopbackH, name1, _server.Port1(), name2, _server.Port2(), hairpin,
                              abort);
    }

    // What the server counted of the six tests; equal to Count() when the
    // servers received nothing else.
    size_t SentByAllTests() {
        size_t sum = 0;
        for (int test = 1; test <= kNatTestCount; ++test)
            sum += _server.CountForTest(test);
        return sum;
    }

    ScriptedStunServer _server;
    std::vector<std::unique_ptr<UdpSink>> _sinks;
};

// ---- The six tests ----

TEST_F(NatDiagTest, RecordsOfTheSixTestsAndTheHairpin) {
    tagNatTest tests[kNatTestCount];
    bool hairpin = false;
    ASSERT_TRUE(Diagnose(tests, hairpin));
    // Where each test's answer comes from: the change flags of tests 4 and 5
    // move it to the other address and port, or the other port.
    const struct {
        uint32_t addressH;
        uint16_t portH;
    } source[kNatTestCount] = {
        {kServer1H, _server.Port1()}, {kServer1H, _server.Port2()}, {kServer2H, _server.Port1()},
        {kServer1H, _server.Port1()}, {kServer2H, _server.Port1()}, {kServer2H, _server.Port2()},
    };
    for (int i = 0; i < kNatTestCount; ++i) {
        SCOPED_TRACE("test " + std::to_string(i + 1));
        const tagNatTest& t = tests[i];
        EXPECT_EQ(t.testNumber, static_cast<uint32_t>(i + 1));
        EXPECT_EQ(t.localAddress, kLoopbackH);
        EXPECT_EQ(t.localPort, i < 3 ? tests[0].localPort : tests[3].localPort);
        EXPECT_EQ(t.mappedAddress, kLoopbackH);
        EXPECT_EQ(t.mappedPort, t.localPort);
        EXPECT_EQ(t.sourceAddress, source[i].addressH);
        EXPECT_EQ(t.sourcePort, source[i].portH);
        // Once, unless the machine is so slow that an answer takes longer
        // than the diagnosis's 250 ms wait.
        EXPECT_GE(t.requestsSent, 1u);
        EXPECT_EQ(_server.CountForTest(i + 1), t.requestsSent);
    }
    EXPECT_NE(tests[0].localPort, tests[3].localPort);
    // The two clients reached each other through their reported addresses;
    // nothing of that went to the servers.
    EXPECT_TRUE(hairpin);
    EXPECT_EQ(_server.Count(), SentByAllTests());
}

TEST_F(NatDiagTest, HairpinIsFalseWhenTheReportedMappingsLeadNowhere) {
    UdpSink mapped1, mapped6;
    ASSERT_NE(mapped1.Port(), 0);
    ASSERT_NE(mapped6.Port(), 0);
    Script([&](ScriptedStunServer::Script& s) {
        s.mappedPort[1] = mapped1.Port();
        s.mappedPort[6] = mapped6.Port();
    });
    tagNatTest tests[kNatTestCount];
    bool hairpin = true;
    ASSERT_TRUE(Diagnose(tests, hairpin));
    EXPECT_EQ(tests[0].mappedPort, mapped1.Port());
    EXPECT_EQ(tests[5].mappedPort, mapped6.Port());
    EXPECT_FALSE(hairpin);
}

TEST_F(NatDiagTest, AbortEndsEachTestAtItsFirstWait) {
    Script([](ScriptedStunServer::Script& s) { s.silent = true; });
    // Poll 1 is the diagnosis's own check; each test then sends once and
    // is stopped at the poll before its first wait.
    CountingAbort abort(2);
    tagNatTest tests[kNatTestCount];
    bool hairpin = true;
    ASSERT_TRUE(Diagnose(tests, hairpin, &abort));
    const uint16_t destinationPort[kNatTestCount] = {_server.Port1(), _server.Port2(),
                                                     _server.Port1(), _server.Port2(),
                                                     _server.Port2(), _server.Port2()};
    for (int i = 0; i < kNatTestCount; ++i) {
        SCOPED_TRACE("test " + std::to_string(i + 1));
        EXPECT_EQ(tests[i].requestsSent, 1u);
        EXPECT_EQ(tests[i].mappedAddress, 0u);
        EXPECT_EQ(tests[i].mappedPort, 0u);
        // No answer: the source is the request's destination.
        EXPECT_EQ(tests[i].sourceAddress, i == 0 || i == 1 ? kServer1H : kServer2H);
        EXPECT_EQ(tests[i].sourcePort, destinationPort[i]);
    }
    EXPECT_FALSE(hairpin);
    EXPECT_EQ(_server.Count(), 6u);
    EXPECT_EQ(abort.Polls(), 7);

    CountingAbort again(2);
    EXPECT_EQ(Analyze("127.0.0.1", "127.0.0.2", hairpin, &again), kNatMappingTestFailed);
}

// ---- Runs that never send ----

TEST_F(NatDiagTest, ZeroServerAddressOrPortOrAnAbortAlreadyAskedSendsNothing) {
    TraceCapture traces;
    tagNatTest tests[kNatTestCount];
    bool hairpin = false;
    EXPECT_FALSE(NatDiagnostics(kLoopbackH, 0, _server.Port1(), kServer2H, _server.Port2(), tests,
                                hairpin, nullptr));
    EXPECT_FALSE(NatDiagnostics(kLoopbackH, kServer1H, _server.Port1(), kServer2H, 0, tests,
                                hairpin, nullptr));
    EXPECT_EQ(traces.Count("Invalid parameters used to call NatDiagnostics()", 3), 2u);
    CountingAbort abort(1);
    EXPECT_FALSE(Diagnose(tests, hairpin, &abort));
    EXPECT_EQ(_server.Count(), 0u);
}

struct UntestedCase {
    const char* what;
    const char* name1;
    bool port1Zero;
    bool port2Zero;
};

void PrintTo(const UntestedCase& c, std::ostream* out) { *out << c.what; }

class NatDiagUntested : public NatDiagTest, public ::testing::WithParamInterface<UntestedCase> {};

TEST_P(NatDiagUntested, GivesFFFFWithoutAnyDatagram) {
    const UntestedCase& c = GetParam();
    ExpectAssertion expected("false");
    bool hairpin = true;
    EXPECT_EQ(AnalyzeNatType(kLoopbackH, c.name1, c.port1Zero ? 0 : _server.Port1(), "127.0.0.2",
                             c.port2Zero ? 0 : _server.Port2(), hairpin, nullptr),
              kNatNotTested);
    EXPECT_FALSE(hairpin);
    EXPECT_EQ(expected.Seen(), 1u);
    EXPECT_EQ(_server.Count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Arguments, NatDiagUntested,
                         ::testing::Values(UntestedCase{"port 1 zero", "127.0.0.1", true, false},
                                           UntestedCase{"port 2 zero", "127.0.0.1", false, true},
                                           UntestedCase{"no server 1 name", nullptr, false, false},
                                           UntestedCase{"empty server 1 name", "", false, false}));

TEST_F(NatDiagTest, ClientThatCannotBindGivesFFFF) {
    TraceCapture traces;
    bool hairpin = true;
    // 192.0.2.1 is no address of this machine: binding to it fails, and
    // nothing is sent anywhere.
    EXPECT_EQ(AnalyzeNatType(0xC0000201, "127.0.0.1", _server.Port1(), "127.0.0.2",
                             _server.Port2(), hairpin, nullptr),
              kNatNotTested);
    EXPECT_TRUE(traces.Contains("NatDiagnostics::DoTests: stunClient1.Bind() failed", 3));
    const std::string unable = "Unable to Test NAT against STUN servers <127.0.0.1> & <127.0.0.2> "
                               "at port " + std::to_string(_server.Port1()) + " & " +
                               std::to_string(_server.Port2());
    EXPECT_TRUE(traces.Contains(unable, 3)) << traces.Dump();
    EXPECT_EQ(_server.Count(), 0u);
}

// ---- Server names ----

struct NamesCase {
    const char* what;
    const char* name1;
    const char* name2;
    std::vector<std::string> traces;
};

void PrintTo(const NamesCase& c, std::ostream* out) { *out << c.what; }

class NatDiagNames : public NatDiagTest, public ::testing::WithParamInterface<NamesCase> {};

TEST_P(NatDiagNames, SecondServerWithoutANameIsTheFirstPlusOne) {
    const NamesCase& c = GetParam();
    TraceCapture traces;
    bool hairpin = false;
    EXPECT_EQ(Analyze(c.name1, c.name2, hairpin), kNatNone);
    EXPECT_TRUE(hairpin);
    for (const std::string& trace : c.traces)
        EXPECT_TRUE(traces.Contains(trace, 1)) << trace << "\n" << traces.Dump();
    // Test 3 went to the second address, and every request was one of the
    // six tests.
    EXPECT_GE(_server.CountForTest(3), 1u);
    EXPECT_EQ(_server.Count(), SentByAllTests());
}

INSTANTIATE_TEST_SUITE_P(
    Resolution, NatDiagNames,
    ::testing::Values(
        NamesCase{"both named",
                  "127.0.0.1",
                  "127.0.0.2",
                  {"Successfully resolved IP 127.0.0.1 for Stun 1: <127.0.0.1>",
                   "Successfully resolved IP 127.0.0.2 for Stun 2: <127.0.0.2>",
                   "No NAT detected when testing against STUN servers <127.0.0.1> & <127.0.0.2>"}},
        NamesCase{"second without a name",
                  "127.0.0.1",
                  nullptr,
                  {"Second Stun server not specified, assuming first Stun IP + 1: 127.0.0.2"}},
        NamesCase{"second with an empty name",
                  "127.0.0.1",
                  "",
                  {"Second Stun server not specified, assuming first Stun IP + 1: 127.0.0.2"}},
        NamesCase{"first as a host name",
                  "localhost",
                  nullptr,
                  {"Successfully resolved IP 127.0.0.1 for Stun 1: <localhost>",
                   "Second Stun server not specified, assuming first Stun IP + 1: 127.0.0.2"}}));

// ---- NAT categories ----

struct CategoryCase {
    const char* what;
    uint16_t m1, m2, m3;  // public ports of tests 1 to 3
    bool answer4, answer5;
    uint16_t category;
};

void PrintTo(const CategoryCase& c, std::ostream* out) { *out << c.what; }

class NatCategory : public NatDiagTest, public ::testing::WithParamInterface<CategoryCase> {};

TEST_P(NatCategory, MappedPortsAndAnsweredTestsGiveTheCategory) {
    const CategoryCase& c = GetParam();
    HoldMappedPorts({c.m1, c.m2, c.m3});
    Script([&](ScriptedStunServer::Script& s) {
        s.mappedPort[1] = c.m1;
        s.mappedPort[2] = c.m2;
        s.mappedPort[3] = c.m3;
        s.answerTest[4] = c.answer4;
        s.answerTest[5] = c.answer5;
    });
    bool hairpin = false;
    EXPECT_EQ(Analyze("127.0.0.1", "127.0.0.2", hairpin), c.category)
        << std::hex << "0x" << c.category;
    // Every test reached the server it names; an unanswered test 4 or 5 was
    // sent again after its empty waits.
    for (int test = 1; test <= kNatTestCount; ++test)
        EXPECT_GE(_server.CountForTest(test), 1u) << "test " << test;
    if (!c.answer4) {
        EXPECT_GE(_server.CountForTest(4), 2u);
    }
    if (!c.answer5) {
        EXPECT_GE(_server.CountForTest(5), 2u);
    }
    EXPECT_EQ(_server.Count(), SentByAllTests());
}

INSTANTIATE_TEST_SUITE_P(
    Table, NatCategory,
    ::testing::Values(
        CategoryCase{"cone answering test 4", 40000, 40000, 40000, true, true, 0x1011},
        CategoryCase{"cone answering neither", 40000, 40000, 40000, false, false, 0x1041},
        CategoryCase{"steps of 1", 40000, 40001, 40002, true, true, 0x2111},
        CategoryCase{"steps of 100", 40000, 40100, 40200, false, true, 0x2221},
        CategoryCase{"steps of 100 then 5", 40000, 40100, 40105, false, false, 0x2141},
        CategoryCase{"lower port then higher", 40100, 40000, 40200, true, false, 0x2211},
        CategoryCase{"same port per server address", 40000, 40000, 40001, false, true, 0x2121}),
    [](const ::testing::TestParamInfo<CategoryCase>& info) { return std::to_string(info.index); });

TEST_F(NatDiagTest, NoAnswerToTestTwoIsAFailedMappingTest) {
    Script([](ScriptedStunServer::Script& s) { s.answerTest[2] = false; });
    TraceCapture traces;
    bool hairpin = false;
    EXPECT_EQ(Analyze("127.0.0.1", "127.0.0.2", hairpin), kNatMappingTestFailed);
    EXPECT_TRUE(traces.Contains("NAT test 1 failed with NAT Address 0:0", 3)) << traces.Dump();
    EXPECT_TRUE(traces.Contains(
        "NAT may restrict follow on packets to different ports: stunClient1.SendMsg() failed.", 1));
    EXPECT_GE(_server.CountForTest(2), 2u);
    // The diagnosis went on with the other tests.
    EXPECT_GE(_server.CountForTest(6), 1u);
}

}  // namespace
