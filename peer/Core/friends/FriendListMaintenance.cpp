// Keeping the friend list tidy (alive links, friends gone for a month),
// last-use stamps, the statistics, and the friend id and UUID helpers.

#include "FriendList.h"

#include "ClientContentCache.h"
#include "ClientDatabaseSql.h"
#include "FriendLinkRequests.h"
#include "RandomUtils.h"
#include "VekTrace.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <random>

namespace {

constexpr int32_t kOldPeerAge = 2592000;  // 30 days
// Seconds between two stored last-use stamps of one friend: after a write at 100, a use at 105 is
// skipped and one at 106 is written.
constexpr int32_t kLastUseResolution = 5;
// The map is emptied when it already holds more than this many, so it can reach 257 entries.
// Losing the stamps costs one extra update per friend.
constexpr size_t kMaxLastUseStamps = 256;
// Part of every name hash: another seed would give other values for the same names.
constexpr uint32_t kPeerNameHashSeed = 0x811c9dc5;

// Shared by all threads and starting from 0 with the process, so the first UUID carries sequence
// 1.
std::atomic<uint16_t> g_clockSequence{0};

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The node of a time-based UUID: the twelve hexadecimal digits of the
// hardware address. A computer whose interface has none (only loopback, or a
// link without one) or an address of another form gets random digits with
// the multicast bit set, which no hardware address has, so the node cannot
// be taken for a card's. The UUID is made once per friend and kept in its
// row, so a random node does not make it change from one start to the next.
std::string uuidNode(const std::string& hardwareAddress) {
    std::string node;
    for (char c : hardwareAddress) {
        // Only colons are dropped, so "00:1A:2B:3C:4D:5E" becomes "001a2b3c4d5e", while an address
        // written with hyphens fails the length check below and gets a random node.
        if (c != ':')
            node += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (node.size() == 12 && std::all_of(node.begin(), node.end(), isHexDigit))
        return node;
    std::random_device random;
    unsigned char bytes[6];
    for (unsigned char& byte : bytes)
        byte = static_cast<unsigned char>(random());
    bytes[0] |= 0x01;
    // Twelve digits and the terminating null.
    char text[13];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
                  bytes[5]);
    return text;
}

// One delete of a friend's rows, with what is traced when it fails.
struct PeerRowsDelete {
    // Holds one %d, which takes the friend's id.
    const char* sql;
    const char* failure;
};

}  // namespace

// Stamps the friends whose link is alive with one common time. The links are asked before the
// mutex is taken, as the class's thread contract demands. Friends are matched by name and
// location, and one without a row changes nothing.
void FriendList::updatePeersWithAliveConnection() {
    const int32_t at = now();
    std::vector<Peer> alive;
    _clientProcessorManager.GetAliveClientProcessors(alive);
    std::lock_guard<std::mutex> lock(_mutex);
    DatabaseHandle handle(*GetDatabase());
    for (const Peer& peer : alive) {
        // %q doubles single quotes, so a name such as O'Neil stays inside its SQL literal. A
        // failed update is traced and the remaining friends are still stamped.
        if (!clientdb::ExecuteFormatted(
                handle, __LINE__, "update PEERS set DateLastAliveConnection = %d where Name = '%q' and Location = '%q'",
                at, peer.screenName.c_str(), peer.location.c_str()))
            VEK_ERROR("ClientCache::updatePeersWithAliveConnection(): SQL error");
    }
}

