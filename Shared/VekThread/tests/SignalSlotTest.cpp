/*
 * Exercises signals and connectors: the argument form a slot receives, the thread it runs on, the
 * copies one emission makes, and the order in which signals, connectors and loops may go away. A
 * connector made with a null loop calls its slot on the emitting thread, while one made with a
 * loop queues the call there. Receivers write their calls to an EventLog that the tests compare
 * with the expected order. CopyCounter's live count falls to zero once the last queued call is
 * deleted, so tests with loops wait for that, or for a latch, before reading results.
 */
#include "ExpectAssertion.h"
#include "EventLoopProcessor.h"
#include "SignalSlot.h"
#include "ThreadTestHelpers.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

namespace {

// Counts how often values are copied and how many are alive.
struct CopyCounter {
    std::atomic<int> copies{0};
    // Atomic like the copies, because queued calls can destroy their arguments on a loop's thread
    // while the test thread polls this.
    std::atomic<int> live{0};
};

// Declaring the copy constructor leaves the type without a move constructor, so handing a value on
// by std::move also counts as a copy.
struct Counted {
    // A fresh value raises live but not copies, so the temporary given to Emit is not counted as a
    // copy.
    Counted(CopyCounter& counter, int value) : counter(&counter), value(value) { ++counter.live; }
    Counted(const Counted& other) : counter(other.counter), value(other.value) {
        ++counter->copies;
        ++counter->live;
    }
    Counted& operator=(const Counted&) = delete;
    ~Counted() { --counter->live; }

    // Not owned: the counter must outlive each copy, including those still queued on a loop.
    CopyCounter* counter;
    int value;
};

// Records each slot call: who, what, where (which value copy, which thread).
class Receiver {
public:
    Receiver(std::string name, EventLog& log) : _name(std::move(name)), _log(log) {}

    void OnNothing() { record(""); }
    void OnInt(const int& value) { record(std::to_string(value)); }
    // Taking the parameter by value costs one copy, which the copy count in the first test
    // includes.
    void OnCountedValue(Counted value) { record(std::to_string(value.value)); }
    void OnCountedRef(const Counted& value) {
        {
            // This lock ends before record() runs, since record() takes the same non-recursive
            // mutex.
            std::lock_guard<std::mutex> lock(_mutex);
            // Kept for comparison only; the object may be gone once the emission's calls are done.
            _addresses.push_back(&value);
        }
        record(std::to_string(value.value));
    }
    void OnTwoRefs(const int& a, const std::string& b) { record(std::to_string(a) + b); }
    void OnValueAndRef(int a, const std::string& b) { record(std::to_string(a) + b); }

    std::thread::id LastThread() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _thread;
    }
    std::vector<const Counted*> Addresses() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _addresses;
    }

private:
    // Stores the thread before adding the event, so a test that has waited for the event to appear
    // finds the thread already set. Name "r" with "5" logs "r 5", and an empty text logs just "r".
    void record(const std::string& what) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _thread = std::this_thread::get_id();
        }
        _log.Add(_name + (what.empty() ? "" : " " + what));
    }

    const std::string _name;
    EventLog& _log;
    std::mutex _mutex;
    std::thread::id _thread;
    std::vector<const Counted*> _addresses;
};

// A started loop, stopped and joined when it goes.
class RunningLoop {
public:
    explicit RunningLoop(const std::string& name, int maxQueueSize = 100000)
        : _loop(name, maxQueueSize) {
        // A fatal ASSERT cannot be used in a constructor, so a failed start is recorded and the
        // test goes on.
        EXPECT_TRUE(_loop.Startup(false));
    }
    ~RunningLoop() {
        _loop.Shutdown();
        // Waiting for the thread to end keeps it from using objects that were declared before the
        // loop and are destroyed after it.
        _loop.WaitShutdownCompletion();
    }
    EventLoopProcessor* Ptr() { return &_loop; }

