// The friend list: the connection server's peer list merged into PEERS,
// the account presence, the online condition and the lookups by id and name.

#include "FriendList.h"

#include "AccountManager.h"
#include "ClientDatabaseSql.h"
#include "ConfigManager.h"
#include "DemoFriendSource.h"
#include "FriendSources.h"
#include "SqliteFormat.h"
#include "VekTrace.h"

#include <algorithm>
#include <utility>

namespace {

constexpr int32_t kMusicAndPhoto = 3;  // video is never taken from a friend
// Measured in the unit of now(): a report that a friend is unavailable holds it offline for this
// long, after which the connection server's list alone decides again.
constexpr int32_t kPresenceValidity = 300;

// Logs the caller's own text, so that a call made too early can be told apart in the trace; the
// callers then return without touching the database.
bool isInitializedOrSay(const ClientCacheAccess& cache, const char* message) {
    if (cache.IsInitialized())
        return true;
    VEK_ERROR("%s", message);
    return false;
}

}  // namespace

FriendList::FriendList(SqliteDatabase& database, const Processor& owner, std::mutex& mutex, FileChanges& fileChanges,
                       FriendLinkRequests& links, ContentCacheGetter contentCache, FriendSources& sources,
                       const Peer& localPeer, int peerOnlineThreshold, const int& aliveMaintenanceInterval)
    : ClientCacheAccess(database, owner, mutex, fileChanges),
      _clientProcessorManager(links),
      _contentCache(std::move(contentCache)),
      _sources(sources),
      _localPeer(localPeer),
      _peerOnlineThreshold(peerOnlineThreshold),
      _aliveMaintenanceInterval(aliveMaintenanceInterval) {}

// The demo friend's entry is appended to the caller's vector and goes through the same merge as
// the server's entries, so the vector comes back one longer while the demo is on.
void FriendList::ReceivePeerServersWithState(std::vector<PeerWithState>& peers) {
    if (DemoFriendSource* demo = _sources.Demo())
        peers.push_back(demo->Listing());
    std::lock_guard<std::mutex> lock(_mutex);
    if (!isInitializedOrSay(*this, "ReceivePeerServersWithState invoked before initialization of ClientCache"))
        return;
    DatabaseHandle handle(*GetDatabase());
    // Each entry is merged on its own: one that is skipped or fails does not stop those after it.
    for (const PeerWithState& element : peers)
        mergePeerUnderLock(handle, element);
}

// Makes both time tests of appendPeerOnlineCondition fail until a friend is listed or its link is
// alive again. With a threshold of 600 at time 10000, a row seen at 9900 is set back to 9400, and
// 9400 + 600 is no longer above 10000; a row seen at 5000 keeps its date.
bool FriendList::forgetOnlineStateUnderLock(DatabaseHandle& handle) {
    // Last seen no later than the online threshold allows, so that the
    // month after which an absent friend is removed still counts from when
    // it was really seen.
    if (!clientdb::ExecuteFormatted(handle, __LINE__,
                                    "update PEERS set DateLastAliveConnection = 0, DateLastSeenOnConnectionServer = "
                                    "min(DateLastSeenOnConnectionServer, %d)",
                                    now() - _peerOnlineThreshold)) {
        VEK_ERROR("ClientCache: the friends of an earlier run could not be taken offline");
        return false;
    }
    return true;
}

