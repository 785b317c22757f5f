// The proxy-aware socket calls: fake-address resolution, and vek_connect
// through scripted proxies on 127.0.0.1.

#include "ExpectAssertion.h"
#include "NetworkProxy.h"
#include "ProxyTestSupport.h"
#include "ServiceProcess.h"
#include "SocketUtils.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

namespace {

const std::string kNoAuthGreeting = Bytes({0x05, 0x01, 0x00});
const std::string kReplyIPv4 = Bytes({0x05, 0x00, 0x00, 0x01, 127, 0, 0, 1, 0x1F, 0x90});

struct Socket {
    Socket() : fd(SocketUtilities::Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {}
    ~Socket() {
        if (fd >= 0)
            close(fd);
    }
    int fd;
};

TEST(ProxyCallsTest, ResolutionTableHandsOutStableIndices) {
    ResolutionTable table;
    EXPECT_EQ(1, table.GetIp("alpha.example"));
    EXPECT_EQ(2, table.GetIp("beta.example"));
    EXPECT_EQ(1, table.GetIp("alpha.example"));
    std::string name;
    EXPECT_TRUE(table.GetHostname(2, name));
    EXPECT_EQ("beta.example", name);
    EXPECT_FALSE(table.GetHostname(0, name));  // reserved
    EXPECT_FALSE(table.GetHostname(3, name));

    TraceCapture capture;
    ResolutionTable small(3);
    EXPECT_EQ(1, small.GetIp("a"));
    EXPECT_EQ(2, small.GetIp("b"));
    EXPECT_EQ(-1, small.GetIp("c"));
    EXPECT_EQ(2, small.GetIp("b"));
    EXPECT_TRUE(capture.Contains(
        "ResolutionTable::GetIp(): Internal host resulution table is full. Failed to add host c", 3));
}

TEST(ProxyCallsTest, GetaddrinfoWithProxyGivesFakeAddresses) {
    ScopedProxyConfig config;
    config.Use(ProxyConfig::SOCKS5, 1, "", "");
    TraceCapture capture;

    sockaddr_in first = FakeAddressOf("media.example", "8443");
    sockaddr_in again = FakeAddressOf("media.example", "8443");
    sockaddr_in other = FakeAddressOf("other.example", nullptr);
    const uint32_t indexH = ntohl(first.sin_addr.s_addr);
    EXPECT_EQ(AF_INET, first.sin_family);
    EXPECT_EQ(8443, ntohs(first.sin_port));
    EXPECT_EQ(0, ntohs(other.sin_port));
    EXPECT_GT(indexH, 0u);
    EXPECT_LT(indexH, 1u << 24) << "fake addresses lie in 0.0.0.0/8";
    EXPECT_EQ(first.sin_addr.s_addr, again.sin_addr.s_addr);
    EXPECT_NE(first.sin_addr.s_addr, other.sin_addr.s_addr);
    std::string name;
    EXPECT_TRUE(GetResolutionTable().GetHostname(indexH, name));
    EXPECT_EQ("media.example", name);
    EXPECT_TRUE(capture.Contains("proxy_getaddrinfo(): Using fake IP " + std::to_string(indexH) +
                                     " for host media.example", 0));

    addrinfo* result = nullptr;
    ASSERT_EQ(0, vek_getaddrinfo("media.example", "80", nullptr, &result));
    EXPECT_TRUE(capture.Contains("proxy_getaddrinfo() hints is NULL", 0));
    EXPECT_EQ(IPPROTO_TCP, result->ai_protocol);
    EXPECT_EQ(nullptr, result->ai_next);
    EXPECT_EQ(nullptr, result->ai_canonname);
    config.Config().SetNetworkProxyEnabled(false);
    vek_freeaddrinfo(result);  // released as what it is, whatever the setting says now
    config.Config().SetNetworkProxyEnabled(true);

    addrinfo udp{};
    udp.ai_family = AF_INET;
    udp.ai_socktype = SOCK_DGRAM;
    result = nullptr;
    EXPECT_EQ(EAI_SYSTEM, vek_getaddrinfo("media.example", "80", &udp, &result));
    EXPECT_EQ(nullptr, result);
    EXPECT_TRUE(capture.Contains("proxy_getaddrinfo(): Invalid hint specification.", 3));

    vek_freeaddrinfo(nullptr);
    EXPECT_TRUE(capture.Contains("proxy_freeaddrinfo(): NULL pointer passed", 2));
}

TEST(ProxyCallsTest, WithoutProxyTheSystemAnswers) {
    ScopedProxyConfig config;  // proxy off
    addrinfo hints = Ipv4TcpHints();
    addrinfo* result = nullptr;
    ASSERT_EQ(0, vek_getaddrinfo("127.0.0.1", "80", &hints, &result));
    auto* address = reinterpret_cast<sockaddr_in*>(result->ai_addr);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), address->sin_addr.s_addr);
    EXPECT_EQ(80, ntohs(address->sin_port));
    config.Config().SetNetworkProxyEnabled(true);
    vek_freeaddrinfo(result);  // the system's list, released by the system
    config.Config().SetNetworkProxyEnabled(false);

