// The connection pool (Database) and the borrowed connection (DatabaseHandle).

#include "SqliteUtils.h"

#include "SqliteUtilsCollation.h"
#include "VekTrace.h"

#include <algorithm>

// ---------------------------------------------------------------- Database

Database::Database(const VekFilePath& path) : _path(path) {}

// Closes the idle connections only, so each DatabaseHandle must be destroyed before its Database;
// the assertion checks that none is still lent out.
Database::~Database() {
    std::lock_guard<std::mutex> lock(_mutex);
    VEK_ASSERT(_usedHandles.empty());
    for (sqlite3* connection : _idleHandles) {
        // sqlite3_close refuses with SQLITE_BUSY, and leaves the connection open, while one of its
        // statements is not finalized.
        const int rc = sqlite3_close(connection);
        if (rc != SQLITE_OK)
            VEK_ERROR("SqliteDatabase: closing a connection of <%s> failed with error %d",
                      _path.GetText(), rc);
    }
}

// A new connection with the collation, the function and the busy time-out;
// null (traced) when it cannot be opened.
sqlite3* Database::openConnection() {
    sqlite3* connection = nullptr;
    const int rc = sqlite3_open(_path.GetText(), &connection);
    if (rc != SQLITE_OK) {
        VEK_ERROR("SqliteDatabase: GetHandle() failed to connect - %s",
                  connection ? sqlite3_errmsg(connection) : sqlite3_errstr(rc));
        // A failed sqlite3_open usually still hands out a connection, which carries the error
        // message and has to be closed. Closing null does nothing.
        sqlite3_close(connection);
        return nullptr;
    }
    // Collations and functions belong to the connection, not to the database file, so SQL that
    // names HALVANE or CANONIZE would fail on a connection that skipped this.
    if (registerHalvaneSqlFunctions(connection) != SQLITE_OK) {
        VEK_ERROR("SqliteDatabase: GetHandle() failed to create collation - %s", sqlite3_errmsg(connection));
        sqlite3_close(connection);
        return nullptr;
    }
    // Without a time-out, a writer that meets another connection's lock
    // fails at once and its data is dropped; with it, it waits its turn.
    const int busyRc = sqlite3_busy_timeout(connection, kBusyTimeoutMs);
    if (busyRc != SQLITE_OK)
        VEK_ERROR("SqliteDatabase: sqlite3_busy_timeout failed with error %d. Continuing anyway...", busyRc);
    return connection;
}

// Lends an idle connection, or opens a new one rather than wait for one to come back; _maxHandles
// is checked by the assertion alone. The mutex stays locked while a file is opened, so other
// threads wait that long to borrow or release.
sqlite3* Database::GetHandle() {
    std::lock_guard<std::mutex> lock(_mutex);
    sqlite3* connection = nullptr;
    if (!_idleHandles.empty()) {
        connection = _idleHandles.back();
        _idleHandles.pop_back();
    } else {
        connection = openConnection();
        if (!connection)
            return nullptr;
    }
    // With extended codes a failed step reports its precise cause, which TraceReturnCode reduces
    // to the basic code again when it picks a message.
    const int rc = sqlite3_extended_result_codes(connection, 1);
    if (rc != SQLITE_OK)
        VEK_ERROR("SqliteDatabase: sqlite3_extended_result_codes failed with error %d. Continuing anyway...", rc);
    _usedHandles.push_back(connection);
    VEK_ASSERT(_usedHandles.size() <= _maxHandles);
    return connection;
}

// Takes a lent connection back and sets the caller's pointer to null, so that it cannot be used or
// released a second time. A connection that is not on the used list is refused and the pointer
// stays as it was.
bool Database::ReleaseHandle(sqlite3*& adoptedHandleIfNoError) {
    VEK_ASSERT(adoptedHandleIfNoError != NULL);
    if (!adoptedHandleIfNoError)
        return false;
    std::lock_guard<std::mutex> lock(_mutex);
    const auto used = std::find(_usedHandles.begin(), _usedHandles.end(), adoptedHandleIfNoError);
    if (used == _usedHandles.end())
        return false;
    _usedHandles.erase(used);
    // Returned at the front and lent from the back, so the connections take turns: after A and
    // then B come back, the list is B, A and the next borrower gets A.
    _idleHandles.push_front(adoptedHandleIfNoError);
    adoptedHandleIfNoError = nullptr;
    return true;
}

// Borrows a connection for the length of the call, which opens the file when none is idle. The
// mutex must not be held here: GetHandle and ReleaseHandle lock it themselves, and std::mutex is
// not recursive.
bool Database::IsConnected() {
    DatabaseHandle handle(*this);
    return handle.IsConnected();
}

