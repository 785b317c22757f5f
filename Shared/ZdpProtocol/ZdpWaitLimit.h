#pragma once
// The time limit of a listener's wait, on the millisecond clock: a time-out
// in milliseconds, or no limit at all (every bit set).

#include "PThreadUtils.h"
#include "VekPortC.h"
#include "ZdpTransportTypes.h"

#include <cstdint>

class ZdpWaitLimit {
public:
    static constexpr unsigned long kNoLimit = Zdp::kNoTimeLimit;

    explicit ZdpWaitLimit(unsigned long timeoutMilliSeconds)
        : _timeout(timeoutMilliSeconds), _start(_Port_GetMilliSeconds()) {}

    bool HasLimit() const { return _timeout != kNoLimit; }
    bool Passed() const { return Remaining() == 0; }
    // Milliseconds left; 0 once the time-out has passed.
    unsigned long Remaining() const {
        const unsigned long elapsed = _Port_GetMilliSeconds() - _start;
        return elapsed >= _timeout ? 0 : _timeout - elapsed;
    }

    // Waits on `condition` (with `mutex` held) while `nothingYet()` holds and
    // time remains; without a limit it looks again at least every 10 s. True
    // when `nothingYet()` no longer holds.
    template <class Predicate>
    bool WaitWhile(PThreadCondition& condition, PThreadMutex& mutex, Predicate nothingYet) const {
        while (nothingYet()) {
            if (HasLimit() && Passed())
                return false;
            unsigned long step = HasLimit() ? Remaining() : kUnlimitedStep;
            if (step > kLongestWait)
                step = kLongestWait;
            condition.Wait(mutex, static_cast<unsigned>(step));
        }
        return true;
    }

private:
    static constexpr unsigned long kUnlimitedStep = 10000;
    // Longest single wait PThreadCondition takes.
    static constexpr unsigned long kLongestWait = 4293967;

    const unsigned long _timeout;
    const uint32_t _start;
};
