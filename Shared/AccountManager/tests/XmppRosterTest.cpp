// The roster as the service stores it (written into prosody's own storage
// before the login) turned into the roster report and the buddy list: the
// 30 active friends, the one-time group upgrade, names with a value suffix,
// deletions; and the conversions on their own.

#include "GlooxRoster.h"
#include "XmppFriendsSupport.h"

#include <gloox/gloox.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

namespace {

using Entry = ProsodyServer::RosterEntry;
using Upgrade = AccountSettings::RosterUpgrade;

// Zero-padded to two digits so that text order equals number order (f02 sorts before f10). The
// active-friends test relies on this when it compares a whole list of names. With the terminator,
// "f35" takes 4 of the 8 bytes.
std::string friendName(int i) {
    char name[8];
    std::snprintf(name, sizeof name, "f%02d", i);
    return name;
}

std::string jidOf(const std::string& name) { return name + "@" + kXmppTestDomain; }

// Each test gets its own server with the single account rosa. A test logs in through LoginWith and
// then drives and inspects the client through `rosa`, which stays null until that call.
class XmppRoster : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(_server.Start({"rosa"}, error)) << error;
    }

    // rosa logs in over `items` with the upgrade state `upgrade`; true once
    // the first roster report came.
    bool LoginWith(const std::vector<Entry>& items, Upgrade upgrade) {
        // The stored roster has to be in place before the login, because the login is what makes
        // the server hand it out. The upgrade state is likewise set before Login, since the tests
        // read its outcome straight after the first roster report.
        if (!_server.Prosody().WriteRoster("rosa", items))
            return false;
        rosa = std::make_unique<Party>("rosa", _server.Port(), _server.Pki().CaFile());
        if (!rosa->config.Valid())
            return false;
        rosa->config.Settings().SetRosterUpgradeState(upgrade);
        rosa->Login(_server.Password("rosa"));
        return Poll([&] { return !rosa->reports.rosters.empty(); });
    }
    // Runs only rosa's side, so LoginWith must have created her before this is called.
    bool Poll(const std::function<bool()>& done) { return PollParties({rosa.get()}, done); }

    // Declared before `rosa`, so it is destroyed after her: the client goes away while its server
    // is still there.
    XmppFriendsServer _server;
    std::unique_ptr<Party> rosa;
};

// Stores 35 friends to cross the limit of 30. The pending friend f02 still takes one of the 30
// active places but is left out of the buddy list, so f01 to f30 without f02 gives 29 buddies.
TEST_F(XmppRoster, TheFirstThirtyFriendsAreActiveAndOnlyFullFriendsAreBuddies) {
    std::vector<Entry> items;
    for (int i = 1; i <= 35; ++i)
        items.push_back({jidOf(friendName(i)), friendName(i), "both", false, {"Music"}});
    // Index 1 is friend 2. Subscription "from" plus an own request still open is the state the
    // conversion test below lists as S10nFromOut, which becomes StatusFriendPending.
    items[1] = {jidOf("f02"), "f02", "from", true, {"Photo"}};  // pending: status 1
    // The suffix holds a hexadecimal value and must not show up in the name: the buddy list is
    // still expected to contain plain "f03".
    items[2].name = "f03 _hv_pr:1a2b";
    ASSERT_TRUE(LoginWith(items, Upgrade::Reviewed));

    const VekRoster roster = rosa->LastRoster();
    ASSERT_EQ(roster.size(), 35u);
    for (int i = 1; i <= 35; ++i) {
        SCOPED_TRACE(i);
        const VekRosterItem* item = FindItem(roster, friendName(i));
        // Stops the test here, because the lines below dereference the pointer.
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->active, i <= 30);
        EXPECT_EQ(item->status, i == 2 ? VekRosterItem::StatusFriendPending
                                       : VekRosterItem::StatusFriend);
    }
    const BuddyList buddies = rosa->Buddies();
    std::vector<std::string> names;
    buddies.GetNames(names);
    std::vector<std::string> expected;
    for (int i = 1; i <= 30; ++i)
        if (i != 2)
            expected.push_back(friendName(i));
    // Compares order as well as content, so the buddy names must come out sorted from f01 to f30.
    EXPECT_EQ(names, expected);
    EXPECT_EQ(rosa->config.Settings().RosterUpgradeState(), Upgrade::Reviewed);
}

