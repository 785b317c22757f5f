/*
 * Walks a shared root, or a ready list of files, and presents what it finds to the database's full
 * update. IsFileToBeScannedAndInserted decides whether an entry needs a new row; if so, a record
 * is built, files are parsed for their media data, and InsertFile stores it. The caller must have
 * begun the full update first and end it afterwards, since an entry not presented in between
 * counts as gone. A false result stops the whole scan (shutdown or a failed insert), while an
 * entry that can't be read or parsed is passed over and the walk goes on.
 */
#include "FileScanner.h"

#include "ConfigManager.h"
#include "LocalFileDatabase.h"
#include "MediaFileParser.h"
#include "PhotoCacheDatabase.h"
#include "PhotoImporter.h"
#include "Processor.h"
#include "VekTrace.h"
#include "XFile.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// Files this small hold no playable or viewable media in a shared folder.
constexpr off_t kMinimumFileSize = 128;
// A photo root holds the chat program's icon folder, not photos.
constexpr const char* kIgnoredPhotoFolder = "iChat Icons";

// The pace: unpaced on a new database, nearly so while changes are found,
// and a tenth of a processor over an unchanged library.
constexpr uint32_t kNewDatabasePercent = 100;
constexpr uint32_t kChangedPercent = 90;
constexpr uint32_t kUnchangedPercent = 10;
constexpr uint32_t kTimeSliceMs = 50;

void SetFilesScanned(unsigned count) {
    if (TheConfig)
        TheConfig->SetLastNumberOfFilesScanned(static_cast<int>(count));
}

// The parsers of the music types, by file type.
struct MusicParser {
    // Compared with the type derived from the file's extension; the first matching row wins.
    XFileType type;
    const char* name;
    // A plain function pointer, so the lambdas in the table must stay without captures. False
    // keeps the file out of the database.
    bool (*parse)(XFile&, const VekFilePath&);
};

const MusicParser kMusicParsers[] = {
    {FILETYPE_M4P, "ParseM4x", [](XFile& r, const VekFilePath& p) { return MediaFileParser::ParseM4x(r, p, true); }},
    {FILETYPE_M4B, "ParseM4x", [](XFile& r, const VekFilePath& p) { return MediaFileParser::ParseM4x(r, p, true); }},
    {FILETYPE_M4A, "ParseM4x", [](XFile& r, const VekFilePath& p) { return MediaFileParser::ParseM4x(r, p, true); }},
    {FILETYPE_MP3, "ParseMp3", [](XFile& r, const VekFilePath& p) { return MediaFileParser::ParseMp3(r, p, true); }},
    {FILETYPE_WMA, "ParseSfa", [](XFile& r, const VekFilePath& p) { return MediaFileParser::ParseSfa(r, p, true); }},
    {FILETYPE_FLAC, "ParseFLAC",
     [](XFile& r, const VekFilePath& p) { return MediaFileParser::ParseFLAC(r, p, true); }},
};

// Relies on the order of the XFileType enumerators: a type added between either pair of bounds is
// sent to ParsePhoto, and one added outside them is not.
bool IsParsedPhotoType(int type) {
    return (type >= FILETYPE_J2K && type <= FILETYPE_CUT) || (type >= FILETYPE_WBMP && type <= FILETYPE_BMP);
}

// The name shown for a file that comes from a list. Falls back to the whole path when the split
// fails or yields no name, so the record still gets a title.
std::string LastComponent(const VekFilePath& path) {
    VekFilePath name;
    if (VekPathUtils::SplitPath(path, nullptr, &name) && !name.IsEmpty())
        return name.ToStdString();
    return path.ToStdString();
}

}  // namespace

// The database is used without a null check, so it must be given. The published count restarts at
// 0 for each scanner, and the pacer's first percentage holds only until pace() sets another.
FileScanner::FileScanner(LocalFileDatabase* database, bool newDatabase)
    : _database(database),
      _newDatabase(newDatabase),
      _pacer(std::make_unique<Pacer>(kUnchangedPercent, kTimeSliceMs)) {
    SetFilesScanned(0);
}

FileScanner::~FileScanner() = default;

