#include "SqliteDatabase.h"

#include "VekTrace.h"

#include <cerrno>
#include <cstdarg>
#include <ctime>
#include <string>
#include <sys/random.h>
#include <unistd.h>

namespace {

const char kCreateSchemaTable[] =
    "create table SCHEMA ( SchemaVersion integer primary key not null, Signature integer, "
    "CreationDate integer, MaintenanceDate integer )";

// Files SQLite keeps beside a database, in the order they are removed with
// it. A stale journal or write-ahead log left beside a new file of the same
// name would be played into it, so they all go first and the database last.
const char* const kDatabaseFileSuffixes[] = {"-journal", "-wal", "-shm", ""};

int32_t currentTime() { return static_cast<int32_t>(std::time(nullptr)); }

// A random signature from the kernel's cryptographic generator, never 0 (0
// marks a file whose signature was never written).
bool drawSignature(int32_t& signature) {
    uint32_t value = 0;
    while (value == 0) {
        const ssize_t got = getrandom(&value, sizeof value, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != static_cast<ssize_t>(sizeof value))
            return false;
    }
    signature = static_cast<int32_t>(value);
    return true;
}

}  // namespace

SqliteDatabase::SqliteDatabase() = default;

SqliteDatabase::~SqliteDatabase() = default;

bool SqliteDatabase::NeedToResetDatabase(DatabaseHandle& /*handle*/, int32_t /*creationDate*/) { return false; }

bool SqliteDatabase::PostInitializationProcessing(DatabaseHandle& /*handle*/, bool /*isNew*/) { return true; }

bool SqliteDatabase::InitializeTables(DatabaseHandle& /*handle*/) { return false; }

bool SqliteDatabase::InitializeDatabase(const VekFilePath& path, int32_t codeSchemaVersion) {
    if (_isInitialized) {
        VEK_WARNING("SqliteDatabase: InitializeDatabase() invoked more than once");
        return true;
    }
    // A failed earlier attempt may have left a pool open on the file.
    _database.reset();
    _isBaseInitialized = false;
    _isNew = false;
    _path = path;
    _codeSchemaVersion = codeSchemaVersion;
    if (_path.IsEmpty()) {
        VEK_ERROR("SqliteDatabase init FAILURE: database file specification is empty");
        return false;
    }

    if (FILE* existing = _Port_fopen(_path, _Port_fopen_read, _Port_file_type_regular)) {
        std::fclose(existing);
        bool reset = false;
        {
            Database probe(_path);
            DatabaseHandle handle(probe);
            StoredSchema stored;
            if (!readSchema(handle, stored)) {
                // Only a file known to be of another version is ever deleted.
                VEK_ERROR("SqliteDatabase <%s> INIT FAILURE: cannot read the SCHEMA table (error %d)",
                          _path.GetText(), handle.GetLastReturnCode());
                return false;
            }
            reset = needsReset(stored, handle);
        }
        if (!reset)
            return openExisting();
        VEK_INFO("SqliteDatabase:  <%s> need to be unlinked", _path.GetText());
        if (!removeDatabaseFiles())
            return false;
    }
    return createNew();
}

bool SqliteDatabase::readSchema(DatabaseHandle& handle, StoredSchema& stored) {
    stored = StoredSchema();
    if (!handle.IsConnected())
        return false;
    DatabaseQuery query(handle, "select * from SCHEMA");
    if (query.IsPrepared() && query.NextRow(__LINE__, __FILE__)) {
        stored.version = query.GetInteger("SchemaVersion");
        stored.signature = query.GetInteger("Signature");
        stored.creationDate = query.GetInteger("CreationDate");
        stored.maintenanceDate = query.GetInteger("MaintenanceDate");
        return true;
    }
    // No table or no row (or no database in the file at all): version 0.
    // Anything else (busy, locked, I/O error, no memory) is a failed read.
    switch (handle.GetLastReturnCode() & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ERROR:
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_FORMAT:
    case SQLITE_EMPTY:
        return true;
    default:
        return false;
    }
}

bool SqliteDatabase::needsReset(const StoredSchema& stored, DatabaseHandle& handle) {
    if (stored.version != _codeSchemaVersion)
        return true;
    if (stored.signature == 0) {
        // Every file this code builds has a signature: without one the file
        // was damaged while it was being built.
        VEK_WARNING("SqliteDatabase <%s>: signature is 0, the file is rebuilt", _path.GetText());
        return true;
    }
    return NeedToResetDatabase(handle, stored.creationDate);
}

bool SqliteDatabase::removeDatabaseFiles() {
    for (const char* suffix : kDatabaseFileSuffixes) {
        const std::string file = std::string(_path.GetText()) + suffix;
        if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
            VEK_ERROR("SqliteDatabase init FAILURE: cannot unlink file <%s>", file.c_str());
            return false;
        }
    }
    return true;
}

bool SqliteDatabase::openExisting() {
    _database = std::make_unique<Database>(_path);
    DatabaseHandle handle(*_database);
    if (!handle.IsConnected()) {
        VEK_ERROR("SqliteDatabase <%s> INIT FAILURE: Database not connected for verification - exiting",
                  _path.GetText());
        return false;
    }
    if (!loadSchemaRow(handle))
        return false;
    _isBaseInitialized = true;
    if (!PostInitializationProcessing(handle, false)) {
        VEK_ERROR("SqliteDatabase <%s> INIT FAILURE: PostInitializationProcessing() failed", _path.GetText());
        return false;
    }
    _isInitialized = true;
    return true;
}

