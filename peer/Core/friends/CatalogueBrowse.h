#pragma once
// The browse queries of the friends' catalogue cache, as the local servers
// read a friend's catalogue: the files of one friend, one media type and the
// file types one player can receive, the music groups (artists, albums,
// genres, composers), the photos by place and month, the lists and the
// folders, and the SQL fragments they are assembled from. Every query that
// reads a friend's catalogue for a player stamps the friend's last use.
//
// Thread contract: any thread; each query takes the cache's mutex for its
// own database work, the helpers taking a handle expect the caller to hold it.

#include "CatalogueBrowseRows.h"
#include "ClientCacheAccess.h"
#include "DatabaseSearchCriteria.h"
#include "FriendList.h"
#include "SongPages.h"
#include "SongSummary.h"
#include "SongTable.h"
#include "XFile.h"
#include "XFileSetDelta.h"
#include "XProfile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct MusicBrowseQuery;

class CatalogueBrowse : public ClientCacheAccess {
public:
    static constexpr const char* ALL_LIST_NAME = "All";
    static constexpr int ALL_LIST_ID = 1;

    CatalogueBrowse(SqliteDatabase& database, const Processor& owner, std::mutex& mutex, FileChanges& fileChanges,
                    FriendList& friends);

    // ---- catalogue file queries ----
    // One friend, one media type (music or photo) and the files a player of
    // that profile can receive. A from revision of -1 asks for the live
    // files at the to revision, else for those added after from up to to.
    // Criteria keys and order texts are the code's own constants, never text
    // from a player or a friend (a key that is not a plain column name is
    // refused and matches nothing); operand texts may come from outside: they
    // are quoted, except a plain number compared with SEARCH_LESS_THAN or
    // SEARCH_GREATER_THAN. Rows without an order text come in the database's
    // order.
    void GetXFiles(int mediaType, uint32_t peerId, int fromRevision, int toRevision,
                   const DatabaseSearchCriteria& criteria, XFileList& files, const XProfile& profile,
                   const XPageRequest* page, const char* order);
    void GetXFiles(int mediaType, uint32_t peerId, int fromRevision, int toRevision, XFileList& files,
                   const XProfile& profile, const XPageRequest* page);
    // The songs of GetXFiles (music, no criteria, no page) as rows of the
    // columns `songs` was made with (XFILES and XFILESMUSIC column names; a
    // name of neither table stays at its default), appended to `songs`. A
    // listing of a large library that needs few fields reads only those
    // under the lock, into a few cells per song.
    void GetSongs(uint32_t peerId, int fromRevision, int toRevision, SongTable& songs, const XProfile& profile);
    // The same songs as pages of those columns read while a listing is sent,
    // after a summary of all of them grouped by the `groupBy` columns (names
    // of the two tables; another name groups nothing), read in the same hold
    // of the mutex that opens the pages (SongPages.h). Pages that cannot be
    // read at all (no profile filter, a failed summary) give no row, as
    // GetSongs then reads none. Never null; the pages must not outlive the
    // cache.
    std::unique_ptr<SongPages> OpenSongs(uint32_t peerId, int fromRevision, int toRevision,
                                         std::vector<SongTable::Column> columns,
                                         const std::vector<std::string>& groupBy, const XProfile& profile);
    std::unique_ptr<std::vector<uint32_t>> GetXFileIds(int mediaType, uint32_t peerId, int revision,
                                                       const XProfile& profile, const XPageRequest* page);
    int GetXFilesCount(int mediaType, uint32_t peerId, int fromRevision, int toRevision,
                       const DatabaseSearchCriteria& criteria, const XProfile& profile);
    int GetXFilesCount(int mediaType, uint32_t peerId, int fromRevision, int toRevision, const XProfile& profile);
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
    std::unique_ptr<XFile> GetPhotoXFileById(uint32_t peerId, uint32_t remoteId, int revision);
    static void FreeXFileResult(XFileList& files);

