#pragma once
// A unit of work handed to an event loop. Whoever receives a callable owns it:
// it runs it at most once and deletes it afterwards; a callable that is
// dropped is deleted without being run, so the destructor must release
// everything the callable holds whether Call() ran or not.

#include <functional>
#include <utility>

class Callable {
public:
    virtual ~Callable() = default;
    virtual void Call() = 0;
};

// Runs a function on the thread of the loop it is queued to.
class FunctionCallable : public Callable {
public:
    explicit FunctionCallable(std::function<void()> function) : _function(std::move(function)) {}
    void Call() override { _function(); }

private:
    std::function<void()> _function;
};
