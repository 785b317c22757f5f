// Invitations between two providers of this program (alice and bob, each
// with a configuration of its own) through a real prosody, and the presence
// that carries the share groups; a python3-slixmpp client stands in where
// the sender's own behaviour is not under test.

#include "GroupExtension.h"
#include "ServiceProcess.h"
#include "XmppFriendsSupport.h"

#include <gloox/tag.h>

#include <gtest/gtest.h>

#include <algorithm>
#include "TestTree.h"

namespace {

using Status = VekRosterItem::Status;

// Gives each test a server of its own with four accounts, and alice and bob logged in as
// providers. Tests act through a party's As, then poll both parties until the reports, the
// configuration or the server's stored roster show the result. Nothing arrives without polling, so
// an expectation on a remote effect belongs after a Poll that waits for it.
class XmppInvitation : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(_server.Start({"alice", "bob", "carol", "dave"}, error)) << error;
        alice = std::make_unique<Party>("alice", _server.Port(), _server.Pki().CaFile());
        bob = std::make_unique<Party>("bob", _server.Port(), _server.Pki().CaFile(), "Attic");
        ASSERT_TRUE(alice->config.Valid() && bob->config.Valid());
        alice->Login(_server.Password("alice"));
        bob->Login(_server.Password("bob"));
        // Waiting for the first roster of both means that LastRoster afterwards shows a reported
        // state and not the empty default.
        ASSERT_TRUE(Poll([&] {
            return !alice->reports.rosters.empty() && !bob->reports.rosters.empty();
        }));
    }
    void TearDown() override {
        // Both parties go while the server is still running. In XmppPresence alice is never made,
        // and resetting the null pointer does nothing.
        bob.reset();
        alice.reset();
    }

    bool Poll(const std::function<bool()>& done) {
        // Both pointers are polled without a check, so this needs alice and bob to exist;
        // XmppPresence, which has only bob, uses PollBob.
        return PollParties({alice.get(), bob.get()}, done);
    }

    // alice invites bob with `sharing` and bob hears of it.
    void Invite(const AccountMediaSharing& sharing) {
        alice->As([&] { alice->provider->SendInvitation("bob", sharing); });
        // The three effects arrive separately: bob's invitation report, bob's name in alice's
        // roster and alice's name in bob's. Once all hold, callers can use the result of FindItem
        // for either side without testing for null.
        ASSERT_TRUE(Poll([&] {
            const VekRosterItem* sent = FindItem(alice->LastRoster(), "bob");
            return !bob->reports.invitationsReceived.empty() && sent &&
                   FindItem(bob->LastRoster(), "alice");
        }));
    }

    // A presence from `account` (slixmpp) to bob with `extension` and `show`.
    void SendPresenceToBob(const std::string& account, const std::string& show,
                           const std::string& extension) {
        std::string output;
        // The presence is addressed to bob's full address, whose resource "Attic" is the location
        // his Party is built with. XMPP delivers such a directed presence without a subscription,
        // which is how dave, who is not a friend, can reach him.
        const int status = RunProgram(
            {"/usr/bin/python3", SourceTreePath(XMPP_PRESENCE_SENDER), account + "@" + kXmppTestDomain,
             std::to_string(_server.Port()), _server.Pki().CaFile(),
             std::string("bob@") + kXmppTestDomain + "/Attic", show, extension},
            _server.Password(account) + "\n", &output);
        ASSERT_EQ(status, 0) << output;
    }

    // The last presence `party` reported from `user`; a party also hears
    // its own presence.
    static AccountPresence LastFrom(const Party& party, const std::string& user) {
        // Searches from the newest report backwards. When the user has not been heard, the result
        // is a default AccountPresence, whose user is empty.
        for (auto it = party.reports.presences.rbegin(); it != party.reports.presences.rend(); ++it)
            if (it->user == user)
                return *it;
        return AccountPresence();
    }
    // Searches from the oldest report, so a test that waits for a new presence must clear the
    // reports first. Callers take an empty user in the result as "not heard yet".
    static AccountPresence FirstFrom(const Party& party, const std::string& user) {
        for (const AccountPresence& presence : party.reports.presences)
            if (presence.user == user)
                return presence;
        return AccountPresence();
    }

    static std::vector<std::string> Sorted(std::vector<std::string> groups) {
        std::sort(groups.begin(), groups.end());
        return groups;
    }

    static std::string Extension(const std::vector<gloox::User>& users) {
        const gloox::GroupExtension extension(users);
        // The caller owns the tag that tag() returns, so it is held in a unique_ptr while its XML
        // is copied out.
        const std::unique_ptr<gloox::Tag> tag(extension.tag());
        return tag->xml();
    }

    // Declared before the parties, so that it is destroyed after them.
    XmppFriendsServer _server;
    std::unique_ptr<Party> alice;
    std::unique_ptr<Party> bob;
};

