// Local-network discovery between two processes on 127.0.0.1: a responder
// process (ZdpDiscoveryResponder) answers probes sent by socat, by plain test
// sockets and by this process's transport manager. Only answers from the
// probed address and port count.

#include "ExpectAssertion.h"
#include "ServiceProcess.h"
#include "ThreadSyncHelpers.h"
#include "TraceCapture.h"
#include "ZdpManager.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include "TestTree.h"

namespace {

constexpr int kResponderId = 12345;
// Long enough for a loaded machine; a probe that is answered returns at once.
constexpr unsigned kAnsweredProbeTimeoutSeconds = 20;
constexpr int kReceiveTimeoutMilliSeconds = 20000;

// A UDP socket on 127.0.0.1 and a port the system chose.
class UdpSocket {
public:
    UdpSocket() {
        _fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (bind(_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            _port = ntohs(address.sin_port);
    }
    ~UdpSocket() { close(_fd); }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    uint16_t Port() const { return _port; }

    bool SendTo(uint16_t port, const std::string& bytes) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        return sendto(_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                      sizeof(to)) == static_cast<ssize_t>(bytes.size());
    }

    // One datagram within the time (0: only one already queued); false when none.
    bool Receive(std::string& bytes, uint16_t* fromPort = nullptr,
                 int timeoutMilliSeconds = kReceiveTimeoutMilliSeconds) {
        pollfd entry{_fd, POLLIN, 0};
        if (poll(&entry, 1, timeoutMilliSeconds) != 1)
            return false;
        char buffer[2048];
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        const ssize_t received = recvfrom(_fd, buffer, sizeof(buffer), MSG_DONTWAIT,
                                          reinterpret_cast<sockaddr*>(&from), &length);
        if (received < 0)
            return false;
        bytes.assign(buffer, static_cast<size_t>(received));
        if (fromPort)
            *fromPort = ntohs(from.sin_port);
        return true;
    }

private:
    int _fd = -1;
    uint16_t _port = 0;
};

std::string responseFor(int id) { return "ZdpUdpDiscoveryResponse:" + std::to_string(id); }

uint32_t loopbackN() { return htonl(INADDR_LOOPBACK); }

// Waits for the probe's first request at the probed address, then answers it
// with the right id from another socket. The probe's port, or 0 when no
// request came.
uint16_t forgeAnswer(UdpSocket& probed, UdpSocket& forger) {
    std::string request;
    uint16_t probePort = 0;
    if (!probed.Receive(request, &probePort))
        return 0;
    forger.SendTo(probePort, responseFor(kResponderId));
    return probePort;
}

// The responder process, started for each test and stopped cleanly after it.
class DiscoveryTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_folder.Valid());
        const std::string log = _folder.File("responder.log");
        std::string error;
        ASSERT_TRUE(_responder.Start({BuildTreePath(ZDP_DISCOVERY_RESPONDER), std::to_string(kResponderId)}, log,
                                     error))
            << error;
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::string text = ReadTextFile(log);
                const size_t at = text.find("port ");
                const size_t end = text.find('\n', at);
                if (at == std::string::npos || end == std::string::npos)
                    return false;
                _port = static_cast<uint16_t>(std::stoi(text.substr(at + 5, end - at - 5)));
                return true;
            },
            std::chrono::seconds(30)))
            << ReadTextFile(log);
        ASSERT_NE(_port, 0);
    }

    void TearDown() override {
        // Its exit status is the check: it notices the stop within a second,
        // and is given as long as its sanitizer build's exit work takes.
        const int status = _responder.Stop(ServiceProcess::kCleanExitMilliSeconds);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "responder status " << status;
    }

    uint16_t _port = 0;  // host order

private:
    TempFolder _folder{"zdp-discovery"};
    ServiceProcess _responder;
};

