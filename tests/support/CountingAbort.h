#pragma once
// An abort callback for tests of cancellable network calls: it asks to stop
// from its n-th poll on and counts every poll, so a test asserts how far a
// call went instead of how long it took.

#include "SocketUtils.h"

#include <atomic>

class CountingAbort : public AbortCallback {
public:
    explicit CountingAbort(int abortFromPoll) : _abortFromPoll(abortFromPoll) {}
    bool MustAbort() override { return ++_polls >= _abortFromPoll; }
    int Polls() const { return _polls; }

private:
    int _abortFromPoll;
    std::atomic<int> _polls{0};
};
