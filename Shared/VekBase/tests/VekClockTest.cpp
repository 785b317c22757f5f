// The one clock: the system's by default, another installed and put back,
// the test clock's wall reading pinned and released, and readers on other
// threads seeing only whole values while a test moves the clock.

#include "VekClock.h"
#include "VekPortC.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <set>
#include <thread>
#include <vector>

namespace {

// A clock that reads fixed values, to see which clock the readers use.
class FixedClock final : public VekClock {
public:
    FixedClock(uint32_t steady, time_t wall) : _steady(steady), _wall(wall) {}
    uint32_t SteadyMilliSeconds() const override { return _steady; }
    time_t WallSeconds() const override { return _wall; }

private:
    uint32_t _steady;
    time_t _wall;
};

// Puts back whatever clock was in use when the test began.
class ClockInUse : public ::testing::Test {
protected:
    // The test clock is one shared object, so both of its readings are released here; a pinned or
    // frozen value would otherwise carry over into the next test.
    ~ClockInUse() override {
        InstallClock(_before);
        TheTestClock().Release();
    }
    // Installing null brings the system clock into use and returns the clock used until then, so
    // each test body starts from the system clock whatever was installed before it.
    const VekClock* _before = InstallClock(nullptr);
};

TEST_F(ClockInUse, TheSystemClockByDefault) {
    EXPECT_NE(dynamic_cast<const VekSystemClock*>(&TheClock()), nullptr);
    // Two plain readings bracket the one under test, so the check holds even when the second
    // changes in between.
    const time_t first = std::time(nullptr);
    const time_t reading = TheClock().WallSeconds();
    const time_t last = std::time(nullptr);
    EXPECT_GE(reading, first);
    EXPECT_LE(reading, last);
}

TEST_F(ClockInUse, AnInstalledClockIsReadAndThePreviousOneComesBack) {
    const FixedClock fixed(4242u, 1267798029);
    const VekClock* previous = InstallClock(&fixed);
    EXPECT_NE(dynamic_cast<const VekSystemClock*>(previous), nullptr);
    EXPECT_EQ(_Port_GetMilliSeconds(), 4242u) << "the millisecond counter reads the clock in use";
    EXPECT_EQ(TheClock().WallSeconds(), 1267798029);

    // The installed clock lives on this test's stack, so it has to be taken out of use before the
    // body ends. InstallClock hands back the clock it replaces, which here must be the fixed one.
    EXPECT_EQ(InstallClock(previous), &fixed);
    EXPECT_EQ(&TheClock(), previous);
    EXPECT_NE(_Port_GetMilliSeconds(), 4242u);
}

TEST_F(ClockInUse, TheTestClockPinsTheWallReadingUntilReleased) {
    VekTestClock& clock = TheTestClock();
    InstallClock(&clock);
    // Zero and -1 must pin like other values, so neither can stand for "not pinned". 4102444800 is
    // above 2147483647 and would not survive a signed 32-bit field.
    for (time_t pinned : {time_t{0}, time_t{-1}, time_t{1267798029}, time_t{4102444800}}) {
        clock.PinWall(pinned);
        EXPECT_EQ(TheClock().WallSeconds(), pinned);
    }
    // The steady reading is frozen before the wall reading is released, so the 77 read below shows
    // that releasing one leaves the other alone. The second half checks the opposite direction.
    clock.FreezeSteadyAt(77u);
    clock.ReleaseWall();
    const time_t first = std::time(nullptr);
    const time_t reading = TheClock().WallSeconds();
    const time_t last = std::time(nullptr);
    EXPECT_GE(reading, first) << "released, it reads the system's wall clock again";
    EXPECT_LE(reading, last);
    EXPECT_EQ(_Port_GetMilliSeconds(), 77u) << "the two readings are set apart";

    clock.PinWall(1267798029);
    clock.ReleaseSteady();
    EXPECT_EQ(TheClock().WallSeconds(), 1267798029) << "and released apart";
    EXPECT_NE(_Port_GetMilliSeconds(), 77u);
}

TEST_F(ClockInUse, ReadersOnOtherThreadsSeeOnlyValuesThatWereSet) {
    VekTestClock& clock = TheTestClock();
    InstallClock(&clock);
    // The values differ in both 32-bit halves, so a torn read shows up: the upper half of -1
    // joined to the lower half of 1000000000 gives a number that is not in the set.
    const std::vector<time_t> walls = {1000000000, -1, 0x7FFFFFFF00LL, 1267798029};
    const std::vector<uint32_t> steadies = {1u, 0xFFFFFFFFu, 0x80000000u, 12345u};
    // Both readings are set before a reader starts; otherwise a thread could read the real time
    // and count it as strange.
    clock.PinWall(walls[0]);
    clock.FreezeSteadyAt(steadies[0]);

    std::atomic<bool> stop{false};
    std::atomic<int> strange{0};
    auto reader = [&] {
        const std::set<time_t> wallSet(walls.begin(), walls.end());
        const std::set<uint32_t> steadySet(steadies.begin(), steadies.end());
        while (!stop.load()) {
            // The two readings are checked separately because they are set by two calls, so a
            // reader may see the wall value of one round beside the steady value of another.
            if (wallSet.count(TheClock().WallSeconds()) == 0)
                ++strange;
            if (steadySet.count(_Port_GetMilliSeconds()) == 0)
                ++strange;
        }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back(reader);
    for (int round = 0; round < 20000; ++round) {
        clock.PinWall(walls[round % walls.size()]);
        clock.FreezeSteadyAt(steadies[round % steadies.size()]);
    }
    // The readers hold references to this function's locals, so they are stopped and joined before
    // the count is judged and the locals go away.
    stop = true;
    for (std::thread& thread : readers)
        thread.join();
    EXPECT_EQ(strange.load(), 0);
}

}  // namespace
