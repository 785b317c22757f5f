// The full update: a producer presents every file it finds; unchanged files
// keep their rows and ids, changed ones are replaced under new ids, files
// that come back are revived, and live files of the update's kinds that were
// not presented are deleted at the end. Every call holds the mutex for its
// own work only, so friends' delta reads interleave with a running update.
// The update's writes are grouped in transactions (batches) on its own
// connection; every other operation commits the open batch first.

#include "FileDatabase.h"

#include "FileDatabaseSql.h"
#include "Processor.h"
#include "SqliteFormat.h"
#include "VekTrace.h"

#include <memory>
#include <string>

bool FileDatabase::BeginFullUpdate(bool music, bool photo, bool video, bool& isNewEmpty) {
    isNewEmpty = false;
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_isInitialized)
        return false;
    if (_updateDatabaseHandle) {
        // Two producers at once: neither may go on.
        VEK_ASSERT(false);
        resetFullUpdate();
        return false;
    }
    // With no kind the selection below would be no SQL at all.
    VEK_ASSERT(music || photo || video);
    if (!music && !photo && !video)
        return false;
    _updateDatabaseHandle = std::make_unique<DatabaseHandle>(*GetDatabase());
    _pendingAdditions = 0;
    _pendingDeletions = 0;
    _updateChanged = false;
    _updateFailed = false;
    _unseenFileIds.clear();
    DatabaseHandle& handle = *_updateDatabaseHandle;

    bool anyRecord = true;
    {
        DatabaseQuery query(handle, "select * from XFILES");
        anyRecord = !query.IsPrepared() || query.NextRow(__LINE__, __FILE__);
    }
    _isNewEmptyDatabase = IsNewDatabase() && !anyRecord;

    // Folder records have no media column, so no full update deletes them.
    std::string sql = "select Id from XFILES where RevisionDeleted is null and (";
    const char* separator = "";
    const std::pair<bool, const char*> kinds[] = {
        {music, "MusicName is not null"}, {photo, "PhotoTitle is not null"}, {video, "VideoTitle is not null"}};
    for (const auto& kind : kinds) {
        if (kind.first) {
            sql += separator;
            sql += kind.second;
            separator = " or ";
        }
    }
    sql += ")";
    bool listed = false;
    {
        DatabaseQuery query(handle, sql.c_str());
        if (query.IsPrepared()) {
            while (query.NextRow(__LINE__, __FILE__))
                _unseenFileIds.insert(static_cast<unsigned>(query.GetInteger64("Id")));
            listed = handle.GetLastReturnCode() == SQLITE_DONE;
        }
    }
    if (!listed) {
        VEK_ERROR("FileDatabase::BeginFullUpdate(): SQL error");
        resetFullUpdate();
        return false;
    }
    isNewEmpty = _isNewEmptyDatabase;
    return true;
}

bool FileDatabase::updateRunning(const char* operation) {
    VEK_ASSERT(_isInitialized);
    VEK_ASSERT(_updateDatabaseHandle.get() != NULL);
    if (!_isInitialized || !_updateDatabaseHandle) {
        VEK_ERROR("%s: no full update is running", operation);
        return false;
    }
    if (_updateFailed) {
        VEK_ERROR("%s: the full update failed to commit its changes", operation);
        return false;
    }
    return true;
}

bool FileDatabase::beginBatch() {
    if (_batchOpen) {
        if (_updateDatabaseHandle->IsInTransaction())
            return true;
        // SQLite rolled the batch back by itself (a full disk, an I/O
        // error): its rows are gone while the counters still hold them, and
        // a write now would commit on its own, a revision's row perhaps
        // without its records. Nothing more of this update may be written.
        VEK_ERROR("FileDatabase: the full update's transaction was rolled back by the database; the update fails");
        _batchOpen = false;
        _updateFailed = true;
        _updateDatabaseHandle->RollbackTransaction();
        return false;
    }
    if (!_updateDatabaseHandle->BeginTransaction()) {
        VEK_ERROR("FileDatabase: cannot begin the full update's transaction");
        return false;
    }
    _batchOpen = true;
    _batchStart = std::chrono::steady_clock::now();
    return true;
}

