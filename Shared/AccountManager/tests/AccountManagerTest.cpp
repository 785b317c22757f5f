// The account thread and its API, with a provider that records what reaches
// it: order and copies of requests, re-entrancy, the roster order, the
// unsupported account removal, the bounded queue and the single instance.

#include "AccountManager.h"
#include "ExpectAssertion.h"
#include "RecordingProvider.h"
#include "ThreadSyncHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Drives a real AccountManager from the test's threads and checks both directions of its traffic.
// Requests are queued to the account thread, where the recording provider turns them into text
// events; results come back through the manager's signals to a ResultListener, either directly on
// the account thread or through a loop given to the connector. Since the provider works on another
// thread, a test first waits, up to kPatience, for the last event it expects and then compares the
// log as a whole, so that order, contents and unexpected calls are checked together.
constexpr std::chrono::seconds kPatience(30);

// A manager over a recording provider, which the test reaches through `provider`.
struct RecordingManager {
    explicit RecordingManager(int queueLimit = AccountManager::kQueueLimit)
        : manager(
              [this](AccountManagementProviderCallbacks& callbacks) {
                  // The manager owns the provider made here; the test keeps a plain pointer that
                  // is good as long as the manager lives. Tests use that pointer straight after
                  // construction, so they count on this factory having run by the time the
                  // manager's constructor returns.
                  auto made = std::make_unique<RecordingProvider>(callbacks);
                  provider = made.get();
                  return made;
              },
              queueLimit) {}

    bool WaitFor(const std::string& event) {
        return WaitUntil([&] { return provider->log.Has(event); }, kPatience);
    }

    // Must stay declared above `manager`: members are initialised in declaration order, and the
    // factory writes this pointer while the manager is being built. Placed below, the nullptr
    // initialiser would run afterwards and wipe the stored pointer.
    RecordingProvider* provider = nullptr;
    AccountManager manager;
};

AccountLoginParameters LoginFor(const std::string& name) {
    AccountLoginParameters p;
    p.screenName = name;
    p.password = "pw-" + name;
    p.email = name + "@example.test";
    p.fullName = "Full " + name;
    return p;
}

// Result handlers, run on the loop they were connected with.
struct ResultListener {
    EventLog log;
    // Optional hook that runs inside the LoggedIn handler, on whichever thread delivers the
    // signal; left empty, it is skipped.
    std::function<void()> onLoggedIn;
    void LoggedIn(const unsigned long& address) {
        log.Add("LoggedIn:" + std::to_string(address));
        if (onLoggedIn)
            onLoggedIn();
    }
    void Disconnected(const AccountManagerInterface::DisconnectReason& reason) {
        log.Add("Disconnected:" + std::to_string(reason));
    }
    // The flags are spelled in the order music, photo, video with "-" for an unset one: an
    // available bob at "laptop" with music and video gives "Presence:bob/laptop/onm-v".
    void Presence(const AccountPresence& p) {
        log.Add("Presence:" + p.user + "/" + p.location + (p.available ? "/on" : "/off") +
                (p.music ? "m" : "-") + (p.photo ? "p" : "-") + (p.video ? "v" : "-"));
    }
};

