// The HTTP CONNECT exchange against a scripted proxy on 127.0.0.1, and the
// status-line check.

#include "NetworkProxy.h"
#include "ProxyTestSupport.h"
#include "SocketUtils.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

TEST(HttpTunnelTest, StatusLineCheck) {
    struct Case {
        std::string response;
        int expected;
        const char* trace;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 Connection established\r\n\r\n", 0, nullptr},
        {"HTTP/1.0 200 OK\n\n", 0, nullptr},
        {"HTTP/1.1   200 spaces before the code", 0, nullptr},
        {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", -1, "Response code is not OK"},
        {"HTTP/1.1 201 Created\r\n\r\n", -1, "Response code is not OK"},
        {"HTTP/1.1 20", -1, "Response too short"},
        {"SMTP/1.1 200 OK\r\n\r\n", -1, "Response is not HTTP"},
        {"HTTP/1x1 200 OK\r\n\r\n", -1, "Missing dot 6"},
        {"HTTP/1.1-200 OK\r\n\r\n", -1, "Missing space 8"},
        {"HTTP/1.1          20", -1, "Parsing HTTP version"},
    };
    for (const Case& c : cases) {
        TraceCapture capture;
        EXPECT_EQ(c.expected, NetworkProxy::CheckHttpResponse(c.response)) << c.response;
        if (c.trace) {
            EXPECT_TRUE(capture.Contains(std::string("NetworkProxy::CheckHttpResponse(): ") + c.trace, 3))
                << c.response << "\n" << capture.Dump();
        }
    }
}

TEST(HttpTunnelTest, ExchangeOverScriptedProxy) {
    const std::string requestWithCredentials =
        "CONNECT example.test:25 HTTP/1.1\r\nProxy-authorization: basic dXNlcjpzZWNyZXQtcHc=\r\n\r\n";
    const std::string requestWithout = "CONNECT example.test:25 HTTP/1.1\r\n\r\n";
    const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    const std::string smtpGreeting = "220 mail.example ESMTP ready\r\n";
    struct Case {
        const char* name;
        std::string username;
        std::string request;
        std::string answer;      // sent in one piece right after the request
        int expected;
        std::string afterAnswer; // the destination's bytes, which must stay in the socket
        const char* trace;
    };
    const Case cases[] = {
        {"with credentials", "user", requestWithCredentials, established, 0, "", nullptr},
        {"without credentials", "", requestWithout, established, 0, "", nullptr},
        {"server speaks first", "user", requestWithCredentials, established + smtpGreeting, 0,
         smtpGreeting, nullptr},
        {"bare line feeds", "", requestWithout, "HTTP/1.0 200 OK\nVia: test\n\n" + smtpGreeting, 0,
         smtpGreeting, nullptr},
        {"authentication required", "", requestWithout,
         "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n", -1, "",
         "NetworkProxy::CheckHttpResponse(): Response code is not OK"},
    };
    for (const Case& c : cases) {
        TraceCapture capture;
        ScriptedProxy proxy({{c.request.size(), c.answer}}, true);
        int fd = ConnectLoopback(proxy.Port());
        ASSERT_GE(fd, 0);
        EXPECT_EQ(c.expected, NetworkProxy::HttpTunnelConnect(fd, NamedDestination("example.test", 25), c.username,
                                                              "secret-pw"))
            << c.name << "\n" << capture.Dump();
        std::string after;
        if (!c.afterAnswer.empty())
            ReadExactly(fd, c.afterAnswer.size(), after, 2000);
        close(fd);
        EXPECT_EQ(c.request, proxy.Received()) << c.name;
        EXPECT_EQ(c.afterAnswer, after) << c.name << ": bytes after the answer were consumed";
        if (c.trace) {
            EXPECT_TRUE(capture.Contains(c.trace, 3)) << c.name << "\n" << capture.Dump();
        }
        // The request is traced, but never its credentials.
        EXPECT_FALSE(capture.Contains("secret-pw")) << c.name;
        EXPECT_FALSE(capture.Contains("dXNlcjpzZWNyZXQtcHc=")) << c.name;
        if (!c.username.empty()) {
            EXPECT_TRUE(capture.Contains("Proxy-authorization: basic <redacted>", 0)) << capture.Dump();
        }
    }
}

TEST(HttpTunnelTest, AnswerEndingBeforeItsBlankLineFails) {
    const std::string request = "CONNECT example.test:25 HTTP/1.1\r\n\r\n";
    // Each answer is sent whole, then the proxy closes the connection.
    const char* const answers[] = {
        "HTTP/1.1 200 Connection established\r\n",
        "HTTP/1.1 200 Connection established\r\nVia: 1.1 proxy\r\n",
        "HTTP/1.1 200 Connection established\r\n\r",
        "HTTP/1.1 200 Connection established",
        "HTTP/1.0 200 OK\n",
        "HTTP/1.1 2",
    };
    for (const char* answer : answers) {
        TraceCapture capture;
        ScriptedProxy proxy({{request.size(), answer}}, true);
        int fd = ConnectLoopback(proxy.Port());
        ASSERT_GE(fd, 0);
        EXPECT_EQ(-1, NetworkProxy::HttpTunnelConnect(fd, NamedDestination("example.test", 25), "", ""))
            << HexBytes(answer) << "\n" << capture.Dump();
        close(fd);
        proxy.Received();
        EXPECT_TRUE(capture.Contains(
            "NetworkProxy::HttpTunnelConnect(): The proxy closed the connection before the end of its answer", 3))
            << HexBytes(answer) << "\n" << capture.Dump();
    }
}

TEST(HttpTunnelTest, EndlessHeaderIsRefused) {
    TraceCapture capture;
    const std::string request = "CONNECT example.test:25 HTTP/1.1\r\n\r\n";
    std::string flood = "HTTP/1.1 200 OK\r\n";
    while (flood.size() <= NetworkProxy::kMaxHttpResponseLength + 512)
        flood += "X-Filler: 0123456789abcdef\r\n";
    ScriptedProxy proxy({{request.size(), flood}}, true);
    int fd = ConnectLoopback(proxy.Port());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(-1, NetworkProxy::HttpTunnelConnect(fd, NamedDestination("example.test", 25), "", ""));
    close(fd);
    proxy.Received();
    EXPECT_TRUE(capture.Contains("NetworkProxy::HttpTunnelConnect(): Response too long", 3));
}

}  // namespace
