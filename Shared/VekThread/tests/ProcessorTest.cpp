/*
 * Tests the life cycle of processors with real worker threads: startup, timed waits, shutdown, and
 * the wait that joins threads and yields a result. Test subclasses log their shutdown and wait
 * calls in an EventLog, while a TraceCapture gathers the processor's own traces, so that order can
 * be checked across parents, children and threads. Workers mostly block until shutdown, which
 * means a test has to shut a started processor down before waiting for its completion. The last
 * part covers transient threads and who deletes their arguments.
 */
#include "ExpectAssertion.h"
#include "Processor.h"
#include "ProcessorWithTransientThreads.h"
#include "ThreadTestHelpers.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

// Rebuilds the trace written before a worker is joined. The 0 is a literal in front of the
// hexadecimal handle, so a handle of 0x7f10 on "parent" gives "parent Join Thread 07f10".
std::string joinTrace(const std::string& name, pthread_t thread) {
    char text[128];
    snprintf(text, sizeof text, "%s Join Thread 0%lx", name.c_str(),
             static_cast<unsigned long>(thread));
    return text;
}

// Index of the first trace record containing `text`, or -1.
int traceIndex(const TraceCapture& capture, const std::string& text) {
    auto records = capture.Records();
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i].message.find(text) != std::string::npos)
            return static_cast<int>(i);
    return -1;
}

// Records its shutdown calls and the handles of its worker threads.
class RecordingProcessor : public Processor {
public:
    // One handle slot is allocated per worker up front, so the vector never resizes while workers
    // write to it.
    RecordingProcessor(const std::string& name, int threads, EventLog& log, bool result = true)
        : Processor(name, threads), _log(log), _result(result), _handles(threads) {}

    void Shutdown() override {
        // Logged before the base call, because that call goes on to shut down the children: the
        // parent's entry must come ahead of theirs.
        _log.Add("shutdown " + GetName());
        Processor::Shutdown();
    }
    bool WaitShutdownCompletion() override {
        // Logged first for the same reason: the base call waits for the children, which add their
        // own entries.
        _log.Add("wait " + GetName());
        return Processor::WaitShutdownCompletion();
    }
    bool Process(int threadIndex) override {
        // Each worker writes its own slot, so no lock is needed.
        _handles[threadIndex] = pthread_self();
        ++_processed;
        // Holds the worker until shutdown, so its result is not returned while the test is still
        // setting up.
        WaitMustShutdown();
        return _result;
    }

    EventLog& _log;
    const bool _result;
    std::vector<pthread_t> _handles;  // read only after the threads are joined
    std::atomic<int> _processed{0};
};

TEST(Processor, ShutsChildrenDownLastFirstAndWaitsFirstFirstBeforeJoining) {
    ExpectAssertion expectedAssertion("<_threads.empty()>");
    EventLog log;
    RecordingProcessor parent("parent", 3, log);
    RecordingProcessor first("first", 1, log), second("second", 1, log), third("third", 1, log);
    for (RecordingProcessor* p : {&parent, &first, &second, &third})
        ASSERT_TRUE(p->Startup(false));
    parent.RegisterSubProcessor(first);
    parent.RegisterSubProcessor(second);
    parent.RegisterSubProcessor(third);

    TraceCapture capture;
    // A second start is refused while the threads of the first exist. The rest of the test shows
    // that the refusal leaves the running workers and the registered children intact.
    EXPECT_FALSE(parent.Startup(false));
    EXPECT_EQ(capture.Count("Assertion failure <_threads.empty()>", 3), 1u);

    parent.Shutdown();
    EXPECT_TRUE(parent.MustShutdown());
    // Shutting the parent down reached the children too; the test never stops them itself.
    EXPECT_TRUE(third.MustShutdown() && second.MustShutdown() && first.MustShutdown());
    EXPECT_TRUE(parent.WaitShutdownCompletion());

    const std::vector<std::string> expected = {
        "shutdown parent", "shutdown third", "shutdown second", "shutdown first",
        "wait parent",     "wait first",     "wait second",     "wait third"};
    EXPECT_EQ(log.Events(), expected);

    // The worker threads are joined after every child is done, in index order.
    int previous = traceIndex(capture, "parent All subprocessors are done");
    // A missing trace gives -1, which the index of any join trace would exceed, so the order
    // checks below mean something only once this one was found.
    ASSERT_GE(previous, 0) << capture.Dump();
    EXPECT_GT(previous, traceIndex(capture, "third WaitShutdownCompletion done"));
    for (int i = 0; i < 3; ++i) {
        // The handles may be read here because the completed wait has joined the threads that
        // wrote them. A join trace that is missing gives -1 and fails the comparison.
        int at = traceIndex(capture, joinTrace("parent", parent._handles[i]));
        EXPECT_GT(at, previous) << "thread " << i << "\n" << capture.Dump();
        previous = at;
    }
    EXPECT_EQ(capture.Count("parent Joined Thread", 1), 3u);

    // The work is done once; later calls return the kept result.
    EXPECT_TRUE(parent.WaitShutdownCompletion());
    // The repeated call takes the short path, which leaves its own trace instead of joining again.
    EXPECT_EQ(capture.Count("parent Shutdown already completed", 1), 1u);
    // Process ran once on each of the three workers.
    EXPECT_EQ(parent._processed, 3);
}