// Each thread makes 200 rounds of three requests, and a Login leaves a second event, "Login done",
// when the provider finishes it.
TEST(AccountManager, RequestsFromTwoThreadsArriveInEmissionOrderWithTheirOwnCopies) {
    RecordingManager m;
    std::mutex emissionMutex;
    std::vector<std::string> emitted;
    auto caller = [&](const std::string& prefix) {
        for (int i = 0; i < 200; ++i) {
            AccountLoginParameters p = LoginFor(prefix + std::to_string(i));
            AccountMessage message{prefix + "friend", "body " + std::to_string(i), "XML", "desk"};
            BuddyList buddies;
            buddies.buddies.push_back(Buddy());
            buddies.buddies.back().name = prefix + "buddy";
            buddies.buddies.back().groups = {"Music", "Other"};
            // Held over the three requests and their records together. Without it the other thread
            // could queue a request between a call and its push_back, and `emitted` would no
            // longer show the order in which the manager received them.
            std::lock_guard<std::mutex> lock(emissionMutex);
            m.manager.Login(p);
            emitted.push_back("Login:" + p.screenName + "/" + p.password + "/" + p.email + "/" +
                              p.fullName);
            m.manager.SendMessage(message);
            emitted.push_back("SendMessage:" + message.user + "/" + message.body + "/XML/desk");
            m.manager.UpdateRosterGroups(buddies);
            emitted.push_back("UpdateRosterGroups:" + prefix + "buddy[Music;Other;]");
            // The caller's objects change at once; the queued calls hold copies.
            p.screenName.assign(64, 'x');
            message.body.clear();
            buddies.buddies.back().groups.clear();
        }
    };
    std::thread first(caller, "a");
    std::thread second(caller, "b");
    first.join();
    second.join();
    ASSERT_TRUE(m.WaitFor("Login done:" + std::string("b199")) && m.WaitFor("Login done:a199"));
    // The last logins are not the last requests, as a message and a roster update follow each. The
    // full count is 4 events for each of 400 rounds, 1600 in all.
    ASSERT_TRUE(WaitUntil([&] { return m.provider->log.Events().size() >= 4 * 400; }, kPatience));

    std::vector<std::string> seen;
    // "Login done" comes from the provider and has no counterpart in `emitted`, so it is left out
    // before the two lists are compared.
    for (const std::string& event : m.provider->log.Events())
        if (event.rfind("Login done:", 0) != 0)
            seen.push_back(event);
    EXPECT_EQ(seen, emitted);
}

TEST(AccountManager, EveryOperationReachesTheProviderByItsName) {
    RecordingManager m;
    AccountMediaSharing sharing;
    // Only the photo flag is set; the expected "-p-" also relies on the other two flags starting
    // out false.
    sharing.photo = true;
    m.manager.ChangePassword("new secret");
    m.manager.ResetPassword("carol");
    m.manager.RetrieveAccountAttributes("dave");
    m.manager.StoreAccountAttributes(AccountAttributes{"e@example.test", "Eve E"});
    m.manager.SendInvitation("frank", sharing);
    m.manager.DeleteRosterItem("gina");
    m.manager.AcceptInvitation("hank");
    m.manager.DeclineInvitation("ida");
    m.manager.UpdateAccountSharingSettings("jo", AccountMediaSharing{true, false, true});
    m.manager.FindAccountsByScreenName("kim");
    m.manager.LoginWithConfiguredAccount();  // the manager ignores it
    m.manager.Disconnect();
    // Disconnect is the last request and requests run in order, so once it is logged the earlier
    // ones have been handled. The ignored configured login is proved by its absence from the exact
    // list below.
    ASSERT_TRUE(m.WaitFor("Disconnect"));
    const std::vector<std::string> expected = {
        "ChangePassword:new secret", "ResetPassword:carol", "RetrieveAccountAttributes:dave",
        "StoreAccountAttributes:e@example.test/Eve E", "SendInvitation:frank/-p-",
        "DeleteRosterItem:gina", "AcceptInvitation:hank", "DeclineInvitation:ida",
        "UpdateAccountSharingSettings:jo/m-v", "FindAccountsByScreenName:kim", "Disconnect",
    };
    EXPECT_EQ(m.provider->log.Events(), expected);
}

TEST(AccountManager, ARequestMadeInsideACallbackIsQueuedNotRunAtOnce) {
    RecordingManager m;
    m.provider->onLogin = [](const AccountLoginParameters&, AccountManagementProviderCallbacks& c) {
        c.LoggedIn(0x0100007f);
    };
    // Connected without a loop: runs on the account thread, inside Login.
    ResultListener listener;
    // Called on the account thread while the provider is still inside Login. If the manager ran it
    // directly, "Disconnect" would stand before "Login done:alice" in the log; being queued, it
    // comes after.
    listener.onLoggedIn = [&] { m.manager.Disconnect(); };
    ConnectorGroup<ResultListener> connectors(listener, nullptr);
    connectors.Connect(m.manager._loggedInSignal, &ResultListener::LoggedIn);

    m.manager.Login(LoginFor("alice"));
    ASSERT_TRUE(m.WaitFor("Disconnect"));
    const std::vector<std::string> expected = {
        "Login:alice/pw-alice/alice@example.test/Full alice", "Login done:alice", "Disconnect"};
    EXPECT_EQ(m.provider->log.Events(), expected);
    // The address is logged in decimal: 0x0100007f is 16777216 + 127 = 16777343.
    EXPECT_EQ(listener.log.Events(), std::vector<std::string>{"LoggedIn:16777343"});
}

