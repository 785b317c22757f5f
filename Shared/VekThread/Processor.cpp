/*
 * Runs a fixed set of worker threads from creation to joined stop. Startup creates the threads and
 * records their handles, and each one calls the virtual Process, whose base version only sleeps
 * until shutdown. Shutdown raises the stop flag and wakes the sleepers but joins nothing;
 * WaitShutdownCompletion does the joining, and first blocks until that flag is up. One mutex
 * guards the stop and wake flags, the other the thread handles, the children and the kept result.
 */
#include "Processor.h"

#include "VekTrace.h"

#include <algorithm>
#include <memory>

namespace {

struct ProcessorThreadArg {
    Processor* processor;
    int threadIndex;
};

// Thread exit values: non-null exactly when the thread's work succeeded.
void* threadResult(bool ok) { return ok ? reinterpret_cast<void*>(1) : nullptr; }

}  // namespace

Processor::Processor(const std::string& name, int threadsCount)
    : _name(name), _threadsCount(threadsCount) {
    VEK_ASSERT(_threadsCount > 0);
}

Processor::~Processor() = default;

bool Processor::Initialize() {
    VEK_ASSERT(!_initialized);
    _initialized = true;
    return true;
}

bool Processor::Startup(bool /*ignored*/) {
    if (!_initialized && !Initialize())
        return false;
    PThreadMutexLocker lock(_threadsMutex);
    if (!_threads.empty()) {
        VEK_ASSERT(_threads.empty());
        return false;
    }
    for (int index = 0; index < _threadsCount; ++index) {
        auto pthreadArg = std::make_unique<ProcessorThreadArg>(ProcessorThreadArg{this, index});
        pthread_t thread;
        int rc = pthread_create(&thread, nullptr, &Processor::processorThreadHelper, pthreadArg.get());
        // Threads made earlier stay running and listed: if three are wanted and the third is
        // refused, this returns false while two handles remain for Shutdown and
        // WaitShutdownCompletion to deal with.
        if (rc != 0) {
            VEK_ASSERT(rc == 0);
            return false;
        }
        pthreadArg.release();  // the thread owns it now
        _threads.push_back(thread);
    }
    return true;
}

void* Processor::processorThreadHelper(void* arg) {
    std::unique_ptr<ProcessorThreadArg> pthreadArg(static_cast<ProcessorThreadArg*>(arg));
    VEK_ASSERT(pthreadArg.get());
    if (!pthreadArg)
        return threadResult(false);
    bool ok = pthreadArg->processor->Process(pthreadArg->threadIndex);
    pthreadArg.reset();
    return threadResult(ok);
}

bool Processor::Process(int /*threadIndex*/) {
    VEK_ASSERT(IsInitialized());
    WaitMustShutdown();
    return true;
}

bool Processor::HasThreads() {
    PThreadMutexLocker lock(_threadsMutex);
    return !_threads.empty();
}

void Processor::Shutdown() {
    VEK_INFO("%s Shutdown", _name.c_str());
    PThreadMutexLocker lock(_shutdownMutex);
    if (_mustShutdown)
        return;
    {
        PThreadMutexLocker threadsLock(_threadsMutex);
        for (auto it = _subProcessors.rbegin(); it != _subProcessors.rend(); ++it)
            (*it)->Shutdown();
    }
    // Set under the mutex that waiters hold while testing it, so none can see it clear, miss the
    // broadcast and then sleep.
    _mustShutdown = true;
    _shutdownCondition.Broadcast();
}

const std::atomic<bool>& Processor::MustShutdown() const {
    // Waits out a Shutdown in progress, which holds this mutex while it walks the children.
    _shutdownMutex.Lock();
    _shutdownMutex.Unlock();
    return _mustShutdown;
}

void Processor::WaitMustShutdown() {
    PThreadMutexLocker lock(_shutdownMutex);
    while (!_mustShutdown)
        _shutdownCondition.Wait(_shutdownMutex);
}

