// The engine on a network of its own (root: network namespaces joined by a
// veth pair). Offline, nothing routes to the connection server: the run's
// first scan retries through the scan's wait seam, and a shutdown cuts the
// pending wait short. Online, the services' side offers a stand-in
// connection server and Debian's stund on two addresses.

#include "EngineTestSupport.h"
#include "NatDiag.h"
#include "PeerConfigManager.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using namespace enginetest;

class PeerOfflineNamespace : public ::testing::Test {
protected:
    void SetUp() override {
        if (!_net.SkipReason().empty())
            GTEST_SKIP() << _net.SkipReason();
        ASSERT_TRUE(_net.SetupError().empty()) << _net.SetupError();
        PeerConfigManager::SetFirstScanForTest(true);
    }

    void runOnEngineSide(const std::function<void()>& work) {
        std::string error;
        ASSERT_TRUE(RunInNamespace(_net.EngineSide(), work, error)) << error;
    }

    TraceCapture _capture;
    EngineNetwork _net;
    EngineSetup _setup;
};

TEST_F(PeerOfflineNamespace, TheFirstScanRetriesUntilAShutdownCutsItsWaitShort) {
    CommonSection common;
    common.serverName = "10.78.0.2";  // no route on the engine's side
    _setup.Init(common.Xml() + ClientSection(_setup.Folder().File("absent-ca.pem")));
    _setup.SetAccount("alice", "Den");
    RecordingCallback callback;
    ScopedPeerCallback registered(callback);

    // The first six waits pass at once; the seventh waits as the engine
    // does, on the engine's shutdown, and tells whether it was cut short.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<unsigned> waits;
    bool cutShort = false;
    bool pendingWaitEnded = false;
    ThePeerConfig()->SetRetryWaitForTest([&](Processor* source, unsigned seconds) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            waits.push_back(seconds);
        }
        changed.notify_all();
        if (waits.size() <= 6)
            return false;
        const auto start = std::chrono::steady_clock::now();
        const bool shutdown = source->WaitMustShutdownOrTimeout(seconds);
        {
            std::lock_guard<std::mutex> lock(mutex);
            cutShort = shutdown && std::chrono::steady_clock::now() - start <
                                       std::chrono::seconds(seconds);
            pendingWaitEnded = true;
        }
        return shutdown;
    });

    runOnEngineSide([] { ASSERT_EQ(PeerStart(), 0); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::milliseconds(kHangMilliSeconds),
                                     [&] { return waits.size() >= 7; }));
    }
    EXPECT_EQ(waits, (std::vector<unsigned>{10, 20, 40, 80, 60, 60, 60}));
    EXPECT_EQ(ThePeerConfig()->GetLastNatScanStatus(),
              ConfigManager::NatScan_NoInterfaceReachedServer);

    PeerShutdown();
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_TRUE(pendingWaitEnded);
        EXPECT_TRUE(cutShort);
    }
    EXPECT_EQ(callback.StartedCount(), 0);
    EXPECT_EQ(callback.StoppedCount(), 1);
    EXPECT_TRUE(_capture.Contains(">>>>>>> App processor shutdown complete <<<<<<"));
    ThePeerConfig()->SetRetryWaitForTest(nullptr);
}

TEST_F(PeerOfflineNamespace, AScanAgainstStundAcrossTheVethPairTestsTheNat) {
    std::string error;
    if (!_net.StartServices(_setup.Folder().File("stund.log"), error))
        GTEST_SKIP() << error;
    _setup.Init(_net.Common().Xml() + ClientSection(_setup.Folder().File("absent-ca.pem")));
    bool changed = false;
    runOnEngineSide([&] { changed = ThePeerConfig()->ScanNetwork(nullptr); });
    EXPECT_TRUE(changed) << _capture.Dump();
    PeerConfigManager& config = *ThePeerConfig();
    EXPECT_EQ(config.GetLastNatScanStatus(), ConfigManager::NatScan_Succeeded);
    EXPECT_EQ(config.GetNatCategory(), kNatNone);
    EXPECT_EQ(config.GetLocalIp(), inet_addr(EngineNetwork::kEngineAddress));
    EXPECT_EQ(config.GetConnectionServerResolvedIp(), inet_addr(EngineNetwork::kServerAddress));
    std::string mac;
    ASSERT_TRUE(config.GetArpAddr(mac));
    EXPECT_EQ(mac, EngineNetwork::kEngineMac);
}

}  // namespace
