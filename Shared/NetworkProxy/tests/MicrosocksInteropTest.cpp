// Tunnels through a real SOCKS5 server (microsocks) with the user name and
// password method. The server keeps its own credentials: a user name and a
// fresh random password given at its start (it wipes them from its command
// line), so the test needs no account on the machine.

#include "NetworkProxy.h"
#include "ProxyTestSupport.h"
#include "ServiceProcess.h"

#include <gtest/gtest.h>

namespace {

const char* const kSocksUser = "halvane-test";

class MicrosocksServer {
public:
    bool Start(std::string& error) {
        if (!ProxyCanStart("microsocks", _folder, error))
            return false;
        _password = RandomToken(24);
        return _process.StartListening(
            [this](uint16_t port, std::string&) {
                return std::vector<std::string>{"microsocks", "-i", "127.0.0.1", "-p",
                                                std::to_string(port), "-u", kSocksUser,
                                                "-P", _password};
            },
            _folder.File("microsocks.out"), error);
    }

    uint16_t Port() const { return _process.Port(); }
    const std::string& Password() const { return _password; }
    std::string Log() const { return ReadTextFile(_folder.File("microsocks.out")); }

private:
    TempFolder _folder{"halvane-microsocks"};
    ServiceProcess _process;
    std::string _password;
};

TEST(MicrosocksInteropTest, TunnelsWithUserNameAndRefusesWrongCredentials) {
    MicrosocksServer microsocks;
    std::string error;
    ASSERT_TRUE(microsocks.Start(error)) << error;
    LoopbackServer echo(EchoSession, 1);
    ScopedProxyConfig config;

    const CredentialCase cases[] = {
        {"right credentials", kSocksUser, microsocks.Password(), true, nullptr},
        {"wrong password", kSocksUser, microsocks.Password() + "-wrong", false,
         "NetworkProxy::Socks5Connect(): The user/password auth failed"},
        {"wrong user name", std::string(kSocksUser) + "-other", microsocks.Password(), false,
         "NetworkProxy::Socks5Connect(): The user/password auth failed"},
        {"no credentials", "", "", false,
         "NetworkProxy::Socks5Connect(): Server didn't pick authentication"},
    };
    for (const CredentialCase& c : cases)
        ExpectSocks5Attempt(config, microsocks.Port(), echo.Port(), c, microsocks.Password(),
                            [&] { return microsocks.Log(); });
}

}  // namespace
