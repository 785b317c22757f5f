#include "ExpectAssertion.h"
#include "EventLoopProcessor.h"
#include "ThreadTestHelpers.h"
#include "TraceCapture.h"
#include "VekClock.h"
#include "VekPortC.h"
#include "VekTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;

// Logs "run <name>" when called and "delete <name>" when deleted.
class RecordingCallable : public Callable {
public:
    RecordingCallable(std::string name, EventLog& log) : _name(std::move(name)), _log(log) {}
    ~RecordingCallable() override { _log.Add("delete " + _name); }
    void Call() override { _log.Add("run " + _name); }

private:
    const std::string _name;
    EventLog& _log;
};

class NoopCallable : public Callable {
public:
    void Call() override {}
};

void stop(EventLoopProcessor& loop) {
    loop.Shutdown();
    EXPECT_TRUE(loop.WaitShutdownCompletion());
}

TEST(EventLoopProcessor, RunsCallablesInOrderAndDeletesEachAfterItRan) {
    EventLog log;
    EventLoopProcessor loop("loop", 100);
    ASSERT_TRUE(loop.Startup(false));
    std::vector<std::string> expected;
    for (int i = 1; i <= 5; ++i) {
        loop.QueueCallable(new RecordingCallable(std::to_string(i), log));
        expected.push_back("run " + std::to_string(i));
        expected.push_back("delete " + std::to_string(i));
    }
    EXPECT_TRUE(WaitUntil([&] { return log.Has("delete 5"); }));
    stop(loop);
    EXPECT_EQ(log.Events(), expected);
}

TEST(EventLoopProcessor, FullQueueDropsTheOldestCallable) {
    ExpectAssertion expectedAssertion("<false>");
    EventLog log;
    Latch started, gate;
    EventLoopProcessor loop("loop", 3);
    ASSERT_TRUE(loop.Startup(false));
    loop.QueueCallable(new BlockingCallable(started, gate));
    ASSERT_TRUE(started.Wait());
    for (const char* name : {"a", "b", "c"})
        loop.QueueCallable(new RecordingCallable(name, log));
    EXPECT_TRUE(log.Events().empty());

    TraceCapture capture;
    loop.QueueCallable(new RecordingCallable("d", log));
    EXPECT_EQ(capture.Count("Reached max event queue size of 3. Dropping older event.", 3), 1u)
        << capture.Dump();
    EXPECT_EQ(capture.Count("Assertion failure <false>", 3), 1u);
    EXPECT_EQ(log.Events(), std::vector<std::string>{"delete a"});

    gate.Open();
    EXPECT_TRUE(WaitUntil([&] { return log.Has("delete d"); }));
    stop(loop);
    const std::vector<std::string> expected = {"delete a", "run b", "delete b", "run c",
                                               "delete c", "run d", "delete d"};
    EXPECT_EQ(log.Events(), expected);
}

// Its destructor queues onto the same loop from another thread, which can
// only finish while the deleting thread does not hold the queue's lock.
class ProbingCallable : public Callable {
public:
    ProbingCallable(EventLoopProcessor& loop, std::thread& prober, std::atomic<bool>& unlocked)
        : _loop(loop), _prober(prober), _unlocked(unlocked) {}
    ~ProbingCallable() override {
        auto done = std::make_shared<Latch>();
        EventLoopProcessor* loop = &_loop;
        _prober = std::thread([loop, done] {
            loop->QueueCallable(new NoopCallable);
            done->Open();
        });
        _unlocked = done->Wait(std::chrono::seconds(2));
    }
    void Call() override {}

private:
    EventLoopProcessor& _loop;
    std::thread& _prober;
    std::atomic<bool>& _unlocked;
};

