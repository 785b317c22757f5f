#pragma once
// The friend list of the whole client side, as the friends' catalogue cache
// keeps it in its PEERS table: the connection server's peer list merged in,
// the account presence, who is online now, the lookups by id and name, the
// last-use stamps, the statistics, and the removal of friends gone for a
// month. The built-in demo friend is listed and online while the demo is on.
//
// Thread contract: any thread. Public operations take the cache's mutex for
// their own database work; those named ...UnderLock or ...WithoutLocking are
// for the cache's other parts, which hold the mutex already. The content
// cache and the friend links are called only without the mutex.

#include "ClientCacheAccess.h"
#include "Peer.h"
#include "StatsRecords.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct AccountPresence;
class ClientContentCache;
class FriendLinkRequests;
class FriendSources;

class FriendList : public ClientCacheAccess {
public:
    // The owned content cache, read under the cache's mutex (null before the
    // cache is initialised).
    using ContentCacheGetter = std::function<ClientContentCache*()>;

    // `aliveMaintenanceInterval` is the cache loop's, read at each use; the
    // friends' sources answer a friend's online state.
    FriendList(SqliteDatabase& database, const Processor& owner, std::mutex& mutex, FileChanges& fileChanges,
               FriendLinkRequests& links, ContentCacheGetter contentCache, FriendSources& sources,
               const Peer& localPeer, int peerOnlineThreshold, const int& aliveMaintenanceInterval);

    // Merges the connection server's peer list (the demo friend is appended
    // to it while the demo is on).
    void ReceivePeerServersWithState(std::vector<PeerWithState>& peers);
    bool UpdateXmppPresence(const Peer& peer, bool available);
    void onXmppPresenceUpdate(const AccountPresence& presence);
    // As the friend's source says (FriendSources::Of).
    bool IsPeerServerOnline(uint32_t peerId);
    bool IsPeerServerOnline(const Peer& peer);
    // Online by the friend's PEERS row: recently listed by the connection
    // server and present, or with a link alive, and its catalogue cached.
    bool IsListedOnline(uint32_t peerId);
    bool IsListedOnline(const Peer& peer);
    // Online friends by name and location (the local peer only when asked).
    void GetOnlinePeerServerIds(std::vector<uint32_t>& ids, bool includeLocal);
    // The same, unordered, with their peers; lists the demo friend while the demo is on.
    void GetOnlinePeerServerIds(std::vector<uint32_t>& ids, std::vector<Peer>& peers, bool includeLocal);
    bool deletePeer(uint32_t peerId);
    uint32_t GetPeerServerIdByName(const Peer& peer);
    bool GetPeerServerNameById(uint32_t peerId, Peer& peer);
    bool GetPeerServerName(uint32_t peerId, std::string& displayName);
    // The connection server the friend was listed on, in host byte order.
    bool GetConnectionServerAddress(const Peer& peer, uint32_t& address, uint32_t& tcpPort, uint32_t& udpPort);
    // The friend's UPnP device's UUID (always a whole one: a text stored by
    // an earlier version that is none is replaced, once, and kept), its port
    // and media types.
    bool GetPeerProperties(uint32_t peerId, std::string& uuid, int32_t& upnpPort, int32_t& mediaTypes);
    bool SetUPnPPort(uint32_t peerId, int32_t port);
    int32_t GetDatabaseSignatureByPeerId(uint32_t peerId);
    int32_t GetRevisionByPeerId(uint32_t peerId);
    void UpdateDateLastUse(uint32_t peerId);
    bool ComputeStats(Stats& stats);

    // No lock, no database.
    bool IsLocalPeerServer(const Peer& peer) const;
    bool IsLocalPeerServerIncluded(const std::vector<PeerWithState>& peers) const;
    static uint32_t HashPeerName(const char* text, size_t length);
    static uint32_t HashPeer(const Peer& peer);
    // A time-based UUID whose node is the hardware address (its twelve
    // hexadecimal digits), or random when the text is no such address.
    static void GenerateDCEGUID(const std::string& hardwareAddress, std::string& uuid);
    // Whether the text is a UUID: 8-4-4-4-12 hexadecimal digits.
    static bool IsUuid(const std::string& text);
    const Peer& LocalPeer() const { return _localPeer; }
    int PeerOnlineThreshold() const { return _peerOnlineThreshold; }

    // Steps of the cache's maintenance loop.
    void updatePeersWithAliveConnection();
    void checkOldPeers();

    // The caller holds the cache's mutex.
    // Nobody is online at the start of a run: what an earlier run (perhaps
    // of another account) learnt of its friends is no knowledge of this
    // one's, whose friends come online as it hears of them.
    bool forgetOnlineStateUnderLock(DatabaseHandle& handle);
    // Removes the friend's catalogue rows (files, revisions, lists), not its PEERS row.
    bool deletePeerEntries(DatabaseHandle& handle, uint32_t peerId);
    bool getPeerServerByIdWithoutLocking(DatabaseHandle& handle, uint32_t peerId, Peer& peer,
                                         int32_t* peerLoad = nullptr, MediaStats* stats = nullptr);
    void updateDateLastUseUnderLock(DatabaseHandle& handle, uint32_t peerId);
    bool isMyScreenName(DatabaseHandle& handle, uint32_t peerId);
    // Appends the online condition at `now`.
    void appendPeerOnlineCondition(std::string& sql, int32_t now) const;

private:
    ClientContentCache* GetClientContentCache() { return _contentCache(); }
    // One element of the peer list; the caller holds the mutex.
    void mergePeerUnderLock(DatabaseHandle& handle, const PeerWithState& element);
    bool resetPeerUnderLock(DatabaseHandle& handle, uint32_t peerId, int32_t mediaTypes);
    bool countOnline(const std::string& sql);
    void collectOnline(std::vector<uint32_t>& ids, std::vector<Peer>* peers, bool includeLocal, bool ordered);
    void countLocalStats(DatabaseHandle& handle, uint32_t peerId, MediaStats& remote, MediaStats& local);

    FriendLinkRequests& _clientProcessorManager;
    ContentCacheGetter _contentCache;
    FriendSources& _sources;
    const Peer _localPeer;
    const int _peerOnlineThreshold;
    const int& _aliveMaintenanceInterval;
    std::map<uint32_t, int32_t> _lastUseStamps;
};
