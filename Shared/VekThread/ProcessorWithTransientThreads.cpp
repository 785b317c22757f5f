/*
 * Adds threads that live for one piece of work each to the fixed workers of the base class.
 * StartTransientThread lists the new handle, the helper runs TransientThreadProcess, and
 * UnregisterTransientThread then detaches and removes the handle. Once shutdown is requested, a
 * thread that cannot get the list mutex leaves its handle there for WaitShutdownCompletion to
 * join.
 */
#include "ProcessorWithTransientThreads.h"

#include "VekTrace.h"

#include <memory>
#include <unistd.h>

namespace {

// Travels to each transient thread; owns the user's argument until the thread
// hands it over to TransientThreadProcess.
struct InternalThreadArg {
    ProcessorWithTransientThreads* processor;
    std::unique_ptr<ProcessorWithTransientThreads::ThreadArg> arg;
};

constexpr useconds_t kUnregisterRetryMicroSeconds = 50 * 1000;

}  // namespace

ProcessorWithTransientThreads::ProcessorWithTransientThreads(const std::string& name,
                                                             int threadsCount)
    : Processor(name, threadsCount) {}

ProcessorWithTransientThreads::~ProcessorWithTransientThreads() = default;

bool ProcessorWithTransientThreads::StartTransientThread(ThreadArg* arg) {
    std::unique_ptr<ThreadArg> owned(arg);
    if (!IsInitialized())
        return false;
    // Held until the handle is listed, so a thread that ends at once cannot search for itself too
    // early. The shutdown flag is tested under it as well: a start either lists its thread before
    // WaitShutdownCompletion takes the mutex, or is refused.
    PThreadMutexLocker lock(_transientMutex);
    if (MustShutdown())
        return false;
    auto internalThreadArg =
        std::make_unique<InternalThreadArg>(InternalThreadArg{this, std::move(owned)});
    pthread_t thread;
    int rc = pthread_create(&thread, nullptr,
                            &ProcessorWithTransientThreads::processorWithTransientThreadsHelper,
                            internalThreadArg.get());
    if (rc != 0) {
        VEK_ASSERT(rc == 0);
        return false;
    }
    internalThreadArg.release();  // the thread owns it now
    _transientThreads.push_back(thread);
    return true;
}

void* ProcessorWithTransientThreads::processorWithTransientThreadsHelper(void* arg) {
    std::unique_ptr<InternalThreadArg> internalThreadArg(static_cast<InternalThreadArg*>(arg));
    VEK_ASSERT(internalThreadArg.get());
    if (!internalThreadArg)
        return nullptr;
    ProcessorWithTransientThreads* processor = internalThreadArg->processor;
    bool ok = processor->TransientThreadProcess(internalThreadArg->arg.release());
    processor->UnregisterTransientThread(pthread_self());
    internalThreadArg.reset();
    return ok ? reinterpret_cast<void*>(1) : nullptr;
}

bool ProcessorWithTransientThreads::TransientThreadProcess(ThreadArg* arg) {
    VEK_ASSERT(false);
    delete arg;
    return true;
}

void ProcessorWithTransientThreads::UnregisterTransientThread(pthread_t thread) {
    // Never block here: WaitShutdownCompletion holds the mutex while it joins
    // this very thread.
    while (!_transientMutex.TryLock()) {
        if (MustShutdown())
            return;
        usleep(kUnregisterRetryMicroSeconds);
    }
    for (auto it = _transientThreads.begin(); it != _transientThreads.end(); ++it) {
        if (pthread_equal(*it, thread)) {
            // Detaching and erasing under one hold of the mutex keeps the joining loop from
            // meeting a detached handle.
            pthread_detach(*it);
            _transientThreads.erase(it);
            break;
        }
    }
    _transientMutex.Unlock();
}

bool ProcessorWithTransientThreads::WaitShutdownCompletion() {
    WaitMustShutdown();
    {
        PThreadMutexLocker lock(_transientMutex);
        for (pthread_t thread : _transientThreads) {
            // No exit value is collected, so a transient thread's failure does not change the
            // result returned below.
            int rc = pthread_join(thread, nullptr);
            VEK_ASSERT(rc == 0);
        }
        // Emptied so that a repeated call does not join the same handles twice.
        _transientThreads.clear();
    }
    return Processor::WaitShutdownCompletion();
}
