// Account attributes in vCards, the account-creation tag, and the account
// search through the user-search component, against a real prosody.

#include "ServiceProcess.h"
#include "XmppFriendsSupport.h"

#include <gloox/gloox.h>

#include <gtest/gtest.h>

#include <regex>
#include "TestTree.h"

namespace {

// A tag key for the tests only; the program carries none.
const char kTestTagKey[] = "00112233445566778899aabbccddeeff";

// Each test gets a fixture of its own and so starts its own server with these three accounts.
// Within one test the server stays up, which lets a later sign-in find what an earlier one stored.
class XmppAttributes : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(_server.Start({"alice", "bob", "victor"}, error)) << error;
    }

    // `name` logs in (with the test key when `tagKey`) and reads its roster
    // and own vCard.
    std::unique_ptr<Party> LoggedIn(const std::string& name, bool tagKey) {
        auto party = std::make_unique<Party>(name, _server.Port(), _server.Pki().CaFile());
        EXPECT_TRUE(party->config.Valid());
        if (tagKey)
            party->config.SetAccountTagKey(kTestTagKey);
        party->Login(_server.Password(name));
        // This is an EXPECT because gtest's fatal assertions need a function returning void. The
        // wait ends with the first attributes report, so a party normally comes back with entry 0
        // already filled by its sign-in.
        EXPECT_TRUE(PollParties({party.get()}, [&] { return !party->reports.attributes.empty(); }));
        return party;
    }

    // Polls `party` until `done`, then a little more, until its pending
    // exchanges are answered (an own vCard read after a login).
    bool Poll(Party& party, const std::function<bool()>& done) {
        return PollParties({&party}, done);
    }

    XmppFriendsServer _server;
};

TEST_F(XmppAttributes, FullNameAndEmailRoundTrip) {
    auto alice = LoggedIn("alice", true);
    // Her sign-in tags her missing vCard first; the store checked is the next.
    ASSERT_TRUE(Poll(*alice, [&] { return !alice->reports.stored.empty(); }));
    // Without this, the wait below would be satisfied at once by the report of the tagging store.
    alice->reports.stored.clear();
    alice->As([&] { alice->provider->StoreAccountAttributes({"alice@example.invalid", "Alice A."}); });
    ASSERT_TRUE(Poll(*alice, [&] { return !alice->reports.stored.empty(); }));
    EXPECT_EQ(alice->reports.stored, std::vector<bool>{true});

    auto bob = LoggedIn("bob", true);
    // Bob's own vCard was reported at sign-in; clearing it makes entry 0 the answer about alice.
    bob->reports.attributes.clear();
    bob->As([&] { bob->provider->RetrieveAccountAttributes("alice"); });
    ASSERT_TRUE(Poll(*bob, [&] { return !bob->reports.attributes.empty(); }));
    const AccountWithAttributes& read = bob->reports.attributes[0];
    EXPECT_EQ(read.screenName, "alice");
    EXPECT_EQ(read.email, "alice@example.invalid");
    EXPECT_EQ(read.fullName, "Alice A.");
}

TEST_F(XmppAttributes, AnOwnVCardWithoutTagIsTaggedOnceKeepingItsAttributes) {
    // Without a key, the store has no nickname and nothing is tagged.
    {
        // The block ends this sign-in before the next one starts. Victor is declared after the
        // capture and is therefore destroyed first, while his traces are still being captured.
        TraceCapture traces;
        auto victor = LoggedIn("victor", false);
        victor->As([&] { victor->provider->StoreAccountAttributes({"v@example.invalid", "Victor V."}); });
        ASSERT_TRUE(Poll(*victor, [&] { return !victor->reports.stored.empty(); }));
        EXPECT_TRUE(victor->provider->accountCreationTag().empty());
        // Counted after both the sign-in and the store, so the message must not be repeated for
        // each operation.
        EXPECT_EQ(traces.Count("no account-creation tag key is configured"), 1u);
        // A read of it stores nothing again.
        victor->As([&] { victor->provider->RetrieveAccountAttributes(""); });
        // The first report came from the sign-in and the second from this read, where the empty
        // name asks for the own account. A stored count still at 1 is then the explicit store
        // alone.
        ASSERT_TRUE(Poll(*victor, [&] { return victor->reports.attributes.size() == 2; }));
        EXPECT_EQ(victor->reports.stored.size(), 1u);
    }
    // With a key, the first read adds a "UACD" tag to the same attributes.
    TraceCapture traces;
    auto victor = LoggedIn("victor", true);
    // The test asks for no store here, so the report awaited can only come from the sign-in's own
    // handling of the untagged vCard.
    ASSERT_TRUE(Poll(*victor, [&] { return !victor->reports.stored.empty(); }));
    EXPECT_EQ(victor->reports.stored, std::vector<bool>{true});
    const std::string tag = victor->provider->accountCreationTag();
    // regex_match must cover the whole string: the prefix, a decimal number and exactly 40
    // lowercase hexadecimal digits. A digit more or less fails.
    EXPECT_TRUE(std::regex_match(tag, std::regex("UACD:[0-9]+:[0-9a-f]{40}"))) << tag;
    EXPECT_EQ(victor->reports.attributes[0].email, "v@example.invalid");

    victor.reset();
    // A new party starts with empty reports, so any store counted below belongs to this sign-in.
    // An equal tag shows that the one written before is still in use and was not replaced.
    auto second = LoggedIn("victor", true);
    second->As([&] { second->provider->RetrieveAccountAttributes(""); });
    // Waiting for a second read gives a store wrongly set off by the first one time to be reported
    // before the check for none.
    ASSERT_TRUE(Poll(*second, [&] { return second->reports.attributes.size() >= 2; }));
    EXPECT_TRUE(second->reports.stored.empty());
    EXPECT_EQ(second->provider->accountCreationTag(), tag);
    EXPECT_EQ(second->reports.attributes[0].email, "v@example.invalid");
    EXPECT_EQ(second->reports.attributes[0].fullName, "Victor V.");
}

