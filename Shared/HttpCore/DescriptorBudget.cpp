#include "DescriptorBudget.h"

#include "VekTrace.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <sys/resource.h>

namespace {

// The soft open-file limit; the largest count when there is none.
unsigned long currentLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > ULONG_MAX)
        return ULONG_MAX;
    return static_cast<unsigned long>(limit.rlim_cur);
}

}  // namespace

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
    DescriptorBudget& budget = Process();
    const unsigned long granted = currentLimit();
    budget.SizeFromLimit(granted);
    VEK_INFO("Open files: up to %lu; the local servers' connections may hold %lu of them", granted,
             budget.Capacity());
    return error;
}

void DescriptorBudget::SizeFromLimit(unsigned long limit) { SetCapacity(limit - ReserveFor(limit)); }

void DescriptorBudget::SetCapacity(unsigned long connections) {
    std::lock_guard<std::mutex> lock(_mutex);
    _capacity = connections;
    _sized = true;
}

void DescriptorBudget::sizeFromCurrentLimitLocked() {
    if (_sized)
        return;
    const unsigned long limit = currentLimit();
    _capacity = limit - ReserveFor(limit);
    _sized = true;
}

unsigned long DescriptorBudget::Capacity() {
    std::lock_guard<std::mutex> lock(_mutex);
    sizeFromCurrentLimitLocked();
    return _capacity;
}

unsigned long DescriptorBudget::Held() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _held;
}

DescriptorBudget::Slot DescriptorBudget::TryTake() {
    std::lock_guard<std::mutex> lock(_mutex);
    sizeFromCurrentLimitLocked();
    if (_held >= _capacity)
        return Slot();
    ++_held;
    return Slot(this);
}

void DescriptorBudget::give() {
    std::lock_guard<std::mutex> lock(_mutex);
    --_held;
}

DescriptorBudget::Slot& DescriptorBudget::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        Release();
        _budget = other._budget;
        other._budget = nullptr;
    }
    return *this;
}

void DescriptorBudget::Slot::Release() {
    if (_budget)
        _budget->give();
    _budget = nullptr;
}
