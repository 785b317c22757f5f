// The account session's rules against a manager whose provider records what
// reaches it: the back-off, the retries of a first login, the erased
// credentials, logout, a late login, invitations to oneself, the password
// change and the music-play chat message. The session's loop is run by hand,
// so the reconnect timer fires when the test says so.

#include "AccountManager.h"
#include "AccountSession.h"
#include "Base64.h"
#include "Callable.h"
#include "ExpectAssertion.h"
#include "MemoryAccountSettings.h"
#include "ThreadSyncHelpers.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// Plays the manager's side of the conversation by calling the session's On... handlers directly on
// the test's thread, so the session's state can be read right after each call. The session's own
// requests take the real road: through the AccountManager instance to its account thread and into
// the recording provider, so checks on the provider have to wait. Reconnect timers and queued
// calls land in a ManualLoop and run when the test fires or drains them, which lets hours of
// back-off pass without waiting.
constexpr std::chrono::seconds kPatience(30);

// Runs queued calls when drained; keeps the registered timers.
class ManualLoop : public EventLoopInterface {
public:
    // Takes ownership of the callable. The lock lets another thread queue calls while the test
    // drains them.
    void QueueCallable(Callable* callable) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _queue.emplace_back(callable);
    }
    // The timer serves as its own handle, so RemoveTimer can ignore the handle it is given, and
    // removing a timer that has already fired does nothing. The timer set is not covered by the
    // mutex: timers must be added, removed and fired on the test's thread.
    void* AddTimer(VekTimerBase* timer) override {
        _timers.insert(timer);
        return timer;
    }
    void RemoveTimer(VekTimerBase* timer, void*) override { _timers.erase(timer); }

    // Runs calls until the queue is empty, including those queued by the calls themselves. The
    // lock is released before each call because std::mutex is not recursive: a callable that
    // queues another one would otherwise deadlock.
    void Drain() {
        for (;;) {
            std::unique_ptr<Callable> next;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                if (_queue.empty())
                    return;
                next = std::move(_queue.front());
                _queue.pop_front();
            }
            next->Call();
        }
    }
    // Fires the one registered timer (a one-shot is forgotten by the loop).
    void FireTimer() {
        // A failed ASSERT leaves this function only; the calling test goes on.
        ASSERT_EQ(_timers.size(), 1u);
        VekTimerBase* timer = *_timers.begin();
        // Erased before it runs, because Execute may lead to the same timer being registered
        // again; erasing afterwards would throw away that new registration.
        _timers.erase(timer);
        timer->Execute();
    }
    size_t Timers() const { return _timers.size(); }

private:
    std::mutex _mutex;
    std::deque<std::unique_ptr<Callable>> _queue;
    std::set<VekTimerBase*> _timers;
};

class RecordingProvider : public AccountManagementProvider {
public:
    EventLog log;
    void LoginWithConfiguredAccount() override {}
    void Login(const AccountLoginParameters& p) override {
        // A request to create an account is marked by a suffix: "Login:carol/pw-carol/new" against
        // "Login:alice/pw-alice".
        log.Add("Login:" + p.screenName + "/" + p.password + (p.newAccount ? "/new" : ""));
    }
    void Disconnect() override { log.Add("Disconnect"); }
    void DeleteAccount() override {}
    void ChangePassword(const std::string& a) override { log.Add("ChangePassword:" + a); }
    void ResetPassword(const std::string& a) override { log.Add("ResetPassword:" + a); }
    void RetrieveAccountAttributes(const std::string&) override {}
    void StoreAccountAttributes(const AccountAttributes&) override {}
    void SendInvitation(const std::string& a, const AccountMediaSharing&) override {
        log.Add("SendInvitation:" + a);
    }
    void DeleteRosterItem(const std::string&) override {}
    void AcceptInvitation(const std::string&) override {}
    void DeclineInvitation(const std::string&) override {}
    void UpdateAccountSharingSettings(const std::string&, const AccountMediaSharing&) override {}
    void FindAccountsByScreenName(const std::string&) override {}
    // The body is kept before the call is logged: tests wait for the log line
    // and then read the bodies.
    void SendMessage(const AccountMessage& m) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            bodies.push_back(m.body);
        }
        log.Add("SendMessage:" + m.user + "/" + m.subject + "/" + m.location);
    }
    void UpdateRosterGroups(const BuddyList&) override {}
    bool DoSomeProcessing() override { return true; }

    // Guards `bodies`, which the account thread fills and the tests read.
    std::mutex mutex;
    std::vector<std::string> bodies;
};

