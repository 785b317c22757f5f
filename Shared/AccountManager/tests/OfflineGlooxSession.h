#pragma once
// A signed-in user's XMPP client connected to nothing, for tests and the fuzz
// entry point that hand the client's handlers what a server would answer:
// the connection says it is up and drops every byte it is given, the reports
// are counted, the account settings are kept in memory.

#include "AccountManagementProvider.h"
#include "GlooxLink.h"
#include "MemoryAccountSettings.h"

#include <gloox/client.h>
#include <gloox/connectionbase.h>

#include <memory>
#include <string>
#include <vector>

class NowhereConnection : public gloox::ConnectionBase {
public:
    NowhereConnection() : gloox::ConnectionBase(nullptr) { m_state = gloox::StateConnected; }
    gloox::ConnectionError connect() override { return gloox::ConnNoError; }
    gloox::ConnectionError recv(int) override { return gloox::ConnNoError; }
    bool send(const std::string&) override { return true; }
    gloox::ConnectionError receive() override { return gloox::ConnNoError; }
    void disconnect() override {}
    void getStatistics(long int& in, long int& out) override { in = out = 0; }
    gloox::ConnectionBase* newInstance() const override { return new NowhereConnection(); }
};

struct CountedReports : AccountManagementProviderCallbacks {
    void LoggedIn(unsigned long) override {}
    void Disconnected(DisconnectReason) override {}
    void RosterUpdate(const VekRoster&) override {}
    void SendInvitationComplete(SendInvitationStatus status, const std::string&) override {
        ++invitations;
        invitationStatus = status;
    }
    void InvitationReceived(const std::string&) override {}
    void ChangePasswordComplete(bool) override {}
    void DeleteAccountComplete(bool) override {}
    void RetrieveAccountAttributesComplete(const AccountWithAttributes&) override { ++attributes; }
    void StoreAccountAttributesComplete(bool) override {}
    void FindAccountsComplete(bool success, const std::vector<AccountWithAttributes>& found) override {
        ++searches;
        succeeded = success;
        accounts = found.size();
    }
    void MessageReceived(const AccountMessage& message) override { messages.push_back(message); }
    void PresenceUpdate(const AccountPresence&) override {}

    int invitations = 0, attributes = 0, searches = 0;
    SendInvitationStatus invitationStatus = AccountManagerInterface::ScreenNameNotFound;
    bool succeeded = false;
    size_t accounts = 0;
    std::vector<AccountMessage> messages;
};

// The user "me" at the settings' domain, from the location "Study".
struct OfflineGlooxSession {
    MemoryAccountSettings settings;
    CountedReports reports;
    GlooxLink link{reports};
    OfflineGlooxSession() {
        link.jid = gloox::JID(std::string("me@") + settings.XmppDomain() + "/Study");
        link.client = std::make_unique<gloox::Client>(link.jid, "secret");
        link.client->setConnectionImpl(new NowhereConnection());
        link.connected = true;
    }
};
