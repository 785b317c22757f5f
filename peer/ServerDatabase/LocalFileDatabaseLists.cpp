// Playlists and photo collections (LISTS and their entries in LISTITEMS)
// brought in line with what a library import found. A change of the set of
// lists is one revision of its own; entry changes are cut into revisions of
// at most maxChangePerDelta changes, all of one step in one transaction, so
// that friends see them only once they are committed.

#include "LocalFileDatabase.h"

#include "FileDatabaseSql.h"
#include "SqliteFormat.h"
#include "VekTrace.h"

#include <algorithm>
#include <iterator>

namespace {

// Built on std::set_difference, so both inputs must be sorted ascending in the same order. With
// from = {A, B, D} and take = {B, C} the result is {A, D}. Duplicates count one by one: {A, A}
// minus {A} leaves one A.
std::vector<std::string> SortedDifference(const std::vector<std::string>& from, const std::vector<std::string>& take) {
    std::vector<std::string> difference;
    std::set_difference(from.begin(), from.end(), take.begin(), take.end(), std::back_inserter(difference));
    return difference;
}

}  // namespace

// Looks up the undeleted list with this name and collection type. The result has to be read
// together with ok: 0 with ok true means that there is no such list, while ok false means that the
// query failed. SQLite's %q doubles single quotes, so a name such as Rock 'n' Roll stays one
// string literal.
int64_t LocalFileDatabase::liveListId(DatabaseHandle& handle, const std::string& name, XCollectionType type,
                                      bool& ok) {
    const SqlFormat sql("select Id from LISTS where Name = '%q' and RevisionDeleted is null and CollectionType = %d",
                        name.c_str(), static_cast<int>(type));
    int64_t id = 0;
    ok = filedb::QueryInteger(handle, sql.Text(), id, __LINE__, __FILE__);
    return id;
}

// Compares the imported names with the live ones, first brings the set of lists in line and then
// the entries of each list. That order matters, because the entry step looks lists up by name and
// skips those that have no row yet. The steps commit separately, so a failure in a later one
// leaves the earlier ones in place; the next call compares with whatever the database then holds.
bool LocalFileDatabase::updatePlaylists(const Lists& lists, XCollectionType type) {
    if (!requireInitialized())
        return false;
    // These names are not sorted here, so the differences below rely on Lists iterating in
    // ascending order of its keys.
    std::vector<std::string> newNames;
    for (const auto& list : lists)
        newNames.push_back(list.first);
    std::vector<std::string> oldNames;
    {
        // The lock lasts only for this block. The two update methods called below lock _mutex
        // themselves, and a std::mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> lock(_mutex);
        settleFullUpdate();
        DatabaseHandle handle(*GetDatabase());
        const SqlFormat sql("select * from LISTS where RevisionDeleted is null and CollectionType = %d",
                            static_cast<int>(type));
        DatabaseQuery query(handle, sql.Text());
        while (query.NextRow(__LINE__, __FILE__))
            oldNames.emplace_back(query.GetString("Name"));
        // The row loop ends in the same way after the last row and after an error; only the return
        // code tells them apart. Going on with a partial list of names would make existing lists
        // look new and insert them a second time.
        if (handle.GetLastReturnCode() != SQLITE_DONE) {
            VEK_ERROR("LocalFileDatabase::updatePlaylists(): SQL error reading the lists of type %d",
                      static_cast<int>(type));
            return false;
        }
    }
    // The query asks for no order, and SortedDifference needs one.
    std::sort(oldNames.begin(), oldNames.end());
    // With live lists {Jazz, Rock} and imported lists {Pop, Rock}, added becomes {Pop} and deleted
    // becomes {Jazz}. A renamed list therefore shows up as one deletion and one addition.
    const std::vector<std::string> added = SortedDifference(newNames, oldNames);
    const std::vector<std::string> deleted = SortedDifference(oldNames, newNames);
    if (!updatePlaylistList(added, deleted, type)) {
        VEK_ERROR("LocalFileDatabase::updatePlaylists(): updatePlaylistList() failed");
        return false;
    }
    if (!updatePlaylistItems(lists, type)) {
        VEK_ERROR("LocalFileDatabase::updatePlaylists(): updatePlaylistItems() failed");
        return false;
    }
    return true;
}

