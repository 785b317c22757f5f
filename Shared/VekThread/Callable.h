#pragma once
// A unit of work handed to an event loop. Whoever receives a callable owns it:
// it runs it at most once and deletes it afterwards; a callable that is
// dropped is deleted without being run, so the destructor must release
// everything the callable holds whether Call() ran or not.

class Callable {
public:
    virtual ~Callable() = default;
    virtual void Call() = 0;
};
