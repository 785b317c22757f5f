#pragma once
// Base of every application database file. The file carries a one-row table
// SCHEMA: the schema version it was built for, a random signature of this
// particular file (peers compare it to learn whether a library is still the
// one they cached), and its creation and maintenance dates. A file built for
// another version is not migrated: it is deleted and built afresh, empty, and
// the subclass creates its tables in InitializeTables.
//
// InitializeDatabase, RenewDatabaseSignature and SetMaintenanceDate run on the
// owner's thread; afterwards any thread takes handles from GetDatabase().

#include "SqliteUtils.h"
#include "VekFilePath.h"

#include <cstdint>
#include <memory>

class SqliteDatabase {
public:
    SqliteDatabase();
    virtual ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Opens the file, rebuilding it when it was made for another schema
    // version, is damaged or the subclass asks for it. True when ready; a
    // second call after success changes nothing.
    bool InitializeDatabase(const VekFilePath& path, int32_t codeSchemaVersion);

    // The connection pool of the file.
    Database* GetDatabase();

    bool IsNewDatabase() const;  // the last initialisation created the file
    int32_t GetDatabaseSignature() const;
    int32_t GetMaintenanceDate() const;  // seconds since 1970 (UTC)

    // Draws and stores a new non-zero signature; true when it was stored.
    bool RenewDatabaseSignature(DatabaseHandle& handle);
    // Stores the current time as maintenance date; true when it was stored.
    bool SetMaintenanceDate(DatabaseHandle& handle);

protected:
    // Whether a file of the right version must nonetheless be rebuilt.
    virtual bool NeedToResetDatabase(DatabaseHandle& handle, int32_t creationDate);
    // Work once the database is ready; isNew when the file was just built.
    virtual bool PostInitializationProcessing(DatabaseHandle& handle, bool isNew);
    // Creates the subclass's tables in a new file; the base has none and fails.
    // It runs inside the transaction that builds the file (SCHEMA row
    // included), so it begins none of its own; when it fails, nothing of the
    // new file is kept.
    virtual bool InitializeTables(DatabaseHandle& handle);

private:
    struct StoredSchema {
        int32_t version = 0;
        int32_t signature = 0;
        int32_t creationDate = 0;
        int32_t maintenanceDate = 0;
    };

    // The SCHEMA row, all 0 without a table, a row or a database in the
    // file. False when the file could not be read at all (locked, I/O error):
    // that says nothing about its schema.
    static bool readSchema(DatabaseHandle& handle, StoredSchema& stored);
    bool needsReset(const StoredSchema& stored, DatabaseHandle& handle);
    bool removeDatabaseFiles();
    bool openExisting();
    bool createNew();
    bool buildSchemaTable(DatabaseHandle& handle);
    bool loadSchemaRow(DatabaseHandle& handle);
    bool executeFormatted(DatabaseHandle& handle, int line, const char* format, ...);

    bool _isInitialized = false;
    bool _isBaseInitialized = false;
    VekFilePath _path;
    int32_t _codeSchemaVersion = 0;
    int32_t _databaseSignature = 0;
    int32_t _creationDate = 0;
    int32_t _maintenanceDate = 0;
    bool _isNew = false;
    std::unique_ptr<Database> _database;
};
