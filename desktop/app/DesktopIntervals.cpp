/*
 * Turns a named interval into milliseconds from a fixed table, divided by a process-wide divisor
 * that is 1 unless a test raises it.
 */
#include "DesktopIntervals.h"

#include <algorithm>
#include <atomic>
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

}  // namespace

int DesktopIntervalFullMs(DesktopInterval interval) {
    for (const IntervalRow& row : kIntervals) {
        if (row.interval == interval)
            return row.milliSeconds;
    }
    // An interval without a row gives 0, which DesktopIntervalMs lifts to 1.
    return 0;
}

int DesktopIntervalMs(DesktopInterval interval) {
    // The division drops the remainder, and the floor keeps a timer from getting 0: 5000 / 10000
    // becomes 1.
    return std::max(1, DesktopIntervalFullMs(interval) / g_divisor.load());
}

void SetDesktopIntervalScaleForTest(int divisor) {
    // Zero and negative values become 1, so the division above cannot fail.
    g_divisor = std::max(1, divisor);
}
