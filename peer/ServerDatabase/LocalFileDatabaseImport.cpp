// The library imports of the scan cycle: the music player's files and
// playlists, and the photo library's photos with its albums, faces and
// events, each turned into records and lists of the local media database.

#include "LocalFileDatabase.h"

#include "FileDatabaseSql.h"
#include "FileScanner.h"
#include "Pacer.h"
#include "Processor.h"
#include "VekTrace.h"

#include <algorithm>
#include <set>

namespace {

// Percentage and slice given to the Pacer in importPlaylists, which calls it once per track, ahead
// of the path lookup in the database.
constexpr uint32_t kPlaylistPacePercent = 25;
constexpr uint32_t kPaceSliceMs = 50;

// Subtracts in 64 bits and narrows only the difference, to fit the %d of the traces.
int SecondsSince(int64_t start) { return static_cast<int>(int64_t{filedb::Now()} - start); }

// Keeps only the selected playlists and the tracks they list.
void ApplyPlaylistFilter(MusicImporter::Files& files, MusicImporter::Playlists& playlists) {
    std::vector<VekFilePath> selected;
    TheConfig->GetUserSelectedPlaylists(selected);
    // Union of the track ids of the playlists that stay. If playlist P1 {1, 2} is selected and P2
    // {2, 3} is not, files 1 and 2 stay and file 3 goes. When no parsed playlist is selected, the
    // union is empty and so are the files.
    std::set<int> listed;
    // The loop header has no increment because erase already returns the next element; stepping on
    // from the erased one would use an invalid iterator.
    for (auto it = playlists.begin(); it != playlists.end();) {
        if (std::find(selected.begin(), selected.end(), VekFilePath(it->first)) == selected.end()) {
            it = playlists.erase(it);
            continue;
        }
        listed.insert(it->second.begin(), it->second.end());
        ++it;
    }
    for (auto it = files.begin(); it != files.end();)
        it = listed.count(it->first) ? std::next(it) : files.erase(it);
}

}  // namespace

// A database without an owner has nobody to ask and runs its imports to the end.
bool LocalFileDatabase::mustShutdown() const {
    const Processor* owner = GetOwner();
    return owner != nullptr && owner->MustShutdown();
}

// Runs parse, file import and playlist import in that order, each depending on the success of the
// one before. Needs _musicImporter to be set. Returning true can also mean that nothing had
// changed; the force flag starts as true, so the first call does import.
bool LocalFileDatabase::importMusicFilesAndPlaylists() {
    if (!_forceMusicImport && !_musicImporter->HasChangesSinceLastSuccessfulImport())
        return true;
    const int64_t start = filedb::Now();
    TheConfig->SetLastFileScanStatus(ConfigManager::FileScan_readingLibraryFile);
    MusicImporter::Files files;
    MusicImporter::Playlists playlists;
    const bool parsed = _musicImporter->Import(files, playlists);
    if (parsed)
        VEK_INFO("Local FileDatabase::importMusicFilesAndPlaylists(): parse ok, found %d files and %d playlists and "
                 "took %d seconds",
                 static_cast<int>(files.size()), static_cast<int>(playlists.size()), SecondsSince(start));
    else
        VEK_ERROR("LocalFileDatabase::importMusicFilesAndPlaylists(): parse FAILED in %d seconds",
                  SecondsSince(start));
    TheConfig->SetLastNumberOfFilesScanned(0);
    TheConfig->SetLastFileScanStatus(ConfigManager::FileScan_importingLibraryFiles);
    bool imported = false;
    if (parsed) {
        // The names are collected before the filter runs, so the configuration receives the
        // playlists the user has not selected as well. Taken afterwards, the list would shrink to
        // the current selection.
        std::vector<VekFilePath> names;
        for (const auto& playlist : playlists)
            names.emplace_back(playlist.first);
        TheConfig->SetAllParsedPlaylists(names);
        if (TheConfig->GetFilterByUserPlaylists())
            ApplyPlaylistFilter(files, playlists);
        imported = importMusicFilesList(files);
    }
    TheConfig->SetLastFileScanStatus(ConfigManager::FileScan_updatingPlaylists);
    // The files must be imported first, since importPlaylists finds a track by the path of its
    // file record. The last argument says that these records are rootless, with the path stored
    // whole.
    const bool listed = imported && importPlaylists(playlists, XCOLLECTION_TYPE_MUSIC_PLAYLIST, files, true);
    MusicImporter::FreeResults(files, playlists);
    // Reached with true only when files and playlists are both in. After a failure the force flag
    // keeps its value and the importer is not marked, so the change is not taken as handled.
    if (listed) {
        _forceMusicImport = false;
        _musicImporter->MarkLastImportAsSuccessful();
    }
    return listed;
}

// A successful BeginFullUpdate is closed on each path below by exactly one of AbortFullUpdate and
// EndFullUpdate; keep that pairing when adding an exit.
bool LocalFileDatabase::importMusicFilesList(const MusicImporter::Files& files) {
    const int64_t start = filedb::Now();
    VEK_INFO("scanFileList():: scan starts for player's library files");
    bool isNewEmpty = false;
    bool ok = BeginFullUpdate(true, false, false, isNewEmpty);
    if (!ok) {
        VEK_ERROR("LocalFileDatabase::importMusicFilesList(): FAILURE IN BeginFullUpdate()");
    } else {
        FileScanner scanner(this, isNewEmpty);
        const bool scanned = scanner.Scan(files, isNewEmpty);
        // A shutdown request discards the update even if the scan reported success.
        if (mustShutdown() || !scanned) {
            AbortFullUpdate();
            ok = false;
        } else {
            ok = EndFullUpdate();
        }
    }
    if (ok)
        VEK_INFO("LocalFileDatabase::importMusicFilesList(): **** Local file scan successful after %d seconds "
                 "(player's library) ****",
                 SecondsSince(start));
    else
        VEK_ERROR("LocalFileDatabase::importMusicFilesList(): **** Local file scan FAILED after %d seconds "
                  "(player's library) ****",
                  SecondsSince(start));
    return ok;
}

