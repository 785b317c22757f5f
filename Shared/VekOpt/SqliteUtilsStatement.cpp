// Prepared statements (DatabaseStatement) and queries read by column name
// (DatabaseQuery).

#include "SqliteUtils.h"

#include "VekTrace.h"

// ---------------------------------------------------------------- DatabaseStatement

DatabaseStatement::DatabaseStatement(DatabaseHandle& owner, const char* sql) : _handle(owner) {
    sqlite3* handle = owner._handle;
    // A null text is treated like an empty one: SQLite accepts it without an error but yields no
    // statement, so _stmt stays null.
    if (!sql)
        sql = "";
    if (!handle) {
        VEK_ASSERT(handle);
        VEK_DEBUG("DatabaseStatement::DatabaseStatement: error: handle is null");
    } else {
        // The v2 interface re-prepares a statement by itself when another
        // connection of the pool has changed the schema meanwhile, instead of
        // failing it.
        const int rc = sqlite3_prepare_v2(handle, sql, -1, &_stmt, nullptr);
        if (rc != SQLITE_OK) {
            VEK_DEBUG("SqliteDatabase: Query(): prepare query <%s> failed with error %d", sql, rc);
            _handle.TraceReturnCode(rc, 0, nullptr);
            sqlite3_finalize(_stmt);
            _stmt = nullptr;
        } else if (!_stmt) {
            VEK_DEBUG("SqliteDatabase: Query(): prepare query <%s> failed or is empty", sql);
        }
    }
    VEK_ASSERT(_stmt);
}

// Finalizing null does nothing, so a statement that was not prepared needs no check.
DatabaseStatement::~DatabaseStatement() { sqlite3_finalize(_stmt); }

// The caller has already checked _stmt. SQLITE_ROW and SQLITE_DONE pass through the trace without
// a message.
int DatabaseStatement::step(int line, const char* file) {
    int rc = sqlite3_step(_stmt);
    if (rc == SQLITE_ERROR) {
        // The specific cause (a constraint, a lock) comes out of the reset.
        const int resetCode = sqlite3_reset(_stmt);
        if (resetCode != SQLITE_OK)
            rc = resetCode;
    }
    _handle.TraceReturnCode(rc, line, file);
    return rc;
}

// Succeeds on SQLITE_DONE alone, so a SELECT that finds a row returns false. The statement is not
// reset afterwards: call Reset before binding new values for another run, as SQLite rejects
// binding to a statement that is still under way.
bool DatabaseStatement::Execute(int line, const char* file) {
    VEK_ASSERT(_stmt);
    return _stmt && step(line, file) == SQLITE_DONE;
}

// Bound values survive a reset. sqlite3_reset repeats the error of the last step, so false can
// mean that the previous run failed although the statement is ready again.
bool DatabaseStatement::Reset() {
    VEK_ASSERT(_stmt);
    return _stmt && bindResult(sqlite3_reset(_stmt));
}

bool DatabaseStatement::bindResult(int code) {
    _handle.TraceReturnCode(code, 0, nullptr);
    return code == SQLITE_OK;
}

// Parameters count from 1; an index outside the statement's range is traced and gives false.
bool DatabaseStatement::BindInteger(int index, int32_t value) {
    VEK_ASSERT(_stmt);
    return _stmt && bindResult(sqlite3_bind_int(_stmt, index, value));
}

bool DatabaseStatement::BindInteger64(int index, int64_t value) {
    VEK_ASSERT(_stmt);
    return _stmt && bindResult(sqlite3_bind_int64(_stmt, index, value));
}

bool DatabaseStatement::BindDouble(int index, double value) {
    VEK_ASSERT(_stmt);
    return _stmt && bindResult(sqlite3_bind_double(_stmt, index, value));
}

// SQLITE_STATIC makes SQLite keep the pointer without copying, so the text must stay alive and
// unchanged until the parameter is bound anew or the statement is destroyed. The -1 reads up to
// the zero byte.
bool DatabaseStatement::BindString(int index, const char* text) {
    VEK_ASSERT(_stmt);
    VEK_ASSERT(text);
    return _stmt && text && bindResult(sqlite3_bind_text(_stmt, index, text, -1, SQLITE_STATIC));
}

// The bytes are not copied either and must outlive the use of the statement. A null pointer binds
// SQL NULL, whereas a valid pointer with size 0 binds an empty blob.
bool DatabaseStatement::BindBlob(int index, const void* bytes, int size) {
    VEK_ASSERT(_stmt);
    VEK_ASSERT(size >= 0);
    return _stmt && size >= 0 && bindResult(sqlite3_bind_blob(_stmt, index, bytes, size, SQLITE_STATIC));
}

// ---------------------------------------------------------------- DatabaseQuery

DatabaseQuery::DatabaseQuery(DatabaseHandle& handle, const char* sql) : DatabaseStatement(handle, sql) {}

DatabaseQuery::~DatabaseQuery() = default;

bool DatabaseQuery::NextRow(int line, const char* file) {
    VEK_ASSERT(_stmt);
    _hasRow = _stmt && step(line, file) == SQLITE_ROW;
    // Each row starts again at the first remembered name, which getColumnIndex relies on.
    _lookupAt = 0;
    return _hasRow;
}

