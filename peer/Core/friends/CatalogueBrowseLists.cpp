// A friend's lists as clients see them: music playlists, photo albums,
// faces and events, plus the built-in list of every file of a media type.
// List id 1 is that built-in list; a stored list is its row id + 1.

#include "CatalogueBrowse.h"

#include "SqliteFormat.h"
#include "VekTrace.h"

#include <string>

namespace {

// Entries of the built-in list have no LISTITEMS row to take an id from, so GetListById derives
// one from the file: file 42 becomes item 100042. The same file thus has the same item id among
// the present, added and removed items.
constexpr uint32_t kAllListItemOffset = 100000;

// The queries print PeerId with %d, so an id above 2147483647 has to appear as its negative
// counterpart: 3000000000 becomes -1294967296.
int32_t stored(uint32_t value) { return static_cast<int32_t>(value); }

// The built-in list's own types: it is then the only list.
bool isAllListType(XCollectionType type) {
    // GetListIds and GetListNames use this to answer with the one built-in list without touching
    // the database.
    return type == XCOLLECTION_TYPE_ALL_MUSIC || type == XCOLLECTION_TYPE_ALL_PHOTOS ||
           type == XCOLLECTION_TYPE_ALL_VIDEOS;
}

// Gives the built-in list the collection type that belongs to its media type. An unknown media
// type is a caller's mistake and asserts; the playlist type is what comes back if execution goes
// on after that.
XCollectionType allListType(int mediaType) {
    switch (mediaType) {
    case XMEDIA_TYPE_MUSIC:
        return XCOLLECTION_TYPE_ALL_MUSIC;
    case XMEDIA_TYPE_PHOTO:
        return XCOLLECTION_TYPE_ALL_PHOTOS;
    case XMEDIA_TYPE_VIDEO:
        return XCOLLECTION_TYPE_ALL_VIDEOS;
    default:
        VEK_ASSERT(false);
        return XCOLLECTION_TYPE_MUSIC_PLAYLIST;
    }
}

// An empty text marks a media type without a table, which listMediaQuery turns into a failure. The
// joins are inner ones, so a file that lacks its media row is in no list result.
const char* mediaJoin(int mediaType) {
    switch (mediaType) {
    case XMEDIA_TYPE_MUSIC:
        return " inner join XFILESMUSIC on XFILES.Id = XFILESMUSIC.Id";
    case XMEDIA_TYPE_PHOTO:
        return " inner join XFILESPHOTO on XFILES.Id = XFILESPHOTO.Id";
    case XMEDIA_TYPE_VIDEO:
        return " inner join XFILESVIDEO on XFILES.Id = XFILESVIDEO.Id";
    default:
        return "";
    }
}

// The entries of a stored list with their files, joined as every entry query joins them.
constexpr const char* kEntriesWithFiles =
    " from LISTITEMS inner join XFILES on LISTITEMS.PeerId = XFILES.PeerId and LISTITEMS.XFileRemoteId = "
    "XFILES.RemoteId %s where LISTITEMS.PeerId = %d and LISTITEMS.ListRemoteId = %d and ";

// The select must name the columns Id, the entry's own id, and XFileRemoteId, the friend's id of
// the file. Items are appended in row order, and a statement that cannot be prepared adds none.
// The caller holds the mutex.
void readItems(DatabaseHandle& handle, const std::string& sql, std::vector<XCollection::Item>& items) {
    DatabaseQuery query(handle, sql.c_str());
    while (query.IsPrepared() && query.NextRow(__LINE__, __FILE__))
        items.emplace_back(static_cast<uint32_t>(query.GetInteger64("Id")),
                           static_cast<uint32_t>(query.GetInteger64("XFileRemoteId")));
}

// Null text becomes an empty string, since a std::string must not be built from a null pointer.
std::string text(const SqlFormat& sql) { return sql.Text() ? sql.Text() : ""; }

// The list ids (row id + 1) of a query over LISTS, traced as the callers name them.
std::unique_ptr<std::vector<uint32_t>> readListIds(DatabaseHandle& handle, const SqlFormat& sql, const char* caller) {
    // Adding 1 keeps id 1 free for the built-in list: row 1 is list 2. findStoredList subtracts it
    // again, so the two must change together. A query that cannot be prepared gives an empty list,
    // not null.
    auto ids = std::make_unique<std::vector<uint32_t>>();
    VEK_DEBUG("%s: sql=\"%s\"", caller, text(sql).c_str());
    DatabaseQuery query(handle, text(sql).c_str());
    while (query.IsPrepared() && query.NextRow(__LINE__, __FILE__))
        ids->push_back(static_cast<uint32_t>(query.GetInteger64("Id") + 1));
    VEK_DEBUG("%s: result size=%d", caller, static_cast<int>(ids->size()));
    return ids;
}

}  // namespace