TEST(EventLoopProcessor, DropsAndRefusalsDeleteOutsideTheQueueLock) {
    ExpectAssertion expectedAssertion("<false>");
    for (bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "refused by a stopped loop" : "dropped from a full queue");
        std::thread prober;
        std::atomic<bool> unlocked{false};
        Latch started, gate;
        EventLoopProcessor loop("loop", 1);
        if (refuse) {
            loop.Shutdown();
        } else {
            ASSERT_TRUE(loop.Startup(false));
            loop.QueueCallable(new BlockingCallable(started, gate));
            ASSERT_TRUE(started.Wait());
        }
        loop.QueueCallable(new ProbingCallable(loop, prober, unlocked));
        if (!refuse)
            loop.QueueCallable(new NoopCallable);  // drops the probe
        ASSERT_TRUE(prober.joinable());
        EXPECT_TRUE(unlocked);
        gate.Open();
        prober.join();
        if (!refuse)
            stop(loop);
    }
}

TEST(EventLoopProcessor, ShutdownWakesTheWaitingLoopAndLeavesQueuedCallablesUnrun) {
    EventLog log;
    {
        // With nothing queued and no timer the loop waits 60 s; the stop must
        // not wait for that.
        EventLoopProcessor idle("idle", 10);
        ASSERT_TRUE(idle.Startup(false));
        EventLog ran;
        idle.QueueCallable(new RecordingCallable("first", ran));
        ASSERT_TRUE(WaitUntil([&] { return ran.Has("delete first"); }));
        Latch stopped;
        std::thread stopper([&] {
            stop(idle);
            stopped.Open();
        });
        EXPECT_TRUE(stopped.Wait(std::chrono::seconds(30))) << "the shutdown left the loop asleep";
        stopper.join();
    }
    {
        Latch started, gate;
        EventLoopProcessor busy("busy", 10);
        ASSERT_TRUE(busy.Startup(false));
        busy.QueueCallable(new BlockingCallable(started, gate));
        ASSERT_TRUE(started.Wait());
        busy.QueueCallable(new RecordingCallable("queued", log));
        busy.Shutdown();
        gate.Open();
        EXPECT_TRUE(busy.WaitShutdownCompletion());

        TraceCapture capture;
        busy.QueueCallable(new RecordingCallable("late", log));
        EXPECT_EQ(log.Events(), std::vector<std::string>{"delete late"});
        EXPECT_TRUE(capture.Records().empty()) << capture.Dump();
    }
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"delete late", "delete queued"}));
}

// Logs its run and queues the next link of the chain until the chain ends.
class ChainLink : public Callable {
public:
    ChainLink(EventLoopProcessor& loop, EventLog& log, int remaining)
        : _loop(loop), _log(log), _remaining(remaining) {}
    void Call() override {
        _log.Add("run " + std::to_string(_remaining));
        if (_remaining > 0)
            _loop.QueueCallable(new ChainLink(_loop, _log, _remaining - 1));
    }

private:
    EventLoopProcessor& _loop;
    EventLog& _log;
    const int _remaining;
};

struct LoggingTarget {
    EventLog& log;
    void OnTimer(VekTimerBase&) { log.Add("timer"); }
};

// A keep-alive timer cannot count on firing on a busy loop: as long as every
// turn starts with a callable waiting, due timers wait.
TEST(EventLoopProcessor, DueTimersWaitWhileTheQueueNeverEmpties) {
    EventLog log;
    EventLoopProcessor loop("busy", 10);
    LoggingTarget target{log};
    // Due at once; registered and queued before the thread runs, so that the
    // first turn finds a callable waiting rather than waking from a wait.
    VekTimer<LoggingTarget> timer(false, 0, &loop, &target, &LoggingTarget::OnTimer);
    timer.Register();
    loop.QueueCallable(new ChainLink(loop, log, 5));
    ASSERT_TRUE(loop.Startup(false));
    EXPECT_TRUE(WaitUntil([&] { return log.Has("timer"); }));
    stop(loop);
    const std::vector<std::string> expected = {"run 5", "run 4", "run 3", "run 2",
                                               "run 1", "run 0", "timer"};
    EXPECT_EQ(log.Events(), expected);
}

// Timer tests step a frozen clock instead of waiting for real time.
class EventLoopTimers : public ::testing::Test {
protected:
    ~EventLoopTimers() override { TheTestClock().ReleaseSteady(); }
};

