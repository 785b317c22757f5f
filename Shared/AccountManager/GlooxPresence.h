#pragma once
// The presence part of the XMPP provider: the user's presence, which tells
// every friend what the user shares with it (the groups extension), and the
// friends' presence, from which the user learns what each friend shares with
// him. Account thread only.

#include "GlooxLink.h"

#include <gloox/presencehandler.h>

class GlooxPresence : public gloox::PresenceHandler {
public:
    explicit GlooxPresence(GlooxLink& link) : _link(link) {}
    GlooxPresence(const GlooxPresence&) = delete;
    GlooxPresence& operator=(const GlooxPresence&) = delete;

    // Registers with the connection's client for every presence it receives.
    void Attach();
    // The groups extension naming `buddies`, then an available presence;
    // nothing without a client.
    void sendPresence(const BuddyList& buddies);

    // Every presence the client receives.
    void handlePresence(const gloox::Presence& presence) override;

private:
    GlooxLink& _link;
};
