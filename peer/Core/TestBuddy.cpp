/*
 * Gives the demo friend a fixed catalogue signature and revision, no load, and an id hashed from
 * its own peer identity, while requests for a catalogue, a file or a stream report that there is
 * none.
 */
#include "TestBuddy.h"

#include "ClientCache.h"

TestBuddy* TheTestBuddy = nullptr;

TestBuddy::TestBuddy(const char* screenName, const char* location) : PeerWithState(screenName, location) {
    peerState.databaseSignature = kDatabaseSignature;
    peerState.databaseRevision = kDatabaseRevision;
    peerState.peerLoad = 0;
    _peerId = ClientCache::HashPeer(peer);
}

const XFileSetDelta* TestBuddy::GetXFileSetDelta() { return nullptr; }

const XFile* TestBuddy::GetXFile(uint32_t /*fileId*/) { return nullptr; }

bool TestBuddy::StreamFile(uint32_t /*fileId*/, uint64_t /*offset*/, XRequestType /*requestType*/,
                           CacheOutputStream& /*stream*/) {
    return false;
}