// Observes what the timer passes of a loop did at given clock readings,
// through probes: one-shot timers due at once, registered from the loop's own
// thread after the timers under test, so that each runs in the next pass
// after every one of them that is due. Declared after its loop; the test
// stops the loop before the probes go.
class TimerPasses {
public:
    explicit TimerPasses(EventLoopProcessor& loop) : _loop(loop) {}

    // Freezes the clock at `now` and runs `observe` in the loop's next timer pass.
    void Observe(uint32_t now, std::function<void()> observe) {
        TheTestClock().FreezeSteadyAt(now);
        auto probe = std::make_unique<Probe>(std::move(observe));
        auto timer = std::make_unique<VekTimer<Probe>>(false, 0, &_loop, probe.get(), &Probe::OnTimer);
        _loop.QueueCallable(new Registration(*timer));
        EXPECT_TRUE(probe->done.Wait()) << "no timer pass at " << now;
        _timers.push_back(std::move(timer));
        _probes.push_back(std::move(probe));
    }

private:
    struct Probe {
        explicit Probe(std::function<void()> o) : observe(std::move(o)) {}
        void OnTimer(VekTimerBase&) {
            observe();
            done.Open();
        }
        std::function<void()> observe;
        Latch done;
    };
    class Registration : public Callable {
    public:
        explicit Registration(VekTimerBase& timer) : _timer(timer) {}
        void Call() override { _timer.Register(); }

    private:
        VekTimerBase& _timer;
    };

    EventLoopProcessor& _loop;
    std::vector<std::unique_ptr<Probe>> _probes;
    std::vector<std::unique_ptr<VekTimer<Probe>>> _timers;  // before the probes they call
};

// Counts the firings of its timers; the timers are made and destroyed while
// the loop's thread is not running.
struct TimerTarget {
    std::atomic<int> a{0}, b{0}, c{0}, d{0};
    std::unique_ptr<VekTimer<TimerTarget>> timerA, timerB, timerC, timerD;

    void OnA(VekTimerBase& self) {
        ++a;
        self.Unregister();
        timerD->Unregister();  // due in this same pass, later in the list
    }
    void OnB(VekTimerBase&) { ++b; }
    void OnC(VekTimerBase&) {
        ++c;
        timerC.reset();  // a one-shot timer that destroys itself
    }
    void OnD(VekTimerBase&) { ++d; }
    std::vector<int> Counts() const { return {a, b, c, d}; }
};

TEST_F(EventLoopTimers, TimersRemovedWhileFiringLeaveTheOthersRunning) {
    EventLoopProcessor loop("timers", 10);
    TimerTarget target;
    TheTestClock().FreezeSteadyAt(1000);
    target.timerA = std::make_unique<VekTimer<TimerTarget>>(true, 20, &loop, &target, &TimerTarget::OnA);
    target.timerB = std::make_unique<VekTimer<TimerTarget>>(true, 20, &loop, &target, &TimerTarget::OnB);
    target.timerC = std::make_unique<VekTimer<TimerTarget>>(false, 20, &loop, &target, &TimerTarget::OnC);
    target.timerD = std::make_unique<VekTimer<TimerTarget>>(true, 20, &loop, &target, &TimerTarget::OnD);
    for (auto* timer : {&target.timerA, &target.timerB, &target.timerC, &target.timerD})
        (*timer)->Register();
    EXPECT_EQ(target.timerA->GetAdditionalData(), nullptr);
    // Every timer is due in the loop's first pass.
    TheTestClock().FreezeSteadyAt(1020);
    ASSERT_TRUE(loop.Startup(false));

    TimerPasses passes(loop);
    std::vector<int> counts;
    passes.Observe(1020, [&] { counts = target.Counts(); });
    EXPECT_EQ(counts, (std::vector<int>{1, 1, 1, 0}));
    for (uint32_t now : {1040u, 1060u}) {
        passes.Observe(now, [&] { counts = target.Counts(); });
        EXPECT_EQ(counts, (std::vector<int>{1, static_cast<int>(now - 1000) / 20, 1, 0})) << now;
    }
    stop(loop);
    EXPECT_EQ(target.timerC, nullptr);
    EXPECT_FALSE(target.timerA->IsRegistered());
}