    hostent* entry = vek_gethostbyname("127.0.0.1");
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), reinterpret_cast<in_addr*>(entry->h_addr_list[0])->s_addr);

    LoopbackListener listener;
    Socket socket;
    sockaddr_in target = SocketUtilities::GetSocketAddressH(INADDR_LOOPBACK, listener.Port());
    EXPECT_EQ(0, vek_connect(socket.fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)));
}

TEST(ProxyCallsTest, GethostbynameWithProxyGivesTheFakeAddress) {
    ScopedProxyConfig config;
    config.Use(ProxyConfig::SOCKS5, 1, "", "");
    sockaddr_in expected = FakeAddressOf("photos.example", "80");
    hostent* entry = vek_gethostbyname("photos.example");
    ASSERT_NE(nullptr, entry);
    EXPECT_STREQ("photos.example", entry->h_name);
    EXPECT_EQ(AF_INET, entry->h_addrtype);
    EXPECT_EQ(4, entry->h_length);
    ASSERT_NE(nullptr, entry->h_addr_list[0]);
    EXPECT_EQ(nullptr, entry->h_addr_list[1]);
    EXPECT_EQ(nullptr, entry->h_aliases[0]);
    EXPECT_EQ(expected.sin_addr.s_addr, reinterpret_cast<in_addr*>(entry->h_addr_list[0])->s_addr);
}

TEST(ProxyCallsTest, ConnectThroughSocks5NamesTheDestination) {
    ScopedProxyConfig config;
    struct Case {
        const char* name;
        sockaddr_in destination;
        std::string request;
        const char* trace;
    };
    config.Use(ProxyConfig::SOCKS5, 1, "", "");
    const Case cases[] = {
        {"fake address of a name", FakeAddressOf("first.example", "443"),
         Bytes({0x05, 0x01, 0x00, 0x03, 13}) + "first.example" + Bytes({0x01, 0xBB}), nullptr},
        {"real address", SocketUtilities::GetSocketAddressH(0xC0000207, 8080),
         Bytes({0x05, 0x01, 0x00, 0x01, 192, 0, 2, 7, 0x1F, 0x90}),
         "proxy_connect(): Failed to find hostname for address 0xc0000207. Will try to use it as real IP"},
        {"loopback other than 127.0.0.1", SocketUtilities::GetSocketAddressH(0x7F000002, 25),
         Bytes({0x05, 0x01, 0x00, 0x01, 127, 0, 0, 2, 0x00, 0x19}), nullptr},
    };
    for (const Case& c : cases) {
        ScriptedProxy proxy({{3, Bytes({0x05, 0x00})}, {c.request.size(), kReplyIPv4}});
        config.Use(ProxyConfig::SOCKS5, proxy.Port(), "", "");
        TraceCapture capture;
        Socket socket;
        EXPECT_EQ(0, SocketUtilities::ConnectWithTimeout(socket.fd, &c.destination, nullptr, 5000,
                                                         vek_connect))
            << c.name << "\n" << capture.Dump();
        close(socket.fd);
        socket.fd = -1;
        EXPECT_EQ(HexBytes(kNoAuthGreeting + c.request), HexBytes(proxy.Received())) << c.name;
        EXPECT_TRUE(capture.Contains("proxy_connect(): Using the  proxy at 127.0.0.1:" +
                                     std::to_string(proxy.Port()), 0))
            << capture.Dump();
        if (c.trace) {
            EXPECT_TRUE(capture.Contains(c.trace, 2)) << c.name << "\n" << capture.Dump();
        }
    }
}