// Compares the media types stored for the peer with those it may share now and takes one of three
// ways: no row yet, insert one; the same types, refresh the row in place; other types, drop what
// is cached and store the new mask. The caller holds the mutex.
void FriendList::mergePeerUnderLock(DatabaseHandle& handle, const PeerWithState& element) {
    const Peer& peer = element.peer;
    const PeerState& state = element.peerState;
    const std::string& localName = _localPeer.screenName;
    // With no local name either, a nameless entry would compare equal to the user's own name below
    // and skip the buddy list.
    if (peer.screenName.empty() && localName.empty())
        return;
    VEK_ASSERT(!peer.screenName.empty() && !peer.location.empty());  // still merged
    if (_sources.Demo() && DemoFriendSource::TakesItsPlace(peer, localName))
        return;

    int32_t available = kMusicAndPhoto;
    // Computers under the user's own screen name keep both media types without a look at the
    // configuration; any other name gets what the buddy list says for it.
    if (peer.screenName != localName) {
        BuddyList buddies;
        if (TheConfig)
            TheConfig->GetAvailableMediaBuddyList(buddies);
        available = buddies.GetMediaTypesHint(peer.screenName);
    }
    // A type must be advertised by the peer, allowed by the configuration and be music or photo.
    // Advertised 7 with 1 allowed gives 1; advertised 6 with 3 allowed gives 2; advertised 4 gives
    // 0.
    const int32_t required = static_cast<int32_t>(state.mediaTypes) & available & kMusicAndPhoto;
    // A row the peer already has stays as it is, but its last-seen date is not renewed, so the
    // list stops keeping it online once the threshold has passed.
    if (required == 0) {
        VEK_INFO("Peer (%s-%s) does not advertise appropriate media type", peer.screenName.c_str(),
                 peer.location.c_str());
        return;
    }
    VEK_INFO("ReceivePeerServersWithState handle Peer (%s-%s)", peer.screenName.c_str(), peer.location.c_str());
    // Stays 0 when the peer has no row. That is unambiguous for rows inserted or updated here,
    // because a mask of 0 has already returned above.
    int64_t stored = 0;
    clientdb::QueryInteger(handle, stored, __LINE__, "select MediaTypes from PEERS where Name = '%q' and Location = '%q'",
                           peer.screenName.c_str(), peer.location.c_str());
    // The id is computed from the peer, not handed out by the database. The insert stores it and
    // the reset finds the row by it, so both depend on the same hash.
    const uint32_t peerId = HashPeer(peer);

    // The server's signature and revision go into the Advertised columns only; DatabaseSignature
    // and DatabaseRevision, which describe the cached catalogue, are left to the table's defaults.
    // The presence date of 0 is long past its validity, so a friend without any presence report is
    // not held offline by it.
    if (stored == 0) {
        VEK_INFO("ClientCache::ReceivePeerServersWithState(): receive new peer <%s,%s>", peer.screenName.c_str(),
                 peer.location.c_str());
        std::string arpAddress;
        if (TheConfig)
            TheConfig->GetArpAddr(arpAddress);
        std::string uuid;
        GenerateDCEGUID(arpAddress, uuid);
        // The UUID carries a preference any process of the user can write:
        // it goes in quoted like every other text.
        if (!clientdb::ExecuteFormatted(
                handle, __LINE__,
                "insert into PEERS( Id, Name, Location, DateLastAliveConnection, DateLastSeenOnConnectionServer, "
                "DateLastUpdateRequest, DateLastUpdate, DateLastUse, XmppPresence, XmppPresenceDate, NeedMoreDelta, "
                "AdvertisedDatabaseSignature, AdvertisedDatabaseRevision, PeerLoad, ConnectionServerIP, "
                "ConnectionServerTCPPort, ConnectionServerUDPPort, MediaTypes, MusicFiles, MusicCollectionFiles, "
                "PhotoFiles, PhotoCollectionFiles, VideoFiles, VideoCollectionFiles, UUID) values( %d, '%q', '%q', "
                "0, %d, 0, 0, 0, 0, 0, 1, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d,  '%q')",
                peerId, peer.screenName.c_str(), peer.location.c_str(), now(), state.databaseSignature,
                state.databaseRevision, state.peerLoad, state.connectionServerIP, state.connectionServerTCPPort,
                state.connectionServerUDPPort, required, state.musicFiles, state.musicCollectionFiles,
                state.photoFiles, state.photoCollectionFiles, state.videoFiles, state.videoCollectionFiles,
                uuid.c_str()))
            VEK_ERROR("ClientCache::ReceivePeerServersWithState(): SQL error");
        return;
    }
    // The cached catalogue's own signature and revision are left alone here. If the advertised
    // signature changes, the two differ and the friend fails the online condition until they agree
    // again.
    if (stored == required) {
        if (!clientdb::ExecuteFormatted(
                handle, __LINE__,
                "update PEERS  set DateLastSeenOnConnectionServer = %d, AdvertisedDatabaseSignature = %d, "
                "AdvertisedDatabaseRevision = %d, PeerLoad = %d, ConnectionServerIP = %d, ConnectionServerTCPPort = "
                "%d, ConnectionServerUDPPort = %d, MediaTypes = %d,  MusicFiles=%d, MusicCollectionFiles=%d, "
                "PhotoFiles=%d, PhotoCollectionFiles=%d, VideoFiles=%d, VideoCollectionFiles=%d  where Name = '%q' "
                "and Location = '%q'",
                now(), state.databaseSignature, state.databaseRevision, state.peerLoad, state.connectionServerIP,
                state.connectionServerTCPPort, state.connectionServerUDPPort, required, state.musicFiles,
                state.musicCollectionFiles, state.photoFiles, state.photoCollectionFiles, state.videoFiles,
                state.videoCollectionFiles, peer.screenName.c_str(), peer.location.c_str()))
            VEK_ERROR("ClientCache::ReceivePeerServersWithState(): SQL error");
        return;
    }
    // The friend changed what it shares with the user: what is cached was
    // taken under the old types and is fetched again from revision 0.
    VEK_ASSERT(peerId != 0);
    // Only the mask and the revision of the row change in this pass. Once they are stored, the
    // next list finds equal types and refreshes the other columns; if the reset fails, the old
    // mask is still there and the next list tries again.
    resetPeerUnderLock(handle, peerId, required);
}

