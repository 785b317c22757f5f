/*
 * Keeps scaled copies of photos in an SQLite table and gives them out by path and size profile. A
 * caller asks for an image, which is looked up, scaled from a larger stored copy or converted from
 * the file, or queues a thumbnail request for the processor thread. An image is held as a blob or
 * as a reference to a thumbnail file; only blobs count towards the stored total. `_mutex` guards
 * the queue and the lookups, `_totalMutex` the total and the trim; where both are needed, `_mutex`
 * comes first. Initialize() must succeed before images are asked for.
 */
#include "PhotoCacheDatabase.h"

#include "ConfigManager.h"
#include "FileDatabaseSql.h"
#include "FileTypeUtils.h"
#include "RandomUtils.h"
#include "SqliteFormat.h"
#include "VekTrace.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <thread>

using filedb::Now;

// A broken expectation traced with the expression as the cache names it.
#define PHOTOCACHE_ASSERT(cond, text)                                                                  \
    do {                                                                                               \
        if (!(cond))                                                                                   \
            VekTrace::Trace(VekTrace::kError, __FILE__, __LINE__, "Assertion failure <%s>", text);     \
    } while (0)

namespace {

// Stored rows hold hashes made with this seed; with another one the lookups would no longer find
// them.
constexpr uint32_t kPathHashSeed = 0x811C9DC5;
// File references have no ImageData and are left out, since their bytes lie outside the database.
constexpr const char* kStoredTotalSql = "SELECT SUM(ScaledSize) / 1024  from PHOTOCACHE where ImageData is not null";
// Spliced into both the sum and the delete of the trim, so that the two speak of the same rows.
// Rows that are mere references do not set this date.
constexpr const char* kOldestStoredDate =
    "(select MIN(DateChanged) from PHOTOCACHE where ImageData is not null)";

// The standard thumbnails: JPEG, the longer side at most `size`.
XPhotoProfile thumbnailProfile(uint32_t size) {
    XPhotoProfile profile;
    profile.maxWidth = size;
    profile.maxHeight = size;
    profile.fileFormatsSupported = {FILETYPE_JPEG};
    return profile;
}

// " IN (129,118)"
std::string typeClause(const std::vector<XFileType>& types) {
    // An empty list would give " IN ()", which matches nothing; GetCachedImage skips the exact
    // lookup in that case.
    std::string clause = " IN (";
    for (size_t i = 0; i < types.size(); ++i) {
        if (i > 0)
            clause += ",";
        clause += std::to_string(static_cast<int>(types[i]));
    }
    return clause + ")";
}

// Exactly `size` bytes of the file, or nothing.
bool readWholeFile(const char* path, uint32_t size, PhotoUtils::Bytes& bytes) {
    struct stat st;
    if (_Port_FileStat(path, &st) != 0 || st.st_size < static_cast<off_t>(size))
        return false;
    FILE* file = _Port_fopen(path, _Port_fopen_read, _Port_file_type_regular);
    if (file == nullptr)
        return false;
    // Read into a buffer of its own first, so the caller's bytes are replaced only after a
    // complete read.
    PhotoUtils::Bytes buffer(new uint8_t[size]);
    const size_t read = fread(buffer.get(), 1, size, file);
    fclose(file);
    if (read != size)
        return false;
    bytes = std::move(buffer);
    return true;
}

}  // namespace

// One thread works off the queue, which is why Process() expects index 0. The last trim is counted
// from construction, so the first one comes kTrimIntervalSeconds later at the earliest.
PhotoCacheDatabase::PhotoCacheDatabase(Processor* parent, const VekFilePath& databaseFolder)
    : Processor("ServerPhotoCache", 1),
      _databasePath(databaseFolder),
      _parent(parent),
      _lastTrim(Now()),
      _pacer(10, 50) {
    VekPathUtils::AppendToPath(_databasePath, VekFilePath(kFileName));
}

PhotoCacheDatabase::~PhotoCacheDatabase() = default;

