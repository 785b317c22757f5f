// The configuration's parts on their own, without a configuration manager:
// each keeps what it stores in the preferences and folders it is given, so
// a component can be built and tested over just the parts it needs.

#include "ConfigCommandLine.h"
#include "ConfigFolders.h"
#include "ConfigPreferences.h"
#include "ConfigProxySettings.h"
#include "DesktopSession.h"
#include "UserPreferencesPList.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string Stored(const ConfigPreferences& preferences, const char* key) {
    VekUtf8String value("<absent>");
    preferences.Text(key, value);
    return value.ToStdString();
}

// Preferences over the real store of the private session.
std::unique_ptr<ConfigPreferences> StoredPreferences() {
    auto preferences = std::make_unique<ConfigPreferences>();
    preferences->SetStore(std::make_unique<UserPreferencesPList>());
    return preferences;
}

}  // namespace

TEST(ConfigParts, ProxySettingsKeepTheirKeysInThePreferencesTheyAreGiven) {
    DesktopSession session;
    ASSERT_TRUE(session.Valid());
    {
        auto preferences = StoredPreferences();
        ConfigProxySettings proxy(*preferences);
        EXPECT_FALSE(proxy.IsNetworkProxyOn());
        ASSERT_TRUE(preferences->SetNetworkProxyEnabled(true));
        EXPECT_TRUE(proxy.IsNetworkProxyOn());

        ProxyConfig socks;
        socks.SetSocks5(VekUtf8String("socks.example"), 0, htons(1080));
        ASSERT_TRUE(proxy.SetProxyConfig(socks));
        EXPECT_EQ(preferences->Int("Network Proxy Type", -1), ProxyConfig::SOCKS5);
        EXPECT_EQ(Stored(*preferences, "Network SOCKS Proxy Hostname"), "socks.example");
        EXPECT_EQ(preferences->Int("Network SOCKS Proxy Port", -1), htons(1080));
        // The keys of the type not in use are not written.
        EXPECT_EQ(Stored(*preferences, "Network HTTP Proxy Hostname"), "<absent>");
    }
    // Another process's parts read the record back from the store alone.
    auto preferences = StoredPreferences();
    ConfigProxySettings proxy(*preferences);
    EXPECT_EQ(proxy.GetProxyConfig().type, ProxyConfig::NONE);
    EXPECT_TRUE(proxy.readProxyConfig());
    EXPECT_EQ(proxy.CurrentNetworkProxy().type, ProxyConfig::SOCKS5);
    EXPECT_EQ(proxy.CurrentNetworkProxy().host.ToStdString(), "socks.example");
    EXPECT_EQ(proxy.CurrentNetworkProxy().port, static_cast<uint32_t>(htons(1080)));
    EXPECT_TRUE(proxy.IsNetworkProxyOn());
}

TEST(ConfigParts, TheCommandLineWritesThroughTheFoldersAndPreferencesItIsGiven) {
    DesktopSession session;
    ASSERT_TRUE(session.Valid());
    auto preferences = StoredPreferences();
    ConfigFolders folders;
    folders.SetConfigFile(VekFilePath("/before/config.xml"));

    ConfigCommandLine nothing(folders, *preferences);
    const char* plain[] = {"prog", "-netdiag"};
    EXPECT_TRUE(nothing.Process(2, plain, false));
    EXPECT_FALSE(nothing.WritesConfigFile());
    EXPECT_EQ(folders.GetConfigFile(), VekFilePath("/before/config.xml"));

    ConfigCommandLine line(folders, *preferences);
    const char* argv[] = {"prog", "-f", "/elsewhere/x.xml", "-n", "some.name",
                          "-l", "den", "-w"};
    EXPECT_TRUE(line.Process(8, argv, false));
    EXPECT_TRUE(line.WritesConfigFile());
    EXPECT_EQ(folders.GetConfigFile(), VekFilePath("/elsewhere/x.xml"));
    EXPECT_EQ(Stored(*preferences, "Account Name"), "some.name");
    EXPECT_EQ(Stored(*preferences, "Peer Location"), "den");
    // A screen name without a password does not sign in by itself.
    EXPECT_EQ(preferences->GetAutoLogon(), ConfigPreferences::LoginStyle_NotChosen);
}
