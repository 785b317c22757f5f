// The shared roots: adding, finding and removing one.

#include "FileDatabase.h"

#include "FileDatabaseSql.h"
#include "SqliteFormat.h"
#include "VekTrace.h"

// Revives the row of a root removed earlier, or inserts a new one, and sets undeleted only in the
// first case. A revived root keeps its Id, so the XFILES rows that carry this RootId belong to it
// again, though they stay marked as deleted.
bool FileDatabase::AddRootDirectory(const SharedRoot& root, bool& undeleted) {
    undeleted = false;
    if (!requireInitialized())
        return false;
    if (root.second.IsEmpty()) {
        VEK_ERROR("FileDatabase::AddRootDirectory(): cannot add empty directory");
        return false;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    settleFullUpdate();
    DatabaseHandle handle(*GetDatabase());
    // Ids start at 1 in this table, so 0 stands for no such row.
    int64_t existingId = 0;
    bool existingDeleted = false;
    {
        // Directory and type together name a root: the same directory under another type is a
        // separate row. The block ends the query before the handle runs the next statement.
        const SqlFormat sql("select * from ROOTS where Directory == '%q' and RootType == %d",
                            root.second.GetText(), root.first);
        DatabaseQuery query(handle, sql.Text());
        if (query.NextRow(__LINE__, __FILE__)) {
            existingId = query.GetInteger64("Id");
            existingDeleted = query.GetInteger("Deleted") != 0;
        }
    }
    if (existingId != 0) {
        // A live root is never added twice; reviving it again does no harm.
        VEK_ASSERT(existingDeleted);
        const SqlFormat sql("update ROOTS set Deleted = 0 where Id == %lld ", static_cast<long long>(existingId));
        if (!handle.Execute(sql.Text(), __LINE__, __FILE__)) {
            VEK_ERROR("FileDatabase::AddRootDirectory(): SQL error on update");
            return false;
        }
        // Set only once the update has succeeded, so a failed call leaves it false.
        undeleted = true;
        return true;
    }
    const SqlFormat sql("insert into ROOTS (Directory,RootType,Deleted) values('%q',%d,0)", root.second.GetText(),
                        root.first);
    if (!handle.Execute(sql.Text(), __LINE__, __FILE__)) {
        VEK_ERROR("FileDatabase::AddRootDirectory(): SQL error on insert");
        return false;
    }
    return true;
}

// Returns the Id of a live root and 0 when there is none; a root marked as deleted is not found.
// It takes _mutex itself, so a caller must not already hold it.
unsigned FileDatabase::GetRootIdByDirectory(const SharedRoot& root) {
    std::lock_guard<std::mutex> lock(_mutex);
    settleFullUpdate();
    VEK_ASSERT(_isInitialized);
    if (!_isInitialized)
        return 0;
    DatabaseHandle handle(*GetDatabase());
    const SqlFormat sql("select * from ROOTS where Directory == '%q' and RootType == %d and Deleted == 0",
                        root.second.GetText(), root.first);
    DatabaseQuery query(handle, sql.Text());
    if (query.NextRow(__LINE__, __FILE__))
        return static_cast<unsigned>(query.GetInteger64("Id"));
    VEK_INFO("LocalFileDatabase::GetRootIdByDirectory(): failed to retrieve root directory for <%s> and type %d",
             root.second.GetText(), root.first);
    return 0;
}

// Marks the live files of a root as deleted under one new revision, then the root itself, all in
// one transaction. The order of the statements matters, as later ones rely on the marks set by
// earlier ones.
bool FileDatabase::RootDeletionUpdate(const SharedRoot& root) {
    static const char* const kOperation = "FileDatabase::RootDeletionUpdate()";
    if (!requireInitialized())
        return false;
    // Looked up before the lock below, because GetRootIdByDirectory() locks the same std::mutex,
    // which cannot be locked twice by one thread.
    const unsigned rootId = GetRootIdByDirectory(root);
    if (rootId == 0) {
        VEK_ERROR("%s: could not find deleted root <%s> and type %d", kOperation, root.second.GetText(),
                  root.first);
        return false;
    }

    std::lock_guard<std::mutex> lock(_mutex);
    settleFullUpdate();
    DatabaseHandle handle(*GetDatabase());
    // The new number stays local until the commit, so a failure on the way leaves _revision in
    // step with the database.
    const unsigned pending = _revision + 1;
    if (!handle.BeginTransaction()) {
        VEK_ERROR("%s: SQL error on BEGIN TRANSACTION", kOperation);
        return false;
    }
    // Any failure below leaves the file as it was: the handle rolls the
    // transaction back when it goes.
    const SqlFormat tombstones(
        "insert into XFILEDELETIONS (XFileId, RevisionAdded, RevisionDeleted, MediaType) select Id, RevisionAdded, "
        "%d, " FILEDB_MEDIA_TYPE_RULE " from XFILES where RootId = %d and RevisionDeleted is null ",
        pending, FILEDB_MEDIA_TYPE_ARGUMENTS, rootId);
    // The records for XFILEDELETIONS are made while the files still have a null RevisionDeleted;
    // after the update below this select would find none. With _revision at 41, a file added at 7
    // gets a record with 7 and 42, and a delta from 40 to 42 then reports its Id.
    VEK_DEBUG("%s: sql=%s", kOperation, tombstones.Text());
    if (!handle.Execute(tombstones.Text(), __LINE__, __FILE__)) {
        VEK_ERROR("%s: SQL error", kOperation);
        return false;
    }
    // Files deleted earlier keep their old revision, because only rows with a null RevisionDeleted
    // are changed.
    const SqlFormat deleteFiles(
        "update XFILES set RevisionDeleted = %d where RootId == %d and RevisionDeleted is null ", pending, rootId);
    if (!handle.Execute(deleteFiles.Text(), __LINE__, __FILE__)) {
        VEK_ERROR("%s: SQL error", kOperation);
        return false;
    }
    // Read before the next statement runs, as the count is that of the latest change.
    const int deletionCount = handle.GetChangedRowCount();
    VEK_ASSERT(deletionCount > 0);
    // The pending revision picks out the files just marked, so this must follow the update. The
    // entries are removed outright rather than marked.
    const SqlFormat deleteEntries(
        "delete from LISTITEMS where XFileId in (select Id from XFILES where RevisionDeleted = %d)", pending);
    if (!handle.Execute(deleteEntries.Text(), __LINE__, __FILE__)) {
        VEK_ERROR("%s: SQL error when updating playlist items", kOperation);
        return false;
    }
    // The REVISIONS row joins the same transaction, so the count in it and the marks on the files
    // become visible together.
    if (!filedb::InsertRevision(handle, pending, 0, static_cast<unsigned>(deletionCount), __LINE__, __FILE__)) {
        VEK_ERROR("%s: SQL error when inserting new revision", kOperation);
        return false;
    }
    // The row stays, so that AddRootDirectory() can revive it under the same Id.
    const SqlFormat deleteRoot("update ROOTS set Deleted = 1 where Id == %d", rootId);
    if (!handle.Execute(deleteRoot.Text(), __LINE__, __FILE__)) {
        VEK_ERROR("%s: SQL error", kOperation);
        return false;
    }
    if (!handle.CommitTransaction()) {
        VEK_ERROR("%s: SQL error on COMMIT", kOperation);
        return false;
    }
    // Only a committed revision is announced: from here on deltas can reach it.
    _revision = pending;
    VEK_INFO("Database REVISION updated to %d after root deletion: xfile +0 -%d", _revision, deletionCount);
    return true;
}
