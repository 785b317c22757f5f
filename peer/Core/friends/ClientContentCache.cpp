/*
 * Sets up the store of friends' media bytes and runs its thread, which serves pending plays,
 * stores queued blocks and cleans up when idle. Initialize opens the database and removes
 * unconfirmed rows; Process then loops until shutdown. Blocks enter through
 * queueOrDropWriteRequest and leave one per turn, oldest first, so a transfer's queued inserts are
 * handled before its close or abort. The queue and its byte count share one mutex, while the
 * database has another.
 */
#include "ClientContentCache.h"

#include "ClientDatabaseSql.h"
#include "FriendLinkRequests.h"
#include "VekPortC.h"
#include "VekTrace.h"

#include <chrono>
#include <random>
#include <thread>

namespace {

// SEGMENTS and TFSEGMENTS share their columns.
#define CONTENT_SEGMENT_COLUMNS                                                                             \
    "( Id integer primary key not null, PeerId integer not null, RemoteId integer not null, "              \
    "DateAdded integer not null, DateUsed integer not null, FileSize integer, Offset integer not null, " \
    "Size integer not null, Data blob )"

// The creation statements of a new file, in the order they run.
const char* const kContentSchema[] = {
    "create table if not exists SEGMENTS " CONTENT_SEGMENT_COLUMNS,
    "create index if not exists SEGMENTS_PEERID_REMOTEID_INDEX on SEGMENTS( PeerId, RemoteId )",
    "create table if not exists TFSEGMENTS " CONTENT_SEGMENT_COLUMNS,
    "create index if not exists TFSEGMENTS_PEERID_REMOTEID_INDEX on TFSEGMENTS( PeerId, RemoteId )",
    "create table if not exists PHOTOCACHE ( Id integer primary key not null, PeerId integer not null, "
    "RemoteId integer not null, Width integer not null, Height integer not null, DateAdded integer not null, "
    "DateUsed integer not null, FileSize integer, Offset integer not null, Size integer not null, Data blob )",
    "create index if not exists PHOTOCACHE_PEERID_REMOTEID_WIDTH_HEIGHT_INDEX on PHOTOCACHE( PeerId, RemoteId, "
    "Width, Height )",
    "create table if not exists PEERS ( Id integer primary key not null, PeerId integer not null, "
    "DatabaseSignature integer not null )",
};

#undef CONTENT_SEGMENT_COLUMNS

// How long the thread rests when a turn found nothing to do.
constexpr std::chrono::milliseconds kIdleSleep(100);

}  // namespace

// The thread count of 1 passed to Processor matters: with a second thread, blocks of one transfer
// could be stored after its close, and _failedTransfers would change without a lock.
ClientContentCache::ClientContentCache(FriendLinkRequests& manager, ClientCache& clientCache,
                                       const VekFilePath& databaseFolder, unsigned long maxCacheSizeMB,
                                       uint32_t zdpReceiveTimeoutMs)
    : Processor("ClientContentCache", 1),
      _clientProcessorManager(manager),
      _clientCache(clientCache),
      _maxCacheSizeMB(maxCacheSizeMB),
      _databaseFolder(databaseFolder),
      _databasePath(databaseFolder),
      _backgroundWorker(std::make_unique<ContentCacheBackgroundWorker>(*this)),
      _zdpReceiveTimeoutMs(zdpReceiveTimeoutMs),
      _sinkAnchor(std::make_shared<SinkAnchor>()) {
    _sinkAnchor->cache = this;
    // _databasePath starts as a copy of the folder and becomes the file's full path here;
    // _databaseFolder keeps the bare folder.
    VekPathUtils::AppendToPath(_databasePath, VekFilePath(kFileName));
    // Request ids start at a random place so that answers meant for an
    // earlier run are unlikely to match.
    std::minstd_rand random(_Port_GetMilliSeconds());
    // Zero is drawn again. A second draw of 1 gives 1 / 2 = 0, and a product that is a multiple of
    // 2^32 also wraps to 0.
    while (_nextRequestId == 0)
        _nextRequestId = static_cast<uint32_t>(random()) * (static_cast<uint32_t>(random()) / 2);
}

