#include "GlooxRoster.h"

#include "AccountSettings.h"
#include "GlooxAccountAttributes.h"
#include "GlooxAccountSearch.h"
#include "GlooxPresence.h"
#include "VekTrace.h"

#include <gloox/rostermanager.h>

#include <cinttypes>
#include <cstdlib>
#include <limits>

const std::string RECEIVED_INVITATION_PREFIX = "_hv_rec_inv_.";

namespace {

const char kNicknameSuffix[] = " _hv_pr:";

// The pseudo item that holds an invitation received from `jid`.
gloox::JID invitationItem(const gloox::JID& jid) {
    return gloox::JID(RECEIVED_INVITATION_PREFIX + jid.bare());
}

bool hasInvitationPrefix(const std::string& jid) {
    return jid.compare(0, RECEIVED_INVITATION_PREFIX.size(), RECEIVED_INVITATION_PREFIX) == 0;
}

gloox::StringList toStringList(const std::vector<std::string>& groups) {
    return gloox::StringList(groups.begin(), groups.end());
}

gloox::JID friendJid(const std::string& screenName) {
    gloox::JID jid;
    userIdToJidWithoutLocation(screenName, jid);
    return jid;
}

}  // namespace

std::vector<std::string> SharingToGroups(const AccountMediaSharing& sharing) {
    std::vector<std::string> groups;
    if (sharing.music)
        groups.push_back(AccountManagerInterface::MusicGroup);
    if (sharing.photo)
        groups.push_back(AccountManagerInterface::PhotoGroup);
    if (sharing.video)
        groups.push_back(AccountManagerInterface::VideoGroup);
    return groups;
}

GlooxRoster::GlooxRoster(GlooxLink& link, GlooxPresence& presence,
                         GlooxAccountAttributes& attributes, GlooxAccountSearch& search)
    : _link(link), _presence(presence), _attributes(attributes), _search(search) {}

void GlooxRoster::Attach() {
    if (gloox::RosterManager* roster = _link.rosterManager())
        roster->registerRosterListener(this, false);
}

void GlooxRoster::ResetForConnection() {
    _rosterPending = false;
    _recentlyDeleted.clear();
}

void GlooxRoster::ProcessPendingRoster() {
    if (!_rosterPending)
        return;
    _rosterPending = false;
    updateBuddyListFromRoster();
    _attributes.requestAttributesForRoster();
}

// Only a friend may change what the user sees as shared with him: anybody
// else can send a presence naming the user.
bool GlooxRoster::isFriendOnRoster(gloox::RosterManager* manager, const gloox::JID& sender) {
    const gloox::Roster* roster = manager ? manager->roster() : nullptr;
    if (!roster)
        return false;
    const auto item = roster->find(sender.bare());
    VekRosterItem::Status status;
    return item != roster->end() && subscriptionToStatus(item->second->subscription(), status) &&
           (status == VekRosterItem::StatusFriend || status == VekRosterItem::StatusFriendPending);
}

bool GlooxRoster::subscriptionToStatus(int subscription, VekRosterItem::Status& out) {
    switch (subscription) {
        case gloox::S10nNone:
        case gloox::S10nTo:
        case gloox::S10nFrom:
            return false;
        case gloox::S10nNoneOut:
            out = VekRosterItem::StatusInvitationSent;
            return true;
        case gloox::S10nNoneIn:
        case gloox::S10nNoneOutIn:
        case gloox::S10nToIn:
            out = VekRosterItem::StatusInvitationReceived;
            return true;
        case gloox::S10nFromOut:
            out = VekRosterItem::StatusFriendPending;
            return true;
        case gloox::S10nBoth:
            out = VekRosterItem::StatusFriend;
            return true;
        default:
            VEK_ERROR("Unexpected subscription value: %d", subscription);
            return false;
    }
}

