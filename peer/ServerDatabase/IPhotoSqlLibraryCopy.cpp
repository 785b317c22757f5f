/*
 * Opens a database on a temporary copy, building copy, database and handle in that order;
 * destruction runs in reverse, so the connection closes before the copy goes.
 */
#include "IPhotoSqlLibraryCopy.h"

#include "VekTrace.h"

IPhotoSqlLibraryCopy::IPhotoSqlLibraryCopy(const VekFilePath& source, const char* label) : _copy(source) {
    VekFilePath copyPath;
    if (!_copy.GetFileCopyPath(copyPath))
        return;
    _database = std::make_unique<Database>(copyPath);
    if (_database->IsConnected()) {
        _handle = std::make_unique<DatabaseHandle>(*_database);
        if (_handle->IsConnected())
            return;
        // An unconnected handle is dropped, so callers need only test for null.
        _handle.reset();
    }
    if (label == nullptr)
        VEK_ERROR("SqliteDatabase <%s> INIT FAILURE: cannot not connected - exiting", copyPath.GetText());
    else
        VEK_ERROR("%s: SqliteDatabase <%s> INIT FAILURE: cannot not connected - exiting", label, copyPath.GetText());
}