ClientContentCache::~ClientContentCache() {
    // Waits for a delivery in progress on a friend link; answers after this
    // are refused by their sinks.
    std::unique_lock<std::shared_mutex> lock(_sinkAnchor->mutex);
    // Sinks test this pointer under the shared lock and return without touching the cache once it
    // is null. They share ownership of the anchor, so the anchor can outlive this object.
    _sinkAnchor->cache = nullptr;
}

bool ClientContentCache::Initialize() {
    VEK_INFO("ClientContentCache:Initialize() starts");
    std::lock_guard<std::mutex> lock(_cacheMutex);
    // Tested under the mutex, so a repeated call reports success without opening the database
    // again.
    if (IsInitialized())
        return true;
    if (!InitializeDatabase(_databasePath, kSchemaVersion))
        return false;
    {
        // The inner block ends the handle's life before Processor::Initialize runs.
        DatabaseHandle handle(*GetDatabase());
        cleanTranscodedFileCache(handle);
    }
    if (!Processor::Initialize())
        return false;
    VEK_INFO("ClientContentCache:Initialize() done");
    return true;
}

bool ClientContentCache::InitializeTables(DatabaseHandle& handle) {
    // The first statement that fails ends the setup. Each one says "if not exists", so running the
    // list over tables already there changes nothing.
    for (const char* sql : kContentSchema) {
        if (!handle.Execute(sql, __LINE__, __FILE__)) {
            VEK_ERROR("SQL error");
            return false;
        }
    }
    return true;
}

// A switched-off cache starts from an empty file every time.
bool ClientContentCache::NeedToResetDatabase(DatabaseHandle&, int32_t) { return _maxCacheSizeMB == 0; }

// Transfers the previous run did not confirm never will be.
void ClientContentCache::cleanTranscodedFileCache(DatabaseHandle& handle) {
    // Only the two stores whose rows await confirmation are swept; SEGMENTS is left alone. A
    // failed delete is logged and the other table is still tried.
    for (const char* format : {"delete from TFSEGMENTS where FileSize = %d", "delete from PHOTOCACHE where FileSize = %d"})
        if (!clientdb::ExecuteFormatted(handle, __LINE__, format, UNCLOSED_TRANSCODED_FILE_SIZE))
            VEK_ERROR("SQL error");
}

bool ClientContentCache::Process(int /*threadIndex*/) {
    VEK_INFO("ClientContentCache:Process() starts");
    if (!IsInitialized())
        return false;
    VEK_INFO("Client Content Database process() starting - current cache size %d KB and max cache size %d MB",
             static_cast<int>(GetCacheKBytes(XMEDIA_TYPE_MUSIC)), static_cast<int>(_maxCacheSizeMB));
    while (!MustShutdown()) {
        const bool served = processCacheReadRequests();
        // The write step is the left operand, so it runs even after a play was served. With the
        // operands swapped, a long play would keep the queue from draining until it reached its
        // byte limit.
        if (processNextCacheWriteRequestInQueue() || served)
            continue;
        // Cleanup gets its turn only when no play was served and no write was queued.
        if (RunMaintenanceStep())
            continue;
        // A play from the stores ends the rest at once: its first byte
        // should not wait for the rest of a turn that had nothing to do.
        std::unique_lock<std::mutex> lock(_wakeMutex);
        // The predicate is tested before sleeping, so a wake that came while the thread was still
        // working ends the rest at once instead of being lost.
        _wake.wait_for(lock, kIdleSleep, [this] { return _wakeRequested; });
        _wakeRequested = false;
    }
    VEK_INFO("ClientContentCache::Process() returns");
    return true;
}

void ClientContentCache::wakeServing() {
    {
        // The flag is set under the mutex the wait uses; otherwise it could change between the
        // thread's test and its sleep, and the play would wait out the full rest.
        std::lock_guard<std::mutex> lock(_wakeMutex);
        _wakeRequested = true;
    }
    _wake.notify_one();
}

bool ClientContentCache::RunMaintenanceStep() {
    if (!IsInitialized())
        return false;
    // The database is dereferenced here, hence the test above. The cache mutex is handed over
    // unlocked, so a caller must not already hold it.
    return _backgroundWorker->RunMaintenanceStep(_cacheMutex, *GetDatabase());
}

bool ClientContentCache::RunCleanupStep(XMediaType mediaType) {
    if (!IsInitialized())
        return false;
    return _backgroundWorker->runCleanupStep(_cacheMutex, *GetDatabase(), mediaType);
}