int DatabaseQuery::getColumnIndex(const char* column, bool traceMissing) {
    if (!_columnMapBuilt) {
        const int count = sqlite3_column_count(_stmt);
        for (int i = 0; i < count; ++i)
            if (const char* name = sqlite3_column_name(_stmt, i))
                _columns[name] = i;  // of two equal names the later wins
        _columnMapBuilt = true;
    }
    const char* name = column ? column : "";
    // A reader asks for the same names in the same order on every row: the
    // n-th name of this row is compared with the n-th of the rows before,
    // and only a different one is looked up in the map.
    int index = -1;
    // Reading "id" and then "name" stores both on the first row; on the second, positions 0 and 1
    // match and the map is not touched. Unknown names are remembered too, with index -1.
    if (_lookupAt < _lookups.size() && _lookups[_lookupAt].first == name) {
        index = _lookups[_lookupAt].second;
    } else {
        // Kept between calls so that its buffer is reused instead of allocated for each lookup.
        static thread_local std::string key;
        key.assign(name);
        const auto found = _columns.find(key);
        index = found != _columns.end() ? found->second : -1;
        if (_lookupAt < _lookups.size())
            _lookups[_lookupAt] = {key, index};
        else if (_lookups.size() < kMostRememberedLookups)
            _lookups.emplace_back(key, index);
    }
    ++_lookupAt;
    if (index < 0 && traceMissing)
        VEK_ERROR("DatabaseQuery::getColumnIndex(): unknown column <%s>", name);
    return index;
}

// Gate for the readers by name: -1 without a statement, a current row or such a column, which they
// turn into their default value. SQLite leaves column reads without a current row undefined.
int DatabaseQuery::columnIndex(const char* column, bool traceMissing) {
    VEK_ASSERT(_stmt);
    if (!_stmt)
        return -1;
    VEK_ASSERT(_hasRow);
    if (!_hasRow)
        return -1;
    return getColumnIndex(column, traceMissing);
}

// The pointer belongs to SQLite and holds until the next step, reset or destruction of the
// statement, or until the same column is read as another type. SQL NULL and an unknown column both
// give "", so use IsNull to tell NULL from empty text.
const char* DatabaseQuery::GetString(const char* column) {
    const int index = columnIndex(column, true);
    const unsigned char* text = index < 0 ? nullptr : sqlite3_column_text(_stmt, index);
    return text ? reinterpret_cast<const char*>(text) : "";
}

// Larger values keep their low 32 bits: 4294967297 reads as 1. GetInteger64 returns them whole.
int32_t DatabaseQuery::GetInteger(const char* column) {
    const int index = columnIndex(column, true);
    return index < 0 ? 0 : sqlite3_column_int(_stmt, index);
}

int32_t DatabaseQuery::GetInteger(int index) {
    VEK_ASSERT(_stmt);
    VEK_ASSERT(_hasRow);
    if (!_stmt || !_hasRow)
        return 0;
    const bool inRange = index >= 0 && index < sqlite3_column_count(_stmt);
    VEK_ASSERT(inRange);
    return inRange ? sqlite3_column_int(_stmt, index) : 0;
}

int64_t DatabaseQuery::GetInteger64(const char* column) {
    const int index = columnIndex(column, true);
    return index < 0 ? 0 : sqlite3_column_int64(_stmt, index);
}

// The index is passed on unchecked; the caller keeps it from 0 to the column count minus one.
int64_t DatabaseQuery::GetInteger64(int index) {
    return _stmt && _hasRow ? sqlite3_column_int64(_stmt, index) : 0;
}

// The view points into SQLite's own buffer, so copy it before the next NextRow. Its size comes
// from SQLite, so zero bytes inside the text are kept.
std::string_view DatabaseQuery::GetText(int index) {
    if (!_stmt || !_hasRow)
        return {};
    // The text first: it may convert the value, and the size is then the
    // converted one's.
    const unsigned char* text = sqlite3_column_text(_stmt, index);
    const int size = sqlite3_column_bytes(_stmt, index);
    return text && size > 0 ? std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(size))
                            : std::string_view();
}

// Ask before reading the value: once a read has converted it, SQLite no longer defines the
// column's type.
bool DatabaseQuery::IsNull(int index) {
    return !_stmt || !_hasRow || sqlite3_column_type(_stmt, index) == SQLITE_NULL;
}

double DatabaseQuery::GetDouble(const char* column) {
    const int index = columnIndex(column, true);
    return index < 0 ? 0.0 : sqlite3_column_double(_stmt, index);
}

// True says that the column exists on a current row; SQL NULL and an empty blob both come back as
// null with size 0.
bool DatabaseQuery::GetBlob(const char* column, const void*& bytes, int& size) {
    bytes = nullptr;
    size = 0;
    const int index = columnIndex(column, true);
    if (index < 0)
        return false;
    bytes = sqlite3_column_blob(_stmt, index);  // before the size: it may convert the value
    size = sqlite3_column_bytes(_stmt, index);
    return true;
}

// An unknown column counts as null, and traceMissing set to false lets a caller probe for an
// optional one without logging an error.
bool DatabaseQuery::IsNull(const char* column, bool traceMissing) {
    const int index = columnIndex(column, traceMissing);
    return index < 0 || sqlite3_column_type(_stmt, index) == SQLITE_NULL;
}
