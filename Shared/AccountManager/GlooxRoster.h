#pragma once
// The roster part of the XMPP provider. Friends are items of the XMPP roster;
// this part makes its two views (the roster report and the buddy list with
// share groups), sends, accepts and declines invitations, deletes friends
// and writes each friend's share groups. Account thread only.

#include "GlooxLink.h"

#include <gloox/rosterlistener.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class GlooxAccountAttributes;
class GlooxAccountSearch;
class GlooxPresence;

// Received invitations are kept in the server roster as items whose JID is
// this prefix followed by the inviter's bare JID.
extern const std::string RECEIVED_INVITATION_PREFIX;

class GlooxRoster : public gloox::RosterListener {
public:
    // Friends beyond this many (of status friend or pending) are inactive.
    static constexpr size_t kMaxActiveFriends = 30;

    // A roster change sends the presence, asks for the friends' attributes
    // and, for an invitation, looks the screen name up first.
    GlooxRoster(GlooxLink& link, GlooxPresence& presence, GlooxAccountAttributes& attributes,
                GlooxAccountSearch& search);
    GlooxRoster(const GlooxRoster&) = delete;
    GlooxRoster& operator=(const GlooxRoster&) = delete;

    // Registers with the connection's roster manager, when it has one.
    // Subscription requests are answered explicitly (AcceptInvitation and the
    // automatic answers of handleSubscriptionRequest).
    void Attach();
    // A new connection: no roster waiting and nothing deleted yet.
    void ResetForConnection();
    // The logged-in report: a roster that arrived before it is processed now.
    void ProcessPendingRoster();

    // ---- the account API's friend operations ----
    // Looks the screen name up first; sendInvitation follows a match.
    void SendInvitation(const std::string& screenName, const AccountMediaSharing& sharing);
    void sendInvitation(const std::string& screenName, const AccountMediaSharing& sharing);
    void DeleteRosterItem(const std::string& screenName);
    void AcceptInvitation(const std::string& screenName);
    void DeclineInvitation(const std::string& screenName);
    void UpdateAccountSharingSettings(const std::string& screenName,
                                      const AccountMediaSharing& sharing);
    void UpdateRosterGroups(const BuddyList& buddies);

    // ---- roster conversions ----
    // Maps a library subscription state to a roster status; false for the
    // states that show nothing.
    static bool subscriptionToStatus(int subscription, VekRosterItem::Status& out);
    // Whether the sender is a friend on the roster (both subscribed, or the
    // friend sees the user).
    static bool isFriendOnRoster(gloox::RosterManager* manager, const gloox::JID& sender);
    // Splits a roster name "<name> _hv_pr:<hex>" into the name and the value;
    // without the suffix (or a value of 0) the value is the largest one.
    static void parseNickname(const std::string& name, std::string& outName, int64_t& outValue);

    // ---- library callbacks (answered asynchronously: requests are
    // acknowledged explicitly) ----
    void handleItemAdded(const gloox::JID& jid) override;
    void handleItemSubscribed(const gloox::JID& jid) override;
    void handleItemRemoved(const gloox::JID& jid) override;
    void handleItemUpdated(const gloox::JID& jid) override;
    void handleItemUnsubscribed(const gloox::JID& jid) override;
    void handleRoster(const gloox::Roster& roster) override;
    void handleRosterPresence(const gloox::RosterItem& item, const std::string& resource,
                              gloox::Presence::PresenceType presence,
                              const std::string& msg) override;
    void handleSelfPresence(const gloox::RosterItem& item, const std::string& resource,
                            gloox::Presence::PresenceType presence,
                            const std::string& msg) override;
    bool handleSubscriptionRequest(const gloox::JID& jid, const std::string& msg) override;
    bool handleUnsubscriptionRequest(const gloox::JID& jid, const std::string& msg) override;
    void handleNonrosterPresence(const gloox::Presence& presence) override;
    void handleRosterError(const gloox::IQ& iq) override;

private:
    void rosterToVekRoster(VekRoster& out);
    // Both views of the roster: the buddy list stored and announced in the
    // presence, and the roster report.
    void updateBuddyListFromRoster();
    bool setBuddyGroups(const std::string& screenName, const std::vector<std::string>& groups);
    void deleteRosterItem(const gloox::JID& jid);

    GlooxLink& _link;
    GlooxPresence& _presence;
    GlooxAccountAttributes& _attributes;
    GlooxAccountSearch& _search;
    // The roster arrived before the logged-in report and waits for it.
    bool _rosterPending = false;
    // Bare JIDs removed during this connection.
    std::set<std::string> _recentlyDeleted;
    // The library reports a removed item before it leaves its roster: the
    // bare JID being removed, which the roster views leave out.
    std::string _removedItem;
};

// The share groups of `sharing`, in the order Music, Photo, Video.
std::vector<std::string> SharingToGroups(const AccountMediaSharing& sharing);
