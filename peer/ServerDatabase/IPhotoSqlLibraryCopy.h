#pragma once
// One of the photo library's databases opened on a temporary copy, which
// goes with this object: the library may write its files at any time.

#include "SqliteUtils.h"
#include "TemporaryFileCopy.h"

#include <memory>

class IPhotoSqlLibraryCopy {
public:
    // `label` names the operation in the open failure's trace; null for the
    // operations without one.
    IPhotoSqlLibraryCopy(const VekFilePath& source, const char* label);

    // The connection on the copy; null when there is no copy or it cannot
    // be opened (traced).
    DatabaseHandle* Handle() { return _handle.get(); }

private:
    TemporaryFileCopy _copy;
    std::unique_ptr<Database> _database;
    std::unique_ptr<DatabaseHandle> _handle;
};