bool ClientContentCache::queueOrDropWriteRequest(std::unique_ptr<CacheWriteRequest> request) {
    if (!request)
        return false;
    std::lock_guard<std::mutex> lock(_writeQueueMutex);
    const uint32_t bytes = request->QueuedBytes();
    // The sum is made in 64 bits so that it cannot wrap. With 10400000 bytes queued, a block of
    // 65536 gives 10465536 and fits; the next would give 10531072, over 10485760, and is refused.
    if (static_cast<uint64_t>(_writeRequestQueueByteSize) + bytes <= kWriteQueueByteLimit) {
        _writeRequestQueueByteSize += bytes;
        _writeRequestQueue.push_back(std::move(request));
        return true;
    }
    VEK_INFO("queueOrDropWriteRequest: dropping cache write requests ( %d + %d over memory limit of %d bytes) - "
             "queue length is %d",
             static_cast<int>(_writeRequestQueueByteSize), static_cast<int>(bytes),
             static_cast<int>(kWriteQueueByteLimit), static_cast<int>(_writeRequestQueue.size()));
    // The caller stops caching this transfer: without an abort its rows
    // would stay unconfirmed, counted but never served nor cleaned.
    if (std::unique_ptr<CacheWriteRequest> abort = request->MakeAbort())
        _writeRequestQueue.push_back(std::move(abort));
    // On false, receiveAnswer stops caching, so no further block or close of this transfer follows
    // the abort.
    return false;
}

std::unique_ptr<CacheWriteRequest> ClientContentCache::dequeueWriteRequest() {
    std::lock_guard<std::mutex> lock(_writeQueueMutex);
    if (_writeRequestQueue.empty())
        return nullptr;
    std::unique_ptr<CacheWriteRequest> request = std::move(_writeRequestQueue.front());
    _writeRequestQueue.pop_front();
    // The bytes stop counting when the request leaves the queue, not when it is stored, so the
    // block being written is held in memory beyond the limit.
    _writeRequestQueueByteSize -= request->QueuedBytes();
    return request;
}

size_t ClientContentCache::GetWriteQueueLength() const {
    std::lock_guard<std::mutex> lock(_writeQueueMutex);
    return _writeRequestQueue.size();
}

uint32_t ClientContentCache::GetWriteQueueByteSize() const {
    std::lock_guard<std::mutex> lock(_writeQueueMutex);
    return _writeRequestQueueByteSize;
}

bool ClientContentCache::processNextCacheWriteRequestInQueue() {
    std::unique_ptr<CacheWriteRequest> request = dequeueWriteRequest();
    if (!request)
        return false;
    // The store type is part of the key, so a failure in one store does not spoil a transfer of
    // the same file in another.
    const auto transfer = std::make_tuple(request->Type(), request->PeerId(), request->RemoteId());
    switch (request->Action()) {
    case CACHE_WRITE_REQUEST_ABORT:
        // Forgetting the failure here lets a later transfer of the same file start afresh.
        _failedTransfers.erase(transfer);
        abortTranscodedFileCache(*request);
        break;
    case CACHE_WRITE_REQUEST_CLOSE:
        // A transfer with a block missing is never confirmed as whole.
        if (_failedTransfers.erase(transfer) > 0) {
            VEK_ERROR("Cache transfer for peerId=%d remoteId=%d lost a block: aborted instead of confirmed",
                      static_cast<int>(request->PeerId()), static_cast<int>(request->RemoteId()));
            abortTranscodedFileCache(*request);
        } else {
            closeTranscodedFileCache(*request);
        }
        break;
    case CACHE_WRITE_REQUEST_INSERT:
        if (_failedTransfers.count(transfer) > 0)
            break;  // the transfer is lost already: its close will abort it
        // MakeAbort serves only as a test: it yields nothing for a transfer that needs no
        // confirmation, and such a transfer may go on after a lost block. Otherwise, if block 2 of
        // 5 fails, blocks 3 to 5 are skipped and the close finds the key and aborts.
        if (!processCacheWriteRequest(*request) && request->MakeAbort())
            _failedTransfers.insert(transfer);
        break;
    }
    // True means a request was taken from the queue, even if storing it failed, so the loop goes
    // straight on to the next one.
    return true;
}

bool ClientContentCache::PreCreateClientProcessor(const Peer& peer) {
    return _clientProcessorManager.PreCreateClientProcessor(peer);
}
