/*
 * Hands out counted slots for open descriptors so that connections stop short of the process's
 * open-file limit. A request for a slot goes through takeLocked, which asks capacityLocked for the
 * present allowance and compares it with the slots already out; the Slot it returns lowers that
 * count again when released or destroyed. One mutex guards the counters, and the methods whose
 * names end in Locked expect their caller to hold it.
 */
#include "DescriptorBudget.h"

#include "VekDescriptors.h"
#include "VekTrace.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <sys/resource.h>

namespace {

// The soft open-file limit; the largest count when there is none.
unsigned long currentLimit() {
    rlimit limit{};
    // The comparison with ULONG_MAX matters where rlim_t is wider than unsigned long: the cast
    // below would cut off its high bits.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > ULONG_MAX)
        return ULONG_MAX;
    return static_cast<unsigned long>(limit.rlim_cur);
}

}  // namespace

// At a limit of 1024 the reserve is 256, a quarter; at 200 it is 64, since a quarter would be only
// 50; at 100 it is 50, because half the limit caps it.
unsigned long DescriptorBudget::ReserveFor(unsigned long limit) {
    return std::min(limit / 2, std::max(kLeastReserve, limit / 4));
}

DescriptorBudget& DescriptorBudget::Process() {
    static DescriptorBudget budget;
    return budget;
}

int DescriptorBudget::RaiseOpenFileLimitAndSize() {
    int error = 0;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        error = errno;
    } else if (limit.rlim_cur != limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            error = errno;
    }
    // Sizing goes on after an error too, from whatever limit is in force.
    DescriptorBudget& budget = Process();
    const unsigned long granted = currentLimit();
    budget.SizeFromLimit(granted);
    VEK_INFO("Open files: up to %lu; the local servers' connections may hold %lu of them, and leave %lu beside "
             "what the program holds itself",
             granted, budget.Capacity(), kLeastReserve);
    return error;
}

void DescriptorBudget::SizeFromLimit(unsigned long limit) {
    std::lock_guard<std::mutex> lock(_mutex);
    _limit = limit;
    _capacity = limit - ReserveFor(limit);
    _counted = {};
    _sized = true;
}

void DescriptorBudget::SetCapacity(unsigned long connections) {
    std::lock_guard<std::mutex> lock(_mutex);
    _limit = 0;
    _capacity = connections;
    _sized = true;
}

void DescriptorBudget::sizeFromCurrentLimitLocked() {
    if (_sized)
        return;
    _limit = currentLimit();
    _capacity = _limit - ReserveFor(_limit);
    _counted = {};
    _sized = true;
}

unsigned long DescriptorBudget::capacityLocked(bool recount) {
    sizeFromCurrentLimitLocked();
    if (_limit == 0)
        return _capacity;
    const auto now = std::chrono::steady_clock::now();
    if (recount || now - _counted >= kRecountInterval) {
        // What is open beside the connections' slots is the program's own.
        // Without a descriptor to count with, the last count stands.
        const long open = VekOpenDescriptorCount();
        if (open >= 0) {
            // When no more descriptors are open than slots are held, the difference stops at 0
            // instead of wrapping round.
            _own = static_cast<unsigned long>(open) > _held ? static_cast<unsigned long>(open) - _held : 0;
            _counted = now;
        }
    }
    const unsigned long kept = _own + kLeastReserve;
    // With a limit of 256 _capacity is 192; if the program holds 100 itself, 164 are kept and the
    // connections get 92.
    return kept >= _limit ? 0 : std::min(_capacity, _limit - kept);
}

unsigned long DescriptorBudget::Capacity() {
    std::lock_guard<std::mutex> lock(_mutex);
    return capacityLocked(true);
}

unsigned long DescriptorBudget::MostCapacity() {
    std::lock_guard<std::mutex> lock(_mutex);
    sizeFromCurrentLimitLocked();
    return _capacity;
}

unsigned long DescriptorBudget::Held() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _held;
}

DescriptorBudget::Slot DescriptorBudget::takeLocked(bool replacing) {
    const unsigned long capacity = capacityLocked(false);
    // The replacement share is one slot at least, as long as another is left.
    const unsigned long room = capacity < 2 ? 0 : std::max(1UL, capacity / kReplacementShare);
    // With a capacity of 80 the room is 10: a plain request is refused once 70 are held, a
    // replacing one once 80 are. The capacity can shrink below _held between calls, hence the >=
    // that follows.
    const unsigned long usable = replacing ? capacity : capacity - room;
    if (_held >= usable)
        return Slot();
    ++_held;
    return Slot(this);
}

DescriptorBudget::Slot DescriptorBudget::TryTake() {
    std::lock_guard<std::mutex> lock(_mutex);
    return takeLocked(false);
}

DescriptorBudget::Slot DescriptorBudget::TryTakeReplacing() {
    std::lock_guard<std::mutex> lock(_mutex);
    return takeLocked(true);
}

// Takes the mutex itself, so a slot must not be released by code that already holds it.
void DescriptorBudget::give() {
    std::lock_guard<std::mutex> lock(_mutex);
    --_held;
}

DescriptorBudget::Slot& DescriptorBudget::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        // The slot held so far goes back first; without the self check, self-assignment would give
        // back a slot still in use.
        Release();
        _budget = other._budget;
        other._budget = nullptr;
    }
    return *this;
}

void DescriptorBudget::Slot::Release() {
    if (_budget)
        _budget->give();
    // Cleared so that a later Release, the destructor's included, does not lower _held twice.
    _budget = nullptr;
}