bool Processor::WaitMustShutdownOrTimeout(long seconds) {
    PThreadMutexLocker lock(_shutdownMutex);
    if (!_mustShutdown && !_roundWake && seconds > 0) {
        // The deadline is cut to a whole second: with the clock at 100.7 and 5 seconds asked, it
        // is 105.0, a wait of 4.3 seconds. There is one wait and no loop, so a spurious wake-up
        // also ends the round.
        timespec deadline{};
        deadline.tv_sec = VekGetWaitClockTime().tv_sec + static_cast<time_t>(seconds);
        deadline.tv_nsec = 0;
        _shutdownCondition.WaitUntil(_shutdownMutex, deadline);
    }
    _roundWake = false;
    return _mustShutdown;
}

void Processor::WakeRound() {
    PThreadMutexLocker lock(_shutdownMutex);
    // Kept as a flag so that a wake sent while nobody waits still ends the next round wait.
    _roundWake = true;
    _shutdownCondition.Broadcast();
}

bool Processor::WaitShutdownCompletion() {
    VEK_INFO("%s WaitShutdownCompletion", _name.c_str());
    WaitMustShutdown();
    // Held through the joins, so a second caller blocks here and then reads the kept result.
    PThreadMutexLocker lock(_threadsMutex);
    if (_shutdownCompleted) {
        VEK_INFO("%s Shutdown already completed", _name.c_str());
        return _shutdownResult;
    }
    if (_threads.empty()) {
        VEK_ASSERT(!_threads.empty());
        _shutdownResult = false;
        _shutdownCompleted = true;
        VEK_INFO("%s Empty threads collection", _name.c_str());
        return false;
    }
    bool result = true;
    for (Processor* child : _subProcessors) {
        if (!child->WaitShutdownCompletion())
            result = false;
    }
    VEK_INFO("%s All subprocessors are done", _name.c_str());
    for (pthread_t thread : _threads) {
        unsigned long handle = static_cast<unsigned long>(thread);
        VEK_INFO("%s Join Thread 0%lx", _name.c_str(), handle);
        void* exitValue = nullptr;
        int rc = pthread_join(thread, &exitValue);
        VEK_INFO("%s Joined Thread 0%lx", _name.c_str(), handle);
        if (rc != 0) {
            VEK_ASSERT(rc == 0);
            VEK_INFO("%s Join failed", _name.c_str());
            return false;
        }
        // Null means that Process returned false; the remaining threads are still joined.
        if (!exitValue)
            result = false;
    }
    _shutdownResult = result;
    _shutdownCompleted = true;
    VEK_INFO("%s WaitShutdownCompletion done", _name.c_str());
    return result;
}

void Processor::RegisterSubProcessor(Processor& child) {
    {
        PThreadMutexLocker lock(_shutdownMutex);
        // Tested under the mutex that Shutdown holds, so a child is either listed before Shutdown
        // walks the list or finds the flag set here.
        if (!_mustShutdown) {
            PThreadMutexLocker threadsLock(_threadsMutex);
            _subProcessors.push_back(&child);
            return;
        }
    }
    // Too late to join the tree: the child stops now, with its parent. It is
    // waited for without the parent's lock, since the child's threads may ask
    // the parent whether it must shut down; the flag never clears again, so
    // nothing can change meanwhile.
    child.Shutdown();
    child.WaitShutdownCompletion();
}

bool Processor::UnRegisterSubProcessor(Processor& child) {
    PThreadMutexLocker lock(_shutdownMutex);
    // Once shutdown is requested the list stays fixed, since WaitShutdownCompletion walks it.
    if (_mustShutdown)
        return false;
    PThreadMutexLocker threadsLock(_threadsMutex);
    auto it = std::find(_subProcessors.begin(), _subProcessors.end(), &child);
    if (it == _subProcessors.end())
        return false;
    _subProcessors.erase(it);
    return true;
}
