// The local command bridge: the entry points' refusals before the main window
// exists and while signed out, the account operations each command reaches,
// the peer-control codes, unknown codes, and commands posted from several
// threads at once.

#include "AccountManager.h"
#include "AppObject.h"
#include "DesktopTestSupport.h"
#include "ExpectAssertion.h"
#include "MainWindowCommandFixture.h"
#include "MainWindow.h"
#include "RecordingProvider.h"
#include "ThreadSyncHelpers.h"
#include "TraceCapture.h"
#include "UiWrapper.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks the static UiWrapper calls and the UiWrapperEvent codes against a MainWindow whose
// account operations land in a recording provider's log. The EntryPoints table pairs each call
// with its name, for failure messages, and with the answer expected while signed out; two tests
// walk it, one without a window and one with a window but no session. The other tests bring the
// session into the state they need, issue a call or post an event to the window, and then look at
// the provider's log, the window's signals or the captured traces. Events posted by hand are
// delivered with sendPostedEvents, so their effects can be checked on the next line.
struct EntryPoint {
    const char* name;
    std::function<bool()> call;
    bool acceptedWhenSignedOut;
};

const std::vector<EntryPoint>& EntryPoints() {
    // Built on first use and shared by the tests. The lambdas capture nothing, so the table holds
    // no pointer to a window that a finished test has destroyed.
    static const std::vector<EntryPoint> entries = {
        {"InviteUser", [] { return UiWrapper::InviteUser("bob"); }, false},
        {"SetBuddyACL", [] { return UiWrapper::SetBuddyACL("bob", true, false, true); }, false},
        {"RejectUserInvitation", [] { return UiWrapper::RejectUserInvitation("bob"); }, false},
        {"AcceptUserInvitation", [] { return UiWrapper::AcceptUserInvitation("bob"); }, false},
        {"DeleteUser", [] { return UiWrapper::DeleteUser("bob"); }, false},
        {"Restart", [] { return UiWrapper::Restart(); }, true},
        {"Shutdown", [] { return UiWrapper::Shutdown(); }, true},
        {"SetNameAndEmail", [] { return UiWrapper::SetNameAndEmail("Bob B", "b@x.test"); }, false},
    };
    return entries;
}

using UiWrapperTest = MainWindowCommandTest;

TEST_F(UiWrapperTest, EveryEntryPointRefusesBeforeTheMainWindowExists) {
    for (const EntryPoint& entry : EntryPoints())
        EXPECT_FALSE(entry.call()) << entry.name;
}

TEST_F(UiWrapperTest, SignedOutOnlyRestartAndShutdownAreAccepted) {
    MakeWindow();
    // Just the return values are compared here; what Restart and Shutdown set off is not checked.
    for (const EntryPoint& entry : EntryPoints())
        EXPECT_EQ(entry.call(), entry.acceptedWhenSignedOut) << entry.name;
}

TEST_F(UiWrapperTest, SignedInEveryEntryPointIsAcceptedAndReachesItsOperation) {
    MakeWindow();
    SignIn();
    // Each operation is the log entry the call must lead to. The three flags of SetBuddyACL stand
    // for music, photo and video in that order, so true, false, true gives "[Music;Video;]", and
    // three times false still sends an update, with an empty list.
    const struct {
        std::function<bool()> call;
        const char* operation;
    } cases[] = {
        {[] { return UiWrapper::InviteUser("bob"); }, "SendInvitation:bob/mpv"},
        {[] { return UiWrapper::DeleteUser("carol"); }, "DeleteRosterItem:carol"},
        {[] { return UiWrapper::AcceptUserInvitation("dave"); }, "AcceptInvitation:dave"},
        {[] { return UiWrapper::RejectUserInvitation("erin"); }, "DeclineInvitation:erin"},
        {[] { return UiWrapper::SetBuddyACL("frank", false, false, false); },
         "UpdateRosterGroups:frank[]"},
        {[] { return UiWrapper::SetBuddyACL("gina", true, false, true); },
         "UpdateRosterGroups:gina[Music;Video;]"},
        {[] { return UiWrapper::SetBuddyACL("hal", true, true, true); },
         "UpdateRosterGroups:hal[Music;Photo;Video;]"},
        {[] { return UiWrapper::SetNameAndEmail("J\xc3\xa9r\xc3\xb4me", "j@x.test"); },
         "StoreAccountAttributes:j@x.test/J\xc3\xa9r\xc3\xb4me"},
    };
    for (const auto& c : cases) {
        // A refused call ends the test at once, since its operation could never show up in the
        // log.
        ASSERT_TRUE(c.call()) << c.operation;
        EXPECT_TRUE(Reached(c.operation)) << c.operation;
    }
}

TEST_F(UiWrapperTest, SetBuddyAclTracesItsArguments) {
    MakeWindow();
    TraceCapture traces;
    // Nobody is signed in, so the call is refused, yet the trace must still be written; the result
    // is ignored on purpose.
    UiWrapper::SetBuddyACL("bob", true, false, true);
    EXPECT_EQ(traces.Count("UiWrapper::SetBuddyACL(): name=bob music=1 photo=0 video=1"), 1u)
        << traces.Dump();
}

