#pragma once
// The local media database "ServerDatabase.db": one record per shared file
// and folder (XFILES), the shared roots, the playlists and photo collections
// with their entries, and the numbered revisions in which every change was
// made. Friends fetch it revision by revision and never see a path.
//
// Revisions: the current revision is the last one closed; a new file starts
// at 1 with no REVISIONS row. Every change is made in the pending revision
// (current + 1) and becomes visible to readers only when that revision is
// closed. The file's signature (SCHEMA table) changes when deleted records
// are purged or the file is rebuilt; a friend holding another signature
// starts again from nothing.
//
// Locking: one non-recursive mutex; every public operation holds it for its
// own work only, with its own pooled connection, and never while calling
// another public operation. The file server's thread is the only writer; the
// serving side's threads read between its calls.

#include "Peer.h"
#include "SqliteDatabase.h"
#include "VekFilePath.h"
#include "XFileSetDelta.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

class Processor;

enum RootType : int32_t {
    ROOT_TYPE_UNKNOWN = 0,
    ROOT_TYPE_MUSIC = 1,
    ROOT_TYPE_PHOTO = 2,
    ROOT_TYPE_VIDEO = 3,
};

// A shared root folder; sets of roots are ordered by type, then by path.
using SharedRoot = std::pair<RootType, VekFilePath>;
using SharedRootSet = std::set<SharedRoot>;

class FileDatabase : public SqliteDatabase {
public:
    static constexpr int32_t kSchemaVersion = 28;
    static constexpr const char* kFileName = "ServerDatabase.db";

    // `owner` (the file server) stops long operations when it must shut
    // down; it may be null. maxChangePerDelta bounds the changes a writer
    // puts in one revision; it should be more than 1.
    FileDatabase(Processor* owner, const Peer& peer, const VekFilePath& databaseFolder,
                 unsigned maxChangePerDelta);
    ~FileDatabase() override;

    // Opens the file (rebuilding it, or purging its deleted records, when
    // due) and reads the current revision. Once: later calls return true.
    virtual bool Initialize();

    bool IsInitialized();
    unsigned GetCurrentRevision();
    int32_t GetCurrentSignature();
    // Whether `screenName` is the local peer's, byte for byte. No lock.
    bool IsMyScreenName(const std::string& screenName) const;

    // Makes a root live: revives its deleted row or adds a new one
    // (`undeleted` tells which). Its files arrive with the next full update.
    bool AddRootDirectory(const SharedRoot& root, bool& undeleted);
    // Removes a live root in one revision of its own: its records become
    // deleted (and stay, so that a root shared again can revive them), their
    // playlist entries go, the root is marked deleted.
    bool RootDeletionUpdate(const SharedRoot& root);
    // The id of the live root, 0 when there is none.
    unsigned GetRootIdByDirectory(const SharedRoot& root);

    // The full update: a producer (folder scan, library import) opens it for
    // the media kinds it delivers, presents every file it finds, inserts
    // those the database asks for, and ends it; live files of those kinds
    // that were not presented are then deleted. Changes go into the pending
    // revision, closed whenever it reaches maxChangePerDelta changes.
    // `isNewEmpty` tells that nothing needs looking up: every file is new.
    bool BeginFullUpdate(bool music, bool photo, bool video, bool& isNewEmpty);
    // Whether the caller must parse the file and InsertFile it. False for a
    // file held unchanged (its id in `id` when given), for one revived under
    // a fresh id (no parsing needed: the record kept its values), and for an
    // empty file. A changed file's old record is deleted here. A folder is
    // never changed: its size and date do not count.
    bool IsFileToBeScannedAndInserted(unsigned rootId, bool force, const VekFilePath& handle, long dateModified,
                                      unsigned long size, bool isFolder, unsigned long long* id = nullptr);
    // Takes the record; its new id, 0 on failure. `handle` is relative to
    // the root, or absolute for root id 0.
    uint64_t InsertFile(unsigned rootId, const VekFilePath& handle, XFile* record);
    // Deletes what was not presented and closes the pending revision. False
    // on failure, and when the owner must shut down (no revision is closed).
    bool EndFullUpdate();
    // Gives the update up; what it wrote joins a later revision.
    void AbortFullUpdate();
    // Commits what the running update has written so far. A producer calls
    // it before it sleeps, so that no other writer waits on its lock
    // meanwhile. False when the commit failed: the update then fails.
    bool CommitFullUpdateBatch();
    // Whether the running full update has changed a record yet (the folder
    // scan then works at a higher pace).
    bool HasFullUpdateChanged() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _updateChanged;
    }

    // The catalogue changes after `fromRevision` (at most the current
    // revision) as far as computeToRevisionOfDelta reaches, of the media
    // kinds in `mediaMask` (XMediaType bits; 0 counts as music). Deletions
    // made at or before `revisionAtFirstDelta` are left out: the friend's
    // first delta never held what they delete.
    void ReadDeltaFromDatabase(XFileSetDelta& delta, unsigned fromRevision, unsigned revisionAtFirstDelta,
                               unsigned mediaMask);
    // A delta without entries that takes the friend to the current revision.
    void ReadEmptyDeltaFromDatabase(XFileSetDelta& delta, unsigned fromRevision, unsigned unused);

    const VekFilePath& GetDatabasePath() const { return _databasePath; }
    unsigned GetMaxChangePerDelta() const { return _maxChangePerDelta; }
    // The file server whose shutdown request stops long operations; may be null.
    Processor* GetOwner() const { return _owner; }