TEST_F(DiscoveryTest, SocatReceivesTheExactResponse) {
    std::string output;
    // socat gives the answer one second after its input ended; a loaded
    // machine may need another try.
    for (int attempt = 0; attempt < 3 && output.empty(); ++attempt) {
        ASSERT_EQ(RunProgram({"socat", "-t1", "-", "UDP:127.0.0.1:" + std::to_string(_port)},
                             "ZdpUdpDiscoveryRequest", &output, ProgramErrors::Passed),
                  0);
    }
    EXPECT_EQ(output, "ZdpUdpDiscoveryResponse:12345");
    EXPECT_EQ(output.size(), 29u);
}

// The responder reads its socket in order: once the later, exact request
// has its answer, any answer to the earlier datagrams would already be
// queued at their sender.
TEST_F(DiscoveryTest, OnlyTheExactRequestIsAnswered) {
    UdpSocket other;
    UdpSocket exact;
    const std::string unanswered[] = {
        std::string("ZdpUdpDiscoveryRequest\0", 23),
        "",
        "ZdpUdpDiscoveryReques",
        "zdpudpdiscoveryrequest",
        "ZdpUdpDiscoveryRequest ",
        std::string(1500, 'Z'),
    };
    for (const std::string& bytes : unanswered)
        ASSERT_TRUE(other.SendTo(_port, bytes));
    ASSERT_TRUE(exact.SendTo(_port, "ZdpUdpDiscoveryRequest"));
    std::string answer;
    uint16_t from = 0;
    ASSERT_TRUE(exact.Receive(answer, &from));
    EXPECT_EQ(answer, responseFor(kResponderId));
    EXPECT_EQ(from, _port);
    EXPECT_FALSE(other.Receive(answer, nullptr, 0)) << "answered: " << answer;
}

TEST_F(DiscoveryTest, ProbeIsTrueOnlyForTheRightId) {
    ZdpManager manager(true, kAnsweredProbeTimeoutSeconds);
    ASSERT_TRUE(manager.Initialize());
    TraceCapture capture;
    EXPECT_TRUE(manager.TryUdpDiscovery(loopbackN(), htons(_port), kResponderId));
    const std::string destination = "127.0.0.1:" + std::to_string(_port);
    EXPECT_TRUE(capture.Contains("ZdpManager::TryUdpDiscovery(): discovery successful for " + destination, 1));
    EXPECT_TRUE(capture.Contains("ZdpManager::TryUdpDiscovery(): discoveryId=12345 remoteZdpUdpDiscoveryServerId=12345", 1));
    EXPECT_FALSE(manager.TryUdpDiscovery(loopbackN(), htons(_port), kResponderId + 1));
    EXPECT_TRUE(capture.Contains("ZdpManager::TryUdpDiscovery(): discovery failed for " + destination, 1));
}

TEST_F(DiscoveryTest, ProbeGoesOnWithoutADiscoverySocketOfItsOwn) {
    ZdpManager manager(false, kAnsweredProbeTimeoutSeconds);
    ExpectAssertion expected("_udpDiscoveryServerLocalPort != 0");
    EXPECT_TRUE(manager.TryUdpDiscovery(loopbackN(), htons(_port), kResponderId));
    EXPECT_EQ(expected.Seen(), 1u);
}

// A relay stands at the probed address: when the probe's first request
// reaches it, a third socket first sends the probe a correct-looking answer,
// then the relay passes the request to the real responder and its answer
// back to the probe, from the probed address.
TEST_F(DiscoveryTest, ForgedAnswerArrivingFirstIsIgnored) {
    ZdpManager manager(true, kAnsweredProbeTimeoutSeconds);
    ASSERT_TRUE(manager.Initialize());
    UdpSocket relay;
    UdpSocket forger;
    std::thread relaying([&] {
        const uint16_t probePort = forgeAnswer(relay, forger);
        if (probePort == 0)
            return;
        relay.SendTo(_port, "ZdpUdpDiscoveryRequest");
        std::string answer;
        uint16_t from = 0;
        while (relay.Receive(answer, &from))
            if (from == _port) {
                relay.SendTo(probePort, answer);
                return;
            }
    });
    TraceCapture capture;
    const bool found = manager.TryUdpDiscovery(loopbackN(), htons(relay.Port()), kResponderId);
    relaying.join();
    EXPECT_TRUE(found);
    EXPECT_EQ(capture.Count("ZdpManager::TryUdpDiscovery(): ignored a datagram from 127.0.0.1:" +
                                std::to_string(forger.Port()) + " while probing 127.0.0.1:" +
                                std::to_string(relay.Port()),
                            2),
              1u)
        << capture.Dump();
}

}  // namespace

