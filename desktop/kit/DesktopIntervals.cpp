/*
 * Looks up a wait in a fixed table and scales it by a multiplier and a divisor that the whole
 * process shares.
 */
#include "DesktopIntervals.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>

namespace {

struct IntervalRow {
    DesktopInterval interval;
    int milliSeconds;
};

constexpr IntervalRow kIntervals[] = {
    {DesktopInterval::ProbeLimit, 5000},       {DesktopInterval::TenSeconds, 10000},
    {DesktopInterval::FifteenSeconds, 15000},  {DesktopInterval::ThirtySeconds, 30000},
    {DesktopInterval::OneMinute, 60000},       {DesktopInterval::FiveMinutes, 300000},
    {DesktopInterval::OneHour, 3600000},
};

std::atomic<int> g_divisor{1};
std::atomic<int> g_multiplier{1};

}  // namespace

int DesktopIntervalFullMs(DesktopInterval interval) {
    for (const IntervalRow& row : kIntervals) {
        if (row.interval == interval)
            return row.milliSeconds;
    }
    // An interval without a row gives 0, which DesktopIntervalMs raises to 1.
    return 0;
}

int DesktopIntervalMs(DesktopInterval interval) {
    // 64 bits: the longest interval times a test's multiplier passes int.
    const long long stretched =
        static_cast<long long>(DesktopIntervalFullMs(interval)) * g_multiplier.load();
    // One hour times 1000 is 3600000000, which is cut to INT_MAX; 5000 divided by 10000 is 0,
    // which becomes 1.
    return static_cast<int>(std::clamp<long long>(stretched / g_divisor.load(), 1, INT_MAX));
}

void SetDesktopIntervalScaleForTest(int divisor, int multiplier) {
    // The lower bound of 1 also keeps the division above from dividing by zero.
    g_divisor = std::max(1, divisor);
    g_multiplier = std::max(1, multiplier);
}
