/*
 * Imports tracks and playlists by parsing a copy of the player's library file. Import lends the
 * caller's containers to CreateHandler while Scan runs, and on failure empties them again. The
 * file time of a successful scan stays pending until MarkLastImportAsSuccessful, and the change
 * check compares with that mark.
 */
#include "ITunesImporter.h"

#include "ConfigManager.h"
#include "FileDatabaseSql.h"
#include "LocalFileDatabase.h"
#include "TemporaryFileCopy.h"
#include "VekTrace.h"

#include <cerrno>
#include <sys/stat.h>

namespace {

// The library file's path as the media-library locations found it, with its
// status; false when it has none.
bool libraryFileStatus(VekUtf8String& path, struct stat& status) {
    if (TheConfig != nullptr)
        TheConfig->GetITunesLibraryPath(path);
    // An empty path fails before any status is read, so the status is meaningful only when this
    // returns true.
    return !path.IsEmpty() && _Port_FileStat(VekFilePath(path), &status) == 0;
}

}  // namespace

ITunesImporter::ITunesImporter(bool importPlaylists, LocalFileDatabase& database)
    : MusicImporter(importPlaylists), _database(database) {
    VEK_ASSERT(TheConfig->GetMusicFileSharingType() == ConfigManager::iTunesLibrary);
}

ITunesImporter::~ITunesImporter() = default;

bool ITunesImporter::HasChangesSinceLastSuccessfulImport() {
    VekUtf8String path;
    struct stat status {};
    if (!libraryFileStatus(path, status)) {
        VEK_ERROR("ITunesImporter::HasChangesSinceLastSuccessfulImport() errno calling stat() on file <%s>",
                  path.GetText());
        return true;
    }
    if (HasPlayListFilteringChanged())
        return true;
    if (status.st_mtime <= _lastSuccessfulModificationTime)
        return false;
    // The age is counted from the stored file time, not from the moment of import. With a stored
    // time of 10000, a newer file is still held back at 10900 and is due at 10901.
    return int64_t{filedb::Now()} - _lastSuccessfulModificationTime > kMinimumReimportAgeSeconds;
}

void ITunesImporter::MarkLastImportAsSuccessful() { _lastSuccessfulModificationTime = _pendingModificationTime; }

bool ITunesImporter::Import(Files& files, Playlists& playlists) {
    VEK_ASSERT(files.empty());
    VEK_ASSERT(playlists.empty());
    // Both containers must start empty, because a failed scan frees their whole contents,
    // including anything the caller had put there.
    if (!files.empty() || !playlists.empty())
        return false;
    VekUtf8String path;
    struct stat status {};
    if (!libraryFileStatus(path, status)) {
        VEK_ERROR("ITunesImporter::Import() error calling stat() on file <%s>", path.GetText());
        return false;
    }
    // The player may rewrite its file at any time: the parse reads a copy.
    const TemporaryFileCopy copy{VekFilePath(path)};
    VekFilePath copyPath;
    if (!copy.GetFileCopyPath(copyPath))
        return false;

    _filesArg = &files;
    _playlistsArg = &playlists;
    const bool scanned = Scan(copyPath);
    _filesArg = nullptr;
    _playlistsArg = nullptr;
    if (!scanned) {
        VEK_ERROR("ITunesImporter::Scan(): failed");
        FreeResults(files, playlists);
        return false;
    }
    // Set only after a full scan, so a failed import leaves the earlier pending time in place.
    _pendingModificationTime = status.st_mtime;
    return true;
}

AppleXmlHandler* ITunesImporter::CreateHandler() {
    VEK_ASSERT(_playlistsArg != NULL && _filesArg != NULL);
    if (_playlistsArg == nullptr || _filesArg == nullptr)
        return nullptr;
    return new ITunesFilesAndPlaylistsHandler(_importPlaylists, _database, *_filesArg, *_playlistsArg);
}
