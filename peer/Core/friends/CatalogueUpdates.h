#pragma once
// Keeping friends' catalogues current in the catalogue cache: the pass that
// asks lagging friends for their changes, the check of a catalogue's
// signature, and the application of the deltas the friends send, one
// transaction per delta so that a revision is either wholly cached or not at
// all.
//
// Thread contract: any thread; the update pass runs on the cache's own
// thread. Each operation takes the cache's mutex for its database work; the
// friend links and the content cache are called without it.

#include "ClientCacheAccess.h"
#include "FriendList.h"
#include "Peer.h"
#include "XFileSetDelta.h"

#include <cstdint>
#include <functional>
#include <memory>

class FriendLinkRequests;
class FriendSources;

class CatalogueUpdates : public ClientCacheAccess {
public:
    CatalogueUpdates(SqliteDatabase& database, const Processor& owner, std::mutex& mutex, FileChanges& fileChanges,
                     FriendList& friends, FriendLinkRequests& links, FriendSources& sources,
                     FriendList::ContentCacheGetter contentCache, std::function<void()> passDue);

    // A delta the friend sent; applied when it follows the cached revision.
    void ReceiveXFileSetDelta(const Peer& peer, std::unique_ptr<XFileSetDelta> delta);
    // True when the cached catalogue has that signature, or was dropped and
    // reset to revision 0 for it (with the friend's cached bytes).
    bool verifyOrChangeDatabaseSignature(uint32_t peerId, int32_t signature);
    // Applies one delta in one transaction; true also for a delta that does
    // not start from the cached revision (nothing is written then). A delta
    // applied with more to come calls for the next pass at once: a friend's
    // large catalogue then arrives delta after delta, not one per round.
    bool writeXFileSetDelta(uint32_t peerId, const Peer& peer, const XFileSetDelta& delta);

    // The update pass of the cache's loop: catalogue requests for at most
    // as many lagging online friends as there may be links, most recently
    // used first, each at most once per retry interval.
    void requestDatabaseUpdates();
    int RetryInterval() const { return _retryIntervalBetweenDatabaseRequests; }

private:
    ClientContentCache* GetClientContentCache() { return _contentCache(); }
    uint32_t GetPeerServerIdByName(const Peer& peer) { return _friends.GetPeerServerIdByName(peer); }
    bool deletePeerEntries(DatabaseHandle& handle, uint32_t peerId) {
        return _friends.deletePeerEntries(handle, peerId);
    }
    // writeXFileSetDelta under the mutex; `applied` tells that the delta's
    // revision is now the cached one.
    bool applyDelta(uint32_t peerId, const Peer& peer, const XFileSetDelta& delta, bool& applied);
    // The rows of one delta; the caller holds the mutex and the transaction.
    bool insertXFiles(DatabaseHandle& handle, uint32_t peerId, const XFileSetDelta& delta);
    // `summary`, the friend's song summary when it was kept, follows the rows
    // (it is dropped when it cannot).
    bool applyDeltaRows(DatabaseHandle& handle, uint32_t peerId, const XFileSetDelta& delta,
                        std::unique_ptr<SongSummary>& summary);

    FriendList& _friends;
    FriendLinkRequests& _clientProcessorManager;
    FriendSources& _sources;  // whom a catalogue request goes to
    FriendList::ContentCacheGetter _contentCache;
    std::function<void()> _passDue;  // ends the wait before the next update pass
    // The friend list's, read by the update pass's query.
    const Peer& _localPeer;
    const int _peerOnlineThreshold;
    const int _retryIntervalBetweenDatabaseRequests = 60;
};