// Records all added and deleted lists under a single revision number in one transaction. Entries
// of the deleted lists are closed beforehand in a transaction of their own, which may take several
// revisions. With nothing added or deleted it returns early, so no empty revision is written.
bool LocalFileDatabase::updatePlaylistList(const std::vector<std::string>& added,
                                           const std::vector<std::string>& deleted, XCollectionType type) {
    static const char* const kOperation = "LocalFileDatabase::updatePlaylistList()";
    if (added.empty() && deleted.empty())
        return true;
    VEK_INFO("LocalFileDatabase::updatePlaylistList(): %d playlist(s) added and %d playlist(s) deleted ",
             static_cast<int>(added.size()), static_cast<int>(deleted.size()));
    // Must run before the lock is taken, as it locks _mutex itself. It may also move _revision
    // forward, which is why pending is computed only afterwards.
    if (!deletePlaylistItemsFromDeletedPlaylists(deleted, type))
        return false;

    std::lock_guard<std::mutex> lock(_mutex);
    settleFullUpdate();
    DatabaseHandle handle(*GetDatabase());
    // The handle rolls back whatever is not committed when it goes.
    if (!handle.BeginTransaction()) {
        VEK_ERROR("%s: SQL error on BEGIN TRANSACTION", kOperation);
        return false;
    }
    // The number is only reserved here. _revision moves after the commit, so a rolled back attempt
    // uses up no number and the next one takes the same.
    const unsigned pending = _revision + 1;
    unsigned listsDeleted = 0;
    for (const std::string& name : deleted) {
        if (mustShutdown())
            break;
        bool ok = false;
        const int64_t id = liveListId(handle, name, type, ok);
        if (!ok) {
            VEK_ERROR("%s: SQL error finding playlist %s", kOperation, name.c_str());
            return false;
        }
        // The name was read from the live lists shortly before, so a missing row is unexpected. It
        // is skipped and not counted, which is why the revision records listsDeleted and not
        // deleted.size().
        if (id == 0) {
            VEK_ASSERT(false);
            continue;
        }
        const SqlFormat deleteList("update LISTS set RevisionDeleted = %d where Id = %lld", pending,
                                   static_cast<long long>(id));
        if (!handle.Execute(deleteList.Text(), __LINE__, __FILE__)) {
            VEK_ERROR("%s: SQL error deleting playlist %s", kOperation, name.c_str());
            return false;
        }
        ++listsDeleted;
        // The preceding step has already closed the entries it found, so this normally changes no
        // row. It covers entries that became live while _mutex was free between the two steps, so
        // that a deleted list keeps no live entries.
        const SqlFormat deleteEntries(
            "update LISTITEMS set RevisionDeleted = %d where ListId = %lld and RevisionDeleted is null", pending,
            static_cast<long long>(id));
        if (!handle.Execute(deleteEntries.Text(), __LINE__, __FILE__)) {
            VEK_ERROR("%s: SQL error deleting the items of playlist %s", kOperation, name.c_str());
            return false;
        }
    }
    for (const std::string& name : added) {
        // The media type is the collection type divided by 256 with the remainder dropped: a
        // collection type of 513 would give media type 2. GetCollectionCount() filters on this
        // stored value, so the two must keep agreeing.
        const SqlFormat insert(
            "insert into LISTS(Name, MediaType, CollectionType, RevisionAdded, RevisionDeleted) "
            "values('%q', %d, %d, %d, NULL)",
            name.c_str(), static_cast<int>(type) / 256, static_cast<int>(type), pending);
        if (!handle.Execute(insert.Text(), __LINE__, __FILE__)) {
            VEK_ERROR("%s: SQL error adding playlist %s", kOperation, name.c_str());
            return false;
        }
    }
    // The deletion loop merely breaks off on a shutdown request. Returning here before the commit
    // keeps a half-processed set of lists from becoming a revision.
    if (mustShutdown())
        return false;
    filedb::RevisionCounts counts;
    counts.listAdditions = static_cast<unsigned>(added.size());
    counts.listDeletions = listsDeleted;
    if (!filedb::InsertRevision(handle, pending, counts, __LINE__, __FILE__) || !handle.CommitTransaction()) {
        VEK_ERROR("%s: SQL error closing the revision", kOperation);
        return false;
    }
    _revision = pending;
    VEK_INFO("Database REVISION updated to %d after playlist list update: pl: +%d -%d", _revision,
             static_cast<int>(added.size()), static_cast<int>(listsDeleted));
    return true;
}

