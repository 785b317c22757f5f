#include "GlooxLink.h"

#include "AccountSettings.h"
#include "VekTrace.h"

#include <gloox/rostermanager.h>

bool GlooxLink::connectionCheck() const {
    if (client && client->state() != gloox::StateDisconnected)
        return true;
    VEK_ERROR("XMPP Operation was requested while there is no connection to the server.");
    return false;
}

gloox::RosterManager* GlooxLink::rosterManager() const {
    return client ? client->rosterManager() : nullptr;
}

void jidToUserId(const gloox::JID& jid, std::string& out) { out = jid.username(); }

void userIdToJidWithoutLocation(const std::string& screenName, gloox::JID& jid) {
    jid = gloox::JID();
    jid.setUsername(screenName);
    jid.setServer(AccountSettings::Current().XmppDomain());
}