    // Runs `function` on the loop's thread and waits for it.
    void RunAndWait(std::function<void()> function) {
        // The callable shares ownership of the latch, as the loop's thread may still be inside
        // Open() when Wait() returns here. Calling RunAndWait from the loop's own thread would
        // wait for a call that cannot start.
        auto done = std::make_shared<Latch>();
        _loop.QueueCallable(new FunctionCallable([function, done] {
            function();
            done->Open();
        }));
        EXPECT_TRUE(done->Wait());
    }
    std::thread::id ThreadId() {
        std::thread::id id;
        // The id is written before the latch opens, so the read after RunAndWait sees it.
        RunAndWait([&id] { id = std::this_thread::get_id(); });
        return id;
    }
    // Occupies the loop's thread until `gate` opens.
    void Block(Latch& gate) {
        // Returning only after the blocking call has started means that whatever is queued next
        // stays queued until the gate opens. The hold lasts ten seconds at most, the limit
        // BlockingCallable puts on its wait.
        Latch started;
        _loop.QueueCallable(new BlockingCallable(started, gate));
        EXPECT_TRUE(started.Wait());
    }

private:
    EventLoopProcessor _loop;
};

TEST(SignalSlot, EveryConnectorKindCallsItsSlotWithTheEmittedArguments) {
    EventLog log;
    CopyCounter counter;
    Receiver receiver("r", log);
    Signal0 none;
    Signal1<Counted> one;
    Signal2<int, std::string> two;
    // The order matters: the casts below pick connectors by index, and the two slots of a signal
    // are logged in this order.
    std::vector<std::unique_ptr<Connector>> connectors;
    connectors.push_back(none.NewConnector(receiver, &Receiver::OnNothing, nullptr));
    connectors.push_back(one.NewConnector(receiver, &Receiver::OnCountedValue, nullptr));
    connectors.push_back(one.NewConnector(receiver, &Receiver::OnCountedRef, nullptr));
    connectors.push_back(two.NewConnector(receiver, &Receiver::OnTwoRefs, nullptr));
    connectors.push_back(two.NewConnector(receiver, &Receiver::OnValueAndRef, nullptr));
    // The aliases name the kinds that were made.
    EXPECT_NE(dynamic_cast<Connector0<Receiver>*>(connectors[0].get()), nullptr);
    // The slot's signature selects the kind: a value parameter gives Connector1, a const reference
    // gives Connector1ByRef.
    EXPECT_NE((dynamic_cast<Connector1<Receiver, Counted>*>(connectors[1].get())), nullptr);
    EXPECT_NE((dynamic_cast<Connector1ByRef<Receiver, Counted>*>(connectors[2].get())), nullptr);
    EXPECT_NE((dynamic_cast<Connector2ByRef<Receiver, int, std::string>*>(connectors[3].get())),
              nullptr);
    EXPECT_NE(
        (dynamic_cast<Connector2ValueAndRef<Receiver, int, std::string>*>(connectors[4].get())),
        nullptr);

    none.Emit();
    one.Emit(Counted(counter, 5));
    two.Emit(7, "x");
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"r", "r 5", "r 5", "r 7x", "r 7x"}));
    // The emission's copy, plus one for the by-value slot.
    EXPECT_EQ(counter.copies, 2);
    EXPECT_EQ(counter.live, 0);
}

TEST(SignalSlot, DirectConnectorsRunInConnectionOrderOnTheEmittingThread) {
    EventLog log;
    Receiver first("first", log), second("second", log), third("third", log);
    Signal1<int> signal;
    // The handles are held in variables because destroying a connector disconnects its slot.
    auto c1 = signal.NewConnector(first, &Receiver::OnInt, nullptr);
    auto c2 = signal.NewConnector(second, &Receiver::OnInt, nullptr);
    auto c3 = signal.NewConnector(third, &Receiver::OnInt, nullptr);

    std::thread::id emitter;
    // Emitting from a second thread tells "the emitting thread" apart from the thread that made
    // the connectors.
    std::thread worker([&] {
        emitter = std::this_thread::get_id();
        signal.Emit(1);
        signal.Emit(2);
    });
    // Joining first makes the worker's write to emitter visible to the checks below.
    worker.join();
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"first 1", "second 1", "third 1", "first 2",
                                                      "second 2", "third 2"}));
    for (Receiver* receiver : {&first, &second, &third})
        EXPECT_EQ(receiver->LastThread(), emitter);
}

