#include "VekClock.h"

namespace {

constexpr uint64_t kFrozen = uint64_t(1) << 32;

uint32_t monotonicMilliSeconds() {
    // The monotonic clock keeps every property of the counter (wrap, signed
    // differences) without jumping when the wall clock is set back.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

const VekSystemClock g_systemClock;
// Constant-initialised, so a reading during static initialisation of another
// library already finds the system's clock.
std::atomic<const VekClock*> g_clock{&g_systemClock};

}  // namespace

const VekClock& TheClock() { return *g_clock.load(std::memory_order_acquire); }

const VekClock* InstallClock(const VekClock* clock) {
    return g_clock.exchange(clock != nullptr ? clock : &g_systemClock, std::memory_order_acq_rel);
}

uint32_t VekSystemClock::SteadyMilliSeconds() const { return monotonicMilliSeconds(); }

time_t VekSystemClock::WallSeconds() const { return std::time(nullptr); }

uint32_t VekTestClock::SteadyMilliSeconds() const {
    const uint64_t frozen = _steadyFrozen.load(std::memory_order_relaxed);
    if (frozen & kFrozen)
        return static_cast<uint32_t>(frozen);
    return monotonicMilliSeconds() + _steadyShift.load(std::memory_order_relaxed);
}

time_t VekTestClock::WallSeconds() const {
    const int64_t wall = _wall.load(std::memory_order_relaxed);
    return wall == kWallFollows ? std::time(nullptr) : static_cast<time_t>(wall);
}

void VekTestClock::ShiftSteadyTo(uint32_t now) {
    _steadyShift.store(now - monotonicMilliSeconds(), std::memory_order_relaxed);
    _steadyFrozen.store(0, std::memory_order_relaxed);
}

void VekTestClock::FreezeSteadyAt(uint32_t now) {
    _steadyFrozen.store(kFrozen | now, std::memory_order_relaxed);
}

void VekTestClock::ReleaseSteady() {
    _steadyShift.store(0, std::memory_order_relaxed);
    _steadyFrozen.store(0, std::memory_order_relaxed);
}

void VekTestClock::PinWall(time_t seconds) {
    _wall.store(static_cast<int64_t>(seconds), std::memory_order_relaxed);
}

void VekTestClock::ReleaseWall() { _wall.store(kWallFollows, std::memory_order_relaxed); }

VekTestClock& TheTestClock() {
    // Never destroyed: threads a test leaves behind may read it during exit.
    static VekTestClock* const clock = [] {
        auto* created = new VekTestClock;
        InstallClock(created);
        return created;
    }();
    return *clock;
}
