// The media database's file: opening, table creation, the maintenance purge
// and the revision bookkeeping every writer shares.

#include "FileDatabase.h"

#include "FileDatabaseSql.h"
#include "SqliteFormat.h"
#include "VekTrace.h"

using filedb::Now;

// The constructor only works out the path: the folder is copied into _databasePath and the file
// name appended to that copy. The file itself is not touched before Initialize, and until then
// _revision keeps its initial 1.
FileDatabase::FileDatabase(Processor* owner, const Peer& peer, const VekFilePath& databaseFolder,
                           unsigned maxChangePerDelta)
    : _databasePath(databaseFolder), _peer(peer), _owner(owner), _maxChangePerDelta(maxChangePerDelta) {
    VEK_ASSERT(maxChangePerDelta > 1);
    VekPathUtils::AppendToPath(_databasePath, VekFilePath(kFileName));
}

FileDatabase::~FileDatabase() = default;

// The mutex is held for the whole opening and is not recursive, so nothing that runs from here may
// call a method that locks it, such as GetCurrentRevision or requireInitialized.
bool FileDatabase::Initialize() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_isInitialized) {
        VEK_ERROR("SERVER DATABASE: Initialize() invoked more than once");
        return true;
    }
    if (!InitializeDatabase(_databasePath, kSchemaVersion))
        return false;
    DatabaseHandle handle(*GetDatabase());
    int64_t lastRevision = 0;
    if (!filedb::QueryInteger(handle, "select max(Revision) from REVISIONS", lastRevision, __LINE__, __FILE__))
        VEK_ERROR("SERVER DATABASE: cannot read the last revision");
    // A REVISIONS table without rows has no maximum, so _revision stays at 1 and the first change
    // is made in revision 2.
    if (lastRevision > 0)
        _revision = static_cast<unsigned>(lastRevision);
    VEK_INFO("SERVER DATABASE current revision: %d", _revision);
    // Set last: an opening that failed leaves the flag false, and Initialize can be tried again.
    _isInitialized = true;
    return true;
}

bool FileDatabase::IsInitialized() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _isInitialized;
}

// Takes the mutex itself, so a caller that already holds it would deadlock. The lock is released
// again on return.
bool FileDatabase::requireInitialized() {
    std::lock_guard<std::mutex> lock(_mutex);
    VEK_ASSERT(_isInitialized);
    return _isInitialized;
}

unsigned FileDatabase::GetCurrentRevision() {
    std::lock_guard<std::mutex> lock(_mutex);
    VEK_ASSERT(_isInitialized);
    return _revision;
}

int32_t FileDatabase::GetCurrentSignature() {
    std::lock_guard<std::mutex> lock(_mutex);
    VEK_ASSERT(_isInitialized);
    // Before the file was opened there is no signature to read.
    return _isInitialized ? GetDatabaseSignature() : 0;
}

bool FileDatabase::IsMyScreenName(const std::string& screenName) const { return screenName == _peer.screenName; }

bool FileDatabase::InitializeTables(DatabaseHandle& handle) {
    VEK_INFO("Server database:  initializing tables (new database)");
    // Tables are created in the order of kTables, and the first failure ends the loop.
    for (const filedb::TableDefinition& table : filedb::kTables) {
        if (!handle.Execute(table.sql, __LINE__, __FILE__)) {
            VEK_ERROR("Server database: cannot create %s", table.name);
            return false;
        }
    }
    return true;
}

// Returns true when there is nothing to do as well as after a completed purge; false means that a
// step failed. An old enough file has its deleted records counted, and only a count that reaches
// the threshold leads to the purge and a new signature.
bool FileDatabase::PostInitializationProcessing(DatabaseHandle& handle, bool isNew) {
    const ServerConfigClass& config = filedb::ServerSettings();
    // Days become seconds: 7 days give 604800. The product is made in 64 bits because in 32 signed
    // bits it would overflow from 24856 days on.
    const int64_t interval = int64_t{config.DatabaseMaintenanceIntervalInDays} * 86400;
    if (isNew || int64_t{Now()} - GetMaintenanceDate() < interval)
        return true;
    VEK_DEBUG("FileDatabase: database maintenance starts");

    // Deleted records of the three kinds, counted only as far as needed.
    static const char* const kDeletedCounts[] = {
        "select count(*) from XFILEDELETIONS",
        "select count(*) from LISTITEMS where RevisionDeleted is not null",
        "select count(*) from LISTS where RevisionDeleted is not null",
    };
    const int64_t threshold = config.DatabaseMaintenanceDeletionThreshold;
    int64_t deletions = 0;
    // With a threshold of 100, 60 deleted files and 50 deleted list entries stop the loop at 110
    // and LISTS is not queried. The number traced after a purge can therefore be lower than what
    // was purged.
    for (const char* sql : kDeletedCounts) {
        int64_t count = 0;
        if (!filedb::QueryInteger(handle, sql, count, __LINE__, __FILE__)) {
            VEK_ERROR("FileDatabase: database maintenance: SQL error counting deleted records");
            return false;
        }
        deletions += count;
        if (deletions >= threshold)
            break;
    }
    if (deletions < threshold) {
        // The date moves on even without a purge, so the counting is not repeated at every opening
        // but only after another interval.
        if (!SetMaintenanceDate(handle))
            return false;
        VEK_DEBUG("FileDatabase: database maintenance: no cleanup to do (%d deleted records)",
                  static_cast<int>(deletions));
        return true;
    }
    // The order matters: the signature changes only once the purge has committed, so a purge that
    // was rolled back leaves friends' caches valid. It also leaves the old date, and the next
    // opening tries again.
    if (!purgeDeletedRecords(handle) || !RenewDatabaseSignature(handle) || !SetMaintenanceDate(handle))
        return false;
    VEK_DEBUG("FileDatabase: database maintenance: purged %d deleted records", static_cast<int>(deletions));
    return true;
}

