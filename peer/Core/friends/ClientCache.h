/*
 * Gives the rest of the program one object through which a friend's presence comes in, catalogue
 * changes are stored and the stored catalogues are queried. Presence goes to the friend list and
 * deltas go to the update part. Browse calls then name a friend by id, a revision or a range of
 * revisions, and a profile for the player in question. The forwarding methods add no lock, check
 * or conversion of their own, so the result and the locking are those of the part called. An
 * instance is constructed, initialized, run through Process, and destroyed after its threads have
 * ended.
 */
#pragma once
// The friends' catalogue cache: every friend's media catalogue, revision by
// revision, in "ClientDatabase.db", and the friend list of the whole client
// side (PEERS): who is online, which player profile applies, whether a
// friend's file must be transcoded. It is at the same time a processor
// named "ClientCache" with one thread, whose loop keeps the friend list tidy
// and the catalogues current, and a database of its own schema. It owns the
// content cache.
//
// This class is the one the rest of the engine names; the work is done by
// its parts, each with its own fields and its own header, to which the
// operations below are passed on unchanged:
//   FriendList        the PEERS rows, presence, online state, statistics;
//   CatalogueUpdates  signatures, deltas and the update pass;
//   CatalogueBrowse   the file, music, photo, list and folder queries;
//   PlayerProfiles    the players' profiles and the transcoding decision.
// They share the database, its mutex and the clock (ClientCacheAccess).
//
// Locking: _mutex (not recursive) guards every use of the database, of the
// content cache pointer and of the last-use stamps; each public operation
// takes it for its own database work with one pooled connection. The
// content cache and the client processor manager are called only without
// it (except the content cache's Initialize). The profile lists are filled
// by the constructor and read without a lock.
//
// Times in the database are seconds since 1970, the wall reading of the
// clock in use (VekClock.h; tests set a VekTestClock).

#include "CatalogueBrowse.h"
#include "CatalogueBrowseRows.h"
#include "CatalogueUpdates.h"
#include "ClientContentCache.h"
#include "DatabaseSearchCriteria.h"
#include "FriendList.h"
#include "FriendSources.h"
#include "Peer.h"
#include "PlayerProfiles.h"
#include "Processor.h"
#include "SignalSlot.h"
#include "SqliteDatabase.h"
#include "StatsRecords.h"
#include "VekFilePath.h"
#include "XFile.h"
#include "XFileSetDelta.h"
#include "XProfile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Declarations are enough here because these types appear only as references or pointers. Code
// that deletes the list from GetDaapServerList must include the full definition of DaapServerList
// first, since deleting an incomplete type does not run its destructor properly.
struct AccountPresence;
class FriendLinkRequests;
class DaapServerList;

// Both bases are constructed before the members below and destroyed after them. A base destructor
// therefore comes too late to stop a thread that is still in Process: by then the parts, the
// content cache and the mutex are already gone. That is why the threads have to end before
// destruction starts.
class ClientCache : public Processor, public SqliteDatabase {
public:
    static constexpr int32_t kSchemaVersion = 4613;
    static constexpr const char* kFileName = "ClientDatabase.db";
    // The name and the id of this list are taken from CatalogueBrowse instead of being written
    // again, so a change there reaches users of both classes and the two cannot drift apart.
    static constexpr const char* ALL_LIST_NAME = CatalogueBrowse::ALL_LIST_NAME;
    static constexpr int ALL_LIST_ID = CatalogueBrowse::ALL_LIST_ID;
    using FriendConversion = PlayerProfiles::FriendConversion;

    // Opens nothing; reads the settings and the player-profile files.
    ClientCache(FriendLinkRequests& manager, const VekFilePath& databaseFolder);
    // The owner shuts the threads down before.
    ~ClientCache() override;

    // Opens the database and the content cache, makes the demo friend and
    // listens to the account presence; a second call answers true at once.
    bool Initialize() override;
    // The maintenance loop; false when the cache cannot run.
    bool Process(int threadIndex) override;

