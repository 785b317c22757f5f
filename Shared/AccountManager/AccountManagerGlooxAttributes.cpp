// Account attributes (e-mail and full name) kept in the account's vCard, and
// the account-creation tag kept in the user's own vCard.

#include "AccountManagerGlooxImpl.h"

#include "AccountSettings.h"
#include "VekCrypto.h"
#include "VekPortC.h"
#include "VekTrace.h"

#include <gloox/rostermanager.h>
#include <gloox/vcard.h>

#include <openssl/sha.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

const char kTagFunction[] = "AccountManagerGlooxImpl::tagAccountCreationDate()";
const char kStoreFunction[] = "AccountManagerGlooxImpl::StoreAccountAttributes()";
const char kVCardFunction[] = "AccountManagerGlooxImpl::handleVCard()";

// The tag key comes from the configuration: a key built into every copy of
// the program would prove nothing about who made a tag.
bool tagKeyConfigured() {
    if (!AccountSettings::Current().XmppService().accountTagKey.empty())
        return true;
    // Static, so that the warning appears once per process and not at each vCard read that finds
    // no tag.
    static bool traced = false;
    if (!traced)
        VEK_WARNING("%s: no account-creation tag key is configured: accounts are not tagged",
                    kTagFunction);
    traced = true;
    return false;
}

// Two digits a byte, high digit first: the bytes 0x0a and 0xff give "0aff". The buffer holds the
// two digits and the terminating null.
std::string lowerHex(const unsigned char* bytes, size_t length) {
    std::string out;
    char pair[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        out += pair;
    }
    return out;
}

}  // namespace

// Builds the tag as kind, creation time in seconds and a keyed digest, joined by colons, such as
// "UACD:1700000000:" followed by 40 hex digits. _acd changes only on success; without a key or
// when encryption fails it keeps its former value, so callers test _acd afterwards.
void AccountManagerGlooxImpl::tagAccountCreationDate(const char* kind) {
    if (!tagKeyConfigured())
        return;
    const std::string text = std::string(kind) + ":" + std::to_string(std::time(nullptr));
    // The user name goes into the digest but not into the readable part, which ties a tag to its
    // account: the same kind and time under another name give another digest.
    const std::string plain = text + ":" + _jid.username();
    VekCrypto::Key key(AccountSettings::Current().XmppService().accountTagKey.c_str());
    unsigned char* cipher = nullptr;
    unsigned int cipherSize = 0;
    if (!key.PadEncrypt(reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<unsigned int>(plain.size()), &cipher, &cipherSize)) {
        VEK_ERROR("%s: failed to encrypt ACD", kTagFunction);
        return;
    }
    // Takes over the buffer that PadEncrypt allocated, so that it is released on return.
    const std::unique_ptr<unsigned char[]> owned(cipher);
    unsigned char digest[SHA_DIGEST_LENGTH];
    // Only the digest of the cipher text is kept. Checking a tag therefore means encrypting the
    // same text with the same key again and comparing, not decrypting.
    SHA1(cipher, cipherSize, digest);
    _acd = text + ":" + lowerHex(digest, sizeof digest);
    VEK_DEBUG("%s: acd=%s", kTagFunction, _acd.c_str());
}

// Sends a whole vCard, not a change to the stored one: an empty attribute is left out of it, and
// the tag has to go along each time. The outcome arrives in handleVCardResult.
void AccountManagerGlooxImpl::StoreAccountAttributes(const AccountAttributes& attributes) {
    VEK_DEBUG("%s ", kStoreFunction);
    if (!connectionCheck() || !_vcardManager)
        return;
    auto* vcard = new gloox::VCard();
    if (!attributes.email.empty())
        vcard->addEmail(attributes.email, gloox::VCard::AddrTypeInet);
    if (!attributes.fullName.empty())
        vcard->setFormattedname(attributes.fullName);
    // A new account's first store arrives with a tag made in onConnect. Here the tag is made only
    // when none has been read or made so far; with no key configured it stays empty and the
    // attributes are stored all the same.
    if (_acd.empty()) {
        VEK_DEBUG("%s Need to tag", kStoreFunction);
        tagAccountCreationDate("UACD");
    }
    vcard->setNickname(_acd);
    VEK_DEBUG("%s The nickname was set to :%s", kStoreFunction, _acd.c_str());
    // The manager owns the vCard from here.
    _vcardManager->storeVCard(vcard, this);
}

// An empty name asks for the user's own vCard. The answer comes to handleVCard, or to
// handleVCardResult when the fetch fails.
void AccountManagerGlooxImpl::RetrieveAccountAttributes(const std::string& screenName) {
    if (!connectionCheck() || !_vcardManager)
        return;
    gloox::JID jid = _jid;
    if (!screenName.empty())
        userIdToJidWithoutLocation(screenName, jid);
    _vcardManager->fetchVCard(jid, this);
}

bool AccountManagerGlooxImpl::isOwnScreenName(const gloox::JID& jid) const {
    // The server may answer for the user's own vCard without a sender.
    return jid.username().empty() || jid.username() == _jid.username();
}

