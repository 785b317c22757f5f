#pragma once
// The friends' catalogue cache: every friend's media catalogue, revision by
// revision, in "ClientDatabase.db", and the friend list of the whole client
// side (PEERS): who is online, which player profile applies, whether a
// friend's file must be transcoded. It is at the same time a processor
// named "ClientCache" with one thread, whose loop keeps the friend list tidy,
// and a database of its own schema. It owns the content cache.
//
// Locking: _mutex (not recursive) guards every use of the database, of the
// content cache pointer and of the last-use stamps; each public operation
// takes it for its own database work with one pooled connection. Operations
// whose name ends in UnderLock or WithoutLocking expect the caller to hold
// it. The content cache and the client processor manager are called only
// without it (except the content cache's Initialize). The profile lists are
// filled by the constructor and read without a lock.
//
// Times in the database are seconds since 1970, read from the cache's clock
// (SetSecondsForTest pins it).

#include "ClientContentCache.h"
#include "Peer.h"
#include "Processor.h"
#include "SignalSlot.h"
#include "SqliteDatabase.h"
#include "StatsRecords.h"
#include "VekFilePath.h"
#include "XFile.h"
#include "XProfile.h"
#include "XProfileClients.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct AccountPresence;
class ClientProcessorManager;
class DaapServerList;
class TestBuddy;

// The built-in player profiles, given their values by the cache's
// constructor: the music profile, and the photo profiles by image size.
extern XMusicProfile g_DefaultMusicProfile;
extern XPhotoProfile g_DefaultPhotoProfile[XPHOTO_MAX_IMAGE_SIZE];

class ClientCache : public Processor, public SqliteDatabase {
public:
    static constexpr int32_t kSchemaVersion = 4613;
    static constexpr const char* kFileName = "ClientDatabase.db";
    static constexpr const char* ALL_LIST_NAME = "All";
    static constexpr int ALL_LIST_ID = 1;

    // Opens nothing; reads the settings and the player-profile files.
    ClientCache(ClientProcessorManager& manager, const VekFilePath& databaseFolder);
    // The owner shuts the threads down before.
    ~ClientCache() override;

    // Opens the database and the content cache, makes the demo friend and
    // listens to the account presence; a second call answers true at once.
    bool Initialize() override;
    // The maintenance loop; false when the cache cannot run.
    bool Process(int threadIndex) override;

    ClientContentCache* GetClientContentCache();
    // A new list of the re-published DAAP servers; the caller owns it.
    DaapServerList* GetDaapServerList();

    // ---- friends ----
    // Merges the connection server's peer list (the demo friend is appended
    // to it while the demo is on).
    void ReceivePeerServersWithState(std::vector<PeerWithState>& peers);
    bool UpdateXmppPresence(const Peer& peer, bool available);
    void onXmppPresenceUpdate(const AccountPresence& presence);
    bool IsPeerServerOnline(uint32_t peerId);
    bool IsPeerServerOnline(const Peer& peer);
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
    static void GenerateDCEGUID(const std::string& hardwareAddress, std::string& uuid);

    // ---- player profiles ----
    const XMusicProfile& GetXMusicProfile(const char* client) const;
    const XPhotoProfile& GetXPhotoProfile(const char* client, const char* sizeWord) const;
    // The type to send a friend's music file as.
    XFileType Transcode(const XFile& file, uint32_t peerId, const XMusicProfile& profile, bool& transcode,
                        bool& ownComputer);

    // Pins the cache's clock (seconds since 1970) for tests; 0 returns to the wall clock.
    static void SetSecondsForTest(int32_t seconds);

protected:
    bool InitializeTables(DatabaseHandle& handle) override;
    bool PostInitializationProcessing(DatabaseHandle& handle, bool isNew) override;

    // Makes the owned content cache; tests put an observed one in its place.
    virtual std::unique_ptr<ClientContentCache> createContentCache(const VekFilePath& databaseFolder,
                                                                   unsigned long maxCacheSizeMB);

    // Steps of the maintenance loop.
    void updatePeersWithAliveConnection();
    void checkOldPeers();

    // The caller holds _mutex.
    bool deletePeerEntries(DatabaseHandle& handle, uint32_t peerId);
    bool getPeerServerByIdWithoutLocking(DatabaseHandle& handle, uint32_t peerId, Peer& peer,
                                         int32_t* peerLoad = nullptr, MediaStats* stats = nullptr);
    void updateDateLastUseUnderLock(DatabaseHandle& handle, uint32_t peerId);
    bool isMyScreenName(DatabaseHandle& handle, uint32_t peerId);
    // Appends the online condition at `now`.
    void appendPeerOnlineCondition(std::string& sql, int32_t now) const;

    static int32_t now();

    std::mutex _mutex;
    VekFilePath _databaseFolder;
    VekFilePath _databasePath;
    std::unique_ptr<ClientContentCache> _clientContentCache;
    ClientProcessorManager& _clientProcessorManager;
    Peer _localPeer;
    int _peerMaintenanceInterval = 5;
    int _aliveMaintenanceInterval = 3 * _peerMaintenanceInterval;
    int _retryIntervalBetweenDatabaseRequests = 60;
    int _peerOnlineThreshold = 0;
    MusicClients _musicClients;
    PhotoClients _photoClients;
    std::map<uint32_t, int32_t> _lastUseStamps;
    std::unique_ptr<TestBuddy> _testBuddy;
    ConnectorGroup<ClientCache> _connectors;

private:
    bool isDemoEnabled() const;
    bool isDemoPeerId(uint32_t peerId) const;
    // One element of the peer list; the caller holds _mutex.
    void mergePeerUnderLock(DatabaseHandle& handle, const PeerWithState& element);
    bool resetPeerUnderLock(DatabaseHandle& handle, uint32_t peerId, int32_t mediaTypes);
    bool countOnline(const std::string& sql);
    void collectOnline(std::vector<uint32_t>& ids, std::vector<Peer>* peers, bool includeLocal, bool ordered);
    void countLocalStats(DatabaseHandle& handle, uint32_t peerId, MediaStats& remote, MediaStats& local);
};
