#pragma once
// Small synchronisation helpers for tests that watch other threads: a gate,
// an ordered log of events, polling with a time limit, the number of
// threads and descriptors the process has, and a process that cannot start
// threads.

#include "VekDescriptors.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

// A one-way gate: Open() once, Wait() until opened or the time runs out.
class Latch {
public:
    void Open() {
        std::lock_guard<std::mutex> lock(_mutex);
        _open = true;
        _condition.notify_all();
    }
    bool Wait(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _condition.wait_for(lock, timeout, [this] { return _open; });
    }
    bool IsOpen() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _open;
    }

private:
    std::mutex _mutex;
    std::condition_variable _condition;
    bool _open = false;
};

// What happened, in order, across threads.
class EventLog {
public:
    void Add(const std::string& event) {
        std::lock_guard<std::mutex> lock(_mutex);
        _events.push_back(event);
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _events;
    }
    bool Has(const std::string& event) {
        std::lock_guard<std::mutex> lock(_mutex);
        for (const auto& e : _events)
            if (e == event)
                return true;
        return false;
    }

private:
    std::mutex _mutex;
    std::vector<std::string> _events;
};

// Polls `condition` until it holds or `timeout` has passed.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline long long MilliSecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - start)
        .count();
}

// Threads of this process now (0 when /proc cannot tell).
inline long ProcessThreadCount() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0)
            return std::atol(line.c_str() + 8);
    return 0;
}

// Descriptors open in this process now (-1 when /proc cannot tell).
inline long OpenDescriptorCount() { return VekOpenDescriptorCount(); }

// While it lives, no thread the process starts with the default attributes
// (every std::thread) can start: pthread_create fails with EAGAIN, as when
// the system has no thread or stack left to give. The default stack asked
// for is larger than any address space; the old default comes back after.
class ThreadStartsFail {
public:
    ThreadStartsFail() {
        _saved = pthread_getattr_default_np(&_previous) == 0;
        pthread_attr_t impossible;
        pthread_attr_init(&impossible);
        _applied = _saved && pthread_attr_setstacksize(&impossible, kImpossibleStackBytes) == 0 &&
                   pthread_setattr_default_np(&impossible) == 0;
        pthread_attr_destroy(&impossible);
    }
    ~ThreadStartsFail() {
        if (_applied)
            pthread_setattr_default_np(&_previous);
        if (_saved)
            pthread_attr_destroy(&_previous);
    }
    ThreadStartsFail(const ThreadStartsFail&) = delete;
    ThreadStartsFail& operator=(const ThreadStartsFail&) = delete;

    // Whether a thread started now fails to start, as promised.
    bool Effective() const {
        if (!_applied)
            return false;
        try {
            std::thread([] {}).join();
        } catch (const std::system_error&) {
            return true;
        }
        return false;
    }

private:
    static constexpr size_t kImpossibleStackBytes = size_t(1) << 50;

    pthread_attr_t _previous{};
    bool _saved = false;
    bool _applied = false;
};
