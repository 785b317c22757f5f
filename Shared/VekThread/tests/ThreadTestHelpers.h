#pragma once
// Helpers shared by this folder's tests: the synchronisation helpers of all
// tests, a deadlock watchdog, and a callable that holds an event loop's thread.

#include "Callable.h"
#include "ThreadSyncHelpers.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

// Runs `work` on its own thread; a deadlock ends the test program instead of
// hanging the suite (the stuck thread could not be joined or abandoned).
inline void ExpectReturnsPromptly(const char* what, const std::function<void()>& work) {
    Latch done;
    std::thread worker([&] {
        work();
        done.Open();
    });
    if (!done.Wait(std::chrono::seconds(10))) {
        std::fprintf(stderr, "%s did not return: deadlock\n", what);
        std::_Exit(1);
    }
    worker.join();
}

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