TEST(Processor, ResultIsFalseWhenAWorkerOrAChildFails) {
    struct Case {
        const char* name;
        bool parentWorkers, childWorkers;
    };
    // The flags are what Process returns. In "failing child" both parent workers return true and
    // the child's worker returns false, yet the parent's result must be false.
    const Case cases[] = {{"failing worker", false, true}, {"failing child", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventLog log;
        TraceCapture capture;
        RecordingProcessor parent("parent", 2, log, c.parentWorkers);
        RecordingProcessor child("child", 1, log, c.childWorkers);
        ASSERT_TRUE(parent.Startup(false));
        ASSERT_TRUE(child.Startup(false));
        parent.RegisterSubProcessor(child);
        // The child is neither shut down nor waited for directly: both happen through the parent,
        // which is how the child's failure reaches the parent's result.
        parent.Shutdown();
        EXPECT_FALSE(parent.WaitShutdownCompletion());
        // Every thread is still joined and the result kept.
        EXPECT_EQ(capture.Count("parent Joined Thread", 1), 2u);
        EXPECT_EQ(capture.Count("child Joined Thread", 1), 1u);
        EXPECT_FALSE(parent.WaitShutdownCompletion());
    }
}

TEST(Processor, NeverStartedProcessorCompletesOnceWithFalse) {
    ExpectAssertion expected1("<_threadsCount > 0>");
    ExpectAssertion expected2("<!_threads.empty()>");
    TraceCapture capture;
    // Zero threads trips an assertion in the constructor, but the object can still be shut down
    // and waited for.
    Processor idle("idle", 0);
    EXPECT_EQ(capture.Count("Assertion failure <_threadsCount > 0>", 3), 1u);
    idle.Shutdown();
    // With no threads to join, the wait asserts and reports false, and that result is kept for the
    // call below.
    EXPECT_FALSE(idle.WaitShutdownCompletion());
    EXPECT_EQ(capture.Count("Assertion failure <!_threads.empty()>", 3), 1u);
    EXPECT_EQ(capture.Count("idle Empty threads collection", 1), 1u);
    EXPECT_FALSE(idle.WaitShutdownCompletion());
    EXPECT_EQ(capture.Count("idle Shutdown already completed", 1), 1u);
}

TEST(Processor, StartupStopsWhenInitializeFails) {
    ExpectAssertion expected1("<!_threads.empty()>");
    ExpectAssertion expected2("<!_initialized>");
    class Refusing : public Processor {
    public:
        Refusing() : Processor("refusing", 2) {}
        // Makes Startup give up before it creates any worker, which the empty threads trace and
        // the zero count below confirm.
        bool Initialize() override { return false; }
        bool Process(int) override {
            ++_processed;
            return true;
        }
        std::atomic<int> _processed{0};
    } refusing;
    TraceCapture capture;
    EXPECT_FALSE(refusing.Startup(false));
    refusing.Shutdown();
    EXPECT_FALSE(refusing.WaitShutdownCompletion());
    EXPECT_TRUE(capture.Contains("refusing Empty threads collection", 1));
    EXPECT_EQ(refusing._processed, 0);

    Processor twice("twice", 1);
    EXPECT_TRUE(twice.Initialize());
    // Initializing again asserts but still reports success, unlike a second Startup, which returns
    // false.
    EXPECT_TRUE(twice.Initialize());
    EXPECT_EQ(capture.Count("Assertion failure <!_initialized>", 3), 1u);
}

TEST(Processor, TimedWaitEndsAtOnceOnShutdown) {
    Processor processor("sleeper", 1);
    ASSERT_TRUE(processor.Startup(false));
    // A timeout of zero only polls: it returns false because no shutdown has been asked for yet.
    EXPECT_FALSE(processor.WaitMustShutdownOrTimeout(0));

    // A wait of about one second (whole seconds) that runs out. A deadline
    // read on another clock than the wait's would make it wait for decades.
    ExpectReturnsPromptly("a one-second wait",
                          [&] { EXPECT_FALSE(processor.WaitMustShutdownOrTimeout(1)); });

    // A 60-second wait ends with the shutdown, long before its time.
    ExpectReturnsPromptly("a 60-second wait ended by the shutdown", [&] {
        // The shutdown may land before or during the wait. The result is true either way, since
        // the request stays set once made.
        std::thread stopper([&] { processor.Shutdown(); });
        EXPECT_TRUE(processor.WaitMustShutdownOrTimeout(60));
        stopper.join();
    });
    // After shutdown even a zero timeout reports true, so the request was not used up by the wait
    // above.
    EXPECT_TRUE(processor.WaitMustShutdownOrTimeout(0));
    EXPECT_TRUE(processor.WaitShutdownCompletion());
}

// A round wait that work fell due for ends at once, whether the wake comes
// during the wait or before it.
TEST(Processor, WakeRoundEndsTheRoundWaitOnce) {
    Processor processor("rounds", 1);
    ASSERT_TRUE(processor.Startup(false));
    ExpectReturnsPromptly("an hour's wait woken during the wait", [&] {
        std::thread waker([&] { processor.WakeRound(); });
        // The wake may land before the wait begins: either way it ends it.
        EXPECT_FALSE(processor.WaitMustShutdownOrTimeout(3600));
        waker.join();
    });
    // No wait is in progress here, so the wake has to be remembered until the next one begins;
    // otherwise that wait would last its full hour.
    processor.WakeRound();
    ExpectReturnsPromptly("an hour's wait woken before it began",
                          [&] { EXPECT_FALSE(processor.WaitMustShutdownOrTimeout(3600)); });
    processor.Shutdown();
    EXPECT_TRUE(processor.WaitShutdownCompletion());
}

TEST(Processor, ChildrenMeetingAStoppedParentStopAtOnce) {
    EventLog log;
    TraceCapture capture;
    RecordingProcessor parent("parent", 1, log), late("late", 1, log), kept("kept", 1, log);
    ASSERT_TRUE(parent.Startup(false));
    ASSERT_TRUE(late.Startup(false));
    ASSERT_TRUE(kept.Startup(false));

    // Before shutdown: unregistering works for registered children only.
    parent.RegisterSubProcessor(kept);
    EXPECT_TRUE(parent.UnRegisterSubProcessor(kept));
    // The first call removed the child, so the second finds nothing to remove.
    EXPECT_FALSE(parent.UnRegisterSubProcessor(kept));
    parent.RegisterSubProcessor(kept);

    parent.Shutdown();
    // The parent is already stopping, so this call itself shuts the child down and waits for it
    // instead of adding it to the children.
    parent.RegisterSubProcessor(late);
    // Shut down and completely waited for before the call returned.
    EXPECT_TRUE(late.MustShutdown());
    EXPECT_TRUE(capture.Contains("late WaitShutdownCompletion done", 1));
    // `kept` is registered at this point, but a stopped parent refuses to give up a child that it
    // still has to wait for.
    EXPECT_FALSE(parent.UnRegisterSubProcessor(kept));

    EXPECT_TRUE(parent.WaitShutdownCompletion());
    // `late` was not registered: the parent waited for `kept` only.
    auto events = log.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "wait late"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "wait kept"), 1);
    // Had the parent waited for `late` as well, that second wait would have left this trace.
    EXPECT_EQ(capture.Count("late Shutdown already completed", 1), 0u);
}