// Chosen anew for each entry, so a scan can change speed midway: it runs at 10 percent over an
// unchanged library and goes to 90 once the database reports a change, even if the caller passed
// false.
void FileScanner::pace(bool changed) {
    uint32_t percent = kUnchangedPercent;
    if (_newDatabase)
        percent = kNewDatabasePercent;
    else if (changed || _database->HasFullUpdateChanged())
        percent = kChangedPercent;
    _pacer->SetPercent(percent);
    // The update's open transaction holds the database's write lock: it
    // must not be held through the sleep. A failed commit fails the update,
    // which the next InsertFile or EndFullUpdate reports.
    _pacer->PaceMe([this]() { _database->CommitFullUpdateBatch(); });
}

// A database without an owner can't be told to stop, so its scan runs to the end.
bool FileScanner::mustShutdown() const {
    const Processor* owner = _database->GetOwner();
    return owner && owner->MustShutdown();
}

// The root gets a folder row of its own, with an empty handle path and the root's display name;
// what lies below has that name as the first part of its display path. An unknown root type is
// refused before anything is written.
bool FileScanner::Scan(unsigned rootId, bool force, const VekFilePath& rootDirectory, RootType rootType,
                       const std::string& rootDisplayName, bool changedDir) {
    FileTypeUtils::MediaClass mediaClass;
    switch (rootType) {
        case ROOT_TYPE_MUSIC: mediaClass = FileTypeUtils::MEDIA_CLASS_MUSIC; break;
        case ROOT_TYPE_PHOTO: mediaClass = FileTypeUtils::MEDIA_CLASS_PHOTO; break;
        case ROOT_TYPE_VIDEO: mediaClass = FileTypeUtils::MEDIA_CLASS_VIDEO; break;
        default:
            VEK_ERROR("Invalid type %d for root: abs:<%s> - rel:<%s>", static_cast<int>(rootType),
                      rootDirectory.c_str(), rootDisplayName.c_str());
            return false;
    }
    VEK_INFO("Scan root type %d: abs:<%s> - rel:<%s>", static_cast<int>(rootType), rootDirectory.c_str(),
             rootDisplayName.c_str());
    if (_database->IsFileToBeScannedAndInserted(rootId, force, VekFilePath(), 0, 0, true)) {
        // InsertFile takes ownership of the record even when it fails, so nothing has to be freed
        // here.
        if (_database->InsertFile(rootId, VekFilePath(), new XFile({}, rootDisplayName, 0, 0, 0, true)) == 0)
            return false;
    }
    if (mustShutdown())
        return false;
    return scanDirectory(rootId, force, rootDirectory, mediaClass, VekFilePath(), {rootDisplayName}, changedDir);
}

