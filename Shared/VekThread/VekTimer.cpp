/*
 * Keeps a timer's registration state in step with its event loop, holding the cookie from AddTimer
 * until it is given to RemoveTimer or taken back.
 */
#include "VekTimer.h"

#include "VekTrace.h"

VekTimerBase::VekTimerBase(bool periodic, uint32_t interval, EventLoopInterface* eventLoop)
    : _periodic(periodic), _interval(interval), _eventLoop(eventLoop) {}

VekTimerBase::~VekTimerBase() { Unregister(); }

void VekTimerBase::Register() {
    if (_registered) {
        // A repeated call asserts and leaves the existing registration and its cookie untouched.
        VEK_ASSERT(!_registered);
        return;
    }
    VEK_ASSERT(!_additionalData);
    _additionalData = _eventLoop->AddTimer(this);
    _registered = true;
}

void VekTimerBase::Unregister() {
    if (!_registered)
        return;
    _eventLoop->RemoveTimer(this, _additionalData);
    _registered = false;
    _additionalData = nullptr;
}

void* VekTimerBase::TakeAdditionalData() {
    void* cookie = _additionalData;
    _additionalData = nullptr;
    return cookie;
}