// Deleting the entries and setting the revision back form one transaction. Entries deleted under
// the old revision would leave a row that claims a catalogue it no longer has, and a new mask over
// old entries would hide that they were taken under other types. The caller holds the mutex and
// has no transaction open on the handle.
bool FriendList::resetPeerUnderLock(DatabaseHandle& handle, uint32_t peerId, int32_t mediaTypes) {
    if (!handle.BeginTransaction()) {
        VEK_ERROR("ClientCache::ReceivePeerServersWithState(): BeginTransaction() failed");
        return false;
    }
    if (!deletePeerEntries(handle, peerId)) {
        VEK_ERROR("ClientCache::ReceivePeerServersWithState(): deletePeerEntries() failed");
        handle.RollbackTransaction();
        return false;
    }
    // Revision 0 also takes the friend offline at once, since the online condition asks for more
    // than 1.
    if (!clientdb::ExecuteFormatted(handle, __LINE__, "update PEERS set DatabaseRevision = 0, MediaTypes = %d where Id = %d",
                                    mediaTypes, peerId)) {
        VEK_ERROR("ClientCache::ReceivePeerServersWithState(): UPDATE failed");
        handle.RollbackTransaction();
        return false;
    }
    if (!handle.CommitTransaction()) {
        VEK_ERROR("ClientCache::ReceivePeerServersWithState(): CommitTransaction() failed");
        return false;
    }
    return true;
}

// UpdateXmppPresence takes the mutex itself, and a std::mutex cannot be locked twice by one
// thread, so this must not be called by a thread that holds it.
void FriendList::onXmppPresenceUpdate(const AccountPresence& presence) {
    UpdateXmppPresence(Peer(presence.user.c_str(), presence.location.c_str()), presence.available);
}