// The ids are rewritten in the caller's map, from the player's numbers to database file ids. A
// list {7, 9, 12} whose track 9 has no live record could become {41, 55}: the order stays and the
// gap closes.
bool LocalFileDatabase::importPlaylists(MusicImporter::Playlists& playlists, XCollectionType type,
                                        const MusicImporter::Files& files, bool rootless) {
    Pacer pacer(kPlaylistPacePercent, kPaceSliceMs);
    for (auto playlist = playlists.begin(); playlist != playlists.end() && !mustShutdown();) {
        std::vector<int>& ids = playlist->second;
        for (auto id = ids.begin(); id != ids.end();) {
            pacer.PaceMe();
            // The files map is keyed by the player's own id, the number the playlists use.
            // ApplyPlaylistFilter keeps the files of the tracks in the remaining playlists, so
            // filtering does not cause a miss here.
            const auto file = files.find(*id);
            if (file == files.end()) {
                VEK_ASSERT(false);
                VEK_ERROR("LocalFileDatabase::importPlaylists(): failed to find file with external player id %d",
                          *id);
                id = ids.erase(id);
                continue;
            }
            const unsigned fileId =
                GetIdByFilePath(VekUtf8String(file->second.first), rootless, ROOT_TYPE_MUSIC);
            if (fileId == 0) {
                VEK_DEBUG("LocalFileDatabase::importPlaylists(): ignoring file <%s> for playlist <%s>",
                          file->second.first.c_str(), playlist->first.c_str());
                id = ids.erase(id);
                continue;
            }
            *id = static_cast<int>(fileId);
            ++id;
        }
        // A playlist that lost its last track is dropped, and so is one that came in empty;
        // updatePlaylists then does not see it.
        playlist = ids.empty() ? playlists.erase(playlist) : std::next(playlist);
    }
    // Shutdown ends the outer loop between playlists, which leaves database ids in the lists done
    // so far and player ids in the rest. Such a mixed map must not reach updatePlaylists.
    if (mustShutdown())
        return false;
    return updatePlaylists(playlists, type);
}

// Unlike the music import, the full update is opened before the library is read: Import runs
// inside it and hands back a count and three maps, but no map of files. Needs _photoImporter to be
// set.
bool LocalFileDatabase::importPhotoFilesAndAlbums() {
    static const char* const kOperation = "LocalFileDatabase::importPhotoFilesAndAlbums()";
    if (!_forcePhotoImport && !_photoImporter->HasChangesSinceLastSuccessfulImport())
        return true;
    const int64_t start = filedb::Now();
    bool isNewEmpty = false;
    if (!BeginFullUpdate(false, true, false, isNewEmpty)) {
        VEK_ERROR("%s: FAILURE IN BeginFullUpdate()", kOperation);
        return false;
    }
    PhotoImporter::Collections albums, faces, events;
    const int found = _photoImporter->Import(albums, faces, events);
    // A negative count means failure, while 0 is a valid result for a library without photos. The
    // open update has to be aborted before leaving.
    if (found < 0) {
        AbortFullUpdate();
        VEK_ERROR("%s: parse FAILED in %d seconds", kOperation, SecondsSince(start));
        PhotoImporter::FreeResults(albums);
        PhotoImporter::FreeResults(faces);
        PhotoImporter::FreeResults(events);
        return false;
    }
    // The lists are updated after the full update has ended. If ending it fails, the loop below
    // stops at once and the import is not marked as successful.
    bool ok = EndFullUpdate();
    VEK_INFO("%s: parse ok, found: %d files, %d albums, %d faces, %d events and took %d seconds", kOperation, found,
             static_cast<int>(albums.size()), static_cast<int>(faces.size()), static_cast<int>(events.size()),
             SecondsSince(start));
    // The table refers to the three maps and does not copy them, so FreeResults has to wait until
    // the loop is done.
    const struct {
        const PhotoImporter::Collections& lists;
        XCollectionType type;
        const char* name;
    } kinds[] = {{albums, XCOLLECTION_TYPE_PHOTO_ALBUM, "albums"},
                 {faces, XCOLLECTION_TYPE_PHOTO_FACES, "faces"},
                 {events, XCOLLECTION_TYPE_PHOTO_EVENT, "events"}};
    for (const auto& kind : kinds) {
        if (!ok)
            break;
        // An empty map says nothing about the lists: they stay as they are.
        if (kind.lists.empty())
            continue;
        // The first failure stops the remaining kinds. If faces fail, events are not tried, and
        // albums updated before stay updated.
        ok = updatePlaylists(kind.lists, kind.type);
        if (ok)
            VEK_INFO("%s: updated %d %s", kOperation, static_cast<int>(kind.lists.size()), kind.name);
        else
            VEK_ERROR("%s: FAILED to update %d %s", kOperation, static_cast<int>(kind.lists.size()), kind.name);
    }
    if (ok) {
        _forcePhotoImport = false;
        _photoImporter->MarkLastImportAsSuccessful();
    }
    PhotoImporter::FreeResults(albums);
    PhotoImporter::FreeResults(faces);
    PhotoImporter::FreeResults(events);
    return ok;
}
