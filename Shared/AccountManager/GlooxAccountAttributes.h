#pragma once
// The attributes part of the XMPP provider: an account's e-mail and full name,
// kept in its vCard, and the account-creation tag, kept in the user's own
// vCard. Account thread only.

#include "GlooxLink.h"

#include <gloox/vcardhandler.h>
#include <gloox/vcardmanager.h>

#include <functional>
#include <memory>
#include <string>

class GlooxAccountAttributes : public gloox::VCardHandler {
public:
    // `firstLoginStored` is called when the vCard of a new account's first
    // login is stored: that login's logged-in report waits for it.
    GlooxAccountAttributes(GlooxLink& link, std::function<void()> firstLoginStored);
    GlooxAccountAttributes(const GlooxAccountAttributes&) = delete;
    GlooxAccountAttributes& operator=(const GlooxAccountAttributes&) = delete;

    // The vCard manager on a login connection's client; Release drops it,
    // before the client goes.
    void Attach();
    void Release();

    void StoreAccountAttributes(const AccountAttributes& attributes);
    void RetrieveAccountAttributes(const std::string& screenName);
    // Asks for the user's own vCard and every roster item's.
    void requestAttributesForRoster();
    // With `resolvePseudo`, a received invitation's pseudo item asks for the
    // inviter's vCard.
    void requestAttributesForRosterItem(const gloox::JID& jid, bool resolvePseudo);
    // Makes the account-creation tag of `kind` ("RACD", "UACD", "PACD");
    // nothing without a configured tag key.
    void tagAccountCreationDate(const char* kind);
    // The account-creation tag made or read last, empty when none.
    const std::string& accountCreationTag() const { return _acd; }

    // ---- library callbacks ----
    void handleVCard(const gloox::JID& jid, const gloox::VCard* vcard) override;
    void handleVCardResult(VCardContext context, const gloox::JID& jid,
                           gloox::StanzaError error) override;

private:
    bool isOwnScreenName(const gloox::JID& jid) const;

    GlooxLink& _link;
    std::function<void()> _firstLoginStored;
    // Hangs on the client and goes before it.
    std::unique_ptr<gloox::VCardManager> _vcardManager;
    std::string _acd;
};
