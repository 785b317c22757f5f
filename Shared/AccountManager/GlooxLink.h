#pragma once
// What the parts of the XMPP provider share: the client of the current
// connection, the user's own address and where every result goes. The
// provider (AccountManagerGlooxImpl) makes and ends the connection; its parts
// (roster, presence, chat, attributes, search, registration) read it here.
// Used on the account thread only, like the provider, so nothing here locks.

#include "AccountManagementProvider.h"

#include <gloox/client.h>
#include <gloox/jid.h>

#include <memory>
#include <string>

namespace gloox {
class RosterManager;
}

struct GlooxLink {
    explicit GlooxLink(AccountManagementProviderCallbacks& reports) : callbacks(reports) {}
    GlooxLink(const GlooxLink&) = delete;
    GlooxLink& operator=(const GlooxLink&) = delete;

    // True when a connection exists and is not disconnected; otherwise traced.
    bool connectionCheck() const;
    // The client's roster manager, none without a client (or without a
    // roster, as on the account-creation connection).
    gloox::RosterManager* rosterManager() const;

    AccountManagementProviderCallbacks& callbacks;
    // The client of the current connection; none between connections.
    std::unique_ptr<gloox::Client> client;
    // The user's own address: node = screen name, domain = the configured XMPP
    // domain, resource = the computer's location name.
    gloox::JID jid;
    // The XMPP session is established (allows pings; a roster that arrives
    // before it waits for the logged-in report).
    bool connected = false;
    // The login in progress is the first one of an account created a moment
    // ago: its logged-in report waits until the new account's vCard is stored.
    bool newAccountLogin = false;
};

// The screen name of `jid` (its node).
void jidToUserId(const gloox::JID& jid, std::string& out);
// The user's address without a resource: node = screen name, domain = the
// configured XMPP domain.
void userIdToJidWithoutLocation(const std::string& screenName, gloox::JID& jid);
