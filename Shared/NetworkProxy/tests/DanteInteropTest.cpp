// Tunnels through a real SOCKS5 server (dante) that asks for no
// authentication, started by the test on a loopback port with rules limited
// to 127.0.0.0/8. The user name method runs against microsocks, which keeps
// its own credentials (MicrosocksInteropTest).

#include "DanteServer.h"
#include "NetworkProxy.h"
#include "ProxyTestSupport.h"
#include "ServiceProcess.h"

#include <gtest/gtest.h>

namespace {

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
