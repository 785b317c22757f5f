// Tunnels through a real HTTP proxy (tinyproxy, CONNECT with Basic
// credentials) that the test starts on a free loopback port.

#include "NetworkProxy.h"
#include "ProxyTestSupport.h"
#include "ServiceProcess.h"
#include "SocketUtils.h"
#include "TinyproxyProcess.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>


namespace {

const char* const kProxyUser = "halvproxy";

// Start draws a fresh random password before it launches the proxy, so Password() is empty until
// Start has run and changes if Start runs again.
class TinyproxyServer {
public:
    bool Start(std::string& error) {
        _password = RandomToken(24);
        return _process.Start(error, kProxyUser, _password);
    }
    uint16_t Port() const { return _process.Port(); }
    const std::string& Password() const { return _password; }
    std::string Log() const { return _process.Log(); }

private:
    TinyproxyProcess _process;
    std::string _password;
};

const std::string kGreeting = "220 halvane.test ESMTP ready\r\n";

// A destination that speaks first, then answers one line.
void greetingSession(int fd) {
    SendAllBytes(fd, kGreeting);
    std::string line;
    // Six bytes is exactly the length of "EHLO\r\n", the line the test sends; the line end is kept
    // and comes back in the answer.
    if (ReadExactly(fd, 6, line))
        SendAllBytes(fd, "250 " + line);
}

TEST(TinyproxyInteropTest, ConnectTunnelWithBasicCredentials) {
    TinyproxyServer tinyproxy;
    std::string error;
    ASSERT_TRUE(tinyproxy.Start(error)) << error;
    LoopbackServer destination(greetingSession, 3);
    ScopedProxyConfig config;

    // The table is built after Start because it copies the generated password. The wrong password
    // keeps the real one as its prefix, so a search of a text for the real one would find the
    // wrong one as well.
    const CredentialCase cases[] = {
        {"right credentials", kProxyUser, tinyproxy.Password(), true, nullptr},
        {"no credentials (407)", "", "", false,
         "NetworkProxy::CheckHttpResponse(): Response code is not OK"},
        {"wrong password", kProxyUser, tinyproxy.Password() + "-wrong", false,
         "NetworkProxy::CheckHttpResponse(): Response code is not OK"},
    };
    for (const CredentialCase& c : cases) {
        config.Use(ProxyConfig::WEB, tinyproxy.Port(), c.username, c.password);
        // Created inside the loop so that each case has its own capture, which must still be alive
        // when the traces are checked at the end of the pass.
        TraceCapture capture;
        const sockaddr_in target =
            FakeAddressOf("127.0.0.1", std::to_string(destination.Port()).c_str());
        sockaddr_in local{};
        int fd = SocketUtilities::TcpConnect(target.sin_addr.s_addr, target.sin_port, 5, local);
        EXPECT_EQ(c.connects, fd >= 0) << c.name << "\n" << capture.Dump() << tinyproxy.Log();
        if (fd >= 0) {
            // The greeting the destination sent at once arrives whole, after the proxy's answer.
            std::string greeting(kGreeting.size(), '\0');
            EXPECT_EQ(0, SocketUtilities::RecvFull(fd, &greeting[0], greeting.size(), 0, 5000));
            EXPECT_EQ(kGreeting, greeting);
            ASSERT_EQ(0, SocketUtilities::SendFull(fd, "EHLO\r\n", 6, 0));
            // Ten bytes: "250 " is four and the echoed "EHLO\r\n" is six. A change to either side
            // of greetingSession has to change this size too.
            std::string reply(10, '\0');
            EXPECT_EQ(0, SocketUtilities::RecvFull(fd, &reply[0], reply.size(), 0, 5000));
            EXPECT_EQ("250 EHLO\r\n", reply);
            SocketUtilities::CloseSocket(fd);
        }
        ExpectCredentialTraces(c, capture, tinyproxy.Password());
    }
}

}  // namespace
