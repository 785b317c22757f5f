// The local media database's settings-dependent part: creation with the
// sharing types, the reset rules and the shared roots against the
// configuration.

#include "LocalFileDatabase.h"

#include "FileDatabaseSql.h"
#include "FileSystemChangeMonitor.h"
#include "IPhotoSqlImporter.h"
#include "IPhotoXmlImporter.h"
#include "ITunesImporter.h"
#include "SqliteFormat.h"
#include "VekTrace.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

// Writes one line with the folder count, then one line per folder; an empty list still gives the
// count line with 0.
void TraceFolders(const char* kind, const std::vector<VekFilePath>& folders) {
    VEK_INFO("Config %s folders: %d folders:", kind, static_cast<int>(folders.size()));
    for (const VekFilePath& folder : folders)
        VEK_INFO("\t%s", folder.c_str());
}

}  // namespace

// The sharing types are const members read once here, so a later change in the configuration
// reaches neither the choice of importers nor the comparisons below until a new object is made.
// The importers receive *this, so they are created in the body, after the base class and the
// members are constructed.
LocalFileDatabase::LocalFileDatabase(Processor* owner, const Peer& peer, const VekFilePath& databaseFolder,
                                     unsigned scanInterval, unsigned importInterval, unsigned maxChangePerDelta,
                                     int /*unused*/)
    : FileDatabase(owner, peer, databaseFolder, maxChangePerDelta),
      _musicFileSharingType(TheConfig->GetMusicFileSharingType()),
      _photoFileSharingType(TheConfig->GetPhotoFileSharingType()),
      _videoFileSharingType(TheConfig->GetVideoFileSharingType()),
      _scanInterval(scanInterval),
      _rootCheckInterval(std::min(scanInterval, 5u)),
      _importInterval(importInterval),
      _fileSystemChangeMonitor(std::make_unique<FileSystemChangeMonitor>()) {
    // Only a library type gets an importer. For folder sharing the pointer stays null, so code
    // that uses _musicImporter must first know that the type is iTunesLibrary.
    switch (_musicFileSharingType) {
        case ConfigManager::iTunesLibrary:
            _musicImporter = std::make_unique<ITunesImporter>(true, *this);
            break;
        case ConfigManager::FileSharing_Winamp:
        case ConfigManager::FileSharing_WindowsMediaPlayer:
            // Players whose libraries this system cannot read.
            VEK_ASSERT(false);
            break;
        default: break;
    }
    if (_photoFileSharingType == ConfigManager::iPhotoXmlLibrary)
        _photoImporter = std::make_unique<IPhotoXmlImporter>(*this);
    else if (_photoFileSharingType == ConfigManager::iPhotoSqlLibrary)
        _photoImporter = std::make_unique<IPhotoSqlImporter>(*this);

    VEK_INFO("Local File Database initialized with scanInterval=%d and rootCheckInterval=%d and importInterval=%d "
             "and maxChangePerDelta=%d",
             _scanInterval, _rootCheckInterval, _importInterval, _maxChangePerDelta);
    VEK_INFO("Music file Sharing: %d and Playlist Sharing: %d. Photo file sharing %d. Video file sharing %d",
             _musicFileSharingType, 1, _photoFileSharingType, _videoFileSharingType);
    std::vector<VekFilePath> folders;
    TheConfig->GetMusicServerSharedFolders(folders);
    TraceFolders("music", folders);
    TheConfig->GetPhotoServerSharedFolders(folders);
    TraceFolders("photos", folders);
}

// Defaulted here and not in the header because the header only forward-declares
// FileSystemChangeMonitor, and destroying its unique_ptr needs the complete type.
LocalFileDatabase::~LocalFileDatabase() = default;

// A repeated call returns true and leaves the running database as it is.
bool LocalFileDatabase::Initialize() {
    if (IsInitialized())
        return true;
    return FileDatabase::Initialize();
}

