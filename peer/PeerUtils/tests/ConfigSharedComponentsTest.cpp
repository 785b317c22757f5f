// The shared components read the configuration in use and connect through
// the proxy-aware calls as soon as a configuration exists: the configuration
// manager installs both, so no program or test that makes one can forget it.

#include "SharedConfiguration.h"
#include "SocketCalls.h"
#include "TestConfig.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <string>

namespace {

TEST(ConfigSharedComponents, TheConfigurationInUseIsWhatTheSharedComponentsRead) {
    {
        ScopedTestConfig scoped;
        std::string error;
        ASSERT_TRUE(scoped.Session().StartSecretService(error)) << error;  // the proxy password
        ConfigManager& config = scoped.Config();
        const SharedConfiguration::Current current = SharedConfiguration::Get();
        EXPECT_EQ(current.proxy, &config);
        EXPECT_EQ(current.folders, &config);
        ASSERT_NE(current.folders, nullptr);
        EXPECT_FALSE(config.GetDatabaseFolder().IsEmpty());
        EXPECT_STREQ(current.folders->ApplicationDatabaseFolder().GetText(),
                     config.GetDatabaseFolder().GetText());

        ProxyConfig proxy;
        proxy.SetSocks5(VekUtf8String("socks.example"), 0, htons(1080));
        ASSERT_TRUE(config.SetProxyConfig(proxy));
        ASSERT_TRUE(config.SetNetworkProxyUsername(VekUtf8String("quay")));
        ASSERT_TRUE(config.SetNetworkProxyPassword(VekUtf8String("proxy words")));
        EXPECT_FALSE(SharedConfiguration::NetworkProxyOn());
        ASSERT_TRUE(config.SetNetworkProxyEnabled(true));
        EXPECT_TRUE(SharedConfiguration::NetworkProxyOn());
        ASSERT_NE(current.proxy, nullptr);
        EXPECT_EQ(current.proxy->CurrentNetworkProxy().type, ProxyConfig::SOCKS5);
        EXPECT_EQ(current.proxy->CurrentNetworkProxy().host.ToStdString(), "socks.example");
        VekUtf8String username, password;
        current.proxy->NetworkProxyCredentials(username, password);
        EXPECT_EQ(username.ToStdString(), "quay");
        EXPECT_EQ(password.ToStdString(), "proxy words");

        // Only the proxy-aware calls answer a name without looking it up:
        // the proxy resolves it, so the answer is a stand-in address.
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        ASSERT_EQ(SocketCalls::GetAddrInfo("friend.invalid", "443", &hints, &list), 0);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->ai_family, AF_INET);
        EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_port), 443);
        SocketCalls::FreeAddrInfo(list);
        ASSERT_TRUE(config.SetNetworkProxyEnabled(false));
    }
    // The configuration is gone: the shared components see none.
    const SharedConfiguration::Current after = SharedConfiguration::Get();
    EXPECT_EQ(after.proxy, nullptr);
    EXPECT_EQ(after.folders, nullptr);
    EXPECT_FALSE(SharedConfiguration::NetworkProxyOn());
}

}  // namespace