    // The pointer is lent. The content cache stays owned by _clientContentCache, so a caller must
    // not delete it or keep it beyond the life of this object.
    ClientContentCache* GetClientContentCache();
    // A new list of the re-published DAAP servers; the caller owns it.
    DaapServerList* GetDaapServerList();

    // The parts, for callers that work with one concern.
    FriendList& Friends() { return _friends; }
    // This is the same object that the forwarding methods below use, not a copy. Work done through
    // it and work done through those methods change the same state.
    CatalogueUpdates& Updates() { return _updates; }
    // A call made through this reference goes straight to CatalogueBrowse and passes by the
    // virtual methods of this class. A subclass that overrides GetPhotoXFileById, for instance,
    // does not see a call written as Browse().GetPhotoXFileById. Code whose queries a test has to
    // observe must call the method on ClientCache.
    CatalogueBrowse& Browse() { return _browse; }
    // Const, unlike the other accessors, so callers can look profiles up but cannot call
    // PlayerProfiles methods that are not const. ConversionFor is reached through the forwarding
    // method below instead.
    const PlayerProfiles& Profiles() const { return _profiles; }
    // The source of the friend's catalogue and files: its link, or the demo friend.
    FriendSource& SourceOf(uint32_t peerId) { return _sources.Of(peerId); }

    // ---- friends (FriendList.h) ----
    void ReceivePeerServersWithState(std::vector<PeerWithState>& peers) { _friends.ReceivePeerServersWithState(peers); }
    bool UpdateXmppPresence(const Peer& peer, bool available) { return _friends.UpdateXmppPresence(peer, available); }
    void onXmppPresenceUpdate(const AccountPresence& presence) { _friends.onXmppPresenceUpdate(presence); }
    bool IsPeerServerOnline(uint32_t peerId) { return _friends.IsPeerServerOnline(peerId); }
    bool IsPeerServerOnline(const Peer& peer) { return _friends.IsPeerServerOnline(peer); }
    // The two overloads are told apart by the number of arguments. The longer one also hands back
    // Peer values, which saves a caller that needs both from looking up each id separately.
    void GetOnlinePeerServerIds(std::vector<uint32_t>& ids, bool includeLocal) {
        _friends.GetOnlinePeerServerIds(ids, includeLocal);
    }
    void GetOnlinePeerServerIds(std::vector<uint32_t>& ids, std::vector<Peer>& peers, bool includeLocal) {
        _friends.GetOnlinePeerServerIds(ids, peers, includeLocal);
    }
    bool deletePeer(uint32_t peerId) { return _friends.deletePeer(peerId); }
    // This and GetPeerServerNameById translate between the two ways of naming a friend. Presence
    // and address calls work with a Peer, while the catalogue queries further down take the
    // numeric id, so code that starts from a Peer needs the id first.
    uint32_t GetPeerServerIdByName(const Peer& peer) { return _friends.GetPeerServerIdByName(peer); }
    bool GetPeerServerNameById(uint32_t peerId, Peer& peer) { return _friends.GetPeerServerNameById(peerId, peer); }
    bool GetPeerServerName(uint32_t peerId, std::string& displayName) {
        return _friends.GetPeerServerName(peerId, displayName);
    }
    // The three outputs have the same type, so the compiler accepts them in any order. Keep to
    // address, TCP port, UDP port; swapped ports would show up only when a connection is tried.
    bool GetConnectionServerAddress(const Peer& peer, uint32_t& address, uint32_t& tcpPort, uint32_t& udpPort) {
        return _friends.GetConnectionServerAddress(peer, address, tcpPort, udpPort);
    }
    // The port comes before the media types, and both are int32_t, so an exchange of the two
    // compiles without a warning.
    bool GetPeerProperties(uint32_t peerId, std::string& uuid, int32_t& upnpPort, int32_t& mediaTypes) {
        return _friends.GetPeerProperties(peerId, uuid, upnpPort, mediaTypes);
    }
    bool SetUPnPPort(uint32_t peerId, int32_t port) { return _friends.SetUPnPPort(peerId, port); }
    int32_t GetDatabaseSignatureByPeerId(uint32_t peerId) { return _friends.GetDatabaseSignatureByPeerId(peerId); }
    int32_t GetRevisionByPeerId(uint32_t peerId) { return _friends.GetRevisionByPeerId(peerId); }
    void UpdateDateLastUse(uint32_t peerId) { _friends.UpdateDateLastUse(peerId); }
    bool ComputeStats(Stats& stats) { return _friends.ComputeStats(stats); }
    bool IsLocalPeerServer(const Peer& peer) const { return _friends.IsLocalPeerServer(peer); }
    bool IsLocalPeerServerIncluded(const std::vector<PeerWithState>& peers) const {
        return _friends.IsLocalPeerServerIncluded(peers);
    }
    // The static helpers have no object, so they cannot take _mutex or read a friend's row. They
    // can be called before Initialize and from code that already holds the lock.
    static uint32_t HashPeerName(const char* text, size_t length) { return FriendList::HashPeerName(text, length); }
    static uint32_t HashPeer(const Peer& peer) { return FriendList::HashPeer(peer); }
    static void GenerateDCEGUID(const std::string& hardwareAddress, std::string& uuid) {
        FriendList::GenerateDCEGUID(hardwareAddress, uuid);
    }