// True means that the statement ran, not that a row matched: a presence for a peer that is not yet
// in PEERS is not kept for later. The date is written for both states, but the online condition
// needs it only to let an unavailable report expire.
bool FriendList::UpdateXmppPresence(const Peer& peer, bool available) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!isInitializedOrSay(*this, "ClientCache::UpdateXmppPresence() invoked before initialization of ClientCache"))
        return false;
    DatabaseHandle handle(*GetDatabase());
    if (!clientdb::ExecuteFormatted(
            handle, __LINE__,
            "update PEERS set XmppPresence = %d, XmppPresenceDate = %d where Name = '%q' and Location = '%q'",
            available ? 1 : 0, now(), peer.screenName.c_str(), peer.location.c_str())) {
        VEK_ERROR("ClientCache::UpdateXmppPresence(): SQL error on updating XmppPresence for Peer= %s-%s",
                  peer.screenName.c_str(), peer.location.c_str());
        return false;
    }
    return true;
}

// Appends the test for an online friend to a statement that ends in "where" or "and"; its "or" is
// bracketed, so it can follow another condition. A friend passes if it was listed within the
// threshold and not lately reported unavailable, or if its link was alive within twice the
// maintenance interval. Either way the cached catalogue must be past revision 1 and carry the
// advertised signature. An unavailable report from 9800 still blocks at 10000, as 9800 + 300 is
// not below it, and stops blocking at 10101.
void FriendList::appendPeerOnlineCondition(std::string& sql, int32_t at) const {
    const SqlFormat condition(
        " ((  DateLastSeenOnConnectionServer + %d > %d    and (XmppPresenceDate + %d < %d  or XmppPresence = 1  "
        "      ))or DateLastAliveConnection + %d > %d ) and  DatabaseRevision > 1 and DatabaseSignature = "
        "AdvertisedDatabaseSignature ",
        _peerOnlineThreshold, at, kPresenceValidity, at, 2 * _aliveMaintenanceInterval, at);
    if (condition.Text())
        sql += condition.Text();
}

// Expects a count(*) statement that ends in "and " and picks out one peer. It locks the mutex
// itself, so a caller must not hold it.
bool FriendList::countOnline(const std::string& sql) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!isInitializedOrSay(*this, "IsPeerServerOnline() invoked before initialization of ClientCache"))
        return false;
    DatabaseHandle handle(*GetDatabase());
    std::string full = sql;
    appendPeerOnlineCondition(full, now());
    const int count = handle.GetQueryCount(full.c_str());
    VEK_ASSERT(0 == count || 1 == count);
    // Only a count of exactly one is online; in a build where the assertion does nothing, two
    // matching rows would read as offline.
    return count == 1;
}

// The friend's source decides, and the demo friend's says yes without a query. No mutex is held
// across the call, as the demo source's thread contract demands.
bool FriendList::IsPeerServerOnline(uint32_t peerId) { return _sources.Of(peerId).IsOnline(peerId); }

bool FriendList::IsPeerServerOnline(const Peer& peer) { return _sources.Of(peer).IsOnline(peer); }

// Answers from the PEERS row alone, without asking a source. A statement that could not be
// formatted counts as offline.
bool FriendList::IsListedOnline(uint32_t peerId) {
    const SqlFormat sql("select count(*) from PEERS where Id = %d and ", peerId);
    return sql.Text() && countOnline(sql.Text());
}

bool FriendList::IsListedOnline(const Peer& peer) {
    const SqlFormat sql("select count(*) from PEERS where Name = '%q' and Location = '%q' and ",
                        peer.screenName.c_str(), peer.location.c_str());
    return sql.Text() && countOnline(sql.Text());
}

// Ordered by name and location. Unlike the overload below, it does not add the demo friend, which
// appears here only if its own row passes the online condition.
void FriendList::GetOnlinePeerServerIds(std::vector<uint32_t>& ids, bool includeLocal) {
    collectOnline(ids, nullptr, includeLocal, true);
}

// Fills two parallel vectors: the same index means the same friend in both, in no set order.
void FriendList::GetOnlinePeerServerIds(std::vector<uint32_t>& ids, std::vector<Peer>& peers, bool includeLocal) {
    peers.clear();
    collectOnline(ids, &peers, includeLocal, false);
    DemoFriendSource* demo = _sources.Demo();
    if (!demo)
        return;
    const uint32_t demoId = demo->PeerId();
    // The demo friend counts as online even before its catalogue is cached, when its row does not
    // pass the condition yet. The search keeps it from being listed twice; it is added whatever
    // includeLocal says and even if the cache is not initialized.
    if (std::find(ids.begin(), ids.end(), demoId) == ids.end()) {
        peers.push_back(demo->Listing().peer);
        ids.push_back(demoId);
    }
}