// Adds to the base tables the row that NeedToResetDatabase later compares with the current
// settings. Keep the columns written here and those read there in step, otherwise a change of
// settings goes unnoticed or forces a rebuild.
bool LocalFileDatabase::InitializeTables(DatabaseHandle& handle) {
    if (!FileDatabase::InitializeTables(handle))
        return false;
    // PlaylistSharingType is written as a constant 1 and is not compared when the file is opened
    // again.
    const SqlFormat sql(
        "INSERT into CONFIGS (MusicFileSharingType, PlaylistSharingType, PhotoFileSharingType, "
        "VideoFileSharingType) values(%d,%d,%d,%d)",
        _musicFileSharingType, 1, _photoFileSharingType, _videoFileSharingType);
    if (!handle.Execute(sql.Text(), __LINE__, __FILE__)) {
        VEK_ERROR("Server database: cannot write the sharing settings (CONFIGS)");
        return false;
    }
    return true;
}

// Three reasons to rebuild are tested in turn, and the first that holds decides: other sharing
// types, a shared folder that is gone, a file that is too old.
bool LocalFileDatabase::NeedToResetDatabase(DatabaseHandle& handle, int32_t creationDate) {
    // A file built for other sharing settings holds other files.
    int32_t music = 0, photo = 0, video = 0;
    {
        // The inner block ends this query before the same handle is used for the ROOTS query. Just
        // the first row is read; without a row the three values stay 0 and are compared as if they
        // had been stored.
        DatabaseQuery query(handle, "select * from CONFIGS");
        if (query.NextRow(__LINE__, __FILE__)) {
            music = query.GetInteger("MusicFileSharingType");
            photo = query.GetInteger("PhotoFileSharingType");
            video = query.GetInteger("VideoFileSharingType");
        }
    }
    if (music != _musicFileSharingType || photo != _photoFileSharingType || video != _videoFileSharingType) {
        VEK_INFO("LocalFileDatabase: sharing types changed (music %d/%d, photo %d/%d, video %d/%d): resetting "
                 "peer-server database",
                 music, _musicFileSharingType, photo, _photoFileSharingType, video, _videoFileSharingType);
        return true;
    }
    // A folder unshared while the program was not running: rebuilding is
    // the one way to drop its files. Added folders are simply scanned.
    SharedRootSet unchanged, added, removed;
    // The result is ignored because it is also true when folders were merely added, which must not
    // cause a rebuild; only the removed set counts.
    compareConfigWithDatabaseRootDirectories(handle, unchanged, added, removed);
    if (!removed.empty()) {
        VEK_INFO("LocalFileDatabase: some root dirs removed: resetting peer-server database");
        return true;
    }
    // Computed in 64 bits, as the product passes the 32-bit limit from 24856 days on. An interval
    // of 30 days gives 2592000 seconds; a file of exactly that age is kept, one second more resets
    // it. A creation date in the future gives a negative age and no reset.
    const int64_t maxAge = int64_t{filedb::ServerSettings().DatabaseResetIntervalInDays} * 86400;
    return int64_t{filedb::Now()} - creationDate > maxAge;
}

// Builds the set of (type, folder) pairs that the ROOTS table is compared with. The type is part
// of the pair, so one folder shared as music and as photos counts as two roots.
SharedRootSet LocalFileDatabase::configuredRoots() const {
    using FolderGetter = void (ConfigManager::*)(std::vector<VekFilePath>&) const;
    struct Kind {
        RootType type;
        ConfigManager::FileSharingType sharing;
        ConfigManager::FileSharingType byFolders;
        FolderGetter folders;
    };
    // One row per media kind: its current sharing type, the type that means "by folders", and the
    // ConfigManager getter for its folders. A new kind needs a row here and its type in the
    // assertion where the stored roots are read.
    const Kind kinds[] = {
        {ROOT_TYPE_MUSIC, _musicFileSharingType, ConfigManager::FileSharing_MusicFolders,
         &ConfigManager::GetMusicServerSharedFolders},
        {ROOT_TYPE_PHOTO, _photoFileSharingType, ConfigManager::FileSharing_PhotoFolders,
         &ConfigManager::GetPhotoServerSharedFolders},
        {ROOT_TYPE_VIDEO, _videoFileSharingType, ConfigManager::FileSharing_VideoFolders,
         &ConfigManager::GetVideoServerSharedFolders},
    };
    SharedRootSet roots;
    for (const Kind& kind : kinds) {
        // A kind contributes folders under the default sharing type or its own folder type. One
        // shared through a library adds none, so roots still stored for it come out as removed.
        if (kind.sharing != ConfigManager::FileSharing_DefaultFolder && kind.sharing != kind.byFolders)
            continue;
        std::vector<VekFilePath> folders;
        (TheConfig->*kind.folders)(folders);
        for (const VekFilePath& folder : folders)
            roots.emplace(kind.type, folder);
    }
    return roots;
}

