/*
 * Reads and writes vCards over the connection held in the shared link and reports the outcome
 * through the link's callbacks. Attach has to run before a store or fetch has any effect, and
 * after Release such calls return without sending. Answers come back in two ways: a received card
 * enters handleVCard, while a finished store or a failed fetch enters handleVCardResult. The
 * user's own card also carries the account-creation tag as its nickname, so reading that card can
 * start a store that adds a missing tag.
 */
#include "GlooxAccountAttributes.h"

#include "AccountSettings.h"
#include "GlooxRoster.h"
#include "VekCrypto.h"
#include "VekPortC.h"
#include "VekTrace.h"

#include <gloox/rostermanager.h>
#include <gloox/vcard.h>

#include <openssl/sha.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>

namespace {

const char kTagFunction[] = "AccountManagerGlooxImpl::tagAccountCreationDate()";
const char kStoreFunction[] = "AccountManagerGlooxImpl::StoreAccountAttributes()";
const char kVCardFunction[] = "AccountManagerGlooxImpl::handleVCard()";

// The tag key comes from the configuration: a key built into every copy of
// the program would prove nothing about who made a tag.
bool tagKeyConfigured() {
    if (!AccountSettings::Current().XmppService().accountTagKey.empty())
        return true;
    // Kept across calls so the warning appears once, although a missing key is met again at each
    // store or own-card read that finds no tag.
    static bool traced = false;
    if (!traced)
        VEK_WARNING("%s: no account-creation tag key is configured: accounts are not tagged",
                    kTagFunction);
    traced = true;
    return false;
}

std::string lowerHex(const unsigned char* bytes, size_t length) {
    std::string out;
    // Room for two digits and the terminating null. The padding in %02x turns byte 10 into "0a",
    // so the result is exactly twice as long as the input.
    char pair[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        out += pair;
    }
    return out;
}

}  // namespace

GlooxAccountAttributes::GlooxAccountAttributes(GlooxLink& link,
                                               std::function<void()> firstLoginStored)
    : _link(link), _firstLoginStored(std::move(firstLoginStored)) {}

// The manager is bound to the client the link holds at this moment, so a new client needs a new
// Attach.
void GlooxAccountAttributes::Attach() {
    _vcardManager = std::make_unique<gloox::VCardManager>(_link.client.get());
}

void GlooxAccountAttributes::Release() { _vcardManager.reset(); }

// The tag is the kind, the time in seconds and a digest, joined by colons. The digest covers the
// encrypted form of kind, time and user name. Without a key, or when encryption fails, _acd keeps
// its earlier value, so callers test it for empty afterwards.
void GlooxAccountAttributes::tagAccountCreationDate(const char* kind) {
    if (!tagKeyConfigured())
        return;
    const std::string text = std::string(kind) + ":" + std::to_string(std::time(nullptr));
    // For user "ann" this could be "UACD:1700000000:ann". The finished tag starts with
    // "UACD:1700000000:" and ends in 40 hex digits; the name enters only through the digest.
    const std::string plain = text + ":" + _link.jid.username();
    VekCrypto::Key key(AccountSettings::Current().XmppService().accountTagKey.c_str());
    unsigned char* cipher = nullptr;
    unsigned int cipherSize = 0;
    if (!key.PadEncrypt(reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<unsigned int>(plain.size()), &cipher, &cipherSize)) {
        VEK_ERROR("%s: failed to encrypt ACD", kTagFunction);
        return;
    }
    const std::unique_ptr<unsigned char[]> owned(cipher);
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(cipher, cipherSize, digest);
    _acd = text + ":" + lowerHex(digest, sizeof digest);
    VEK_DEBUG("%s: acd=%s", kTagFunction, _acd.c_str());
}

// Builds a fresh card from the arguments and the tag alone, so a caller that wants to keep an
// e-mail or name must pass it again. When it returns early, it sends no completion callback
// itself.
void GlooxAccountAttributes::StoreAccountAttributes(const AccountAttributes& attributes) {
    VEK_DEBUG("%s ", kStoreFunction);
    if (!_link.connectionCheck() || !_vcardManager)
        return;
    auto* vcard = new gloox::VCard();
    if (!attributes.email.empty())
        vcard->addEmail(attributes.email, gloox::VCard::AddrTypeInet);
    if (!attributes.fullName.empty())
        vcard->setFormattedname(attributes.fullName);
    // An existing tag is reused, so the creation time survives later stores. If no tag can be
    // made, the card is still stored with an empty nickname.
    if (_acd.empty()) {
        VEK_DEBUG("%s Need to tag", kStoreFunction);
        tagAccountCreationDate("UACD");
    }
    vcard->setNickname(_acd);
    VEK_DEBUG("%s The nickname was set to :%s", kStoreFunction, _acd.c_str());
    // The manager owns the vCard from here.
    _vcardManager->storeVCard(vcard, this);
}

void GlooxAccountAttributes::RetrieveAccountAttributes(const std::string& screenName) {
    if (!_link.connectionCheck() || !_vcardManager)
        return;
    // Starts as a copy of the user's own address, so an empty screen name fetches the user's own
    // card.
    gloox::JID jid = _link.jid;
    if (!screenName.empty())
        userIdToJidWithoutLocation(screenName, jid);
    _vcardManager->fetchVCard(jid, this);
}

// Compares user names alone; domain and resource play no part.
bool GlooxAccountAttributes::isOwnScreenName(const gloox::JID& jid) const {
    // The server may answer for the user's own vCard without a sender.
    return jid.username().empty() || jid.username() == _link.jid.username();
}

