#pragma once
// A Processor that also runs short-lived threads, one per piece of work (for
// example one per accepted connection). A transient thread that ends on its
// own detaches itself; those still running at shutdown are joined.

#include "Processor.h"

#include <vector>

class ProcessorWithTransientThreads : public Processor {
public:
    // Base of the records handed to transient threads; users derive theirs.
    class ThreadArg {
    public:
        virtual ~ThreadArg() = default;
    };

    ProcessorWithTransientThreads(const std::string& name, int threadsCount);
    ~ProcessorWithTransientThreads() override;

    // Runs TransientThreadProcess(arg) on a new thread. Takes ownership of
    // `arg` in every case: a refused argument is deleted at once.
    bool StartTransientThread(ThreadArg* arg);

    // Joins the transient threads still running, then waits as a Processor.
    bool WaitShutdownCompletion() override;

    // The body of a transient thread; it owns `arg` and deletes it.
    virtual bool TransientThreadProcess(ThreadArg* arg);

    // Called by an ending transient thread with its own handle.
    void UnregisterTransientThread(pthread_t thread);

private:
    static void* processorWithTransientThreadsHelper(void* arg);

    PThreadMutex _transientMutex;
    std::vector<pthread_t> _transientThreads;
};
