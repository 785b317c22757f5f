#pragma once
// A private copy of a file that another program may change meanwhile (the
// music player's library file, the photo library's databases), made in the
// configuration's database folder and deleted with this object.
//
// The copy gets a name of its own (the source's name with a unique suffix
// before the extension), so it never replaces another file there, least of
// all one of the application's own databases, and the destructor deletes
// exactly the file this object made.

#include "VekFilePath.h"

class TemporaryFileCopy {
public:
    // Copies synchronously; a failure is traced and leaves the object without
    // copy (see GetFileCopyPath).
    explicit TemporaryFileCopy(const VekFilePath& source);
    virtual ~TemporaryFileCopy();
    TemporaryFileCopy(const TemporaryFileCopy&) = delete;
    TemporaryFileCopy& operator=(const TemporaryFileCopy&) = delete;

    // True with the copy's path when the copy exists; otherwise false with an
    // empty, valid path. Callers test it before opening the copy.
    bool GetFileCopyPath(VekFilePath& path) const;

private:
    bool _copied = false;
    VekFilePath _copyPath;
};
