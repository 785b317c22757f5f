#pragma once
// What the process tells itself while it runs and never stores: the two
// friend lists the account layer caches (the roster, and the friends with the
// media they make available) and the number of media files the running scan
// has seen.
//
// Thread contract: any thread; each value has its own lock, held alone and
// only for the copy. Readers get copies.

#include "BuddyList.h"

#include <mutex>

class ConfigMemoryState {
public:
    bool SetBuddyList(const BuddyList& list);
    void GetBuddyList(BuddyList& list) const;
    bool SetAvailableMediaBuddyList(const BuddyList& list);
    void GetAvailableMediaBuddyList(BuddyList& list) const;

    // Number of media files scanned so far in the running scan.
    void SetLastNumberOfFilesScanned(int count);
    int GetLastNumberOfFilesScanned() const;

private:
    mutable std::mutex _buddyListMutex;
    BuddyList _buddyList;
    mutable std::mutex _availableMediaBuddyListMutex;
    BuddyList _availableMediaBuddyList;
    mutable std::mutex _scanStatusMutex;
    int _lastNumberOfFilesScanned = 0;
};