// Recurses through processScannedFolder. The relative path grows with the depth while the root
// stays the same: root "/m" with relative path "a/b" opens "/m/a/b".
bool FileScanner::scanDirectory(unsigned rootId, bool force, const VekFilePath& rootDirectory,
                                FileTypeUtils::MediaClass mediaClass, const VekFilePath& relativePath,
                                const DisplayPath& displayPath, bool changedDir) {
    VekFilePath directory = rootDirectory;
    if (!relativePath.IsEmpty())
        VekPathUtils::AppendToPath(directory, relativePath);
    DIR* dir = opendir(directory.c_str());
    if (!dir) {
        VEK_WARNING("Failed to open directory <%s>. Error %d", directory.c_str(), errno);
        // An unreadable directory doesn't stop the scan. The files below it are not presented, so
        // a completed EndFullUpdate deletes their live rows.
        return true;
    }
    bool ok = true;
    while (ok) {
        if (mustShutdown()) {
            ok = false;
            break;
        }
        pace(changedDir);
        // Asked again because pace() may have slept, and a shutdown may have begun meanwhile.
        if (mustShutdown()) {
            ok = false;
            break;
        }
        // readdir() returns null both at the end and on an error, and only errno tells them apart;
        // a value left by an earlier call would look like a failure.
        errno = 0;
        const dirent* entry = readdir(dir);
        if (!entry) {
            if (errno != 0)
                VEK_WARNING("Failed to get directory entry. Directory: <%s>. Error %d", directory.c_str(), errno);
            break;
        }
        // Besides hidden entries this drops "." and "..", which would otherwise make the recursion
        // endless.
        if (entry->d_name[0] == '.')
            continue;
        const VekFilePath name{std::string(entry->d_name)};
        if (name.IsEmpty()) {
            VEK_WARNING("In directory: <%s>, file <%s> skipped due to conversion errors", directory.c_str(),
                        entry->d_name);
            continue;
        }
        if (mediaClass == FileTypeUtils::MEDIA_CLASS_PHOTO && name.ToStdString() == kIgnoredPhotoFolder) {
            VEK_DEBUG("In directory: <%s>, file <%s> will be ignored", directory.c_str(), name.c_str());
            continue;
        }
        // Together with rootId this path is the key under which the database finds the row, so it
        // must be built the same way in each scan.
        VekFilePath relative = relativePath;
        if (relative.IsEmpty())
            relative = name;
        else
            VekPathUtils::AppendToPath(relative, name);
        VekFilePath absolute = rootDirectory;
        VekPathUtils::AppendToPath(absolute, relative);

        // lstat() doesn't follow symbolic links: a link is neither a regular file nor a directory
        // here and is skipped below, so links can't lead the walk in circles.
        struct stat st;
        if (lstat(absolute.c_str(), &st) != 0) {
            VEK_ERROR("errno %d calling lstat() on file %s", errno, absolute.c_str());
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            if (st.st_size < kMinimumFileSize)
                continue;
            if (FileTypeUtils::getFileTypeFromExtension(name, mediaClass, true) == FILETYPE_UNKNOWN) {
                VEK_DEBUG("Skipping file %s (in folder %s), unsupported file type", name.c_str(),
                          relativePath.c_str());
                continue;
            }
            VEK_INFO("Processing file(%s)", absolute.c_str());
            // The size is cut to 32 bits, as the database compares it: a file of 5368709120 bytes
            // (5 GiB) is passed on as 1073741824.
            ok = processScannedFile(rootId, force, absolute, relative, displayPath, name.ToStdString(),
                                    static_cast<long>(st.st_ctime), static_cast<long>(st.st_mtime),
                                    static_cast<unsigned long>(st.st_size) & 0xffffffffUL, std::string());
        } else if (S_ISDIR(st.st_mode)) {
            ok = processScannedFolder(rootId, force, rootDirectory, mediaClass, absolute, relative, displayPath,
                                      name.ToStdString(), changedDir);
        } else {
            VEK_INFO("Skipping %s - not a regular file. d_type = %d st_mode = %x st_size = %d", absolute.c_str(),
                     static_cast<int>(entry->d_type), static_cast<unsigned>(st.st_mode),
                     static_cast<int>(st.st_size));
        }
    }
    // The loop is left only through break or ok, never by a return, so the handle is closed on
    // each path. During recursion one handle per level stays open.
    closedir(dir);
    if (!ok)
        VEK_INFO("A fatal error occurred while scanning directory <%s>. Scanning stopped.", directory.c_str());
    return ok;
}

bool FileScanner::processScannedFolder(unsigned rootId, bool force, const VekFilePath& rootDirectory,
                                       FileTypeUtils::MediaClass mediaClass, const VekFilePath& /*absolutePath*/,
                                       const VekFilePath& relativePath, const DisplayPath& displayPath,
                                       const std::string& name, bool changedDir) {
    // The answer concerns the folder's own row only. The contents are scanned in either case,
    // because a change in a file below doesn't show in the folder's row.
    if (_database->IsFileToBeScannedAndInserted(rootId, force, relativePath, 0, 0, true)) {
        if (_database->InsertFile(rootId, relativePath, new XFile(displayPath, name, 0, 0, 0, true)) == 0)
            return false;
    }
    // True is enough here: the calling loop checks for shutdown before its next entry and returns
    // false itself.
    if (mustShutdown())
        return true;
    // A copy, so that the folder's siblings keep the parent's display path.
    DisplayPath inner = displayPath;
    inner.push_back(name);
    return scanDirectory(rootId, force, rootDirectory, mediaClass, relativePath, inner, changedDir);
}