std::unique_ptr<std::vector<uint32_t>> CatalogueBrowse::GetListIds(uint32_t peerId, int revision, XCollectionType type) {
    // The vector gets one element with the value ALL_LIST_ID. This path returns before the lock,
    // so it does not stamp the friend's last use either.
    if (isAllListType(type))
        return std::make_unique<std::vector<uint32_t>>(1, ALL_LIST_ID);
    // The revision bounds just the additions. A list with a deletion mark is left out whatever its
    // revision, even one deleted after the revision asked for.
    const SqlFormat sql("select Id from LISTS where PeerId = %d and RevisionAdded <= %d  and CollectionType = %d and "
                        "RevisionDeleted is NULL order by Name",
                        stored(peerId), revision, static_cast<int>(type));
    std::lock_guard<std::mutex> lock(_mutex);
    DatabaseHandle handle(*GetDatabase());
    updateDateLastUseUnderLock(handle, peerId);
    return readListIds(handle, sql, "ClientCache::GetListIds()");
}

// Three live playlists give 4, while GetListIds and GetListNames return the three stored ones for
// the same type.
int CatalogueBrowse::GetListCount(uint32_t peerId, int revision, XCollectionType type) {
    const SqlFormat sql("select count(*) from LISTS where PeerId == %d and RevisionAdded <= %d  and CollectionType = "
                        "%d and RevisionDeleted is NULL",
                        stored(peerId), revision, static_cast<int>(type));
    std::lock_guard<std::mutex> lock(_mutex);
    DatabaseHandle handle(*GetDatabase());
    VEK_DEBUG("%s: sql=\"%s\"", "ClientCache::GetListCount()", text(sql).c_str());
    // A count below zero is taken as none, so the result is at least 1.
    const int count = handle.GetQueryCount(text(sql).c_str());
    // The built-in list counts beside the stored ones.
    return (count > 0 ? count : 0) + 1;
}

std::unique_ptr<std::vector<std::pair<uint32_t, std::string>>> CatalogueBrowse::GetListNames(uint32_t peerId,
                                                                                        int revision,
                                                                                        XCollectionType type) {
    auto names = std::make_unique<std::vector<std::pair<uint32_t, std::string>>>();
    // Same choice as in GetListIds, so ids and names agree for the built-in types.
    if (isAllListType(type)) {
        names->emplace_back(ALL_LIST_ID, ALL_LIST_NAME);
        return names;
    }
    // Selects and orders the same rows as GetListIds, so for an unchanged catalogue both describe
    // the same lists.
    const SqlFormat sql("select Name, Id from LISTS where PeerId == %d and RevisionAdded <= %d  and CollectionType = "
                        "%d and RevisionDeleted is NULL order by Name",
                        stored(peerId), revision, static_cast<int>(type));
    std::lock_guard<std::mutex> lock(_mutex);
    DatabaseHandle handle(*GetDatabase());
    updateDateLastUseUnderLock(handle, peerId);
    VEK_DEBUG("%s: sql=\"%s\"", "ClientCache::GetListNames()", text(sql).c_str());
    DatabaseQuery query(handle, text(sql).c_str());
    while (query.IsPrepared() && query.NextRow(__LINE__, __FILE__))
        names->emplace_back(static_cast<uint32_t>(query.GetInteger64("Id") + 1), query.GetString("Name"));
    VEK_DEBUG("%s: result size=%d", "ClientCache::GetListNames()", static_cast<int>(names->size()));
    return names;
}

