// The two process-wide activity counters under many threads, and an id
// outside the table.

#include "ExpectAssertion.h"
#include "PeerCounters.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Each round adds one to both counters and then takes one from both, so a thread's net change is
// zero and a lost update shows as a final value other than zero. The instance is shared by the
// whole process, so the test first asserts that nothing else has left a count behind.
TEST(PeerCounters, ManyThreadsAddingAndRemovingLeaveBothCountersAtZero) {
    PeerCounters& counters = PeerCounters::_gInstance;
    ASSERT_EQ(counters.GetCounter(PeerCounters::kServedFileRequests), 0);
    ASSERT_EQ(counters.GetCounter(PeerCounters::kReceivedFiles), 0);
    constexpr int kThreads = 16;
    constexpr int kRounds = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&counters, t] {
            // Even threads start with counter 0 and odd ones with counter 1, so the two counters
            // are updated in opposite orders at the same time.
            const int id = t % 2;
            for (int round = 0; round < kRounds; ++round) {
                counters.UpdateCounter(id, 1);
                counters.UpdateCounter(1 - id, 1);
                // Never below zero while every thread adds before it removes.
                if (counters.GetCounter(id) < 1)
                    ADD_FAILURE() << "counter " << id << " dropped below the thread's own +1";
                counters.UpdateCounter(id, -1);
                counters.UpdateCounter(1 - id, -1);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counters.GetCounter(PeerCounters::kServedFileRequests), 0);
    EXPECT_EQ(counters.GetCounter(PeerCounters::kReceivedFiles), 0);
}

TEST(PeerCounters, AnIdOutsideTheTableIsTracedAndChangesNothing) {
    PeerCounters counters;
    counters.UpdateCounter(0, 3);
    counters.UpdateCounter(1, 4);
    ExpectAssertion expected("(counterId >= 0) && (counterId < (int) _counters.size())");
    for (int id : {2, -1}) {
        SCOPED_TRACE(id);
        counters.UpdateCounter(id, 5);
        EXPECT_EQ(counters.GetCounter(id), 0);
    }
    // Each of the two ids goes through one UpdateCounter and one GetCounter, and each call reports
    // once: 2 x 2 = 4.
    EXPECT_EQ(expected.Seen(), 4u);
    EXPECT_EQ(counters.GetCounter(0), 3);
    EXPECT_EQ(counters.GetCounter(1), 4);
}

}  // namespace