// The hash narrows a search through the index. Different paths can share one, so the queries by
// hash compare FilePath as well.
int32_t PhotoCacheDatabase::HashPath(const VekFilePath& path) {
    return static_cast<int32_t>(hashlittle(path.c_str(), static_cast<size_t>(path.GetLength()), kPathHashSeed));
}

bool PhotoCacheDatabase::Initialize() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_isInitialized) {
        // A repeated call changes nothing and still reports success.
        VEK_ERROR("PhotoCacheDatabase::Initialize() invoked more than once!");
        return true;
    }
    if (!InitializeDatabase(_databasePath, kSchemaVersion)) {
        VEK_ERROR("PhotoCacheDatabase::Initialize() failed to InitializeDatabase()");
        return false;
    }
    {
        // The total has to be known before an insert is weighed against the maximum. If it cannot
        // be read, the error is traced and the cache opens all the same.
        DatabaseHandle handle(*GetDatabase());
        std::lock_guard<std::mutex> totalLock(_totalMutex);
        if (!readStoredTotal(handle))
            VEK_ERROR("PhotoCacheDatabase::Initialize(): SQL error reading the stored total");
    }
    // Set while `_mutex` is still held, so Process() finds it true once its IsInitialized() call
    // gets the lock.
    _isInitialized = true;
    // Qualified on purpose: the class's own IsInitialized() would lock `_mutex` a second time in
    // this thread and hang.
    if (!Processor::IsInitialized())
        Processor::Initialize();
    return true;
}

bool PhotoCacheDatabase::IsInitialized() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _isInitialized;
}

bool PhotoCacheDatabase::InitializeTables(DatabaseHandle& handle) {
    VEK_INFO("PhotoCacheDatabase::InitializeTables:  start (new database)");
    // A row holds its image either in ImageData or in the file that ThumbPath names, and the
    // writers here keep the other column null. No constraint makes rows unique: that rests on the
    // findRow() call before each insert.
    static const char* const kTables[] = {
        "create table if not exists PHOTOCACHE ( Id integer primary key autoincrement not null, FileHash integer "
        "not null, FilePath text not null, DateChanged integer not null, ScaledType integer not null, ScaledWidth "
        "integer not null, ScaledHeight integer not null, ScaledSize integer not null, ThumbPath text, ImageData "
        "blob )",
        "create index if not exists FILEHASH_INDEX on PHOTOCACHE( FileHash )",
    };
    for (const char* sql : kTables) {
        if (!handle.Execute(sql, __LINE__, __FILE__)) {
            VEK_ERROR("SQL error");
            return false;
        }
    }
    return true;
}

// The caller holds `_totalMutex`. On failure the old total stays in place.
bool PhotoCacheDatabase::readStoredTotal(DatabaseHandle& handle) {
    const int total = handle.GetQueryCount(kStoredTotalSql);
    if (total < 0)
        return false;
    _storedKiB = total;
    return true;
}

int64_t PhotoCacheDatabase::GetStoredKiB() {
    std::lock_guard<std::mutex> lock(_totalMutex);
    return _storedKiB;
}

// Without a configuration the class default applies. The value is widened before it is multiplied,
// as 4194304 MB times 1024 would already wrap 32 bits to 0.
uint64_t PhotoCacheDatabase::maximumKiB() const {
    const uint32_t megabytes =
        TheConfig != nullptr ? TheConfig->GetXmlDefaults().ClientConfig.MaxPhotoServerCacheMBytes
                             : ClientConfigClass().MaxPhotoServerCacheMBytes;
    return uint64_t{megabytes} * 1024;
}

// Names a thumbnail file that already exists, so that it can be stored as a reference. The
// assertion only traces: a request that breaks it is queued all the same.
void PhotoCacheDatabase::QueueThumbnailCreation(const VekFilePath& path, const VekFilePath& thumbPath,
                                                XFileType fileType, uint32_t width, uint32_t height) {
    PHOTOCACHE_ASSERT(!path.IsEmpty() && !thumbPath.IsEmpty() && (fileType > 0) && width && height,
                      "!_path.isEmpty() && !_thumbPath.isEmpty() && (_fileType > 0) && _width && _height");
    std::lock_guard<std::mutex> lock(_mutex);
    _requests.push_back(ThumbnailCreationRequest{path, thumbPath, fileType, width, height});
}

