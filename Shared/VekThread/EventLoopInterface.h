#pragma once
// What an event loop offers to other threads and to its own timers. Loops are
// destroyed through their own types, never through this interface.

class Callable;
class VekTimerBase;

class EventLoopInterface {
public:
    // Takes ownership of `callable` in every case: it is run on the loop's
    // thread and then deleted, or deleted unrun when the loop refuses or drops
    // it. Any thread may call it.
    virtual void QueueCallable(Callable* callable) = 0;

    // Registers `timer`; the timer is first due one interval from now. The
    // returned cookie is kept by the timer and handed back to RemoveTimer.
    virtual void* AddTimer(VekTimerBase* timer) = 0;

    // Forgets `timer`; `cookie` is what AddTimer returned for it.
    virtual void RemoveTimer(VekTimerBase* timer, void* cookie) = 0;

protected:
    EventLoopInterface() = default;
    ~EventLoopInterface() = default;
    EventLoopInterface(const EventLoopInterface&) = default;
    EventLoopInterface& operator=(const EventLoopInterface&) = default;
};