void GlooxAccountAttributes::handleVCard(const gloox::JID& jid, const gloox::VCard* vcard) {
    AccountWithAttributes record;
    const bool own = isOwnScreenName(jid);
    record.screenName = own ? _link.jid.username() : jid.username();
    if (!vcard) {
        VEK_INFO("%s: No vcard for %s", kVCardFunction, jid.full().c_str());
        // The user has no card yet, so one is stored just to hold the tag. If no tag could be
        // made, nothing is stored.
        if (own) {
            tagAccountCreationDate("PACD");
            if (!_acd.empty())
                StoreAccountAttributes(AccountAttributes());
        }
        _link.callbacks.RetrieveAccountAttributesComplete(record);
        return;
    }
    const std::unique_ptr<gloox::Tag> xml(vcard->tag());
    VEK_INFO("%s: Received vcard for %s. VCard: %s", kVCardFunction, jid.full().c_str(),
             xml ? xml->xml().c_str() : "");
    // Only the first address on the card is reported.
    if (!vcard->emailAddresses().empty())
        record.email = vcard->emailAddresses().front().userid;
    record.fullName = vcard->formattedname();
    if (own) {
        VEK_DEBUG("%s My vcard for %s. VCard: %s", kVCardFunction, jid.full().c_str(),
                  xml ? xml->xml().c_str() : "");
        // The card's tag is taken only while none is known, so a later read does not replace the
        // one in memory.
        if (_acd.empty()) {
            VEK_DEBUG("%s Read account creation tag", kVCardFunction);
            _acd = vcard->nickname();
            if (_acd.empty()) {
                VEK_DEBUG("%s Missing account creation tag", kVCardFunction);
                tagAccountCreationDate("UACD");
                // Without a tag there is nothing to add: storing the same
                // attributes again would only repeat at every read.
                if (!_acd.empty())
                    StoreAccountAttributes({record.email, record.fullName});
            }
        }
    }
    _link.callbacks.RetrieveAccountAttributesComplete(record);
}

void GlooxAccountAttributes::handleVCardResult(VCardContext context, const gloox::JID& jid,
                                               gloox::StanzaError error) {
    if (context == FetchVCard) {
        // The service answers a fetch of a vCard nobody stored with
        // item-not-found: that is an account without a vCard.
        if (error == gloox::StanzaErrorItemNotFound) {
            // Takes the same path as a missing card, including tagging when the account is the
            // user's own.
            handleVCard(jid, nullptr);
            return;
        }
        // Any other failure to read is not a failed store: the reader hears
        // of an account whose attributes are unknown.
        VEK_ERROR("Failed to fetch VCard: jid: %s, error: %d", jid.full().c_str(), error);
        AccountWithAttributes record;
        record.screenName = isOwnScreenName(jid) ? _link.jid.username() : jid.username();
        _link.callbacks.RetrieveAccountAttributesComplete(record);
        return;
    }
    // During a new account's first login the store's result decides the login, and
    // StoreAccountAttributesComplete is not called for it.
    const bool firstLogin = _link.newAccountLogin;
    // The library reports success as StanzaErrorUndefined, so any other value is a failure.
    if (error != gloox::StanzaErrorUndefined) {
        VEK_ERROR("Failed to store VCard: Context: %d, jid: %s, error: %d", context,
                  jid.full().c_str(), error);
        if (firstLogin) {
            // Cleared before disconnecting, so whatever the disconnect triggers no longer sees a
            // first login.
            _link.newAccountLogin = false;
            if (_link.client)
                _link.client->disconnect();
            return;
        }
        _link.callbacks.StoreAccountAttributesComplete(false);
        return;
    }
    VEK_INFO("VCard stored: Context: %d, jid: %s", context, jid.full().c_str());
    if (firstLogin) {
        // Cleared before the callback, so a later store result is reported as an ordinary one.
        _link.newAccountLogin = false;
        _firstLoginStored();
        return;
    }
    _link.callbacks.StoreAccountAttributesComplete(true);
}

void GlooxAccountAttributes::requestAttributesForRoster() {
    if (!_vcardManager)
        return;
    // The bare address asks for the account's card rather than one connection's. This request goes
    // out even when there is no roster yet.
    _vcardManager->fetchVCard(_link.jid.bareJID(), this);
    gloox::RosterManager* manager = _link.rosterManager();
    const gloox::Roster* roster = manager ? manager->roster() : nullptr;
    if (!roster)
        return;
    for (const auto& entry : *roster)
        requestAttributesForRosterItem(entry.second->jidJID(),
                                       entry.second->subscription() == gloox::S10nNone);
}

void GlooxAccountAttributes::requestAttributesForRosterItem(const gloox::JID& jid,
                                                            bool resolvePseudo) {
    if (!_vcardManager)
        return;
    // With the flag set, the invitation prefix followed by "ann@host" becomes "ann@host". The
    // roster loop sets it only for items without a subscription, so a subscribed friend's address
    // is never shortened.
    std::string bare = jid.bare();
    if (resolvePseudo && bare.compare(0, RECEIVED_INVITATION_PREFIX.size(),
                                      RECEIVED_INVITATION_PREFIX) == 0)
        bare.erase(0, RECEIVED_INVITATION_PREFIX.size());
    _vcardManager->fetchVCard(gloox::JID(bare), this);
}
