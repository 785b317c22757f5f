/*
 * Wraps pthread mutexes, condition variables and detached thread creation, and builds a counting
 * semaphore on the first two. Relative timeouts become absolute deadlines on kVekWaitClock, the
 * clock the conditions are also set to. Mutex failures are asserted, while timed waits and thread
 * creation report theirs to the caller.
 */
#include "PThreadUtils.h"

#include "VekTrace.h"

#include <cstdint>

PThreadMutex::PThreadMutex() {
    int rc = pthread_mutex_init(&_mutex, nullptr);
    VEK_ASSERT(rc == 0);
}

PThreadMutex::~PThreadMutex() {
    int rc = pthread_mutex_destroy(&_mutex);
    VEK_ASSERT(rc == 0);
}

void PThreadMutex::Lock() {
    int rc = pthread_mutex_lock(&_mutex);
    VEK_ASSERT(rc == 0);
}

void PThreadMutex::Unlock() {
    int rc = pthread_mutex_unlock(&_mutex);
    VEK_ASSERT(rc == 0);
}

bool PThreadMutex::TryLock() { return pthread_mutex_trylock(&_mutex) == 0; }

PThreadCondition::PThreadCondition() {
    pthread_condattr_t attributes;
    int rc = pthread_condattr_init(&attributes);
    VEK_ASSERT(rc == 0);
    // Must be the clock VekGetWaitClockTime reads; on another one the deadlines would expire at
    // the wrong moment.
    rc = pthread_condattr_setclock(&attributes, kVekWaitClock);
    VEK_ASSERT(rc == 0);
    rc = pthread_cond_init(&_condition, &attributes);
    VEK_ASSERT(rc == 0);
    pthread_condattr_destroy(&attributes);
}

PThreadCondition::~PThreadCondition() {
    int rc = pthread_cond_destroy(&_condition);
    VEK_ASSERT(rc == 0);
}

bool PThreadCondition::Wait(PThreadMutex& mutex, unsigned milliseconds) {
    timespec deadline{};
    VekGetSystemTimeSpec(&deadline, milliseconds);
    return WaitUntil(mutex, deadline);
}

void PThreadCondition::Wait(PThreadMutex& mutex) {
    int rc = pthread_cond_wait(&_condition, mutex.GetNative());
    VEK_ASSERT(rc == 0);
}

// The caller holds the mutex. False means the deadline passed or the wait failed; true may be a
// spurious wake-up, so the caller must check its condition again.
bool PThreadCondition::WaitUntil(PThreadMutex& mutex, const timespec& deadline) {
    return pthread_cond_timedwait(&_condition, mutex.GetNative(), &deadline) == 0;
}

void PThreadCondition::Signal() { pthread_cond_signal(&_condition); }

void PThreadCondition::Broadcast() { pthread_cond_broadcast(&_condition); }

PThreadTimedSemaphore::PThreadTimedSemaphore(int initial) : _count(initial) {
    VEK_ASSERT(_count >= 0);
    // A negative count would let every TryWait succeed: start empty instead.
    if (_count < 0)
        _count = 0;
}

bool PThreadTimedSemaphore::TryWait() {
    PThreadMutexLocker lock(_mutex);
    if (_count <= 0)
        return false;
    takeOneUnit();
    return true;
}

void PThreadTimedSemaphore::takeOneUnit() {
    VEK_ASSERT(_count > 0);
    --_count;
    // Passes the wake-up on, as PostMultiple signals just once: after a post of 3, the takers
    // leave 2, 1 and 0, and the first two signal.
    if (_count > 0)
        _condition.Signal();
}

void PThreadTimedSemaphore::PostMultiple(int count) {
    VEK_ASSERT(count >= 0);
    if (count <= 0)
        return;
    PThreadMutexLocker lock(_mutex);
    _count += count;
    _condition.Signal();
}

timespec vekTimeSpecAfter(const timeval& now, unsigned milliseconds) {
    // 32-bit on purpose: callers keep below 4293967 ms so the sum fits.
    uint32_t t = static_cast<uint32_t>(milliseconds) * 1000u + static_cast<uint32_t>(now.tv_usec);
    // For 1500 ms at 700000 µs, t is 2200000: 2 s are added and tv_nsec becomes 200000000, below
    // the one second that pthread requires.
    timespec deadline{};
    deadline.tv_sec = now.tv_sec + static_cast<time_t>(t / 1000000u);
    deadline.tv_nsec = static_cast<long>(t % 1000000u) * 1000L;
    return deadline;
}

timespec VekGetWaitClockTime() {
    timespec now{};
    int nResult = clock_gettime(kVekWaitClock, &now);
    VEK_ASSERT(nResult == 0);
    return now;
}

void VekGetSystemTimeSpec(timespec* deadline, unsigned milliseconds) {
    const timespec now = VekGetWaitClockTime();
    timeval reading{};
    reading.tv_sec = now.tv_sec;
    reading.tv_usec = static_cast<suseconds_t>(now.tv_nsec / 1000);
    *deadline = vekTimeSpecAfter(reading, milliseconds);
}

// Returns 0 or a pthread error code. On an error the entry function never runs, so the argument is
// still the caller's to release.
int VekCreateDetachedThread(void* (*entry)(void*), void* argument) {
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0)
        return rc;
    rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (rc == 0)
        rc = pthread_create(&thread, &attr, entry, argument);
    pthread_attr_destroy(&attr);
    return rc;
}