// One stored roster and the upgrade state expected after logging in over it with NotRun.
struct UpgradeCase {
    const char* label;
    std::vector<Entry> items;
    Upgrade state;
};

// The upgrade is recognised by its results. A roster whose friends have no groups ends as
// ReviewNeeded with "Music" on every item; one where the first friend already has a group, or with
// no friends, ends as Reviewed with its groups untouched.
TEST_F(XmppRoster, TheOneTimeUpgradeGivesEveryFriendMusicOnlyForAnOldRoster) {
    const std::vector<UpgradeCase> cases = {
        {"friends without groups",
         {{jidOf("f01"), "f01", "both", false, {}},
          {jidOf("f02"), "f02", "both", false, {}},
          {jidOf("f03"), "f03", "none", true, {}}},
         Upgrade::ReviewNeeded},
        {"first friend shares photo",
         {{jidOf("f01"), "f01", "both", false, {"Photo"}},
          {jidOf("f02"), "f02", "both", false, {}}},
         Upgrade::Reviewed},
        {"empty roster", {}, Upgrade::Reviewed},
    };
    for (const UpgradeCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Ends the previous case's client before its stored roster is replaced. Without this,
        // LoginWith would write the file, and build the new Party, while the old one still
        // existed.
        rosa.reset();
        ASSERT_TRUE(LoginWith(c.items, Upgrade::NotRun));
        EXPECT_EQ(rosa->config.Settings().RosterUpgradeState(), c.state);
        if (c.state == Upgrade::ReviewNeeded) {
            // The server takes "Music" for every item and pushes it back.
            ASSERT_TRUE(Poll([&] {
                const VekRoster roster = rosa->LastRoster();
                // The size is checked first because the loop below would accept an empty or
                // partial roster as finished.
                if (roster.size() != c.items.size())
                    return false;
                for (const VekRosterItem& item : roster)
                    if (item.groups != Groups({"Music"}))
                        return false;
                return true;
            }));
            // Two of three: f03 is stored as "none" with a request pending, which is an invitation
            // sent and not yet a friend.
            EXPECT_EQ(rosa->Buddies().buddies.size(), 2u);
        } else {
            for (const Entry& entry : c.items) {
                const VekRosterItem* item = FindItem(rosa->LastRoster(), entry.name);
                ASSERT_NE(item, nullptr);
                EXPECT_EQ(item->groups, entry.groups);
            }
        }
    }
}

// Follows one deletion from the client's list to the server's storage. The second request must be
// recognised as a repeat while the first is under way, and a third, made after the removal has
// finished, must take the "not on the roster" path.
TEST_F(XmppRoster, DeletingOneFriendTwiceInOneConnectionSendsOneRemoval) {
    ASSERT_TRUE(LoginWith({{jidOf("f01"), "f01", "both", false, {"Music"}},
                           {jidOf("f02"), "f02", "both", false, {"Music"}}},
                          Upgrade::Reviewed));
    TraceCapture traces;
    // Both deletions run in one action with no Poll between them, so the second comes before the
    // test has waited for any answer to the first.
    rosa->As([&] {
        rosa->provider->DeleteRosterItem("f01");
        rosa->provider->DeleteRosterItem("f01");
    });
    // The list shrinks as soon as the subscription is gone; the removal
    // itself comes with the server's later roster push.
    ASSERT_TRUE(Poll([&] {
        return rosa->LastRoster().size() == 1 && traces.Contains("removed f01@halvane.test");
    }));
    EXPECT_EQ(traces.Count("Deleted roster item: f01@halvane.test"), 1u);
    EXPECT_EQ(traces.Count("Attempt to delete a recently deleted item: f01@halvane.test"), 1u);
    // The library's lines of outgoing XML show what went out: one removal.
    const std::string outgoing = "XMPP (Area " + std::to_string(gloox::LogAreaXmlOutgoing) + ")";
    size_t removals = 0;
    // A record counts when it starts with the prefix and holds both the friend's JID and the
    // removal; each match adds 1.
    for (const TraceRecord& record : traces.Records())
        removals += record.message.rfind(outgoing, 0) == 0 &&
                    record.message.find("jid='f01@halvane.test'") != std::string::npos &&
                    record.message.find("subscription='remove'") != std::string::npos;
    EXPECT_EQ(removals, 1u) << traces.Dump();
    // Checks the server's file too, so the removal is known to have been stored and not just shown
    // by the client.
    EXPECT_EQ(_server.Prosody().StoredRoster("rosa").find("f01@"), std::string::npos);

    // Once removed, it is simply not on the roster.
    rosa->As([&] { rosa->provider->DeleteRosterItem("f01"); });
    EXPECT_EQ(traces.Count("Attempt to delete an item not on the roster: f01@halvane.test"), 1u);
}

