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
// Times in the database are seconds since 1970, the wall reading of the
// clock in use (VekClock.h; tests set a VekTestClock).

#include "ClientCacheBrowse.h"
#include "ClientCacheSearch.h"
#include "ClientContentCache.h"
#include "Peer.h"
#include "Processor.h"
#include "SignalSlot.h"
#include "SqliteDatabase.h"
#include "StatsRecords.h"
#include "VekFilePath.h"
#include "XFile.h"
#include "XFileSetDelta.h"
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
class FriendLinkRequests;
class DaapServerList;
class TestBuddy;
struct MusicBrowseQuery;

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
    ClientCache(FriendLinkRequests& manager, const VekFilePath& databaseFolder);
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
    // What that decision needs to know of the friend, looked up once for a
    // listing of many songs (each lookup is a database query).
    struct FriendConversion {
        bool known = false;        // the friend is in the cache
        bool ownComputer = false;  // a computer of the user's own account
    };
    FriendConversion ConversionFor(uint32_t peerId);
    XFileType Transcode(const XFile& file, const FriendConversion& peer, const XMusicProfile& profile,
                        bool& transcode, bool& ownComputer) const;

    // ---- catalogue updates ----
    // A delta the friend sent; applied when it follows the cached revision.
    void ReceiveXFileSetDelta(const Peer& peer, std::unique_ptr<XFileSetDelta> delta);
    // True when the cached catalogue has that signature, or was dropped and
    // reset to revision 0 for it (with the friend's cached bytes).
    bool verifyOrChangeDatabaseSignature(uint32_t peerId, int32_t signature);
    // Applies one delta in one transaction; true also for a delta that does
    // not start from the cached revision (nothing is written then).
    bool writeXFileSetDelta(uint32_t peerId, const Peer& peer, const XFileSetDelta& delta);

    // ---- catalogue file queries ----
    // One friend, one media type (music or photo) and the files a player of
    // that profile can receive. A from revision of -1 asks for the live
    // files at the to revision, else for those added after from up to to.
    // Criteria keys and order texts are the code's own constants, never text
    // from a player or a friend (a key that is not a plain column name is
    // refused and matches nothing); operand texts may come from outside: they
    // are quoted, except a plain number compared with SEARCH_LESS_THAN or
    // SEARCH_GREATER_THAN. Rows without an order text come in the database's
    // order. The queries of the media-server device's photo listings are
    // virtual, so that a test can count what a listing asks.
    void GetXFiles(int mediaType, uint32_t peerId, int fromRevision, int toRevision,
                   const DatabaseSearchCriteria& criteria, XFileList& files, const XProfile& profile,
                   const XPageRequest* page, const char* order);
    void GetXFiles(int mediaType, uint32_t peerId, int fromRevision, int toRevision, XFileList& files,
                   const XProfile& profile, const XPageRequest* page);
    std::unique_ptr<std::vector<uint32_t>> GetXFileIds(int mediaType, uint32_t peerId, int revision,
                                                       const XProfile& profile, const XPageRequest* page);
    int GetXFilesCount(int mediaType, uint32_t peerId, int fromRevision, int toRevision,
                       const DatabaseSearchCriteria& criteria, const XProfile& profile);
    virtual int GetXFilesCount(int mediaType, uint32_t peerId, int fromRevision, int toRevision,
                               const XProfile& profile);
    std::unique_ptr<std::vector<uint32_t>> GetXFileAddedIds(int mediaType, uint32_t peerId, int fromRevision,
                                                            int toRevision, const XProfile& profile);
    int GetXFileAddedIdsCount(int mediaType, uint32_t peerId, int fromRevision, int toRevision,
                              const XProfile& profile);
    // Those that existed at from and were deleted after it up to to; null
    // when the media type cannot be queried.
    std::unique_ptr<std::vector<uint32_t>> GetXFileRemovedIds(int mediaType, uint32_t peerId, int fromRevision,
                                                              int toRevision, const XProfile& profile);
    // One file by the friend's id at that revision (0: now), whatever the player.
    std::unique_ptr<XFile> GetMusicXFileById(uint32_t peerId, uint32_t remoteId, int revision);
    virtual std::unique_ptr<XFile> GetPhotoXFileById(uint32_t peerId, uint32_t remoteId, int revision);
    static void FreeXFileResult(XFileList& files);

    // SQL fragments of the file and browse queries; each appends to `sql`.
    static void appendSqlFrom(int mediaType, std::string& sql);
    static void appendSqlCriteria(std::string& sql, const DatabaseSearchCriteria& criteria);
    static void appendSqlOrder(std::string& sql, const char* order);
    static void appendSqlLimit(std::string& sql, const XPageRequest* page);
    static std::string getSqlIsSupportedMusic(const XMusicProfile& profile, bool includeProtected);
    static std::string getSqlIsSupportedPhoto(const XPhotoProfile& profile);
    static std::string getSqlIsSupportedVideo(const XVideoProfile& profile);
    // Fills `file` from the handle's current row.
    static void readXFileFromRow(DatabaseHandle& handle, XFile& file);

    // ---- music browse ----
    // Groups of the friend's music present at the revision that the profile
    // can play, narrowed by the criteria (same rules as the file queries).
    // Artists group by their canonical name, albums by exact name, genres
    // and composers without regard to case; empty names are in no group.
    // Counts ignore page windows.
    std::unique_ptr<std::vector<AlbumArtistCount>> GetMusicArtists(uint32_t peerId,
                                                                   const DatabaseSearchCriteria& criteria,
                                                                   int revision, const XMusicProfile& profile,
                                                                   const XPageRequest* page);
    int GetMusicArtistsCount(uint32_t peerId, const DatabaseSearchCriteria& criteria, int revision,
                             const XMusicProfile& profile);
    std::unique_ptr<std::vector<AlbumArtistCount>> GetMusicAlbums(uint32_t peerId,
                                                                  const DatabaseSearchCriteria& criteria, int revision,
                                                                  const XMusicProfile& profile,
                                                                  const XPageRequest* page);
    int GetMusicAlbumsCount(uint32_t peerId, const DatabaseSearchCriteria& criteria, int revision,
                            const XMusicProfile& profile);
    std::unique_ptr<std::vector<GenreCount>> GetMusicGenres(uint32_t peerId, const DatabaseSearchCriteria& criteria,
                                                            int revision, const XMusicProfile& profile,
                                                            const XPageRequest* page);
    int GetMusicGenresCount(uint32_t peerId, int revision, const XMusicProfile& profile);
    std::unique_ptr<std::vector<AlbumArtistCount>> GetMusicComposers(uint32_t peerId,
                                                                     const DatabaseSearchCriteria& criteria,
                                                                     int revision, const XMusicProfile& profile,
                                                                     const XPageRequest* page);
    int GetMusicComposersCount(uint32_t peerId, const DatabaseSearchCriteria& criteria, int revision,
                               const XMusicProfile& profile);

    // ---- photo browse (the profiles filter nothing) ----
    bool HasGeoLocatedPhoto(uint32_t peerId, int revision, const XPhotoProfile& profile);
    // The positioned photos of the rectangle (it wraps around the 180th
    // meridian when its west edge lies east of its east edge) grouped into
    // cells of minDistance millionths of a degree, or one cluster per photo
    // for 0; null for coordinates out of range or a negative distance.
    std::unique_ptr<std::vector<GeoCluster>> GetPhotoGeoClusters(uint32_t peerId, int revision,
                                                                 const XPhotoProfile& profile, int southWestLatitude,
                                                                 int southWestLongitude, int northEastLatitude,
                                                                 int northEastLongitude, int minDistance);
    // The photos of the cell with that key; null for a key out of range or a
    // distance that is not above 0.
    std::unique_ptr<std::vector<uint32_t>> GetPhotoIdsInGeoCluster(uint32_t peerId, int revision,
                                                                   const XPhotoProfile& profile, int clusterLatitude,
                                                                   int clusterLongitude, int minDistance);
    // The months ("YYYY-MM", UTC) with photos or videos, newest first; null
    // for another media type.
    std::unique_ptr<std::vector<std::string>> GetMonthlyTimeline(XMediaType mediaType, uint32_t peerId, int revision,
                                                                 const XProfile& profile);
    virtual std::unique_ptr<std::vector<std::string>> GetPhotoMonthlyTimeline(uint32_t peerId, int revision,
                                                                              const XPhotoProfile& profile);
    // The files of one month by date taken; the month text comes from
    // outside: anything but "YYYY-MM" gives an empty list. Null for another
    // media type.
    std::unique_ptr<std::vector<uint32_t>> GetMonthlyTimelineXFileIds(XMediaType mediaType, const std::string& month,
                                                                      uint32_t peerId, int revision,
                                                                      const XProfile& profile);
    virtual std::unique_ptr<std::vector<uint32_t>> GetMonthlyTimelinePhotoIds(const std::string& month,
                                                                              uint32_t peerId, int revision,
                                                                              const XPhotoProfile& profile);

    // ---- lists (list id 1 is "All"; a stored list is LISTS.Id + 1) ----
    std::unique_ptr<std::vector<uint32_t>> GetListIds(uint32_t peerId, int revision, XCollectionType type);
    int GetListCount(uint32_t peerId, int revision, XCollectionType type);
    std::unique_ptr<std::vector<std::pair<uint32_t, std::string>>> GetListNames(uint32_t peerId, int revision,
                                                                                XCollectionType type);
    std::unique_ptr<std::vector<uint32_t>> GetRemovedListIds(uint32_t peerId, int fromRevision, int toRevision,
                                                             XCollectionType type);
    // By name in any letter case, deleted lists included.
    bool GetPlaylistId(uint32_t peerId, const std::string& name, int& listId, XCollectionType type);
    // The list with its entries at toRevision (paged) and those added and
    // removed after fromRevision; null for a list not present at toRevision.
    std::unique_ptr<XCollection> GetListById(int mediaType, uint32_t peerId, int fromRevision, int toRevision,
                                             uint32_t listId, const XProfile& profile, const XPageRequest* page);
    // Appends the list's files in list order; false for an unknown list.
    bool GetXFilesInPlaylist(int mediaType, uint32_t peerId, XFileList& files, uint32_t listId, int revision,
                             const XProfile& profile, const XPageRequest* page);
    int GetXFileCountInPlaylist(uint32_t peerId, uint32_t listId, int revision, const XMusicProfile& profile);

    // ---- folders (a from revision of -1 asks for the files at toRevision) ----
    std::unique_ptr<std::vector<uint32_t>> GetXFileIdsForFolders(int mediaType, uint32_t peerId, int fromRevision,
                                                                 int toRevision, const DatabaseSearchCriteria& criteria,
                                                                 bool allFolders,
                                                                 const std::vector<std::string>& displayPath,
                                                                 const XProfile& profile, const XPageRequest* page);
    virtual void GetXFilesForFolders(int mediaType, uint32_t peerId, int fromRevision, int toRevision,
                                     const DatabaseSearchCriteria& criteria, bool allFolders,
                                     const std::vector<std::string>& displayPath, XFileList& files,
                                     const XProfile& profile, const XPageRequest* page);
    // Null when the media type cannot be queried.
    std::unique_ptr<std::vector<uint32_t>> GetRemovedXFileIdsForFolders(
        int mediaType, uint32_t peerId, int fromRevision, int toRevision, const DatabaseSearchCriteria& criteria,
        bool allFolders, const std::vector<std::string>& displayPath, const XProfile& profile,
        const XPageRequest* page);
    // The folders below the parent that hold photos: every one of them
    // (allLevels) or the parent's immediate subfolders leading to them.
    virtual void GetFoldersContainingMedia(int mediaType, uint32_t peerId, int fromRevision, int toRevision,
                                           const std::vector<std::string>& parentPath, XFileList& folders,
                                           const XProfile& profile, bool allLevels);
    // A display path as XFILES stores it: the names joined by "|".
    static void displayPathToString(const std::vector<std::string>& displayPath, std::string& joined);
    // Appends the names of a stored display path (none for an empty text).
    static void stringToDisplayPath(const std::string& joined, std::vector<std::string>& displayPath);

