// The usage reporter against a TLS listener on 127.0.0.1 that plays the
// connection server with a throw-away authority. Its waits run on the
// millisecond clock, which the tests freeze and step: every report's
// arrival is pinned to the clock reading at which it was sent.

#include "ClientConnection.h"
#include "Command.h"
#include "EngineTestSupport.h"
#include "LoopbackSockets.h"
#include "MetricsProcessor.h"
#include "MetricsUtils.h"
#include "TlsMessageServer.h"
#include "TlsTestSupport.h"
#include "VekClock.h"
#include "VekPortC.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <poll.h>
#include <unistd.h>

namespace {

using namespace enginetest;

constexpr uint32_t kStart = 1000000;
constexpr uint32_t kMinute = MetricsProcessor::kMinuteMilliSeconds;
constexpr uint32_t kTwelveHours = MetricsProcessor::kReportIntervalMilliSeconds;
constexpr const char* kMinuteWait = "MetricsProcessor::Process: sleep 1min";
constexpr const char* kLongWait = "MetricsProcessor::Process: sleep 43200 s";

class MetricsReport : public ::testing::Test {
protected:
    MetricsReport() : _setup(true) {}

    void SetUp() override {
        ASSERT_TRUE(_folder.Valid());
        std::string error;
        ASSERT_TRUE(_pki.Create(_folder.Path(), error)) << error;
        _serverContext = MakeServerContext(_pki.serverCertificate, _pki.serverKey);
        ASSERT_NE(_serverContext, nullptr);
        _server = std::make_unique<TlsMessageServer>(
            _serverContext.get(), [this](SSL* ssl, std::string& received) { readReport(ssl, received); });
    }

    void TearDown() override {
        stop();
        TheTestClock().ReleaseSteady();
    }

    // The engine's configuration with the connection server at `port`.
    void configure(uint16_t port) {
        CommonSection common;
        common.serverName = TestPki::kServerName;
        common.tcpPort = port;
        ASSERT_TRUE(_setup.Init(common.Xml() +
                                ClientSection(RelativeToResourceFolder(_pki.caCertificate))))
            << _capture.Dump();
        _setup.SetAccount("alice", "Den");
        ASSERT_TRUE(TheConfig->SetPassword(VekUtf8String(_password)));
        // As the network scan leaves them.
        ASSERT_TRUE(TheConfig->SetConnectionServerResolvedIp(htonl(INADDR_LOOPBACK)));
        ASSERT_TRUE(TheConfig->SetLocalIp(htonl(INADDR_LOOPBACK)));
    }

    void start() {
        TheTestClock().FreezeSteadyAt(kStart);
        _processor = std::make_unique<MetricsProcessor>();
        ASSERT_TRUE(_processor->Startup(false));
    }

    void stop() {
        if (!_processor)
            return;
        _processor->Shutdown();
        _processor->WaitShutdownCompletion();
        _processor.reset();
    }

    // As the connection server: one framed report (kept with its prefix),
    // then the close. When watched, whether the client closed before this
    // side did is counted (a second's grace after the report).
    void readReport(SSL* ssl, std::string& received) {
        std::string message;
        if (!TlsMessageServer::ReadFramed(ssl, message))
            return;
        received.push_back(static_cast<char>(message.size() >> 8));
        received.push_back(static_cast<char>(message.size() & 0xff));
        received += message;
        if (!_watchClientClose)
            return;
        pollfd client{SSL_get_fd(ssl), POLLRDHUP, 0};
        if (poll(&client, 1, 1000) > 0 && (client.revents & (POLLRDHUP | POLLHUP | POLLERR)))
            ++_clientClosedFirst;
    }