// Follows one friendship from invitation through acceptance to a changed grant, checking at each
// stage the reports, then the configuration or the server's stored roster.
TEST_F(XmppInvitation, AcceptedInvitationMakesFriendsWhoSeeEachOthersGrants) {
    AccountMediaSharing sharing;
    sharing.music = true;
    sharing.photo = true;
    Invite(sharing);
    // Comparing the whole list shows that one invitation costs exactly one directory query.
    EXPECT_EQ(_server.Search().Queries(), std::vector<std::string>{"bob"});
    ASSERT_EQ(alice->reports.invitationsSent.size(), 1u);
    EXPECT_EQ(alice->reports.invitationsSent[0],
              std::make_pair(int(AccountManagerInterface::InvitationSent), std::string("bob")));
    const VekRosterItem* sent = FindItem(alice->LastRoster(), "bob");
    EXPECT_EQ(sent->status, VekRosterItem::StatusInvitationSent);
    // The service keeps an item's groups as a set: their order is its own.
    EXPECT_EQ(Sorted(sent->groups), Groups({"Music", "Photo"}));
    EXPECT_EQ(bob->reports.invitationsReceived, std::vector<std::string>{"alice"});
    const VekRosterItem* received = FindItem(bob->LastRoster(), "alice");
    EXPECT_EQ(received->status, VekRosterItem::StatusInvitationReceived);
    // An item's groups are what the roster's owner grants, not what he is offered: alice offers
    // Music and Photo, yet bob's item for her holds Music alone, and Music is what alice later
    // finds available from him.
    EXPECT_EQ(received->groups, Groups({"Music"}));
    const std::string stored = _server.Prosody().StoredRoster("bob");
    // Until bob answers, the server keeps the received invitation in his roster as an item whose
    // address carries a prefix. The same prefix is searched for after the acceptance, when it must
    // be gone.
    EXPECT_NE(stored.find("\"_hv_rec_inv_.alice@halvane.test\""), std::string::npos) << stored;
    EXPECT_NE(stored.find("\"Music\""), std::string::npos) << stored;

    bob->As([&] { bob->provider->AcceptInvitation("alice"); });
    // Roster and buddy list are checked on both sides because they need not change in the same
    // poll. A size of 1 for bob's roster also demands that the prefixed item has left and only the
    // friend remains.
    ASSERT_TRUE(Poll([&] {
        const VekRosterItem* a = FindItem(alice->LastRoster(), "bob");
        const VekRosterItem* b = FindItem(bob->LastRoster(), "alice");
        return a && b && a->status == VekRosterItem::StatusFriend &&
               b->status == VekRosterItem::StatusFriend && bob->LastRoster().size() == 1 &&
               alice->Buddies().buddies.size() == 1 && bob->Buddies().buddies.size() == 1;
    }));
    EXPECT_EQ(alice->Buddies().buddies[0].name, "bob");
    EXPECT_EQ(Sorted(alice->Buddies().buddies[0].groups), Groups({"Music", "Photo"}));
    EXPECT_EQ(bob->Buddies().buddies[0].name, "alice");
    EXPECT_EQ(bob->Buddies().buddies[0].groups, Groups({"Music"}));
    EXPECT_TRUE(FindItem(alice->LastRoster(), "bob")->active);
    const std::string both = _server.Prosody().StoredRoster("bob");
    EXPECT_EQ(both.find("_hv_rec_inv_"), std::string::npos) << both;

    // Each hears the other's grants through presence.
    ASSERT_TRUE(Poll([&] {
        // Each side's available media are the other's grants: bob sees Music and Photo from alice,
        // and alice sees Music from bob.
        const BuddyList atBob = bob->AvailableMedia();
        const BuddyList atAlice = alice->AvailableMedia();
        return atBob.buddies.size() == 1 && Sorted(atBob.buddies[0].groups) == Groups({"Music", "Photo"}) &&
               atAlice.buddies.size() == 1 && atAlice.buddies[0].groups == Groups({"Music"});
    }));
    const AccountPresence fromAlice = LastFrom(*bob, "alice");
    EXPECT_EQ(fromAlice.user, "alice");
    EXPECT_EQ(fromAlice.location, "Den");
    EXPECT_TRUE(fromAlice.available);
    EXPECT_TRUE(fromAlice.music);
    EXPECT_TRUE(fromAlice.photo);
    // Video was never set in the sharing, so it must arrive as not granted rather than be left out
    // of the check.
    EXPECT_FALSE(fromAlice.video);

    // A change of what alice shares with bob reaches bob.
    AccountMediaSharing photoOnly;
    // Only photo is set, so the update has to withdraw music too: the groups go from Music and
    // Photo to Photo alone, which shows that the settings replace the old ones.
    photoOnly.photo = true;
    alice->As([&] { alice->provider->UpdateAccountSharingSettings("bob", photoOnly); });
    ASSERT_TRUE(Poll([&] {
        const AccountPresence last = LastFrom(*bob, "alice");
        return !last.music && last.photo &&
               bob->AvailableMedia().buddies[0].groups == Groups({"Photo"});
    }));
    // Alice's own buddy list is a separate effect of the update, so it gets a wait of its own.
    ASSERT_TRUE(Poll([&] {
        return alice->Buddies().buddies.size() == 1 &&
               alice->Buddies().buddies[0].groups == Groups({"Photo"});
    }));
}