// The empty thumbnail path makes the worker scale the photo itself.
void PhotoCacheDatabase::QueueThumbnailCreation(const VekFilePath& path, XFileType fileType, uint32_t width,
                                                uint32_t height) {
    PHOTOCACHE_ASSERT(!path.IsEmpty() && (fileType > 0) && width && height,
                      "!_path.isEmpty() && (_fileType > 0) && _width && _height");
    std::lock_guard<std::mutex> lock(_mutex);
    _requests.push_back(ThumbnailCreationRequest{path, VekFilePath(), fileType, width, height});
}

size_t PhotoCacheDatabase::GetQueuedRequestCount() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _requests.size();
}

// Works off the queue before anything else and trims only when it is empty, so a long queue delays
// the trim. Returns false only when the database was not initialized.
bool PhotoCacheDatabase::Process(int threadIndex) {
    VEK_INFO("PhotoCacheDatabase:Process() starts");
    VEK_ASSERT(0 == threadIndex);
    if (!IsInitialized()) {
        VEK_ASSERT(IsInitialized());
        return false;
    }
    while (!MustShutdown()) {
        _pacer.PaceMe();
        if (processNextRequest())
            continue;
        trimIfDue();
        // Queueing a request does not wake this wait: one that arrives now is taken up after at
        // most the rest of the cycle.
        if (WaitMustShutdownOrTimeout(kCycleSeconds))
            break;
    }
    VEK_INFO("PhotoCacheDatabase::Process() returns");
    return true;
}

bool PhotoCacheDatabase::processNextRequest() {
    // Held through the whole conversion. It keeps the reference to the front request valid, and it
    // makes lookups and queue calls wait while a thumbnail is being made.
    std::lock_guard<std::mutex> lock(_mutex);
    if (_requests.empty())
        return false;
    processThumbnailCreationRequest(_requests.front());
    _requests.pop_front();
    return true;
}

void PhotoCacheDatabase::trimIfDue() {
    std::unique_lock<std::mutex> lock(_totalMutex);
    // Both conditions must hold: an insert was turned away for lack of room, and the last trim is
    // long enough ago.
    if (!_trimRequested || Now() - _lastTrim < kTrimIntervalSeconds)
        return;
    const int64_t maximum = static_cast<int64_t>(maximumKiB());
    // Trims to a tenth below the maximum, so that the next few inserts do not ask for another trim
    // at once. A maximum of 102400 KiB gives 102400 - 10240 = 92160.
    const int64_t target = maximum - maximum / 10;
    DatabaseHandle handle(*GetDatabase());
    const std::string sumSql =
        std::string("SELECT SUM(ScaledSize) / 1024 from PHOTOCACHE where DateChanged = ") + kOldestStoredDate;
    const std::string deleteSql = std::string("delete from PHOTOCACHE where DateChanged = ") + kOldestStoredDate;
    // The count ends the loop when no blob is left to delete, even if the total is still at the
    // target, as with a maximum of 0.
    while (_storedKiB >= target && handle.GetQueryCount("select count(*) from PHOTOCACHE where ImageData is not null") > 0) {
        VEK_DEBUG("PhotoCacheDatabase: trimming %d KiB of the least recently used photos",
                  handle.GetQueryCount(sumSql.c_str()));
        // Every row of the oldest date goes, file references included; the
        // total is then read again, so that it counts exactly what is stored.
        if (!handle.Execute(deleteSql.c_str(), __LINE__, __FILE__) || !readStoredTotal(handle)) {
            VEK_ERROR("PhotoCacheDatabase: SQL error while trimming the cache");
            break;
        }
        // Inserts wait for the lock; the pause lets lookups through.
        lock.unlock();
        // `_totalMutex` is free during this sleep, so inserts may change the total; the loop
        // condition looks at it again under the lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        lock.lock();
    }
    // Cleared after an error as well. The next insert turned away asks again, and is served once
    // the interval has passed.
    _trimRequested = false;
    _lastTrim = Now();
}