// Marks the entries of the given lists as deleted in batches, with the LIMIT of each update sized
// to the room left in the current revision. The lists themselves stay live, since
// updatePlaylistList() still has to find them by name. An empty vector writes nothing and counts
// as success.
bool LocalFileDatabase::deletePlaylistItemsFromDeletedPlaylists(const std::vector<std::string>& deleted,
                                                                XCollectionType type) {
    static const char* const kOperation = "LocalFileDatabase::deletePlaylistItemsFromDeletedPlaylists()";
    std::lock_guard<std::mutex> lock(_mutex);
    settleFullUpdate();
    DatabaseHandle handle(*GetDatabase());
    if (!handle.BeginTransaction()) {
        VEK_ERROR("%s: SQL error on BEGIN TRANSACTION", kOperation);
        return false;
    }
    unsigned pending = _revision + 1;
    unsigned additions = 0, deletionCount = 0;
    bool closedAny = false;
    for (const std::string& name : deleted) {
        // Returning without a commit also undoes the revisions already closed in this call,
        // because they belong to the same transaction.
        if (mustShutdown())
            return false;
        int64_t listId = 0;
        if (!findListOrTrace(handle, name, type, kOperation, listId))
            return false;
        if (listId == 0)
            continue;
        // Say the maximum is 1000 and the first list has 1500 entries. The first pass changes 1000
        // and closes a revision; the second changes 500, which is below its limit of 1000, and
        // ends the loop. The next list starts with a limit of 500, so small lists share a
        // revision.
        for (;;) {
            const unsigned limit = _maxChangePerDelta - deletionCount;
            const SqlFormat sql(
                "update LISTITEMS set RevisionDeleted = %d where Id in (select Id from LISTITEMS where ListId == "
                "%lld and RevisionDeleted is null LIMIT %d)",
                pending, static_cast<long long>(listId), limit);
            if (!handle.Execute(sql.Text(), __LINE__, __FILE__)) {
                VEK_ERROR("%s: SQL error deleting the items of playlist %s", kOperation, name.c_str());
                return false;
            }
            const unsigned changed = static_cast<unsigned>(handle.GetChangedRowCount());
            deletionCount += changed;
            VEK_ASSERT(deletionCount <= GetMaxChangePerDelta());
            // Closing sets deletionCount back to 0, so the next limit is the full maximum again.
            // Without that the limit would be 0, no row would change, and the test for changed <
            // limit would not end the loop.
            if (deletionCount >= _maxChangePerDelta) {
                if (!closeIntermediatePlaylistItemRevision(handle, pending, additions, deletionCount)) {
                    VEK_ERROR("%s: SQL error closing a revision", kOperation);
                    return false;
                }
                closedAny = true;
            }
            // Fewer changes than allowed means that the list has no live entries left. An exact
            // fit takes one more pass, which changes 0 rows and then stops.
            if (changed < limit)
                break;
        }
    }
    return finishItemRevisions(handle, pending, additions, deletionCount, closedAny, kOperation);
}