TEST_F(XmppAttributes, NoOwnVCardIsTaggedAsMissing) {
    auto bob = LoggedIn("bob", true);
    ASSERT_TRUE(Poll(*bob, [&] { return !bob->reports.stored.empty(); }));
    EXPECT_EQ(bob->reports.stored, std::vector<bool>{true});
    // A missing vCard still produces a report, with the account's name and empty attributes. The
    // tag then starts with "PACD", where a vCard that existed without a tag gets "UACD".
    const AccountWithAttributes& own = bob->reports.attributes[0];
    EXPECT_EQ(own.screenName, "bob");
    EXPECT_TRUE(own.email.empty());
    EXPECT_TRUE(own.fullName.empty());
    EXPECT_TRUE(std::regex_match(bob->provider->accountCreationTag(),
                                 std::regex("PACD:[0-9]+:[0-9a-f]{40}")))
        << bob->provider->accountCreationTag();
}

// A plain TEST, since it reads only the built library and needs no server.
TEST(XmppAttributesBuild, TheLibraryCarriesNoKey) {
    std::string output;
    // `strings -n 32` prints printable runs of at least 32 characters, the length of a key like
    // kTestTagKey. The exit code is asserted because a failed run with no output would otherwise
    // pass the search below.
    ASSERT_EQ(RunProgram({"strings", "-n", "32", BuildTreePath(ACCOUNT_MANAGER_LIBRARY)}, "", &output), 0);
    // The match needs exactly 32 hexadecimal digits with no letter or digit on either side. A run
    // of 40 digits, for example, does not count, as each stretch of 32 within it touches another
    // digit.
    EXPECT_FALSE(std::regex_search(output, std::regex("(^|[^0-9A-Za-z])[0-9a-fA-F]{32}([^0-9A-Za-z]|$)"))) << output;
}

// Adds a signed-in alice to the server fixture. She has no tag key, so her sign-in adds no tagging
// store to the exchanges the search tests look at.
class XmppSearch : public XmppAttributes {
protected:
    void SetUp() override {
        XmppAttributes::SetUp();
        alice = LoggedIn("alice", false);
    }
    // This hides the base class's Poll, so the two-argument form has to be called by its qualified
    // name.
    bool Poll(const std::function<bool()>& done) { return XmppAttributes::Poll(*alice, done); }
    // A member of the derived class is destroyed before those of the base, so alice is gone before
    // the server stops.
    std::unique_ptr<Party> alice;
};

