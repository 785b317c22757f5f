// The network scan on loopback: the stand-in connection server on
// 127.0.0.1, the scripted STUN server pair on 127.0.0.1 and 127.0.0.2. The
// retry waits go through the scan's wait seam, which records them and never
// sleeps; the scan loop's wait likewise through the supervisor's.

#include "AbortOnShutdownCallback.h"
#include "AppProcessor.h"
#include "EngineTestSupport.h"
#include "LoopbackSockets.h"
#include "NatDiag.h"
#include "PeerConfigManager.h"
#include "ScriptedStunServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using namespace enginetest;

// The retry waits a scan asked for; from the `stopAfter`-th on it stops the
// abort source, as a shutdown would.
class RecordedWaits {
public:
    // The count includes the stopping wait itself: with 6, the sixth wait is recorded and then
    // shuts the source down.
    explicit RecordedWaits(size_t stopAfter) : _stopAfter(stopAfter) {}
    // The returned function keeps a pointer to this object, so no scan may call it after the
    // object is gone. Its result tells the scan whether to give up: true once the source must shut
    // down, and false for a null source, which it has no means to stop.
    PeerConfigManager::RetryWait Seam() {
        return [this](Processor* source, unsigned seconds) {
            seconds_.push_back(seconds);
            if (source && seconds_.size() >= _stopAfter)
                source->Shutdown();
            return source && source->MustShutdown().load();
        };
    }
    std::vector<unsigned> seconds_;

private:
    size_t _stopAfter;
};

class NetworkScan : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_stun.Valid()) << _stun.Error();
        // The flag is set through a static call and is not tied to one configuration object, so
        // each test sets it again; otherwise a scan in an earlier test could make this test's
        // first scan count as a later one.
        PeerConfigManager::SetFirstScanForTest(true);
    }
    void TearDown() override {
        // TearDown also runs when SetUp failed, and then there may be no configuration yet. The
        // seam is dropped because it points to a RecordedWaits local to the test body, which is
        // already destroyed here.
        if (ThePeerConfig())
            ThePeerConfig()->SetRetryWaitForTest(nullptr);
    }

    // The STUN ports come from the running server pair. Passing another first STUN name makes the
    // NAT tests fail while the connection server stays reachable.
    PeerConfigManager& init(uint16_t serverPort, const std::string& stunName1 = "127.0.0.1") {
        CommonSection common;
        common.tcpPort = serverPort;
        common.stunName1 = stunName1;
        common.stunPort1 = _stun.Port1();
        common.stunPort2 = _stun.Port2();
        _setup.Init(common.Xml() + ClientSection(_setup.Folder().File("absent-ca.pem")));
        EXPECT_NE(ThePeerConfig(), nullptr);
        return *ThePeerConfig();
    }

    TraceCapture _capture;
    ScriptedStunServer _stun;
    ReachableServer _server;
    // Declared last and so destroyed first, while the servers and the trace capture it was used
    // with still exist.
    EngineSetup _setup;
};

TEST_F(NetworkScan, TheFirstScanTestsTheNatAndLaterOnesOnlyAChangedNetwork) {
    PeerConfigManager& config = init(_server.Port());
    // The result says whether the network settings changed, not whether the scan succeeded;
    // success is read from the scan status.
    EXPECT_TRUE(config.ScanNetwork(nullptr));
    EXPECT_EQ(config.GetLastNatScanStatus(), ConfigManager::NatScan_Succeeded);
    EXPECT_EQ(config.GetNatCategory(), kNatNone);
    EXPECT_EQ(config.GetLocalIp(), inet_addr("127.0.0.1"));
    EXPECT_EQ(config.GetConnectionServerResolvedIp(), inet_addr("127.0.0.1"));
    EXPECT_TRUE(_capture.Contains("Network settings updated: NAT category detected: 4113"));
    // The datagram count is the baseline: if it has not moved after a later scan, that scan sent
    // the STUN servers nothing.
    const size_t datagrams = _stun.Count();
    EXPECT_GT(datagrams, 0u);

    // The same interface and gateway: nothing is tested or stored.
    ASSERT_TRUE(config.SetNatCategory(7));
    EXPECT_FALSE(config.ScanNetwork(nullptr));
    EXPECT_TRUE(
        _capture.Contains("ScanNetwork(): no network setting change: skipping NAT testing."));
    EXPECT_EQ(_stun.Count(), datagrams);
    // The 7 is a marker that differs from the detected category, so its survival shows that the
    // scan stored nothing over it.
    EXPECT_EQ(config.GetNatCategory(), 7);

    // A new engine start on the same network (which clears the server's
    // address first) finds the server again without testing the NAT.
    EXPECT_FALSE(config.InitializeNetwork(nullptr));
    // The server's address is filled in again even though the call returned false, which here only
    // means that the network is unchanged.
    EXPECT_EQ(config.GetConnectionServerResolvedIp(), inet_addr("127.0.0.1"));
    EXPECT_EQ(_stun.Count(), datagrams);

    // A stored address of 0 never matches: the tests run again.
    ASSERT_TRUE(config.SetLocalIp(0));
    EXPECT_TRUE(config.ScanNetwork(nullptr));
    EXPECT_GT(_stun.Count(), datagrams);
    EXPECT_EQ(config.GetNatCategory(), kNatNone);
}