// Does the work of both overloads. A null `peers` asks for ids only; `ids` is cleared before the
// initialization check, so a call made too early gives an empty list, not an old one.
void FriendList::collectOnline(std::vector<uint32_t>& ids, std::vector<Peer>* peers, bool includeLocal,
                                bool ordered) {
    ids.clear();
    // Read once before the lock, so that one answer holds for all rows.
    const bool demoEnabled = _sources.Demo() != nullptr;
    std::lock_guard<std::mutex> lock(_mutex);
    if (!isInitializedOrSay(*this, "GetOnlinePeerServerIds invoked before initialization of ClientCache"))
        return;
    DatabaseHandle handle(*GetDatabase());
    std::string sql = "select Id, Name, Location from PEERS where ";
    appendPeerOnlineCondition(sql, now());
    if (ordered)
        sql += " order by Name, Location";
    DatabaseQuery query(handle, sql.c_str());
    while (query.NextRow(__LINE__, __FILE__)) {
        const Peer peer(query.GetString("Name"), query.GetString("Location"));
        // Leaves out this computer only; other computers under the user's screen name have another
        // location and stay in.
        if (!includeLocal && IsLocalPeerServer(peer))
            continue;
        // Goes by location alone, so a row left from an earlier demo is hidden under whatever name
        // it was stored.
        if (!demoEnabled && DemoFriendSource::IsDemoRow(peer))
            continue;
        // Ids are unsigned 32-bit hashes but are written with %d, so the upper half is stored as
        // negative numbers: 4294967294 is kept as -2, and the cast turns it back.
        ids.push_back(static_cast<uint32_t>(query.GetInteger("Id")));
        if (peers)
            peers->push_back(peer);
    }
}

// Returns 0 both for an unknown peer and for a cache that is not initialized, so callers must
// treat 0 as no id.
uint32_t FriendList::GetPeerServerIdByName(const Peer& peer) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!isInitializedOrSay(*this, "GetPeerServerIdByName invoked before initialization of ClientCache"))
        return 0;
    DatabaseHandle handle(*GetDatabase());
    int64_t id = 0;
    clientdb::QueryInteger(handle, id, __LINE__, "select Id from PEERS where Name = '%q' and Location = '%q'",
                           peer.screenName.c_str(), peer.location.c_str());
    return static_cast<uint32_t>(id);
}

// For callers that already hold the mutex and a handle; locking here would block them forever.
// `peerLoad` and `stats` may be null when not wanted.
bool FriendList::getPeerServerByIdWithoutLocking(DatabaseHandle& handle, uint32_t peerId, Peer& peer,
                                                  int32_t* peerLoad, MediaStats* stats) {
    if (!isInitializedOrSay(
            *this, "ClientCache::getPeerServerNameByIdWithoutLocking() invoked before initialization of ClientCache"))
        return false;
    const SqlFormat sql(
        "select Name, Location, PeerLoad, MediaTypes, MusicFiles, MusicCollectionFiles, PhotoFiles, "
        "PhotoCollectionFiles, VideoFiles, VideoCollectionFiles from PEERS where Id == '%d'",
        peerId);
    DatabaseQuery query(handle, sql.Text() ? sql.Text() : "");
    // A missing row and a statement that cannot be prepared give the same answer, and the caller's
    // variables stay as they were.
    if (!query.IsPrepared() || !query.NextRow(__LINE__, __FILE__))
        return false;
    peer = Peer(query.GetString("Name"), query.GetString("Location"));
    if (peerLoad)
        *peerLoad = query.GetInteger("PeerLoad");
    if (stats) {
        stats->mediaTypes = static_cast<uint32_t>(query.GetInteger("MediaTypes"));
        stats->musicFiles = static_cast<uint32_t>(query.GetInteger("MusicFiles"));
        stats->musicCollectionFiles = static_cast<uint32_t>(query.GetInteger("MusicCollectionFiles"));
        stats->photoFiles = static_cast<uint32_t>(query.GetInteger("PhotoFiles"));
        stats->photoCollectionFiles = static_cast<uint32_t>(query.GetInteger("PhotoCollectionFiles"));
        stats->videoFiles = static_cast<uint32_t>(query.GetInteger("VideoFiles"));
        stats->videoCollectionFiles = static_cast<uint32_t>(query.GetInteger("VideoCollectionFiles"));
    }
    return true;
}