// ---------------------------------------------------------------- DatabaseHandle

DatabaseHandle::DatabaseHandle(Database& database) : _database(database), _handle(database.GetHandle()) {
    // The object stays usable without a connection: statements made on it remain unprepared, so
    // its calls return false or a default value.
    if (!_handle) {
        VEK_ERROR("Received NULL handle from GetHandle(), trying tp open DB file");
        VEK_ASSERT(false);
        return;
    }
    // Every unit of work runs with synchronous mode NORMAL: fewer disk
    // flushes, at the price of durability at power loss.
    sqlite3_stmt* pragma = nullptr;
    const int rc = sqlite3_prepare_v2(_handle, "PRAGMA synchronous=1", -1, &pragma, nullptr);
    if (rc != SQLITE_OK) {
        VEK_ERROR("SqliteDatabase: <PRAGMA synchronous=1(NORMAL)> failed. Error: %d", rc);
    } else {
        while (sqlite3_step(pragma) == SQLITE_ROW) {
        }
    }
    sqlite3_finalize(pragma);
}

// The order matters: the open query is finalized first, then an uncommitted transaction is rolled
// back, and only then does the connection return to the pool. Otherwise the next borrower would
// inherit the statement or the transaction. Work that is to last needs an explicit
// CommitTransaction before this point.
DatabaseHandle::~DatabaseHandle() {
    EndQuery();
    if (_inTransaction)
        RollbackTransaction();
    if (_handle) {
        const bool released = _database.ReleaseHandle(_handle);
        VEK_ASSERT(released);
    }
}

// Runs the first statement in sql and no more, since sqlite3_prepare_v2 compiles up to the end of
// that one. SQL that yields a row counts as failed, see DatabaseStatement::Execute.
bool DatabaseHandle::Execute(const char* sql, int line, const char* file) {
    DatabaseStatement statement(*this, sql);
    return statement.IsPrepared() && statement.Execute(line, file);
}

bool DatabaseHandle::BindBlobAndExecute(const char* sql, const void* bytes, int size) {
    DatabaseStatement statement(*this, sql);
    return statement.IsPrepared() && statement.BindBlob(1, bytes, size) && statement.Execute();
}

// -1 means that the SQL could not be prepared; 0 also stands for a query without rows or a step
// that failed.
int DatabaseHandle::GetQueryCount(const char* sql) {
    DatabaseQuery query(*this, sql);
    if (!query.IsPrepared())
        return -1;
    return query.NextRow() ? query.GetInteger(0) : 0;
}

// One query can be open at a time, so EndQuery has to come before the next BeginQuery. It is built
// in a local pointer first: a failed preparation leaves _query empty and a new attempt possible.
bool DatabaseHandle::BeginQuery(const char* sql) {
    if (_query)
        return false;
    auto query = std::make_unique<DatabaseQuery>(*this, sql);
    if (!query->IsPrepared())
        return false;
    _query = std::move(query);
    return true;
}

// False at the end of the rows and on an error alike; with a query open, _lastReturnCode tells
// them apart, being SQLITE_DONE at a normal end. The query stays open until EndQuery.
bool DatabaseHandle::NextRow(int line, const char* file) {
    VEK_ASSERT(_query.get());
    return _query && _query->NextRow(line, file);
}

void DatabaseHandle::EndQuery() { _query.reset(); }

const char* DatabaseHandle::GetString(const char* column) {
    VEK_ASSERT(_query.get());
    return _query ? _query->GetString(column) : "";
}

int32_t DatabaseHandle::GetInteger(const char* column) {
    VEK_ASSERT(_query.get());
    return _query ? _query->GetInteger(column) : 0;
}

int64_t DatabaseHandle::GetInteger64(const char* column) {
    VEK_ASSERT(_query.get());
    return _query ? _query->GetInteger64(column) : 0;
}

double DatabaseHandle::GetDouble(const char* column) {
    VEK_ASSERT(_query.get());
    return _query ? _query->GetDouble(column) : 0.0;
}

bool DatabaseHandle::GetBlob(const char* column, const void*& bytes, int& size) {
    VEK_ASSERT(_query.get());
    if (_query)
        return _query->GetBlob(column, bytes, size);
    bytes = nullptr;
    size = 0;
    return false;
}

bool DatabaseHandle::IsNull(const char* column, bool traceMissing) {
    VEK_ASSERT(_query.get());
    return _query ? _query->IsNull(column, traceMissing) : true;
}

