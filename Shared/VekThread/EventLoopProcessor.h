#pragma once
// An event loop on a thread of its own: runs the callables queued by any
// thread one at a time, oldest first, and fires its due timers only once the
// queue has run empty (or right after the callable that woke it from a wait).
// While callables keep arriving at least as fast as they run, no timer fires:
// a keep-alive timer is no guarantee on a busy loop. The queue is bounded:
// when it is full the oldest callable is dropped.
//
// Lock order: the queue mutex before the processor's shutdown mutex. No
// callable or timer runs, and no callable is deleted, while the queue mutex
// is held.

#include "Callable.h"
#include "EventLoopInterface.h"
#include "Processor.h"

#include <cstdint>
#include <deque>
#include <vector>

class VekTimerBase;

// The loop's timers. Touched only on the loop's thread (or before it starts).
class VekTimerExecuter {
public:
    struct Entry {
        uint32_t deadline;
        VekTimerBase* timer;  // none once the entry is cleared
    };

    // Finds the entries of one timer; with none, the cleared entries.
    struct TimerMatch {
        const VekTimerBase* timer;
        bool operator()(const Entry& entry) const { return entry.timer == timer; }
    };

    void Add(VekTimerBase* timer, uint32_t now);
    void Remove(VekTimerBase* timer);
    // Milliseconds until the earliest deadline (0 when one has passed),
    // at most `limit`.
    uint32_t WaitBefore(uint32_t now, uint32_t limit) const;
    // Fires every due timer once, in the order the timers were added.
    void RunDueTimers();
    void Clear() { _timers.clear(); }

private:
    bool _executing = false;
    bool _removalPending = false;
    std::vector<Entry> _timers;
};

class EventLoopProcessor : public Processor, public EventLoopInterface {
public:
    // One thread; at most `maxQueueSize` (at least 1) callables wait at a time.
    EventLoopProcessor(const std::string& name, int maxQueueSize);
    // Deletes the callables still queued without running them.
    ~EventLoopProcessor() override;

    // Wakes a waiting loop at once.
    void Shutdown() override;
    bool Process(int threadIndex) override;

    void QueueCallable(Callable* callable) override;
    // Called on the loop's own thread or before it starts; the cookie is
    // always empty, timers are found by their address.
    void* AddTimer(VekTimerBase* timer) override;
    void RemoveTimer(VekTimerBase* timer, void* cookie) override;

    // The longest the loop sleeps without a reason to wake.
    static constexpr uint32_t kMaxWaitMilliSeconds = 60000;

private:
    const int _maxQueueSize;
    PThreadMutex _queueMutex;
    std::deque<Callable*> _queue;
    PThreadCondition _queueCondition;
    VekTimerExecuter _timerExecuter;
};