    // ---- player profiles (PlayerProfiles.h) ----
    const XMusicProfile& GetXMusicProfile(const char* client) const { return _profiles.GetXMusicProfile(client); }
    // The result is a reference to a profile, not a copy. Since the profile lists belong to
    // _profiles, do not hold it longer than this cache lives.
    const XPhotoProfile& GetXPhotoProfile(const char* client, const char* sizeWord) const {
        return _profiles.GetXPhotoProfile(client, sizeWord);
    }
    // This overload is not const because it starts from a friend's id and has to find out how that
    // friend is to be served. The answer comes in three pieces: the file type to deliver is
    // returned, and the two flags are written to the references.
    XFileType Transcode(const XFile& file, uint32_t peerId, const XMusicProfile& profile, bool& transcode,
                        bool& ownComputer) {
        return _profiles.Transcode(file, peerId, profile, transcode, ownComputer);
    }
    // Answers by value, so the caller can hold the result across a run of files and pass it to the
    // second Transcode. For 500 files of one friend that is one call here and 500 calls of the
    // const overload, instead of 500 calls that each start from the id. Ask again for a new run,
    // because a result already held is not renewed when the friend changes.
    FriendConversion ConversionFor(uint32_t peerId) { return _profiles.ConversionFor(peerId); }
    // Takes the friend's conversion ready made, so it can be const and be called on a const
    // ClientCache. The conversion must come from the same friend as the file; nothing in the types
    // ties the two together.
    XFileType Transcode(const XFile& file, const FriendConversion& peer, const XMusicProfile& profile, bool& transcode,
                        bool& ownComputer) const {
        return _profiles.Transcode(file, peer, profile, transcode, ownComputer);
    }

    // ---- catalogue updates (CatalogueUpdates.h) ----
    void ReceiveXFileSetDelta(const Peer& peer, std::unique_ptr<XFileSetDelta> delta) {
        // A unique_ptr cannot be copied, so the delta has to be moved on. The caller gives it up
        // with the call: its own pointer is empty afterwards, and the update part decides how long
        // the delta lives.
        _updates.ReceiveXFileSetDelta(peer, std::move(delta));
    }
    bool verifyOrChangeDatabaseSignature(uint32_t peerId, int32_t signature) {
        return _updates.verifyOrChangeDatabaseSignature(peerId, signature);
    }
    // Here the delta is only borrowed by const reference, in contrast to ReceiveXFileSetDelta, so
    // the caller still owns it afterwards. The friend is given twice, as id and as Peer, and both
    // must mean the same friend.
    bool writeXFileSetDelta(uint32_t peerId, const Peer& peer, const XFileSetDelta& delta) {
        return _updates.writeXFileSetDelta(peerId, peer, delta);
    }