class TestSession : public AccountSession {
public:
    explicit TestSession(EventLoopInterface* loop) : AccountSession(loop) {}
    // `retry` comes in with the session's own decision and could be changed here. It is left as it
    // is and recorded, so `retries` shows what the session decided at each disconnect.
    void HandleDisconnect(DisconnectReason reason, DisconnectRequest, bool, int,
                          bool& retry) override {
        reasons.push_back(reason);
        retries.push_back(retry);
    }
    std::vector<DisconnectReason> reasons;
    std::vector<bool> retries;
};

class AccountSessionRules : public ::testing::Test {
protected:
    AccountSessionRules()
        : manager([this](AccountManagementProviderCallbacks&) {
              auto made = std::make_unique<RecordingProvider>();
              provider = made.get();
              return made;
          }) {
        // Set directly instead of through Initialize, so that the session finds the manager with
        // the recording provider. The session is created afterwards because it works through this
        // instance.
        AccountManager::_sInstance = &manager;
        session = std::make_unique<TestSession>(&loop);
    }
    ~AccountSessionRules() override {
        // The session goes first, while the manager and the loop it was given still exist. The
        // instance is a member of this fixture, so its pointer is only cleared, not deleted.
        session.reset();
        AccountManager::_sInstance = nullptr;
    }

    static AccountLoginParameters Parameters(const std::string& name, bool newAccount = false) {
        AccountLoginParameters p;
        p.screenName = name;
        p.password = "pw-" + name;
        p.newAccount = newAccount;
        p.email = name + "@example.test";
        return p;
    }
    // Waits until the provider has seen `count` logins.
    bool Logins(size_t count) {
        return WaitUntil(
            [&] {
                size_t n = 0;
                for (const auto& e : provider->log.Events())
                    n += e.rfind("Login:", 0) == 0;
                return n >= count;
            },
            kPatience);
    }
    // Whole seconds from the timer's milliseconds. Without a timer the answer is UINT32_MAX, so a
    // missing retry cannot be mistaken for an immediate one with a wait of 0.
    uint32_t ReconnectWait() const {
        const VekTimerBase* timer = session->ReconnectTimer();
        return timer ? timer->GetInterval() / 1000 : UINT32_MAX;
    }

    MemoryAccountSettings settings;
    ManualLoop loop;
    // Declared above `manager` because the factory fills it in during the manager's construction.
    RecordingProvider* provider = nullptr;
    AccountManager manager;
    std::unique_ptr<TestSession> session;
};

TEST_F(AccountSessionRules, ALostConnectionIsRetriedAtOnceThenWithADoublingRandomWaitUpToTheCap) {
    srandom(20261214);
    session->Login(Parameters("alice"));
    session->OnLoggedIn(0x7f000001);
    EXPECT_TRUE(session->IsLoggedIn());
    EXPECT_EQ(session->LocalIp(), 0x7f000001ul);

    // Losing an established connection sets a timer with no wait at all; the back-off begins with
    // the failures that follow.
    session->OnDisconnected(AccountManagerInterface::ConnectionLost);
    ASSERT_EQ(ReconnectWait(), 0u);

    long previous = 0;
    std::vector<long> waits;
    for (int attempt = 1; attempt <= 14; ++attempt) {
        loop.FireTimer();
        ASSERT_TRUE(session->IsLoggingIn());
        // One login more than the attempt number, since the login that opened the test is counted
        // too.
        ASSERT_TRUE(Logins(static_cast<size_t>(attempt) + 1));
        session->OnDisconnected(AccountManagerInterface::ConnectionFailed);
        const long wait = ReconnectWait();
        // Below the cap each wait is twice the previous one plus 1 to 9 seconds: after 5 seconds
        // the next lies between 11 and 19. Once a wait has reached 3600, the following one must be
        // exactly 3600.
        if (previous >= 3600) {
            EXPECT_EQ(wait, 3600) << attempt;
        } else {
            EXPECT_GE(wait, 2 * previous + 1) << attempt;
            EXPECT_LE(wait, 2 * previous + 9) << attempt;
        }
        waits.push_back(wait);
        previous = wait;
    }
    EXPECT_LE(waits[0], 9);
    // A wait may reach twice the cap once (the draws are shared with the
    // process's other threads, so a doubling may also land on the cap
    // itself); every later one is the cap.
    EXPECT_GE(*std::max_element(waits.begin(), waits.end()), 3600);
    // Even with the smallest draws the waits run 1, 3, 7 and so on, 2047 at the eleventh failure
    // and 4095 at the twelfth. The cap is thus reached by waits[11] at the latest, and the last
    // two must equal it.
    EXPECT_EQ(waits[12], 3600);
    EXPECT_EQ(waits[13], 3600);
    for (bool retry : session->retries)
        EXPECT_TRUE(retry);
}

