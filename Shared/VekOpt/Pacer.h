#pragma once
// Keeps a long-running loop (folder scans, imports, thumbnail work, large
// listings) to a share of one processor: after each time slice of work,
// PaceMe sleeps long enough for the work to make up `percent` of the time.

#include <cstdint>
#include <functional>

class Pacer {
public:
    // percent 1..100 and a non-zero slice in milliseconds; other values are
    // traced as broken expectations and the pacer is built all the same.
    Pacer(uint32_t percent, uint32_t timeSlice);

    // Called often from the loop; returns at once until a slice has passed,
    // then sleeps (at most one second). `beforeSleep`, when given, runs just
    // before a sleep: a loop lets go of what others may wait for.
    void PaceMe(const std::function<void()>& beforeSleep = {});

    // The share may change between calls (a long import raises it as it
    // grows); a value outside 1..100 is traced like the constructor's.
    void SetPercent(uint32_t percent);
    uint32_t GetPercent() const { return _percent; }

private:
    uint32_t _percent;
    uint32_t _timeSlice;
    uint32_t _lastMark;
};