TEST(ProxyCallsTest, LoopbackDestinationBypassesTheProxy) {
    ScopedProxyConfig config;
    ScriptedProxy proxy({{3, Bytes({0x05, 0x00})}});
    config.Use(ProxyConfig::SOCKS5, proxy.Port(), "", "");
    LoopbackListener listener;
    TraceCapture capture;
    Socket socket;
    sockaddr_in target = SocketUtilities::GetSocketAddressH(INADDR_LOOPBACK, listener.Port());
    EXPECT_EQ(0, vek_connect(socket.fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)));
    int accepted = listener.Accept(2000);
    EXPECT_GE(accepted, 0);
    if (accepted >= 0)
        close(accepted);
    EXPECT_FALSE(proxy.Connected());
    EXPECT_TRUE(capture.Contains("proxy_connect(): Loopback interface. Don't use the proxy at 127.0.0.1:" +
                                 std::to_string(listener.Port()), 0));
}

TEST(ProxyCallsTest, ProxyEnabledButNotConfigured) {
    ExpectAssertion expectedAssertion("<proxyConfig.GetNetworkProxyType() == ProxyConfig::SOCKS5>");
    ScopedProxyConfig config;
    config.Config().SetNetworkProxyEnabled(true);  // type stays 0
    TraceCapture capture;
    Socket socket;
    sockaddr_in target = SocketUtilities::GetSocketAddressH(0xC0000207, 80);
    EXPECT_EQ(-1, SocketUtilities::ConnectWithTimeout(socket.fd, &target, nullptr, 5000, vek_connect));
    EXPECT_TRUE(capture.Contains(
        "Assertion failure <proxyConfig.GetNetworkProxyType() == ProxyConfig::SOCKS5>", 3));
    EXPECT_TRUE(capture.Contains("proxy_connect(): Failed to resolve proxy name: ", 3));
    EXPECT_TRUE(capture.Contains("ConnectWithTimeout(): Error ", 3)) << capture.Dump();
}

TEST(ProxyCallsTest, TcpConnectThroughProxies) {
    ScopedProxyConfig config;
    config.Use(ProxyConfig::SOCKS5, 1, "", "");
    const sockaddr_in fake = FakeAddressOf("mail.example", "443");
    const std::string socksRequest = Bytes({0x05, 0x01, 0x00, 0x03, 12}) + "mail.example" + Bytes({0x01, 0xBB});
    const std::string httpRequest =
        "CONNECT mail.example:443 HTTP/1.1\r\nProxy-authorization: basic dTpw\r\n\r\n";
    struct Case {
        const char* name;
        int type;
        bool proxyByName;  // only the host name configured: resolved without the proxy
        std::vector<ProxyStep> steps;
        bool connects;
        std::string sent;
        bool proxyClosesAfterScript = false;
    };
    const Case cases[] = {
        {"SOCKS5 refused by destination", ProxyConfig::SOCKS5, false,
         {{4, Bytes({0x05, 0x02})}, {5, Bytes({0x01, 0x00})},
          {socksRequest.size(), Bytes({0x05, 0x05, 0x00, 0x01, 0, 0, 0, 0, 0, 0})}},
         false, Bytes({0x05, 0x02, 0x00, 0x02, 0x01, 0x01, 'u', 0x01, 'p'}) + socksRequest},
        {"web proxy", ProxyConfig::WEB, false,
         {{httpRequest.size(), "HTTP/1.1 200 Connection established\r\n\r\n"}}, true, httpRequest},
        {"web proxy by name", ProxyConfig::WEB, true,
         {{httpRequest.size(), "HTTP/1.1 200 Connection established\r\n\r\n"}}, true, httpRequest},
        {"web proxy asks for credentials", ProxyConfig::WEB, false,
         {{httpRequest.size(), "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"}}, false, httpRequest},
        {"web proxy closes inside its answer", ProxyConfig::WEB, false,
         {{httpRequest.size(), "HTTP/1.1 200 Connection established\r\n"}}, false, httpRequest, true},
    };
    for (const Case& c : cases) {
        ScriptedProxy proxy(c.steps, c.proxyClosesAfterScript);
        config.Use(c.type, proxy.Port(), "u", "p");
        if (c.proxyByName) {
            ProxyConfig byName = config.Config().GetProxyConfig();
            byName.httpsHost = VekUtf8String("localhost");
            byName.httpsAddress = 0;
            config.Config().SetProxyConfig(byName);
        }
        TraceCapture capture;
        sockaddr_in local{};
        int fd = SocketUtilities::TcpConnect(fake.sin_addr.s_addr, fake.sin_port, 5, local);
        const int error = errno;
        EXPECT_EQ(c.connects, fd >= 0) << c.name << "\n" << capture.Dump();
        if (fd >= 0) {
            EXPECT_EQ(htonl(INADDR_LOOPBACK), local.sin_addr.s_addr);
            close(fd);
        } else {
            EXPECT_EQ(ECONNREFUSED, error) << c.name;
            std::string fakeText;
            SocketUtilities::GetAddressAndPortString(fakeText, fake);
            EXPECT_TRUE(capture.Contains("Connection to " + fakeText + " failed. Error: 111", 3))
                << capture.Dump();
        }
        EXPECT_EQ(HexBytes(c.sent), HexBytes(proxy.Received())) << c.name;
    }
}

