// The engine's entry points and one run's life: start, the guards at the
// start of a run, the sharing settings a run stores, repeated starts and
// shutdowns with the member doubles, failed starts torn down at once, and a
// second start during a run. The network scan reaches a stand-in connection
// server on 127.0.0.1 and the proxy switch spares it the NAT tests.

#include "AppProcessor.h"
#include "EngineTestSupport.h"
#include "ExpectAssertion.h"
#include "ClientCache.h"
#include "PeerGlobals.h"
#include "UserPreferencesPList.h"

#include <gtest/gtest.h>

namespace {

using namespace enginetest;

class PeerLifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        CommonSection common;
        // The server is a member and so already exists when SetUp runs; its port has to be in the
        // settings before Init reads them.
        common.tcpPort = _server.Port();
        _setup.Init(common.Xml() + ClientSection(_setup.Folder().File("absent-ca.pem")));
        ASSERT_NE(TheConfig, nullptr);
        _setup.SetAccount("alice", "Den");
        _setup.SetProxySwitch(true);
    }

    // One whole run: started, then shut down, each reported once.
    void runOnce() {
        // The callback counts over the whole test, so a run is judged by the difference: the third
        // run of a test must move both counts from 2 to 3.
        const int started = _callback.StartedCount();
        const int stopped = _callback.StoppedCount();
        ASSERT_EQ(PeerStart(), 0);
        // PeerStart returns before the engine is up. Without this wait the shutdown could call the
        // run off before it began, and no start would be reported.
        ASSERT_TRUE(_callback.WaitForStarted(started + 1)) << _capture.Dump();
        PeerShutdown();
        EXPECT_EQ(_callback.StartedCount(), started + 1);
        EXPECT_EQ(_callback.StoppedCount(), stopped + 1);
    }

    TraceCapture _capture;
    ReachableServer _server;
    EngineSetup _setup;
    RecordingCallback _callback;
    ScopedPeerCallback _registered{_callback};
};

TEST_F(PeerLifecycle, AnEmptyLocationEndsTheRunAndShutdownReturnsAtOnce) {
    ASSERT_TRUE(TheConfig->SetLocation(VekUtf8String("")));
    ASSERT_EQ(PeerStart(), 0);
    // PeerStart returns 0 even for a run that is refused; the refusal shows only in the trace.
    // Waiting for it makes sure the run has reached its guard before the shutdown is called.
    ASSERT_TRUE(WaitForTrace(_capture,
                             "Screen Name and Location are required settings for the Peer to start"));
    PeerShutdown();
    EXPECT_TRUE(_capture.Contains("The App processor is not created but shutdown was called.", 2));
    EXPECT_EQ(_callback.StartedCount(), 0);
    EXPECT_EQ(_callback.StoppedCount(), 0);
    EXPECT_FALSE(_capture.Contains("Deleting App processor"));
}

