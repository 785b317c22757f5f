// Chat, the password change and the account removal between real accounts
// on a prosody server on 127.0.0.1: where a message is addressed, the one
// message session, which senders are reported, a changed password that the
// server keeps and that never reaches the log, a refused change, and a
// removed account.

#include "TraceCapture.h"
#include "XmppFriendsSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Signs three accounts in to one server. The vector follows the order of the names, which ann(),
// ben() and cat() rely on, and it is declared after the server so that the parties are destroyed
// first.
class XmppChat : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(_server.Start({"ann", "ben", "cat"}, error)) << error;
        for (const char* name : {"ann", "ben", "cat"}) {
            auto party = std::make_unique<Party>(name, _server.Port(), _server.Pki().CaFile());
            ASSERT_TRUE(party->config.Valid());
            party->Login(_server.Password(name));
            _parties.push_back(std::move(party));
        }
        // The logins are only started in the loop above; this single wait carries all three
        // through together.
        ASSERT_TRUE(Poll([&] {
            for (auto& party : _parties)
                if (!party->reports.loggedIn)
                    return false;
            return true;
        }));
    }
    // Every wait polls all three parties, so the sender and the receiver of a message both make
    // progress, whichever one the condition looks at.
    bool Poll(const std::function<bool()>& done) {
        std::vector<Party*> parties;
        for (auto& party : _parties)
            parties.push_back(party.get());
        return PollParties(parties, done);
    }
    Party& ann() { return *_parties[0]; }
    Party& ben() { return *_parties[1]; }
    Party& cat() { return *_parties[2]; }
    // An empty location addresses the account as a whole, a filled one a single signed-in place.
    // The subject is fixed, so the tests can check that it arrives.
    void Send(Party& from, const std::string& to, const std::string& body,
              const std::string& location) {
        AccountMessage message;
        message.user = to;
        message.body = body;
        message.subject = "chat";
        message.location = location;
        from.As([&] { from.provider->SendMessage(message); });
    }

    XmppFriendsServer _server;
    std::vector<std::unique_ptr<Party>> _parties;
};

TEST_F(XmppChat, MessagesGoToTheBareOrFullAddressAndArriveWithTheSendersNode) {
    TraceCapture trace;
    const std::string domain = kXmppTestDomain;
    Send(ann(), "ben", "to any", "");
    ASSERT_TRUE(Poll([&] { return !ben().reports.messages.empty(); }));
    Send(ann(), "cat", "to the den", "Den");
    ASSERT_TRUE(Poll([&] { return !cat().reports.messages.empty(); }));
    const std::string log = trace.Dump();
    // The closing quote belongs to the pattern: it proves that ben's address has no location after
    // it, while cat's ends in "/Den".
    EXPECT_NE(log.find("to='ben@" + domain + "'"), std::string::npos) << log;
    EXPECT_NE(log.find("to='cat@" + domain + "/Den'"), std::string::npos) << log;
    for (Party* party : {&ben(), &cat()}) {
        ASSERT_EQ(party->reports.messages.size(), 1u);
        EXPECT_EQ(party->reports.messages[0].user, "ann");
        // On arrival the location is the sender's. Ben reads "Den" too, although the message to
        // him was sent with an empty location.
        EXPECT_EQ(party->reports.messages[0].location, "Den");
        EXPECT_EQ(party->reports.messages[0].subject, "chat");
    }
    EXPECT_EQ(ben().reports.messages[0].body, "to any");
    EXPECT_EQ(cat().reports.messages[0].body, "to the den");

    // The first session went with the second message: ben's answer arrives
    // through a session the library opens for it.
    trace.Clear();
    Send(ben(), "ann", "answer", "");
    ASSERT_TRUE(Poll([&] { return !ann().reports.messages.empty(); }));
    EXPECT_EQ(ann().reports.messages[0].user, "ben");
    EXPECT_EQ(ann().reports.messages[0].body, "answer");
    // The trace was cleared before this answer, so the line cannot stem from the sessions of the
    // first two messages.
    EXPECT_TRUE(trace.Contains("got new message session"));
}

// ann and ben are not friends: ben gets ann's words, and neither side's log
// holds them, at any level.
TEST_F(XmppChat, TheWordsOfSomeoneWhoIsNotAFriendAreNeverLogged) {
    TraceCapture trace;
    const std::string words = "meet me at the old mill 4711";
    Send(ann(), "ben", words, "");
    ASSERT_TRUE(Poll([&] { return !ben().reports.messages.empty(); }));
    EXPECT_EQ(ben().reports.messages[0].body, words);
    const std::string log = trace.Dump();
    // Searching for a fragment also catches a log line that holds only part of the message.
    EXPECT_EQ(log.find("old mill"), std::string::npos) << log;
    EXPECT_TRUE(trace.Contains("Received Message from a sender who is not a friend")) << log;
}