void GlooxRoster::parseNickname(const std::string& name, std::string& outName,
                                int64_t& outValue) {
    constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
    outName = name;
    outValue = kNone;
    const size_t at = name.rfind(kNicknameSuffix);
    if (at == std::string::npos)
        return;
    const std::string digits = name.substr(at + sizeof kNicknameSuffix - 1);
    if (digits.empty() || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return;
    outName = name.substr(0, at);
    // Read as a signed number: digits beyond its range give the largest
    // value, never a negative one from the unsigned read's wrap.
    const unsigned long long read = std::strtoull(digits.c_str(), nullptr, 16);
    const int64_t value = read > static_cast<unsigned long long>(kNone) ? kNone : static_cast<int64_t>(read);
    outValue = value == 0 ? kNone : value;
}

void GlooxRoster::rosterToVekRoster(VekRoster& out) {
    gloox::RosterManager* manager = _link.rosterManager();
    const gloox::Roster* roster = manager ? manager->roster() : nullptr;
    if (!roster) {
        VEK_ERROR("Cannot update roster. Roster is null.");
        return;
    }
    for (const auto& entry : *roster) {
        if (entry.first == _removedItem)
            continue;
        const gloox::RosterItem& item = *entry.second;
        const int subscription = item.subscription();
        VekRosterItem::Status status = VekRosterItem::StatusFriend;
        bool taken = subscriptionToStatus(subscription, status);
        if (!taken && subscription == gloox::S10nNone && hasInvitationPrefix(entry.first)) {
            status = VekRosterItem::StatusInvitationReceived;
            taken = true;
            // Once the inviter is a friend (or asked for more than an
            // invitation of the user's own), the pseudo item says nothing.
            const auto real = roster->find(entry.first.substr(RECEIVED_INVITATION_PREFIX.size()));
            VekRosterItem::Status realStatus;
            if (real != roster->end() &&
                subscriptionToStatus(real->second->subscription(), realStatus) &&
                realStatus != VekRosterItem::StatusInvitationSent)
                taken = false;
        }
        if (!taken) {
            VEK_WARNING("Ignoring roster item %s with subscription value: %d", entry.first.c_str(),
                        subscription);
            continue;
        }
        VekRosterItem converted;
        int64_t value = 0;
        parseNickname(item.name(), converted.name, value);
        converted.status = status;
        const gloox::StringList groups = item.groups();
        converted.groups.assign(groups.begin(), groups.end());
        out.insert(std::move(converted));
    }
}

void GlooxRoster::updateBuddyListFromRoster() {
    VekRoster roster;
    rosterToVekRoster(roster);

    AccountSettings& settings = AccountSettings::Current();
    if (settings.RosterUpgradeState() == AccountSettings::RosterUpgrade::NotRun) {
        bool needed = false;
        for (const VekRosterItem& item : roster) {
            if (item.status != VekRosterItem::StatusFriend)
                continue;
            needed = item.groups.empty() || item.groups.front().empty();
            if (!needed)
                break;
        }
        settings.SetRosterUpgradeState(needed ? AccountSettings::RosterUpgrade::ReviewNeeded
                                              : AccountSettings::RosterUpgrade::Reviewed);
        if (needed) {
            VEK_DEBUG("%s: Upgrading", "AccountManagerGlooxImpl::updateBuddyListFromRoster()");
            BuddyList upgraded;
            for (const VekRosterItem& item : roster) {
                Buddy buddy;
                buddy.name = item.name;
                const bool noGroups = item.groups.empty() ||
                                      (item.groups.size() == 1 && item.groups.front().empty());
                buddy.groups = noGroups
                                   ? std::vector<std::string>{AccountManagerInterface::MusicGroup}
                                   : item.groups;
                upgraded.buddies.push_back(std::move(buddy));
            }
            UpdateRosterGroups(upgraded);
        }
    }

    BuddyList buddies;
    VekRoster report;
    size_t friends = 0;
    for (VekRosterItem item : roster) {
        const bool counts = item.status == VekRosterItem::StatusFriend ||
                            item.status == VekRosterItem::StatusFriendPending;
        if (counts && friends++ < kMaxActiveFriends) {
            item.active = true;
            if (item.status == VekRosterItem::StatusFriend) {
                Buddy buddy;
                buddy.name = item.name;
                buddy.groups = item.groups;
                buddies.buddies.push_back(std::move(buddy));
            }
        }
        report.insert(std::move(item));
    }
    settings.StoreFriendList(buddies);
    _presence.sendPresence(buddies);
    _link.callbacks.RosterUpdate(report);
}

void GlooxRoster::SendInvitation(const std::string& screenName,
                                 const AccountMediaSharing& sharing) {
    _search.findAccounts({screenName, std::string(), std::string()}, {screenName, sharing});
}

void GlooxRoster::sendInvitation(const std::string& screenName,
                                 const AccountMediaSharing& sharing) {
    if (gloox::RosterManager* manager = _link.rosterManager())
        manager->subscribe(friendJid(screenName), screenName, toStringList(SharingToGroups(sharing)),
                           std::string());
}

void GlooxRoster::AcceptInvitation(const std::string& screenName) {
    gloox::RosterManager* manager = _link.connectionCheck() ? _link.rosterManager() : nullptr;
    if (!manager)
        return;
    const gloox::JID jid = friendJid(screenName);
    manager->remove(invitationItem(jid));
    manager->ackSubscriptionRequest(jid, true);
    // A friend accepted this way gets the user's music.
    manager->subscribe(jid, screenName, {AccountManagerInterface::MusicGroup}, std::string());
}

void GlooxRoster::DeclineInvitation(const std::string& screenName) {
    gloox::RosterManager* manager = _link.connectionCheck() ? _link.rosterManager() : nullptr;
    if (!manager)
        return;
    const gloox::JID jid = friendJid(screenName);
    manager->ackSubscriptionRequest(jid, false);
    deleteRosterItem(jid);
}

void GlooxRoster::DeleteRosterItem(const std::string& screenName) {
    if (_link.connectionCheck())
        deleteRosterItem(friendJid(screenName));
}

void GlooxRoster::deleteRosterItem(const gloox::JID& jid) {
    gloox::RosterManager* manager = _link.rosterManager();
    if (!manager)
        return;
    manager->remove(invitationItem(jid));
    const gloox::Roster* roster = manager->roster();
    if (!roster)
        return;
    const std::string bare = jid.bare();
    if (roster->find(bare) == roster->end()) {
        VEK_INFO("Attempt to delete an item not on the roster: %s", bare.c_str());
        return;
    }
    if (_recentlyDeleted.count(bare)) {
        VEK_INFO("Attempt to delete a recently deleted item: %s", bare.c_str());
        return;
    }
    VEK_INFO("Deleted roster item: %s", bare.c_str());
    _recentlyDeleted.insert(bare);
    manager->unsubscribe(jid, std::string());
    manager->remove(jid);
}

bool GlooxRoster::setBuddyGroups(const std::string& screenName,
                                 const std::vector<std::string>& groups) {
    gloox::RosterManager* manager = _link.connectionCheck() ? _link.rosterManager() : nullptr;
    if (!manager)
        return false;
    for (const std::string& group : groups)
        VEK_DEBUG("AccountManagerGlooxImpl::setBuddyGroups() userId=%s group=%s",
                  screenName.c_str(), group.c_str());
    manager->add(friendJid(screenName), screenName, toStringList(groups));
    return true;
}

void GlooxRoster::UpdateRosterGroups(const BuddyList& buddies) {
    VEK_DEBUG("AccountManagerGlooxImpl::UpdateRosterGroups()");
    for (const Buddy& buddy : buddies.buddies)
        setBuddyGroups(buddy.name, buddy.groups);
    _presence.sendPresence(buddies);
}

void GlooxRoster::UpdateAccountSharingSettings(const std::string& screenName,
                                               const AccountMediaSharing& sharing) {
    BuddyList one;
    one.buddies.emplace_back();
    one.buddies.back().name = screenName;
    one.buddies.back().groups = SharingToGroups(sharing);
    UpdateRosterGroups(one);
}

// ---- library callbacks ----

void GlooxRoster::handleRoster(const gloox::Roster&) {
    if (!_link.connected) {
        _rosterPending = true;
        return;
    }
    updateBuddyListFromRoster();
    _attributes.requestAttributesForRoster();
}

void GlooxRoster::handleItemAdded(const gloox::JID& jid) {
    VEK_INFO("added %s", jid.bare().c_str());
    updateBuddyListFromRoster();
    _attributes.requestAttributesForRosterItem(jid, true);
}

void GlooxRoster::handleItemUpdated(const gloox::JID& jid) {
    VEK_INFO("updated %s", jid.bare().c_str());
    updateBuddyListFromRoster();
}

void GlooxRoster::handleItemSubscribed(const gloox::JID& jid) {
    VEK_INFO("subscribed %s", jid.bare().c_str());
    updateBuddyListFromRoster();
}

void GlooxRoster::handleItemRemoved(const gloox::JID& jid) {
    VEK_INFO("removed %s", jid.bare().c_str());
    _recentlyDeleted.erase(jid.bare());
    _removedItem = jid.bare();
    updateBuddyListFromRoster();
    _removedItem.clear();
}

void GlooxRoster::handleItemUnsubscribed(const gloox::JID& jid) {
    VEK_INFO("unsubscribed %s", jid.bare().c_str());
    deleteRosterItem(jid);
}

bool GlooxRoster::handleUnsubscriptionRequest(const gloox::JID& jid,
                                              const std::string&) {
    VEK_INFO("unsubscription: %s", jid.bare().c_str());
    deleteRosterItem(jid);
    return false;
}

bool GlooxRoster::handleSubscriptionRequest(const gloox::JID& jid, const std::string&) {
    const std::string bare = jid.bare();
    VEK_INFO("%s: %s", "AccountManagerGlooxImpl::handleSubscriptionRequest", bare.c_str());
    gloox::RosterManager* manager = _link.rosterManager();
    const gloox::Roster* roster = manager ? manager->roster() : nullptr;
    if (!roster)
        return false;
    const auto known = roster->find(bare);
    if (known != roster->end()) {
        const int subscription = known->second->subscription();
        VEK_INFO("Received subscription request from %s. The user is present on roster with "
                 "subscription status %d",
                 bare.c_str(), subscription);
        if (subscription == gloox::S10nTo || subscription == gloox::S10nToIn) {
            // The user asked this friend first: the friend's answer completes it.
            VEK_INFO("Automaticaly accepting subscription request from %s. The user is present "
                     "on roster with subscription status %d",
                     bare.c_str(), subscription);
            manager->ackSubscriptionRequest(jid, true);
            return true;
        }
        if (subscription == gloox::S10nBoth)
            return true;
    }
    const gloox::JID pseudo = invitationItem(jid);
    if (roster->find(pseudo.bare()) != roster->end())
        return false;
    std::string screenName;
    jidToUserId(jid, screenName);
    manager->add(pseudo, screenName, {AccountManagerInterface::MusicGroup});
    _link.callbacks.InvitationReceived(screenName);
    return false;
}

void GlooxRoster::handleRosterError(const gloox::IQ&) {
    VEK_ERROR("Roster-related error occurred.");
}

void GlooxRoster::handleRosterPresence(const gloox::RosterItem& item,
                                       const std::string& resource,
                                       gloox::Presence::PresenceType presence,
                                       const std::string&) {
    VEK_INFO("presence received: %s/%s -- %d", item.jidJID().bare().c_str(), resource.c_str(),
             presence);
}

void GlooxRoster::handleSelfPresence(const gloox::RosterItem& item,
                                     const std::string& resource,
                                     gloox::Presence::PresenceType presence,
                                     const std::string&) {
    VEK_INFO("self presence received: %s/%s -- %d", item.jidJID().bare().c_str(), resource.c_str(),
             presence);
}

void GlooxRoster::handleNonrosterPresence(const gloox::Presence& presence) {
    VEK_WARNING("received presence from entity not in the roster: %s",
                presence.from().full().c_str());
}
