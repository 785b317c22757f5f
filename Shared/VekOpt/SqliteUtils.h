#pragma once
// A thin layer over SQLite: a pool of connections per database file, a
// connection borrowed for one unit of work, prepared statements and queries
// whose rows are read by column name. Nothing throws: failures are false,
// -1 or a default value, plus trace records that name the caller's source
// file and line where the caller passed them.
//
// Every connection the pool opens carries the collation "HALVANE" and the SQL
// function "CANONIZE" (SqliteUtilsCollation.h), and waits up to a few seconds
// for another connection's lock before a statement fails as busy.

#include "VekFilePath.h"

#include <sqlite3.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The connection pool of one database file. Connections are opened on demand
// and kept open for reuse until the pool is destroyed; the number lent at
// once is watched (traced beyond _maxHandles), never enforced, so no caller
// ever waits for a connection.
class Database {
public:
    explicit Database(const VekFilePath& path);
    virtual ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Lends a connection (the one returned longest ago, else a new one), or
    // null when none can be opened.
    sqlite3* GetHandle();
    // Takes back a connection lent by this pool and sets the reference to
    // null; false for a connection this pool did not lend.
    bool ReleaseHandle(sqlite3*& adoptedHandleIfNoError);
    // Whether a connection can be obtained.
    bool IsConnected();

private:
    // How long a statement waits for another connection's lock before it
    // fails with the busy code.
    static constexpr int kBusyTimeoutMs = 5000;

    sqlite3* openConnection();

    VekFilePath _path;
    const size_t _maxHandles = 32;
    std::mutex _mutex;                 // guards the two lists
    std::list<sqlite3*> _usedHandles;  // lent out
    std::list<sqlite3*> _idleHandles;  // returned at the front, taken from the back
};

class DatabaseQuery;

// One connection borrowed from a pool for the life of the object, with at
// most one open query and one open (not nested) transaction. Destroying it
// rolls back an uncommitted transaction and returns the connection.
// Line and file parameters name the caller's position in error traces
// (0 and null when there is none).
class DatabaseHandle {
public:
    explicit DatabaseHandle(Database& database);
    virtual ~DatabaseHandle();
    DatabaseHandle(const DatabaseHandle&) = delete;
    DatabaseHandle& operator=(const DatabaseHandle&) = delete;

    bool IsConnected() const { return _handle != nullptr; }

    // Prepares and runs one statement: true when it ran to completion (a
    // statement that yields a row did not).
    bool Execute(const char* sql, int line = 0, const char* file = nullptr);
    // Runs a statement with the bytes bound as a blob to parameter 1.
    bool BindBlobAndExecute(const char* sql, const void* bytes, int size);
    // The integer in column 0 of the first row; 0 without a row, -1 when the
    // statement cannot be prepared.
    int GetQueryCount(const char* sql);

    // The current query: false when one is already open or preparation fails.
    bool BeginQuery(const char* sql);
    bool NextRow(int line = 0, const char* file = nullptr);
    void EndQuery();
    // Columns of the current row of the current query (see DatabaseQuery).
    const char* GetString(const char* column);
    int32_t GetInteger(const char* column);
    int64_t GetInteger64(const char* column);
    double GetDouble(const char* column);
    bool GetBlob(const char* column, const void*& bytes, int& size);
    bool IsNull(const char* column, bool traceMissing = true);

    // Takes the write lock at once (waiting for it like any statement), so a
    // transaction that reads before it writes cannot fail half-way as busy.
    bool BeginTransaction();
    bool CommitTransaction();  // rolls back when the commit fails
    bool RollbackTransaction();
    // Whether the connection is inside a transaction as SQLite sees it.
    // SQLite ends one by itself when a statement fails on a full disk, an I/O
    // error or a lack of memory; a statement after that commits alone.
    bool IsInTransaction() const;

    int64_t GetLastInsertRowId();
    int GetChangedRowCount();

    // Keeps the code; traces every code other than 0, 100 and 101.
    void TraceReturnCode(int code, int line, const char* file);
    // The code last passed to TraceReturnCode.
    int GetLastReturnCode() const { return _lastReturnCode; }

private:
    friend class DatabaseStatement;

    Database& _database;
    sqlite3* _handle = nullptr;
    bool _inTransaction = false;
    std::unique_ptr<DatabaseQuery> _query;
    int _lastReturnCode = SQLITE_OK;
};

// A prepared statement on a handle's connection. Parameter indexes start at 1.
// Strings and blobs are bound by reference: they must stay valid and unchanged
// until the statement has been executed or reset.
class DatabaseStatement {
public:
    DatabaseStatement(DatabaseHandle& handle, const char* sql);
    virtual ~DatabaseStatement();
    DatabaseStatement(const DatabaseStatement&) = delete;
    DatabaseStatement& operator=(const DatabaseStatement&) = delete;

    bool IsPrepared() const { return _stmt != nullptr; }
    bool Execute(int line = 0, const char* file = nullptr);
    // Rewinds the statement; the bindings stay.
    bool Reset();

    bool BindInteger(int index, int32_t value);
    bool BindInteger64(int index, int64_t value);
    bool BindDouble(int index, double value);
    bool BindString(int index, const char* text);  // zero-terminated UTF-8, not null
    bool BindBlob(int index, const void* bytes, int size);

protected:
    // One step; a generic error is replaced by the reset's specific code.
    int step(int line, const char* file);
    bool bindResult(int code);

    DatabaseHandle& _handle;
    sqlite3_stmt* _stmt = nullptr;
};

// A statement whose result rows are read by column name (exact, case
// included; of two result columns with one name the later wins). Text and
// blob pointers belong to SQLite and stay valid until the next step, reset or
// finalisation. On any failure the getters give "", 0, false or (IsNull) true.
class DatabaseQuery : public DatabaseStatement {
public:
    DatabaseQuery(DatabaseHandle& handle, const char* sql);
    ~DatabaseQuery() override;

    bool NextRow(int line = 0, const char* file = nullptr);

    const char* GetString(const char* column);  // "" also for NULL
    int32_t GetInteger(const char* column);
    int32_t GetInteger(int index);  // 0-based column index
    int64_t GetInteger64(const char* column);
    // By 0-based column index, for a reader of many rows that looks each
    // column up once: no name is looked up and nothing is traced.
    int64_t GetInteger64(int index);
    // All the bytes of the value as text (NUL bytes included); empty for
    // NULL. Valid until the next step.
    std::string_view GetText(int index);
    bool IsNull(int index);
    double GetDouble(const char* column);
    bool GetBlob(const char* column, const void*& bytes, int& size);
    bool IsNull(const char* column, bool traceMissing = true);

private:
    // The result column's index, or -1 (traced with traceMissing). Requires a
    // prepared statement and a current row.
    int columnIndex(const char* column, bool traceMissing);
    int getColumnIndex(const char* column, bool traceMissing);

    bool _hasRow = false;
    bool _columnMapBuilt = false;
    std::map<std::string, int> _columns;
    // The names asked for on a row so far, in order, with their indexes;
    // the position of the next one on the current row.
    static constexpr size_t kMostRememberedLookups = 256;
    std::vector<std::pair<std::string, int>> _lookups;
    size_t _lookupAt = 0;
};