TEST(SignalSlot, OneEmissionCopiesItsArgumentsOnceForCallsOnEveryThread) {
    EventLog log;
    CopyCounter counter;
    RunningLoop loopA("a"), loopB("b");
    Receiver onA("a", log), onB("b", log), direct("direct", log);
    {
        Signal1<Counted> signal;
        auto ca = signal.NewConnector(onA, &Receiver::OnCountedRef, loopA.Ptr());
        auto cb = signal.NewConnector(onB, &Receiver::OnCountedRef, loopB.Ptr());
        auto cd = signal.NewConnector(direct, &Receiver::OnCountedRef, nullptr);

        signal.Emit(Counted(counter, 3));
        // Zero means both loops have deleted their calls, so the three receivers have their final
        // state.
        ASSERT_TRUE(WaitUntil([&] { return counter.live == 0; }));
        EXPECT_EQ(counter.copies, 1);
        EXPECT_EQ(onA.LastThread(), loopA.ThreadId());
        EXPECT_EQ(onB.LastThread(), loopB.ThreadId());
        EXPECT_EQ(direct.LastThread(), std::this_thread::get_id());
        ASSERT_EQ(onA.Addresses().size(), 1u);
        // Equal addresses show that the slots on three threads were given the same object, not
        // equal copies of it.
        EXPECT_EQ(onB.Addresses(), onA.Addresses());
        EXPECT_EQ(direct.Addresses(), onA.Addresses());

        // With nothing connected the copy is gone before Emit returns.
        ca.reset();
        cb.reset();
        cd.reset();
        signal.Emit(Counted(counter, 4));
        // The count covers the whole test: one copy from the first emission and one from this, so
        // Emit copies even with no slot connected.
        EXPECT_EQ(counter.copies, 2);
        EXPECT_EQ(counter.live, 0);
    }
    EXPECT_EQ(log.Events().size(), 3u);
}