std::unique_ptr<std::vector<uint32_t>> CatalogueBrowse::GetRemovedListIds(uint32_t peerId, int fromRevision,
                                                                      int toRevision, XCollectionType type) {
    // A list must have existed at from and been deleted after it. From 4 to 6, a list added at 3
    // and deleted at 6 is reported; one added at 5 and deleted at 6 is not, since a client at 4
    // never saw it.
    const SqlFormat sql("select Id from LISTS where PeerId = %d and RevisionAdded <= %d  and (RevisionDeleted > %d "
                        "and RevisionDeleted <= %d) and CollectionType = %d",
                        stored(peerId), fromRevision, fromRevision, toRevision, static_cast<int>(type));
    std::lock_guard<std::mutex> lock(_mutex);
    DatabaseHandle handle(*GetDatabase());
    updateDateLastUseUnderLock(handle, peerId);
    return readListIds(handle, sql, "ClientCache::GetRemovedListIds()");
}

bool CatalogueBrowse::GetPlaylistId(uint32_t peerId, const std::string& name, int& listId, XCollectionType type) {
    // 0 is the id of no list, as 1 is the built-in one and stored lists come after it, so a failed
    // search leaves a value that cannot be mistaken for a match.
    listId = 0;
    // No revision is tested and no order is given: if several lists share the name and type, the
    // first row the database returns decides.
    const SqlFormat sql("select Id from LISTS where PeerId = %d and Name = '%q' and CollectionType = %d",
                        stored(peerId), name.c_str(), static_cast<int>(type));
    std::lock_guard<std::mutex> lock(_mutex);
    DatabaseHandle handle(*GetDatabase());
    VEK_DEBUG("%s: sql=\"%s\"", "ClientCache::GetPlaylistId()", text(sql).c_str());
    DatabaseQuery query(handle, text(sql).c_str());
    if (!query.IsPrepared() || !query.NextRow(__LINE__, __FILE__))
        return false;
    listId = query.GetInteger("Id") + 1;
    return true;
}

// Supplies the two parts that turn the shared entry query into one for a media type and player. On
// false neither part may be used; `join` points to a string literal, so the caller has nothing to
// free.
bool CatalogueBrowse::listMediaQuery(DatabaseHandle& handle, int mediaType, uint32_t peerId, const XProfile& profile,
                                 const char* caller, const char*& join, std::string& condition) {
    join = mediaJoin(mediaType);
    // The join is tested first, so no profile filter is built for a media type that has no table.
    if (*join == '\0' || !getSqlIsSupported(handle, mediaType, peerId, profile, condition)) {
        VEK_ERROR("%s: Failed to create media type query", caller);
        return false;
    }
    return true;
}

bool CatalogueBrowse::findStoredList(DatabaseHandle& handle, uint32_t peerId, uint32_t listId, int revision,
                                 const char* caller, StoredList& list) {
    // Undoes the shift of the client's ids: list 5 is row 4. The built-in list has no row here,
    // which is why GetListById and GetXFilesInPlaylist handle id 1 beforehand.
    const int32_t rowId = static_cast<int32_t>(listId) - 1;
    // PeerId is part of the condition because row ids run over the lists of all friends; without
    // it an id of one friend's list would open another's.
    const SqlFormat sql("select Name, ListRemoteId, CollectionType from LISTS where PeerId = %d and Id = %d and "
                        "RevisionAdded <= %d  and RevisionDeleted is NULL",
                        stored(peerId), rowId, revision);
    DatabaseQuery query(handle, text(sql).c_str());
    if (!query.IsPrepared() || !query.NextRow(__LINE__, __FILE__)) {
        VEK_INFO("%s:: failed to find list with db id =%d", caller, rowId);
        return false;
    }
    list.name = query.GetString("Name");
    // LISTITEMS refers to its list by ListRemoteId, not by the row id, so the entry queries need
    // this value and cannot use the client's list id.
    list.remoteId = query.GetInteger("ListRemoteId");
    list.collectionType = static_cast<XCollectionType>(query.GetInteger("CollectionType"));
    return true;
}

