#include "ExpectAssertion.h"
#include "PThreadUtils.h"
#include "ThreadTestHelpers.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

long long nanoSeconds(const timespec& time) {
    return static_cast<long long>(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

long long nanoSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return nanoSeconds(now);
}

struct SemaphoreCase {
    const char* name;
    int initial;
    int post;
    int expectedUnits;           // TryWait successes before the first failure
    const char* expectedAssert;  // nullptr: no assertion trace
};

TEST(PThreadTimedSemaphore, CountsUnitsWithoutBlocking) {
    ExpectAssertion expected1("<count >= 0>");
    ExpectAssertion expected2("<_count >= 0>");
    const SemaphoreCase cases[] = {
        {"post three on zero", 0, 3, 3, nullptr},
        {"post zero changes nothing", 0, 0, 0, nullptr},
        {"negative post is refused", 2, -1, 2, "Assertion failure <count >= 0>"},
        {"initial units count", 2, 1, 3, nullptr},
        {"negative initial count", -1, 0, 0, "Assertion failure <_count >= 0>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture capture;
        PThreadTimedSemaphore semaphore(c.initial);
        semaphore.PostMultiple(c.post);
        int units = 0;
        while (units < 10 && semaphore.TryWait())
            ++units;
        EXPECT_EQ(units, c.expectedUnits);
        EXPECT_FALSE(semaphore.TryWait());
        if (c.expectedAssert)
            EXPECT_EQ(capture.Count(c.expectedAssert, 3), 1u) << capture.Dump();
        else
            EXPECT_FALSE(capture.Contains("Assertion failure")) << capture.Dump();
    }
}

TEST(PThreadTimedSemaphore, UnitsAreTakenOnceAcrossThreads) {
    PThreadTimedSemaphore semaphore(0);
    std::atomic<int> taken{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> pollers;
    for (int t = 0; t < 4; ++t)
        pollers.emplace_back([&] {
            while (!stop)
                if (semaphore.TryWait())
                    ++taken;
        });
    for (int i = 0; i < 100; ++i)
        semaphore.PostMultiple(5);
    EXPECT_TRUE(WaitUntil([&] { return taken == 500; }));
    stop = true;
    for (auto& t : pollers)
        t.join();
    EXPECT_EQ(taken, 500);
    EXPECT_FALSE(semaphore.TryWait());
}

TEST(VekGetSystemTimeSpec, AddsMilliSecondsToTheClockReading) {
    struct Case {
        long seconds, microSeconds;
        unsigned milliSeconds;
        long expectedSeconds, expectedNanoSeconds;
    };
    const Case cases[] = {
        {1000, 999000, 1500, 1002, 499000000},
        {1000, 0, 0, 1000, 0},
        {1000, 1, 999, 1000, 999001000},
        // The largest timeout whose microsecond sum still fits 32 bits.
        {7, 999999, 4293967, 7 + 4294, 966999000},
    };
    for (const auto& c : cases) {
        timeval now{};
        now.tv_sec = c.seconds;
        now.tv_usec = c.microSeconds;
        timespec deadline = vekTimeSpecAfter(now, c.milliSeconds);
        EXPECT_EQ(deadline.tv_sec, c.expectedSeconds) << c.milliSeconds;
        EXPECT_EQ(deadline.tv_nsec, c.expectedNanoSeconds) << c.milliSeconds;
    }

    // Deadlines are read on the monotonic clock: setting the system clock
    // must neither stretch nor cut a wait short.
    const long long kAhead = 2500LL * 1000000;
    const long long before = nanoSeconds(CLOCK_MONOTONIC);
    timespec deadline{};
    VekGetSystemTimeSpec(&deadline, 2500);
    const long long after = nanoSeconds(CLOCK_MONOTONIC);
    const long long at = nanoSeconds(deadline);
    // The clock reading is taken in whole microseconds.
    EXPECT_GE(at, before + kAhead - 1000);
    EXPECT_LE(at, after + kAhead);
}

// A deadline an hour ahead on the monotonic clock lies decades in the past on
// the wall clock: a condition timed on the wall clock gives up at once instead
// of waiting for the signal.
TEST(PThreadCondition, DeadlinesAreOnTheMonotonicClock) {
    PThreadMutex mutex;
    PThreadCondition condition;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += 3600;

    bool signalled = false;
    bool woken = true;
    mutex.Lock();
    // Can only take the mutex once the wait below has released it.
    std::thread signaller([&] {
        PThreadMutexLocker lock(mutex);
        signalled = true;
        condition.Signal();
    });
    while (!signalled && woken)
        woken = condition.WaitUntil(mutex, deadline);
    mutex.Unlock();
    signaller.join();
    EXPECT_TRUE(woken) << "the wait ended on its deadline before the signal";
}

TEST(PThreadCondition, TimedWaitReportsWakeUpOrTimeOut) {
    PThreadMutex mutex;
    PThreadCondition condition;

    auto start = std::chrono::steady_clock::now();
    {
        PThreadMutexLocker lock(mutex);
        EXPECT_FALSE(condition.Wait(mutex, 50));
    }
    EXPECT_GE(MilliSecondsSince(start), 45);

    // Woken by another thread long before a 10 s deadline. The waker needs
    // the mutex, which it gets only once the wait has released it.
    bool ready = false;
    bool woken = false;
    {
        PThreadMutexLocker lock(mutex);
        std::thread waker([&] {
            PThreadMutexLocker wakerLock(mutex);
            ready = true;
            condition.Signal();
        });
        while (!ready)
            woken = condition.Wait(mutex, 10000);
        waker.join();
    }
    EXPECT_TRUE(woken);
}

TEST(PThreadMutex, TryLockFailsWhileHeldElsewhere) {
    PThreadMutex mutex;
    mutex.Lock();
    bool tookIt = true;
    std::thread other([&] { tookIt = mutex.TryLock(); });
    other.join();
    EXPECT_FALSE(tookIt);
    mutex.Unlock();
    EXPECT_TRUE(mutex.TryLock());
    mutex.Unlock();
}

void* runDetached(void* arg) {
    static_cast<Latch*>(arg)->Open();
    return nullptr;
}

TEST(VekCreateDetachedThread, RunsTheEntryWithItsArgument) {
    // Outlives the test: nothing joins a detached thread.
    static Latch ran;
    EXPECT_EQ(VekCreateDetachedThread(&runDetached, &ran), 0);
    EXPECT_TRUE(ran.Wait());
}

}  // namespace