// Goes through gloox's nine subscription values. The result says whether a state maps to a roster
// status at all; in rows with `mapped` false the status is a filler and is not compared.
TEST(XmppRosterConversions, SubscriptionStates) {
    using S = VekRosterItem::Status;
    const struct {
        int subscription;
        bool mapped;
        S status;
    } rows[] = {
        {gloox::S10nNone, false, S::StatusFriend},
        {gloox::S10nNoneOut, true, S::StatusInvitationSent},
        {gloox::S10nNoneIn, true, S::StatusInvitationReceived},
        {gloox::S10nNoneOutIn, true, S::StatusInvitationReceived},
        {gloox::S10nTo, false, S::StatusFriend},
        {gloox::S10nToIn, true, S::StatusInvitationReceived},
        {gloox::S10nFrom, false, S::StatusFriend},
        {gloox::S10nFromOut, true, S::StatusFriendPending},
        {gloox::S10nBoth, true, S::StatusFriend},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.subscription);
        S status = S::StatusFriend;
        EXPECT_EQ(GlooxRoster::subscriptionToStatus(row.subscription, status),
                  row.mapped);
        if (row.mapped) {
            EXPECT_EQ(status, row.status);
        }
    }
    TraceCapture traces;
    S status;
    // gloox numbers its states from 0 to 8, so 9 is the first value outside them. It must be
    // refused and leave a trace.
    EXPECT_FALSE(GlooxRoster::subscriptionToStatus(9, status));
    EXPECT_TRUE(traces.Contains("Unexpected subscription value: 9", 3));
}

// A suffix counts only with a space before it and at least one hex digit after it; otherwise the
// name is shown whole. Only the last suffix is cut off, as the final row shows.
TEST(XmppRosterConversions, NicknameSuffix) {
    // The largest int64_t stands for "no value". A suffix of 0, of exactly 7fffffffffffffff or of
    // anything larger therefore reads the same as no suffix, although it is still removed from the
    // name.
    constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
    const struct {
        const char* name;
        const char* shown;
        int64_t value;
    } rows[] = {
        {"bob", "bob", kNone},
        {"bob _hv_pr:1a2B", "bob", 0x1a2b},
        {"bob _hv_pr:0", "bob", kNone},
        {"two words _hv_pr:ff", "two words", 0xff},
        {"bob _hv_pr:", "bob _hv_pr:", kNone},
        {"bob _hv_pr:xyz", "bob _hv_pr:xyz", kNone},
        {"bob_hv_pr:12", "bob_hv_pr:12", kNone},
        {"bob _hv_pr:7fffffffffffffff", "bob", kNone},
        {"bob _hv_pr:8000000000000000", "bob", kNone},  // beyond the signed range
        {"bob _hv_pr:1 _hv_pr:ffffffffffffffffff", "bob _hv_pr:1", kNone},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string shown;
        // Starts at 0, which no row expects, so a call that left the value unset would fail the
        // comparison.
        int64_t value = 0;
        GlooxRoster::parseNickname(row.name, shown, value);
        EXPECT_EQ(shown, row.shown);
        EXPECT_EQ(value, row.value);
    }
}

}  // namespace
