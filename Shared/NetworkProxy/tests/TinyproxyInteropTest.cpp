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
        if (FindProgram("tinyproxy").empty()) {
            error = "tinyproxy is not installed (scripts/install-deps.sh)";
            return false;
        }
        if (!_folder.Valid()) {
            error = "no temporary folder";
            return false;
        }
        _password = RandomToken(24);
        _port = FreeLoopbackPort();
        std::string config = "Port " + std::to_string(_port) + "\n" +
                             "Listen 127.0.0.1\n"
                             "Bind 127.0.0.1\n"
                             "Timeout 30\n"
                             "LogFile \"" + _folder.File("tinyproxy.log") + "\"\n" +
                             "LogLevel Info\n"
                             "MaxClients 20\n"
                             "Allow 127.0.0.1\n"
                             "BasicAuth " + kProxyUser + " " + _password + "\n" +
                             "DisableViaHeader Yes\n";
        // Started as root it runs as nobody, which must be able to write its log.
        if (geteuid() == 0) {
            config = "User nobody\nGroup nogroup\n" + config;
            const passwd* nobody = getpwnam("nobody");
            if (!nobody || chmod(_folder.Path().c_str(), 0711) != 0 ||
                !WriteTextFile(_folder.File("tinyproxy.log"), "", 0600) ||
                chown(_folder.File("tinyproxy.log").c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
                error = "cannot prepare the log file for user nobody";
                return false;
            }
        }
        if (!WriteTextFile(_folder.File("tinyproxy.conf"), config, 0600)) {
            error = "cannot write the configuration";
            return false;
        }
        if (!_process.Start({"tinyproxy", "-d", "-c", _folder.File("tinyproxy.conf")},
                            _folder.File("tinyproxy.out"), error))
            return false;
        if (!_process.WaitForTcpPort(_port, 10000, error)) {
            error += "\n" + ReadTextFile(_folder.File("tinyproxy.out"));
            return false;
        }
        return true;
    }

    uint16_t Port() const { return _port; }
    const std::string& Password() const { return _password; }
    std::string Log() const { return ReadTextFile(_folder.File("tinyproxy.log")); }

private:
    TempFolder _folder{"halvane-tinyproxy"};
    ServiceProcess _process;
    uint16_t _port = 0;
    std::string _password;
};

// The fake address standing for a name while the proxy is on.
sockaddr_in fakeAddress(const char* name, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* resolved = nullptr;
    sockaddr_in address{};
    const std::string service = std::to_string(port);
    if (vek_getaddrinfo(name, service.c_str(), &hints, &resolved) == 0) {
        memcpy(&address, resolved->ai_addr, sizeof(address));
        vek_freeaddrinfo(resolved);
    }
    return address;
}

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

    struct Case {
        const char* name;
        std::string username;
        std::string password;
        bool connects;
        const char* trace;
    };
    const Case cases[] = {
        {"right credentials", kProxyUser, tinyproxy.Password(), true, nullptr},
        {"no credentials (407)", "", "", false,
         "NetworkProxy::CheckHttpResponse(): Response code is not OK"},
        {"wrong password", kProxyUser, tinyproxy.Password() + "-wrong", false,
         "NetworkProxy::CheckHttpResponse(): Response code is not OK"},
    };
    for (const Case& c : cases) {
        config.Use(ProxyConfig::WEB, tinyproxy.Port(), c.username, c.password);
        TraceCapture capture;
        const sockaddr_in target = fakeAddress("127.0.0.1", destination.Port());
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
        if (c.trace) {
            EXPECT_TRUE(capture.Contains(c.trace, 3)) << c.name << "\n" << capture.Dump();
        }
        EXPECT_FALSE(capture.Contains(tinyproxy.Password())) << "the password reached the log";
    }
}

}  // namespace