// A call queued on a busy loop, then the signal and the connector go in
// either order, before or after the call runs. The core is freed by the last
// of them (AddressSanitizer reports an early free, LeakSanitizer a leak).
TEST(SignalSlot, QueuedCallsOutliveTheirSignalAndSkipDisconnectedConnectors) {
    struct Case {
        const char* name;
        bool destroySignal;
        bool disconnectBeforeRun;
    };
    // The two flags in all four combinations; the names give the resulting order of events.
    const Case cases[] = {
        {"delivered", false, false},
        {"disconnected before the call runs", false, true},
        {"signal destroyed, call runs, then disconnect", true, false},
        {"signal destroyed, disconnect, then the call is deleted", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventLog log;
        CopyCounter counter;
        Receiver receiver("r", log);
        RunningLoop loop("loop");
        auto signal = std::make_unique<Signal1<Counted>>();
        auto connector = signal->NewConnector(receiver, &Receiver::OnCountedRef, loop.Ptr());

        Latch gate;
        // With the loop held, the emission below stays queued while the signal and connector are
        // taken away.
        loop.Block(gate);
        signal->Emit(Counted(counter, 9));
        if (c.destroySignal)
            signal.reset();
        if (c.disconnectBeforeRun)
            connector.reset();
        gate.Open();
        // A skipped call also brings the count to zero, because deleting it releases its argument.
        ASSERT_TRUE(WaitUntil([&] { return counter.live == 0; }));
        // Destroying the signal alone does not cancel a queued call; disconnecting before it runs
        // does.
        EXPECT_EQ(log.Events(), c.disconnectBeforeRun ? std::vector<std::string>{}
                                                      : std::vector<std::string>{"r 9"});
        // Disconnects on the receiving thread, after the call has run. Where the connector went
        // earlier, the reset does nothing.
        loop.RunAndWait([&] { connector.reset(); });
        // In the cases that keep the signal, a further emission must reach nobody, so the event
        // count stays as it was.
        if (signal)
            signal->Emit(Counted(counter, 10));
        EXPECT_EQ(log.Events().size(), c.disconnectBeforeRun ? 0u : 1u);
    }
}

struct GroupOwner {
    explicit GroupOwner(EventLog& log) : receiver("owner", log), group(*this, nullptr) {}
    void OnInt(const int& value) { receiver.OnInt(value); }
    void OnNothing() { receiver.OnNothing(); }
    Receiver receiver;
    // Declared after receiver and so destroyed before it: the connectors are gone before the
    // object their slots use.
    ConnectorGroup<GroupOwner> group;
};

TEST(SignalSlot, ConnectorGroupDisconnectsAllItsConnectors) {
    EventLog log;
    Signal1<int> ints;
    Signal0 none;
    {
        GroupOwner owner(log);
        owner.group.Connect(ints, &GroupOwner::OnInt);
        owner.group.Connect(none, &GroupOwner::OnNothing);
        ints.Emit(1);
        none.Emit();
        owner.group.DisconnectAll();
        ints.Emit(2);
        // Usable again after DisconnectAll.
        Connector* again = owner.group.Connect(ints, &GroupOwner::OnInt);
        // Connect returns a plain Connector pointer that the group still owns; the cast only
        // reaches IsConnected().
        EXPECT_TRUE(static_cast<ConnectorBaseImpl*>(again)->IsConnected());
        ints.Emit(3);
    }
    // The owner is destroyed by now, so these two emissions would call into a dead object if its
    // group had left a connector behind.
    ints.Emit(4);
    none.Emit();
    // Values 2 and 4 are absent: one was emitted after DisconnectAll, the other after the owner
    // went.
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"owner 1", "owner", "owner 3"}));
}

TEST(SignalSlot, ConnectedSignalDeliversOnItsLoop) {
    EventLog log;
    RunningLoop loop("loop");
    Receiver receiver("r", log);
    {
        ConnectedSignal1<int> one(receiver, &Receiver::OnInt, loop.Ptr());
        ConnectedSignal2<int, std::string> two(receiver, &Receiver::OnValueAndRef, loop.Ptr());
        one.Emit(1);
        two.Emit(2, "y");
        // Waits inside the scope, so both calls have run before the connected signals are
        // destroyed.
        ASSERT_TRUE(WaitUntil([&] { return log.Events().size() == 2; }));
    }
    EXPECT_EQ(receiver.LastThread(), loop.ThreadId());
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"r 1", "r 2y"}));
}

TEST(SignalSlot, AConnectorJoinsOneSignalOnly) {
    ExpectAssertion expectedAssertion("<!_connectorRef>");
    EventLog log;
    Receiver receiver("r", log);
    Signal1<int> signal;
    auto connector = signal.NewConnector(receiver, &Receiver::OnInt, nullptr);
    auto* impl = static_cast<ConnectorBaseImpl*>(connector.get());

    TraceCapture capture;
    // Plays the part of a second signal without a Signal object around it; the pointer is not used
    // after RemoveSignal().
    ConnectorRefList* other = ConnectorRefList::newConnectorRefList();
    other->AddConnector(*impl);
    EXPECT_EQ(capture.Count("Assertion failure <!_connectorRef>", 3), 1u) << capture.Dump();
    other->Emit<int>(1);  // the connector stayed with its first signal
    signal.Emit(2);
    other->RemoveSignal();
    EXPECT_EQ(log.Events(), std::vector<std::string>{"r 2"});

    // The second call must change nothing; the assertion count at the end would show it if it
    // raised one.
    impl->Disconnect();
    impl->Disconnect();
    EXPECT_FALSE(impl->IsConnected());
    signal.Emit(3);
    EXPECT_EQ(log.Events(), std::vector<std::string>{"r 2"});
    // The single failure is the one from AddConnector, so neither Disconnect() added another.
    EXPECT_EQ(capture.Count("Assertion failure"), 1u) << capture.Dump();
}