TEST_F(PeerLifecycle, SharingSettingsAreStoredAtEveryStart) {
    struct Row {
        int32_t musicBefore, photoBefore;
        bool upnpLocalOnly, bonjourBefore;
        int32_t musicAfter, photoAfter;
        bool bonjourAfter;
    };
    // A sharing type of -1, never configured, becomes 4, and other values stay: music -1 with
    // photo 3 gives 4 and 3. The broadcast switch keeps its value only when UPnP is local only, so
    // the third row turns true into false.
    const Row rows[] = {
        {-1, 3, true, true, 4, 3, true},    // never configured music shares nothing
        {3, -1, true, false, 3, 4, false},
        {0, 5, false, true, 0, 5, false},   // not local only: no broadcast, whatever it was
        {-1, -1, false, false, 4, 4, false},
    };
    UserPreferencesPList store;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "music " << row.musicBefore << " photo "
                                        << row.photoBefore << " local only " << row.upnpLocalOnly);
        ASSERT_TRUE(store.SetInt(VekUtf8String("Files Sharing"), row.musicBefore));
        ASSERT_TRUE(store.SetInt(VekUtf8String("Photo Files Sharing"), row.photoBefore));
        // Video sharing is set to 7 in every row and must come out as 4 each time, whatever the
        // music and photo settings are.
        ASSERT_TRUE(store.SetInt(VekUtf8String("Video Files Sharing"), 7));
        ASSERT_TRUE(TheConfig->SetUPnPLocalOnly(row.upnpLocalOnly));
        ASSERT_TRUE(TheConfig->SetBonjourBroadcast(row.bonjourBefore));
        // The store is a separate object from TheConfig, so cached values are dropped here for the
        // run to start from what was just written.
        TheConfig->ForceCacheRefresh();
        runOnce();
        // Dropping the cache again makes the checks read what the run stored, not values
        // remembered from before it. The store gets the same treatment below before the video
        // setting is read.
        TheConfig->ForceCacheRefresh();
        EXPECT_EQ(TheConfig->GetMusicFileSharingType(), row.musicAfter);
        EXPECT_EQ(TheConfig->GetPhotoFileSharingType(), row.photoAfter);
        EXPECT_EQ(TheConfig->GetBonjourBroadcast(), row.bonjourAfter);
        int32_t video = 0;
        store.ForceCacheRefresh();
        ASSERT_TRUE(store.GetInt(VekUtf8String("Video Files Sharing"), video));
        EXPECT_EQ(video, 4);
    }
}

// The serving side and the usage reporter are doubles; the client side is
// the engine's own friends' catalogue cache, a real one on a real file.
TEST_F(PeerLifecycle, AHundredStartsAndShutdownsWithTheMemberDoubles) {
    RecordingMemberFactory members;
    // With this off the factory makes no client double and the engine builds its own client side,
    // which is why members.client.created stays 0 below while the cache trace appears once a run.
    members.makeClientSide = false;
    // Something has to be shared, or the engine would make no serving side and the server counts
    // below would stay at 0.
    ASSERT_TRUE(TheConfig->SetMusicFileSharingType(ConfigManager::FileSharing_MusicFolders));
    constexpr int kRuns = 100;
    for (int run = 1; run <= kRuns; ++run) {
        runOnce();
        // An ASSERT inside runOnce leaves only runOnce, so the loop has to look for a failure
        // itself; otherwise a broken engine would go through all the remaining runs.
        if (HasFailure())
            break;
    }
    EXPECT_EQ(_callback.StartedCount(), kRuns);
    EXPECT_EQ(_callback.StoppedCount(), kRuns);
    EXPECT_EQ(members.client.created, 0);
    EXPECT_EQ(_capture.Count("Making ClientCache available"), static_cast<size_t>(kRuns));
    EXPECT_EQ(members.server.created, kRuns);
    EXPECT_EQ(members.server.initialized, kRuns);
    EXPECT_EQ(members.server.deleted, kRuns);
    // Only a lower bound: a member may be told to stop more than once in a run, while it is
    // created, initialised and deleted exactly once.
    EXPECT_GE(members.server.stopped, kRuns);
    // The real usage reporter: made, initialised and ended with every run.
    EXPECT_EQ(_capture.Count("MetricsProcessor::Initialize()"), static_cast<size_t>(kRuns));
    EXPECT_EQ(_capture.Count("MetricsProcessor::Process() is returning"),
              static_cast<size_t>(kRuns));
    // The local peer's name is built from the account name and location given in SetUp.
    EXPECT_EQ(members.lastLocalPeer, "alice - Den");
    EXPECT_EQ(_capture.Count(">>>>>>> App processor shutdown complete <<<<<<"),
              static_cast<size_t>(kRuns));
}

TEST_F(PeerLifecycle, ASecondStartDuringARunLeavesOneEngine) {
    RecordingMemberFactory members;
    ASSERT_EQ(PeerStart(), 0);
    ASSERT_TRUE(_callback.WaitForStarted(1));
    // The second start also returns 0; that it was turned down shows only in the trace.
    ASSERT_EQ(PeerStart(), 0);
    // Waiting here makes the second start meet the running engine. If the shutdown came first, the
    // second run could find no engine and begin one of its own.
    ASSERT_TRUE(WaitForTrace(_capture, "The App processor is already running."));
    PeerShutdown();
    EXPECT_EQ(_callback.StartedCount(), 1);
    EXPECT_EQ(_callback.StoppedCount(), 1);
    EXPECT_EQ(_capture.Count("MetricsProcessor::Initialize()"), 1u);
    EXPECT_EQ(_capture.Count("Deleting App processor"), 1u);
}

