/*
 * Checks how long a pacer sleeps after simulated work, so that work takes no more than its
 * percentage of the time. Each timing test freezes the test clock, builds the Pacer at that
 * reading, moves the clock on by the work done and then calls PaceMe. The order matters: the
 * pacer's mark must be taken at the frozen start, or the elapsed time would not be exact.
 */
#include "ExpectAssertion.h"
#include "Pacer.h"
#include "TraceCapture.h"
#include "VekClock.h"
#include "VekPortC.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

class PacerTest : public ::testing::Test {
protected:
    // The test clock is shared, so it is released here, after a failed test too; a frozen reading
    // would otherwise reach the next test.
    ~PacerTest() override { TheTestClock().ReleaseSteady(); }
};

// Milliseconds PaceMe spent after `worked` ms of (simulated) work. The pacer
// is made with the clock standing at `start`, so no real time passes between
// its mark and the work; PaceMe then reads `start + worked` exactly (the clock
// stands still) or from there on (it runs, as it does across the sleep).
enum class During { Stands, Runs };

long PaceAfter(Pacer& pacer, uint32_t start, uint32_t worked, During clock = During::Stands) {
    if (clock == During::Stands)
        TheTestClock().FreezeSteadyAt(start + worked);
    else
        TheTestClock().ShiftSteadyTo(start + worked);
    // Measured on the real clock: the test clock may stand still and would then show no sleep at
    // all.
    const auto before = std::chrono::steady_clock::now();
    pacer.PaceMe();
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - before)
                                 .count());
}

TEST_F(PacerTest, SleepsToKeepTheShareAndAtMostOneSecond) {
    // The expected sleep is worked * 100 / percent - worked: 250 * 100 / 50 - 250 = 250, and 300 *
    // 100 / 10 - 300 = 2700 before the cap. At 100 percent nothing is left to sleep.
    struct Case {
        uint32_t percent, slice, worked;
        long sleep;  // expected
    } const cases[] = {
        {50, 200, 250, 250},
        {10, 300, 300, 1000},  // 2700 capped
        {50, 200, 100, 0},     // slice not over yet
        {10, 500, 400, 0},     // would otherwise hit the cap
        {100, 50, 2000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.percent) + "% after " + std::to_string(c.worked));
        const uint32_t start = 1000000;
        TheTestClock().FreezeSteadyAt(start);
        Pacer pacer(c.percent, c.slice);
        const long slept = PaceAfter(pacer, start, c.worked);
        EXPECT_GE(slept, c.sleep);
        // 250 + 700 stays below the 1000 cap, and 1000 + 700 below the uncapped 2700, so either
        // mistake still fails.
        EXPECT_LT(slept, c.sleep + 700) << "generous bound; a wrong pace would sleep up to 1000 ms more";
    }
}

TEST_F(PacerTest, WhatMustNotBeHeldAcrossASleepIsLetGoJustBeforeIt) {
    struct Case {
        uint32_t percent, slice, worked;
        bool sleeps;
    } const cases[] = {
        {50, 200, 250, true},
        {50, 200, 100, false},  // slice not over yet
        {100, 50, 2000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.percent) + "% after " + std::to_string(c.worked));
        const uint32_t start = 1000000;
        TheTestClock().FreezeSteadyAt(start);
        Pacer pacer(c.percent, c.slice);
        TheTestClock().FreezeSteadyAt(start + c.worked);
        int calls = 0;
        // The callback runs once if a sleep follows and otherwise not at all, even in the 100
        // percent row, whose slice is long over.
        pacer.PaceMe([&calls]() { ++calls; });
        EXPECT_EQ(c.sleeps ? 1 : 0, calls);
    }
}

TEST_F(PacerTest, TheSleepStartsTheNextSlice) {
    const uint32_t start = 5000;
    TheTestClock().FreezeSteadyAt(start);
    Pacer pacer(50, 100);
    EXPECT_GE(PaceAfter(pacer, start, 150, During::Runs), 150);
    const auto before = std::chrono::steady_clock::now();
    // Counted from the old mark, at least 300 ms would have passed and PaceMe would sleep again;
    // 90 ms is also less than one slice.
    pacer.PaceMe();  // the slice began after the sleep
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(90));
}

TEST_F(PacerTest, BadArgumentsAreTracedAndTheObjectBuilt) {
    ExpectAssertion expected1("<_percent > 0 && _percent <= 100>");
    ExpectAssertion expected2("<_timeSlice > 0>");
    struct Case {
        uint32_t percent, slice;
        const char* trace;
    } const cases[] = {
        {0, 100, "Assertion failure <_percent > 0 && _percent <= 100>"},
        {101, 100, "Assertion failure <_percent > 0 && _percent <= 100>"},
        {50, 0, "Assertion failure <_timeSlice > 0>"},
    };
    for (const auto& c : cases) {
        // Made anew before each Pacer, so that it holds the constructor's trace of this row alone.
        TraceCapture capture;
        Pacer pacer(c.percent, c.slice);
        const auto records = capture.Records();
        ASSERT_EQ(records.size(), 1u) << capture.Dump();
        EXPECT_EQ(records[0].message, c.trace);
        EXPECT_EQ(records[0].level, 3u);
        pacer.PaceMe();  // usable all the same
    }
}

TEST_F(PacerTest, AChangedShareTakesEffectAtTheNextSlice) {
    const uint32_t start = 7000;
    TheTestClock().FreezeSteadyAt(start);
    Pacer pacer(100, 50);
    pacer.SetPercent(25);
    EXPECT_EQ(pacer.GetPercent(), 25u);
    EXPECT_GE(PaceAfter(pacer, start, 100), 300);  // 100 * 100 / 25 - 100

    ExpectAssertion expected("<_percent > 0 && _percent <= 100>");
    // 0 and 101 lie just outside the accepted range, and each must raise its own assertion.
    pacer.SetPercent(0);
    pacer.SetPercent(101);
    EXPECT_EQ(expected.Seen(), 2u);
}

}  // namespace
