#pragma once
// Helpers shared by this folder's tests: the synchronisation helpers of all
// tests, and a callable that holds an event loop's thread.

#include "Callable.h"
#include "ThreadSyncHelpers.h"

#include <chrono>

// Keeps the loop's thread busy until the gate opens.
class BlockingCallable : public Callable {
public:
    BlockingCallable(Latch& started, Latch& gate) : _started(started), _gate(gate) {}
    void Call() override {
        _started.Open();
        _gate.Wait(std::chrono::seconds(10));
    }

private:
    Latch& _started;
    Latch& _gate;
};