TEST_F(PeerLifecycle, AShutdownRightAfterAStartCallsTheStartOff) {
    ASSERT_EQ(PeerStart(), 0);
    PeerShutdown();
    // However far the run got (not begun, scanning, running), nothing is
    // left running, and every engine made was deleted.
    EXPECT_FALSE(PeerScanAndRefreshNetwork());
    // The two counts must agree, whichever way the race went: 0 and 0 if the run was called off
    // before it began, 1 and 1 if an engine was made and torn down.
    EXPECT_EQ(static_cast<size_t>(_callback.StoppedCount()),
              _capture.Count(">>>>>>> App processor shutdown complete <<<<<<"));
    // The shutdown must call off only the start before it, so a later start has to give a full run
    // again.
    runOnce();
}

// The caller may end the process (and destroy the engine's globals) as soon
// as the shutdown returns, so by then the run thread of the start must have
// ended: called off as it began, or run and torn down.
TEST_F(PeerLifecycle, AShutdownRightAfterAStartReturnsOnlyOnceItsRunThreadIsDone) {
    constexpr size_t kRounds = 20;
    for (size_t round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        ASSERT_EQ(PeerStart(), 0);
        PeerShutdown();
        // The capture is never cleared, so the counts add up over the rounds: after round 5 there
        // must be five starts, and runs called off plus runs torn down must also make five.
        // Nothing is waited for, because the traces must already be there when PeerShutdown
        // returns.
        const size_t calledOff =
            _capture.Count("PeerRun(): the engine was shut down before this run began.");
        const size_t tornDown = _capture.Count(">>>>>>> App processor shutdown complete <<<<<<");
        ASSERT_EQ(_capture.Count("PeerRun() started."), round) << _capture.Dump();
        ASSERT_EQ(calledOff + tornDown, round) << _capture.Dump();
    }
    runOnce();
}

TEST_F(PeerLifecycle, AMemberThatFailsToInitializeEndsTheRunAtOnce) {
    ASSERT_TRUE(TheConfig->SetMusicFileSharingType(ConfigManager::FileSharing_MusicFolders));
    // The callback keeps counting across both members while the capture is cleared for each, so
    // the expected number of stops is 1 for the first member and 2 for the second.
    int stopped = 0;
    for (const char* member : {"ServerProcessor", "ClientProcessorManager"}) {
        SCOPED_TRACE(member);
        RecordingMemberFactory members;
        members.failInitialize = member;
        // Without this the wait below would be satisfied at once by the first member's shutdown
        // trace.
        _capture.Clear();
        ASSERT_EQ(PeerStart(), 0);
        ASSERT_TRUE(WaitForTrace(_capture, ">>>>>>> App processor shutdown complete <<<<<<"));
        EXPECT_TRUE(_capture.Contains(">>>>>>> App processor FAILED TO INITIALIZE <<<<<<"));
        EXPECT_EQ(_callback.StartedCount(), 0);
        // A run that fails to initialise reports a stop although it never reported a start, so a
        // listener must not expect the two in pairs.
        EXPECT_EQ(_callback.StoppedCount(), ++stopped);
        // The failed run has already removed its engine, so this shutdown finds none and only
        // leaves a trace.
        PeerShutdown();
        EXPECT_TRUE(_capture.Contains("The App processor is not created but shutdown was called."));
        // Created and deleted are compared with each other, not with 1, because a member that
        // comes after the failing one may never have been made; 0 and 0 is fine.
        for (const MemberLog* log : {&members.server, &members.client})
            EXPECT_EQ(log->created, log->deleted);
    }
    runOnce();
}

