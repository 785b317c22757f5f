#pragma once
// The cache of the bytes of friends' media already fetched for local
// players, a processor named "ClientContentCache" with one thread, owned by
// the friends' catalogue cache. The catalogue side tells it when a friend's
// content must go: the friend was forgotten, some of its files were deleted,
// or its catalogue changed identity (signature).
//
// Its stores are not part of this program yet: nothing is ever cached, so
// there is never anything to drop.
//
// Lock order: this object never takes the catalogue cache's mutex while it
// holds its own, and the catalogue cache calls it without holding its own
// (except Initialize, during the catalogue cache's own).

#include "Processor.h"
#include "VekFilePath.h"

#include <cstdint>
#include <vector>

class ClientCache;
class Peer;
class ClientProcessorManager;

class ClientContentCache : public Processor {
public:
    static constexpr const char* kFileName = "ClientContent.db";

    ClientContentCache(ClientProcessorManager& manager, ClientCache& clientCache, const VekFilePath& databaseFolder,
                       unsigned long maxCacheSizeMB);
    ~ClientContentCache() override;

    bool Initialize() override;
    bool Process(int threadIndex) override;

    // Everything cached for the friend; false when it could not be deleted.
    virtual bool DeleteFromCache(uint32_t peerId);
    // The cached content of those files of the friend.
    virtual void DeleteFromCache(uint32_t peerId, const std::vector<uint32_t>& remoteIds);
    // Records the friend's catalogue signature, dropping its content when it changed.
    virtual bool UpdatePeerDatabaseSignature(uint32_t peerId, int32_t databaseSignature);
    // Has the friend's link built ahead of the first request (a player opened
    // the friend's library); true when one exists afterwards.
    virtual bool PreCreateClientProcessor(const Peer& peer);

    const VekFilePath& GetDatabasePath() const { return _databasePath; }
    unsigned long GetMaxCacheSizeMB() const { return _maxCacheSizeMB; }

protected:
    ClientProcessorManager& _clientProcessorManager;
    ClientCache& _clientCache;
    VekFilePath _databasePath;
    const unsigned long _maxCacheSizeMB;
};