// A loop that deletes calls inside QueueCallable, with a direct connector on
// the same signal: emitting must neither deadlock nor lose the count.
TEST(SignalSlot, EmittingToAFullOrStoppedLoopNeverDeadlocks) {
    ExpectAssertion expectedAssertion("<false>");
    for (bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped loop" : "full loop");
        EventLog log;
        CopyCounter counter;
        Receiver queued("queued", log), direct("direct", log);
        // A queue limit of one lets a second waiting call push out the first.
        EventLoopProcessor loop("loop", 1);
        ASSERT_TRUE(loop.Startup(false));
        Latch started, gate;
        if (stopped) {
            loop.Shutdown();
            loop.WaitShutdownCompletion();
        } else {
            loop.QueueCallable(new BlockingCallable(started, gate));
            ASSERT_TRUE(started.Wait());
        }
        {
            Signal1<Counted> signal;
            auto cq = signal.NewConnector(queued, &Receiver::OnCountedRef, &loop);
            auto cd = signal.NewConnector(direct, &Receiver::OnCountedRef, nullptr);

            TraceCapture capture;
            // On the full loop, emission 1 fills the queue and emission 2 pushes call 1 out,
            // deleting it inside QueueCallable while Emit is still running. The watchdog turns a
            // deadlock there into a failed run.
            ExpectReturnsPromptly("emission", [&] {
                signal.Emit(Counted(counter, 1));
                signal.Emit(Counted(counter, 2));
            });
            EXPECT_EQ(log.Events(), (std::vector<std::string>{"direct 1", "direct 2"}));
            // Only the second call waits on the full loop; the stopped loop
            // deleted both at once.
            EXPECT_EQ(counter.live, stopped ? 0 : 1);
            EXPECT_EQ(capture.Count("Reached max event queue size of 1. Dropping older event.", 3),
                      stopped ? 0u : 1u)
                << capture.Dump();

            // Frees the blocked thread so that call 2 can run; with the stopped loop nobody is
            // waiting on the gate.
            gate.Open();
            EXPECT_TRUE(WaitUntil([&] { return counter.live == 0; }));
            EXPECT_EQ(counter.copies, 2);
            EXPECT_FALSE(log.Has("queued 1"));
            EXPECT_EQ(log.Has("queued 2"), !stopped);
            // The latches are declared after the loop and destroyed before it, so its thread must
            // have ended by here. For the stopped loop this repeats the earlier shutdown.
            loop.Shutdown();
            loop.WaitShutdownCompletion();
        }
    }
}

// Loop-bound connectors come and go on their own loops while several threads
// emit; each connector must see each thread's emissions in order.
constexpr int kEmitters = 4;
// Also the base that packs thread and sequence into one int: thread 2, emission 7 is sent as 2 *
// 1500 + 7 = 3007.
constexpr int kEmissionsPerThread = 1500;

// Plain ints suffice because the slot, and the Churner code that reads the totals, run on the same
// loop's thread.
struct OrderedTarget {
    void OnValue(const int& value) {
        int thread = value / kEmissionsPerThread;
        int sequence = value % kEmissionsPerThread;
        // Gaps are allowed, repeats and steps back are not: after 6, a 9 passes but another 6
        // counts as out of order.
        if (sequence <= last[thread])
            ++outOfOrder;
        last[thread] = sequence;
        ++received;
    }
    // Starting at -1 lets sequence 0 pass. The list must grow with kEmitters, since an element
    // left out would start at 0 and count sequence 0 as an error.
    int last[kEmitters] = {-1, -1, -1, -1};
    int outOfOrder = 0;
    int received = 0;
};

