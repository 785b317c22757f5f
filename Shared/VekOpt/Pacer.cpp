/*
 * Measures the work since _lastMark and, once a slice is used up, sleeps for the rest that the
 * percentage demands. The mark is renewed after the sleep, so sleeping does not count as work.
 */
#include "Pacer.h"

#include "VekPortC.h"
#include "VekTrace.h"

#include <chrono>
#include <thread>

namespace {
constexpr uint32_t kMaxSleepMs = 1000;
}

Pacer::Pacer(uint32_t percent, uint32_t timeSlice)
    : _percent(percent), _timeSlice(timeSlice), _lastMark(_Port_GetMilliSeconds()) {
    VEK_ASSERT(_percent > 0 && _percent <= 100);
    VEK_ASSERT(_timeSlice > 0);
}

void Pacer::PaceMe(const std::function<void()>& beforeSleep) {
    const uint32_t elapsed = _Port_GetMilliSeconds() - _lastMark;
    if (elapsed < _timeSlice)
        return;
    // A percent of 0 was traced at construction; pace it like 1 percent
    // rather than divide by zero.
    const uint32_t percent = _percent == 0 ? 1 : _percent;
    // Work of 50 ms at 25 percent should fill 200 ms, so 150 are slept. 64 bits keep the product
    // from overflowing after a long gap.
    uint64_t sleepMs = static_cast<uint64_t>(elapsed) * 100 / percent;
    sleepMs = sleepMs > elapsed ? sleepMs - elapsed : 0;
    if (sleepMs > kMaxSleepMs)
        sleepMs = kMaxSleepMs;
    if (sleepMs > 0) {
        if (beforeSleep)
            beforeSleep();
        std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
    }
    _lastMark = _Port_GetMilliSeconds();
}

void Pacer::SetPercent(uint32_t percent) {
    _percent = percent;
    VEK_ASSERT(_percent > 0 && _percent <= 100);
}