TEST(AccountManager, ResultsReachTheCallersLoopAsCopies) {
    RecordingManager m;
    m.provider->onLogin = [](const AccountLoginParameters&, AccountManagementProviderCallbacks& c) {
        // A local record that is overwritten right after the first emission. Were the queued
        // result to refer to it instead of holding a copy, the caller's loop could read "zzz" for
        // the first presence too.
        AccountPresence presence{"bob", "laptop", true, true, false, true};
        c.PresenceUpdate(presence);
        // The account thread moves on and reuses its record at once.
        presence = AccountPresence{"zzz", "", false, false, false, false};
        c.PresenceUpdate(presence);
        c.Disconnected(AccountManagerInterface::ConnectionLost);
    };
    EventLoopProcessor callerLoop("TestCaller", 100);
    ASSERT_TRUE(callerLoop.Startup(false));
    ResultListener listener;
    {
        // The inner scope ends the connectors before the loop is shut down.
        ConnectorGroup<ResultListener> connectors(listener, &callerLoop);
        connectors.Connect(m.manager._presenceUpdateSignal, &ResultListener::Presence);
        connectors.Connect(m.manager._disconnectedSignal, &ResultListener::Disconnected);
        m.manager.Login(LoginFor("alice"));
        // The disconnect is emitted last, so its arrival means both presences have been delivered
        // as well.
        ASSERT_TRUE(WaitUntil([&] { return listener.log.Has("Disconnected:6"); }, kPatience));
    }
    // Stopped explicitly because `listener` is declared after the loop and would otherwise be
    // destroyed while the loop still existed.
    callerLoop.Shutdown();
    callerLoop.WaitShutdownCompletion();
    const std::vector<std::string> expected = {"Presence:bob/laptop/onm-v", "Presence:zzz//off---",
                                               "Disconnected:6"};
    EXPECT_EQ(listener.log.Events(), expected);
}

TEST(AccountManager, RosterOrderPutsFriendsFirstThenActiveThenNamesIgnoringCase) {
    using S = VekRosterItem;
    VekRoster roster;
    roster.insert(S{"delta", S::StatusInvitationReceived, false, {}});
    roster.insert(S{"charlie", S::StatusFriend, false, {}});
    roster.insert(S{"Bravo", S::StatusFriend, true, {}});
    roster.insert(S{"alpha", S::StatusFriendPending, true, {"Music"}});
    // Equal to "alpha" for the ordering: the case is ignored, both are available, and a friend
    // ranks with a pending friend. The set refuses the newcomer and keeps the first item, whose
    // pending status is checked below.
    EXPECT_FALSE(roster.insert(S{"ALPHA", S::StatusFriend, true, {}}).second);

    std::vector<std::string> names;
    for (const S& item : roster)
        names.push_back(item.name);
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Bravo", "charlie", "delta"}));
    EXPECT_EQ(roster.begin()->status, S::StatusFriendPending);

    struct Case {
        S a;
        S b;
        bool aFirst;
        bool bFirst;
    };
    // The rows take the ranks in turn: status outweighs availability, availability outweighs the
    // name, and names decide last. Friend and pending friend share one rank, which is why an
    // available friend "z" precedes an unavailable pending "a".
    const Case cases[] = {
        {{"z", S::StatusFriendPending, false, {}}, {"a", S::StatusInvitationSent, true, {}}, true, false},
        {{"z", S::StatusInvitationSent, false, {}}, {"a", S::StatusInvitationReceived, true, {}}, true, false},
        {{"z", S::StatusFriend, true, {}}, {"a", S::StatusFriendPending, false, {}}, true, false},
        {{"Abc", S::StatusFriend, true, {}}, {"abd", S::StatusFriend, true, {}}, true, false},
        // Bytes beyond ASCII are compared as they are, never folded.
        {{"\xc3\x89mile", S::StatusFriend, true, {}}, {"\xc3\xa9mile", S::StatusFriend, true, {}}, true, false},
        {{"same", S::StatusFriend, true, {}}, {"SAME", S::StatusFriendPending, true, {}}, false, false},
    };
    VekRosterSortingCompFn before;
    // Both directions are asked because a set treats two items as the same when neither comes
    // before the other, as in the last row; one direction alone could not tell that from the
    // reverse order.
    for (const Case& c : cases) {
        EXPECT_EQ(before(c.a, c.b), c.aFirst) << c.a.name << " / " << c.b.name;
        EXPECT_EQ(before(c.b, c.a), c.bFirst) << c.b.name << " / " << c.a.name;
    }
}

