/*
 * Holds two totals behind one mutex, so that updates from several threads are not lost.
 */
#include "PeerCounters.h"

#include "VekTrace.h"

PeerCounters PeerCounters::_gInstance;

// Parentheses give two zeroed entries, for ids 0 and 1; braces would hold the values 2 and 0.
PeerCounters::PeerCounters() : _counters(2, 0) {}

bool PeerCounters::isKnown(int counterId) const {
    VEK_ASSERT((counterId >= 0) && (counterId < (int) _counters.size()));
    return counterId >= 0 && counterId < static_cast<int>(_counters.size());
}

int PeerCounters::GetCounter(int counterId) {
    std::lock_guard<std::mutex> lock(_mutex);
    return isKnown(counterId) ? _counters[static_cast<size_t>(counterId)] : 0;
}

void PeerCounters::UpdateCounter(int counterId, int delta) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (isKnown(counterId))
        _counters[static_cast<size_t>(counterId)] += delta;
}