TEST_F(PeerLifecycle, AMemberThatFailsToStartStopsTheRun) {
    ASSERT_TRUE(TheConfig->SetMusicFileSharingType(ConfigManager::FileSharing_MusicFolders));
    int runs = 0;
    for (const char* member : {"ServerProcessor"}) {
        SCOPED_TRACE(member);
        RecordingMemberFactory members;
        members.failStartup = member;
        // Put in place before the start, because the assertion is raised during the run. It is
        // expected exactly once.
        ExpectAssertion secondStart("_threads.empty()");
        ASSERT_EQ(PeerStart(), 0);
        ++runs;
        ASSERT_TRUE(_callback.WaitForStopped(runs)) << _capture.Dump();
        // The capture is not cleared in this test, so the number of completed shutdowns to wait
        // for grows with runs. The stop callback alone does not show that the teardown is
        // complete.
        ASSERT_TRUE(WaitForTrace(_capture, ">>>>>>> App processor shutdown complete <<<<<<", runs));
        EXPECT_EQ(secondStart.Seen(), 1u);
        PeerShutdown();
        EXPECT_EQ(_capture.Count("The App processor is not created but shutdown was called."),
                  static_cast<size_t>(runs));
        for (const MemberLog* log : {&members.server, &members.client})
            EXPECT_EQ(log->created, log->deleted);
    }
}

TEST_F(PeerLifecycle, RoleSwitchesAndSharingDecideTheMembers) {
    RecordingMemberFactory members;
    // Both kinds are switched off explicitly, since an unconfigured type would be stored as 4 at
    // the start of the run. The client side does not depend on sharing and is still made.
    ASSERT_TRUE(TheConfig->SetMusicFileSharingType(ConfigManager::FileSharing_None));
    ASSERT_TRUE(TheConfig->SetPhotoFileSharingType(ConfigManager::FileSharing_None));
    runOnce();
    EXPECT_EQ(members.server.created, 0);
    EXPECT_EQ(members.client.created, 1);
    // Nothing shared: no serving side, and the log does not claim one.
    EXPECT_FALSE(_capture.Contains("ServerProcessor started"));
    EXPECT_TRUE(_capture.Contains("ServerProcessor not run"));
    EXPECT_TRUE(_capture.Contains("MetricsProcessor started"));
}

TEST_F(PeerLifecycle, ARunLendsItsCatalogueCacheOnlyWhileItRuns) {
    ASSERT_EQ(PeerStart(), 0);
    ASSERT_TRUE(_callback.WaitForStarted(1));
    {
        // The holder keeps g_ClientCacheMutex from its construction to the end of this block, so
        // the block must close before the mutex can be taken again below.
        PeerClientCacheHolder holder;
        ASSERT_NE(holder.GetClientCache(), nullptr);
        // The engine's own cache, open on its file.
        EXPECT_FALSE(holder.GetClientCache()->IsPeerServerOnline(12345u));
        // The try fails even on the thread that made the holder, so code that has a holder must
        // not lock this mutex a second time.
        EXPECT_FALSE(g_ClientCacheMutex.TryLock()) << "the holder keeps the cache's mutex";
    }
    EXPECT_TRUE(g_ClientCacheMutex.TryLock());
    // The successful try took the mutex, and it has to be given back before the shutdown and the
    // next holder need it.
    g_ClientCacheMutex.Unlock();
    EXPECT_TRUE(WaitForTrace(_capture, "ClientProcessorManager started"));
    PeerShutdown();
    // A holder can be made at any time but may be empty, so callers have to test the pointer
    // before they use it.
    PeerClientCacheHolder after;
    EXPECT_EQ(after.GetClientCache(), nullptr);
}

