// The client side's list loop against the connection-server stand-in on
// 127.0.0.1: how often it asks, and what the server's refusals raise. The
// millisecond clock is frozen and stepped, so the minute waits pass at once.

#include "IdleLinks.h"
#include "OwnRegistration.h"
#include "RendezVousSupport.h"
#include "VekClock.h"
#include "VekPortC.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace rendezvoustest;

constexpr uint32_t kClockStart = 5000000;
constexpr time_t kSecondsStart = 1800000000;

bool WaitFor(const std::function<bool()>& done, int limitMilliSeconds = enginetest::kHangMilliSeconds) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMilliSeconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Idle links whose list loop's pauses are recorded: where on the
// millisecond clock each one ends.
class ListPauseLinks : public IdleLinks {
public:
    std::vector<uint32_t> Pauses() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _pauses;
    }

protected:
    bool waitForNextList(uint32_t deadline) override {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _pauses.push_back(deadline);
        }
        return IdleLinks::waitForNextList(deadline);
    }

private:
    mutable std::mutex _mutex;
    std::vector<uint32_t> _pauses;
};

class ClientListLoopTest : public RendezVousTest {
protected:
    void TearDown() override {
        if (_links) {
            _links->Shutdown();
            _links->WaitShutdownCompletion();
            _links.reset();
        }
        TheTestClock().ReleaseSteady();
        TheTestClock().ReleaseWall();
        RendezVousTest::TearDown();
    }
    void StartLinks() {
        TheTestClock().FreezeSteadyAt(kClockStart);
        TheTestClock().PinWall(kSecondsStart);
        ClientProcessorManager::ResetProcessStartForTest();
        auto links = std::make_unique<ListPauseLinks>();
        _pauseLinks = links.get();
        _links = std::move(links);
        ASSERT_TRUE(_links->Startup(false)) << _capture.Dump();
    }
    // Waits for the loop's `count`th pause and answers where it ends.
    uint32_t PauseEnd(size_t count) {
        EXPECT_TRUE(WaitFor([&] { return _pauseLinks->Pauses().size() >= count; })) << _capture.Dump();
        const std::vector<uint32_t> pauses = _pauseLinks->Pauses();
        return pauses.size() >= count ? pauses[count - 1] : 0;
    }
    size_t Lists() const { return _capture.Count("RefreshList response received"); }
    // Moves the clock one list interval on and waits for the next list.
    bool NextList(unsigned seconds) {
        const size_t before = Lists();
        _clock += seconds * 1000;
        TheTestClock().FreezeSteadyAt(_clock);
        return WaitFor([&] { return Lists() > before; });
    }

    std::unique_ptr<ClientProcessorManager> _links;
    ListPauseLinks* _pauseLinks = nullptr;
    uint32_t _clock = kClockStart;
};

TEST_F(ClientListLoopTest, AsksEveryMinuteWhileThisPeerIsNotListed) {
    StartServer();
    StartLinks();
    ASSERT_TRUE(WaitFor([&] { return Lists() == 1; })) << _capture.Dump();
    for (int cycle = 2; cycle <= 3; ++cycle) {
        ASSERT_TRUE(NextList(60)) << cycle;
        EXPECT_EQ(Lists(), static_cast<size_t>(cycle));
    }
    // One TLS connection carried every list.
    EXPECT_EQ(_capture.Count("ListRefresh: Error in TCP connect"), 0u);
}

TEST_F(ClientListLoopTest, OnceThisComputersOwnPeerIsListedTheConfiguredIntervalApplies) {
    StartServer(10, false, 300);
    StartLinks();
    ASSERT_TRUE(WaitFor([&] { return Lists() == 1; })) << _capture.Dump();
    EXPECT_EQ(PauseEnd(1), _clock + 60000);
    // This computer's own peer server registers with a catalogue.
    StartServing(LocalPeer(), 2);
    ASSERT_TRUE(NextList(60));
    EXPECT_EQ(PauseEnd(2), _clock + 300000);
    // It keeps that interval from now on.
    ASSERT_TRUE(NextList(300));
    EXPECT_EQ(PauseEnd(3), _clock + 300000);
}

