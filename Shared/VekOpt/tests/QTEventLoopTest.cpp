// The GUI loop on a headless application object, which this program's own
// main() makes before the tests run on its (GUI) thread.

#include "QTEventLoop.h"

#include "Callable.h"
#include "SignalSlot.h"
#include "ThreadSyncHelpers.h"
#include "TraceCapture.h"
#include "VekTimer.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include "ExpectAssertion.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs the GUI thread's events until `condition` holds or `milliseconds` pass.
bool processEventsUntil(const std::function<bool()>& condition, int milliseconds = 5000) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (elapsed.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void processEventsFor(int milliseconds) {
    processEventsUntil([] { return false; }, milliseconds);
}

QObject* loopObject() { return dynamic_cast<QObject*>(QTMainEventLoop::Loop()); }

// The Qt timers of the loop object: id -> interval.
std::map<int, int> loopTimers() {
    std::map<int, int> timers;
    for (const auto& info : QAbstractEventDispatcher::instance()->registeredTimers(loopObject()))
        timers[info.timerId] = info.interval;
    return timers;
}

class RecordingCallable : public Callable {
public:
    RecordingCallable(EventLog& log, std::thread::id& ranOn) : _log(log), _ranOn(ranOn) {}
    ~RecordingCallable() override { _log.Add("deleted"); }
    void Call() override {
        _ranOn = std::this_thread::get_id();
        _log.Add("ran");
    }

private:
    EventLog& _log;
    std::thread::id& _ranOn;
};

struct Slots {
    void OnValue(const int& value) {
        ranOn = std::this_thread::get_id();
        log.Add("slot " + std::to_string(value));
    }
    EventLog log;
    std::thread::id ranOn;
};

TEST(QTMainEventLoop, IsOneQtObjectThatKnowsItsInterface) {
    EventLoopInterface* loop = QTMainEventLoop::Loop();
    EXPECT_EQ(QTMainEventLoop::Loop(), loop);
    QObject* object = loopObject();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->parent(), QCoreApplication::instance());
    EXPECT_TRUE(object->inherits("QTMainEventLoop"));
    EXPECT_EQ(object->qt_metacast("EventLoopInterface"), static_cast<void*>(loop));
}

TEST(QTMainEventLoop, WorkFromAWorkerRunsOnTheGuiThread) {
    EventLog log;
    std::thread::id ranOn;
    Slots receiver;
    Signal1<int> signal;
    auto connector = signal.NewConnector(receiver, &Slots::OnValue, QTMainEventLoop::Loop());

    std::thread worker([&] {
        QTMainEventLoop::Loop()->QueueCallable(new RecordingCallable(log, ranOn));
        signal.Emit(5);
    });
    worker.join();
    EXPECT_TRUE(log.Events().empty());
    EXPECT_TRUE(receiver.log.Events().empty());

    EXPECT_TRUE(processEventsUntil([&] {
        return log.Events().size() == 2 && receiver.log.Events().size() == 1;
    }));
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"ran", "deleted"}));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(receiver.log.Events(), std::vector<std::string>{"slot 5"});
    EXPECT_EQ(receiver.ranOn, std::this_thread::get_id());
}

// What a worker wrote before it queued a piece of work is there when the
// work runs on the GUI thread, with no lock between them: the loop hands its
// events over through Qt's own queue, whose locks the ThreadSanitizer build
// cannot see, so it must be told of the hand-off (it reports a race here
// when it is not, once the GUI thread takes a post up between Qt's queueing
// it and Qt's waking the loop: many posts while the loop runs).
TEST(QTMainEventLoop, TheWorkSeesWhatTheWorkerWroteBeforeQueueingIt) {
    constexpr int kPosts = 3000;
    // Shared with the queued work, which a failed wait leaves in the queue.
    struct Seen {
        std::vector<std::string> read = std::vector<std::string>(kPosts);
        int ran = 0;
    };
    auto seen = std::make_shared<Seen>();
    std::thread worker([seen] {
        for (int i = 0; i < kPosts; ++i) {
            auto written = std::make_shared<std::string>("written by the worker " + std::to_string(i));
            QTMainEventLoop::Loop()->QueueCallable(new FunctionCallable([seen, i, written] {
                seen->read[static_cast<size_t>(i)] = *written;
                ++seen->ran;
            }));
        }
    });
    // The worker is joined only afterwards, so that the join orders nothing.
    EXPECT_TRUE(processEventsUntil([&] { return seen->ran == kPosts; }, 120000));
    worker.join();
    for (int i = 0; i < kPosts; ++i)
        ASSERT_EQ(seen->read[static_cast<size_t>(i)], "written by the worker " + std::to_string(i));
}