// Probes of addresses that never answer: these need no responder process.
namespace {

TEST(DiscoveryProbe, SilentAddressIsFalseAfterTheTimeOut) {
    ZdpManager manager(true, 1);
    ASSERT_TRUE(manager.Initialize());
    UdpSocket silent;
    TraceCapture capture;
    EXPECT_FALSE(manager.TryUdpDiscovery(loopbackN(), htons(silent.Port()), kResponderId));
    EXPECT_TRUE(capture.Contains("ZdpManager::TryUdpDiscovery(): result=0 isTimeout=1 ", 1));
    // All four copies of the request reached the address.
    std::string request;
    for (int copy = 0; copy < 4; ++copy) {
        ASSERT_TRUE(silent.Receive(request, nullptr, 0)) << copy;
        EXPECT_EQ(request, "ZdpUdpDiscoveryRequest");
    }
}

TEST(DiscoveryProbe, ForgedAnswerForASilentAddressIsIgnored) {
    ZdpManager manager(true, 3);
    ASSERT_TRUE(manager.Initialize());
    UdpSocket silent;
    UdpSocket forger;
    std::thread forging([&] { forgeAnswer(silent, forger); });
    TraceCapture capture;
    EXPECT_FALSE(manager.TryUdpDiscovery(loopbackN(), htons(silent.Port()), kResponderId));
    forging.join();
    EXPECT_TRUE(capture.Contains("ZdpManager::TryUdpDiscovery(): ignored a datagram from 127.0.0.1:" +
                                     std::to_string(forger.Port()),
                                 2))
        << capture.Dump();
}

// The responder's traces, in this process: what a peer sent is traced only
// as printable text, at most 128 bytes of it.
TEST(DiscoveryResponder, TracesWhatItReceived) {
    ZdpManager manager(true, 5);
    TraceCapture capture;
    ASSERT_TRUE(manager.Startup(false));
    const uint16_t port = ntohs(manager.GetUdpDiscoveryPort());
    UdpSocket other;
    UdpSocket asking;
    ASSERT_TRUE(other.SendTo(port, ""));
    ASSERT_TRUE(other.SendTo(port, std::string("Zdp\x01\0\xFFxyz\n", 10)));
    ASSERT_TRUE(other.SendTo(port, std::string(200, 'A')));
    ASSERT_TRUE(asking.SendTo(port, "ZdpUdpDiscoveryRequest"));
    std::string answer;
    ASSERT_TRUE(asking.Receive(answer));
    EXPECT_EQ(answer, responseFor(manager.GetUdpDiscoveryId()));
    manager.Shutdown();
    EXPECT_TRUE(manager.WaitShutdownCompletion());
    const std::string prefix = "ZdpManager::Process(): UDP Discovery server: ";
    EXPECT_EQ(capture.Count(prefix + "received empty Discovery request message ", 0), 1u);
    EXPECT_EQ(capture.Count(prefix + "received unexpected Discovery request message <Zdp...xyz.>", 0), 1u);
    EXPECT_EQ(capture.Count(prefix + "received unexpected Discovery request message <" +
                                std::string(128, 'A') + ">",
                            0),
              1u)
        << capture.Dump();
    EXPECT_EQ(capture.Count("ZdpManager::Process(): receive discovery request message from <127.0.0.1:" +
                                std::to_string(asking.Port()) + ">",
                            0),
              1u);
}

}  // namespace
