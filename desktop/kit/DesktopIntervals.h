#pragma once
// The long waits of the desktop, in one table. A test scales them all down
// by one divisor, so that a check of an hourly timer does not wait an hour;
// the program itself never changes the scale.

enum class DesktopInterval {
    ProbeLimit,      //  5000 ms: the web proxy check's answer
    TenSeconds,      // 10000 ms
    FifteenSeconds,  // 15000 ms
    ThirtySeconds,   // 30000 ms
    OneMinute,       // 60000 ms
    FiveMinutes,     // 300000 ms
    OneHour,         // 3600000 ms
};

// The interval in milliseconds, divided by the scale (never below 1 ms).
int DesktopIntervalMs(DesktopInterval interval);
// The interval as the program uses it, whatever the scale.
int DesktopIntervalFullMs(DesktopInterval interval);

// Multiplies every interval by `multiplier` and divides it by `divisor`
// (1 and 1 restore them): a test on a build slower than the program's
// lengthens the limits that measure the program's own speed. Values below 1
// count as 1.
void SetDesktopIntervalScaleForTest(int divisor, int multiplier = 1);