// Finds the row for exactly this path, type and size. `storedKiB` is what the row adds to the
// total, 0 for a file reference, so that a caller replacing the image can take it off. Both
// writers call it with `_totalMutex` held.
bool PhotoCacheDatabase::findRow(DatabaseHandle& handle, int32_t hash, const VekFilePath& path, XFileType fileType,
                                 uint32_t width, uint32_t height, int64_t& id, int64_t& storedKiB) {
    const SqlFormat sql(
        "select Id, ScaledSize, ImageData is not null as Stored from PHOTOCACHE where FileHash = %d and ScaledType = "
        "%d and ScaledWidth = %d and ScaledHeight = %d and FilePath = '%q'",
        hash, fileType, width, height, path.c_str());
    DatabaseQuery query(handle, sql.Text());
    if (!query.NextRow(__LINE__, __FILE__))
        return false;
    id = query.GetInteger64("Id");
    storedKiB = query.GetInteger("Stored") ? query.GetInteger("ScaledSize") / 1024 : 0;
    return true;
}

// Stores an image in the database, over the existing row if there is one. With `respectMaximum` a
// new row that would bring the total to the maximum is turned away and a trim is asked for; an
// existing row is updated whatever the total is. A hash of 0 counts as a missing argument. The
// blob is only read, and stays the caller's.
bool PhotoCacheDatabase::insertImageAsBlob(int32_t hash, const VekFilePath& path, XFileType fileType,
                                           uint32_t width, uint32_t height, const uint8_t* blob, uint32_t blobSize,
                                           bool respectMaximum) {
    VEK_ASSERT(hash && (fileType > 0) && width && height && blob && blobSize);
    if (!hash || fileType <= 0 || !width || !height || !blob || !blobSize || blobSize > kMaxStoredImageBytes)
        return false;
    VEK_DEBUG("PhotoCacheDatabase::insertImageAsBlob():  Path (%s) Type=%d [ %d x %d ] ScaledSize=%d", path.c_str(),
              fileType, width, height, blobSize);
    DatabaseHandle handle(*GetDatabase());
    // Held from the search to the write, so that no other writer can add the same row in between
    // and the total moves together with the table.
    std::lock_guard<std::mutex> totalLock(_totalMutex);
    // Whole KiB, rounded down as in findRow(): replacing 1500 bytes by 2500 moves the total by 2 -
    // 1 = 1.
    const int64_t addedKiB = blobSize / 1024;
    int64_t id = 0;
    int64_t oldKiB = 0;
    bool ok = false;
    // The update clears ThumbPath because lookupExactSize() looks at that column first and would
    // go on reading the old file.
    if (findRow(handle, hash, path, fileType, width, height, id, oldKiB)) {
        // The row's old image leaves the total, the new one joins it.
        const SqlFormat update(
            "update PHOTOCACHE set DateChanged = %d, ScaledSize = %d, ThumbPath = null, ImageData = ? where Id = "
            "%lld",
            Now(), blobSize, static_cast<long long>(id));
        ok = handle.BindBlobAndExecute(update.Text(), blob, static_cast<int>(blobSize));
        if (ok)
            _storedKiB += addedKiB - oldKiB;
    } else if (respectMaximum && uint64_t(_storedKiB + addedKiB) >= maximumKiB()) {
        // The trim makes room; the configured maximum stays as it is.
        _trimRequested = true;
    } else {
        const SqlFormat insert(
            "insert into PHOTOCACHE ( FileHash, FilePath, DateChanged, ScaledType, ScaledWidth, ScaledHeight, "
            "ScaledSize, ImageData) values (%d, '%q', %d, %d, %d, %d, %d, ?)",
            hash, path.c_str(), Now(), fileType, width, height, blobSize);
        // The image goes in through the `?` placeholder; only the path and the numbers are part of
        // the SQL text.
        ok = handle.BindBlobAndExecute(insert.Text(), blob, static_cast<int>(blobSize));
        if (ok)
            _storedKiB += addedKiB;
    }
    if (!ok)
        VEK_ERROR("PhotoCacheDatabase::insertImageAsBlob(): SQL error");
    return ok;
}

