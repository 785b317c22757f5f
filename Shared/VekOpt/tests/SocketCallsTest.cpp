// The socket utilities reach other hosts through the installed calls: the
// system's until some are installed, never around a proxy the configuration
// has switched on. Real sockets on 127.0.0.1; the settings are a small
// stand-in for the configuration manager.

#include "LoopbackSockets.h"
#include "SharedConfiguration.h"
#include "SocketCalls.h"
#include "SocketUtils.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <map>
#include <unistd.h>

namespace {

// In network byte order, as sockaddr_in stores it, so results compare without conversion.
const uint32_t kLoopbackN = htonl(INADDR_LOOPBACK);
constexpr int kConnectSeconds = 30;
constexpr int kAcceptMilliSeconds = 30000;

// Only the `on` flag varies; the proxy configuration is a default one and the credentials are
// cleared.
class TestProxySettings : public ProxySettings {
public:
    bool IsNetworkProxyOn() const override { return on; }
    ProxyConfig CurrentNetworkProxy() const override { return ProxyConfig(); }
    void NetworkProxyCredentials(VekUtf8String& username, VekUtf8String& password) const override {
        username = VekUtf8String();
        password = VekUtf8String();
    }
    bool on = false;
};

// The configuration source is a plain function and cannot carry the fixture with it, so it finds
// the settings here.
const TestProxySettings* g_settings = nullptr;

SharedConfiguration::Current testConfiguration() {
    SharedConfiguration::Current current;
    // Points at the fixture's live object, so a test can flip `on` without installing the source
    // again.
    current.proxy = g_settings;
    return current;
}

// Calls that count their use and then do the system's.
std::atomic<int> g_connects{0};
std::atomic<int> g_lookUps{0};
std::atomic<int> g_releases{0};

int countingConnect(int socket, const sockaddr* address, socklen_t length) {
    ++g_connects;
    return ::connect(socket, address, length);
}

int countingLookUp(const char* host, const char* service, const addrinfo* hints,
                   addrinfo** result) {
    ++g_lookUps;
    return ::getaddrinfo(host, service, hints, result);
}

void countingRelease(addrinfo* result) {
    ++g_releases;
    ::freeaddrinfo(result);
}

// The order is connect, look-up, release. The last two belong together, since a list from
// getaddrinfo has to go back through freeaddrinfo.
const SocketCalls::Table kCountingCalls = {countingConnect, countingLookUp, countingRelease};

class SocketCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the source is installed, because testConfiguration reads it whenever it is
        // called.
        g_settings = &_settings;
        _previous = SharedConfiguration::Install(testConfiguration);
        g_connects = g_lookUps = g_releases = 0;
    }
    void TearDown() override {
        // Undoes the set-up so that later tests see neither the counting calls nor these settings.
        // The pointer is cleared last, once testConfiguration is no longer the installed source.
        SocketCalls::Install(nullptr);
        SharedConfiguration::Install(_previous);
        g_settings = nullptr;
    }

    // A connection to the listener through SocketUtilities: its descriptor or -1.
    int ConnectTo(const LoopbackListener& listener) {
        sockaddr_in local{};
        return SocketUtilities::TcpConnect(kLoopbackN, htons(listener.Port()), kConnectSeconds,
                                           local);
    }

    // A connection and a look-up of 127.0.0.1 through SocketUtilities, both
    // answered: the look-up's single address is answered.
    uint32_t ConnectAndResolve() {
        LoopbackListener listener;
        const int socket = ConnectTo(listener);
        EXPECT_GE(socket, 0);
        // Accepting shows that the connection really arrived at the listener.
        const int accepted = listener.Accept(kAcceptMilliSeconds);
        EXPECT_GE(accepted, 0);
        close(accepted);
        close(socket);
        std::map<int, int> order;
        EXPECT_TRUE(SocketUtilities::GetRandomizedHostResolution("127.0.0.1", 80, order));
        EXPECT_EQ(order.size(), 1u);
        // The map's value is the address as a signed int in network order; the cast makes it
        // comparable with kLoopbackN. An empty map gives 0, which fails the caller's comparison.
        return order.empty() ? 0 : static_cast<uint32_t>(order.begin()->second);
    }

    TestProxySettings _settings;
    SharedConfiguration::Source _previous = nullptr;
};

TEST_F(SocketCallsTest, WithoutInstalledCallsAndTheProxyOffTheSystemCallsConnectAndResolve) {
    EXPECT_EQ(ConnectAndResolve(), kLoopbackN);
}

TEST_F(SocketCallsTest, WithTheProxyOnAndNoProxyAwareCallsNothingGoesAroundTheProxy) {
    _settings.on = true;
    LoopbackListener listener;
    TraceCapture capture;
    // The listener is open and would accept, so -1 comes from the refusal and not from the
    // network.
    EXPECT_EQ(ConnectTo(listener), -1);
    EXPECT_TRUE(capture.Contains("no proxy-aware socket calls are installed", 3)) << capture.Dump();

    std::map<int, int> order;
    EXPECT_FALSE(SocketUtilities::GetRandomizedHostResolution("127.0.0.1", 80, order));
    EXPECT_TRUE(order.empty());
    // Counted before the direct GetAddrInfo call below, so it covers just the look-up made through
    // SocketUtilities.
    EXPECT_EQ(capture.Count("SocketCalls::GetAddrInfo", 3), 1u) << capture.Dump();

    // A non-null marker that is never dereferenced; finding null afterwards proves that the
    // failing call wrote the result.
    addrinfo* list = reinterpret_cast<addrinfo*>(1);
    EXPECT_EQ(SocketCalls::GetAddrInfo("127.0.0.1", "80", nullptr, &list), EAI_FAIL);
    EXPECT_EQ(list, nullptr);
    // Cleared so that a value left by an earlier call cannot pass for the one Connect must set.
    errno = 0;
    sockaddr_in destination = SocketUtilities::GetSocketAddressN(kLoopbackN, htons(listener.Port()));
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(socket, 0);
    EXPECT_EQ(SocketCalls::Connect(socket, reinterpret_cast<const sockaddr*>(&destination),
                                   sizeof(destination)),
              -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    close(socket);
}

TEST_F(SocketCallsTest, InstalledCallsCarryEveryConnectAndLookUpWhateverTheSetting) {
    SocketCalls::Install(&kCountingCalls);
    for (const bool proxyOn : {false, true}) {
        SCOPED_TRACE(proxyOn ? "proxy on" : "proxy off");
        _settings.on = proxyOn;
        // SetUp clears the counters once per test, but this loop makes two passes. Each pass must
        // count one connect, one look-up and one release, so the address list is given back
        // through the same table that produced it.
        g_connects = g_lookUps = g_releases = 0;
        EXPECT_EQ(ConnectAndResolve(), kLoopbackN);
        EXPECT_EQ(g_connects.load(), 1);
        EXPECT_EQ(g_lookUps.load(), 1);
        EXPECT_EQ(g_releases.load(), 1);
    }
}

}  // namespace