TEST_F(XmppInvitation, DeclinedInvitationRemovesBothItems) {
    Invite(AccountMediaSharing{true, false, false});
    bob->As([&] { bob->provider->DeclineInvitation("alice"); });
    // The server's stored rosters are part of the condition, since empty reports alone would not
    // show that the items were deleted there. Searching for "alice@" also finds the prefixed
    // invitation item, because the prefix stands before the name.
    ASSERT_TRUE(Poll([&] {
        return alice->LastRoster().empty() && bob->LastRoster().empty() &&
               _server.Prosody().StoredRoster("alice").find("bob@") == std::string::npos &&
               _server.Prosody().StoredRoster("bob").find("alice@") == std::string::npos;
    })) << _server.Prosody().StoredRoster("alice") << _server.Prosody().StoredRoster("bob");
}

TEST_F(XmppInvitation, ANameTheServiceDoesNotKnowExactlyIsNotInvited) {
    // The directory matches without regard to case; the invitation does not.
    for (const char* name : {"nobody", "Bob"}) {
        SCOPED_TRACE(name);
        // Without this, the second round would find the first name's result at once and compare
        // "Bob" with the answer for "nobody".
        alice->reports.invitationsSent.clear();
        alice->As([&] { alice->provider->SendInvitation(name, AccountMediaSharing{true}); });
        ASSERT_TRUE(Poll([&] { return !alice->reports.invitationsSent.empty(); }));
        EXPECT_EQ(alice->reports.invitationsSent[0],
                  std::make_pair(int(AccountManagerInterface::ScreenNameNotFound),
                                 std::string(name)));
    }
    // The list covers both rounds, so each name was asked of the directory as it was written, and
    // the refusal came after the answer.
    EXPECT_EQ(_server.Search().Queries(), (std::vector<std::string>{"nobody", "Bob"}));
    // Nothing reached the roster, on the server or in the reports.
    const std::string stored = _server.Prosody().StoredRoster("alice");
    // Every contact on this server has the domain in its address, so one search covers an item
    // under whatever name.
    EXPECT_EQ(stored.find("@halvane.test"), std::string::npos) << stored;
    EXPECT_TRUE(alice->LastRoster().empty());
    EXPECT_TRUE(bob->reports.invitationsReceived.empty());
}

