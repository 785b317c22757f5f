#include "GlooxPresence.h"

#include "AccountSettings.h"
#include "GlooxRoster.h"
#include "GroupExtension.h"
#include "VekTrace.h"

#include <gloox/rostermanager.h>

#include <algorithm>

namespace {

const char kHandlePresence[] = "AccountManagerGlooxImpl::handlePresence()";

}  // namespace

void GlooxPresence::Attach() { _link.client->registerPresenceHandler(this); }

void GlooxPresence::sendPresence(const BuddyList& buddies) {
    if (!_link.client)
        return;
    std::vector<gloox::User> users;
    for (const Buddy& buddy : buddies.buddies)
        users.push_back({buddy.name, buddy.groups});
    // The client keeps the extension and repeats it in every later presence.
    _link.client->removePresenceExtension(gloox::kExtHalvaneGroups);
    _link.client->addPresenceExtension(new gloox::GroupExtension(users));
    _link.client->setPresence(gloox::Presence::Available, 0, std::string());
}

void GlooxPresence::handlePresence(const gloox::Presence& presence) {
    VEK_INFO("%s", kHandlePresence);
    const gloox::JID& from = presence.from();
    std::string sender;
    jidToUserId(from, sender);
    const std::string& self = _link.jid.username();
    const bool mayGrant = GlooxRoster::isFriendOnRoster(_link.rosterManager(), from);

    BuddyList available;
    AccountSettings::Current().AvailableMediaFriends(available);
    AccountPresence report;
    for (const gloox::StanzaExtension* extension : presence.extensions()) {
        VEK_INFO("%s: from=%s to=%s StanzaExtension type=%d", kHandlePresence, from.full().c_str(),
                 presence.to().full().c_str(), extension->extensionType());
        if (extension->extensionType() != gloox::kExtHalvaneGroups)
            continue;
        const auto& users = static_cast<const gloox::GroupExtension*>(extension)->users();
        const auto own = std::find_if(users.begin(), users.end(),
                                      [&](const gloox::User& user) { return user.name == self; });
        if (own == users.end())
            continue;
        VEK_DEBUG("%s: Found myself. Updating Available Media Buddy List", kHandlePresence);
        report.music = false;
        report.photo = false;
        if (!mayGrant) {
            VEK_WARNING("%s: %s is not a friend: the media it names are ignored", kHandlePresence,
                        sender.c_str());
            continue;
        }
        // An explicit empty grant is one empty group name: no groups at all
        // would read as music shared.
        const std::vector<std::string> groups =
            own->groups.empty() ? std::vector<std::string>{std::string()} : own->groups;
        auto buddy = std::find_if(available.buddies.begin(), available.buddies.end(),
                                  [&](const Buddy& b) { return b.name == sender; });
        if (buddy != available.buddies.end()) {
            VEK_DEBUG("%s: Found the buddy. Updating Available Media Buddy List", kHandlePresence);
            buddy->groups = groups;
        } else {
            VEK_DEBUG("%s: Need new entry for this buddy. Updating Available Media Buddy List",
                      kHandlePresence);
            available.buddies.emplace_back();
            available.buddies.back().name = sender;
            available.buddies.back().groups = groups;
        }
        AccountSettings::Current().StoreAvailableMediaFriends(available);
        for (const std::string& group : own->groups) {
            report.music |= group == AccountManagerInterface::MusicGroup;
            report.photo |= group == AccountManagerInterface::PhotoGroup;
        }
    }
    report.user = sender;
    report.location = from.resource();
    report.available = presence.subtype() == gloox::Presence::Available;
    report.video = false;
    _link.callbacks.PresenceUpdate(report);
    VEK_INFO("%s: presence received: %s/%s -- %d", kHandlePresence, sender.c_str(),
             from.resource().c_str(), presence.subtype());
}