bool LocalFileDatabase::compareConfigWithDatabaseRootDirectories(SharedRootSet& unchanged, SharedRootSet& added,
                                                                 SharedRootSet& removed) {
    // Emptied before the early return, so that a caller who gets false for an uninitialised
    // database does not read old contents.
    unchanged.clear();
    added.clear();
    removed.clear();
    // Held until the comparison is finished; the handle is declared later and is therefore closed
    // before the mutex is released. The overload called below does not lock, which matters because
    // a std::mutex must not be locked twice by one thread.
    std::lock_guard<std::mutex> lock(_mutex);
    settleFullUpdate();
    VEK_ASSERT(_isInitialized);
    if (!_isInitialized)
        return false;
    DatabaseHandle handle(*GetDatabase());
    return compareConfigWithDatabaseRootDirectories(handle, unchanged, added, removed);
}

bool LocalFileDatabase::compareConfigWithDatabaseRootDirectories(DatabaseHandle& handle, SharedRootSet& unchanged,
                                                                 SharedRootSet& added, SharedRootSet& removed) {
    unchanged.clear();
    added.clear();
    removed.clear();
    SharedRootSet stored;
    {
        // Rows marked as deleted are left out, so a folder that was unshared and is now configured
        // again appears as added.
        DatabaseQuery query(handle, "select * from ROOTS where Deleted == 0");
        while (query.NextRow(__LINE__, __FILE__)) {
            const SharedRoot item(static_cast<RootType>(query.GetInteger("RootType")),
                                  VekFilePath(query.GetString("Directory")));
            VEK_ASSERT((item.first == ROOT_TYPE_MUSIC) || (item.first == ROOT_TYPE_PHOTO) ||
                       (item.first == ROOT_TYPE_VIDEO));
            stored.insert(item);
        }
        // NextRow ends the loop both after the last row and on an error; the return code tells the
        // two apart.
        if (handle.GetLastReturnCode() != SQLITE_DONE)
            VEK_ERROR("LocalFileDatabase: cannot read the shared roots (error %d)", handle.GetLastReturnCode());
    }
    const SharedRootSet configured = configuredRoots();
    // The std set algorithms need sorted input and rely on the sets iterating in order. With
    // stored roots {A, B} and configured roots {B, C}, unchanged becomes {B}, added {C} and
    // removed {A}.
    std::set_intersection(stored.begin(), stored.end(), configured.begin(), configured.end(),
                          std::inserter(unchanged, unchanged.end()));
    std::set_difference(configured.begin(), configured.end(), unchanged.begin(), unchanged.end(),
                        std::inserter(added, added.end()));
    std::set_difference(stored.begin(), stored.end(), unchanged.begin(), unchanged.end(),
                        std::inserter(removed, removed.end()));
    for (const SharedRoot& root : added)
        VEK_INFO("Detected folder type %d configured: <%s>", root.first, root.second.GetText());
    for (const SharedRoot& root : removed)
        VEK_INFO("Detected folder type %d removed: <%s>", root.first, root.second.GetText());
    return !added.empty() || !removed.empty();
}