bool FileDatabase::purgeDeletedRecords(DatabaseHandle& handle) {
    // What friends cannot see any more goes; the revision counts are then
    // those of the live rows, and the new signature makes every friend's
    // cache start again.
    static const char* const kPurge[] = {
        "delete from XFILEDELETIONS",
        "delete from XFILES where RevisionDeleted is not null",
        "delete from LISTS where RevisionDeleted is not null",
        "delete from LISTITEMS where RevisionDeleted is not null",
        "update XFILES set FieldUpdateRevision = null",
        "update REVISIONS set  Additions =  (select count(*) from XFILES where RevisionAdded == Revision),  "
        "Deletions =  0,  PlaylistAdditions =  (select count(*) from LISTS where RevisionAdded == Revision),  "
        "PlaylistDeletions =  0,  PlaylistItemAdditions =  (select count(*) from LISTITEMS where RevisionAdded "
        "== Revision),  PlaylistItemDeletions =  0",
    };
    // One transaction covers all the statements, so a failure midway cannot leave rows gone while
    // REVISIONS still counts them.
    if (!handle.BeginTransaction()) {
        VEK_ERROR("FileDatabase: database maintenance: SQL error on BEGIN TRANSACTION");
        return false;
    }
    // The order of kPurge counts: REVISIONS is recounted last, from the rows that are left. A
    // revision that added 10 files, 3 of them since deleted, ends with 7 additions and 0
    // deletions. Its row and number stay, so the current revision does not move.
    for (const char* sql : kPurge) {
        if (!handle.Execute(sql, __LINE__, __FILE__)) {
            VEK_ERROR("FileDatabase: database maintenance: SQL error on <%s>", sql);
            handle.RollbackTransaction();
            return false;
        }
    }
    if (!handle.CommitTransaction()) {  // rolls back by itself
        VEK_ERROR("FileDatabase: database maintenance: SQL error on COMMIT");
        return false;
    }
    return true;
}

// With _revision at 7, 3 additions and 1 deletion pending, this writes row 8 with those counts,
// commits, and only then sets _revision to 8 and both counters to 0. A failure on the way returns
// with _revision and the counters unchanged.
bool FileDatabase::closePendingRevision() {
    if (_pendingAdditions == 0 && _pendingDeletions == 0)
        return true;
    VEK_ASSERT(_updateDatabaseHandle);
    // The last batch may have been committed already, for instance before the producer slept, so
    // one must be open before the statements below run.
    if (!_updateDatabaseHandle || !beginBatch())
        return false;
    DatabaseHandle& handle = *_updateDatabaseHandle;
    const unsigned pending = _revision + 1;
    // The query finds the files through XFILEDELETIONS, so their deletion rows must have been
    // written under the pending number before this point.
    if (_pendingDeletions != 0) {
        // Entries of files deleted in this revision go outright: a friend
        // drops them with the file.
        const SqlFormat sql(
            "delete from LISTITEMS where XFileId in (select XFileId from XFILEDELETIONS where RevisionDeleted "
            "== %d)",
            pending);
        if (!handle.Execute(sql.Text(), __LINE__, __FILE__)) {
            VEK_ERROR("closePendingRevision(): SQL error when updating playlist items");
            return false;
        }
    }
    if (!filedb::InsertRevision(handle, pending, _pendingAdditions, _pendingDeletions, __LINE__, __FILE__)) {
        VEK_ERROR("closePendingRevision(): SQL error inserting new revision");
        return false;
    }
    // The revision row and its records reach the file together; readers
    // take the revision as current only once they can read all of it.
    if (!commitBatch())
        return false;
    _revision = pending;
    VEK_INFO("Database REVISION updated to %d: xfile: +%d -%d", _revision, _pendingAdditions, _pendingDeletions);
    // Cleared only after the commit and the trace that prints them; changes from here on count
    // towards the next revision.
    _pendingAdditions = 0;
    _pendingDeletions = 0;
    return true;
}