bool SqliteDatabase::createNew() {
    _database = std::make_unique<Database>(_path);
    DatabaseHandle handle(*_database);
    if (!handle.IsConnected()) {
        VEK_ERROR("SqliteDatabase <%s> INIT FAILURE: cannot not connected - exiting", _path.GetText());
        return false;
    }
    // The SCHEMA row, its signature and the subclass's tables are written in
    // one transaction. A file whose building stopped part-way (the process
    // died, a table could not be made) then holds no SCHEMA row, and the next
    // start builds it again instead of taking it for a finished file.
    if (!handle.BeginTransaction())
        return false;
    if (!buildSchemaTable(handle))
        return false;  // the handle rolls back what was written
    if (!InitializeTables(handle)) {
        VEK_ERROR("SqliteDatabase <%s> INIT FAILURE: InitializeTables() failed", _path.GetText());
        return false;
    }
    if (!handle.CommitTransaction())
        return false;
    _isNew = true;
    _isBaseInitialized = true;
    if (!PostInitializationProcessing(handle, true)) {
        VEK_ERROR("SqliteDatabase <%s> INIT FAILURE: PostInitializationProcessing() failed", _path.GetText());
        return false;
    }
    VEK_INFO("SqliteDatabase <%s> database initialized with SCHEMA %d", _path.GetText(), _codeSchemaVersion);
    _isInitialized = true;
    return true;
}

bool SqliteDatabase::buildSchemaTable(DatabaseHandle& handle) {
    if (!handle.Execute(kCreateSchemaTable, __LINE__, __FILE__))
        return false;
    const int32_t now = currentTime();
    if (!executeFormatted(handle, __LINE__,
                          "insert into SCHEMA (SchemaVersion,CreationDate,MaintenanceDate) values( %d, %d, %d)",
                          _codeSchemaVersion, now, now))
        return false;
    _creationDate = now;
    _maintenanceDate = now;
    return RenewDatabaseSignature(handle);
}

bool SqliteDatabase::loadSchemaRow(DatabaseHandle& handle) {
    StoredSchema stored;
    readSchema(handle, stored);  // a failed read leaves zeros, which fail below
    const int32_t currentSchemaVersion = stored.version;
    _databaseSignature = stored.signature;
    _creationDate = stored.creationDate;
    _maintenanceDate = stored.maintenanceDate;
    VEK_DEBUG("SqliteDatabase <%s>: signature: %d - creation date: %d - maintenance date %d", _path.GetText(),
              _databaseSignature, _creationDate, _maintenanceDate);
    VEK_ASSERT(currentSchemaVersion == _codeSchemaVersion);
    VEK_ASSERT(_databaseSignature != 0);
    VEK_ASSERT(_creationDate != 0);
    VEK_ASSERT(_maintenanceDate != 0);
    if (currentSchemaVersion != _codeSchemaVersion || _databaseSignature == 0) {
        VEK_ERROR("SqliteDatabase <%s> INIT FAILURE: : cannot verify schema version or signature is 0",
                  _path.GetText());
        return false;
    }
    return true;
}

bool SqliteDatabase::RenewDatabaseSignature(DatabaseHandle& handle) {
    int32_t signature = 0;
    if (!drawSignature(signature)) {
        VEK_ERROR("SqliteDatabase <%s> database: cannot draw a signature (errno %d)", _path.GetText(), errno);
        return false;
    }
    VEK_DEBUG("SqliteDatabase <%s> database: generate signature %d", _path.GetText(), signature);
    if (!executeFormatted(handle, __LINE__, "update SCHEMA set Signature = %d", signature))
        return false;
    _databaseSignature = signature;
    return true;
}

bool SqliteDatabase::SetMaintenanceDate(DatabaseHandle& handle) {
    VEK_ASSERT(_isBaseInitialized);
    _maintenanceDate = currentTime();
    if (!executeFormatted(handle, __LINE__, "update SCHEMA set MaintenanceDate = %d", _maintenanceDate)) {
        VEK_ERROR("SqliteDatabase <%s>: fail to set maintenance date", _path.GetText());
        return false;
    }
    return true;
}

bool SqliteDatabase::executeFormatted(DatabaseHandle& handle, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* sql = sqlite3_vmprintf(format, args);
    va_end(args);
    if (!sql) {
        VEK_ERROR("SqliteDatabase <%s>: out of memory building <%s>", _path.GetText(), format);
        return false;
    }
    const bool done = handle.Execute(sql, line, __FILE__);
    sqlite3_free(sql);
    return done;
}

Database* SqliteDatabase::GetDatabase() {
    VEK_ASSERT(_isInitialized);
    VEK_ASSERT(_database.get());
    return _database.get();
}

bool SqliteDatabase::IsNewDatabase() const {
    VEK_ASSERT(_isBaseInitialized);
    return _isNew;
}

int32_t SqliteDatabase::GetDatabaseSignature() const {
    VEK_ASSERT(_isBaseInitialized);
    return _databaseSignature;
}

int32_t SqliteDatabase::GetMaintenanceDate() const {
    VEK_ASSERT(_isBaseInitialized);
    return _maintenanceDate;
}
