#pragma once
// The photo cache "ServerPhotoCache.db": scaled copies of the user's photos
// at the sizes friends' players ask for. Its thread makes the two standard
// thumbnails (360 and 120 pixels on the longer side) of every queued photo
// and trims the stored images, least recently used first, when they outgrow
// MaxPhotoServerCacheMBytes; GetCachedImage answers a player's request from
// a stored copy, a larger copy scaled down or the photo itself, and keeps
// results above 360 pixels for the next request.
//
// Rows are found by the photo path's hash and the path itself; a row is a
// stored image (ImageData, at most 256 KiB) or a reference to a thumbnail
// file that already holds that size (ThumbPath).
//
// Locking: one mutex guards the queue, the initialized flag and every
// lookup; a lookup holds it for its whole work, conversions included, and
// the thread holds it while it makes one request's thumbnails. The running
// total of stored KiB, the trim request and the last trim time have a lock
// of their own, so that the trim (which runs without the main mutex) and the
// inserts agree on the total. Lock order: main mutex, then the total's lock.

#include "Pacer.h"
#include "PhotoImageSource.h"
#include "PhotoUtils.h"
#include "Processor.h"
#include "SqliteDatabase.h"
#include "VekFilePath.h"
#include "XFileEnums.h"
#include "XProfile.h"

#include <cstdint>
#include <deque>
#include <mutex>

struct ThumbnailCreationRequest {
    VekFilePath _path;       // the photo
    VekFilePath _thumbPath;  // an existing 360-pixel thumbnail file of it, or empty
    XFileType _fileType = FILETYPE_INVALID;
    // With a thumbnail file, the thumbnail's size, otherwise the photo's.
    uint32_t _width = 0;
    uint32_t _height = 0;
};

class PhotoCacheDatabase : public Processor, public SqliteDatabase, public PhotoImageSource {
public:
    static constexpr int32_t kSchemaVersion = 4;
    static constexpr const char* kFileName = "ServerPhotoCache.db";
    // Images above this size are never stored.
    static constexpr uint32_t kMaxStoredImageBytes = 262144;
    // Longer sides of the standard thumbnails.
    static constexpr uint32_t kLargeThumbnail = 360;
    static constexpr uint32_t kSmallThumbnail = 120;
    // At most one trim in this many seconds.
    static constexpr int32_t kTrimIntervalSeconds = 120;
    // The thread's sleep when there is nothing to do.
    static constexpr long kCycleSeconds = 60;

    // `parent` is the file server, which registers the cache as its
    // sub-processor; the file lives in `databaseFolder`.
    PhotoCacheDatabase(Processor* parent, const VekFilePath& databaseFolder);
    ~PhotoCacheDatabase() override;

    // Opens or creates the file and reads the total of stored images.
    bool Initialize() override;
    bool IsInitialized();
    bool Process(int threadIndex) override;

    // Queue a photo for its thumbnails; returns at once.
    void QueueThumbnailCreation(const VekFilePath& path, const VekFilePath& thumbPath, XFileType fileType,
                                uint32_t width, uint32_t height);
    void QueueThumbnailCreation(const VekFilePath& path, XFileType fileType, uint32_t width, uint32_t height);
    // Requests not yet taken by the thread.
    size_t GetQueuedRequestCount();

    // The photo at `path` (of type `fileType`) as the player's profile takes
    // it; null, with length 0, when nothing is cached and the photo cannot be
    // read.
    PhotoUtils::Bytes GetCachedImage(const VekFilePath& path, XFileType fileType, const XPhotoProfile& profile,
                                     uint32_t& length) override;

    // The stored images' total in KiB as the cache counts it.
    int64_t GetStoredKiB();

protected:
    bool InitializeTables(DatabaseHandle& handle) override;

    // One turn of the thread's work, for the loop and for tests: makes the
    // thumbnails of the first queued request (false when there was none).
    bool processNextRequest();
    // Trims when a trim was requested and the last one is old enough.
    void trimIfDue();

    // The caller holds the main mutex.
    bool insertImageAsBlob(int32_t hash, const VekFilePath& path, XFileType fileType, uint32_t width,
                           uint32_t height, const uint8_t* blob, uint32_t blobSize, bool respectMaximum);
    bool insertImageFileRef(int32_t hash, const VekFilePath& path, const VekFilePath& thumbPath, XFileType fileType,
                            uint32_t width, uint32_t height);
    void processThumbnailCreationRequest(const ThumbnailCreationRequest& request);

    static int32_t HashPath(const VekFilePath& path);

private:
    bool lookupExactSize(DatabaseHandle& handle, int32_t hash, const VekFilePath& path,
                         const XPhotoProfile& profile, PhotoUtils::Bytes& image, uint32_t& length);
    bool convertLargerCopy(DatabaseHandle& handle, int32_t hash, const VekFilePath& path,
                           const XPhotoProfile& profile, PhotoUtils::Converted& result);
    void markUsed(DatabaseHandle& handle, int64_t id);
    // The row of that photo, type and size: its id and the KiB its stored
    // image counts in the total (0 for a file reference).
    bool findRow(DatabaseHandle& handle, int32_t hash, const VekFilePath& path, XFileType fileType, uint32_t width,
                 uint32_t height, int64_t& id, int64_t& storedKiB);
    bool storeConverted(int32_t hash, const VekFilePath& path, const PhotoUtils::Converted& image,
                        bool respectMaximum);
    // Recomputes the running total from the file; the caller holds _totalMutex.
    bool readStoredTotal(DatabaseHandle& handle);
    uint64_t maximumKiB() const;

    std::mutex _mutex;
    bool _isInitialized = false;
    VekFilePath _databasePath;
    Processor* _parent;
    std::deque<ThumbnailCreationRequest> _requests;

    std::mutex _totalMutex;
    int64_t _storedKiB = -1;  // -1 until first read from the file
    bool _trimRequested = false;
    int32_t _lastTrim;  // seconds since 1970

    Pacer _pacer;
};