    // Waits for report `count` and checks it; the clock reading it came at.
    uint32_t report(size_t count) {
        EXPECT_TRUE(_server->WaitForConnections(count)) << _capture.Dump();
        const auto connections = _server->Connections();
        if (connections.size() < count)
            return 0;
        const TlsMessageServer::Connection& connection = connections[count - 1];
        EXPECT_TRUE(connection.handshake);
        const std::string& framed = connection.received;
        EXPECT_GE(framed.size(), 4u);
        if (framed.size() < 4)
            return 0;
        const size_t length = (static_cast<unsigned char>(framed[0]) << 8) |
                              static_cast<unsigned char>(framed[1]);
        EXPECT_EQ(length + 2, framed.size()) << "one framed message, nothing else";
        EXPECT_EQ(framed.substr(2, 2), "\x1f\x8b");
        XmlCommandReport* parsed = nullptr;
        EXPECT_TRUE(XmlAllocateAndDeserialize(framed.data() + 2, length, &parsed, 0));
        std::unique_ptr<XmlCommandReport> decoded(parsed);
        if (decoded) {
            EXPECT_EQ(decoded->peer.screenName, "alice");
            EXPECT_EQ(decoded->peer.location, "Den");
            EXPECT_EQ(decoded->password, _password);
            EXPECT_TRUE(decoded->metrics);
            if (decoded->metrics) {
                EXPECT_EQ(decoded->metrics->size(), MetricsUtils::GetAllMetrics().size());
            }
        }
        return connection.acceptedAt;
    }

