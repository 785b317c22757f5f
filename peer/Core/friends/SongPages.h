#pragma once
// A friend's songs, the rows CatalogueBrowse::GetSongs reads, read a page at
// a time while a listing is sent, after a summary of all of them: the
// listing's lengths come from the summary before its first byte, its records
// from the pages. Summary and pages describe the same rows. The summary is
// read in the hold of the cache's mutex that opens the pages, and each page
// in a hold of its own; every change to the friend's files is made under the
// mutex too, and first makes the open pages take all the rows they have not
// given yet, as the files still are (FileChanges). A page that would break
// that promise anyway (rows out of order, more or fewer rows than the
// summary counted, a failed read) ends the pages as failed rather than give
// other rows.
//
// Rows come in the order the listing always had: by revision added, then by
// file (the order of the catalogue's index by friend and revision).
//
// Thread contract: one thread at a time reads the pages (the connection that
// sends the listing); opening, each page and the destructor take the cache's
// mutex; the thread that changes the friend's files calls in under it.

#include "FileChanges.h"
#include "SongTable.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Database;
class DatabaseHandle;

class SongPages : private FileChanges::Reader {
public:
    // The rows of one value of the grouping columns.
    struct Group {
        std::vector<int64_t> keys;  // the grouping columns' values (NULL reads 0)
        uint64_t rows = 0;
        uint64_t songs = 0;  // rows with a song part
        // Per column of the table: the bytes of its texts over the group's
        // songs, as a page holds them (0 for a number column).
        std::vector<uint64_t> textBytes;
    };

    // The statements CatalogueBrowse makes for the friend, the player and the
    // revisions. Each selects the file's id, its revision added, MusicName,
    // then the table's columns at resultColumns.
    struct Statements {
        // The rows of revision ?1 after file ?2, at most ?3 of them.
        std::string inRevision;
        // The rows of the revisions after ?1 (up to the listing's last) by
        // revision, at most ?2 of them.
        std::string afterRevision;
        // Before the first row.
        int64_t firstBound = 0;
        // Per column of the table: its column in a statement's rows, or -1
        // for a column of neither table (which stays at its default).
        std::vector<int> resultColumns;
    };

    SongPages(std::mutex& mutex, Database& database, FileChanges& changes, uint32_t peerId,
              std::vector<SongTable::Column> columns, Statements statements);
    ~SongPages();
    SongPages(const SongPages&) = delete;
    SongPages& operator=(const SongPages&) = delete;

    // Called once by the opener, under the mutex, in the same hold as the
    // summary's reading: the pages will give the summarised rows. Without
    // it, they give none. `later` runs once under the mutex when the next
    // page is asked after the first was given (or none is left), at the
    // latest when the pages go: work of the opener's that the first page
    // must not wait for.
    void Start(std::vector<Group> groups, std::function<void(DatabaseHandle&)> later = {});

    const std::vector<SongTable::Column>& Columns() const { return _columns; }
    const std::vector<Group>& Groups() const { return _groups; }
    uint64_t Rows() const { return _rows; }

    // Replaces the rows of `page` (a table of Columns(), any texts mode) with
    // the next at most `most` rows; false when none is left, or when the
    // pages failed (Failed()).
    bool Next(SongTable& page, size_t most);
    bool Failed() const { return _failed.load(); }

private:
    void BeforeChange() override;
    // Appends the next rows, at most `most`, to `table`; false on failure.
    // The caller holds the mutex.
    bool read(DatabaseHandle& handle, SongTable& table, size_t most);
    bool readStatement(DatabaseHandle& handle, const std::string& sql, bool inRevision, size_t most,
                       SongTable& table, size_t& got);
    void fail(const char* why);
    void finish();

    std::mutex& _mutex;
    Database& _database;
    FileChanges& _changes;
    const uint32_t _peerId;
    const std::vector<SongTable::Column> _columns;
    const Statements _statements;

    // Guarded by the mutex from Start on.
    std::vector<Group> _groups;
    uint64_t _rows = 0;
    bool _listening = false;  // among the changes' readers
    bool _started = false;
    bool _done = false;       // every row was read (given or kept)
    // Also read by the pages' reader between pages.
    std::atomic<bool> _failed{false};
    uint64_t _read = 0;       // rows read so far
    // The last row read: its revision and file id; whether rows of that
    // revision may follow.
    int64_t _revision = 0;
    int64_t _lastId = 0;
    bool _inRevision = false;
    // The rows not given yet, read before a change to the friend's files.
    std::unique_ptr<SongTable> _kept;
    size_t _keptGiven = 0;
    std::function<void(DatabaseHandle&)> _later;
    bool _firstAsked = false;
};
