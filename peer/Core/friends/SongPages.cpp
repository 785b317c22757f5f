/*
 * Gives the summarised songs page by page with two statements, one for the rest of a revision and
 * one for the revisions after it, each resuming from the last row read. Start sets the row count
 * the pages must meet exactly; Next then serves rows from the database, or those BeforeChange
 * saved. The position and the done, failed and kept state are shared by the sending and the
 * changing thread, so the private helpers expect the mutex to be held.
 */
#include "SongPages.h"

#include "SqliteUtils.h"
#include "VekTrace.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

// The columns every statement selects first.
constexpr int kIdColumn = 0;
constexpr int kRevisionColumn = 1;
constexpr int kSongColumn = 2;  // MusicName: NULL for a row without a song part

}  // namespace

SongPages::SongPages(std::mutex& mutex, Database& database, FileChanges& changes, uint32_t peerId,
                     std::vector<SongTable::Column> columns, Statements statements)
    : _mutex(mutex),
      _database(database),
      _changes(changes),
      _peerId(peerId),
      _columns(std::move(columns)),
      _statements(std::move(statements)) {
    _done = true;  // until Start
}

SongPages::~SongPages() {
    // The mutex keeps a change from calling this reader while it is being taken off the list.
    std::lock_guard<std::mutex> lock(_mutex);
    if (_listening)
        _changes.Remove(*this);
    // Pages never read (the answer to a HEAD) still do the opener's work.
    if (_later) {
        DatabaseHandle handle(_database);
        if (handle.IsConnected())
            _later(handle);
    }
}

void SongPages::Start(std::vector<Group> groups, std::function<void(DatabaseHandle&)> later) {
    VEK_ASSERT(!_started);
    _started = true;
    _later = std::move(later);
    _groups = std::move(groups);
    _rows = 0;
    for (const Group& group : _groups)
        _rows += group.rows;
    // Reading begins outside any revision, so the first statement asks for the revisions after
    // this bound.
    _revision = _statements.firstBound;
    _done = _rows == 0;
    if (!_done) {
        _changes.Add(_peerId, *this);
        _listening = true;
    }
}

void SongPages::fail(const char* why) {
    // Only the first failure is logged, so the general reason given by read() does not follow the
    // precise one readStatement has already reported.
    if (!_failed)
        VEK_ERROR("SongPages: the songs of friend %u end as failed: %s", static_cast<unsigned>(_peerId), why);
    _failed = true;
    finish();
}

void SongPages::finish() {
    _done = true;
    if (_listening) {
        _changes.Remove(*this);
        _listening = false;
    }
}

// Appends one statement's rows to the table and moves _revision and _lastId with each, so the next
// statement resumes exactly there.
bool SongPages::readStatement(DatabaseHandle& handle, const std::string& sql, bool inRevision, size_t most,
                              SongTable& table, size_t& got) {
    got = 0;
    DatabaseQuery query(handle, sql.c_str());
    if (!query.IsPrepared())
        return false;
    // BeforeChange asks for the largest size_t, which may not fit the signed value that is bound.
    const auto limit = static_cast<int64_t>(std::min<uint64_t>(most, std::numeric_limits<int64_t>::max()));
    const bool bound = inRevision ? query.BindInteger64(1, _revision) && query.BindInteger64(2, _lastId) &&
                                        query.BindInteger64(3, limit)
                                  : query.BindInteger64(1, _revision) && query.BindInteger64(2, limit);
    if (!bound)
        return false;
    const std::vector<int>& result = _statements.resultColumns;
    while (query.NextRow(__LINE__, __FILE__)) {
        const int64_t id = query.GetInteger64(kIdColumn);
        const int64_t revision = query.GetInteger64(kRevisionColumn);
        // Each row follows the last one read, or the pages would give a row
        // twice or leave one out.
        const bool follows = inRevision ? revision == _revision && id > _lastId
                                        : revision > _revision || (got > 0 && revision == _revision && id > _lastId);
        if (!follows) {
            fail("a row out of order");
            return false;
        }
        // Tested before the row is counted, so _read never passes _rows and the table never gets a
        // surplus row.
        if (_read == _rows) {
            fail("more rows than summarised");
            return false;
        }
        _revision = revision;
        _lastId = id;
        ++_read;
        ++got;
        table.AddRow(!query.IsNull(kSongColumn));
        for (size_t column = 0; column < _columns.size(); ++column) {
            const int at = result[column];
            if (at < 0)
                continue;
            if (_columns[column].text)
                table.SetText(column, query.GetText(at));
            else
                table.SetNumber(column, query.GetInteger64(at));
        }
    }
    // The loop also ends when a step fails; only this code tells a complete result from one cut
    // short.
    return handle.GetLastReturnCode() == SQLITE_DONE;
}