protected:
    bool InitializeTables(DatabaseHandle& handle) override;
    bool PostInitializationProcessing(DatabaseHandle& handle, bool isNew) override;

    // Makes the owned content cache; tests put an observed one in its place.
    virtual std::unique_ptr<ClientContentCache> createContentCache(const VekFilePath& databaseFolder,
                                                                   unsigned long maxCacheSizeMB);

    // Steps of the maintenance loop.
    void requestDatabaseUpdates();
    void updatePeersWithAliveConnection();
    void checkOldPeers();

    // The caller holds _mutex.
    bool deletePeerEntries(DatabaseHandle& handle, uint32_t peerId);
    bool getPeerServerByIdWithoutLocking(DatabaseHandle& handle, uint32_t peerId, Peer& peer,
                                         int32_t* peerLoad = nullptr, MediaStats* stats = nullptr);
    void updateDateLastUseUnderLock(DatabaseHandle& handle, uint32_t peerId);
    bool isMyScreenName(DatabaseHandle& handle, uint32_t peerId);
    // The profile filter of the media type; false when there is none.
    bool getSqlIsSupported(DatabaseHandle& handle, int mediaType, uint32_t peerId, const XProfile& profile,
                           std::string& filter);
    void appendSqlWhere(DatabaseHandle& handle, int mediaType, uint32_t peerId, std::string& sql,
                        const XProfile& profile);
    void appendSqlWhereAtRevision(DatabaseHandle& handle, int mediaType, uint32_t peerId, int revision,
                                  std::string& sql, const XProfile& profile);
    void appendSqlWhereAddedBetweenRevisions(DatabaseHandle& handle, int mediaType, uint32_t peerId,
                                             int fromRevision, int toRevision, std::string& sql,
                                             const XProfile& profile);
    void appendSqlConditionForFolders(DatabaseHandle& handle, const DatabaseSearchCriteria& criteria, bool allFolders,
                                      const std::vector<std::string>& displayPath, const XPageRequest* page,
                                      std::string& sql);
    void appendSqlWhereForFolders(DatabaseHandle& handle, int mediaType, uint32_t peerId, int fromRevision,
                                  int toRevision, const DatabaseSearchCriteria& criteria, bool allFolders,
                                  const std::vector<std::string>& displayPath, const XProfile& profile,
                                  const XPageRequest* page, std::string& sql);
    // Appends the online condition at `now`.
    void appendPeerOnlineCondition(std::string& sql, int32_t now) const;

    static int32_t now();

    std::mutex _mutex;
    VekFilePath _databaseFolder;
    VekFilePath _databasePath;
    std::unique_ptr<ClientContentCache> _clientContentCache;
    FriendLinkRequests& _clientProcessorManager;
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
    std::unique_ptr<std::vector<uint32_t>> queryRemoteIds(DatabaseHandle& handle, const std::string& sql);
    // One new file per row of the query, appended in row order.
    static void appendXFilesOfQuery(DatabaseHandle& handle, const std::string& sql, XFileList& files);
    std::unique_ptr<XFile> getXFileById(const char* table, const char* caller, uint32_t peerId, uint32_t remoteId,
                                        int revision);
    // The rows of one delta; the caller holds _mutex and the transaction.
    bool insertXFiles(DatabaseHandle& handle, uint32_t peerId, const XFileSetDelta& delta);
    bool applyDeltaRows(DatabaseHandle& handle, uint32_t peerId, const XFileSetDelta& delta);
    void countLocalStats(DatabaseHandle& handle, uint32_t peerId, MediaStats& remote, MediaStats& local);
    // Browse helpers; the caller of those taking a handle holds _mutex.
    std::string musicBrowseSql(DatabaseHandle& handle, const MusicBrowseQuery& query, uint32_t peerId,
                               const DatabaseSearchCriteria& criteria, int revision, const XMusicProfile& profile,
                               const XPageRequest* page);
    int countMusic(const MusicBrowseQuery& query, uint32_t peerId, const DatabaseSearchCriteria& criteria,
                   int revision, const XMusicProfile& profile);
    template <class Row, class ReadRow>
    std::unique_ptr<std::vector<Row>> listMusic(const MusicBrowseQuery& query, const char* nameColumn,
                                                uint32_t peerId, const DatabaseSearchCriteria& criteria, int revision,
                                                const XMusicProfile& profile, const XPageRequest* page,
                                                ReadRow readRow);
    struct StoredList {
        std::string name;
        int32_t remoteId = 0;
        XCollectionType collectionType = XCOLLECTION_TYPE_MUSIC_PLAYLIST;
    };
    bool findStoredList(DatabaseHandle& handle, uint32_t peerId, uint32_t listId, int revision, const char* caller,
                        StoredList& list);
    // The media table's join and the profile's condition for list entries.
    bool listMediaQuery(DatabaseHandle& handle, int mediaType, uint32_t peerId, const XProfile& profile,
                        const char* caller, const char*& join, std::string& condition);
};
