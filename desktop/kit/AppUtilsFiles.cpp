// AppUtils and the file system: folder deletion, the database reset and the
// user's standard folders.

#include "AppUtils.h"

#include "ConfigManager.h"
#include "VekFilePath.h"
#include "VekTrace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace {

// The peer engine's databases; each with its rollback journal and, when it
// ran in WAL mode, its WAL and shared-memory files. The photo cache is not
// among them.
constexpr const char* kDatabases[] = {"ClientContent.db", "ClientDatabase.db",
                                      "ServerDatabase.db", "ServerAlbumArtDatabase.db"};
// The empty companion stands for the database file itself, so "ClientContent.db" is tried first
// under its own name, then as "ClientContent.db-journal", "ClientContent.db-wal" and
// "ClientContent.db-shm".
constexpr const char* kCompanions[] = {"", "-journal", "-wal", "-shm"};

constexpr size_t kMaxFolderPathBytes = 1024;

// symlink_status looks at a link itself and not at its target, so a dangling link still counts as
// existing. Only a clear "not found" gives false; a status that can't be read for another reason
// counts as existing too.
bool pathExists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() !=
           std::filesystem::file_type::not_found;
}

struct StandardFolder {
    QStandardPaths::StandardLocation location;
    const char* name;  // in the traces
};

// Creates the folder if it is missing, then hands back its canonical form, with symbolic links
// resolved. The early failures leave `path` as the caller passed it.
bool standardFolder(const StandardFolder& folder, QString& path) {
    const QString location = QStandardPaths::writableLocation(folder.location);
    if (location.isEmpty() || !QDir().mkpath(location))
        return false;
    const QFileInfo info(location);
    const QString resolved = info.canonicalFilePath();
    // canonicalFilePath is empty when nothing exists at the location, which the trace reports as
    // ENOENT; something there that is no folder gives ENOTDIR.
    if (resolved.isEmpty() || !QFileInfo(resolved).isDir()) {
        VEK_ERROR("Failed to resolve %s folder path. Error: %d", folder.name,
                  resolved.isEmpty() ? ENOENT : ENOTDIR);
        return false;
    }
    // The limit counts UTF-8 bytes, not QString's UTF-16 units: a path of 1023 bytes passes, one
    // of 1024 is refused.
    if (static_cast<size_t>(resolved.toUtf8().size()) >= kMaxFolderPathBytes) {
        VEK_ERROR("Failed to get %s folder path. Error: %d", folder.name, ENAMETOOLONG);
        return false;
    }
    path = resolved;
    // `path` is already assigned here, so it has to be cleared if the folder has vanished since
    // the first check.
    if (!QFileInfo(path).isDir()) {
        path.clear();
        return false;
    }
    return true;
}

}  // namespace

// Success means that nothing is left at the path. An error from remove_all is only traced, because
// the trash still gets its turn; a path that was not there to begin with gives false.
bool AppUtils::DeleteFolder(const QString& path) {
    const std::filesystem::path target(path.toStdString());
    if (!pathExists(target)) {
        VEK_WARNING("Path %s not found", path.toUtf8().constData());
        return false;
    }
    // remove_all removes symbolic links themselves and never walks into them.
    std::error_code error;
    std::filesystem::remove_all(target, error);
    if (error)
        VEK_ERROR("Error deleting %s", path.toUtf8().constData());
    // remove_all may stop halfway, so what goes to the trash can be just the remainder of the
    // folder.
    if (pathExists(target) && !QFile::moveToTrash(path)) {
        VEK_ERROR("Failed to move %s to trash", path.toUtf8().constData());
        return false;
    }
    return true;
}

bool AppUtils::DeleteDBFiles() {
    VEK_ASSERT(TheConfig != nullptr);
    if (TheConfig == nullptr)
        return false;
    const VekFilePath folder = TheConfig->GetDatabaseFolder();
    bool result = true;
    // One failure does not end the loops: the other files are still deleted, and `result`
    // remembers that something stayed behind.
    for (const char* database : kDatabases) {
        for (const char* companion : kCompanions) {
            VekFilePath file = folder;
            VekPathUtils::AppendToPath(file, VekFilePath(std::string(database) + companion));
            if (unlink(file.GetText()) != 0 && errno != ENOENT) {
                // Saved first, since the calls made for the trace may overwrite errno. ENOENT
                // never gets here: a missing companion file is normal and counts as deleted.
                const int error = errno;
                VEK_ERROR("Failed to delete %s. Error: %d", file.GetText(), error);
                result = false;
            }
        }
    }
    return result;
}

bool AppUtils::GetMyMoviesFolder(QString& path) {
    return standardFolder({QStandardPaths::MoviesLocation, "Movie"}, path);
}

bool AppUtils::GetMyMusicFolder(QString& path) {
    return standardFolder({QStandardPaths::MusicLocation, "Music"}, path);
}

bool AppUtils::GetMyPicturesFolder(QString& path) {
    return standardFolder({QStandardPaths::PicturesLocation, "Photo"}, path);
}