// Stores a reference to a thumbnail file instead of its bytes. The maximum is not asked about,
// since a reference adds nothing to the total.
bool PhotoCacheDatabase::insertImageFileRef(int32_t hash, const VekFilePath& path, const VekFilePath& thumbPath,
                                            XFileType fileType, uint32_t width, uint32_t height) {
    VEK_ASSERT(hash && (fileType > 0) && width && height);
    if (!hash || fileType <= 0 || !width || !height)
        return false;
    VEK_DEBUG("PhotoCacheDatabase::insertImageFileRef():  Path (%s) Thumbnail(%s) Type=%d [ %d x %d ]", path.c_str(),
              thumbPath.c_str(), fileType, width, height);
    struct stat st;
    // An empty file is of no use as an image, and a size beyond 32 bits would not survive the cast
    // below.
    if (_Port_FileStat(thumbPath, &st) != 0 || st.st_size <= 0 || st.st_size > INT32_MAX) {
        VEK_ERROR("PhotoCacheDatabase::insertImageFileRef(): error calling stat() on thumbnail %s. Skipping it",
                  thumbPath.c_str());
        return false;
    }
    // Goes into ScaledSize, which lookupExactSize() later takes as the number of bytes to read
    // from the thumbnail file.
    const auto size = static_cast<int32_t>(st.st_size);
    DatabaseHandle handle(*GetDatabase());
    std::lock_guard<std::mutex> totalLock(_totalMutex);
    int64_t id = 0;
    int64_t oldKiB = 0;
    bool ok = false;
    // Setting ImageData to NULL is what takes the row out of the stored total, so its old share is
    // subtracted here too.
    if (findRow(handle, hash, path, fileType, width, height, id, oldKiB)) {
        // A stored image that becomes a reference leaves the total.
        const SqlFormat update(
            "update PHOTOCACHE set DateChanged = %d, ScaledSize = %d, ThumbPath = '%q', ImageData = NULL where Id = "
            "%lld",
            Now(), size, thumbPath.c_str(), static_cast<long long>(id));
        ok = handle.Execute(update.Text(), __LINE__, __FILE__);
        if (ok)
            _storedKiB -= oldKiB;
    } else {
        const SqlFormat insert(
            "insert into PHOTOCACHE ( FileHash, FilePath, DateChanged, ScaledType, ScaledWidth, ScaledHeight, "
            "ScaledSize, ThumbPath) values (%d, '%q', %d, %d, %d, %d, %d, '%q')",
            hash, path.c_str(), Now(), fileType, width, height, size, thumbPath.c_str());
        // `_storedKiB` stays as it is, because the new row has no blob.
        ok = handle.Execute(insert.Text(), __LINE__, __FILE__);
    }
    if (!ok)
        VEK_ERROR("PhotoCacheDatabase::insertImageFileRef(): SQL error");
    return ok;
}

bool PhotoCacheDatabase::storeConverted(int32_t hash, const VekFilePath& path, const PhotoUtils::Converted& image,
                                        bool respectMaximum) {
    // The row gets the type and size the conversion really produced, not the limits of the
    // profile; lookupExactSize() relies on that.
    return insertImageAsBlob(hash, path, image.type, image.width, image.height, image.bytes.get(), image.count,
                             respectMaximum);
}

