// The configuration manager's values that change while the process runs:
// friend lists and the scan counter; and the database folder.

#include "ConfigManager.h"

#include "ConfigPlatform.h"
#include "VekTrace.h"

namespace {

// The lists are copied under their own lock and traced outside it.
void copyBuddies(std::mutex& mutex, const BuddyList& from, BuddyList& to) {
    std::lock_guard<std::mutex> lock(mutex);
    to.buddies = from.buddies;
}

}  // namespace

bool ConfigManager::SetBuddyList(const BuddyList& list) {
    copyBuddies(_buddyListMutex, list, _buddyList);
    VEK_INFO("Buddy list is cached");
    return true;
}

void ConfigManager::GetBuddyList(BuddyList& list) const {
    copyBuddies(_buddyListMutex, _buddyList, list);
}

bool ConfigManager::SetAvailableMediaBuddyList(const BuddyList& list) {
    copyBuddies(_availableMediaBuddyListMutex, list, _availableMediaBuddyList);
    VEK_INFO("Available Media Buddy list is cached");
    return true;
}

void ConfigManager::GetAvailableMediaBuddyList(BuddyList& list) const {
    copyBuddies(_availableMediaBuddyListMutex, _availableMediaBuddyList, list);
}

void ConfigManager::SetLastNumberOfFilesScanned(int count) {
    std::lock_guard<std::mutex> lock(_scanStatusMutex);
    _lastNumberOfFilesScanned = count;
}

int ConfigManager::GetLastNumberOfFilesScanned() const {
    std::lock_guard<std::mutex> lock(_scanStatusMutex);
    return _lastNumberOfFilesScanned;
}

void ConfigManager::ForceCacheRefresh() {
    if (_prefs)
        _prefs->ForceCacheRefresh();
}

// The database folder is the user folder. A failure to create it shows later,
// when the first database or file placed there cannot be made.
void ConfigManager::setDatabaseFolder() {
    SetDatabaseFolder(_userFolder);
    if (!_userFolder.IsEmpty())
        ConfigPlatform::CreatePrivateFolder(_userFolder.ToStdString());
}

VekFilePath ConfigManager::GetDatabaseFolder() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _databaseFolder;
}

void ConfigManager::SetDatabaseFolder(const VekFilePath& folder) {
    std::lock_guard<std::mutex> lock(_mutex);
    _databaseFolder = folder;
}