bool FileScanner::processScannedFile(unsigned rootId, bool force, const VekFilePath& absolutePath,
                                     const VekFilePath& handlePath, const DisplayPath& displayPath,
                                     const std::string& name, long dateCreated, long dateModified, unsigned long size,
                                     const std::string& /*unused*/) {
    if (size == 0) {
        VEK_INFO("Skipping file <%s> with size = 0.", absolutePath.c_str());
        return true;
    }
    // False also covers a row that was revived with its old values, which needs no parsing. For a
    // changed file the old row is already gone when this returns true, so leaving without
    // InsertFile leaves the file out of the database.
    if (_database->IsFileToBeScannedAndInserted(rootId, force, handlePath, dateModified, size, false)) {
        auto record = std::make_unique<XFile>(displayPath, name, static_cast<int32_t>(dateCreated),
                                              static_cast<int32_t>(dateModified), static_cast<uint32_t>(size), false);
        // A file that can't be parsed is neither inserted nor counted, but the scan continues.
        if (!addFileTypeInformation(*record, absolutePath))
            return true;
        if (_database->InsertFile(rootId, handlePath, record.release()) == 0)
            return false;
        VEK_DEBUG("File <%s> was added.", absolutePath.c_str());
    }
    // Unchanged files count too, so the number shows progress through the library and not the
    // number of insertions.
    SetFilesScanned(++_filesScanned);
    return true;
}

// Sets the file type on the record and lets the matching parser fill in the rest. False means that
// this one file is dropped; the caller doesn't stop the scan for it.
bool FileScanner::addFileTypeInformation(XFile& record, const VekFilePath& path) {
    const XFileType type = FileTypeUtils::getFileTypeFromExtension(path, FileTypeUtils::MEDIA_CLASS_ANY, true);
    XFile& xfile = record;
    xfile.fileType = type;
    // The lossless MPEG-4 type has no parser of its own yet.
    VEK_ASSERT(xfile.fileType != FILETYPE_ALAC);
    if (type == FILETYPE_UNKNOWN) {
        VEK_WARNING("addFileTypeInfo: Unknown file type for <%s>", path.c_str());
        return false;
    }
    if (type == FILETYPE_INVALID) {
        VEK_ERROR("addFileTypeInfo: got an FILETYPE_INVALID for <%s>", path.c_str());
        return false;
    }
    for (const MusicParser& parser : kMusicParsers) {
        if (parser.type != type)
            continue;
        VEK_INFO("Calling %s <%s>", parser.name, path.c_str());
        const bool parsed = parser.parse(record, path);
        VEK_INFO("%s returned %s for <%s>", parser.name, parsed ? "true" : "false", path.c_str());
        return parsed;
    }
    if (IsParsedPhotoType(type)) {
        VEK_INFO("Calling ParsePhoto <%s>", path.c_str());
        const bool parsed = MediaFileParser::ParsePhoto(record, path, true);
        if (parsed) {
            // Queued only after a successful parse, since the request needs the width and height
            // the parser stored. Without a photo cache the photo is still accepted.
            PhotoCacheDatabase* db = PhotoImporter::PhotoCacheOf(*_database);
            VEK_ASSERT(db);
            if (db)
                db->QueueThumbnailCreation(path, type, record.Photo()->width, record.Photo()->height);
        }
        VEK_INFO("ParsePhoto returned %s for <%s>", parsed ? "true" : "false", path.c_str());
        return parsed;
    }
    VEK_ERROR("addFileTypeInfo: unhandled file type %d for <%s>", static_cast<int>(type), path.c_str());
    VEK_ASSERT(false);
    return false;
}

// Listed files belong to root 0 and have their full path as handle path and no display path. The
// directory walk's filters (hidden names, minimum size, extension) don't apply; only empty files
// are skipped before the database is asked. A file whose stat fails is passed over, while a
// shutdown or failed insert ends the list.
bool FileScanner::Scan(const MusicImporter::Files& files, bool changed) {
    for (const auto& entry : files) {
        if (mustShutdown())
            return false;
        const VekFilePath path(entry.second.first);
        pace(changed);
        struct stat st;
        if (_Port_FileStat(path, &st) != 0) {
            VEK_ERROR("FileScanner::Scan(fileList): error calling stat() on file %s. Skipping it", path.c_str());
            continue;
        }
        if (!processScannedFile(0, false, path, path, {}, LastComponent(path), static_cast<long>(st.st_ctime),
                                static_cast<long>(st.st_mtime), static_cast<unsigned long>(st.st_size), std::string()))
            return false;
    }
    return true;
}