    TraceCapture _capture;
    TempFolder _folder{"halvane-metrics"};
    TestPki _pki;
    SslContextPtr _serverContext;
    std::unique_ptr<TlsMessageServer> _server;
    EngineSetup _setup;
    const std::string _password = "pw-" + RandomToken(16);
    std::unique_ptr<MetricsProcessor> _processor;
    std::atomic<bool> _watchClientClose{false};
    std::atomic<int> _clientClosedFirst{0};
};

TEST_F(MetricsReport, WithoutAPlayTheNextReportFollowsTheFirstPlayWithinAMinute) {
    configure(_server->Port());
    ASSERT_EQ(TheConfig->GetLastPlayedTime(), 0);
    start();
    EXPECT_EQ(report(1), kStart);
    EXPECT_TRUE(_capture.Contains("MetricsProcessor::Initialize()", 0));
    // The client traces its success after the server has read the report.
    EXPECT_TRUE(WaitForTrace(_capture, "Successfully sent rpt to RdV server", 1))
        << _capture.Dump();

    // 719 minutes on, the last minute wait has begun and no report has left.
    ASSERT_TRUE(WaitForTrace(_capture, kMinuteWait, 1));
    TheTestClock().FreezeSteadyAt(kStart + 719 * kMinute);
    ASSERT_TRUE(WaitForTrace(_capture, kMinuteWait, 720));
    EXPECT_EQ(_server->Connections().size(), 1u);
    TheTestClock().FreezeSteadyAt(kStart + 720 * kMinute);
    EXPECT_EQ(report(2), kStart + 720 * kMinute);

    // A play during the next round's third minute: the report follows at
    // the end of that minute.
    const uint32_t round = kStart + 720 * kMinute;
    ASSERT_TRUE(WaitForTrace(_capture, kMinuteWait, 721));
    TheTestClock().FreezeSteadyAt(round + 2 * kMinute);
    ASSERT_TRUE(WaitForTrace(_capture, kMinuteWait, 723));
    MetricsUtils::SetLastPlayedTime();
    TheTestClock().FreezeSteadyAt(round + 3 * kMinute);
    EXPECT_EQ(report(3), round + 3 * kMinute);

    // From then on every twelve hours, without minute waits.
    ASSERT_TRUE(WaitForTrace(_capture, kLongWait, 1));
    EXPECT_EQ(_capture.Count(kMinuteWait), 723u);
    TheTestClock().FreezeSteadyAt(round + 3 * kMinute + kTwelveHours);
    EXPECT_EQ(report(4), round + 3 * kMinute + kTwelveHours);
    EXPECT_EQ(_capture.Count(kMinuteWait), 723u);
}

TEST_F(MetricsReport, WithAPlayRecordedOneReportAtStartAndOneEveryTwelveHours) {
    configure(_server->Port());
    MetricsUtils::SetLastPlayedTime();
    start();
    EXPECT_EQ(report(1), kStart);
    for (uint32_t n = 1; n <= 2; ++n) {
        ASSERT_TRUE(WaitForTrace(_capture, kLongWait, n));
        EXPECT_EQ(_server->Connections().size(), n);
        TheTestClock().FreezeSteadyAt(kStart + n * kTwelveHours);
        EXPECT_EQ(report(n + 1), kStart + n * kTwelveHours);
    }
    EXPECT_FALSE(_capture.Contains(kMinuteWait));
    stop();
    EXPECT_TRUE(_capture.Contains("MetricsProcessor::Process() is returning", 1));
}

TEST_F(MetricsReport, AFailedConnectionIsTracedAndWaitsForTheNextTurn) {
    ClosedLoopbackPort closed;
    configure(closed.Port());
    start();
    const std::string failure = "Error in connect( 127.0.0.1:" + std::to_string(closed.Port()) + " )";
    ASSERT_TRUE(WaitForTrace(_capture, failure, 1));
    EXPECT_TRUE(_capture.Contains(
        "Peer is going to send rpt command to RdV server 127.0.0.1:" +
            std::to_string(closed.Port()),
        1));
    ASSERT_TRUE(WaitForTrace(_capture, kMinuteWait, 1));
    EXPECT_EQ(_capture.Count(failure), 1u);
    TheTestClock().FreezeSteadyAt(kStart + 720 * kMinute);
    ASSERT_TRUE(WaitForTrace(_capture, failure, 2));
    EXPECT_FALSE(_capture.Contains("Successfully sent rpt"));
    EXPECT_EQ(_server->Connections().size(), 0u);
}

// The program stops while the report's connection is still being made (a
// server that takes the connection and never answers the handshake): the
// report is given up without an error.
TEST_F(MetricsReport, AStopDuringTheConnectGivesTheReportUpWithoutAnError) {
    LoopbackListener silent;
    configure(silent.Port());
    start();
    ASSERT_TRUE(WaitForTrace(_capture, "Peer is going to send rpt command to RdV server", 1));
    const int taken = silent.Accept(30000);
    ASSERT_GE(taken, 0);
    stop();
    close(taken);
    EXPECT_TRUE(_capture.Contains("the report is given up, the program is stopping", 1));
    EXPECT_FALSE(_capture.Contains("Error in connect"));
}

TEST_F(MetricsReport, TheReportWaitsForTheServersAddressInsteadOfFailing) {
    configure(_server->Port());
    // An engine start clears the address until its network scan found it.
    ASSERT_TRUE(TheConfig->SetConnectionServerResolvedIp(0));
    start();
    ASSERT_TRUE(WaitForTrace(_capture, "the report waits for the connection server's address", 1));
    ASSERT_TRUE(TheConfig->SetConnectionServerResolvedIp(htonl(INADDR_LOOPBACK)));
    EXPECT_EQ(report(1), kStart);
    EXPECT_FALSE(_capture.Contains("Error in connect"));
}

TEST_F(MetricsReport, ThePasswordTravelsOnlyInsideTlsAndNeverIntoTheLog) {
    RecordingRelay relay(_server->Port());
    configure(relay.Port());
    start();
    report(1);
    ASSERT_TRUE(WaitForTrace(_capture, kMinuteWait, 1));
    stop();
    const auto connections = _server->Connections();
    ASSERT_EQ(connections.size(), 1u);
    const std::string wire = relay.FromClients();
    // The handshake and the message went through the relay, encrypted.
    EXPECT_GT(wire.size(), connections[0].received.size());
    EXPECT_EQ(wire.find(connections[0].received.substr(2)), std::string::npos);
    EXPECT_EQ(wire.find(_password), std::string::npos);
    EXPECT_TRUE(_capture.Contains("", 0)) << "the capture holds debug records";
    EXPECT_EQ(_capture.Dump().find(_password), std::string::npos);
}

TEST_F(MetricsReport, TheReporterLeavesTheCloseToTheServerSoSessionTicketsCannotResetIt) {
    // TLS 1.3 session tickets follow the handshake; a client that closed
    // with them unread would reset the connection, and the server could
    // lose the report it had not read yet.
    SSL_CTX_set_num_tickets(_serverContext.get(), 2);
    _watchClientClose = true;
    configure(_server->Port());
    MetricsUtils::SetLastPlayedTime();
    start();
    EXPECT_EQ(report(1), kStart);
    ASSERT_TRUE(WaitForTrace(_capture, kLongWait, 1));
    EXPECT_EQ(_clientClosedFirst.load(), 0);
    EXPECT_FALSE(_capture.Contains("did not close after the report"));
}

}  // namespace