// Makes up to two standard sizes from one request. A finished large thumbnail is stored by
// reference, and the small one is made from it. A photo no larger than the large size gets just a
// small copy, or none if it is already that small. A larger photo is scaled to the large size, and
// the small copy is made from that result. The caller holds `_mutex`. These copies are stored
// without regard to the maximum.
void PhotoCacheDatabase::processThumbnailCreationRequest(const ThumbnailCreationRequest& request) {
    static const XPhotoProfile kLarge = thumbnailProfile(kLargeThumbnail);
    static const XPhotoProfile kSmall = thumbnailProfile(kSmallThumbnail);
    const uint32_t longest = std::max(request._width, request._height);
    const int32_t hash = HashPath(request._path);
    XFileType photoType = request._fileType;

    if (!request._thumbPath.IsEmpty() && longest == kLargeThumbnail) {
        if (insertImageFileRef(hash, request._path, request._thumbPath, request._fileType, request._width,
                               request._height)) {
            // The thumbnail file is the source here, which spares decoding the full photo. A
            // failure costs only the small copy; the reference stays.
            PhotoUtils::Converted small;
            if (PhotoUtils::ConvertWithProfile(request._thumbPath, request._fileType, kSmall, small))
                storeConverted(hash, request._path, small, false);
            return;
        }
        // Without the thumbnail file, the photo itself is scaled, read as
        // its extension says.
        photoType = FileTypeUtils::getFileTypeFromExtension(request._path, FileTypeUtils::MEDIA_CLASS_PHOTO, true);
        if (photoType <= 0)
            return;
    } else if (longest <= kLargeThumbnail) {
        // The photo is already no larger than the smallest thumbnail, so there is nothing to make.
        if (longest <= kSmallThumbnail)
            return;
        PhotoUtils::Converted small;
        if (PhotoUtils::ConvertWithProfile(request._path, photoType, kSmall, small))
            storeConverted(hash, request._path, small, false);
        return;
    }

    PhotoUtils::Converted large;
    // Without the large image there is no source for the small one, so both are given up.
    if (!PhotoUtils::ConvertWithProfile(request._path, photoType, kLarge, large))
        return;
    storeConverted(hash, request._path, large, false);
    if (longest <= kSmallThumbnail)
        return;
    // Made from the large image in memory, so the photo file is decoded once for both sizes. It
    // does not depend on whether the large one could be stored.
    PhotoUtils::Converted small;
    if (PhotoUtils::ConvertWithProfile(large.bytes.get(), large.count, kSmall, small))
        storeConverted(hash, request._path, small, false);
}

// The trim deletes the oldest DateChanged first, so this refresh is what makes it drop the photos
// unused for longest. The result is ignored: the image has already been read.
void PhotoCacheDatabase::markUsed(DatabaseHandle& handle, int64_t id) {
    const SqlFormat update("update PHOTOCACHE set DateChanged = %d where Id = %lld", Now(),
                           static_cast<long long>(id));
    handle.Execute(update.Text(), __LINE__, __FILE__);
}

// Finds a stored copy that fills the profile's box: one side equals its limit and the other stays
// within. For a box of 640 x 640, copies of 640 x 480 and 480 x 640 match, and 320 x 240 does not.
// `length` and the date of last use are set only on success.
bool PhotoCacheDatabase::lookupExactSize(DatabaseHandle& handle, int32_t hash, const VekFilePath& path,
                                         const XPhotoProfile& profile, PhotoUtils::Bytes& image, uint32_t& length) {
    const std::string types = typeClause(profile.fileFormatsSupported);
    const SqlFormat sql(
        "select Id, ScaledSize, ThumbPath, ImageData from PHOTOCACHE where FileHash = %d and ((ScaledWidth = %d and "
        "ScaledHeight <= %d) or (ScaledWidth <= %d and ScaledHeight = %d)) and ScaledType %s and FilePath = '%q'",
        hash, profile.maxWidth, profile.maxHeight, profile.maxWidth, profile.maxHeight, types.c_str(), path.c_str());
    int64_t id = 0;
    {
        DatabaseQuery query(handle, sql.Text());
        if (!query.NextRow(__LINE__, __FILE__))
            return false;
        id = query.GetInteger64("Id");
        const int32_t scaledSize = query.GetInteger("ScaledSize");
        // A non-null ThumbPath marks a reference. If its file is gone or shorter than recorded,
        // the lookup fails and GetCachedImage goes on to a conversion.
        if (!query.IsNull("ThumbPath", false)) {
            if (scaledSize <= 0 || !readWholeFile(query.GetString("ThumbPath"), uint32_t(scaledSize), image))
                return false;
            length = uint32_t(scaledSize);
        } else {
            const void* blobData = nullptr;
            int blobSize = 0;
            const bool blobOk = query.GetBlob("ImageData", blobData, blobSize);
            VEK_ASSERT(blobOk);
            VEK_ASSERT((blobSize > 0) && (blobSize == scaledSize));
            PHOTOCACHE_ASSERT(blobData != nullptr, "blobData != NULL");
            if (!blobOk || blobSize <= 0 || blobData == nullptr)
                return false;
            // Copied while the query is still open, as the blob data belongs to it; the inner
            // scope then closes the query before markUsed() writes to the same table.
            image.reset(new uint8_t[blobSize]);
            std::copy_n(static_cast<const uint8_t*>(blobData), blobSize, image.get());
            length = uint32_t(blobSize);
        }
    }
    markUsed(handle, id);
    return true;
}

