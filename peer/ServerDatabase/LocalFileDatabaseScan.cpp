// The file server's scan cycle: library imports when due, then the shared
// folders, walked whenever the change monitor reports a change (or, without
// monitoring, every scan interval), with the shared folders compared with the
// roots more often so that a removed folder disappears quickly. Progress and
// counts go to the configuration for the user interface.

#include "LocalFileDatabase.h"

#include "FileDatabaseSql.h"
#include "FileScanner.h"
#include "FileSystemChangeMonitor.h"
#include "VekTrace.h"

#include <algorithm>
#include <atomic>
#include <map>

namespace {

// The process's first folder scan reports itself as the initial one even
// without change monitoring.
std::atomic<bool> g_firstFolderScan{true};

bool IsOneOf(ConfigManager::FileSharingType type, std::initializer_list<ConfigManager::FileSharingType> types) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

// Where the split gives no last component, the whole path serves as the name, so the scanner still
// gets something to call the root.
std::string LastComponent(const VekFilePath& path) {
    VekFilePath name;
    if (VekPathUtils::SplitPath(path, nullptr, &name) && !name.IsEmpty())
        return name.ToStdString();
    return path.ToStdString();
}

// Drops the media type of the roots, so a folder shared for two types appears twice in the result.
std::vector<VekFilePath> DirectoriesOf(const std::vector<SharedRoot>& roots) {
    std::vector<VekFilePath> directories;
    for (const SharedRoot& root : roots)
        directories.push_back(root.second);
    return directories;
}

}  // namespace

// One pass of the cycle. The sharing type of a medium selects either its library import or its
// folder scan, so music may come from a library while photos come from folders. Each part decides
// for itself whether it is due, which makes frequent calls cheap.
void LocalFileDatabase::Scan() {
    if (!IsInitialized())
        return;
    using C = ConfigManager;
    if (IsOneOf(_musicFileSharingType, {C::iTunesLibrary, C::FileSharing_Winamp, C::FileSharing_WindowsMediaPlayer})) {
        VEK_ASSERT(_musicImporter.get() != NULL);
        if (_musicImporter)
            runImport(_lastMusicImportTime, &LocalFileDatabase::importMusicFilesAndPlaylists, XMEDIA_TYPE_MUSIC);
    }
    scanFiles(IsOneOf(_musicFileSharingType, {C::FileSharing_DefaultFolder, C::FileSharing_MusicFolders}),
              IsOneOf(_photoFileSharingType, {C::FileSharing_DefaultFolder, C::FileSharing_PhotoFolders}),
              IsOneOf(_videoFileSharingType, {C::FileSharing_DefaultFolder, C::FileSharing_VideoFolders}));
    if (IsOneOf(_photoFileSharingType, {C::iPhotoXmlLibrary, C::iPhotoSqlLibrary})) {
        VEK_ASSERT(_photoImporter.get() != NULL);
        if (_photoImporter)
            runImport(_lastPhotoImportTime, &LocalFileDatabase::importPhotoFilesAndAlbums, XMEDIA_TYPE_PHOTO);
    }
}

// Holds the timing and reporting common to both imports; the member pointer selects the import and
// lastImportTime belongs to its medium. With a last import at 1000 and an interval of 600, a call
// at 1600 still returns and one at 1601 imports.
void LocalFileDatabase::runImport(int64_t& lastImportTime, bool (LocalFileDatabase::*import)(), XMediaType type) {
    if (mustShutdown())
        return;
    const int64_t now = filedb::Now();
    if (now <= lastImportTime + _importInterval)
        return;
    // Only a successful import moves the time, so a failed one is tried again on the next call
    // without waiting for the interval. The counts below are published in both cases, since
    // earlier records may still be there.
    if ((this->*import)())
        lastImportTime = now;
    const int count = publishCounts(type, false);
    TheConfig->SetLastFileScanStatus(count > 0 ? ConfigManager::FileScan_FilesFound
                                               : ConfigManager::FileScan_NoFileFound);
}