// Lives on one loop's thread: each step disconnects the oldest connector
// and connects a new one.
struct Churner {
    struct Entry {
        // Held on the heap so that the address given to the connector stays the same when the
        // vector moves its entries.
        std::unique_ptr<OrderedTarget> target;
        std::unique_ptr<Connector> connector;
    };

    // Keeps at most three connectors, and must run on the loop's thread, as must drop() and
    // Clear().
    void Step() {
        if (entries.size() >= 3)
            drop();
        Entry entry{std::make_unique<OrderedTarget>(), nullptr};
        entry.connector = signal->NewConnector(*entry.target, &OrderedTarget::OnValue, loop);
        entries.push_back(std::move(entry));
    }
    void drop() {
        // Disconnecting comes first: it makes the target's totals final, and erase() below would
        // otherwise move the next target over this one, deleting it while its connector was still
        // there.
        entries.front().connector.reset();
        outOfOrder += entries.front().target->outOfOrder;
        received += entries.front().target->received;
        entries.erase(entries.begin());
    }
    void Clear() {
        while (!entries.empty())
            drop();
    }

    Signal1<int>* signal;
    EventLoopInterface* loop;
    std::atomic<bool>* stop;
    std::vector<Entry> entries;
    int outOfOrder = 0;
    long received = 0;
};

// Queues one step that queues the next, so emitted calls get their turn between steps. The churner
// is captured by reference and must stay at its address.
void churnLater(Churner& churner) {
    churner.loop->QueueCallable(new FunctionCallable([&churner] {
        if (*churner.stop)
            return;
        churner.Step();
        churnLater(churner);
    }));
}

TEST(SignalSlot, StressEmittersWhileConnectorsComeAndGo) {
    constexpr int kLoops = 3;
    std::vector<std::unique_ptr<RunningLoop>> loops;
    // At most 6000 emissions times three connectors, 18000 calls, can wait on one loop, well under
    // the default limit of 100000.
    for (int i = 0; i < kLoops; ++i)
        loops.push_back(std::make_unique<RunningLoop>("stress" + std::to_string(i)));
    auto signal = std::make_unique<Signal1<int>>();
    // Direct calls of two emitters may run at the same time.
    struct DirectTarget {
        void OnValue(const int&) { ++received; }
        std::atomic<int> received{0};
    } directTarget;
    auto direct = signal->NewConnector(directTarget, &DirectTarget::OnValue, nullptr);
    std::atomic<bool> stop{false};
    // Sized once, because the queued steps keep references to the elements.
    std::vector<Churner> churners(kLoops);
    for (int i = 0; i < kLoops; ++i) {
        churners[i] = Churner{signal.get(), loops[i]->Ptr(), &stop, {}, 0, 0};
        // Waiting for the first step gives each loop a connector before the emitters start.
        loops[i]->RunAndWait([&churner = churners[i]] { churner.Step(); });
        churnLater(churners[i]);
    }

    std::vector<std::thread> emitters;
    for (int t = 0; t < kEmitters; ++t) {
        emitters.emplace_back([&signal, t] {
            for (int i = 0; i < kEmissionsPerThread; ++i)
                signal->Emit(t * kEmissionsPerThread + i);
        });
    }
    for (auto& emitter : emitters)
        emitter.join();

    // Set before Clear() is queued, so a step that runs after Clear() sees it and makes no new
    // connector.
    stop = true;
    for (int i = 0; i < kLoops; ++i)
        loops[i]->RunAndWait([&churner = churners[i]] { churner.Clear(); });
    direct.reset();
    // Calls of disconnected links may still be queued: the core outlives
    // the signal until the loops delete them.
    signal.reset();
    loops.clear();

    long received = 0;
    for (const Churner& churner : churners) {
        EXPECT_EQ(churner.outOfOrder, 0);
        received += churner.received;
    }
    // The exact number varies, as connectors miss what is emitted before they join or after they
    // leave. The direct target stays connected throughout and must get all 4 * 1500 = 6000.
    EXPECT_GT(received, 0);
    EXPECT_EQ(directTarget.received, kEmitters * kEmissionsPerThread);
}

}  // namespace