TEST_F(XmppChat, AChangedPasswordIsKeptByTheServerAndNeverLogged) {
    TraceCapture trace;
    const std::string oldPassword = _server.Password("ann");
    // The new password contains the old one, so logging the new one would trip both searches at
    // the end. The capture stays open over the second sign-in and covers that as well.
    const std::string newPassword = "renewed-" + oldPassword;
    ann().As([&] { ann().provider->ChangePassword(newPassword); });
    ASSERT_TRUE(Poll([&] { return !ann().reports.passwordChanges.empty(); }));
    EXPECT_EQ(ann().reports.passwordChanges, std::vector<bool>{true});

    Party again("ann", _server.Port(), _server.Pki().CaFile(), "Attic");
    again.Login(newPassword);
    // Either outcome ends the wait, so a refused sign-in fails at the check below and not by
    // running out of time. The same pattern is used wherever a second party signs in.
    ASSERT_TRUE(PollParties({&again}, [&] {
        return again.reports.loggedIn || !again.reports.disconnected.empty();
    }));
    EXPECT_TRUE(again.reports.loggedIn);
    const std::string log = trace.Dump();
    EXPECT_EQ(log.find(newPassword), std::string::npos);
    EXPECT_EQ(log.find(oldPassword), std::string::npos);
}

TEST_F(XmppChat, AMessageFromAComponentIsDropped) {
    // The search component answers ann's query after a chat message of its
    // own; both come down ann's stream in that order.
    TraceCapture trace;
    ASSERT_TRUE(_server.Search().SetMode("notice"));
    ann().As([&] { ann().provider->FindAccountsByScreenName("ben"); });
    // The search result doubles as a marker: the component's chat message came before it on the
    // same stream, so once the result is reported an empty message list means dropped, not late.
    ASSERT_TRUE(Poll([&] { return !ann().reports.found.empty(); }));
    EXPECT_TRUE(ann().reports.found[0].first);
    EXPECT_TRUE(ann().reports.messages.empty());
    EXPECT_TRUE(trace.Contains(std::string("Dropped a message from search.") + kXmppTestDomain))
        << trace.Dump();
}

TEST_F(XmppChat, ARemovedAccountCannotSignInAgain) {
    ann().As([&] { ann().provider->DeleteAccount(); });
    ASSERT_TRUE(Poll([&] { return !ann().reports.accountDeletions.empty(); }));
    EXPECT_EQ(ann().reports.accountDeletions, std::vector<bool>{true});

    // The second party uses the password that worked before the removal, so a refusal comes from
    // the missing account and not from a wrong password.
    Party again("ann", _server.Port(), _server.Pki().CaFile(), "Attic");
    again.Login(_server.Password("ann"));
    ASSERT_TRUE(PollParties({&again}, [&] {
        return again.reports.loggedIn || !again.reports.disconnected.empty();
    }));
    EXPECT_FALSE(again.reports.loggedIn);
    // Comparing the whole list demands exactly one disconnect with this reason; a connection that
    // failed for another cause would not pass.
    EXPECT_EQ(again.reports.disconnected,
              std::vector<int>{AccountManagerInterface::AuthenticationFailed});
}

// A service that greets every sign-in with a notice and changes no password.
TEST(XmppRestrictedService, TheNoticeHasNoUserAndAPasswordChangeIsRefused) {
    // This test starts its own server because the fixture's takes no options. The "register"
    // module is left out, which is what makes the password change below fail.
    const std::string notice = "Welcome to the test service";
    XmppFriendsServer server;
    ProsodyOptions options;
    options.motd = notice;
    options.disabledModules = {"register"};
    std::string error;
    ASSERT_TRUE(server.Start({"ann"}, error, options)) << error;
    Party ann("ann", server.Port(), server.Pki().CaFile());
    ASSERT_TRUE(ann.config.Valid());
    ann.Login(server.Password("ann"));
    // The notice is awaited and not the login, since it is sent only to someone who has signed in;
    // the login is then checked directly.
    ASSERT_TRUE(PollParties({&ann}, [&] { return !ann.reports.messages.empty(); }));
    EXPECT_TRUE(ann.reports.loggedIn);
    // Unlike the search component's message, which is dropped, the service's notice is reported,
    // with an empty user in place of an account name.
    EXPECT_EQ(ann.reports.messages[0].user, "");
    EXPECT_EQ(ann.reports.messages[0].body, notice);

    // The capture starts after the sign-in, so it covers the refused change and what follows it.
    TraceCapture trace;
    ann.As([&] { ann.provider->ChangePassword("renewed-" + server.Password("ann")); });
    ASSERT_TRUE(PollParties({&ann}, [&] { return !ann.reports.passwordChanges.empty(); }));
    // A refusal is still reported, once and as false, so a caller waiting for the result is not
    // left hanging.
    EXPECT_EQ(ann.reports.passwordChanges, std::vector<bool>{false});
    EXPECT_TRUE(trace.Contains("Password change failed"));

    // The old password still opens the account.
    Party again("ann", server.Port(), server.Pki().CaFile(), "Attic");
    // Signing in again shows that the refused change left the account as it was on the server,
    // beyond what the client reported.
    again.Login(server.Password("ann"));
    ASSERT_TRUE(PollParties({&again}, [&] {
        return again.reports.loggedIn || !again.reports.disconnected.empty();
    }));
    EXPECT_TRUE(again.reports.loggedIn);
}

}  // namespace