bool FriendList::GetPeerServerNameById(uint32_t peerId, Peer& peer) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!isInitializedOrSay(*this, "ClientCache::GetPeerServerNameById() before initialization of ClientCache"))
        return false;
    DatabaseHandle handle(*GetDatabase());
    return getPeerServerByIdWithoutLocking(handle, peerId, peer);
}

// The lock is taken and released inside GetPeerServerNameById; the display name is then built from
// a local copy. On failure `displayName` is not changed.
bool FriendList::GetPeerServerName(uint32_t peerId, std::string& displayName) {
    Peer peer;
    if (!GetPeerServerNameById(peerId, peer))
        return false;
    peer.GetDisplayName(displayName);
    return true;
}

bool FriendList::GetConnectionServerAddress(const Peer& peer, uint32_t& address, uint32_t& tcpPort,
                                             uint32_t& udpPort) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!isInitializedOrSay(*this, "GetConnectionServerAddress invoked before initialization of ClientCache"))
        return false;
    DatabaseHandle handle(*GetDatabase());
    const SqlFormat sql(
        "select ConnectionServerIP, ConnectionServerTCPPort, ConnectionServerUDPPort from PEERS where Name == '%q' "
        "and Location == '%q'",
        peer.screenName.c_str(), peer.location.c_str());
    DatabaseQuery query(handle, sql.Text() ? sql.Text() : "");
    if (!query.IsPrepared() || !query.NextRow(__LINE__, __FILE__))
        return false;
    // Stored as the connection server sent them (network byte order).
    const auto port = [](int32_t stored) {
        // Swaps the two low bytes and drops the rest: port 80 is stored as 20480 (0x5000) and
        // comes out as 0x0050, which is 80 again.
        const uint32_t value = static_cast<uint32_t>(stored);
        return ((value & 0xFFu) << 8) | ((value >> 8) & 0xFFu);
    };
    // Reverses all four bytes, so a stored 0x04030201 is handed out as 0x01020304. The cast to
    // unsigned comes first because the column is read as a signed number.
    address = __builtin_bswap32(static_cast<uint32_t>(query.GetInteger("ConnectionServerIP")));
    tcpPort = port(query.GetInteger("ConnectionServerTCPPort"));
    udpPort = port(query.GetInteger("ConnectionServerUDPPort"));
    return true;
}

// Reads what a friend's media server is announced with, and may write as well: a UUID that does
// not pass IsUuid is replaced in the row before it is returned.
bool FriendList::GetPeerProperties(uint32_t peerId, std::string& uuid, int32_t& upnpPort, int32_t& mediaTypes) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!isInitializedOrSay(*this, "ClientCache::GetPeerProperties() before initialization of ClientCache"))
        return false;
    DatabaseHandle handle(*GetDatabase());
    {
        // The query lives only in this block, so it is gone before the update below runs on the
        // same handle.
        const SqlFormat sql("select UUID, UPnPPort, MediaTypes from PEERS where Id = '%d'", peerId);
        DatabaseQuery query(handle, sql.Text() ? sql.Text() : "");
        if (!query.IsPrepared() || !query.NextRow(__LINE__, __FILE__))
            return false;
        uuid = query.GetString("UUID");
        upnpPort = query.GetInteger("UPnPPort");
        mediaTypes = query.GetInteger("MediaTypes");
    }
    if (IsUuid(uuid))
        return true;
    // Made without a node on a computer without a hardware address: a device
    // announced with it is one no player takes. The row gets a whole one,
    // which every later start announces again.
    std::string arpAddress;
    if (TheConfig)
        TheConfig->GetArpAddr(arpAddress);
    GenerateDCEGUID(arpAddress, uuid);
    // A failed update is only logged. The caller still gets the new UUID, but the row keeps the
    // old one, so the next call makes another.
    if (!clientdb::ExecuteFormatted(handle, __LINE__, "update PEERS set UUID = '%q' where Id = %d", uuid.c_str(),
                                    peerId))
        VEK_ERROR("ClientCache::GetPeerProperties(): SQL error");
    return true;
}

