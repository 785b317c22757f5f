/*
 * Declines every request: the update, file and link-creation calls return false without reading
 * their arguments, and the list of alive processors comes back emptied of whatever the caller had
 * in it.
 */
#include "ClientProcessorManager.h"

bool ClientProcessorManager::RequestFileDatabaseUpdate(const PeerWithState& /*peer*/, unsigned /*fromRevision*/,
                                                       unsigned /*revisionAtFirstDelta*/) {
    return false;
}

bool ClientProcessorManager::RequestFileWithProfile(const Peer& /*peer*/,
                                                    const XRequestFileWithProfile& /*request*/) {
    return false;
}

bool ClientProcessorManager::PreCreateClientProcessor(const Peer& /*peer*/) { return false; }

void ClientProcessorManager::GetAliveClientProcessors(std::vector<Peer>& peers) { peers.clear(); }