// bob's roster holds carol as a friend; dave is nobody to bob.
class XmppPresence : public XmppInvitation {
protected:
    // Does not call the base SetUp, so alice stays null and only bob is polled. The roster has to
    // be written before bob logs in, so that the first roster he receives already holds carol;
    // "both" is the subscription state of a mutual friendship.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(_server.Start({"alice", "bob", "carol", "dave"}, error)) << error;
        ASSERT_TRUE(_server.Prosody().WriteRoster(
            "bob", {{"carol@halvane.test", "carol", "both", false, {"Music"}}}));
        bob = std::make_unique<Party>("bob", _server.Port(), _server.Pki().CaFile(), "Attic");
        ASSERT_TRUE(bob->config.Valid());
        bob->Login(_server.Password("bob"));
        ASSERT_TRUE(PollParties({bob.get()}, [&] { return !bob->reports.rosters.empty(); }));
    }
    bool PollBob(const std::function<bool()>& done) { return PollParties({bob.get()}, done); }
};

TEST_F(XmppPresence, OnlyAFriendChangesTheAvailableMedia) {
    // dave is not a friend: named grants change nothing.
    SendPresenceToBob("dave", "", Extension({{"bob", {"Music", "Photo"}}}));
    // The presence itself is reported, with dave as available. What his standing withholds is the
    // grant: the extension names bob with Music and Photo, yet both flags stay false and no media
    // entry appears.
    ASSERT_TRUE(PollBob([&] { return !FirstFrom(*bob, "dave").user.empty(); }));
    AccountPresence report = FirstFrom(*bob, "dave");
    EXPECT_EQ(report.user, "dave");
    EXPECT_TRUE(report.available);
    EXPECT_FALSE(report.music);
    EXPECT_FALSE(report.photo);
    EXPECT_TRUE(bob->AvailableMedia().buddies.empty());

    // carol is: her entry for bob without groups is an explicit empty grant,
    // and "away" is not available.
    bob->reports.presences.clear();
    // The entry for alice comes first and grants Music, so a reader that took the first entry, or
    // all of them, would wrongly give bob music.
    SendPresenceToBob("carol", "away", Extension({{"alice", {"Music"}}, {"bob", {}}}));
    ASSERT_TRUE(PollBob([&] { return !FirstFrom(*bob, "carol").user.empty(); }));
    report = FirstFrom(*bob, "carol");
    EXPECT_EQ(report.user, "carol");
    EXPECT_FALSE(report.available);
    EXPECT_FALSE(report.music);
    EXPECT_FALSE(report.photo);
    const BuddyList media = bob->AvailableMedia();
    ASSERT_EQ(media.buddies.size(), 1u);
    EXPECT_EQ(media.buddies[0].name, "carol");
    // An empty grant keeps carol in the list with one empty group name, which yields a media hint
    // of 0. That differs from dave, who has no entry.
    EXPECT_EQ(media.buddies[0].groups, std::vector<std::string>{""});
    EXPECT_EQ(media.GetMediaTypesHint("carol"), 0);

    // A later grant of photo replaces it.
    bob->reports.presences.clear();
    SendPresenceToBob("carol", "", Extension({{"bob", {"Photo"}}}));
    // FirstFrom would still return the "away" report if the presences had not been cleared before
    // this one was sent. The groups then go from one empty name to Photo.
    ASSERT_TRUE(PollBob([&] { return !FirstFrom(*bob, "carol").user.empty(); }));
    report = FirstFrom(*bob, "carol");
    EXPECT_TRUE(report.available);
    EXPECT_FALSE(report.music);
    EXPECT_TRUE(report.photo);
    EXPECT_EQ(bob->AvailableMedia().buddies[0].groups, Groups({"Photo"}));
}

}  // namespace
