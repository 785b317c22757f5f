// The friend lists and the scan counter, kept in memory while the process runs.

#include "ConfigMemoryState.h"

#include "VekTrace.h"

namespace {

// The lists are copied under their own lock and traced outside it.
void copyBuddies(std::mutex& mutex, const BuddyList& from, BuddyList& to) {
    std::lock_guard<std::mutex> lock(mutex);
    to.buddies = from.buddies;
}

}  // namespace

bool ConfigMemoryState::SetBuddyList(const BuddyList& list) {
    copyBuddies(_buddyListMutex, list, _buddyList);
    VEK_INFO("Buddy list is cached");
    return true;
}

void ConfigMemoryState::GetBuddyList(BuddyList& list) const {
    copyBuddies(_buddyListMutex, _buddyList, list);
}

bool ConfigMemoryState::SetAvailableMediaBuddyList(const BuddyList& list) {
    copyBuddies(_availableMediaBuddyListMutex, list, _availableMediaBuddyList);
    VEK_INFO("Available Media Buddy list is cached");
    return true;
}

void ConfigMemoryState::GetAvailableMediaBuddyList(BuddyList& list) const {
    copyBuddies(_availableMediaBuddyListMutex, _availableMediaBuddyList, list);
}

void ConfigMemoryState::SetLastNumberOfFilesScanned(int count) {
    std::lock_guard<std::mutex> lock(_scanStatusMutex);
    _lastNumberOfFilesScanned = count;
}

int ConfigMemoryState::GetLastNumberOfFilesScanned() const {
    std::lock_guard<std::mutex> lock(_scanStatusMutex);
    return _lastNumberOfFilesScanned;
}
