#pragma once
// The one clock the engine and the desktop read. It has two readings:
//   - steady: milliseconds on the monotonic clock, for time-outs, paces and
//     waits; never set back when the user changes the date;
//   - wall: seconds since 1970 (UTC), for what is stored, sent or shown with
//     a date (catalogue revisions, cache use times, the HTTP "Date" header,
//     the clock check of the diagnostics).
// The system's clock is in use unless a test installs a VekTestClock. Both
// readings are safe from any thread, also while a test moves the clock.

#include <atomic>
#include <cstdint>
#include <ctime>

class VekClock {
public:
    virtual ~VekClock() = default;

    // Milliseconds on a 32-bit counter that wraps about every 49.7 days.
    // Elapsed time is the unsigned difference of two readings.
    virtual uint32_t SteadyMilliSeconds() const = 0;
    // Seconds since 1970; -1 when the clock cannot be read.
    virtual time_t WallSeconds() const = 0;
};

// The clock in use (the system's unless another is installed).
const VekClock& TheClock();

// Puts `clock` in use (nullptr: the system's again) and returns the one in use
// before. The clock must outlive its use; readers on other threads may still
// be reading the one replaced, so the caller keeps that alive too.
const VekClock* InstallClock(const VekClock* clock);

// The system's monotonic and wall clocks.
class VekSystemClock final : public VekClock {
public:
    uint32_t SteadyMilliSeconds() const override;
    time_t WallSeconds() const override;
};

// A clock tests set. Each reading follows the system's until set:
//   - steady: shifted (it goes on running from the value set, for example
//     just before the 32-bit wrap) or frozen (it stands still, so a test steps
//     it instead of waiting for real time to pass);
//   - wall: pinned to a value until released.
class VekTestClock final : public VekClock {
public:
    uint32_t SteadyMilliSeconds() const override;
    time_t WallSeconds() const override;

    // The steady reading is `now` at the moment of the call and runs on.
    void ShiftSteadyTo(uint32_t now);
    // The steady reading stands still at `now`.
    void FreezeSteadyAt(uint32_t now);
    // The steady reading follows the system's again.
    void ReleaseSteady();

    // The wall reading stands at `seconds` (any value, -1 included).
    void PinWall(time_t seconds);
    // The wall reading follows the system's again.
    void ReleaseWall();

    // Both readings follow the system's again.
    void Release() {
        ReleaseSteady();
        ReleaseWall();
    }

private:
    // One word per reading, so a reader never sees half of a change.
    std::atomic<uint32_t> _steadyShift{0};
    // Bit 32 set: the steady reading stands still at the low 32 bits.
    std::atomic<uint64_t> _steadyFrozen{0};
    // kWallFollows: the system's wall clock.
    static constexpr int64_t kWallFollows = INT64_MIN;
    std::atomic<int64_t> _wall{kWallFollows};
};

// The test clock of a test program: installed in place of the system's at
// its first use, and reading the system's until a test sets it. Tests that
// set it release it again when they end.
VekTestClock& TheTestClock();
