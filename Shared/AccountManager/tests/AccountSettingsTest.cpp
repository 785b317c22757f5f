// The account service reads its settings from the installed source; a
// process that installed none stops with an error instead of signing in
// with settings nobody gave.

#include "AccountSettings.h"

#include <gtest/gtest.h>

namespace {

// Answers only what the test reads; the account service is not involved.
class TestAccountSettings : public AccountSettings {
public:
    XmppServiceSettings XmppService() const override {
        XmppServiceSettings service;
        service.domain = "quay.invalid";
        return service;
    }
    const char* XmppDomain() const override { return "quay.invalid"; }
    unsigned AnnouncedBuildNumber() const override { return 7; }
    VekFilePath TrustedAuthoritiesFile() const override { return VekFilePath(); }
    void ComputerLocation(VekUtf8String& location) const override { location = VekUtf8String(); }
    void PasswordResetMailPassword(VekUtf8String& password) const override {
        password = VekUtf8String();
    }
    void StoredAccount(VekUtf8String& screenName, VekUtf8String& password) const override {
        screenName = VekUtf8String();
        password = VekUtf8String();
    }
    void StoreScreenName(const VekUtf8String&) override {}
    void StorePassword(const VekUtf8String&) override {}
    void ForgetAccount() override {}
    RosterUpgrade RosterUpgradeState() const override { return RosterUpgrade::NotRun; }
    void SetRosterUpgradeState(RosterUpgrade) override {}
    void StoreFriendList(const BuddyList&) override {}
    void AvailableMediaFriends(BuddyList&) const override {}
    void StoreAvailableMediaFriends(const BuddyList&) override {}
};

TestAccountSettings* g_settings = nullptr;

AccountSettings* testSettings() { return g_settings; }

TEST(AccountSettingsDeathTest, WithoutInstalledSettingsTheAccountServiceStopsWithAnError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const AccountSettings::Source previous = AccountSettings::Install(nullptr);
    EXPECT_DEATH(AccountSettings::Current(), "");
    // A source that answers none (the configuration already gone) is no better.
    AccountSettings::Install(testSettings);
    g_settings = nullptr;
    EXPECT_DEATH(AccountSettings::Current(), "");
    AccountSettings::Install(previous);
}

TEST(AccountSettings, TheInstalledSourceAnswersAndCanBePutBack) {
    TestAccountSettings settings;
    g_settings = &settings;
    const AccountSettings::Source previous = AccountSettings::Install(testSettings);
    EXPECT_EQ(&AccountSettings::Current(), &settings);
    EXPECT_STREQ(AccountSettings::Current().XmppDomain(), "quay.invalid");
    EXPECT_EQ(AccountSettings::Install(previous), &testSettings);
    g_settings = nullptr;
}

}  // namespace