// Gives up once a dripping proxy has sent a few bytes of its answer.
class AbortDuringDrip : public AbortCallback {
public:
    explicit AbortDuringDrip(const ScriptedProxy& proxy) : _proxy(proxy) {}
    unsigned GetCheckIntervalInMilliSeconds() override { return 50; }
    bool MustAbort() override { return _proxy.DrippedBytes() >= 3; }

private:
    const ScriptedProxy& _proxy;
};

TEST(ProxyCallsTest, TunnelSetUpEndsAtTheCallersTimeOutOrAbort) {
    ScopedProxyConfig config;
    config.Use(ProxyConfig::SOCKS5, 1, "", "");
    const sockaddr_in fake = FakeAddressOf("drip.example", "443");
    const std::string socksRequest = Bytes({0x05, 0x01, 0x00, 0x03, 12}) + "drip.example" + Bytes({0x01, 0xBB});
    // A whole, valid connect reply (bound address a 255-byte name), one byte every 20 ms:
    // it would take the proxy more than 5 s to finish.
    const std::string socksReply = Bytes({0x05, 0x00, 0x00, 0x03, 0xFF}) + std::string(255, 'n') + Bytes({0, 80});
    const std::string httpRequest = "CONNECT drip.example:443 HTTP/1.1\r\n\r\n";
    // A header that never ends: about 6 s of bytes; the proxy then closes.
    const std::string httpAnswer = "HTTP/1.1 200 Connection established\r\nX-Drip: " + std::string(260, 'd');
    struct Case {
        const char* name;
        int type;
        std::vector<ProxyStep> steps;
        bool abort;
        unsigned long timeoutMilliSeconds;
        int error;
        const char* trace;
        int level;
    };
    const Case cases[] = {
        {"SOCKS5, time-out", ProxyConfig::SOCKS5,
         {{3, Bytes({0x05, 0x00})}, {socksRequest.size(), socksReply, 20}}, false, 1000, ETIMEDOUT,
         "NetworkProxy::Socks5Connect(): Timeout waiting for the proxy", 3},
        {"SOCKS5, abort", ProxyConfig::SOCKS5,
         {{3, Bytes({0x05, 0x00})}, {socksRequest.size(), socksReply, 20}}, true, 60000, ECANCELED,
         "NetworkProxy::Socks5Connect(): MustAbort() true", 0},
        {"web proxy, time-out", ProxyConfig::WEB, {{httpRequest.size(), httpAnswer, 20}}, false, 1000,
         ETIMEDOUT, "NetworkProxy::HttpTunnelConnect(): Timeout waiting for the proxy", 3},
        {"web proxy, abort", ProxyConfig::WEB, {{httpRequest.size(), httpAnswer, 20}}, true, 60000,
         ECANCELED, "NetworkProxy::HttpTunnelConnect(): MustAbort() true", 0},
    };
    for (const Case& c : cases) {
        ScriptedProxy proxy(c.steps);
        config.Use(c.type, proxy.Port(), "", "");
        AbortDuringDrip abortDuringDrip(proxy);
        TraceCapture capture;
        Socket socket;
        EXPECT_EQ(-1, SocketUtilities::ConnectWithTimeout(socket.fd, &fake,
                                                          c.abort ? &abortDuringDrip : nullptr,
                                                          c.timeoutMilliSeconds, vek_connect))
            << c.name << "\n" << capture.Dump();
        const int error = errno;
        close(socket.fd);
        socket.fd = -1;
        proxy.Received();
        EXPECT_EQ(c.error, error) << c.name;
        EXPECT_TRUE(capture.Contains(c.trace, c.level)) << c.name << "\n" << capture.Dump();
        // The caller's limit ended the set-up, not the proxy finishing its answer.
        EXPECT_LT(proxy.DrippedBytes(), c.steps.back().reply.size()) << c.name;
    }
}

}  // namespace