TEST_F(AccountSessionRules, AFirstLoginThatCannotConnectIsRetriedThreeTimes) {
    session->Login(Parameters("bob"));
    // This session has never been logged in, so its retries are limited, unlike those after a lost
    // connection. Failures 1 to 3 each leave a timer to fire; the fourth leaves none. With the
    // first login that makes four attempts.
    for (int failure = 1; failure <= 4; ++failure) {
        session->OnDisconnected(AccountManagerInterface::ConnectionFailed);
        if (failure < 4) {
            ASSERT_EQ(loop.Timers(), 1u) << failure;
            loop.FireTimer();
        }
    }
    EXPECT_EQ(loop.Timers(), 0u);
    EXPECT_EQ(session->retries, (std::vector<bool>{true, true, true, false}));
    ASSERT_TRUE(Logins(4));
    EXPECT_EQ(session->LoginAttempts(), 4);
}

TEST_F(AccountSessionRules, ATakenNameErasesTheStoredCredentialsAndTheAutomaticSignIn) {
    // What forgetting does to the configuration (the automatic sign-in
    // too) is checked with the configuration manager's own tests.
    settings.StoreScreenName(VekUtf8String("carol"));
    settings.StorePassword(VekUtf8String("pw-carol"));
    session->Login(Parameters("carol", true));
    session->OnDisconnected(AccountManagerInterface::AccountAlreadyExists);
    // Filled beforehand so that an answer that leaves the strings untouched does not pass for
    // erased credentials.
    VekUtf8String name("kept"), password("kept");
    settings.StoredAccount(name, password);
    EXPECT_EQ(name.ToStdString(), "");
    EXPECT_EQ(password.ToStdString(), "");
    EXPECT_EQ(settings.Forgotten(), 1);
    EXPECT_EQ(loop.Timers(), 0u);
}

TEST_F(AccountSessionRules, LogoutIsNotRetriedAndReportsAnEmptyRoster) {
    session->Login(Parameters("dave"));
    session->OnLoggedIn(1);
    VekRoster roster;
    roster.insert(VekRosterItem{"erin", VekRosterItem::StatusFriend, true, {}});
    session->OnRosterUpdate(roster);
    ASSERT_EQ(session->Roster().size(), 1u);
    session->Logout();
    // Logout clears the login parameters at once, before the disconnect has been reported.
    EXPECT_TRUE(session->LoginParameters().screenName.empty());
    ASSERT_TRUE(WaitUntil([&] { return provider->log.Has("Disconnect"); }, kPatience));
    // The recording provider only logs the request, so the test reports its completion itself.
    session->OnDisconnected(AccountManagerInterface::UserRequest);
    EXPECT_EQ(loop.Timers(), 0u);
    EXPECT_TRUE(session->Roster().empty());
    EXPECT_EQ(session->retries, std::vector<bool>{false});
}

TEST_F(AccountSessionRules, ALoginReportedAfterADisconnectRequestIsCancelled) {
    TraceCapture trace;
    session->Login(Parameters("frank"));
    session->Disconnect();
    // The success arrives after the disconnect was asked for; it must not bring the session back
    // to logged in, so the state stays at disconnecting.
    session->OnLoggedIn(1);
    EXPECT_TRUE(trace.Contains("Login cancelled"));
    EXPECT_EQ(session->State(), AccountSession::SessionDisconnecting);
    // A relogin after a disconnect is retried at once with the same name.
    ASSERT_TRUE(session->Relogin());
    session->OnDisconnected(AccountManagerInterface::UserRequest);
    EXPECT_EQ(ReconnectWait(), 0u);
    loop.FireTimer();
    ASSERT_TRUE(Logins(2));
    EXPECT_EQ(provider->log.Events().back(), "Login:frank/pw-frank");
}

