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

    const VekFilePath& GetDatabasePath() const { return _databasePath; }
    // The file server whose shutdown request stops long operations; may be null.
    Processor* GetOwner() const { return _owner; }

    // Pins the time (seconds since 1970) that the date rules compare with
    // and revisions are dated with, for tests; 0 returns to the clock.
    static void SetNowForTest(int32_t seconds);

protected:
    bool PostInitializationProcessing(DatabaseHandle& handle, bool isNew) override;
    bool InitializeTables(DatabaseHandle& handle) override;

    // Closes the pending revision of a full update on _updateDatabaseHandle
    // (the caller holds the mutex): writes its REVISIONS row and makes it
    // current. Nothing to do when the update changed no record.
    bool closePendingRevision();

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
    std::set<unsigned> _unseenFileIds;
    bool _isNewEmptyDatabase = false;

    // Takes the mutex: whether Initialize succeeded, traced as an assertion
    // when it did not.
    bool requireInitialized();

private:
    bool purgeDeletedRecords(DatabaseHandle& handle);
};
