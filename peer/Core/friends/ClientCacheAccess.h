#pragma once
// What every part of the friends' catalogue cache shares: the cache's one
// database file, the one mutex that guards every use of it, whether the
// cache is initialised or shutting down, the cache's clock and the count of
// changes to the friends' files. The cache (ClientCache) owns all of these;
// a part holds this access for the cache's whole life and never outlives it.
//
// Locking: the mutex is not recursive. A part's public operation takes it
// for its own database work with one pooled connection; operations named
// ...UnderLock or ...WithoutLocking expect the caller to hold it.

#include "FileChanges.h"
#include "Processor.h"
#include "SqliteDatabase.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class ClientCacheAccess {
public:
    ClientCacheAccess(SqliteDatabase& database, const Processor& owner, std::mutex& mutex, FileChanges& fileChanges)
        : _mutex(mutex), _database(database), _owner(owner), _fileChanges(fileChanges) {}
    ClientCacheAccess(const ClientCacheAccess&) = delete;
    ClientCacheAccess& operator=(const ClientCacheAccess&) = delete;

    bool IsInitialized() const { return _owner.IsInitialized(); }

protected:
    ~ClientCacheAccess() = default;

    Database* GetDatabase() { return _database.GetDatabase(); }
    const std::atomic<bool>& MustShutdown() const { return _owner.MustShutdown(); }
    // Seconds since 1970 as the stored dates count them (the pinned test time
    // when one is pinned).
    static int32_t now();

    // Marks a change to the friend's files (their rows or media parts),
    // before it is made; the caller holds the mutex. What is kept from the
    // files, such as a count, holds only while fileChanges() stays the same;
    // the friend's open readers take what they still need first.
    void filesChanged(uint32_t peerId) { _fileChanges.Mark(peerId); }
    uint64_t fileChanges() const { return _fileChanges.Count(); }
    FileChanges& fileChangeLog() { return _fileChanges; }

    std::mutex& _mutex;

private:
    SqliteDatabase& _database;
    const Processor& _owner;
    FileChanges& _fileChanges;  // guarded by the mutex
};