protected:
    bool PostInitializationProcessing(DatabaseHandle& handle, bool isNew) override;
    bool InitializeTables(DatabaseHandle& handle) override;

    // Closes the pending revision of a full update on _updateDatabaseHandle
    // (the caller holds the mutex): writes its REVISIONS row and commits it
    // with the update's rows, then makes it current. Nothing to do when the
    // update changed no record.
    bool closePendingRevision();
    // Every operation but the update's own calls this first (holding the
    // mutex): it reads or writes through another connection, which must see
    // what the update wrote and must not wait on the update's write lock.
    void settleFullUpdate();

    // One XFILES row for the record, with the columns of its media kind; the
    // new row id, 0 on failure.
    static uint64_t insertXFile(DatabaseHandle& handle, const XFile& record, unsigned rootId,
                                const VekFilePath& fileHandle, unsigned revision);
    // The record of the current row of the handle's query over XFILES (all
    // columns), with the media part its columns hold.
    static void readXFileFromRow(DatabaseHandle& handle, XFile& record);
    // The last revision a delta from `fromRevision` covers: whole revisions,
    // at least one, as many as fit in maxChangePerDelta changes. The caller
    // holds the mutex.
    unsigned computeToRevisionOfDelta(DatabaseHandle& handle, unsigned fromRevision);

    std::mutex _mutex;
    VekFilePath _databasePath;
    Peer _peer;
    unsigned _revision = 1;
    Processor* _owner;
    bool _isInitialized = false;
    const unsigned _maxChangePerDelta;

    // The running full update.
    unsigned _pendingAdditions = 0;
    unsigned _pendingDeletions = 0;
    bool _updateChanged = false;
    std::unique_ptr<DatabaseHandle> _updateDatabaseHandle;
    // The update writes in transactions of many changes: one disk sync each
    // instead of one per file. One is open from its first write until the
    // revision closes, the update ends, another operation comes, the
    // producer sleeps, or kMaxBatchTime has passed.
    bool _batchOpen = false;
    std::chrono::steady_clock::time_point _batchStart;
    // A batch failed to commit and its changes are gone: the update fails
    // as a whole and the next one finds those files again.
    bool _updateFailed = false;
    std::set<unsigned> _unseenFileIds;
    bool _isNewEmptyDatabase = false;

    // Takes the mutex: whether Initialize succeeded, traced as an assertion
    // when it did not.
    bool requireInitialized();

private:
    // Long enough to hold a few hundred files' rows, short beside the time
    // another writer waits for the lock before it fails.
    static constexpr std::chrono::milliseconds kMaxBatchTime{200};

    bool purgeDeletedRecords(DatabaseHandle& handle);
    // Parts of the full update; the caller holds the mutex.
    bool updateRunning(const char* operation);
    bool beginBatch();
    bool commitBatch();
    // Commits the batch once it has held the write lock for kMaxBatchTime.
    bool commitLongBatch();
    bool countChange(bool deletion);
    bool reviveRecord(DatabaseHandle& handle, unsigned rootId, int64_t oldId, int64_t oldRevisionAdded, const char* path,
                      unsigned long long* id);
    bool deleteUnseenFiles();
    bool writeDeletionRecords(DatabaseHandle& handle);
    void resetFullUpdate();
    // The delta's fields but its lists (emptied), under the mutex; whether
    // entries may be read for it (the assertions held).
    bool fillDeltaHeader(XFileSetDelta& delta, unsigned fromRevision, unsigned toRevision);
};
