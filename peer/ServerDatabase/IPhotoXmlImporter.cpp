/*
 * Imports photos, albums and events by parsing a copy of the album file. Import lends the caller's
 * maps to the object for the length of Scan, and CreateHandler passes them to the handler together
 * with the photo counter. The file's time is first kept as pending; MarkLastImportAsSuccessful
 * makes it the mark that later change checks compare with.
 */
#include "IPhotoXmlImporter.h"

#include "ConfigManager.h"
#include "LocalFileDatabase.h"
#include "TemporaryFileCopy.h"
#include "VekTrace.h"

#include <sys/stat.h>

IPhotoXmlImporter::IPhotoXmlImporter(LocalFileDatabase& database)
    : _database(database), _albumFile(LibraryFile("AlbumData.xml")) {
    VEK_ASSERT(TheConfig->GetPhotoFileSharingType() == ConfigManager::iPhotoXmlLibrary);
}

IPhotoXmlImporter::~IPhotoXmlImporter() = default;

bool IPhotoXmlImporter::IsLibraryPresent() {
    // Only where the configured library folder says: without one there is
    // no library, and a missing file is an answer here, not an error.
    if (LibraryFolder().IsEmpty())
        return false;
    struct stat status {};
    return ::stat(LibraryFile("AlbumData.xml").GetText(), &status) == 0 && status.st_size > 0;
}

bool IPhotoXmlImporter::HasChangesSinceLastSuccessfulImport() {
    struct stat status {};
    if (_Port_FileStat(_albumFile, &status) != 0) {
        VEK_ERROR("IPhotoXmlImporter::HasChangesSinceLastSuccessfulImport() errno calling stat() on file <%s>",
                  _albumFile.GetText());
        // An unreadable file counts as changed, so that a following import meets the error and
        // reports it.
        return true;
    }
    if (HasPlayListFilteringChanged())
        return true;
    return IsNewerAndDue(status.st_mtime, _lastSuccessfulModificationTime);
}

void IPhotoXmlImporter::MarkLastImportAsSuccessful() {
    _lastSuccessfulModificationTime = _pendingModificationTime;
}

int IPhotoXmlImporter::Import(Collections& albums, Collections& /*faces*/, Collections& events) {
    struct stat status {};
    if (_Port_FileStat(_albumFile, &status) != 0) {
        VEK_ERROR("IPhotoXmlImporter::Import() error calling stat() on file <%s>", _albumFile.GetText());
        return -1;
    }
    // The library may rewrite its file at any time: the parse reads a copy.
    const TemporaryFileCopy copy{_albumFile};
    VekFilePath copyPath;
    if (!copy.GetFileCopyPath(copyPath))
        return -1;

    _albumsDb = &albums;
    _eventsDb = &events;
    // The handler counts through a reference to this member, so it must start again at zero for
    // each import.
    _photoCount = 0;
    const bool scanned = Scan(copyPath);
    // The borrowed pointers are cleared before the result is tested, so neither outcome leaves
    // them pointing at the caller's maps.
    _albumsDb = nullptr;
    _eventsDb = nullptr;
    if (!scanned) {
        VEK_ERROR("IPhotoXmlImporter::Scan(): failed");
        return -1;
    }
    // This time was read before the copy was made; a rewrite in between has a later time and still
    // shows up as a change.
    _pendingModificationTime = status.st_mtime;
    return _photoCount;
}

AppleXmlHandler* IPhotoXmlImporter::CreateHandler() {
    VEK_ASSERT(_albumsDb != NULL && _eventsDb != NULL);
    if (_albumsDb == nullptr || _eventsDb == nullptr)
        return nullptr;
    return new IPhotoItemHandler(_database, _albumsDb, _eventsDb, _photoCount);
}
