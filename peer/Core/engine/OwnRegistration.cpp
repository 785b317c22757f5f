/*
 * Keeps one process-wide listener, replaced and called under the same mutex; a listener that
 * itself calls Listen or Announce would deadlock.
 */
#include "OwnRegistration.h"

#include <mutex>
#include <utility>

namespace {

std::mutex g_mutex;
OwnRegistration::Listener g_listener;

}  // namespace

namespace OwnRegistration {

void Listen(Listener listener) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_listener = std::move(listener);
}

void Announce() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_listener)
        g_listener();
}

}  // namespace OwnRegistration