    // ---- browse queries (CatalogueBrowse.h) ----
    // The queries of the media-server device's photo listings are virtual
    // here, so that a test can count what a listing asks.
    void GetXFiles(int mediaType, uint32_t peerId, int fromRevision, int toRevision,
                   const DatabaseSearchCriteria& criteria, XFileList& files, const XProfile& profile,
                   const XPageRequest* page, const char* order) {
        _browse.GetXFiles(mediaType, peerId, fromRevision, toRevision, criteria, files, profile, page, order);
    }
    // The shorter form for listings without criteria or an order of their own. It has its own
    // counterpart in CatalogueBrowse and does not go through the overload above, so a change to
    // one forwarding method does not alter the other.
    void GetXFiles(int mediaType, uint32_t peerId, int fromRevision, int toRevision, XFileList& files,
                   const XProfile& profile, const XPageRequest* page) {
        _browse.GetXFiles(mediaType, peerId, fromRevision, toRevision, files, profile, page);
    }
    void GetSongs(uint32_t peerId, int fromRevision, int toRevision, SongTable& songs, const XProfile& profile) {
        _browse.GetSongs(peerId, fromRevision, toRevision, songs, profile);
    }
    std::unique_ptr<SongPages> OpenSongs(uint32_t peerId, int fromRevision, int toRevision,
                                         std::vector<SongTable::Column> columns,
                                         const std::vector<std::string>& groupBy, const XProfile& profile) {
        // columns was taken by value and is given away here, so it must not be read after this
        // point in the method. groupBy is passed by reference and stays with the caller.
        return _browse.OpenSongs(peerId, fromRevision, toRevision, std::move(columns), groupBy, profile);
    }
    std::unique_ptr<std::vector<uint32_t>> GetXFileIds(int mediaType, uint32_t peerId, int revision,
                                                       const XProfile& profile, const XPageRequest* page) {
        return _browse.GetXFileIds(mediaType, peerId, revision, profile, page);
    }
    // Not virtual, and it calls the browse part directly. An override of the overload below is
    // therefore not told about counts that are asked with criteria.
    int GetXFilesCount(int mediaType, uint32_t peerId, int fromRevision, int toRevision,
                       const DatabaseSearchCriteria& criteria, const XProfile& profile) {
        return _browse.GetXFilesCount(mediaType, peerId, fromRevision, toRevision, criteria, profile);
    }
    // A subclass that overrides this overload hides the one with criteria by C++ name lookup. It
    // needs a using declaration for GetXFilesCount if its users are to call both on the subclass
    // type.
    virtual int GetXFilesCount(int mediaType, uint32_t peerId, int fromRevision, int toRevision,
                               const XProfile& profile) {
        return _browse.GetXFilesCount(mediaType, peerId, fromRevision, toRevision, profile);
    }
    std::unique_ptr<std::vector<uint32_t>> GetXFileAddedIds(int mediaType, uint32_t peerId, int fromRevision,
                                                            int toRevision, const XProfile& profile) {
        return _browse.GetXFileAddedIds(mediaType, peerId, fromRevision, toRevision, profile);
    }
    int GetXFileAddedIdsCount(int mediaType, uint32_t peerId, int fromRevision, int toRevision,
                              const XProfile& profile) {
        return _browse.GetXFileAddedIdsCount(mediaType, peerId, fromRevision, toRevision, profile);
    }
    // Together with GetXFileAddedIds this describes the step from one revision to another. Ask
    // both with the same friend, media type, revisions and profile; otherwise the two id lists
    // describe different steps and cannot be applied together.
    std::unique_ptr<std::vector<uint32_t>> GetXFileRemovedIds(int mediaType, uint32_t peerId, int fromRevision,
                                                              int toRevision, const XProfile& profile) {
        return _browse.GetXFileRemovedIds(mediaType, peerId, fromRevision, toRevision, profile);
    }
    // The file's id comes before the revision. GetMusicXFileById(7, 120, 3) asks friend 7 for
    // remote id 120 at revision 3, while (7, 3, 120) also compiles and asks for id 3 at revision
    // 120.
    std::unique_ptr<XFile> GetMusicXFileById(uint32_t peerId, uint32_t remoteId, int revision) {
        return _browse.GetMusicXFileById(peerId, remoteId, revision);
    }
    virtual std::unique_ptr<XFile> GetPhotoXFileById(uint32_t peerId, uint32_t remoteId, int revision) {
        return _browse.GetPhotoXFileById(peerId, remoteId, revision);
    }
    static void FreeXFileResult(XFileList& files) { CatalogueBrowse::FreeXFileResult(files); }
    // The appendSql helpers add to the end of the caller's string, so the order of calls is the
    // order of the clauses. SQLite accepts them only as FROM, conditions, ORDER BY and LIMIT; a
    // limit added before the order gives a statement that does not parse.
    static void appendSqlFrom(int mediaType, std::string& sql) { CatalogueBrowse::appendSqlFrom(mediaType, sql); }
    static void appendSqlCriteria(std::string& sql, const DatabaseSearchCriteria& criteria) {
        CatalogueBrowse::appendSqlCriteria(sql, criteria);
    }
    static void appendSqlOrder(std::string& sql, const char* order) { CatalogueBrowse::appendSqlOrder(sql, order); }
    static void appendSqlLimit(std::string& sql, const XPageRequest* page) {
        CatalogueBrowse::appendSqlLimit(sql, page);
    }
    // Unlike the append helpers, this and the photo and video variants return a string of their
    // own, and the caller has to put it into the statement at the right place.
    static std::string getSqlIsSupportedMusic(const XMusicProfile& profile, bool includeProtected) {
        return CatalogueBrowse::getSqlIsSupportedMusic(profile, includeProtected);
    }
    static std::string getSqlIsSupportedPhoto(const XPhotoProfile& profile) {
        return CatalogueBrowse::getSqlIsSupportedPhoto(profile);
    }
    static std::string getSqlIsSupportedVideo(const XVideoProfile& profile) {
        return CatalogueBrowse::getSqlIsSupportedVideo(profile);
    }
    static void readXFileFromRow(DatabaseHandle& handle, XFile& file) {
        CatalogueBrowse::readXFileFromRow(handle, file);
    }
    std::unique_ptr<std::vector<AlbumArtistCount>> GetMusicArtists(uint32_t peerId,
                                                                   const DatabaseSearchCriteria& criteria, int revision,
                                                                   const XMusicProfile& profile,
                                                                   const XPageRequest* page) {
        return _browse.GetMusicArtists(peerId, criteria, revision, profile, page);
    }
    // Takes no page, so the number cannot depend on which page is shown. A pager should pass the
    // same friend, criteria, revision and profile to both the count and the listing, or the number
    // of pages will not fit the rows.
    int GetMusicArtistsCount(uint32_t peerId, const DatabaseSearchCriteria& criteria, int revision,
                             const XMusicProfile& profile) {
        return _browse.GetMusicArtistsCount(peerId, criteria, revision, profile);
    }
    std::unique_ptr<std::vector<AlbumArtistCount>> GetMusicAlbums(uint32_t peerId,
                                                                  const DatabaseSearchCriteria& criteria, int revision,
                                                                  const XMusicProfile& profile,
                                                                  const XPageRequest* page) {
        return _browse.GetMusicAlbums(peerId, criteria, revision, profile, page);
    }
    int GetMusicAlbumsCount(uint32_t peerId, const DatabaseSearchCriteria& criteria, int revision,
                            const XMusicProfile& profile) {
        return _browse.GetMusicAlbumsCount(peerId, criteria, revision, profile);
    }
    std::unique_ptr<std::vector<GenreCount>> GetMusicGenres(uint32_t peerId, const DatabaseSearchCriteria& criteria,
                                                            int revision, const XMusicProfile& profile,
                                                            const XPageRequest* page) {
        return _browse.GetMusicGenres(peerId, criteria, revision, profile, page);
    }
    // Has no criteria argument, unlike GetMusicGenres and the counts for artists, albums and
    // composers. Its number therefore belongs to a genre listing without criteria and should not
    // be used to page a filtered one.
    int GetMusicGenresCount(uint32_t peerId, int revision, const XMusicProfile& profile) {
        return _browse.GetMusicGenresCount(peerId, revision, profile);
    }
    std::unique_ptr<std::vector<AlbumArtistCount>> GetMusicComposers(uint32_t peerId,
                                                                     const DatabaseSearchCriteria& criteria,
                                                                     int revision, const XMusicProfile& profile,
                                                                     const XPageRequest* page) {
        return _browse.GetMusicComposers(peerId, criteria, revision, profile, page);
    }
    int GetMusicComposersCount(uint32_t peerId, const DatabaseSearchCriteria& criteria, int revision,
                               const XMusicProfile& profile) {
        return _browse.GetMusicComposersCount(peerId, criteria, revision, profile);
    }
    bool HasGeoLocatedPhoto(uint32_t peerId, int revision, const XPhotoProfile& profile) {
        return _browse.HasGeoLocatedPhoto(peerId, revision, profile);
    }
    // The five integers after the profile are the south-west corner, the north-east corner and the
    // distance, with latitude before longitude in each corner. They all have the same type, so a
    // swapped pair compiles and simply describes another area.
    std::unique_ptr<std::vector<GeoCluster>> GetPhotoGeoClusters(uint32_t peerId, int revision,
                                                                 const XPhotoProfile& profile, int southWestLatitude,
                                                                 int southWestLongitude, int northEastLatitude,
                                                                 int northEastLongitude, int minDistance) {
        return _browse.GetPhotoGeoClusters(peerId, revision, profile, southWestLatitude, southWestLongitude,
                                           northEastLatitude, northEastLongitude, minDistance);
    }
    // A cluster has no id of its own here. It is named by its latitude, its longitude and the
    // distance, so a caller has to keep these values to ask for its photos later.
    std::unique_ptr<std::vector<uint32_t>> GetPhotoIdsInGeoCluster(uint32_t peerId, int revision,
                                                                   const XPhotoProfile& profile, int clusterLatitude,
                                                                   int clusterLongitude, int minDistance) {
        return _browse.GetPhotoIdsInGeoCluster(peerId, revision, profile, clusterLatitude, clusterLongitude,
                                               minDistance);
    }
    std::unique_ptr<std::vector<std::string>> GetMonthlyTimeline(XMediaType mediaType, uint32_t peerId, int revision,
                                                                 const XProfile& profile) {
        return _browse.GetMonthlyTimeline(mediaType, peerId, revision, profile);
    }
    // GetMonthlyTimeline does not call this method, even when it is asked for photos; each goes to
    // its own counterpart in CatalogueBrowse. An override sees a listing only if the listing calls
    // this method by name.
    virtual std::unique_ptr<std::vector<std::string>> GetPhotoMonthlyTimeline(uint32_t peerId, int revision,
                                                                              const XPhotoProfile& profile) {
        return _browse.GetPhotoMonthlyTimeline(peerId, revision, profile);
    }
    std::unique_ptr<std::vector<uint32_t>> GetMonthlyTimelineXFileIds(XMediaType mediaType, const std::string& month,
                                                                      uint32_t peerId, int revision,
                                                                      const XProfile& profile) {
        return _browse.GetMonthlyTimelineXFileIds(mediaType, month, peerId, revision, profile);
    }
    // The month comes first here, while GetMonthlyTimelineXFileIds has the media type before it.
    // Pass the month as the timeline query returned it, so that its format is settled in one
    // place.
    virtual std::unique_ptr<std::vector<uint32_t>> GetMonthlyTimelinePhotoIds(const std::string& month, uint32_t peerId,
                                                                              int revision,
                                                                              const XPhotoProfile& profile) {
        return _browse.GetMonthlyTimelinePhotoIds(month, peerId, revision, profile);
    }
    std::unique_ptr<std::vector<uint32_t>> GetListIds(uint32_t peerId, int revision, XCollectionType type) {
        return _browse.GetListIds(peerId, revision, type);
    }
    int GetListCount(uint32_t peerId, int revision, XCollectionType type) {
        return _browse.GetListCount(peerId, revision, type);
    }
    // Each pair holds the list's id first and its name second. The id is what GetListById and
    // GetXFilesInPlaylist take.
    std::unique_ptr<std::vector<std::pair<uint32_t, std::string>>> GetListNames(uint32_t peerId, int revision,
                                                                                XCollectionType type) {
        return _browse.GetListNames(peerId, revision, type);
    }
    std::unique_ptr<std::vector<uint32_t>> GetRemovedListIds(uint32_t peerId, int fromRevision, int toRevision,
                                                             XCollectionType type) {
        return _browse.GetRemovedListIds(peerId, fromRevision, toRevision, type);
    }
    // The id is written to an int, whereas the other list queries take uint32_t. A uint32_t
    // variable cannot be bound to this reference, so the caller needs an int here and converts it
    // for the next call.
    bool GetPlaylistId(uint32_t peerId, const std::string& name, int& listId, XCollectionType type) {
        return _browse.GetPlaylistId(peerId, name, listId, type);
    }
    std::unique_ptr<XCollection> GetListById(int mediaType, uint32_t peerId, int fromRevision, int toRevision,
                                             uint32_t listId, const XProfile& profile, const XPageRequest* page) {
        return _browse.GetListById(mediaType, peerId, fromRevision, toRevision, listId, profile, page);
    }
    // The list id stands before the revision here and in GetXFileCountInPlaylist, but after both
    // revisions in GetListById. The integer types convert silently, so check the order when a call
    // is changed from one to another.
    bool GetXFilesInPlaylist(int mediaType, uint32_t peerId, XFileList& files, uint32_t listId, int revision,
                             const XProfile& profile, const XPageRequest* page) {
        return _browse.GetXFilesInPlaylist(mediaType, peerId, files, listId, revision, profile, page);
    }
    int GetXFileCountInPlaylist(uint32_t peerId, uint32_t listId, int revision, const XMusicProfile& profile) {
        return _browse.GetXFileCountInPlaylist(peerId, listId, revision, profile);
    }
    std::unique_ptr<std::vector<uint32_t>> GetXFileIdsForFolders(int mediaType, uint32_t peerId, int fromRevision,
                                                                 int toRevision, const DatabaseSearchCriteria& criteria,
                                                                 bool allFolders,
                                                                 const std::vector<std::string>& displayPath,
                                                                 const XProfile& profile, const XPageRequest* page) {
        return _browse.GetXFileIdsForFolders(mediaType, peerId, fromRevision, toRevision, criteria, allFolders,
                                             displayPath, profile, page);
    }
    // The folder is given as separate path components, not as one string. allFolders and
    // displayPath are independent arguments, so both have to be supplied even when a listing is
    // meant to cover every folder.
    virtual void GetXFilesForFolders(int mediaType, uint32_t peerId, int fromRevision, int toRevision,
                                     const DatabaseSearchCriteria& criteria, bool allFolders,
                                     const std::vector<std::string>& displayPath, XFileList& files,
                                     const XProfile& profile, const XPageRequest* page) {
        _browse.GetXFilesForFolders(mediaType, peerId, fromRevision, toRevision, criteria, allFolders, displayPath,
                                    files, profile, page);
    }
    std::unique_ptr<std::vector<uint32_t>> GetRemovedXFileIdsForFolders(
        int mediaType, uint32_t peerId, int fromRevision, int toRevision, const DatabaseSearchCriteria& criteria,
        bool allFolders, const std::vector<std::string>& displayPath, const XProfile& profile,
        const XPageRequest* page) {
        return _browse.GetRemovedXFileIdsForFolders(mediaType, peerId, fromRevision, toRevision, criteria, allFolders,
                                                    displayPath, profile, page);
    }
    // The folders come back in an XFileList, the same container that the file queries fill, so a
    // listing can handle folders and files with the same code. The profile stands before the final
    // flag here.
    virtual void GetFoldersContainingMedia(int mediaType, uint32_t peerId, int fromRevision, int toRevision,
                                           const std::vector<std::string>& parentPath, XFileList& folders,
                                           const XProfile& profile, bool allLevels) {
        _browse.GetFoldersContainingMedia(mediaType, peerId, fromRevision, toRevision, parentPath, folders, profile,
                                          allLevels);
    }
    // This and stringToDisplayPath are the two directions between path components and one joined
    // string. Use them for both directions instead of joining by hand, so that the separator is
    // decided only in CatalogueBrowse.
    static void displayPathToString(const std::vector<std::string>& displayPath, std::string& joined) {
        CatalogueBrowse::displayPathToString(displayPath, joined);
    }
    static void stringToDisplayPath(const std::string& joined, std::vector<std::string>& displayPath) {
        CatalogueBrowse::stringToDisplayPath(joined, displayPath);
    }

protected:
    // The base class calls this hook and supplies the connection. Work through the handle given;
    // the public operations take _mutex for themselves and are not meant to be called from code
    // that may already hold it.
    bool InitializeTables(DatabaseHandle& handle) override;
    bool PostInitializationProcessing(DatabaseHandle& handle, bool isNew) override;

