#pragma once
// A quick estimate of how many items a sharing choice holds, made in one
// pass while the user confirms a sharing form: the file entries of the music
// player's library file, the image entries of the photo catalogue, or the
// supported files below a set of folders. No media file is ever opened; the
// library files are read as a stream and folder walks read only directory
// entries and file status, never following symbolic links.

#include "FileTypeUtils.h"
#include "VekFilePath.h"

#include <vector>

class QString;
class QXmlStreamReader;

class QuickFileCounter {
public:
    // The music library's file entries naming a readable file of an enabled
    // music type; -1 when the file is missing, cannot be opened or is not
    // well formed (a file cut short counts what it holds).
    int GetITunesTotal();
    // The photo catalogue's image entries naming a readable file; -1 as above.
    int GetIPhotoXmlTotal();
    // The photo count of the library's database form.
    int GetIPhotoSqlTotal();
    // These music libraries do not exist on this platform.
    int GetWmpTotal() { return -1; }
    int GetWinampTotal() { return -1; }
    // The supported files of `mediaClass` below the folders, also stored as
    // the configuration's file-count estimate (music and photo).
    int GetFolderTotal(const std::vector<VekFilePath>& folders, FileTypeUtils::MediaClass mediaClass);

    // Adds the folder's supported files to the count; false when this folder
    // or one below it cannot be opened (the scan above it stops).
    bool scanDirectory(const VekFilePath& folder, FileTypeUtils::MediaClass mediaClass);
    // Whether a library location ("file://localhost/" URL, zero-terminated
    // UTF-8) names a readable file of an enabled music type.
    bool testITunesFileLocation(const char* location);

private:
    // The count, or -1 when the reader ended on an error other than a
    // premature end (`what` names the library in the traces).
    int finish(const QXmlStreamReader& reader, const char* what, const char* path) const;

    int _total = 0;
};