TEST_F(ClientListLoopTest, ThisComputersRegistrationAsksForTheListAtOnce) {
    StartServer(10, false, 300);
    StartLinks();
    ASSERT_TRUE(WaitFor([&] { return Lists() == 1; })) << _capture.Dump();
    EXPECT_EQ(PauseEnd(1), _clock + 60000);
    StartServing(LocalPeer(), 2);
    OwnRegistration::Announce();
    // The clock stands still: only the registration brings the second list,
    // and that one names this computer.
    ASSERT_TRUE(WaitFor([&] { return Lists() == 2; })) << _capture.Dump();
    EXPECT_EQ(PauseEnd(2), _clock + 300000);
    EXPECT_EQ(_capture.Count("this computer registered: asking for the list again"), 1u);
    // Listed now: the registrations of later passes ask for nothing more.
    OwnRegistration::Announce();
    ASSERT_TRUE(NextList(300));
    EXPECT_EQ(PauseEnd(3), _clock + 300000);
    EXPECT_EQ(_capture.Count("this computer registered: asking for the list again"), 1u);
}

TEST_F(ClientListLoopTest, AnOwnPeerWithoutCatalogueKeepsTheMinuteInterval) {
    StartServer(10, false, 300);
    StartServing(LocalPeer(), 1);
    StartLinks();
    ASSERT_TRUE(WaitFor([&] { return Lists() == 1; })) << _capture.Dump();
    EXPECT_EQ(PauseEnd(1), _clock + 60000);
    ASSERT_TRUE(NextList(60));
    EXPECT_EQ(PauseEnd(2), _clock + 60000);
}

TEST_F(ClientListLoopTest, RefusalsRaiseCriticalErrors) {
    StartServer();
    StartLinks();
    ASSERT_TRUE(WaitFor([&] { return Lists() == 1; })) << _capture.Dump();
    // A first authentication error long after the start only records its time.
    TheTestClock().PinWall(kSecondsStart + 500);
    _server->FailNextListWith(1);
    ASSERT_TRUE(NextList(60));
    ASSERT_TRUE(WaitFor([&] { return Lists() == 2; }));
    EXPECT_EQ(_capture.Count("Authentication error. Shutdown expected."), 0u);
    // A second one within twice the interval is critical.
    TheTestClock().PinWall(kSecondsStart + 560);
    _server->FailNextListWith(1);
    ASSERT_TRUE(NextList(60));
    ASSERT_TRUE(WaitFor([&] { return _capture.Contains("Authentication error. Shutdown expected.", 3); }))
        << _capture.Dump();
    _server->FailNextListWith(2);
    ASSERT_TRUE(NextList(60));
    ASSERT_TRUE(WaitFor([&] { return _capture.Contains("Unsupported client version. Shutdown expected.", 3); }));
}

TEST_F(ClientListLoopTest, AnAuthenticationErrorRightAfterTheStartIsCritical) {
    StartServer();
    _server->FailNextListWith(1);
    StartLinks();
    ASSERT_TRUE(WaitFor([&] { return _capture.Contains("Authentication error. Shutdown expected.", 3); }))
        << _capture.Dump();
}

TEST_F(ClientListLoopTest, ARefreshAbortsTheListReadAndTheListIsAskedAgainOnANewConnection) {
    StartServer();
    StartLinks();
    ASSERT_TRUE(WaitFor([&] { return Lists() == 1; })) << _capture.Dump();
    const uint64_t resumed = _server->Counters().resumedSessions;
    ASSERT_TRUE(_links->PreCreateClientProcessor(Peer("bob", "Attic")));
    ASSERT_TRUE(_links->PreCreateClientProcessor(Peer("carol", "Loft")));
    // A network change: every link goes, and the next list read is cut short.
    _links->RefreshConnections();
    EXPECT_EQ(_links->getClientProcessorsCount(), 0);
    _clock += 60000;
    TheTestClock().FreezeSteadyAt(_clock);
    ASSERT_TRUE(WaitFor([&] { return _capture.Contains("Resetting connection refresh flag", 2); }));
    EXPECT_EQ(Lists(), 1u);
    // After the loop's waits (the rest of the interval, then a minute) it
    // asks again, on a new connection that resumes the TLS session.
    for (int step = 0; step < 10 && Lists() < 2; ++step) {
        _clock += 60000;
        TheTestClock().FreezeSteadyAt(_clock);
        WaitFor([&] { return Lists() >= 2; }, 3000);
    }
    ASSERT_EQ(Lists(), 2u) << _capture.Dump();
    EXPECT_GT(_server->Counters().resumedSessions, resumed);
}

}  // namespace