// Must be called without holding _mutex, because the two count methods lock it themselves.
int LocalFileDatabase::publishCounts(XMediaType type, bool zero) {
    const int files = zero ? 0 : GetXFileCount(type);
    TheConfig->SetFileCountEstimate(type, files);
    TheConfig->SetCollectionCountEstimate(type, zero ? 0 : GetCollectionCount(type));
    return files;
}

// Works in three stages: decide whether anything is due, bring the roots in the database in line
// with the configuration, then walk all roots inside one full update. _lastScanTime moves only
// when that update ends successfully.
void LocalFileDatabase::scanFiles(bool music, bool photo, bool /*video*/) {
    if (!music && !photo)
        return;
    std::vector<VekFilePath> changed;
    // With monitoring, only reported changes make a scan due and the scan interval plays no part.
    // Without it, a last scan at 5000 and an interval of 3600 make the next one due at 8600.
    const bool monitoring = _fileSystemChangeMonitor->GetChangedDirectoriesDelta(changed);
    const int64_t now = filedb::Now();
    const bool scanDue = monitoring ? !changed.empty() : now >= _lastScanTime + _scanInterval;
    // The comparison of the roots has its own interval, so it can run when no scan is due. A due
    // scan includes it regardless of that interval.
    if (!scanDue && now < _lastRootCheckTime + _rootCheckInterval)
        return;

    SharedRootSet unchanged, added, removed;
    compareConfigWithDatabaseRootDirectories(unchanged, added, removed);
    for (const SharedRoot& root : removed) {
        if (mustShutdown())
            break;
        if (!RootDeletionUpdate(root))
            VEK_ERROR("scanFiles(): FAILURE IN RootDeletionUpdate(%s) type %d", root.second.c_str(), root.first);
    }
    _lastRootCheckTime = now;

    // A removed root also leads to a pass over the remaining ones: the
    // monitor stops watching the removed root by starting afresh, which
    // drops what it had seen but not yet reported (it holds a change back
    // for a few seconds), so a song added meanwhile would otherwise wait for
    // the next change in its folder.
    if (!scanDue && added.empty() && removed.empty())
        return;

    // Remembers for each added root whether an earlier, deleted root was revived. Such a root
    // counts as added but not as new when it is scanned below.
    std::map<SharedRoot, bool> isAddedRootUndeletedMap;
    for (const SharedRoot& root : added) {
        if (mustShutdown())
            break;
        bool undeleted = false;
        if (!AddRootDirectory(root, undeleted))
            VEK_ERROR("scanFiles(): FAILURE IN AddRootDirectory(%s) type %d", root.second.c_str(), root.first);
        isAddedRootUndeletedMap[root] = undeleted;
    }
    // Added roots come first, so newly shared folders are walked before those already known.
    std::vector<SharedRoot> roots(added.begin(), added.end());
    roots.insert(roots.end(), unchanged.begin(), unchanged.end());
    // While monitoring is off, the directories are set again on each pass, which gives monitoring
    // another chance to start. Availability is therefore asked only afterwards and can differ from
    // monitoring, which describes the state before the reset.
    if (!monitoring || !added.empty() || !removed.empty()) {
        VEK_INFO("scanFiles(): resetting monitored directories (monitoring=%d; addedRoot=%d; rmRoot=%d",
                 monitoring ? 1 : 0, static_cast<int>(added.size()), static_cast<int>(removed.size()));
        _fileSystemChangeMonitor->ResetDirectories(DirectoriesOf(roots));
    }
    const bool monitoringAvailable = _fileSystemChangeMonitor->isMonitoringAvailable();

    TheConfig->SetLastNumberOfFilesScanned(0);
    if (!monitoringAvailable && !g_firstFolderScan) {
        TheConfig->SetLastFileScanStatus(ConfigManager::FileScan_scanStartedWithoutMonitoring);
    } else {
        TheConfig->SetLastFileScanStatus(ConfigManager::FileScan_initialScanStarted);
        g_firstFolderScan = false;
    }

    const int64_t start = filedb::Now();
    VEK_INFO("**** Local file database scan starts");
    bool isNewEmpty = false;
    // A failure here leaves _lastScanTime as it was, so without monitoring the scan stays due.
    if (!BeginFullUpdate(music, photo, false, isNewEmpty)) {
        VEK_ERROR("scanFiles(): FAILURE IN BeginFullUpdate()");
        return;
    }
    bool scanned = true;
    {
        // The block ends the scanner's life before the full update is ended or aborted below.
        FileScanner scanner(this, isNewEmpty);
        for (auto i = roots.begin(); i != roots.end() && !mustShutdown(); ++i) {
            const unsigned rootId = GetRootIdByDirectory(*i);
            // A root that could not be added has no id. It is skipped, while the other roots are
            // still scanned.
            if (rootId == 0) {
                VEK_ERROR("scanFiles(): unexpected failure to find rootId. Skipping root dir <%s> type %d",
                          i->second.c_str(), i->first);
                continue;
            }
            const bool addedRoot = added.count(*i) != 0;
            VEK_ASSERT(!addedRoot || isAddedRootUndeletedMap.find(*i) != isAddedRootUndeletedMap.end());
            // A root is new only if it was added and not revived, so a revived one is passed with
            // newRoot false. Either way an added root is scanned as changed, through the last
            // argument of Scan().
            const bool newRoot = addedRoot && !isAddedRootUndeletedMap[*i];
            const bool changedDir =
                monitoring && std::find(changed.begin(), changed.end(), i->second) != changed.end();
            VEK_INFO("**** Scanning root <%s> (addedRoot=%d type=%d newRoot=%d changedDir=%d monitoringAvail=%d)",
                     i->second.c_str(), addedRoot ? 1 : 0, i->first, newRoot ? 1 : 0, changedDir ? 1 : 0,
                     monitoringAvailable ? 1 : 0);
            // One failed root ends the walk and fails the whole pass, so that the update is
            // aborted and not completed with some roots unvisited.
            if (!scanner.Scan(rootId, newRoot, i->second, i->first, LastComponent(i->second),
                              addedRoot || changedDir)) {
                scanned = false;
                break;
            }
        }
    }

    // A kind that is not shared at all counts nothing.
    const int musicFiles =
        publishCounts(XMEDIA_TYPE_MUSIC, !music && TheConfig->GetMusicFileSharingType() == ConfigManager::FileSharing_None);
    const int photoFiles =
        publishCounts(XMEDIA_TYPE_PHOTO, !photo && TheConfig->GetPhotoFileSharingType() == ConfigManager::FileSharing_None);
    TheConfig->SetLastFileScanStatus(musicFiles == 0 && photoFiles == 0 ? ConfigManager::FileScan_NoFileFound
                                                                        : ConfigManager::FileScan_FilesFound);

    // This has to be tested before scanned: a walk cut short by a shutdown leaves scanned true,
    // and EndFullUpdate() would then complete a pass that had not reached all roots.
    if (mustShutdown()) {
        AbortFullUpdate();
        return;
    }
    if (scanned && EndFullUpdate()) {
        VEK_INFO("scanFiles(): **** Local file scan successful after %d seconds ****",
                 static_cast<int>(filedb::Now() - start));
        // The start time is stored, not the end, so the scan interval runs from start to start and
        // a long scan does not push the next one back.
        _lastScanTime = start;
        return;
    }
    // The abort is meant for a walk that failed. If EndFullUpdate() itself failed, scanned is true
    // and only the error is traced.
    if (!scanned)
        AbortFullUpdate();
    VEK_ERROR("scanFiles(): **** Local file scan FAILED after %d seconds ****", static_cast<int>(filedb::Now() - start));
}