TEST_F(AccountSessionRules, AnInvitationToOneselfIsDropped) {
    session->Login(Parameters("gina"));
    session->SendInvitation("gina", AccountMediaSharing{});
    // Sent second on purpose: requests arrive in order, so once hank's invitation is logged, one
    // to gina would have been logged already.
    session->SendInvitation("hank", AccountMediaSharing{});
    ASSERT_TRUE(WaitUntil([&] { return provider->log.Has("SendInvitation:hank"); }, kPatience));
    EXPECT_FALSE(provider->log.Has("SendInvitation:gina"));
}

TEST_F(AccountSessionRules, ARefusedPasswordChangeKeepsTheOldOneAndAnAcceptedOneIsStored) {
    session->Login(Parameters("ivan"));
    session->OnLoggedIn(1);
    session->ChangePassword("first-new");
    EXPECT_EQ(session->PendingPassword(), "first-new");
    // The new password is only pending until the answer comes; a refusal drops it and the login
    // keeps "pw-ivan".
    session->OnChangePasswordComplete(false);
    EXPECT_EQ(session->PendingPassword(), "");
    EXPECT_EQ(session->LoginParameters().password, "pw-ivan");

    session->ChangePassword("second-new");
    session->OnChangePasswordComplete(true);
    EXPECT_EQ(session->LoginParameters().password, "second-new");
    VekUtf8String name, stored;
    // An accepted change must reach the stored account as well as the login parameters.
    settings.StoredAccount(name, stored);
    EXPECT_EQ(name.ToStdString(), "ivan");
    EXPECT_EQ(stored.ToStdString(), "second-new");
    ASSERT_TRUE(WaitUntil([&] { return provider->log.Has("ChangePassword:second-new"); },
                          kPatience));
}

// The engine's message (its chat form is checked where the engine makes it,
// in the streaming tests) goes to the friend as one chat message, unchanged;
// a song of the user's own name is not sent.
TEST_F(AccountSessionRules, PlayingAFriendsSongSendsTheEventAsOneChatMessage) {
    session->Login(Parameters("judy"));
    FriendSongMessages().Emit({"judy", "b3du"});
    FriendSongMessages().Emit({"kim", "PD94bWwgdmVyc2lvbj0iMS4wIj8+PGE+PC9hPg=="});
    // The session receives these messages through its loop, so they are handled here and not
    // during Emit.
    loop.Drain();
    // The event reads user/subject/location; it ends in a slash because the location is empty.
    ASSERT_TRUE(WaitUntil([&] { return provider->log.Has("SendMessage:kim/XML/"); }, kPatience));
    EXPECT_FALSE(provider->log.Has("SendMessage:judy/XML/"));
    std::lock_guard<std::mutex> lock(provider->mutex);
    // judy's message was emitted first, so had it been sent its body would already be here beside
    // kim's.
    ASSERT_EQ(provider->bodies.size(), 1u);
    EXPECT_EQ(provider->bodies[0], "PD94bWwgdmVyc2lvbj0iMS4wIj8+PGE+PC9hPg==");
}

// A message whose chat form could not be made is not sent, with an error.
TEST_F(AccountSessionRules, ASongWithoutAChatBodyIsNotSent) {
    session->Login(Parameters("judy"));
    TraceCapture traces;
    {
        ExpectAssertion expected("");
        FriendSongMessages().Emit({"kim", ""});
        // Drained inside the scope, since the assertion is raised when the session handles the
        // message.
        loop.Drain();
    }
    EXPECT_EQ(traces.Count("Failed to serialize PeerClientMusicEvent", 3), 1u) << traces.Dump();
    // A second message with a body shows that the session still sends after the error. Its arrival
    // also marks the point by which the first would have been logged, so a single body proves that
    // one was dropped.
    FriendSongMessages().Emit({"kim", "a2lt"});
    loop.Drain();
    ASSERT_TRUE(WaitUntil([&] { return provider->log.Has("SendMessage:kim/XML/"); }, kPatience));
    std::lock_guard<std::mutex> lock(provider->mutex);
    EXPECT_EQ(provider->bodies, std::vector<std::string>{"a2lt"});
}

}  // namespace