struct Counter {
    std::atomic<int> fired{0};
    void OnTimer(VekTimerBase&) { ++fired; }
};

TEST_F(EventLoopTimers, PeriodicTimerFiresEveryInterval) {
    EventLoopProcessor loop("periodic", 10);
    Counter counter;
    TheTestClock().FreezeSteadyAt(1000);
    VekTimer<Counter> timer(true, 100, &loop, &counter, &Counter::OnTimer);
    EXPECT_TRUE(timer.IsPeriodic());
    timer.Register();
    ASSERT_TRUE(loop.Startup(false));

    // Re-armed one interval after each firing; a late pass fires once, not
    // once for every interval missed.
    const struct {
        uint32_t now;
        int fired;
    } steps[] = {{1099, 0}, {1100, 1}, {1199, 1}, {1200, 2}, {1450, 3}, {1549, 3}, {1550, 4}};
    TimerPasses passes(loop);
    for (const auto& step : steps) {
        int fired = -1;
        passes.Observe(step.now, [&] { fired = counter.fired; });
        EXPECT_EQ(step.fired, fired) << "at " << step.now;
    }
    stop(loop);
}

class RegisterAgain : public Callable {
public:
    explicit RegisterAgain(VekTimerBase& timer, Latch& done) : _timer(timer), _done(done) {}
    void Call() override {
        _timer.Register();
        _done.Open();
    }

private:
    VekTimerBase& _timer;
    Latch& _done;
};

TEST_F(EventLoopTimers, OneShotTimerFiresOnceForGood) {
    ExpectAssertion expectedAssertion("<!_registered>");
    EventLoopProcessor loop("oneshot", 10);
    Counter counter;
    TheTestClock().FreezeSteadyAt(1000);
    VekTimer<Counter> timer(false, 10, &loop, &counter, &Counter::OnTimer);
    timer.Register();
    ASSERT_TRUE(loop.Startup(false));
    TimerPasses passes(loop);
    int fired = -1;
    passes.Observe(1010, [&] { fired = counter.fired; });
    EXPECT_EQ(fired, 1);

    TraceCapture capture;
    Latch registered;
    loop.QueueCallable(new RegisterAgain(timer, registered));
    ASSERT_TRUE(registered.Wait());
    for (uint32_t now : {1020u, 5000u}) {
        passes.Observe(now, [&] { fired = counter.fired; });
        EXPECT_EQ(fired, 1) << now;
    }
    stop(loop);
    EXPECT_EQ(capture.Count("Assertion failure <!_registered>", 3), 1u);
    EXPECT_TRUE(timer.IsRegistered());
}

TEST_F(EventLoopTimers, TimersKeepTheirIntervalAcrossTheWrap) {
    const struct {
        const char* name;
        uint32_t armedAt;
        uint32_t early, due;  // readings just before and at the deadline
    } cases[] = {
        {"armed 50 ms before the wrap", 0xFFFFFFFFu - 49u, 49u, 50u},
        {"overdue once the clock has wrapped", 0xFFFFFFFFu - 199u, 0xFFFFFFFFu - 100u, 10u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventLoopProcessor loop("wrap", 10);
        Counter counter;
        TheTestClock().FreezeSteadyAt(c.armedAt);
        VekTimer<Counter> timer(false, 100, &loop, &counter, &Counter::OnTimer);
        timer.Register();
        ASSERT_TRUE(loop.Startup(false));
        TimerPasses passes(loop);
        int fired = -1;
        passes.Observe(c.early, [&] { fired = counter.fired; });
        EXPECT_EQ(fired, 0);
        passes.Observe(c.due, [&] { fired = counter.fired; });
        EXPECT_EQ(fired, 1);
        stop(loop);
    }
}

}  // namespace
