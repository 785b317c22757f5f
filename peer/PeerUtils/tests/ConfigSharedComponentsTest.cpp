// The shared components read the configuration in use and connect through
// the proxy-aware calls as soon as a configuration exists: the configuration
// manager installs both, so no program or test that makes one can forget it.

#include "AccountSettings.h"
#include "SharedConfiguration.h"
#include "SocketCalls.h"
#include "TestConfig.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <string>
#include <vector>

namespace {

// The inner block bounds the life of the configuration: the checks inside it read a live manager,
// and those after its closing brace need ScopedTestConfig to have been destroyed first.
TEST(ConfigSharedComponents, TheConfigurationInUseIsWhatTheSharedComponentsRead) {
    {
        ScopedTestConfig scoped;
        std::string error;
        ASSERT_TRUE(scoped.Session().StartSecretService(error)) << error;  // the proxy password
        ConfigManager& config = scoped.Config();
        // Current holds pointers, and this one is taken before any proxy is set. Reading the new
        // proxy through it further down shows that the settings change in place and the object
        // behind the pointer is not replaced.
        const SharedConfiguration::Current current = SharedConfiguration::Get();
        EXPECT_EQ(current.proxy, &config.Proxy());
        EXPECT_EQ(current.folders, &config.Folders());
        ASSERT_NE(current.folders, nullptr);
        // Without this check the comparison below would also pass with two empty paths.
        EXPECT_FALSE(config.GetDatabaseFolder().IsEmpty());
        EXPECT_STREQ(current.folders->ApplicationDatabaseFolder().GetText(),
                     config.GetDatabaseFolder().GetText());

        ProxyConfig proxy;
        // The port goes in already in network byte order, hence htons.
        proxy.SetSocks5(VekUtf8String("socks.example"), 0, htons(1080));
        ASSERT_TRUE(config.SetProxyConfig(proxy));
        ASSERT_TRUE(config.SetNetworkProxyUsername(VekUtf8String("quay")));
        ASSERT_TRUE(config.SetNetworkProxyPassword(VekUtf8String("proxy words")));
        // Storing a proxy and its credentials does not switch it on; only SetNetworkProxyEnabled
        // changes the answer here from false to true.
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
        // The top-level domain "invalid" is reserved and has no addresses, so a result of 0 cannot
        // come from an ordinary lookup.
        ASSERT_EQ(SocketCalls::GetAddrInfo("friend.invalid", "443", &hints, &list), 0);
        ASSERT_NE(list, nullptr);
        // The family has to be known before the cast to sockaddr_in below. The service text "443"
        // then comes back as the port, in network byte order until ntohs turns it round.
        ASSERT_EQ(list->ai_family, AF_INET);
        EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_port), 443);
        SocketCalls::FreeAddrInfo(list);
        ASSERT_TRUE(config.SetNetworkProxyEnabled(false));
    }
    // The configuration is gone: the shared components see none.
    const SharedConfiguration::Current after = SharedConfiguration::Get();
    // Get() is called afresh because the pointers taken inside the block led into the manager that
    // has now been destroyed.
    EXPECT_EQ(after.proxy, nullptr);
    EXPECT_EQ(after.folders, nullptr);
    EXPECT_FALSE(SharedConfiguration::NetworkProxyOn());
}

TEST(ConfigSharedComponents, TheAccountServiceReadsAndKeepsTheAccountInTheConfiguration) {
    ScopedTestConfig scoped;
    std::string error;
    ASSERT_TRUE(scoped.Session().StartSecretService(error)) << error;  // the account password
    ConfigManager& config = scoped.Config();
    AccountSettings& settings = AccountSettings::Current();
    // The cast gives the address of the AccountSettings base inside the manager. Equal addresses
    // mean both names reach one object, so what is stored through one can be read through the
    // other below.
    EXPECT_EQ(&settings, static_cast<AccountSettings*>(&config));

    const XmppServerConfig& file = config.GetXmlDefaults().CommonConfig.XmppServer;
    const XmppServiceSettings service = settings.XmppService();
    EXPECT_EQ(service.server, file.Name);
    EXPECT_EQ(service.port, file.Port);
    EXPECT_EQ(service.domain, file.Domain);
    EXPECT_STREQ(settings.XmppDomain(), config.XmppDefaultDomain());
    EXPECT_EQ(service.tlsEnabled, config.GetXmlDefaults().ClientConfig.TlsEnabled);
    EXPECT_EQ(settings.AnnouncedBuildNumber(), config.BuildNumber());

    settings.StoreScreenName(VekUtf8String("quay"));
    settings.StorePassword(VekUtf8String("account words"));
    // A logon style is chosen here so that the later check for NotChosen shows ForgetAccount
    // resetting it.
    ASSERT_TRUE(config.SetAutoLogon(ConfigManager::LoginStyle_Automatic));
    VekUtf8String screenName, password;
    settings.StoredAccount(screenName, password);
    EXPECT_EQ(screenName.ToStdString(), "quay");
    EXPECT_EQ(password.ToStdString(), "account words");
    settings.ForgetAccount();
    // Both strings still hold "quay" and "account words", so StoredAccount has to overwrite them
    // with empty text and may not leave them alone when nothing is stored.
    settings.StoredAccount(screenName, password);
    EXPECT_EQ(screenName.ToStdString(), "");
    EXPECT_EQ(password.ToStdString(), "");
    EXPECT_EQ(config.GetAutoLogon(), ConfigManager::LoginStyle_NotChosen);

    const struct {
        AccountSettings::RosterUpgrade state;
        ConfigManager::RosterUpgradeStatus stored;
    } states[] = {
        {AccountSettings::RosterUpgrade::ReviewNeeded, ConfigManager::RosterUpgrade_ReviewNeeded},
        {AccountSettings::RosterUpgrade::Reviewed, ConfigManager::RosterUpgrade_Reviewed},
        {AccountSettings::RosterUpgrade::NotRun, ConfigManager::RosterUpgrade_NotRun},
    };
    // The three states differ, so a setter that did nothing would fail by the second row at the
    // latest. Each value is read back through both interfaces.
    for (const auto& c : states) {
        settings.SetRosterUpgradeState(c.state);
        EXPECT_EQ(config.GetRosterGroupsSilentlyUpdated(), c.stored);
        EXPECT_EQ(settings.RosterUpgradeState(), c.state);
    }

    BuddyList friends;
    friends.buddies.emplace_back();
    friends.buddies.back().name = "rosa";
    friends.buddies.back().groups = {"Music"};
    settings.StoreAvailableMediaFriends(friends);
    BuddyList available;
    settings.AvailableMediaFriends(available);
    ASSERT_EQ(available.buddies.size(), 1u);
    EXPECT_EQ(available.buddies[0].name, "rosa");
    // The same list is stored a second time as the roster and read back through the manager, this
    // time checking that the group "Music" survives.
    settings.StoreFriendList(friends);
    BuddyList roster;
    config.GetBuddyList(roster);
    ASSERT_EQ(roster.buddies.size(), 1u);
    EXPECT_EQ(roster.buddies[0].groups, std::vector<std::string>{"Music"});
}

}  // namespace
