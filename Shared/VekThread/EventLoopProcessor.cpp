#include "EventLoopProcessor.h"

#include "VekPortC.h"
#include "VekTimer.h"
#include "VekTrace.h"

#include <algorithm>
#include <memory>

void VekTimerExecuter::Add(VekTimerBase* timer, uint32_t now) {
    _timers.push_back(Entry{now + timer->GetInterval(), timer});
}

void VekTimerExecuter::Remove(VekTimerBase* timer) {
    auto it = std::find_if(_timers.begin(), _timers.end(), TimerMatch{timer});
    if (it == _timers.end())
        return;
    if (_executing) {
        // A timer's Execute is running: keep the list's shape for the walk in
        // progress and sweep the cleared entry at its end.
        *it = Entry{0, nullptr};
        _removalPending = true;
    } else {
        _timers.erase(it);
    }
}

uint32_t VekTimerExecuter::WaitBefore(uint32_t now, uint32_t limit) const {
    // Deadlines are compared by signed difference, so the 32-bit clock's
    // wrap-around neither delays nor hurries a timer.
    uint32_t wait = limit;
    for (const Entry& entry : _timers) {
        if (!entry.timer)
            continue;
        int32_t remaining = static_cast<int32_t>(entry.deadline - now);
        if (remaining <= 0)
            return 0;
        wait = std::min(wait, static_cast<uint32_t>(remaining));
    }
    return wait;
}

void VekTimerExecuter::RunDueTimers() {
    VEK_ASSERT(!_executing);
    _executing = true;
    uint32_t now = _Port_GetMilliSeconds();
    // By index: an Execute may add timers, which may move the entries.
    for (size_t i = 0; i < _timers.size(); ++i) {
        VekTimerBase* timer = _timers[i].timer;
        if (!timer || !_Port_DeadlineReached(_timers[i].deadline, now))
            continue;
        timer->Execute();
        // The timer may have removed or even destroyed itself meanwhile; then
        // its entry no longer holds it and it must not be touched.
        if (_timers[i].timer != timer)
            continue;
        if (timer->IsPeriodic()) {
            _timers[i].deadline = _Port_GetMilliSeconds() + timer->GetInterval();
        } else {
            _timers[i] = Entry{0, nullptr};
            _removalPending = true;
        }
    }
    _executing = false;
    if (_removalPending) {
        _timers.erase(std::remove_if(_timers.begin(), _timers.end(), TimerMatch{nullptr}),
                      _timers.end());
        _removalPending = false;
    }
}

EventLoopProcessor::EventLoopProcessor(const std::string& name, int maxQueueSize)
    : Processor(name, 1), _maxQueueSize(std::max(maxQueueSize, 1)) {
    VEK_ASSERT(maxQueueSize >= 1);
}

EventLoopProcessor::~EventLoopProcessor() {
    std::deque<Callable*> unrun;
    {
        PThreadMutexLocker lock(_queueMutex);
        unrun.swap(_queue);
    }
    for (Callable* callable : unrun)
        delete callable;
    _timerExecuter.Clear();
}

void EventLoopProcessor::Shutdown() {
    Processor::Shutdown();
    // Taken briefly so that a loop between its last look at the shutdown flag
    // and its wait cannot miss the wake-up.
    PThreadMutexLocker lock(_queueMutex);
    _queueCondition.Broadcast();
}

void EventLoopProcessor::QueueCallable(Callable* callable) {
    std::unique_ptr<Callable> toDelete;
    {
        PThreadMutexLocker lock(_queueMutex);
        if (MustShutdown()) {
            toDelete.reset(callable);
        } else {
            if (_queue.size() >= static_cast<size_t>(_maxQueueSize)) {
                VEK_ERROR("Reached max event queue size of %d. Dropping older event.",
                          _maxQueueSize);
                toDelete.reset(_queue.front());
                _queue.pop_front();
                VEK_ASSERT(false);
            }
            _queue.push_back(callable);
            _queueCondition.Signal();
        }
    }
    // Deleted only now: a callable's destructor may take locks that are
    // ordered before the queue mutex.
    toDelete.reset();
}

void* EventLoopProcessor::AddTimer(VekTimerBase* timer) {
    _timerExecuter.Add(timer, _Port_GetMilliSeconds());
    return nullptr;
}

void EventLoopProcessor::RemoveTimer(VekTimerBase* timer, void* /*cookie*/) {
    _timerExecuter.Remove(timer);
}

bool EventLoopProcessor::Process(int threadIndex) {
    VEK_ASSERT(IsInitialized());
    VEK_ASSERT(threadIndex == 0);
    for (;;) {
        if (MustShutdown())
            return true;
        Callable* callable = nullptr;
        bool timersDue = false;
        {
            PThreadMutexLocker lock(_queueMutex);
            while (_queue.empty() && !timersDue) {
                if (MustShutdown())
                    return true;
                uint32_t wait = _timerExecuter.WaitBefore(_Port_GetMilliSeconds(),
                                                          kMaxWaitMilliSeconds);
                if (wait == 0)
                    timersDue = true;
                else if (_queueCondition.Wait(_queueMutex, wait))
                    timersDue = true;
            }
            if (MustShutdown())
                return true;
            if (!_queue.empty()) {
                callable = _queue.front();
                _queue.pop_front();
            }
        }
        if (callable) {
            callable->Call();
            delete callable;
        }
        if (timersDue)
            _timerExecuter.RunDueTimers();
    }
}