TEST_F(UiWrapperTest, UnknownCodesOnlyTraceAnAssertion) {
    MakeWindow();
    SignIn();
    for (int code : {0, 13}) {
        // A fresh expectation for each code, so that each must raise exactly one assertion of its
        // own.
        ExpectAssertion expected("false");
        QCoreApplication::postEvent(window.get(), new UiWrapperEvent(code, "bob", "x"));
        // Delivers the event right here, while the expectation is still alive. Only events of type
        // QEvent::User for this window are sent; others stay queued.
        QCoreApplication::sendPostedEvents(window.get(), QEvent::User);
        EXPECT_EQ(expected.Seen(), 1u) << code;
    }
    EXPECT_TRUE(window->IsSignedIn());
}

TEST_F(UiWrapperTest, PeerControlCodesFollowTheSessionState) {
    MakeWindow();
    // The last three numbers are how often StartPeer, StopPeer and ResetPeer must be emitted.
    // Starting while signed out is traced but emits nothing, stopping emits in both states, and
    // restarting emits a reset when signed in but only a stop when signed out.
    const struct {
        int code;
        bool signedIn;
        const char* trace;
        int starts, stops, resets;
    } cases[] = {
        {UiWrapperEvent::StartPeer, false, "MainWindow::startPeer()", 0, 0, 0},
        {UiWrapperEvent::StartPeer, true, "MainWindow::startPeer()", 1, 0, 0},
        {UiWrapperEvent::StopPeer, false, "MainWindow::stopPeer()", 0, 1, 0},
        {UiWrapperEvent::StopPeer, true, "MainWindow::stopPeer()", 0, 1, 0},
        {UiWrapperEvent::RestartPeer, false, "MainWindow::restartPeer()", 0, 1, 0},
        {UiWrapperEvent::RestartPeer, true, "MainWindow::restartPeer()", 0, 0, 1},
    };
    for (const auto& c : cases) {
        if (c.signedIn && !window->IsSignedIn())
            SignIn();
        if (!c.signedIn && window->IsSignedIn())
            window->signOut(false);
        // Whatever the sign-in or sign-out left in the queue is delivered before the spies exist,
        // so they count only what this row's code causes.
        QCoreApplication::sendPostedEvents();
        QSignalSpy starts(window.get(), &MainWindow::StartPeer);
        QSignalSpy stops(window.get(), &MainWindow::StopPeer);
        QSignalSpy resets(window.get(), &MainWindow::ResetPeer);
        TraceCapture traces;
        QCoreApplication::postEvent(window.get(), new UiWrapperEvent(c.code));
        QCoreApplication::sendPostedEvents(window.get(), QEvent::User);
        EXPECT_EQ(traces.Count(c.trace), 1u) << c.code;
        EXPECT_EQ(starts.count(), c.starts) << c.code << " " << c.signedIn;
        EXPECT_EQ(stops.count(), c.stops) << c.code << " " << c.signedIn;
        EXPECT_EQ(resets.count(), c.resets) << c.code << " " << c.signedIn;
        for (const auto& stop : stops)
            EXPECT_FALSE(stop.at(0).toBool());
    }
}

TEST_F(UiWrapperTest, CommandsFromEightThreadsRunInPostingOrderPerThread) {
    MakeWindow();
    SignIn();
    constexpr int kThreads = 8;
    constexpr int kPerThread = 12;
    // Each thread also posts the two codes outside the table, first and last.
    ExpectAssertion unknown("false");
    std::vector<std::thread> threads;
    // The threads get a plain pointer and leave the fixture's unique_ptr alone; the window
    // outlives them because they are joined below.
    MainWindow* target = window.get();
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, target] {
            // postEvent may be called from any thread, and the event queue takes ownership of the
            // event.
            QCoreApplication::postEvent(target, new UiWrapperEvent(0));
            for (int n = 0; n < kPerThread; ++n)
                UiWrapper::DeleteUser("t" + std::to_string(t) + "-" + std::to_string(n));
            QCoreApplication::postEvent(target, new UiWrapperEvent(13));
        });
    }
    // The window lives in this thread, which is blocked while joining, so the commands pile up and
    // run only afterwards.
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_TRUE(Reached("DeleteRosterItem:t0-" + std::to_string(kPerThread - 1)));
    // Two unknown codes from each of eight threads make 16 assertions.
    EXPECT_EQ(unknown.Seen(), static_cast<size_t>(2 * kThreads));
    // The check above covers thread 0 only, so this waits for all 8 * 12 = 96 deletions. rfind
    // with position 0 matches only at the start of the entry.
    ASSERT_TRUE(WaitUntil([&] {
        int count = 0;
        for (const std::string& event : provider->log.Events())
            count += event.rfind("DeleteRosterItem:", 0) == 0 ? 1 : 0;
        return count == kThreads * kPerThread;
    }));
    // Holds the number expected next from each thread. How the threads interleave is left open;
    // only the order within one thread counts.
    std::vector<int> next(kThreads, 0);
    for (const std::string& event : provider->log.Events()) {
        if (event.rfind("DeleteRosterItem:t", 0) != 0)
            continue;
        // "DeleteRosterItem:t3-7" leaves "3-7", so thread is 3 and n is 7, which must equal
        // next[3].
        const std::string name = event.substr(std::string("DeleteRosterItem:t").size());
        const int thread = std::stoi(name.substr(0, name.find('-')));
        const int n = std::stoi(name.substr(name.find('-') + 1));
        EXPECT_EQ(n, next[thread]) << event;
        // Set from n rather than counted up, so one gap is reported once and not again for every
        // later entry of that thread.
        next[thread] = n + 1;
    }
}

}  // namespace