// Turns the stored entries of each list into the imported sequence with few row changes, keeping
// those that match in order. Entries of different lists may share a revision, and one long list
// may spread over several, but all of them are committed together at the end.
bool LocalFileDatabase::updatePlaylistItems(const Lists& lists, XCollectionType type) {
    static const char* const kOperation = "LocalFileDatabase::updatePlaylistItems()";
    std::lock_guard<std::mutex> lock(_mutex);
    settleFullUpdate();
    DatabaseHandle handle(*GetDatabase());
    if (!handle.BeginTransaction()) {
        VEK_ERROR("%s: SQL error on BEGIN TRANSACTION", kOperation);
        return false;
    }
    unsigned pending = _revision + 1;
    unsigned additions = 0, deletions = 0;
    bool closedAny = false;
    // After each counted change: a full revision is closed at once.
    auto counted = [&]() {
        // Additions and deletions share one limit: with a maximum of 1000, 600 deletions and 400
        // additions fill a revision. Closing it changes pending, additions and deletions through
        // the captured references, so the next statement already binds the new number.
        if (additions + deletions < _maxChangePerDelta)
            return true;
        closedAny = true;
        return closeIntermediatePlaylistItemRevision(handle, pending, additions, deletions);
    };
    for (const auto& list : lists) {
        if (mustShutdown())
            return false;
        int64_t listId = 0;
        if (!findListOrTrace(handle, list.first, type, kOperation, listId))
            return false;
        if (listId == 0)
            continue;
        std::vector<std::pair<int64_t, int64_t>> entries;  // Id, XFileId
        {
            // The order by Id is essential, as the comparison below takes it as the current order
            // of the playlist.
            const SqlFormat sql(
                "select Id, XFileId from LISTITEMS where ListId = '%lld' and RevisionDeleted is null order by Id",
                static_cast<long long>(listId));
            DatabaseQuery query(handle, sql.Text());
            while (query.NextRow(__LINE__, __FILE__))
                entries.emplace_back(query.GetInteger64("Id"), query.GetInteger64("XFileId"));
            if (handle.GetLastReturnCode() != SQLITE_DONE) {
                VEK_ERROR("%s: SQL error reading the items of playlist %s", kOperation, list.first.c_str());
                return false;
            }
        }
        // The revision is a bound parameter and not part of the text, because pending can move on
        // while the statement is being reused for this list.
        const SqlFormat deleteSql("update LISTITEMS set RevisionDeleted = ? where ListId = %lld and Id = ?",
                                  static_cast<long long>(listId));
        DatabaseStatement deleteEntry(handle, deleteSql.Text());
        const SqlFormat insertSql(
            "insert into LISTITEMS(ListId, XFileId, RevisionAdded, RevisionDeleted) values(%lld, ?, ?, NULL)",
            static_cast<long long>(listId));
        DatabaseStatement insertEntry(handle, insertSql.Text());
        if (!deleteEntry.IsPrepared() || !insertEntry.IsPrepared()) {
            VEK_ERROR("%s: SQL error preparing the item statements", kOperation);
            return false;
        }
        // Entries that keep the new order stay; the others go, and the rest
        // of the new order is added after them.
        const std::vector<int>& ids = list.second;
        // The cursor marks the next wanted file. With stored files 1, 2, 3 and wanted 1, 3, 4,
        // entry 1 stays, 2 is deleted, 3 stays and 4 is added. With 9, 1, 2, 3 wanted, no stored
        // entry matches the 9, so all three are deleted and four are added. Once the cursor has
        // reached the end, the remaining stored entries are surplus and go.
        size_t cursor = 0;
        for (const auto& entry : entries) {
            if (cursor < ids.size() && entry.second == ids[cursor]) {
                ++cursor;
                continue;
            }
            if (!deleteEntry.Reset() || !deleteEntry.BindInteger(1, static_cast<int32_t>(pending)) ||
                !deleteEntry.BindInteger64(2, entry.first) || !deleteEntry.Execute(__LINE__, __FILE__)) {
                VEK_ERROR("%s: SQL error deleting an item of playlist %s", kOperation, list.first.c_str());
                return false;
            }
            ++deletions;
            if (!counted()) {
                VEK_ERROR("%s: SQL error closing a revision", kOperation);
                return false;
            }
        }
        // What is left from the cursor on had no stored entry in the right place. When everything
        // matched, nothing is left and the list causes no change.
        for (; cursor < ids.size(); ++cursor) {
            if (!insertEntry.Reset() || !insertEntry.BindInteger(1, ids[cursor]) ||
                !insertEntry.BindInteger(2, static_cast<int32_t>(pending)) || !insertEntry.Execute(__LINE__, __FILE__)) {
                VEK_ERROR("%s: SQL error adding an item to playlist %s", kOperation, list.first.c_str());
                return false;
            }
            ++additions;
            if (!counted()) {
                VEK_ERROR("%s: SQL error closing a revision", kOperation);
                return false;
            }
        }
    }
    return finishItemRevisions(handle, pending, additions, deletions, closedAny, kOperation);
}

