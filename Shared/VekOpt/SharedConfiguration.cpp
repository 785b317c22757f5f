/*
 * Holds one process-wide source pointer, swapped atomically by Install and asked afresh by Get, so
 * answers are not cached here.
 */
#include "SharedConfiguration.h"

#include <atomic>

namespace SharedConfiguration {

namespace {

std::atomic<Source> g_source{nullptr};

}  // namespace

Source Install(Source source) { return g_source.exchange(source); }

Current Get() {
    // Loaded once, so the null test and the call use the same pointer.
    const Source source = g_source.load();
    return source != nullptr ? source() : Current();
}

bool NetworkProxyOn() {
    const Current current = Get();
    return current.proxy != nullptr && current.proxy->IsNetworkProxyOn();
}

}  // namespace SharedConfiguration