    // Makes the owned content cache; tests put an observed one in its place.
    virtual std::unique_ptr<ClientContentCache> createContentCache(const VekFilePath& databaseFolder,
                                                                   unsigned long maxCacheSizeMB);

    // Steps of the maintenance loop.
    void requestDatabaseUpdates() { _updates.requestDatabaseUpdates(); }
    void updatePeersWithAliveConnection() { _friends.updatePeersWithAliveConnection(); }
    void checkOldPeers() { _friends.checkOldPeers(); }

    static int32_t now();

    // Declared first among the members, so it is constructed before the parts that share it and
    // destroyed after them. A subclass that holds it must release it before calling a public
    // operation that locks, because locking a std::mutex twice in one thread is undefined and
    // usually hangs.
    std::mutex _mutex;
    // Changes to the friends' files made under _mutex (ClientCacheAccess).
    FileChanges _fileChanges;
    // Before the content cache, whose pending requests may stream from a source.
    FriendSources _sources;
    VekFilePath _databaseFolder;
    // Members are initialized in the order of declaration, whatever order the constructor lists.
    // Standing after _databaseFolder, this path can be built from the folder; the other way round
    // it would read a member not yet constructed.
    VekFilePath _databasePath;
    std::unique_ptr<ClientContentCache> _clientContentCache;
    // A reference cannot be empty or pointed elsewhere later, so the manager given to the
    // constructor must outlive this object.
    FriendLinkRequests& _clientProcessorManager;
    int _peerMaintenanceInterval = 5;
    // Works out to 3 * 5 = 15 and has to stay below the interval it is derived from. It is
    // computed once, during construction: assigning 10 to _peerMaintenanceInterval later leaves
    // this at 15, not 30.
    int _aliveMaintenanceInterval = 3 * _peerMaintenanceInterval;

private:
    // The parts; declared after the fields they are given references to.
    FriendList _friends;
    PlayerProfiles _profiles;
    CatalogueUpdates _updates;
    CatalogueBrowse _browse;
    // Declared last, so it is destroyed first, while the friend list and the other parts still
    // exist. A member added below it that a connected slot uses would already be gone when the
    // connections are taken down.
    ConnectorGroup<ClientCache> _connectors;
};
