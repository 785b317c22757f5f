// The connectivity probe and the web proxy check, on loopback only: the
// desktop section of the configuration names 127.0.0.1 for the outside probe
// host and the service's web host; tinyproxy is the web proxy.

#include "AppUtils.h"
#include "DesktopIntervals.h"
#include "DesktopTestSupport.h"
#include "LoopbackSockets.h"
#include "ProxyConfig.h"
#include "TinyproxyProcess.h"
#include "TestSlowdown.h"
#include "TraceCapture.h"
#include "WebProxyCheck.h"

#include <gtest/gtest.h>

#include <QNetworkProxy>


namespace {

// Reads a request's head (up to its blank line), bounded.
void ReadUntilBlankLine(int fd) {
    std::string head;
    std::string byte;
    while (head.size() < 65536 && ReadExactly(fd, 1, byte, 5000)) {
        head += byte;
        if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0)
            return;
    }
}

using Tinyproxy = TinyproxyProcess;

// The web proxy check gives the proxy the program's own limit for its
// answer; in a slower build the request itself takes longer to leave, so
// the limit grows with the build (by 1 elsewhere: the program's limit).
struct ProbeLimitForThisBuild {
    ProbeLimitForThisBuild() { SetDesktopIntervalScaleForTest(1, kTestSlowdown); }
    ~ProbeLimitForThisBuild() { SetDesktopIntervalScaleForTest(1); }
};

TEST(AppUtilsProbe, DirectProbeToTheOutsideHost) {
    LoopbackListener open;
    ClosedLoopbackPort closed;
    {
        DesktopTestConfig config(open.Port(), closed.Port());
        EXPECT_TRUE(AppUtils::IsConnectedToInternet()) << "listener open";
    }
    {
        DesktopTestConfig config(closed.Port(), open.Port());
        EXPECT_FALSE(AppUtils::IsConnectedToInternet()) << "port closed";
    }
}

TEST(AppUtilsProbe, ThroughTinyproxyAnyAnswerCounts) {
    ProbeLimitForThisBuild limit;
    LoopbackHttpServer site;
    std::string error;
    ASSERT_TRUE(site.Put("index.html", "<html>probe</html>"));
    ASSERT_TRUE(site.Start(error)) << error;
    LoopbackListener webHost;
    Tinyproxy proxy;
    ASSERT_TRUE(proxy.Start(error)) << error;
    DesktopTestConfig config(site.Port(), webHost.Port());
    config.UseProxy(ProxyConfig::WEB, proxy.Port());

    EXPECT_TRUE(AppUtils::IsConnectedToInternet()) << proxy.Log();
    // The site gone, tinyproxy answers with its own error page (500): an answer.
    site.Stop();
    WebProxyCheck check;
    EXPECT_TRUE(check.Request()) << proxy.Log();
    EXPECT_TRUE(AppUtils::IsConnectedToInternet()) << proxy.Log();
}

// A proxy that refuses the credentials answers 407: a failure. tinyproxy
// asks for credentials that were not given; the scripted proxy refuses the
// ones it was sent, every time.
TEST(AppUtilsProbe, ProxyRefusingTheCredentialsIsAFailure) {
    ProbeLimitForThisBuild limit;
    LoopbackHttpServer site;
    std::string error;
    ASSERT_TRUE(site.Start(error)) << error;
    LoopbackListener webHost;
    Tinyproxy tinyproxy;
    ASSERT_TRUE(tinyproxy.Start(error, "halvproxy", RandomToken(20))) << error;
    LoopbackServer refusing(
        [](int fd) {
            ReadUntilBlankLine(fd);
            SendAllBytes(fd, "HTTP/1.1 407 Proxy Authentication Required\r\n"
                             "Proxy-Authenticate: Basic realm=\"halvane\"\r\n"
                             "Content-Length: 0\r\nConnection: close\r\n\r\n");
        },
        8);
    DesktopTestConfig config(site.Port(), webHost.Port());

    struct Case {
        const char* what;
        uint16_t proxyPort;
        std::string user;
        std::string password;
    };
    const Case cases[] = {
        {"tinyproxy, no credentials", tinyproxy.Port(), "", ""},
        {"scripted proxy refusing the credentials", refusing.Port(), "halvproxy", "secret-" + RandomToken(8)},
    };
    for (const Case& c : cases) {
        config.UseProxy(ProxyConfig::WEB, c.proxyPort, c.user, c.password);
        WebProxyCheck check;
        TraceCapture traces;
        EXPECT_FALSE(check.Request()) << c.what << "\n" << traces.Dump();
        EXPECT_EQ(traces.Dump().find(c.password.empty() ? "\x01" : c.password), std::string::npos);
        EXPECT_FALSE(check.Request()) << c.what << ": a second call gives the first result";
    }
    config.UseProxy(ProxyConfig::WEB, tinyproxy.Port());
    EXPECT_FALSE(AppUtils::IsConnectedToInternet());
}

TEST(AppUtilsProbe, WebProxyCheckFailures) {
    LoopbackListener silent;
    ClosedLoopbackPort closed;
    DesktopTestConfig config(closed.Port(), closed.Port());
    SetDesktopIntervalScaleForTest(50);
    {
        config.UseProxy(ProxyConfig::WEB, closed.Port());
        WebProxyCheck check;
        EXPECT_FALSE(check.Request()) << "the proxy refuses the connection";
    }
    {
        config.UseProxy(ProxyConfig::WEB, silent.Port());
        WebProxyCheck check;
        EXPECT_FALSE(check.Request()) << "the proxy never answers";
    }
    SetDesktopIntervalScaleForTest(1);
}

TEST(AppUtilsProbe, QtProxiesFromTheConfiguration) {
    ClosedLoopbackPort closed;
    DesktopTestConfig config(closed.Port(), closed.Port());
    QNetworkProxy proxy(QNetworkProxy::DefaultProxy);

    EXPECT_FALSE(AppUtils::ConfigureQtHttpProxy(proxy, false)) << "no proxy enabled";
    AppUtils::InitQtNetworkProxyClient();
    EXPECT_EQ(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);

    config.UseProxy(ProxyConfig::SOCKS5, 1080, "socks-user");
    EXPECT_FALSE(AppUtils::ConfigureQtHttpProxy(proxy, false));
    EXPECT_EQ(proxy.type(), QNetworkProxy::DefaultProxy) << "left untouched";
    AppUtils::InitQtNetworkProxyClient();
    const QNetworkProxy socks = QNetworkProxy::applicationProxy();
    EXPECT_EQ(socks.type(), QNetworkProxy::Socks5Proxy);
    EXPECT_EQ(socks.hostName(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(socks.port(), 1080);
    EXPECT_EQ(socks.user(), QStringLiteral("socks-user"));

    config.UseProxy(ProxyConfig::WEB, 3128, "web-user");
    EXPECT_TRUE(AppUtils::ConfigureQtHttpProxy(proxy, false));
    EXPECT_EQ(proxy.type(), QNetworkProxy::HttpProxy);
    EXPECT_EQ(proxy.hostName(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(proxy.port(), 3128);
    EXPECT_EQ(proxy.user(), QStringLiteral("web-user"));
    AppUtils::InitQtNetworkProxyClient();
    EXPECT_EQ(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);
}

}  // namespace
