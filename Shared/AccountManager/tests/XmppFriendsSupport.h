#pragma once
// Friends against a real prosody on 127.0.0.1 with the user-search component
// "search.<domain>" (a python3-slixmpp XEP-0114 script): parties, each a
// provider with a configuration of its own, polled together on the test's
// thread, and what each of them reported.

#include "AccountManagerGlooxImpl.h"
#include "TraceCapture.h"
#include "XmppTestServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Everything a provider reported, kept whole.
struct FriendReports : AccountManagementProviderCallbacks {
    bool loggedIn = false;
    std::vector<int> disconnected;
    std::vector<VekRoster> rosters;
    std::vector<std::pair<int, std::string>> invitationsSent;
    std::vector<std::string> invitationsReceived;
    std::vector<AccountWithAttributes> attributes;
    std::vector<bool> stored;
    std::vector<std::pair<bool, std::vector<AccountWithAttributes>>> found;
    std::vector<AccountPresence> presences;
    std::vector<AccountMessage> messages;
    std::vector<bool> passwordChanges;
    std::vector<bool> accountDeletions;

    void LoggedIn(unsigned long) override { loggedIn = true; }
    void Disconnected(DisconnectReason reason) override { disconnected.push_back(reason); }
    void RosterUpdate(const VekRoster& roster) override { rosters.push_back(roster); }
    void SendInvitationComplete(SendInvitationStatus status, const std::string& name) override {
        invitationsSent.emplace_back(status, name);
    }
    void InvitationReceived(const std::string& name) override {
        invitationsReceived.push_back(name);
    }
    void ChangePasswordComplete(bool ok) override { passwordChanges.push_back(ok); }
    void DeleteAccountComplete(bool ok) override { accountDeletions.push_back(ok); }
    void RetrieveAccountAttributesComplete(const AccountWithAttributes& account) override {
        attributes.push_back(account);
    }
    void StoreAccountAttributesComplete(bool success) override { stored.push_back(success); }
    void FindAccountsComplete(bool success,
                              const std::vector<AccountWithAttributes>& accounts) override {
        found.emplace_back(success, accounts);
    }
    void MessageReceived(const AccountMessage& message) override { messages.push_back(message); }
    void PresenceUpdate(const AccountPresence& presence) override {
        presences.push_back(presence);
    }
};

// One user of the service: a configuration of its own (made current while
// the party acts), a provider and its reports.
struct Party {
    Party(const std::string& name, uint16_t port, const std::string& caFile,
          const std::string& location = "Den");
    ~Party();

    // Runs `action` with this party's configuration behind TheConfig.
    void As(const std::function<void()>& action);
    void Login(const std::string& password);
    void Poll();
    // The last roster reported; empty when none.
    const VekRoster& LastRoster() const;
    // The buddy lists in this party's configuration.
    BuddyList Buddies();
    BuddyList AvailableMedia();

    std::string name;
    std::string location;
    XmppTestConfig config;
    FriendReports reports;
    std::unique_ptr<AccountManagerGlooxImpl> provider;
};

// Polls every party until `done` holds; false when it never does within a
// generous bound.
bool PollParties(const std::vector<Party*>& parties, const std::function<bool()>& done);

// The roster item of `name` in `roster`, or null.
const VekRosterItem* FindItem(const VekRoster& roster, const std::string& name);
std::vector<std::string> Groups(std::initializer_list<const char*> names);

// One server with the search component and the given accounts for a suite.
class XmppFriendsServer {
public:
    // `options` beyond the certificate, which the suite's own CA signs.
    bool Start(const std::vector<std::string>& accounts, std::string& error,
               ProsodyOptions options = {});
    ProsodyServer& Prosody() { return _prosody; }
    XmppSearchComponent& Search() { return _search; }
    XmppTestPki& Pki() { return _pki; }
    uint16_t Port() const { return _prosody.Port(); }
    std::string Password(const std::string& account) const { return "pw-" + account + _token; }
    // A further account, in the service and in the search component.
    bool AddAccount(const std::string& name, std::string& error);

private:
    XmppTestPki _pki;
    ProsodyServer _prosody;
    XmppSearchComponent _search;
    std::vector<std::string> _accounts;
    std::string _token = RandomToken(12);
};