// On its way out asks its parent whether the parent is stopping too, as a
// child's clean-up may.
class ParentWatchingChild : public Processor {
public:
    explicit ParentWatchingChild(Processor& parent) : Processor("watching", 1), _parent(parent) {}
    bool Process(int) override {
        WaitMustShutdown();
        // Runs on the child's worker while the parent is still inside RegisterSubProcessor,
        // waiting for this thread. If that call held a lock MustShutdown needs, neither thread
        // could go on.
        _sawParentStopping = _parent.MustShutdown().load();
        return true;
    }

    Processor& _parent;
    std::atomic<bool> _sawParentStopping{false};
};

TEST(Processor, LateChildMayAskItsStoppedParentWhileItStops) {
    TraceCapture capture;
    Processor parent("parent", 1);
    ParentWatchingChild child(parent);
    ASSERT_TRUE(parent.Startup(false));
    ASSERT_TRUE(child.Startup(false));
    parent.Shutdown();
    ExpectReturnsPromptly("registering a child with a stopped parent",
                          [&] { parent.RegisterSubProcessor(child); });
    // Can be checked without waiting, since the registration returned only after the child had
    // completed.
    EXPECT_TRUE(child._sawParentStopping);
    EXPECT_TRUE(capture.Contains("watching WaitShutdownCompletion done", 1));
    EXPECT_TRUE(parent.WaitShutdownCompletion());
}

