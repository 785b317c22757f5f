// Tunnels through a real SOCKS5 server (dante) that the test starts on a free
// loopback port, with the user name method and rules limited to 127.0.0.0/8.

#include "NetworkProxy.h"
#include "ProxyTestSupport.h"
#include "ServiceProcess.h"
#include "SocketUtils.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// dante checks the user name method against the system's password database,
// so the test uses a system account without a shell, whose password it sets
// to a fresh random value and locks again afterwards.
const char* const kSocksUser = "halvsocks";
// Serialises the runs that set that password, across processes.
const char* const kUserLockPath = "/tmp/halvane-socks-user.lock";

class DanteServer {
public:
    ~DanteServer() {
        _process.Stop();
        if (_lockFd >= 0) {
            RunProgram({"usermod", "-L", kSocksUser}, "");
            flock(_lockFd, LOCK_UN);
            close(_lockFd);
        }
    }

    bool Start(std::string& error) {
        if (FindProgram("danted").empty()) {
            error = "danted is not installed (package dante-server, scripts/install-deps.sh)";
            return false;
        }
        if (geteuid() != 0) {
            error = "needs root: the test sets a system user's password for dante's user name method";
            return false;
        }
        if (!_folder.Valid() || chmod(_folder.Path().c_str(), 0755) != 0) {
            error = "no temporary folder";
            return false;
        }
        _lockFd = open(kUserLockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (_lockFd < 0 || flock(_lockFd, LOCK_EX) != 0) {
            error = "cannot lock " + std::string(kUserLockPath);
            return false;
        }
        if (RunProgram({"id", "-u", kSocksUser}, "") != 0 &&
            RunProgram({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                        kSocksUser}, "") != 0) {
            error = "cannot create the system user " + std::string(kSocksUser);
            return false;
        }
        _password = RandomToken(24);
        std::string output;
        if (RunProgram({"chpasswd"}, std::string(kSocksUser) + ":" + _password + "\n", &output) != 0) {
            error = "chpasswd failed: " + output;
            return false;
        }
        _port = FreeLoopbackPort();
        const std::string config =
            "logoutput: " + _folder.File("danted.log") + "\n" +
            "internal: 127.0.0.1 port = " + std::to_string(_port) + "\n" +
            "external: lo\n"
            "socksmethod: username\n"
            "clientmethod: none\n"
            "user.privileged: root\n"
            "user.unprivileged: nobody\n"
            "client pass { from: 127.0.0.0/8 to: 127.0.0.0/8 log: error }\n"
            "client block { from: 0.0.0.0/0 to: 0.0.0.0/0 log: connect error }\n"
            "socks pass {\n"
            "  from: 127.0.0.0/8 to: 127.0.0.0/8\n"
            "  command: connect\n"
            "  socksmethod: username\n"
            "  log: connect disconnect error\n"
            "}\n"
            "socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 log: connect error }\n";
        if (!WriteTextFile(_folder.File("danted.conf"), config, 0644)) {
            error = "cannot write the configuration";
            return false;
        }
        if (!_process.Start({"danted", "-f", _folder.File("danted.conf"), "-p", _folder.File("danted.pid")},
                            _folder.File("danted.out"), error))
            return false;
        if (!_process.WaitForTcpPort(_port, 10000, error)) {
            error += "\n" + ReadTextFile(_folder.File("danted.out")) + ReadTextFile(_folder.File("danted.log"));
            return false;
        }
        return true;
    }

    uint16_t Port() const { return _port; }
    const std::string& Password() const { return _password; }
    std::string Log() const { return ReadTextFile(_folder.File("danted.log")); }

private:
    TempFolder _folder{"halvane-dante"};
    ServiceProcess _process;
    int _lockFd = -1;
    uint16_t _port = 0;
    std::string _password;
};

// Echoes every byte back until the client closes.
void echoSession(int fd) {
    char buffer[1024];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof(buffer), 0)) > 0)
        SendAllBytes(fd, std::string(buffer, static_cast<size_t>(n)));
}

TEST(DanteInteropTest, TunnelsWithUserNameAndRefusesWrongCredentials) {
    DanteServer dante;
    std::string error;
    ASSERT_TRUE(dante.Start(error)) << error;
    LoopbackServer echo(echoSession, 3);
    ScopedProxyConfig config;

    const CredentialCase cases[] = {
        {"right credentials", kSocksUser, dante.Password(), true, nullptr},
        {"wrong password", kSocksUser, dante.Password() + "-wrong", false,
         "NetworkProxy::Socks5Connect(): The user/password auth failed"},
        {"no credentials", "", "", false,
         "NetworkProxy::Socks5Connect(): Server didn't pick authentication"},
    };
    for (const CredentialCase& c : cases) {
        config.Use(ProxyConfig::SOCKS5, dante.Port(), c.username, c.password);
        TraceCapture capture;
        // The name goes to the proxy, which resolves it: the fake address stands for it here.
        int status = -1;
        sockaddr_in destination =
            FakeAddressOf("127.0.0.1", std::to_string(echo.Port()).c_str(), &status);
        ASSERT_EQ(0, status);
        EXPECT_EQ(0u, ntohl(destination.sin_addr.s_addr) >> 24) << "a fake address";

        int fd = SocketUtilities::Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ASSERT_GE(fd, 0);
        int result = vek_connect(fd, reinterpret_cast<sockaddr*>(&destination), sizeof(destination));
        EXPECT_EQ(c.connects ? 0 : -1, result) << c.name << "\n" << capture.Dump() << dante.Log();
        if (result == 0) {
            const std::string message = "round trip through the SOCKS5 tunnel";
            ASSERT_EQ(0, SocketUtilities::SendFull(fd, message.data(), message.size(), 0));
            std::string echoed(message.size(), '\0');
            EXPECT_EQ(0, SocketUtilities::RecvFull(fd, &echoed[0], echoed.size(), 0, 5000));
            EXPECT_EQ(message, echoed);
        }
        ExpectCredentialTraces(c, capture, dante.Password());
        SocketUtilities::CloseSocket(fd);
    }
}

}  // namespace