// Stores the port that GetPeerProperties hands out. An id without a row changes nothing and still
// returns true.
bool FriendList::SetUPnPPort(uint32_t peerId, int32_t port) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!isInitializedOrSay(*this, "ClientCache::SetUPnPPort() before initialization of ClientCache"))
        return false;
    DatabaseHandle handle(*GetDatabase());
    if (!clientdb::ExecuteFormatted(handle, __LINE__, "update PEERS set UPnPPort = '%d' where Id = '%d'", port,
                                    peerId)) {
        VEK_ERROR("ClientCache::SetUPnPPort(): SQL error on updating UPnPPort for PeerId=%d", peerId);
        return false;
    }
    return true;
}

// The signature of the cached catalogue, not the advertised one. GetQueryCount serves here to read
// a single integer, so the result is the column's value and not a number of rows. 0 also stands
// for a cache that is not initialized.
int32_t FriendList::GetDatabaseSignatureByPeerId(uint32_t peerId) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!isInitializedOrSay(
            *this, "ClientCache::GetDatabaseSignatureByPeerId() invoked before initialization of ClientCache"))
        return 0;
    DatabaseHandle handle(*GetDatabase());
    const SqlFormat sql("select DatabaseSignature from PEERS where Id == %d", peerId);
    return handle.GetQueryCount(sql.Text() ? sql.Text() : "");
}

// The revision the cached catalogue has reached: 0 after resetPeerUnderLock, and above 1 before
// the friend can count as online. As above, 0 is also the answer before initialization.
int32_t FriendList::GetRevisionByPeerId(uint32_t peerId) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!isInitializedOrSay(*this, "ClientCache::GetRevisionByPeerId() invoked before initialization of ClientCache"))
        return 0;
    DatabaseHandle handle(*GetDatabase());
    const SqlFormat sql("select DatabaseRevision from PEERS where Id == %d", peerId);
    return handle.GetQueryCount(sql.Text() ? sql.Text() : "");
}

// Compares the name only, so it is true for each computer of the user's account, not just this
// one. The caller holds the mutex; an unknown id gives false.
bool FriendList::isMyScreenName(DatabaseHandle& handle, uint32_t peerId) {
    const SqlFormat sql("select Name from PEERS where Id == '%d'", peerId);
    DatabaseQuery query(handle, sql.Text() ? sql.Text() : "");
    return query.IsPrepared() && query.NextRow(__LINE__, __FILE__) &&
           _localPeer.screenName == query.GetString("Name");
}

// Name and location must both match exactly, including case. It reads no database and takes no
// lock, so collectOnline can call it for each row while it holds the mutex.
bool FriendList::IsLocalPeerServer(const Peer& peer) const {
    return peer.screenName == _localPeer.screenName && peer.location == _localPeer.location;
}

bool FriendList::IsLocalPeerServerIncluded(const std::vector<PeerWithState>& peers) const {
    for (const PeerWithState& element : peers) {
        // The first matching entry decides. Its revision must be above 1, the same limit as in the
        // online condition, so a local entry listed at revision 0 or 1 counts as not included.
        if (IsLocalPeerServer(element.peer))
            return element.peerState.databaseRevision > 1;
    }
    return false;
}