TEST_F(PeerLifecycle, WithoutTheClientRoleNoCacheIsLent) {
    CommonSection common;
    common.tcpPort = _server.Port();
    common.runClient = false;
    // Init runs a second time over the setup made in SetUp, now with the client role off, and the
    // account and proxy switch are set again after it.
    _setup.Init(common.Xml() + ClientSection(_setup.Folder().File("absent-ca.pem")));
    _setup.SetAccount("alice", "Den");
    _setup.SetProxySwitch(true);
    RecordingMemberFactory members;
    ASSERT_EQ(PeerStart(), 0);
    ASSERT_TRUE(_callback.WaitForStarted(1));
    {
        PeerClientCacheHolder holder;
        EXPECT_EQ(holder.GetClientCache(), nullptr);
    }
    PeerShutdown();
    EXPECT_EQ(members.client.created, 0);
    EXPECT_FALSE(_capture.Contains("Making ClientCache available"));
}

TEST_F(PeerLifecycle, WithoutARunTheCacheHolderHoldsNothingAndScansAreRefused) {
    {
        PeerClientCacheHolder holder;
        EXPECT_EQ(holder.GetClientCache(), nullptr);
        // Unlike during a run, the mutex is free although the holder is still alive: with no cache
        // to lend, it keeps no lock.
        EXPECT_TRUE(g_ClientCacheMutex.TryLock());
        g_ClientCacheMutex.Unlock();
    }
    EXPECT_FALSE(PeerScanAndRefreshNetwork());
    EXPECT_TRUE(_capture.Contains(
        "The app processor is not created but PeerScanAndRefreshNetwork() was called.", 2));
}

TEST_F(PeerLifecycle, PeerInitRegistersTheTracingNetworkCallback) {
    {
        // The pointer is read under its mutex, and the block releases the mutex before the
        // callback is called directly below.
        PThreadMutexLocker lock(g_networkChangesCallbackMutex);
        ASSERT_EQ(g_networkChangesCallback, &DummyNetworkChangesCallback);
    }
    DummyNetworkChangesCallback(true);
    EXPECT_TRUE(_capture.Contains("DummyNetworkChangesCallback() networkChanges=1", 0));
}

}  // namespace

namespace {

// Listens to the three global signals on the emitting thread.
struct SignalListener {
    // The word struct is needed because PeerSignals also has a signal member called CriticalError,
    // which hides the type of the same name.
    void OnCriticalError(const struct PeerSignals::CriticalError& error) { codes.push_back(error.code); }
    void OnMusic(const PeerClientMusicEvent& event) { names.push_back(event.peerName); }
    void OnDpapLimit(const PeerClientDpapLimitEvent& event) {
        names.push_back(event.peerName + ":" + std::to_string(event.numberOfAlbums));
    }
    std::vector<int> codes;
    std::vector<std::string> names;
};

TEST(PeerSignalsTest, EachGlobalSignalCarriesItsRecord) {
    SignalListener listener;
    PeerSignals& signals = PeerSignals::_gSignals;
    // The connectors are declared after the listener and so are destroyed before it; none is left
    // holding a listener that is gone.
    auto critical = signals.CriticalError.NewConnector(listener, &SignalListener::OnCriticalError,
                                                       nullptr);
    auto music = signals.PeerClientMusicEvent.NewConnector(listener, &SignalListener::OnMusic,
                                                           nullptr);
    auto dpap = signals.PeerClientDpapLimitEvent.NewConnector(
        listener, &SignalListener::OnDpapLimit, nullptr);
    using Error = struct PeerSignals::CriticalError;
    for (int code : {Error::kShutdownOrdered, Error::kAuthenticationFailed,
                     Error::kVersionNotSupported}) {
        struct PeerSignals::CriticalError error;
        error.code = code;
        signals.CriticalError.Emit(error);
    }
    PeerClientMusicEvent played;
    played.peerName = "bob";
    signals.PeerClientMusicEvent.Emit(played);
    PeerClientDpapLimitEvent limit;
    limit.peerName = "carol";
    limit.numberOfAlbums = 71;
    signals.PeerClientDpapLimitEvent.Emit(limit);
    // The handlers run inside Emit, so the results can be checked without waiting. The expected
    // codes are in the order of emission and also pin the three constants to 0, 1 and 2.
    EXPECT_EQ(listener.codes, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(listener.names, (std::vector<std::string>{"bob", "carol:71"}));
}

}  // namespace