TEST_F(NetworkScan, WithAProxyTheNatIsNotTested) {
    PeerConfigManager& config = init(_server.Port());
    _setup.SetProxySwitch(true);
    // Even a first scan reports no change behind a proxy. It stores a fixed category and hairpin
    // setting and counts as succeeded without sending a datagram.
    EXPECT_FALSE(config.ScanNetwork(nullptr));
    EXPECT_EQ(config.GetLastNatScanStatus(), ConfigManager::NatScan_Succeeded);
    EXPECT_EQ(config.GetNatCategory(), 2);
    EXPECT_TRUE(config.GetNatHairpin());
    EXPECT_EQ(_stun.Count(), 0u);
}

TEST_F(NetworkScan, AnUnreachableServerIsRetriedAfterGrowingWaits) {
    ClosedLoopbackPort closed;
    PeerConfigManager& config = init(closed.Port());
    RecordedWaits waits(6);
    config.SetRetryWaitForTest(waits.Seam());
    Processor abortSource("ScanAbortSource", 1);
    EXPECT_FALSE(config.ScanNetwork(&abortSource));
    // The wait doubles from 10 to 80 seconds and then settles at 60, below its peak. The sixth
    // wait shuts the source down, which ends the scan; without that it would go on retrying.
    EXPECT_EQ(waits.seconds_, (std::vector<unsigned>{10, 20, 40, 80, 60, 60}));
    EXPECT_EQ(config.GetLastNatScanStatus(), ConfigManager::NatScan_NoInterfaceReachedServer);
    EXPECT_EQ(_capture.Count("None of the available network interface(s) can reach the "
                             "Connection Server. Waiting a bit before trying again...",
                             3),
              6u);
}

TEST_F(NetworkScan, FailedNatTestsAreRetriedAndReportAChange) {
    PeerConfigManager& config = init(_server.Port(), "0.0.0.0");
    RecordedWaits waits(2);
    config.SetRetryWaitForTest(waits.Seam());
    Processor abortSource("ScanAbortSource", 1);
    // The server was reached, so a change is reported although the NAT tests failed; when no
    // interface reaches the server the result is false.
    EXPECT_TRUE(config.ScanNetwork(&abortSource));
    EXPECT_EQ(waits.seconds_, (std::vector<unsigned>{10, 20}));
    EXPECT_EQ(config.GetLastNatScanStatus(), ConfigManager::NatScan_NatTestsFailed);
    EXPECT_EQ(_capture.Count("NAT tests failed. This indicates fundamental connectivity "
                             "problems. Waiting a bit before trying again...",
                             3),
              2u);
}

TEST_F(NetworkScan, AShutdownBeforeTheScanEndsItAtOnce) {
    PeerConfigManager& config = init(_server.Port());
    Processor abortSource("ScanAbortSource", 1);
    // The source is stopped before the scan begins, so the zero counts below show that the
    // shutdown is checked before the first connection or datagram.
    abortSource.Shutdown();
    EXPECT_FALSE(config.ScanNetwork(&abortSource));
    EXPECT_EQ(_server.Accepted(), 0);
    EXPECT_EQ(_stun.Count(), 0u);
}

TEST(AbortOnShutdownCallbackTest, AsksToAbortOnceItsOwnerMustShutDown) {
    Processor owner("AbortOwner", 1);
    AbortOnShutdownCallback callback(owner);
    EXPECT_FALSE(callback.MustAbort());
    EXPECT_EQ(callback.GetCheckIntervalInMilliSeconds(), 1000u);
    owner.Shutdown();
    // The same callback object changes its answer, so it reads the owner's state at each call, not
    // once at construction; the owner must outlive it.
    EXPECT_TRUE(callback.MustAbort());
}

// ---- the supervisor's scan loop ----

// The network-changes callback's calls, process-wide as the callback is.
std::mutex g_changesMutex;
std::condition_variable g_changesArrived;
// One entry per callback in order of arrival, true for a changed network; guarded by
// g_changesMutex.
std::vector<bool> g_changes;

void recordNetworkChanges(bool changed) {
    {
        std::lock_guard<std::mutex> lock(g_changesMutex);
        g_changes.push_back(changed);
    }
    // Notifying after the lock is released lets a woken waiter take the mutex without blocking on
    // this thread.
    g_changesArrived.notify_all();
}

