#pragma once
// What every part of the friends' catalogue cache shares: the cache's one
// database file, the one mutex that guards every use of it, whether the
// cache is initialised or shutting down, and the cache's clock. The cache
// (ClientCache) owns all of these; a part holds this access for the cache's
// whole life and never outlives it.
//
// Locking: the mutex is not recursive. A part's public operation takes it
// for its own database work with one pooled connection; operations named
// ...UnderLock or ...WithoutLocking expect the caller to hold it.

#include "Processor.h"
#include "SqliteDatabase.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class ClientCacheAccess {
public:
    ClientCacheAccess(SqliteDatabase& database, const Processor& owner, std::mutex& mutex)
        : _mutex(mutex), _database(database), _owner(owner) {}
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

    std::mutex& _mutex;

private:
    SqliteDatabase& _database;
    const Processor& _owner;
};