bool FileDatabase::commitBatch() {
    if (!_batchOpen)
        return true;
    _batchOpen = false;
    if (_updateDatabaseHandle->CommitTransaction())
        return true;
    // Rolled back: the counters and the unseen set no longer match the
    // file, so nothing more of this update may be written.
    VEK_ERROR("FileDatabase: the full update's changes could not be committed; the update fails");
    _updateFailed = true;
    return false;
}

bool FileDatabase::commitLongBatch() {
    if (!_batchOpen || std::chrono::steady_clock::now() - _batchStart < kMaxBatchTime)
        return true;
    return commitBatch();
}

void FileDatabase::settleFullUpdate() {
    if (_updateDatabaseHandle)
        commitBatch();
}

bool FileDatabase::CommitFullUpdateBatch() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_updateDatabaseHandle)
        return true;
    return commitBatch() && !_updateFailed;
}

bool FileDatabase::countChange(bool deletion) {
    ++(deletion ? _pendingDeletions : _pendingAdditions);
    _updateChanged = true;
    if (_pendingAdditions + _pendingDeletions < _maxChangePerDelta)
        return true;
    return closePendingRevision();
}

bool FileDatabase::IsFileToBeScannedAndInserted(unsigned rootId, bool force, const VekFilePath& handlePath,
                                                long dateModified, unsigned long size, bool isFolder,
                                                unsigned long long* id) {
    static const char* const kOperation = "FileDatabase::IsFileToBeScannedAndInserted()";
    if (_isNewEmptyDatabase || force)
        return true;
    if (isFolder) {
        dateModified = 0;
        size = 0;
    } else if (size == 0) {
        return false;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    if (!updateRunning(kOperation))
        return false;
    DatabaseHandle& handle = *_updateDatabaseHandle;
    const char* path = handlePath.GetText();

    int64_t rowId = 0, revisionAdded = 0, mediaType = 0;
    bool found = false, deleted = false, unchanged = false;
    {
        const SqlFormat sql("select Id, RevisionAdded, RevisionDeleted, IsFolder, Size, DateModified, " FILEDB_MEDIA_TYPE_RULE
                            "  as MediaType from XFILES where  RootId == %d and FileHandle == '%q' ",
                            FILEDB_MEDIA_TYPE_ARGUMENTS, static_cast<int>(rootId), path);
        DatabaseQuery query(handle, sql.Text());
        found = query.IsPrepared() && query.NextRow(__LINE__, __FILE__);
        if (!found && (!query.IsPrepared() || handle.GetLastReturnCode() != SQLITE_DONE)) {
            VEK_ERROR("%s: SQL error", kOperation);
            return false;
        }
        if (found) {
            rowId = query.GetInteger64("Id");
            revisionAdded = query.GetInteger64("RevisionAdded");
            deleted = !query.IsNull("RevisionDeleted");
            mediaType = query.GetInteger64("MediaType");
            // Sizes and dates are kept as 32-bit values: compare them so. A
            // folder's own size and date never make it changed.
            const bool wasFolder = query.GetInteger("IsFolder") != 0;
            unchanged = wasFolder == isFolder &&
                        (isFolder ||
                         (static_cast<uint32_t>(query.GetInteger64("Size")) == static_cast<uint32_t>(size) &&
                          static_cast<uint32_t>(query.GetInteger64("DateModified")) ==
                              static_cast<uint32_t>(dateModified)));
        }
    }
    if (!found)
        return commitLongBatch();
    if (unchanged && !deleted) {
        _unseenFileIds.erase(static_cast<unsigned>(rowId));
        if (id)
            *id = static_cast<unsigned long long>(rowId);
        commitLongBatch();
        return false;
    }
    if (!beginBatch())
        return false;
    if (unchanged) {
        if (reviveRecord(handle, rootId, rowId, revisionAdded, path, id))
            commitLongBatch();
        return false;
    }

    // Changed: the old record goes (with a deletion record when friends may
    // hold it) and the caller inserts the file anew.
    const unsigned pending = _revision + 1;
    if (!deleted) {
        const SqlFormat tombstone(
            "insert into XFILEDELETIONS (XFileId, RevisionAdded, RevisionDeleted, MediaType) values(%lld, %lld, %d, "
            "%lld) ",
            static_cast<long long>(rowId), static_cast<long long>(revisionAdded), pending,
            static_cast<long long>(mediaType));
        if (!handle.Execute(tombstone.Text(), __LINE__, __FILE__)) {
            VEK_ERROR("%s: SQL error", kOperation);
            return false;
        }
        ++_pendingDeletions;
        _updateChanged = true;
        _unseenFileIds.erase(static_cast<unsigned>(rowId));
    }
    const SqlFormat remove("delete from XFILES where Id = %lld", static_cast<long long>(rowId));
    if (!handle.Execute(remove.Text(), __LINE__, __FILE__)) {
        VEK_ERROR("%s: SQL error", kOperation);
        return false;
    }
    VEK_DEBUG("%s: Deleted entry for modified file <%d,%s> id=%d", kOperation, static_cast<int>(rootId), path,
              static_cast<int>(rowId));
    if (_pendingAdditions + _pendingDeletions >= _maxChangePerDelta)
        return closePendingRevision();
    return commitLongBatch();
}

bool FileDatabase::reviveRecord(DatabaseHandle& handle, unsigned rootId, int64_t oldId, int64_t oldRevisionAdded, const char* path,
                                unsigned long long* id) {
    static const char* const kOperation = "FileDatabase::IsFileToBeScannedAndInserted()";
    // A fresh id, so that a friend who saw the deletion of the old one takes
    // the record as new; the row keeps its values and needs no parsing.
    const SqlFormat newId(
        "update XFILES set  Id = (select seq from sqlite_sequence where name = 'XFILES'),  RevisionAdded = %d,  "
        "RevisionDeleted = null  where Id == %lld ",
        _revision + 1, static_cast<long long>(oldId));
    const SqlFormat uncount("update REVISIONS set Additions = Additions - 1 where Revision == %lld ",
                            static_cast<long long>(oldRevisionAdded));
    const char* const statements[] = {"update sqlite_sequence set seq = seq + 1 where name = 'XFILES' ",
                                      newId.Text(), uncount.Text()};
    for (const char* sql : statements) {
        if (!sql || !handle.Execute(sql, __LINE__, __FILE__)) {
            VEK_ERROR("%s: SQL error", kOperation);
            return false;
        }
    }
    VEK_DEBUG("%s: Undeleted entry for file <%d,%s> old id=%d", kOperation, static_cast<int>(rootId), path,
              static_cast<int>(oldId));
    if (!countChange(false))
        return false;
    int64_t revivedId = 0;
    if (!filedb::QueryInteger(handle, "select seq from sqlite_sequence where name = 'XFILES' ", revivedId, __LINE__,
                              __FILE__)) {
        VEK_ERROR("%s: SQL error", kOperation);
        return false;
    }
    if (id)
        *id = static_cast<unsigned long long>(revivedId);
    return true;
}

uint64_t FileDatabase::InsertFile(unsigned rootId, const VekFilePath& handlePath, XFile* record) {
    const std::unique_ptr<XFile> owned(record);
    std::lock_guard<std::mutex> lock(_mutex);
    if (!owned || !updateRunning("FileDatabase::InsertFile()") || !beginBatch())
        return 0;
    const uint64_t id = insertXFile(*_updateDatabaseHandle, *owned, rootId, handlePath, _revision + 1);
    if (id == 0)
        return 0;
    // A failed close keeps the row; it joins the revision that closes next.
    return countChange(false) && commitLongBatch() ? id : 0;
}

bool FileDatabase::writeDeletionRecords(DatabaseHandle& handle) {
    // Only the rows that have none yet: after a failed close or a shutdown
    // the same pending revision is written again.
    const unsigned pending = _revision + 1;
    const SqlFormat sql(
        "insert into XFILEDELETIONS (XFileId, RevisionAdded, RevisionDeleted, MediaType) select Id, RevisionAdded, "
        "RevisionDeleted, " FILEDB_MEDIA_TYPE_RULE
        " from XFILES where RevisionDeleted = %d and Id not in (select XFileId from XFILEDELETIONS where "
        "RevisionDeleted = %d)",
        FILEDB_MEDIA_TYPE_ARGUMENTS, pending, pending);
    VEK_DEBUG("%s: sql=%s", "FileDatabase::EndFullUpdate()", sql.Text());
    if (!sql.Text() || !handle.Execute(sql.Text(), __LINE__, __FILE__)) {
        VEK_ERROR("%s: SQL error", "FileDatabase::EndFullUpdate()");
        return false;
    }
    return true;
}

bool FileDatabase::deleteUnseenFiles() {
    static const char* const kOperation = "FileDatabase::EndFullUpdate()";
    DatabaseHandle& handle = *_updateDatabaseHandle;
    auto prepare = [&]() {
        const SqlFormat sql("update XFILES set RevisionDeleted = %d where Id = ?", _revision + 1);
        auto statement = std::make_unique<DatabaseStatement>(handle, sql.Text() ? sql.Text() : "");
        if (!statement->IsPrepared()) {
            VEK_ERROR("%s: SQL error", kOperation);
            statement.reset();
        }
        return statement;
    };
    std::unique_ptr<DatabaseStatement> statement = prepare();
    if (!statement)
        return false;
    for (const unsigned id : _unseenFileIds) {
        if (_owner && _owner->MustShutdown())
            break;
        if (!commitLongBatch() || !beginBatch())
            return false;
        if (!statement->BindInteger64(1, id)) {
            VEK_ERROR("%s: SQL error on Bind()", kOperation);
            return false;
        }
        if (!statement->Execute(__LINE__, __FILE__)) {
            VEK_ERROR("%s: SQL error on Execute()", kOperation);
            return false;
        }
        if (!statement->Reset()) {
            VEK_ERROR("%s: SQL error on Reset", kOperation);
            return false;
        }
        ++_pendingDeletions;
        _updateChanged = true;
        if (_pendingAdditions + _pendingDeletions >= _maxChangePerDelta) {
            // The statement carries the pending revision: a new one after
            // the close.
            statement.reset();
            if (!writeDeletionRecords(handle) || !closePendingRevision())
                return false;
            statement = prepare();
            if (!statement)
                return false;
        }
    }
    return true;
}

bool FileDatabase::EndFullUpdate() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!updateRunning("FileDatabase::EndFullUpdate()")) {
        if (_updateDatabaseHandle)
            resetFullUpdate();
        return false;
    }
    bool ended = deleteUnseenFiles();
    if (_owner && _owner->MustShutdown()) {
        // No revision closes now. What the loop deleted gets its deletion
        // records, so that whichever close comes next reports it.
        if (ended && beginBatch())
            writeDeletionRecords(*_updateDatabaseHandle);
        ended = false;
    } else if (ended && _pendingAdditions + _pendingDeletions > 0) {
        ended = beginBatch() && writeDeletionRecords(*_updateDatabaseHandle) && closePendingRevision();
    }
    ended = commitBatch() && ended && !_updateFailed;
    resetFullUpdate();
    return ended;
}

void FileDatabase::AbortFullUpdate() {
    std::lock_guard<std::mutex> lock(_mutex);
    resetFullUpdate();
}

void FileDatabase::resetFullUpdate() {
    // What the update wrote stays, as every row it wrote did before the
    // update gave up: it joins the revision that closes next.
    if (_updateDatabaseHandle)
        commitBatch();
    _batchOpen = false;
    _updateFailed = false;
    _pendingAdditions = 0;
    _pendingDeletions = 0;
    _updateChanged = false;
    _updateDatabaseHandle.reset();
    _unseenFileIds.clear();
}