// The count is the total since SetUp cleared the list, so a call that came before the wait is not
// missed. Returns false if the time limit passes first.
bool waitForChanges(size_t count) {
    std::unique_lock<std::mutex> lock(g_changesMutex);
    return g_changesArrived.wait_for(lock, std::chrono::milliseconds(kHangMilliSeconds),
                                     [&] { return g_changes.size() >= count; });
}

// Returns a copy made under the lock, so a test can compare it while the loop's thread may still
// add entries.
std::vector<bool> changes() {
    std::lock_guard<std::mutex> lock(g_changesMutex);
    return g_changes;
}

class ScanLoop : public NetworkScan {
protected:
    void SetUp() override {
        NetworkScan::SetUp();
        init(_server.Port());
        _setup.SetAccount("alice", "Den");
        {
            std::lock_guard<std::mutex> lock(g_changesMutex);
            // The list outlives each test; entries left by an earlier one would satisfy
            // waitForChanges(1) at once.
            g_changes.clear();
        }
        PeerSetNetworkChangesCallback(&recordNetworkChanges);
    }
    void TearDown() override {
        // The engine is stopped before the wait seam is removed, so the loop is no longer using
        // the seam when it goes. The base class comes last because it touches the configuration.
        PeerShutdown();
        AppProcessor::SetScanWaitForTest(nullptr);
        NetworkScan::TearDown();
    }

    void start() {
        ASSERT_EQ(PeerStart(), 0);
        ASSERT_TRUE(_callback.WaitForStarted(1)) << _capture.Dump();
        // The run's first scan tested the NAT before the engine started.
        EXPECT_EQ(_capture.Count("ScanNetwork(): network setting changed"), 1u);
    }

    RecordingMemberFactory _members;
    RecordingCallback _callback;
    // Declared after the callback it registers, so the registration ends before the callback is
    // destroyed.
    ScopedPeerCallback _registered{_callback};
};

TEST_F(ScanLoop, ARequestScansAtOnceAndRefreshesTheLinksOnAnUnchangedNetwork) {
    start();
    // The request is made only once the loop is blocked, so it has to wake a waiting loop.
    ASSERT_TRUE(WaitForTrace(_capture, "Block on the wait"));
    EXPECT_TRUE(PeerScanAndRefreshNetwork());
    ASSERT_TRUE(waitForChanges(1));
    EXPECT_EQ(changes(), std::vector<bool>{false});
    // The change callback can arrive while the turn is still running; this trace marks its end,
    // after which the refresh count is final.
    ASSERT_TRUE(WaitForTrace(_capture, "Loop again the processBackgroundTasks"));
    EXPECT_EQ(_members.client.refreshes, 1);
}

TEST_F(ScanLoop, ATimeOutOnAnUnchangedNetworkRefreshesNothing) {
    std::vector<unsigned> intervals;
    // The seam returns false for a time-out and true when the wait was woken. The first call times
    // out at once, so no real hour passes. Later calls block on the condition until the shutdown
    // signals it; another false would start a second scan and spoil the count of one.
    AppProcessor::SetScanWaitForTest([&intervals](PThreadCondition& condition,
                                                  PThreadMutex& mutex, const timespec&,
                                                  unsigned intervalSeconds) {
        intervals.push_back(intervalSeconds);
        if (intervals.size() == 1)
            return false;  // the interval has passed
        condition.Wait(mutex);
        return true;
    });
    start();
    ASSERT_TRUE(waitForChanges(1));
    ASSERT_TRUE(WaitForTrace(_capture, "Loop again the processBackgroundTasks"));
    EXPECT_EQ(changes(), std::vector<bool>{false});
    EXPECT_EQ(_members.client.refreshes, 0);
    // The loop must have ended before the intervals are read, since its thread appends to them
    // without a lock, and before the vector goes out of scope at the end of the test.
    PeerShutdown();
    EXPECT_EQ(intervals.front(), 3600u);
    EXPECT_EQ(changes().size(), 1u) << "a shutdown ends the loop without a scan";
}

TEST_F(ScanLoop, ATimeOutOnAChangedNetworkRefreshesTheLinks) {
    AppProcessor::SetScanWaitForTest([](PThreadCondition& condition, PThreadMutex& mutex,
                                        const timespec&, unsigned) {
        static int calls = 0;
        if (++calls == 1) {
            // The interface changed meanwhile.
            TheConfig->SetLocalIp(0);
            // A stored address of 0 matches no interface, so the scan that follows this time-out
            // finds a changed network and reports true.
            return false;
        }
        condition.Wait(mutex);
        return true;
    });
    start();
    ASSERT_TRUE(waitForChanges(1));
    ASSERT_TRUE(WaitForTrace(_capture, "Loop again the processBackgroundTasks"));
    EXPECT_EQ(changes(), std::vector<bool>{true});
    // The three loop tests together fix the rule: links are refreshed after a request or after a
    // change, and a time-out without a change leaves them alone.
    EXPECT_EQ(_members.client.refreshes, 1);
}

}  // namespace
