#pragma once
// What the account service needs of the application's configuration: the
// deployment's XMPP service, the account it signs in with, the friend lists
// it keeps current for the engine and the state of the roster upgrade.
// Declared here so that the account service depends on no later folder; the
// configuration manager implements it and installs, when the first one is
// made, the source that answers the configuration in use (TheConfig).
//
// Header only: the configuration manager implements and installs it without
// linking the account service.
//
// Thread contract: Install is meant for start-up and test fixtures; Current
// may be called from any thread. The settings serialise their own changes.

#include "VekFilePath.h"
#include "VekString.h"
#include "VekTrace.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

class BuddyList;

// The deployment's XMPP service and its password-reset mailbox, as the
// configuration file gives them.
struct XmppServiceSettings {
    std::string server;  // host name of the XMPP server
    uint16_t port = 0;
    std::string domain;
    // The key of the account-creation tag (32 hexadecimal digits); empty:
    // accounts are not tagged.
    std::string accountTagKey;
    std::string resetMailHost;
    uint16_t resetMailPort = 0;
    bool resetMailStartTls = false;
    std::string resetMailbox;
    // The file's TLS switch: only warned about, TLS stays required.
    bool tlsEnabled = true;
};

class AccountSettings {
public:
    // Whether the friends' groups were reviewed after an upgrade from a
    // version without media groups (the stored integers).
    enum class RosterUpgrade : int32_t { NotRun = 0, Reviewed = 1, ReviewNeeded = 2 };

    virtual ~AccountSettings() = default;

    virtual XmppServiceSettings XmppService() const = 0;
    // The XMPP domain of the accounts (XmppService().domain), kept for the
    // life of the settings.
    virtual const char* XmppDomain() const = 0;
    // The build number announced to the server.
    virtual unsigned AnnouncedBuildNumber() const = 0;
    // The certificate authorities the XMPP and mail servers are checked against.
    virtual VekFilePath TrustedAuthoritiesFile() const = 0;
    // The "Peer Location" preference: this computer's name for friends.
    virtual void ComputerLocation(VekUtf8String& location) const = 0;
    virtual void PasswordResetMailPassword(VekUtf8String& password) const = 0;

    // The account of the last sign-in, kept for the next start.
    virtual void StoredAccount(VekUtf8String& screenName, VekUtf8String& password) const = 0;
    virtual void StoreScreenName(const VekUtf8String& screenName) = 0;
    virtual void StorePassword(const VekUtf8String& password) = 0;
    // Forgets the account (name and password) and the sign-in choice, so
    // that the next start does not sign in with it.
    virtual void ForgetAccount() = 0;

    virtual RosterUpgrade RosterUpgradeState() const = 0;
    virtual void SetRosterUpgradeState(RosterUpgrade state) = 0;

    // The friends of the roster, for the engine.
    virtual void StoreFriendList(const BuddyList& friends) = 0;
    // The friends whose presence said they share media, and with this user.
    virtual void AvailableMediaFriends(BuddyList& friends) const = 0;
    virtual void StoreAvailableMediaFriends(const BuddyList& friends) = 0;

    // Answers the settings in use at the time of the call (null: none).
    using Source = AccountSettings* (*)();

    // Makes `source` the one Current asks and answers the one before, so
    // that a fixture can put it back.
    static Source Install(Source source) { return installed().exchange(source); }

    // The settings in use. The account service cannot work without them: a
    // process that never made a configuration stops here with an error
    // rather than signing in with made-up settings.
    static AccountSettings& Current() {
        const Source source = installed().load();
        AccountSettings* settings = source != nullptr ? source() : nullptr;
        if (settings == nullptr) {
            VEK_ERROR("AccountSettings::Current(): no account settings are installed (the "
                      "configuration manager installs them when it is made)");
            std::abort();
        }
        return *settings;
    }

private:
    static std::atomic<Source>& installed() {
        static std::atomic<Source> source{nullptr};
        return source;
    }
};