// Returns false only when the query fails. A missing list is traced but yields true with id 0, so
// that callers can skip it and go on with the next one.
bool LocalFileDatabase::findListOrTrace(DatabaseHandle& handle, const std::string& name, XCollectionType type,
                                        const char* operation, int64_t& id) {
    bool ok = false;
    id = liveListId(handle, name, type, ok);
    if (!ok)
        VEK_ERROR("%s: SQL error finding playlist %s", operation, name.c_str());
    else if (id == 0)
        VEK_ERROR("%s: fail find id of playlist %s ", operation, name.c_str());
    return ok;
}

// Common end of the two entry methods: closes the last, partly filled revision and commits them
// all. On failure nothing is committed and _revision keeps its value.
bool LocalFileDatabase::finishItemRevisions(DatabaseHandle& handle, unsigned& pendingRevision, unsigned& additions,
                                            unsigned& deletions, bool closedAny, const char* operation) {
    // A shutdown request leaves everything to the rollback.
    if (mustShutdown())
        return false;
    if (additions != 0 || deletions != 0) {
        if (!closeIntermediatePlaylistItemRevision(handle, pendingRevision, additions, deletions)) {
            VEK_ERROR("%s: SQL error closing a revision", operation);
            return false;
        }
        closedAny = true;
    }
    // No revision was closed, so no entry changed and there is nothing to commit; the handle just
    // ends the open transaction.
    if (!closedAny)
        return true;
    if (!handle.CommitTransaction()) {
        VEK_ERROR("%s: SQL error on COMMIT", operation);
        return false;
    }
    // pendingRevision is the next free number, one past the last closed revision. Starting at
    // _revision 10, two closed revisions take 11 and 12 and leave 13 pending, so _revision becomes
    // 12.
    _revision = pendingRevision - 1;
    return true;
}

// Writes the revision row with its counts, then moves to the next number and clears the counts for
// the caller. It neither commits nor touches _revision, so the revision still disappears if the
// transaction is rolled back later.
bool LocalFileDatabase::closeIntermediatePlaylistItemRevision(DatabaseHandle& handle, unsigned& pendingRevision,
                                                              unsigned& additions, unsigned& deletions) {
    filedb::RevisionCounts counts;
    counts.itemAdditions = additions;
    counts.itemDeletions = deletions;
    if (!filedb::InsertRevision(handle, pendingRevision, counts, __LINE__, __FILE__))
        return false;
    VEK_INFO("Database REVISION updated to %d after playlist items update: plitems: +%d -%d", pendingRevision,
             additions, deletions);
    ++pendingRevision;
    additions = deletions = 0;
    return true;
}
