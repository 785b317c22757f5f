#pragma once
// Thin owners of the POSIX thread primitives used across the runtime, and the
// deadline arithmetic of timed waits. Every mutex here has default attributes
// (not recursive).
//
// Every timed wait measures its deadline on the monotonic clock, like the
// millisecond clock of the runtime: setting the system clock back or forth
// neither stretches nor cuts short a wait.

#include <ctime>
#include <pthread.h>
#include <sys/time.h>

class PThreadMutex {
public:
    PThreadMutex();
    ~PThreadMutex();
    PThreadMutex(const PThreadMutex&) = delete;
    PThreadMutex& operator=(const PThreadMutex&) = delete;

    void Lock();
    void Unlock();
    // Takes the mutex when it is free; false when another thread holds it.
    bool TryLock();

    pthread_mutex_t* GetNative() { return &_mutex; }

private:
    pthread_mutex_t _mutex;
};

// Holds a PThreadMutex for the lifetime of the scope.
class PThreadMutexLocker {
public:
    explicit PThreadMutexLocker(PThreadMutex& mutex) : _mutex(mutex) { _mutex.Lock(); }
    ~PThreadMutexLocker() { _mutex.Unlock(); }
    PThreadMutexLocker(const PThreadMutexLocker&) = delete;
    PThreadMutexLocker& operator=(const PThreadMutexLocker&) = delete;

private:
    PThreadMutex& _mutex;
};

class PThreadCondition {
public:
    PThreadCondition();
    ~PThreadCondition();
    PThreadCondition(const PThreadCondition&) = delete;
    PThreadCondition& operator=(const PThreadCondition&) = delete;

    // The caller holds `mutex`. Waits once, at most `milliseconds` (at most
    // 4293967); true when woken before the deadline, false on time-out or error.
    bool Wait(PThreadMutex& mutex, unsigned milliseconds);
    // Waits once until woken, with `mutex` held by the caller.
    void Wait(PThreadMutex& mutex);
    // Waits once until woken or `deadline` (on the wait clock) has passed;
    // true when woken.
    bool WaitUntil(PThreadMutex& mutex, const timespec& deadline);

    void Signal();
    void Broadcast();

private:
    pthread_cond_t _condition;
};

// A counting semaphore that never blocks: its users poll TryWait.
class PThreadTimedSemaphore {
public:
    explicit PThreadTimedSemaphore(int initial);
    ~PThreadTimedSemaphore() = default;
    PThreadTimedSemaphore(const PThreadTimedSemaphore&) = delete;
    PThreadTimedSemaphore& operator=(const PThreadTimedSemaphore&) = delete;

    // Takes one unit when there is one; never blocks.
    bool TryWait();
    // Adds `count` units; 0 does nothing and a negative count is refused.
    void PostMultiple(int count);

private:
    void takeOneUnit();

    PThreadCondition _condition;
    PThreadMutex _mutex;
    int _count;
};

// The clock on which timed waits measure their deadlines.
constexpr clockid_t kVekWaitClock = CLOCK_MONOTONIC;

// The wait clock's current reading.
timespec VekGetWaitClockTime();

// The time `milliseconds` from now on the wait clock, in the form timed
// condition waits take. `milliseconds` is at most 4293967 so that the
// microsecond sum fits 32 bits.
void VekGetSystemTimeSpec(timespec* deadline, unsigned milliseconds);

// The arithmetic of VekGetSystemTimeSpec on a given clock reading.
timespec vekTimeSpecAfter(const timeval& now, unsigned milliseconds);

// Starts a detached thread running entry(argument); returns the thread
// library's error code, 0 on success.
int VekCreateDetachedThread(void* (*entry)(void*), void* argument);