// Tells the test when it is deleted.
class FlagArg : public ProcessorWithTransientThreads::ThreadArg {
public:
    explicit FlagArg(bool waitForShutdown = false) : _waitForShutdown(waitForShutdown) {}
    ~FlagArg() override { _deleted->Open(); }
    const bool _waitForShutdown;
    // Shared so that the latch outlives the argument: a test copies this pointer before handing
    // the argument over, because the argument may be gone by the time StartTransientThread
    // returns.
    std::shared_ptr<Latch> _deleted = std::make_shared<Latch>();
};

class TransientProcessor : public ProcessorWithTransientThreads {
public:
    TransientProcessor() : ProcessorWithTransientThreads("transient", 1) {}
    bool TransientThreadProcess(ThreadArg* arg) override {
        // Takes ownership, so the argument is deleted when the body returns. The cast relies on
        // the tests passing nothing but a FlagArg to this processor.
        std::unique_ptr<FlagArg> flagArg(static_cast<FlagArg*>(arg));
        ++_ran;
        if (flagArg->_waitForShutdown)
            WaitMustShutdown();
        return true;
    }
    std::atomic<int> _ran{0};
};

TEST(ProcessorWithTransientThreads, RunsJoinsAndRefusesTransientThreads) {
    TransientProcessor processor;

    auto* early = new FlagArg;
    auto earlyDeleted = early->_deleted;
    // Before Startup the thread is refused, but the argument is still consumed: the latch is open
    // as soon as the call returns, so a caller must not delete it again.
    EXPECT_FALSE(processor.StartTransientThread(early));
    EXPECT_TRUE(earlyDeleted->IsOpen());

    ASSERT_TRUE(processor.Startup(false));
    auto* quick = new FlagArg;
    auto quickDeleted = quick->_deleted;
    auto* lasting = new FlagArg(true);
    auto lastingDeleted = lasting->_deleted;
    EXPECT_TRUE(processor.StartTransientThread(quick));
    EXPECT_TRUE(processor.StartTransientThread(lasting));
    EXPECT_TRUE(quickDeleted->Wait());
    // The lasting thread holds its argument until shutdown, which has not been asked for yet.
    EXPECT_FALSE(lastingDeleted->IsOpen());

    processor.Shutdown();
    auto* refused = new FlagArg;
    auto refusedDeleted = refused->_deleted;
    // Refused after shutdown too, with the argument deleted in the same way.
    EXPECT_FALSE(processor.StartTransientThread(refused));
    EXPECT_TRUE(refusedDeleted->IsOpen());

    EXPECT_TRUE(processor.WaitShutdownCompletion());
    // Checked without waiting: completion includes joining the transient threads, so the lasting
    // body has returned and deleted its argument.
    EXPECT_TRUE(lastingDeleted->IsOpen());
    // Counts `quick` and `lasting`; neither refused argument reached the body.
    EXPECT_EQ(processor._ran, 2);
}

TEST(ProcessorWithTransientThreads, BaseBodyOnlyDeletesItsArgument) {
    ExpectAssertion expectedAssertion("<false>");
    ProcessorWithTransientThreads processor("plain", 1);
    ASSERT_TRUE(processor.Startup(false));
    TraceCapture capture;
    auto* arg = new FlagArg;
    auto deleted = arg->_deleted;
    // Starting succeeds even though the base body asserts, because the assertion is raised on the
    // transient thread.
    EXPECT_TRUE(processor.StartTransientThread(arg));
    EXPECT_TRUE(deleted->Wait());
    processor.Shutdown();
    EXPECT_TRUE(processor.WaitShutdownCompletion());
    EXPECT_EQ(capture.Count("Assertion failure <false>", 3), 1u);
}

}  // namespace