std::unique_ptr<XCollection> CatalogueBrowse::GetListById(int mediaType, uint32_t peerId, int fromRevision,
                                                      int toRevision, uint32_t listId, const XProfile& profile,
                                                      const XPageRequest* page) {
    // This branch has to stay ahead of the lock below: std::mutex is not recursive, and calling
    // the file queries while holding it would deadlock.
    if (listId == static_cast<uint32_t>(ALL_LIST_ID)) {
        // The file queries take the lock themselves.
        auto all = std::make_unique<XCollection>(ALL_LIST_ID, ALL_LIST_NAME, allListType(mediaType));
        // A null result, such as GetXFileRemovedIds gives for a media type it cannot query, leaves
        // the items empty.
        const auto fill = [](const std::vector<uint32_t>* ids, std::vector<XCollection::Item>& items) {
            if (ids) {
                for (uint32_t remoteId : *ids)
                    items.emplace_back(remoteId + kAllListItemOffset, remoteId);
            }
        };
        // The page window applies to the present files alone; additions and removals come
        // complete. The temporary that owns the ids lives until the end of the statement, so the
        // raw pointer stays valid during the call.
        fill(GetXFileIds(mediaType, peerId, toRevision, profile, page).get(), all->items);
        fill(GetXFileAddedIds(mediaType, peerId, fromRevision, toRevision, profile).get(), all->addedItems);
        fill(GetXFileRemovedIds(mediaType, peerId, fromRevision, toRevision, profile).get(), all->removedItems);
        return all;
    }

    static const char* const kCaller = "ClientCache::getRealListById()";
    std::lock_guard<std::mutex> lock(_mutex);
    DatabaseHandle handle(*GetDatabase());
    updateDateLastUseUnderLock(handle, peerId);
    StoredList list;
    // Looked up at toRevision, so a list added after it gives null just like an unknown id.
    if (!findStoredList(handle, peerId, listId, toRevision, kCaller, list))
        return nullptr;
    const char* join = nullptr;
    std::string condition;
    if (!listMediaQuery(handle, mediaType, peerId, profile, kCaller, join, condition))
        return nullptr;
    // The collection carries the id the client asked with, while the queries below use the list's
    // remote id.
    auto collection = std::make_unique<XCollection>(listId, list.name, list.collectionType);
    // The three queries share this text, which ends in "and", so each has to continue with a
    // condition of its own.
    const std::string entries = text(SqlFormat(kEntriesWithFiles, join, stored(peerId), list.remoteId));
    const std::string select = "select LISTITEMS.Id, LISTITEMS.XFileRemoteId";

    // The entries' RemoteId gives the list order. The explicit order also keeps page windows
    // consistent with each other, as SQL promises no row order without one.
    std::string items = select + entries +
                        text(SqlFormat(" LISTITEMS.RevisionAdded <= %d and LISTITEMS.RevisionDeleted is NULL and %s "
                                       "order by LISTITEMS.RemoteId",
                                       toRevision, condition.c_str()));
    // The limit has to follow the order by clause, so it cannot be part of the shared text.
    appendSqlLimit(items, page);
    readItems(handle, items, collection->items);
    // With from 5 and to 8 these are the entries added at 6, 7 or 8 that carry no deletion mark;
    // they are also among the present entries, though perhaps outside the requested page.
    readItems(handle,
              select + entries +
                  text(SqlFormat(" LISTITEMS.RevisionAdded > %d and LISTITEMS.RevisionAdded <= %d and "
                                 "LISTITEMS.RevisionDeleted is NULL and %s order by LISTITEMS.RemoteId",
                                 fromRevision, toRevision, condition.c_str())),
              collection->addedItems);
    // With the same 5 and 8, an entry added at 3 and deleted at 7 belongs here, while one added at
    // 6 and deleted at 7 is in none of the three results. The order does not matter for removals,
    // so none is asked for.
    readItems(handle,
              select + entries +
                  text(SqlFormat(" LISTITEMS.RevisionAdded <= %d and (LISTITEMS.RevisionDeleted > %d and "
                                 "LISTITEMS.RevisionDeleted <= %d) and %s",
                                 fromRevision, fromRevision, toRevision, condition.c_str())),
              collection->removedItems);
    return collection;
}