// Scales a stored copy down to the profile. One side at or above its limit is enough: the copy
// then has to shrink, or keep its size, to fit the box. The narrowest such copy is taken, as the
// cheapest to decode, and no other is tried if it fails.
bool PhotoCacheDatabase::convertLargerCopy(DatabaseHandle& handle, int32_t hash, const VekFilePath& path,
                                           const XPhotoProfile& profile, PhotoUtils::Converted& result) {
    const SqlFormat sql(
        "select ScaledType, ThumbPath, ImageData from PHOTOCACHE where FileHash = %d and (ScaledWidth >= %d or "
        "ScaledHeight >= %d) and FilePath = '%q' order by ScaledWidth",
        hash, profile.maxWidth, profile.maxHeight, path.c_str());
    DatabaseQuery query(handle, sql.Text());
    if (!query.NextRow(__LINE__, __FILE__))
        return false;
    if (!query.IsNull("ThumbPath", false)) {
        // A file is converted by the type its row records, while the blob below is handed over
        // without one.
        const auto type = static_cast<XFileType>(query.GetInteger("ScaledType"));
        return PhotoUtils::ConvertWithProfile(VekFilePath(query.GetString("ThumbPath")), type, profile, result);
    }
    const void* blob = nullptr;
    int size = 0;
    return query.GetBlob("ImageData", blob, size) && size > 0 &&
           PhotoUtils::ConvertWithProfile(static_cast<const uint8_t*>(blob), uint32_t(size), profile, result);
}

// Tries the cheapest source first: a stored copy of the right size, then a larger stored copy,
// then the photo file itself. Returns null, with `length` 0, when all of them fail. The caller
// owns the bytes returned.
PhotoUtils::Bytes PhotoCacheDatabase::GetCachedImage(const VekFilePath& path, XFileType fileType,
                                                     const XPhotoProfile& profile, uint32_t& length) {
    length = 0;
    const int32_t hash = HashPath(path);
    // Held to the end, conversion included, so calls from several threads and the thumbnail worker
    // take turns.
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_isInitialized) {
        VEK_ASSERT(false);
        return nullptr;
    }
    DatabaseHandle handle(*GetDatabase());
    const std::vector<XFileType>& fileFormatsSupported = profile.fileFormatsSupported;
    VEK_ASSERT(fileFormatsSupported.size() > 0);
    PhotoUtils::Bytes image;
    if (!fileFormatsSupported.empty() && lookupExactSize(handle, hash, path, profile, image, length))
        return image;

    // Only this path stores with the maximum respected, and only results beyond the large
    // thumbnail size.
    PhotoUtils::Converted result;
    if (!convertLargerCopy(handle, hash, path, profile, result) &&
        !PhotoUtils::ConvertWithProfile(path, fileType, profile, result))
        return nullptr;
    // Smaller sizes come from the thumbnail queue.
    if (std::max(result.width, result.height) > kLargeThumbnail)
        storeConverted(hash, path, result, true);
    // The outcome of the store is not looked at: an image turned away for lack of room still goes
    // to the caller.
    length = result.count;
    return std::move(result.bytes);
}
