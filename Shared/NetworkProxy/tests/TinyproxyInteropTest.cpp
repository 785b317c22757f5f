// Tunnels through a real HTTP proxy (tinyproxy, CONNECT with Basic
// credentials) that the test starts on a free loopback port.

#include "NetworkProxy.h"
#include "ProxyTestSupport.h"
#include "ServiceProcess.h"
#include "SocketUtils.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kProxyUser = "halvproxy";

class TinyproxyServer {
public:
    bool Start(std::string& error) {
        if (!ProxyCanStart("tinyproxy", _folder, error))
            return false;
        _password = RandomToken(24);
        // Started as root it runs as nobody, which must be able to write its log.
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            if (!nobody || chmod(_folder.Path().c_str(), 0711) != 0 ||
                !WriteTextFile(_folder.File("tinyproxy.log"), "", 0600) ||
                chown(_folder.File("tinyproxy.log").c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
                error = "cannot prepare the log file for user nobody";
                return false;
            }
        }
        return _process.StartListening(
            [this](uint16_t port, std::string& error) { return command(port, error); },
            _folder.File("tinyproxy.out"), error);
    }

    uint16_t Port() const { return _process.Port(); }
    const std::string& Password() const { return _password; }
    std::string Log() const { return ReadTextFile(_folder.File("tinyproxy.log")); }

private:
    std::vector<std::string> command(uint16_t port, std::string& error) {
        std::string config = "Port " + std::to_string(port) + "\n" +
                             "Listen 127.0.0.1\n"
                             "Bind 127.0.0.1\n"
                             "Timeout 30\n"
                             "LogFile \"" + _folder.File("tinyproxy.log") + "\"\n" +
                             "LogLevel Info\n"
                             "MaxClients 20\n"
                             "Allow 127.0.0.1\n"
                             "BasicAuth " + kProxyUser + " " + _password + "\n" +
                             "DisableViaHeader Yes\n";
        if (geteuid() == 0)
            config = "User nobody\nGroup nogroup\n" + config;
        if (!WriteTextFile(_folder.File("tinyproxy.conf"), config, 0600)) {
            error = "cannot write the configuration";
            return {};
        }
        return {"tinyproxy", "-d", "-c", _folder.File("tinyproxy.conf")};
    }

    TempFolder _folder{"halvane-tinyproxy"};
    ServiceProcess _process;
    std::string _password;
};

const std::string kGreeting = "220 halvane.test ESMTP ready\r\n";

// A destination that speaks first, then answers one line.
void greetingSession(int fd) {
    SendAllBytes(fd, kGreeting);
    std::string line;
    if (ReadExactly(fd, 6, line))
        SendAllBytes(fd, "250 " + line);
}

TEST(TinyproxyInteropTest, ConnectTunnelWithBasicCredentials) {
    TinyproxyServer tinyproxy;
    std::string error;
    ASSERT_TRUE(tinyproxy.Start(error)) << error;
    LoopbackServer destination(greetingSession, 3);
    ScopedProxyConfig config;

    const CredentialCase cases[] = {
        {"right credentials", kProxyUser, tinyproxy.Password(), true, nullptr},
        {"no credentials (407)", "", "", false,
         "NetworkProxy::CheckHttpResponse(): Response code is not OK"},
        {"wrong password", kProxyUser, tinyproxy.Password() + "-wrong", false,
         "NetworkProxy::CheckHttpResponse(): Response code is not OK"},
    };
    for (const CredentialCase& c : cases) {
        config.Use(ProxyConfig::WEB, tinyproxy.Port(), c.username, c.password);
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
            std::string reply(10, '\0');
            EXPECT_EQ(0, SocketUtilities::RecvFull(fd, &reply[0], reply.size(), 0, 5000));
            EXPECT_EQ("250 EHLO\r\n", reply);
            SocketUtilities::CloseSocket(fd);
        }
        ExpectCredentialTraces(c, capture, tinyproxy.Password());
    }
}

}  // namespace