TEST_F(XmppSearch, QueuedSearchesGoOutOneAfterAnotherAndAreAnsweredInOrder) {
    TraceCapture traces;
    // Both searches are requested in one go with no polling between them, so the second has to
    // wait its turn in the provider.
    alice->As([&] {
        alice->provider->FindAccountsByScreenName("bob");
        alice->provider->FindAccountsByScreenName("victor");
    });
    ASSERT_TRUE(Poll([&] { return alice->reports.found.size() == 2; }));
    EXPECT_EQ(_server.Search().Queries(), (std::vector<std::string>{"bob", "victor"}));
    for (size_t i = 0; i < 2; ++i) {
        const auto& result = alice->reports.found[i];
        EXPECT_TRUE(result.first);
        ASSERT_EQ(result.second.size(), 1u);
        EXPECT_EQ(result.second[0].screenName, i == 0 ? "bob" : "victor");
    }
    EXPECT_EQ(alice->reports.found[0].second[0].email, "bob@example.invalid");
    EXPECT_EQ(alice->reports.found[0].second[0].fullName, "Bob Test");
    // The second search left only after the first answer came in.
    const std::string out = "XMPP (Area " + std::to_string(gloox::LogAreaXmlOutgoing) + ")";
    const std::string in = "XMPP (Area " + std::to_string(gloox::LogAreaXmlIncoming) + ")";
    // Here -1 means not seen. If the second query never shows up it stays at -1, which is below
    // any valid index, so the final comparison fails as it should.
    int firstAnswer = -1;
    int secondQuery = -1;
    const auto records = traces.Records();
    for (size_t i = 0; i < records.size(); ++i) {
        const std::string& m = records[i].message;
        // `rfind(in, 0) == 0` tests for a prefix, because the search may only start at position 0.
        // The address and the search namespace must both be present, so other incoming stanzas
        // that mention bob are not taken for the answer.
        if (firstAnswer < 0 && m.rfind(in, 0) == 0 && m.find("bob@halvane.test") != std::string::npos &&
            m.find("jabber:iq:search") != std::string::npos)
            firstAnswer = int(i);
        if (secondQuery < 0 && m.rfind(out, 0) == 0 && m.find("<value>victor</value>") != std::string::npos)
            secondQuery = int(i);
    }
    ASSERT_GE(firstAnswer, 0) << traces.Dump();
    EXPECT_GT(secondQuery, firstAnswer);
}

TEST_F(XmppSearch, BothResultFormsGiveTheAccounts) {
    for (const char* mode : {"form", "fields"}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(_server.Search().SetMode(mode));
        alice->reports.found.clear();
        // Asked for with a capital V; the account comes back under its lowercase name in both
        // forms.
        alice->As([&] { alice->provider->FindAccountsByScreenName("Victor"); });
        ASSERT_TRUE(Poll([&] { return !alice->reports.found.empty(); }));
        ASSERT_TRUE(alice->reports.found[0].first);
        ASSERT_EQ(alice->reports.found[0].second.size(), 1u);
        const AccountWithAttributes& account = alice->reports.found[0].second[0];
        EXPECT_EQ(account.screenName, "victor");
        EXPECT_EQ(account.email, "victor@example.invalid");
        EXPECT_EQ(account.fullName, "Victor Test");
    }
}

TEST_F(XmppSearch, FailedSearchesReportFailureOrNameNotFound) {
    for (const char* mode : {"error", "nojid"}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(_server.Search().SetMode(mode));
        // Alice is shared by both rounds, so reports left from the first mode would end the second
        // wait too early.
        alice->reports.found.clear();
        alice->reports.invitationsSent.clear();
        alice->As([&] {
            alice->provider->FindAccountsByScreenName("bob");
            alice->provider->SendInvitation("bob", AccountMediaSharing{true});
        });
        // The search and the invitation report separately, so both must have arrived before either
        // is checked. A directory that gives no usable answer makes the invitation fail as name
        // not found.
        ASSERT_TRUE(Poll([&] {
            return !alice->reports.found.empty() && !alice->reports.invitationsSent.empty();
        }));
        EXPECT_FALSE(alice->reports.found[0].first);
        EXPECT_EQ(alice->reports.invitationsSent[0].first,
                  int(AccountManagerInterface::ScreenNameNotFound));
    }
    // A directory that names the account more than once still names it: the
    // invitation goes to it (an assertion record would fail the test).
    ASSERT_TRUE(_server.Search().SetMode("two"));
    alice->reports.invitationsSent.clear();
    alice->As([&] { alice->provider->SendInvitation("bob", AccountMediaSharing{true}); });
    ASSERT_TRUE(Poll([&] { return !alice->reports.invitationsSent.empty(); }));
    EXPECT_EQ(alice->reports.invitationsSent[0].first, int(AccountManagerInterface::InvitationSent));
    // The roster is polled and not read once, because the report of a sent invitation does not
    // show that the server has already stored the new entry.
    EXPECT_TRUE(Poll([&] { return _server.Prosody().StoredRoster("alice").find("bob@") != std::string::npos; }))
        << _server.Prosody().StoredRoster("alice");
}

}  // namespace