bool DatabaseHandle::BeginTransaction() {
    if (_inTransaction) {
        VEK_ERROR("BeginTransaction(): nested transaction error");
        return false;
    }
    // The write lock is taken at the start, where the busy time-out applies.
    // A transaction that began with a read lock only and then writes while
    // another connection holds the write lock fails at once as busy, without
    // waiting: SQLite cannot let it wait, since the other side waits for its
    // read lock to go.
    if (!Execute("BEGIN IMMEDIATE TRANSACTION", __LINE__, __FILE__)) {
        VEK_ERROR("BeginTransaction(): SQL error on BEGIN TRANSACTION");
        return false;
    }
    _inTransaction = true;
    return true;
}

// A failed COMMIT, for instance one that is busy, can leave the transaction open, so it is rolled
// back here. _inTransaction must still be set at that moment, or RollbackTransaction would refuse.
bool DatabaseHandle::CommitTransaction() {
    if (!_inTransaction) {
        VEK_ERROR("CommitTransaction(): out of context");
        return false;
    }
    if (!Execute("COMMIT TRANSACTION", __LINE__, __FILE__)) {
        VEK_ERROR("CommitTransaction(): SQL error on COMMIT TRANSACTION");
        RollbackTransaction();
        return false;
    }
    _inTransaction = false;
    return true;
}

bool DatabaseHandle::RollbackTransaction() {
    if (!_inTransaction) {
        VEK_ERROR("RollbackTransaction(): out of context");
        return false;
    }
    const bool rolledBack = Execute("ROLLBACK TRANSACTION", __LINE__, __FILE__);
    if (!rolledBack)
        VEK_ERROR("RollbackTransaction(): SQL error on ROLLBACK TRANSACTION");
    // Cleared even after a failed ROLLBACK: SQLite ends a transaction by itself after some errors,
    // such as a full disk, and ROLLBACK then fails because none is active.
    _inTransaction = false;
    return rolledBack;
}

// Asks SQLite instead of _inTransaction, so it also notices a transaction begun through plain SQL
// or one that SQLite has ended itself.
bool DatabaseHandle::IsInTransaction() const { return _handle && sqlite3_get_autocommit(_handle) == 0; }

// The value belongs to the connection: before the first insert through this object it may stem
// from an earlier borrower.
int64_t DatabaseHandle::GetLastInsertRowId() {
    VEK_ASSERT(_handle);
    return _handle ? sqlite3_last_insert_rowid(_handle) : 0;
}

// Counts the rows of the latest finished INSERT, UPDATE or DELETE; a SELECT in between leaves the
// number as it was.
int DatabaseHandle::GetChangedRowCount() {
    VEK_ASSERT(_handle);
    return _handle ? sqlite3_changes(_handle) : 0;
}

// Remembers the code and logs failures. Call it straight after the failing SQLite call, because
// sqlite3_errcode and sqlite3_errmsg describe the connection's most recent call.
void DatabaseHandle::TraceReturnCode(int code, int line, const char* file) {
    _lastReturnCode = code;
    if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE)
        return;
    if (!file)
        file = "???";
    // The low byte of an extended code is its basic code: 2067, a violated UNIQUE constraint, is 8
    // * 256 + 19 and lands in SQLITE_CONSTRAINT, which is 19.
    switch (code & 0xFF) {
    case SQLITE_ERROR:
        VEK_ERROR("Database Error: sql error %d: <%s> (%s:%d)", _handle ? sqlite3_errcode(_handle) : code,
                  _handle ? sqlite3_errmsg(_handle) : sqlite3_errstr(code), file, line);
        break;
    case SQLITE_BUSY:
        VEK_ERROR("Database Error: database busy (%s:%d)", file, line);
        break;
    case SQLITE_IOERR:
        if (code == SQLITE_IOERR)
            VEK_ERROR("Database Error: disk I/O error occurred - Try running with extended_result_codes.(%s:%d)",
                      file, line);
        else
            VEK_ERROR("Database Error: disk I/O error occurred, extended code: %d. (%s:%d)", code, file, line);
        break;
    case SQLITE_CONSTRAINT:
        VEK_ERROR("Database Error: Constraint Violation (%s:%d)", file, line);
        break;
    case SQLITE_MISUSE:
        VEK_ERROR("Database Error: database misuse (%s:%d)", file, line);
        break;
    default:
        VEK_ERROR("Database Error: unknown return code %d  (%s:%d)", code, file, line);
        break;
    }
    if (_handle)
        VEK_DEBUG("Database Error Detail: sql error %d: <%s>", sqlite3_errcode(_handle), sqlite3_errmsg(_handle));
    else
        VEK_DEBUG("Database Error Detail: sql error %d: <%s>", code, sqlite3_errstr(code));
}
