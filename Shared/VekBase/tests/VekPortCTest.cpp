/*
 * Checks the 32-bit millisecond counter where it wraps, the deadline test built on it, and the
 * dotted text made from an IPv4 address. The counter tests steer the shared test clock by shifting
 * it, which lets it run on from a new reading, or by freezing it, and read it back through
 * _Port_GetMilliSeconds. Their fixture releases the steady reading afterwards, so later tests get
 * real time again. The deadline test passes in its own readings and needs no clock.
 */
#include "TraceCapture.h"
#include "VekClock.h"
#include "VekPortC.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

class ClockShift : public ::testing::Test {
protected:
    ~ClockShift() override { TheTestClock().ReleaseSteady(); }
};

TEST_F(ClockShift, DifferenceAcrossTheWrapIsUnsigned) {
    // The first reading must fall before the wrap: one that a busy machine
    // delayed past it is taken again.
    const uint32_t nearWrap = 0xFFFFFFFFu - 20u;
    // Zero is below nearWrap, so the loop runs at least once. A reading taken after the wrap is
    // also small and leads to another attempt.
    uint32_t before = 0;
    auto start = std::chrono::steady_clock::now();
    for (int attempt = 0; attempt < 100 && before < nearWrap; ++attempt) {
        TheTestClock().ShiftSteadyTo(nearWrap);
        // Taken before the first reading, so the real span measured below covers both counter
        // readings.
        start = std::chrono::steady_clock::now();
        before = _Port_GetMilliSeconds();
    }
    ASSERT_GE(before, nearWrap);
    // The wrap is at most 21 ms away, so 60 ms is sure to cross it. From 0xFFFFFFEB the counter
    // reaches about 39, and 39 - 0xFFFFFFEB is 60 in unsigned arithmetic.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const uint32_t after = _Port_GetMilliSeconds();
    const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    EXPECT_LT(after, before) << "the counter must have wrapped";
    const uint32_t elapsed = after - before;
    EXPECT_GE(elapsed, 60u);
    // The extra 1 allows for cutting to whole milliseconds: from 0.9 to 61.0 the counter goes from
    // 0 to 61, while the real span of 60.1 is cut to 60.
    EXPECT_LE(elapsed, static_cast<uint32_t>(real) + 1u) << "no more than really passed";
}

TEST_F(ClockShift, FrozenClockStandsStillUntilSetOrReset) {
    for (uint32_t reading : {0u, 1000u, 0xFFFFFFFFu}) {
        TheTestClock().FreezeSteadyAt(reading);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(reading, _Port_GetMilliSeconds());
    }
    TheTestClock().ShiftSteadyTo(1000u);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(_Port_GetMilliSeconds() - 1000u, 5u) << "set again, it moves on from the new reading";

    TheTestClock().FreezeSteadyAt(7u);
    TheTestClock().ReleaseSteady();
    auto monotonic = [] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                     static_cast<uint64_t>(now.tv_nsec) / 1000000u);
    };
    const uint32_t first = monotonic();
    const uint32_t reading = _Port_GetMilliSeconds();
    const uint32_t last = monotonic();
    // Comparing distances from the first reading keeps the check valid across a wrap; a reading
    // earlier than the first would become a huge unsigned number and fail.
    EXPECT_LE(reading - first, last - first) << "reset, it reads the monotonic clock again";
}

TEST_F(ClockShift, DeadlineTestUsesTheSignedDifference) {
    // nearWrap is 0xFFFFFFCE, so the deadline wraps to 50. A plain comparison would call it
    // reached at once; the signed difference is -100 there, -1 at 99 ms, 0 at 100 ms and 50 at 150
    // ms.
    const uint32_t nearWrap = 0xFFFFFFFFu - 49u;
    const uint32_t deadline = nearWrap + 100u;  // wraps to a small number
    EXPECT_FALSE(_Port_DeadlineReached(deadline, nearWrap));
    EXPECT_FALSE(_Port_DeadlineReached(deadline, nearWrap + 99u));
    EXPECT_TRUE(_Port_DeadlineReached(deadline, nearWrap + 100u));
    EXPECT_TRUE(_Port_DeadlineReached(deadline, nearWrap + 150u));
}

TEST(PortC, HtoaIsDottedDecimalAndOwned) {
    EXPECT_EQ(vek_htoa(0x7F000001u), "127.0.0.1");
    EXPECT_EQ(vek_htoa(0xC0A80A01u), "192.168.10.1");
    EXPECT_EQ(vek_htoa(0u), "0.0.0.0");
    // Several threads at once get their own text.
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so no lock is needed, and the counts are read after
    // the joins.
    std::vector<int> bad(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &bad] {
            uint32_t a = 0x0A000000u | static_cast<uint32_t>(t);
            for (int i = 0; i < 2000; ++i)
                if (vek_htoa(a) != "10.0.0." + std::to_string(t))
                    ++bad[t];
        });
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(bad[t], 0);
}

}  // namespace