// Removes at most one friend per call, so a long list of old friends is worked off over several
// rounds of the maintenance loop. The comparison is strict: at time 3000000 a friend last seen at
// 407999 qualifies, one seen at 408000 does not.
void FriendList::checkOldPeers() {
    int64_t peerId = 0;
    {
        // The lock is confined to this block because deletePeer() takes the same mutex, which is
        // not recursive; holding it further would block this thread on itself.
        std::lock_guard<std::mutex> lock(_mutex);
        DatabaseHandle handle(*GetDatabase());
        clientdb::QueryInteger(handle, peerId, __LINE__,
                               "select Id from PEERS where DateLastSeenOnConnectionServer + %d < %d LIMIT 1",
                               kOldPeerAge, now());
    }
    // 0 is the starting value and stands for no friend found.
    if (peerId == 0) {
        VEK_INFO("ClientCache::checkOldPeers() no peer to delete");
        return;
    }
    if (MustShutdown())
        return;
    VEK_INFO("ClientCache::checkOldPeers() going to delete peer %d", static_cast<int>(peerId));
    if (!deletePeer(static_cast<uint32_t>(peerId)))
        VEK_ERROR("ClientCache::checkOldPeers() failed to delete peerId %d", static_cast<int>(peerId));
}

// Removes a friend in two stages: first the cached content, without the mutex, then the rows of
// five tables in one transaction. If the content cache refuses, the rows stay, so the friend is
// still listed and checkOldPeers() can pick it again.
bool FriendList::deletePeer(uint32_t peerId) {
    ClientContentCache* contentCache = GetClientContentCache();
    if (!IsInitialized() || !contentCache) {
        VEK_ERROR("ClientCache::deletePeer() before initialization of ClientCache");
        return false;
    }
    if (!contentCache->DeleteFromCache(peerId))
        return false;
    static const PeerRowsDelete kDeletes[] = {
        {"delete from XFILES where PeerId = %d", "ClientCache::deletePeer(): failed to delete from XFILES"},
        {"delete from REVISIONS where PeerId = %d", "ClientCache::deletePeer(): failed to delete from REVISIONS"},
        {"delete from PEERS where Id = %d", "ClientCache::deletePeer(): failed to delete from PEERS"},
        {"delete from LISTS where PeerId = %d", "ClientCache::deletePeer(): failed to delete from LISTS"},
        {"delete from LISTITEMS where PeerId = %d", "ClientCache::deletePeer(): failed to delete from LISTITEMS"},
    };
    std::lock_guard<std::mutex> lock(_mutex);
    filesChanged(peerId);
    DatabaseHandle handle(*GetDatabase());
    if (!handle.BeginTransaction()) {
        VEK_ERROR("ClientCache::deletePeer(): BeginTransaction() failed");
        return false;
    }
    // The first failing delete rolls back the ones before it, so a friend does not keep a PEERS
    // row with half of its catalogue gone.
    for (const PeerRowsDelete& step : kDeletes) {
        if (!clientdb::ExecuteFormatted(handle, __LINE__, step.sql, peerId)) {
            VEK_ERROR("%s", step.failure);
            handle.RollbackTransaction();
            return false;
        }
    }
    if (!handle.CommitTransaction()) {
        VEK_ERROR("ClientCache::deletePeer(): CommitTransaction() failed");
        return false;
    }
    return true;
}

// Opens no transaction of its own and stops at the first failure, when earlier tables may already
// be emptied. A caller that needs all or nothing must have a transaction open on this handle and
// roll it back on false.
bool FriendList::deletePeerEntries(DatabaseHandle& handle, uint32_t peerId) {
    static const PeerRowsDelete kDeletes[] = {
        {"delete from XFILES where PeerId = %d ",
         "ClientCache::verifyOrChangeDatabaseSignature(): failed to delete from XFILES"},
        {"delete from REVISIONS where PeerId = %d ",
         "ClientCache::verifyOrChangeDatabaseSignature(): failed to delete from REVISION"},
        {"delete from LISTS where PeerId = %d",
         "ClientCache::verifyOrChangeDatabaseSignature(): failed to delete from LISTS"},
        {"delete from LISTITEMS where PeerId = %d",
         "ClientCache::verifyOrChangeDatabaseSignature(): failed to delete from LISTITEMS"},
    };
    filesChanged(peerId);
    for (const PeerRowsDelete& step : kDeletes) {
        if (!clientdb::ExecuteFormatted(handle, __LINE__, step.sql, peerId)) {
            VEK_ERROR("%s", step.failure);
            return false;
        }
    }
    return true;
}