bool CatalogueBrowse::GetXFilesInPlaylist(int mediaType, uint32_t peerId, XFileList& files, uint32_t listId,
                                      int revision, const XProfile& profile, const XPageRequest* page) {
    // The from revision of -1 asks for the live files at `revision`. GetXFiles locks the mutex
    // itself, so this too must come before the lock. Without an order text the files come in the
    // database's order.
    if (listId == static_cast<uint32_t>(ALL_LIST_ID)) {
        GetXFiles(mediaType, peerId, -1, revision, DatabaseSearchCriteria(), files, profile, page, nullptr);
        return true;
    }
    static const char* const kCaller = "ClientCache::getRealXFilesInList()";
    std::lock_guard<std::mutex> lock(_mutex);
    DatabaseHandle handle(*GetDatabase());
    updateDateLastUseUnderLock(handle, peerId);
    StoredList list;
    if (!findStoredList(handle, peerId, listId, revision, kCaller, list))
        return false;
    const char* join = nullptr;
    std::string condition;
    // False also covers a media type or profile that cannot be queried, not just a missing list;
    // `files` is untouched in both cases.
    if (!listMediaQuery(handle, mediaType, peerId, profile, kCaller, join, condition))
        return false;
    // Where LISTITEMS and XFILES share a column name the later one, the
    // file's, is read.
    std::string sql = "select *" + text(SqlFormat(kEntriesWithFiles, join, stored(peerId), list.remoteId)) +
                      text(SqlFormat(" LISTITEMS.RevisionAdded <= %d and LISTITEMS.RevisionDeleted is NULL and %s "
                                     "order by LISTITEMS.RemoteId",
                                     revision, condition.c_str()));
    // The window counts entries in list order, because it is applied after the sorting by
    // LISTITEMS.RemoteId.
    appendSqlLimit(sql, page);
    // The files go behind those already in `files`, which is not cleared for a stored list.
    appendXFilesOfQuery(handle, sql, files);
    return true;
}

// Counts all playable entries of the stored list regardless of page windows, and always as music,
// whatever the list's collection type.
int CatalogueBrowse::GetXFileCountInPlaylist(uint32_t peerId, uint32_t listId, int revision,
                                         const XMusicProfile& profile) {
    std::lock_guard<std::mutex> lock(_mutex);
    DatabaseHandle handle(*GetDatabase());
    updateDateLastUseUnderLock(handle, peerId);
    StoredList list;
    if (!findStoredList(handle, peerId, listId, revision, "ClientCache::GetXFileCountInPlaylist()", list))
        return 0;
    // Protected songs are included when the friend is one of the user's own screen names. That
    // check works on the open handle, so it has to run while the mutex is held.
    const std::string sql =
        "select count(*)" + text(SqlFormat(kEntriesWithFiles, mediaJoin(XMEDIA_TYPE_MUSIC), stored(peerId),
                                           list.remoteId)) +
        text(SqlFormat(" LISTITEMS.RevisionAdded <= %d and LISTITEMS.RevisionDeleted is NULL and %s", revision,
                       getSqlIsSupportedMusic(profile, isMyScreenName(handle, peerId)).c_str()));
    const int count = handle.GetQueryCount(sql.c_str());
    // A count below zero is reported as 0, the same answer as for a list that was not found.
    return count > 0 ? count : 0;
}