// Receives a fetched vCard, or null from handleVCardResult when the account has none. Both ways
// end in one RetrieveAccountAttributesComplete; for the user's own vCard, a missing creation tag
// is first made and stored.
void AccountManagerGlooxImpl::handleVCard(const gloox::JID& jid, const gloox::VCard* vcard) {
    AccountWithAttributes record;
    const bool own = isOwnScreenName(jid);
    // An own answer may lack a sender, so the name is taken from the signed-in JID and the record
    // is never reported without it.
    record.screenName = own ? _jid.username() : jid.username();
    if (!vcard) {
        VEK_INFO("%s: No vcard for %s", kVCardFunction, jid.full().c_str());
        if (own) {
            // The user's own account has no vCard at all, so one with no attributes is stored just
            // to hold the tag. Without a tag nothing is stored.
            tagAccountCreationDate("PACD");
            if (!_acd.empty())
                StoreAccountAttributes(AccountAttributes());
        }
        _callbacks.RetrieveAccountAttributesComplete(record);
        return;
    }
    // tag() builds a new XML tree that the caller must delete.
    const std::unique_ptr<gloox::Tag> xml(vcard->tag());
    VEK_INFO("%s: Received vcard for %s. VCard: %s", kVCardFunction, jid.full().c_str(),
             xml ? xml->xml().c_str() : "");
    if (!vcard->emailAddresses().empty())
        record.email = vcard->emailAddresses().front().userid;
    record.fullName = vcard->formattedname();
    if (own) {
        VEK_DEBUG("%s My vcard for %s. VCard: %s", kVCardFunction, jid.full().c_str(),
                  xml ? xml->xml().c_str() : "");
        // A tag already held is kept, and the one in the vCard is read only once per object. If
        // the vCard has none either, the attributes just read are stored again together with a new
        // tag, since a store without them would drop them.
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
    _callbacks.RetrieveAccountAttributesComplete(record);
}

// Gets the outcome of stores and the failures of fetches; a successful fetch goes to handleVCard
// instead.
void AccountManagerGlooxImpl::handleVCardResult(VCardContext context, const gloox::JID& jid,
                                                gloox::StanzaError error) {
    if (context == FetchVCard) {
        // The service answers a fetch of a vCard nobody stored with
        // item-not-found: that is an account without a vCard.
        if (error == gloox::StanzaErrorItemNotFound) {
            handleVCard(jid, nullptr);
            return;
        }
        // Any other failure to read is not a failed store: the reader hears
        // of an account whose attributes are unknown.
        VEK_ERROR("Failed to fetch VCard: jid: %s, error: %d", jid.full().c_str(), error);
        AccountWithAttributes record;
        record.screenName = isOwnScreenName(jid) ? _jid.username() : jid.username();
        _callbacks.RetrieveAccountAttributesComplete(record);
        return;
    }
    // While _newAccountLogin is set, the store belongs to the first login of a new account, and
    // its outcome decides that login rather than being reported as a store. Both branches clear
    // the flag, so later stores are reported normally.
    const bool firstLogin = _newAccountLogin;
    // For a store, StanzaErrorUndefined means that no error was reported, so it is the success
    // value here.
    if (error != gloox::StanzaErrorUndefined) {
        VEK_ERROR("Failed to store VCard: Context: %d, jid: %s, error: %d", context,
                  jid.full().c_str(), error);
        if (firstLogin) {
            // A new account whose vCard could not be stored is not reported as logged in. The
            // connection is closed and the caller hears of the disconnect.
            _newAccountLogin = false;
            if (_client)
                _client->disconnect();
            return;
        }
        _callbacks.StoreAccountAttributesComplete(false);
        return;
    }
    VEK_INFO("VCard stored: Context: %d, jid: %s", context, jid.full().c_str());
    if (firstLogin) {
        _newAccountLogin = false;
        reportLoggedIn();
        return;
    }
    _callbacks.StoreAccountAttributesComplete(true);
}

// Asks for the user's own vCard first, then for one per roster entry. Each answer arrives
// separately, so the results are not a single batch.
void AccountManagerGlooxImpl::requestAttributesForRoster() {
    if (!_vcardManager)
        return;
    // The bare JID, without a resource, addresses the account itself and not one of its
    // connections.
    _vcardManager->fetchVCard(_jid.bareJID(), this);
    gloox::RosterManager* manager = rosterManager();
    const gloox::Roster* roster = manager ? manager->roster() : nullptr;
    if (!roster)
        return;
    for (const auto& entry : *roster)
        requestAttributesForRosterItem(entry.second->jidJID(),
                                       entry.second->subscription() == gloox::S10nNone);
}

// An entry without any subscription may be a pseudo contact that stands for a received invitation.
// With resolvePseudo set, the prefix is cut off, so that the prefix followed by "ann@host" asks
// for "ann@host"; a name without the prefix is used as it is.
void AccountManagerGlooxImpl::requestAttributesForRosterItem(const gloox::JID& jid,
                                                             bool resolvePseudo) {
    if (!_vcardManager)
        return;
    std::string bare = jid.bare();
    if (resolvePseudo && bare.compare(0, RECEIVED_INVITATION_PREFIX.size(),
                                      RECEIVED_INVITATION_PREFIX) == 0)
        bare.erase(0, RECEIVED_INVITATION_PREFIX.size());
    _vcardManager->fetchVCard(gloox::JID(bare), this);
}