// Alternates the two statements until the page is full or the rows end. Take revisions 1, 1, 1, 1,
// 2 and pages of 3: the first page fills from afterRevision and sets _inRevision. The second gets
// one row from inRevision, which is then exhausted, and the last from afterRevision with a limit
// of 2; that is exhausted too, and with all 5 rows read the pages finish.
bool SongPages::read(DatabaseHandle& handle, SongTable& table, size_t most) {
    size_t left = most;
    while (left > 0 && !_done) {
        const bool inRevision = _inRevision;
        size_t got = 0;
        if (!readStatement(handle, inRevision ? _statements.inRevision : _statements.afterRevision, inRevision, left,
                           table, got)) {
            fail("a page could not be read");
            return false;
        }
        // A statement that gave fewer rows than it was allowed has none left.
        const bool exhausted = got < left;
        left -= got;
        if (inRevision) {
            // The revision's last rows: the later revisions' follow.
            if (exhausted)
                _inRevision = false;
        } else if (!exhausted) {
            // More rows of the last row's revision may follow.
            _inRevision = true;
        } else if (_read != _rows) {
            fail("fewer rows than summarised");
            return false;
        } else {
            finish();
        }
    }
    // Every summarised row read: no change can touch the pages any more.
    if (!_done && _read == _rows)
        finish();
    return true;
}

bool SongPages::Next(SongTable& page, size_t most) {
    page.Clear();
    std::lock_guard<std::mutex> lock(_mutex);
    if (_later && (_firstAsked || _done)) {
        DatabaseHandle handle(_database);
        if (handle.IsConnected())
            _later(handle);
        // Cleared so that neither a further page nor the destructor runs it again.
        _later = nullptr;
    }
    _firstAsked = true;
    if (_failed || most == 0)
        return false;
    // This must come before the test of _done: BeforeChange has read every row, so _done is
    // already set while kept rows are still to be given.
    if (_kept) {
        const size_t end = std::min(_kept->Rows(), _keptGiven + most);
        for (; _keptGiven < end; ++_keptGiven)
            page.AppendRow(*_kept, _keptGiven);
        if (_keptGiven == _kept->Rows())
            _kept.reset();
        return page.Rows() > 0;
    }
    if (_done)
        return false;
    DatabaseHandle handle(_database);
    if (!handle.IsConnected()) {
        fail("no database connection");
        return false;
    }
    if (!read(handle, page, most))
        return false;
    return page.Rows() > 0;
}

// Runs in the changing thread, which already holds the mutex; locking it here would deadlock.
void SongPages::BeforeChange() {
    // The changes forgot this reader as they told it.
    _listening = false;
    if (_done || _failed)
        return;
    DatabaseHandle handle(_database);
    if (!handle.IsConnected()) {
        fail("no database connection before a change");
        return;
    }
    auto kept = std::make_unique<SongTable>(_columns, true);
    // Asks for all the remaining rows at once. On failure the partly filled table is dropped and
    // Next reports the pages as failed.
    if (!read(handle, *kept, std::numeric_limits<size_t>::max()))
        return;
    kept->EndFilling();
    VEK_INFO("SongPages: %u songs of friend %u kept before a change to the friend's files",
             static_cast<unsigned>(kept->Rows()), static_cast<unsigned>(_peerId));
    if (kept->Rows() > 0) {
        _kept = std::move(kept);
        _keptGiven = 0;
    }
}
