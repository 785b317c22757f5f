// The local media database's counts and the lookups of files by id and by
// path.

#include "LocalFileDatabase.h"

#include "FileDatabaseSql.h"
#include "SqliteFormat.h"
#include "VekTrace.h"

#include <cstring>

namespace {

// A failed query is traced and then looks like a count of 0, so callers cannot tell an error from
// an empty library.
int countOrZero(DatabaseHandle& handle, const char* sql, const char* operation) {
    int64_t count = 0;
    if (!filedb::QueryInteger(handle, sql, count, __LINE__, __FILE__)) {
        VEK_ERROR("%s: SQL error", operation);
        return 0;
    }
    return static_cast<int>(count);
}

// Changes only A to Z, for instance 'M' (77) to 77 - 65 + 97 = 109, 'm'. The bytes of multi-byte
// UTF-8 characters pass unchanged, and the result does not depend on the locale.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Both strings must have at least length bytes, as the loop does not look for a terminating zero.
// A length of 0 counts as equal.
bool equalIgnoringAsciiCase(const char* a, const char* b, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    }
    return true;
}

}  // namespace

// Counts live records that have the column typical of the medium, MusicName or PhotoTitle. Another
// media type leaves sql null and gives 0 where the assertion does not stop the program.
int LocalFileDatabase::GetXFileCount(XMediaType type) {
    const char* sql = nullptr;
    if (type == XMEDIA_TYPE_MUSIC)
        sql = "select count(*) from XFILES where RevisionDeleted is null AND MusicName is not null AND fileType > 1";
    else if (type == XMEDIA_TYPE_PHOTO)
        sql = "select count(*) from XFILES where RevisionDeleted is null AND PhotoTitle is not null AND fileType > 1";
    else
        VEK_ASSERT(false);
    std::lock_guard<std::mutex> lock(_mutex);
    settleFullUpdate();
    VEK_ASSERT(_isInitialized);
    if (!sql || !_isInitialized)
        return 0;
    DatabaseHandle handle(*GetDatabase());
    return countOrZero(handle, sql, "LocalFileDatabase::GetXFileCount()");
}

// The join yields one row per entry, so this counts live entries and not lists: two lists with 3
// and 5 entries give 8, and an empty list adds nothing.
int LocalFileDatabase::GetCollectionCount(XMediaType type) {
    std::lock_guard<std::mutex> lock(_mutex);
    settleFullUpdate();
    VEK_ASSERT(_isInitialized);
    if (!_isInitialized)
        return 0;
    DatabaseHandle handle(*GetDatabase());
    const SqlFormat sql(
        "select count(*) from LISTS join LISTITEMS on LISTS.Id = LISTITEMS.ListId where LISTS.RevisionDeleted is "
        "null and LISTITEMS.RevisionDeleted is null and MediaType = %d",
        type);
    return countOrZero(handle, sql.Text(), "LocalFileDatabase::GetCollectionCount()");
}

// Builds the full path from the record's FileHandle and, when it has one, the directory of its
// root. path is emptied first and stays empty on failure. type and mediaType may be null; they are
// filled as soon as a record is found, so they can be set even when the method then returns false,
// as for a folder.
bool LocalFileDatabase::GetFilePathById(unsigned id, VekFilePath& path, XFileType* type, XMediaType* mediaType) {
    path = VekFilePath();
    std::lock_guard<std::mutex> lock(_mutex);
    settleFullUpdate();
    if (!_isInitialized) {
        VEK_ASSERT(false);
        return false;
    }
    DatabaseHandle handle(*GetDatabase());
    std::string fileHandle;
    int64_t rootId = 0;
    bool isFolder = false;
    {
        // Only live records: a friend never gets a file that is no longer
        // shared, even by an id it kept.
        const SqlFormat sql("select *, " FILEDB_MEDIA_TYPE_RULE
                            " as MediaType from XFILES where Id = %u and RevisionDeleted is null",
                            FILEDB_MEDIA_TYPE_ARGUMENTS, id);
        DatabaseQuery query(handle, sql.Text());
        if (query.NextRow(__LINE__, __FILE__)) {
            isFolder = query.GetInteger("IsFolder") != 0;
            fileHandle = query.GetString("FileHandle");
            rootId = query.GetInteger64("RootId");
            if (type)
                *type = static_cast<XFileType>(query.GetInteger("FileType"));
            if (mediaType)
                *mediaType = static_cast<XMediaType>(query.GetInteger("MediaType"));
        }
    }
    // fileHandle is still empty when no row came back, so this one test covers an unknown id, a
    // deleted record and a record without a handle.
    if (fileHandle.empty() || isFolder) {
        VEK_INFO("LocalFileDatabase::GetFilePathById(): failed to retrieve XFILE for fileId=%u (rootId=%d and "
                 "isFolder=%d)",
                 id, static_cast<int>(rootId), isFolder);
        return false;
    }
    // A record without a root holds its whole path in FileHandle; GetIdByFilePath() looks such
    // files up the same way when rootless is set.
    if (rootId == 0) {
        path = VekFilePath(fileHandle);
        return true;
    }
    // The root must still be shared as well: a live record under a root marked as deleted gives no
    // path.
    const SqlFormat sql("select * from ROOTS where Id == %lld and Deleted == 0", static_cast<long long>(rootId));
    DatabaseQuery query(handle, sql.Text());
    if (query.NextRow(__LINE__, __FILE__) && *query.GetString("Directory") != '\0') {
        path = VekFilePath(query.GetString("Directory"));
        VekPathUtils::AppendToPath(path, VekFilePath(fileHandle));
        return true;
    }
    VEK_INFO("LocalFileDatabase::GetFilePathById(): failed to retrieve root directory for rootId=%d (fileId=%u)",
             static_cast<int>(rootId), id);
    return false;
}

