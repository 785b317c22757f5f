// Tunnels through a real SOCKS5 server (dante) that asks for no
// authentication, started by the test on a loopback port with rules limited
// to 127.0.0.0/8. The user name method runs against microsocks, which keeps
// its own credentials (MicrosocksInteropTest).

#include "NetworkProxy.h"
#include "ProxyTestSupport.h"
#include "ServiceProcess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class DanteServer {
public:
    bool Start(std::string& error) {
        if (!ProxyCanStart("danted", _folder, error))
            return false;
        // Started as root, dante does its work as nobody, which reads the folder.
        if (geteuid() == 0 && chmod(_folder.Path().c_str(), 0755) != 0) {
            error = "cannot open the folder to nobody";
            return false;
        }
        return _process.StartListening(
            [this](uint16_t port, std::string& error) { return command(port, error); },
            _folder.File("danted.out"), error);
    }

    uint16_t Port() const { return _process.Port(); }
    std::string Log() const {
        return ReadTextFile(_folder.File("danted.out")) + ReadTextFile(_folder.File("danted.log"));
    }

private:
    std::vector<std::string> command(uint16_t port, std::string& error) {
        const std::string users =
            geteuid() == 0 ? "user.privileged: root\nuser.unprivileged: nobody\n" : "";
        const std::string config =
            "logoutput: " + _folder.File("danted.log") + "\n" +
            "internal: 127.0.0.1 port = " + std::to_string(port) + "\n" +
            "external: lo\n"
            "socksmethod: none\n"
            "clientmethod: none\n" +
            users +
            "client pass { from: 127.0.0.0/8 to: 127.0.0.0/8 log: error }\n"
            "client block { from: 0.0.0.0/0 to: 0.0.0.0/0 log: connect error }\n"
            "socks pass {\n"
            "  from: 127.0.0.0/8 to: 127.0.0.0/8\n"
            "  command: connect\n"
            "  log: connect disconnect error\n"
            "}\n"
            "socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 log: connect error }\n";
        if (!WriteTextFile(_folder.File("danted.conf"), config, 0644)) {
            error = "cannot write the configuration";
            return {};
        }
        return {"danted", "-f", _folder.File("danted.conf"), "-p", _folder.File("danted.pid")};
    }

    TempFolder _folder{"halvane-dante"};
    ServiceProcess _process;
};

TEST(DanteInteropTest, TunnelsWithoutAuthenticationAndNeverSendsCredentials) {
    DanteServer dante;
    std::string error;
    ASSERT_TRUE(dante.Start(error)) << error;
    LoopbackServer echo(EchoSession, 2);
    ScopedProxyConfig config;

    // Credentials the server does not ask for stay with the client.
    const std::string password = RandomToken(24);
    const CredentialCase cases[] = {
        {"no credentials", "", "", true, nullptr},
        {"credentials not asked for", "someone", password, true, nullptr},
    };
    for (const CredentialCase& c : cases)
        ExpectSocks5Attempt(config, dante.Port(), echo.Port(), c, password, [&] { return dante.Log(); });
}

}  // namespace
