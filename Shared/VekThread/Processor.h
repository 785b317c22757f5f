#pragma once
// A named owner of a fixed number of worker threads, each running Process with
// its own index, stopped cooperatively: Shutdown sets a flag for good and wakes
// every waiter, and each worker returns once it sees the flag. Processors form
// a tree: a parent shuts its registered children down with it and waits for
// them before it joins its own threads.
//
// Lock order: the shutdown mutex before the thread-list mutex.

#include "PThreadUtils.h"

#include <atomic>
#include <string>
#include <vector>

class Processor {
public:
    Processor(const std::string& name, int threadsCount);
    // Neither stops nor joins: the owner calls Shutdown and
    // WaitShutdownCompletion before destroying a started processor.
    virtual ~Processor();
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    // Subclasses override it for their own set-up and call it.
    virtual bool Initialize();
    bool IsInitialized() const { return _initialized.load(); }

    // Initializes when needed, then starts the worker threads; a processor
    // starts once. The flag has no effect.
    bool Startup(bool ignored);

    // True once Startup has made at least one thread, which
    // WaitShutdownCompletion then joins.
    bool HasThreads();

    // Requests shutdown of this processor and, last registered first, of its
    // sub-processors.
    virtual void Shutdown();

    // The shutdown request, read without a lock after synchronising with the
    // shutdown mutex; once true it stays true.
    const std::atomic<bool>& MustShutdown() const;
    void WaitMustShutdown();
    // The sleep between rounds of work: waits at most about `seconds` seconds
    // (between seconds - 1 and seconds) and returns whether shutdown was asked.
    bool WaitMustShutdownOrTimeout(long seconds);
    // Ends the round wait under way, or else the next one, at once: work
    // that fell due early (an answer that asks for a follow-up) is done
    // without waiting the round out. Any thread; wakes of one round merge.
    void WakeRound();

    // Waits for the sub-processors, in registration order, then joins the
    // threads; the work is done once and its result kept.
    virtual bool WaitShutdownCompletion();

    // The body of each worker thread; its result is the thread's success.
    virtual bool Process(int threadIndex);

    // The parent does not own its children. A child registered after
    // Shutdown is shut down and waited for before the call returns, without
    // any lock of the parent held.
    void RegisterSubProcessor(Processor& child);
    bool UnRegisterSubProcessor(Processor& child);

    const std::string& GetName() const { return _name; }

private:
    static void* processorThreadHelper(void* arg);

    const std::string _name;
    const int _threadsCount;
    std::atomic<bool> _initialized{false};
    // Written under _shutdownMutex; atomic so that MustShutdown's unlocked
    // readers never race with the writer.
    std::atomic<bool> _mustShutdown{false};
    bool _roundWake = false;  // under _shutdownMutex
    bool _shutdownCompleted = false;
    bool _shutdownResult = false;
    PThreadCondition _shutdownCondition;
    mutable PThreadMutex _shutdownMutex;
    PThreadMutex _threadsMutex;
    std::vector<pthread_t> _threads;
    std::vector<Processor*> _subProcessors;
};
