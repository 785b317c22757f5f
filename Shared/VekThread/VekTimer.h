#pragma once
// Event-loop timers: one-shot or periodic, with an interval in milliseconds,
// run on the thread of the loop they are registered with. A timer is
// registered, unregistered and destroyed on its loop's thread (or while that
// thread is not running), and is destroyed before its loop.

#include "EventLoopInterface.h"

#include <cstdint>

class VekTimerBase {
public:
    VekTimerBase(bool periodic, uint32_t interval, EventLoopInterface* eventLoop);
    // Unregisters the timer.
    virtual ~VekTimerBase();
    VekTimerBase(const VekTimerBase&) = delete;
    VekTimerBase& operator=(const VekTimerBase&) = delete;

    // Called by the loop each time the timer is due.
    virtual void Execute() = 0;

    // Starts the timer: it is first due one interval from now. A one-shot
    // timer fires once; afterwards it stays registered but its loop has
    // forgotten it, so the same object never fires again.
    void Register();
    // Stops the timer when it is registered.
    void Unregister();

    bool IsPeriodic() const { return _periodic; }
    bool IsRegistered() const { return _registered; }
    uint32_t GetInterval() const { return _interval; }
    EventLoopInterface* GetEventLoop() const { return _eventLoop; }
    // The cookie the loop returned from AddTimer.
    void* GetAdditionalData() const { return _additionalData; }
    // Hands the cookie back to the loop (after a one-shot timer has fired),
    // leaving the timer without one.
    void* TakeAdditionalData();

private:
    const bool _periodic;
    bool _registered = false;
    const uint32_t _interval;
    EventLoopInterface* const _eventLoop;
    void* _additionalData = nullptr;
};

// A timer that calls `method` on `target` with itself.
template <class T>
class VekTimer : public VekTimerBase {
public:
    typedef void (T::*Method)(VekTimerBase& timer);

    VekTimer(bool periodic, uint32_t interval, EventLoopInterface* eventLoop, T* target,
             Method method)
        : VekTimerBase(periodic, interval, eventLoop), _target(target), _method(method) {}

    void Execute() override { (_target->*_method)(*this); }

private:
    T* const _target;
    const Method _method;
};
