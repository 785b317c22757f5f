/*
 * Keeps the process's one desktop bridge behind a mutex; getting it returns a shared pointer, so a
 * caller's bridge survives its replacement.
 */
#include "UiWrapperInterface.h"

#include <mutex>

namespace {

std::mutex g_uiWrapperMutex;
std::shared_ptr<UiWrapperInterface> g_uiWrapper;  // guarded by g_uiWrapperMutex

}  // namespace

void SetUiWrapper(std::shared_ptr<UiWrapperInterface> wrapper) {
    std::lock_guard<std::mutex> lock(g_uiWrapperMutex);
    g_uiWrapper = std::move(wrapper);
}

std::shared_ptr<UiWrapperInterface> GetUiWrapper() {
    std::lock_guard<std::mutex> lock(g_uiWrapperMutex);
    return g_uiWrapper;
}