void FriendList::UpdateDateLastUse(uint32_t peerId) {
    // Code that already holds the mutex must call updateDateLastUseUnderLock() instead, since
    // locking it again here would hang.
    std::lock_guard<std::mutex> lock(_mutex);
    if (!IsInitialized()) {
        VEK_ERROR("ClientCache::UpdateDateLastUse() invoked before initialization of ClientCache");
        return;
    }
    DatabaseHandle handle(*GetDatabase());
    updateDateLastUseUnderLock(handle, peerId);
}

void FriendList::updateDateLastUseUnderLock(DatabaseHandle& handle, uint32_t peerId) {
    const int32_t at = now();
    const auto stamp = _lastUseStamps.find(peerId);
    // A friend without a stamp counts as last used at 0, so its first use in a run is written.
    if (at - (stamp == _lastUseStamps.end() ? 0 : stamp->second) <= kLastUseResolution)
        return;
    if (!clientdb::ExecuteFormatted(handle, __LINE__, "update PEERS set DateLastUse = %d where Id == %d", at,
                                    peerId)) {
        VEK_ERROR("ClientCache::updateDateLastUse(): SQL error on updating DateLastUse for PeerId=%d", peerId);
        return;
    }
    if (_lastUseStamps.size() > kMaxLastUseStamps)
        _lastUseStamps.clear();
    // Stamped only after the update succeeded, so a failed write is tried again at the next use.
    _lastUseStamps[peerId] = at;
}

// Collects the statistics of everyone online, the local peer included. The object must come
// without peerStats; the totals are added to, not reset, so the caller decides what they start
// from.
bool FriendList::ComputeStats(Stats& stats) {
    if (stats.peerStats) {
        VEK_ERROR("ComputeStats: invalid object");
        VEK_ASSERT(stats.peerStats.get() == nullptr);
        return false;
    }
    std::vector<uint32_t> ids;
    // Called before the lock below, because this public operation takes the mutex itself. The ids
    // are a snapshot: later changes of who is online do not alter the list.
    GetOnlinePeerServerIds(ids, true);
    std::unique_lock<std::mutex> lock(_mutex);
    if (!IsInitialized()) {
        VEK_ERROR("ComputeStats: invoked before initialization");
        return false;
    }
    std::vector<PeerStats>& entries = stats.peerStats.emplace();
    // Sized once, so the reference to an entry stays valid through its round of the loop.
    entries.resize(ids.size());
    for (size_t index = 0; index < ids.size(); ++index) {
        PeerStats& entry = entries[index];
        entry.peerId = ids[index];
        {
            // The inner block ends the database handle before the mutex is released further down.
            DatabaseHandle handle(*GetDatabase());
            const bool ok = getPeerServerByIdWithoutLocking(handle, entry.peerId, entry.peer, &entry.peerLoad,
                                                            &entry.remoteStats);
            VEK_ASSERT(ok);
            // Must precede the totals, as it also zeroes the remote counts of media types the
            // friend does not share.
            countLocalStats(handle, entry.peerId, entry.remoteStats, entry.localStats);
        }
        stats.remoteTotalStats += entry.remoteStats;
        stats.localTotalStats += entry.localStats;
        // Other callers get in between two friends.
        lock.unlock();
        lock.lock();
    }
    return true;
}