struct TimerTarget {
    void OnTimer(VekTimerBase&) { ++fired; }
    int fired = 0;
};

TEST(QTMainEventLoop, OneShotTimerFiresOnceAndForgetsItsCookie) {
    TraceCapture capture;
    TimerTarget target;
    auto timer = std::make_unique<VekTimer<TimerTarget>>(false, 10, QTMainEventLoop::Loop(), &target,
                                                         &TimerTarget::OnTimer);
    timer->Register();
    EXPECT_NE(timer->GetAdditionalData(), nullptr);
    EXPECT_EQ(loopTimers().size(), 1u);

    EXPECT_TRUE(processEventsUntil([&] { return target.fired > 0; }));
    processEventsFor(60);
    EXPECT_EQ(target.fired, 1);
    EXPECT_EQ(timer->GetAdditionalData(), nullptr);
    EXPECT_TRUE(timer->IsRegistered());
    EXPECT_TRUE(loopTimers().empty());
    timer.reset();
    EXPECT_TRUE(capture.Records().empty()) << capture.Dump();
}

TEST(QTMainEventLoop, PeriodicTimerRunsUntilDestroyed) {
    TimerTarget target;
    auto timer = std::make_unique<VekTimer<TimerTarget>>(true, 10, QTMainEventLoop::Loop(), &target,
                                                         &TimerTarget::OnTimer);
    timer->Register();
    EXPECT_TRUE(processEventsUntil([&] { return target.fired >= 3; }));
    EXPECT_EQ(loopTimers().size(), 1u);
    timer.reset();
    EXPECT_TRUE(loopTimers().empty());
    int fired = target.fired;
    processEventsFor(50);
    EXPECT_EQ(target.fired, fired);
}

TEST(QTMainEventLoop, IntervalAboveQtsLimitIsCapped) {
    TraceCapture capture;
    TimerTarget target;
    VekTimer<TimerTarget> timer(true, 4294967295u, QTMainEventLoop::Loop(), &target,
                                &TimerTarget::OnTimer);
    timer.Register();
    EXPECT_EQ(capture.Count("This timer interval cannot be handled by QT timers. 4294967295", 2), 1u)
        << capture.Dump();
    EXPECT_NE(timer.GetAdditionalData(), nullptr);
    EXPECT_FALSE(capture.Contains("Failed to start QT timer"));
    auto timers = loopTimers();
    ASSERT_EQ(timers.size(), 1u);
    // Qt keeps intervals this long in whole seconds and reports them in a
    // 32-bit int, which may wrap: compare as unsigned, to the second.
    long long interval = static_cast<uint32_t>(timers.begin()->second);
    EXPECT_LT(std::llabs(interval - 2147483647LL), 1000) << interval;
    timer.Unregister();
    EXPECT_TRUE(loopTimers().empty());
}

TEST(QTMainEventLoop, TimerRefusedByQtGetsNoCookieAndNeverFires) {
    ExpectAssertion expectedAssertion("<timerId>");
    TraceCapture capture;
    TimerTarget target;
    VekTimer<TimerTarget> timer(false, 10, QTMainEventLoop::Loop(), &target, &TimerTarget::OnTimer);
    // Qt refuses timers started from a thread other than the object's.
    std::thread([&] { timer.Register(); }).join();
    EXPECT_EQ(capture.Count("Assertion failure <timerId>", 3), 1u) << capture.Dump();
    EXPECT_EQ(capture.Count("Failed to start QT timer", 3), 1u);
    EXPECT_TRUE(timer.IsRegistered());
    EXPECT_EQ(timer.GetAdditionalData(), nullptr);
    processEventsFor(50);
    EXPECT_EQ(target.fired, 0);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    InstallUnexpectedAssertionCheck();
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