// The reverse of GetFilePathById(): finds the root that contains the path, cuts it off and looks
// up the rest as FileHandle. 0 means that no file was found. For root "/m/Music/" and path
// "/M/music/x/a.mp3" the root length is 8 without its slash, the character at index 8 is "/", and
// the handle is "x/a.mp3".
unsigned LocalFileDatabase::GetIdByFilePath(const VekUtf8String& filePath, bool rootless, RootType type) {
    std::lock_guard<std::mutex> lock(_mutex);
    settleFullUpdate();
    if (!_isInitialized) {
        VEK_ASSERT(false);
        return 0;
    }
    DatabaseHandle handle(*GetDatabase());
    int64_t rootId = 0;
    std::string fileHandle;
    if (rootless) {
        fileHandle = filePath.ToStdString();
    } else {
        VEK_ASSERT(type != ROOT_TYPE_UNKNOWN);
        const char* path = filePath.GetText();
        const size_t pathLength = std::strlen(path);
        // The root's folder without a closing "/": the path must go on with
        // "/" right there, or "/m/Music" would claim "/m/MusicOld/a.mp3".
        size_t rootDirectoryLength = 0;
        {
            const SqlFormat sql("select * from ROOTS where Deleted == 0 and RootType == %d", type);
            DatabaseQuery query(handle, sql.Text());
            while (query.NextRow(__LINE__, __FILE__)) {
                const char* directory = query.GetString("Directory");
                size_t length = std::strlen(directory);
                // For the root "/" the length drops to 0, and each path that starts with "/" then
                // lies under it.
                if (length > 0 && directory[length - 1] == '/')
                    --length;
                // The length test has to come first, as it keeps the comparison and path[length]
                // inside the string. When both lengths are equal, path[length] is the terminating
                // zero.
                if (length <= pathLength && equalIgnoringAsciiCase(directory, path, length) &&
                    (path[length] == '/' || path[length] == '\0')) {
                    rootId = query.GetInteger64("Id");
                    rootDirectoryLength = length;
                    break;
                }
            }
        }
        if (rootId == 0) {
            VEK_INFO("Filepath <%s> is not under any shared root", path);
            return 0;
        }
        const size_t filePathLength = pathLength;
        VEK_ASSERT(rootDirectoryLength + 1 < filePathLength);
        // Nothing follows the root's folder, so there is no file to look up. "/m/Music/" has 9
        // characters, and 8 + 1 >= 9 returns 0; otherwise the assignment below could start beyond
        // the end of the path.
        if (rootDirectoryLength + 1 >= filePathLength)
            return 0;
        fileHandle.assign(path + rootDirectoryLength + 1);
    }
    // Folders are left out, so the path of a shared subfolder gives 0 as well.
    const SqlFormat sql(
        "select Id from XFILES where RootId = %lld  and FileHandle = '%q' and RevisionDeleted is null and IsFolder "
        "= 0",
        static_cast<long long>(rootId), fileHandle.c_str());
    int64_t id = 0;
    if (!filedb::QueryInteger(handle, sql.Text(), id, __LINE__, __FILE__))
        VEK_ERROR("LocalFileDatabase::GetIdByFilePath(): SQL error");
    return static_cast<unsigned>(id);
}

// The outputs get their defaults, 2 channels and 44100 Hz, before anything can fail, so they are
// usable whatever the result. True only says that the database was initialized: an id without a
// record also returns true, with the defaults in place.
bool LocalFileDatabase::GetMusicFieldsById(unsigned id, unsigned short& channels, unsigned& sampleRate,
                                           XFileUsage& usage, std::string& albumArt) {
    channels = 2;
    sampleRate = 44100;
    usage = XFILE_USAGE_NONE;
    albumArt.clear();
    std::lock_guard<std::mutex> lock(_mutex);
    settleFullUpdate();
    if (!_isInitialized) {
        VEK_ASSERT(false);
        return false;
    }
    DatabaseHandle handle(*GetDatabase());
    const SqlFormat sql(
        "select MusicChannels, MusicSampleRate, Usage, MusicAlbumArt, MusicAlbumArtSize, MusicAlbumArtType from "
        "XFILES where Id = %u",
        id);
    DatabaseQuery query(handle, sql.Text());
    if (query.NextRow(__LINE__, __FILE__)) {
        channels = static_cast<unsigned short>(query.GetInteger("MusicChannels"));
        sampleRate = static_cast<unsigned>(query.GetInteger64("MusicSampleRate"));
        usage = static_cast<XFileUsage>(query.GetInteger("Usage"));
        albumArt = query.GetString("MusicAlbumArt");
    }
    return true;
}