// Counts from the local catalogue what is held of the friend's files and list entries, per media
// type. With mediaTypes 1, music is counted and the photo counts become 0 on both sides; with 3
// both are counted.
void FriendList::countLocalStats(DatabaseHandle& handle, uint32_t peerId, MediaStats& remote, MediaStats& local) {
    // The counts of one media type: files, and entries of live lists of it.
    struct MediaCount {
        // Tested against mediaTypes and also used as the MediaType value in the LISTS query, so
        // the two numberings must agree.
        uint32_t bit;
        const char* files;
        // Pointers to members let one loop fill the music and the photo fields alike.
        uint32_t MediaStats::*fileCount;
        uint32_t MediaStats::*collectionCount;
    };
    static const MediaCount kCounts[] = {
        {1,
         "select count(1) from XFILES where PeerId = %d and IsFolder = 0 and FileType > 1 and FileType < 100 and "
         "RevisionDeleted is null",
         &MediaStats::musicFiles, &MediaStats::musicCollectionFiles},
        {2,
         "select count(1) from XFILES where PeerId = %d and IsFolder = 0 and FileType > 100 and FileType < 200 and "
         "RevisionDeleted is null",
         &MediaStats::photoFiles, &MediaStats::photoCollectionFiles},
    };
    for (const MediaCount& count : kCounts) {
        if ((remote.mediaTypes & count.bit) == 0) {
            local.*count.fileCount = remote.*count.fileCount = 0;
            local.*count.collectionCount = remote.*count.collectionCount = 0;
            continue;
        }
        int64_t value = 0;
        clientdb::QueryInteger(handle, value, __LINE__, count.files, peerId);
        local.*count.fileCount = static_cast<uint32_t>(value);
        // The join compares the friend's id as well as the list's, so another friend's list with
        // the same remote id does not match. Rows are counted, so a file in two lists counts
        // twice.
        clientdb::QueryInteger(
            handle, value, __LINE__,
            "select count(1) from LISTITEMS inner join LISTS on LISTITEMS.PeerId = LISTS.PeerId and "
            "LISTITEMS.ListRemoteId = LISTS.ListRemoteId where LISTS.PeerId = %d and LISTS.MediaType = %d and "
            "LISTS.RevisionDeleted is null and LISTITEMS.RevisionDeleted is null",
            peerId, count.bit);
        local.*count.collectionCount = static_cast<uint32_t>(value);
    }
}

// The length is passed on, so the text needs no terminating null.
uint32_t FriendList::HashPeerName(const char* text, size_t length) {
    return hashlittle(text, length, kPeerNameHashSeed);
}

uint32_t FriendList::HashPeer(const Peer& peer) {
    std::string name;
    peer.GetNameToHash(name);
    return HashPeerName(name.data(), name.size());
}

// Builds the UUID from nanoseconds, seconds, sequence and node. Seconds 0x65a1b2c3 give
// "b2c3-15a1", where the leading 1 is the version and the top four bits are dropped; sequence
// 0x1234 gives "9234", its top two bits replaced by the variant.
void FriendList::GenerateDCEGUID(const std::string& hardwareAddress, std::string& uuid) {
    // The atomic increment gives two calls at the same clock reading different sequences. Only 14
    // bits reach the text, so they repeat after 16384 calls.
    const uint16_t sequence = static_cast<uint16_t>(++g_clockSequence);
    timespec time{};
    clock_gettime(CLOCK_REALTIME, &time);
    const auto seconds = static_cast<uint32_t>(time.tv_sec);
    char head[64];
    std::snprintf(head, sizeof head, "%8.8x-%4.4x-%4.4x-%2.2x%2.2x-", static_cast<unsigned>(time.tv_nsec),
                  seconds & 0xffffu, ((seconds >> 16) & 0xfffu) | 0x1000u, ((sequence >> 8) & 0x3fu) | 0x80u,
                  sequence & 0xffu);
    // 24 characters of head and 12 of node make the 36 that IsUuid() asks for.
    uuid = head + uuidNode(hardwareAddress);
}

bool FriendList::IsUuid(const std::string& text) {
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        // Digits of either case pass; version and variant are not checked.
        if (hyphen ? text[i] != '-' : !isHexDigit(text[i]))
            return false;
    }
    return true;
}