TEST(AccountManager, AccountRemovalIsNotSupportedAndEmitsNothing) {
    RecordingManager m;
    ResultListener listener;
    ConnectorGroup<ResultListener> connectors(listener, nullptr);
    connectors.Connect(m.manager._disconnectedSignal, &ResultListener::Disconnected);
    connectors.Connect(m.manager._loggedInSignal, &ResultListener::LoggedIn);
    {
        ExpectAssertion expected("false");
        m.manager.DeleteAccount();
        m.manager.DeleteAccountComplete(true);
        // One assertion for each of the two calls, counted while the expectation is still in
        // scope.
        EXPECT_EQ(expected.Seen(), 2u);
    }
    m.manager.Disconnect();  // a request behind them, to know they were passed
    ASSERT_TRUE(m.WaitFor("Disconnect"));
    EXPECT_EQ(m.provider->log.Events(), std::vector<std::string>{"Disconnect"});
    EXPECT_TRUE(listener.log.Events().empty());
}

TEST(AccountManager, AFullQueueDropsTheOldestCall) {
    RecordingManager m(3);
    Latch inside;
    Latch release;
    m.provider->onLogin = [&](const AccountLoginParameters& p, AccountManagementProviderCallbacks&) {
        if (p.screenName != "blocker")
            return;
        inside.Open();
        release.Wait(kPatience);
    };
    m.manager.Login(LoginFor("blocker"));
    // The blocker must have left the queue before more calls are added; while waiting there it
    // would take one of the three places and could itself be dropped.
    ASSERT_TRUE(inside.Wait(kPatience));
    {
        // The loop reports each call it drops.
        ExpectAssertion dropped("false");
        // With room for three, n1 to n3 fill the queue, n4 pushes out n1 and n5 pushes out n2.
        // That makes two drops and leaves n3, n4 and n5.
        for (int i = 1; i <= 5; ++i)
            m.manager.DeleteRosterItem("n" + std::to_string(i));
        EXPECT_EQ(dropped.Seen(), 2u);
    }
    release.Open();
    ASSERT_TRUE(m.WaitFor("DeleteRosterItem:n5"));
    const std::vector<std::string> expected = {
        "Login:blocker/pw-blocker/blocker@example.test/Full blocker", "Login done:blocker",
        "DeleteRosterItem:n3", "DeleteRosterItem:n4", "DeleteRosterItem:n5"};
    EXPECT_EQ(m.provider->log.Events(), expected);
}

TEST(AccountManager, TheTimerPollsTheProvider) {
    RecordingManager m;
    // Three polls rather than one show that the timer repeats.
    EXPECT_TRUE(WaitUntil([&] { return m.provider->polls.load() >= 3; }, kPatience));
}

TEST(AccountManager, OneInstanceMadeByInitialize) {
    // Needs a process in which no earlier test has left an instance behind.
    ASSERT_EQ(AccountManager::_sInstance, nullptr);
    {
        ExpectAssertion expected("_sInstance");
        EXPECT_EQ(AccountManager::Instance(), nullptr);
        EXPECT_EQ(expected.Seen(), 1u);
    }
    AccountManager::Initialize();
    AccountManager* first = AccountManager::Instance();
    ASSERT_NE(first, nullptr);
    {
        ExpectAssertion expected("!_sInstance");
        AccountManager::Initialize();
        EXPECT_EQ(expected.Seen(), 1u);
    }
    // The refused second Initialize must leave the first instance in place.
    EXPECT_EQ(AccountManager::Instance(), first);
    // Nothing in the program ends the instance; the test leaves nothing behind.
    delete AccountManager::_sInstance;
    AccountManager::_sInstance = nullptr;
}

}  // namespace