    // SQL fragments of the file and browse queries; each appends to `sql`.
    static void appendSqlFrom(int mediaType, std::string& sql);
    static void appendSqlCriteria(std::string& sql, const DatabaseSearchCriteria& criteria);
    static void appendSqlOrder(std::string& sql, const char* order);
    static void appendSqlLimit(std::string& sql, const XPageRequest* page);
    static std::string getSqlIsSupportedMusic(const XMusicProfile& profile, bool includeProtected);
    // The condition of getSqlIsSupportedMusic on the values of a song
    // summary's key, as SQL judges it (a comparison with NULL is not true):
    // the two must always agree.
    static bool isSupportedMusic(const XMusicProfile& profile, bool includeProtected, const SongSummaryKey& key);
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
                                                                   const DatabaseSearchCriteria& criteria, int revision,
                                                                   const XMusicProfile& profile,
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
    std::unique_ptr<std::vector<std::string>> GetPhotoMonthlyTimeline(uint32_t peerId, int revision,
                                                                      const XPhotoProfile& profile);
    // The files of one month by date taken; the month text comes from
    // outside: anything but "YYYY-MM" gives an empty list. Null for another
    // media type.
    std::unique_ptr<std::vector<uint32_t>> GetMonthlyTimelineXFileIds(XMediaType mediaType, const std::string& month,
                                                                      uint32_t peerId, int revision,
                                                                      const XProfile& profile);
    std::unique_ptr<std::vector<uint32_t>> GetMonthlyTimelinePhotoIds(const std::string& month, uint32_t peerId,
                                                                      int revision, const XPhotoProfile& profile);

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
    void GetXFilesForFolders(int mediaType, uint32_t peerId, int fromRevision, int toRevision,
                             const DatabaseSearchCriteria& criteria, bool allFolders,
                             const std::vector<std::string>& displayPath, XFileList& files, const XProfile& profile,
                             const XPageRequest* page);
    // Null when the media type cannot be queried.
    std::unique_ptr<std::vector<uint32_t>> GetRemovedXFileIdsForFolders(
        int mediaType, uint32_t peerId, int fromRevision, int toRevision, const DatabaseSearchCriteria& criteria,
        bool allFolders, const std::vector<std::string>& displayPath, const XProfile& profile,
        const XPageRequest* page);
    // The folders below the parent that hold photos: every one of them
    // (allLevels) or the parent's immediate subfolders leading to them.
    void GetFoldersContainingMedia(int mediaType, uint32_t peerId, int fromRevision, int toRevision,
                                   const std::vector<std::string>& parentPath, XFileList& folders,
                                   const XProfile& profile, bool allLevels);
    // A display path as XFILES stores it: the names joined by "|".
    static void displayPathToString(const std::vector<std::string>& displayPath, std::string& joined);
    // Appends the names of a stored display path (none for an empty text).
    static void stringToDisplayPath(const std::string& joined, std::vector<std::string>& displayPath);

private:
    bool isMyScreenName(DatabaseHandle& handle, uint32_t peerId) { return _friends.isMyScreenName(handle, peerId); }
    void updateDateLastUseUnderLock(DatabaseHandle& handle, uint32_t peerId) {
        _friends.updateDateLastUseUnderLock(handle, peerId);
    }
    // The profile filter of the media type; false when there is none.
    bool getSqlIsSupported(DatabaseHandle& handle, int mediaType, uint32_t peerId, const XProfile& profile,
                           std::string& filter);
    void appendSqlWhere(DatabaseHandle& handle, int mediaType, uint32_t peerId, std::string& sql,
                        const XProfile& profile);
    void appendSqlWhereAtRevision(DatabaseHandle& handle, int mediaType, uint32_t peerId, int revision,
                                  std::string& sql, const XProfile& profile);
    void appendSqlWhereAddedBetweenRevisions(DatabaseHandle& handle, int mediaType, uint32_t peerId, int fromRevision,
                                             int toRevision, std::string& sql, const XProfile& profile);
    void appendSqlConditionForFolders(DatabaseHandle& handle, const DatabaseSearchCriteria& criteria, bool allFolders,
                                      const std::vector<std::string>& displayPath, const XPageRequest* page,
                                      std::string& sql);
    void appendSqlWhereForFolders(DatabaseHandle& handle, int mediaType, uint32_t peerId, int fromRevision,
                                  int toRevision, const DatabaseSearchCriteria& criteria, bool allFolders,
                                  const std::vector<std::string>& displayPath, const XProfile& profile,
                                  const XPageRequest* page, std::string& sql);
    std::unique_ptr<std::vector<uint32_t>> queryRemoteIds(DatabaseHandle& handle, const std::string& sql);
    // The count of a "select count(*)" statement, made once while the files
    // stay as they were: a player paging through a large container asks the
    // same count with every page. The caller holds _mutex.
    int keptCount(DatabaseHandle& handle, const std::string& sql);
    // One new file per row of the query, appended in row order.
    static void appendXFilesOfQuery(DatabaseHandle& handle, const std::string& sql, XFileList& files);
    // The XFILES row ids ("Id") of the query's rows in row order, read once
    // while the files stay as they were: a player pages through a large
    // container window after window. The caller holds _mutex; the list is
    // valid until the next call.
    const std::vector<int64_t>& keptRowIds(DatabaseHandle& handle, const std::string& sql);
    // The files of those XFILES rows with their media rows, appended in the
    // order of `ids`.
    static void appendXFilesOfRowIds(DatabaseHandle& handle, int mediaType, const std::vector<int64_t>& ids,
                                     XFileList& files);
    std::unique_ptr<XFile> getXFileById(const char* table, const char* caller, uint32_t peerId, uint32_t remoteId,
                                        int revision);
    // Browse helpers; the caller of those taking a handle holds _mutex.
    std::string musicBrowseSql(DatabaseHandle& handle, const MusicBrowseQuery& query, uint32_t peerId,
                               const DatabaseSearchCriteria& criteria, int revision, const XMusicProfile& profile,
                               const XPageRequest* page);
    int countMusic(const MusicBrowseQuery& query, uint32_t peerId, const DatabaseSearchCriteria& criteria, int revision,
                   const XMusicProfile& profile);
    template <class Row, class ReadRow>
    std::unique_ptr<std::vector<Row>> listMusic(const MusicBrowseQuery& query, const char* nameColumn, uint32_t peerId,
                                                const DatabaseSearchCriteria& criteria, int revision,
                                                const XMusicProfile& profile, const XPageRequest* page,
                                                ReadRow readRow);
    // Results by statement, kept while the files stay as they were. The
    // statements differ by friend, revision, player and search: a bound of
    // `Most` keeps a long session's many from piling up. Guarded by _mutex.
    template <class Value, size_t Most>
    class KeptResults {
    public:
        // The result kept for `sql`, or null; all go once the files changed.
        const Value* Find(const std::string& sql, uint64_t fileChanges) {
            if (_at != fileChanges) {
                _kept.clear();
                _at = fileChanges;
            }
            const auto kept = _kept.find(sql);
            return kept == _kept.end() ? nullptr : &kept->second;
        }
        const Value& Keep(const std::string& sql, Value value) {
            if (_kept.size() >= Most)
                _kept.clear();
            return _kept.emplace(sql, std::move(value)).first->second;
        }

    private:
        std::unordered_map<std::string, Value> _kept;
        uint64_t _at = 0;
    };
    KeptResults<int, 256> _keptCounts;
    // Each listing holds a friend's whole library at most.
    KeptResults<std::vector<int64_t>, 8> _keptRowIds;
    std::vector<int64_t> _unkeptRowIds;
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

    FriendList& _friends;
};
