/*
 * Runs a one-thread processor that waits for shutdown and answers the catalogue cache's deletion
 * and signature calls without touching any data. Those calls expect Initialize() to have
 * succeeded: before that they log an error, and the ones with a result return false. Building a
 * friend's link ahead of time is passed on to the client processor manager.
 */
#include "ClientContentCache.h"

#include "ClientProcessorManager.h"

#include "VekTrace.h"

ClientContentCache::ClientContentCache(ClientProcessorManager& manager, ClientCache& clientCache,
                                       const VekFilePath& databaseFolder, unsigned long maxCacheSizeMB)
    : Processor("ClientContentCache", 1),
      _clientProcessorManager(manager),
      _clientCache(clientCache),
      _databasePath(databaseFolder),
      _maxCacheSizeMB(maxCacheSizeMB) {
    // The member starts as the folder and becomes the file's path here; nothing is opened.
    VekPathUtils::AppendToPath(_databasePath, VekFilePath(kFileName));
}

ClientContentCache::~ClientContentCache() = default;

bool ClientContentCache::Initialize() {
    VEK_INFO("ClientContentCache:Initialize() starts");
    // A repeated call succeeds without initializing the base class a second time.
    if (IsInitialized())
        return true;
    if (!Processor::Initialize())
        return false;
    VEK_INFO("ClientContentCache:Initialize() done");
    return true;
}

bool ClientContentCache::Process(int /*threadIndex*/) {
    WaitMustShutdown();
    return true;
}

bool ClientContentCache::DeleteFromCache(uint32_t /*peerId*/) {
    if (!IsInitialized()) {
        VEK_ERROR("DeleteFromCache invoked before initialization of ClientContentCache");
        return false;
    }
    // With nothing stored, the friend's content counts as deleted.
    return true;
}

void ClientContentCache::DeleteFromCache(uint32_t /*peerId*/, const std::vector<uint32_t>& /*remoteIds*/) {
    if (!IsInitialized())
        VEK_ERROR("DeleteFromCache invoked before initialization of ClientContentCache");
}

bool ClientContentCache::UpdatePeerDatabaseSignature(uint32_t /*peerId*/, int32_t /*databaseSignature*/) {
    if (!IsInitialized()) {
        VEK_ERROR("UpdatePeerDatabaseSignature invoked before initialization of ClientContentCache");
        return false;
    }
    return true;
}

// Works before Initialize() too, as it uses only the manager.
bool ClientContentCache::PreCreateClientProcessor(const Peer& peer) {
    return _clientProcessorManager.PreCreateClientProcessor(peer);
}
