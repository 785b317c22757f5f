#pragma once
// The cache of the bytes of friends' media already fetched for local
// players, a processor named "ClientContentCache" with one thread, owned by
// the friends' catalogue cache, over its own file "ClientContent.db". Three
// stores: music as the friend keeps it ("raw"), music the friend transcoded
// for a player, and photos the friend scaled. Writes arrive from the
// friend-link threads through a bounded queue and are stored by this
// object's thread, one per turn.
//
// The catalogue side tells it when a friend's content must go: the friend was
// forgotten, some of its files were deleted, or its catalogue changed
// identity (signature).
//
// Lock order: this object never takes the catalogue cache's mutex while it
// holds its own, and the catalogue cache calls it without holding its own
// (except Initialize, during the catalogue cache's own). No database work
// happens under the write-queue mutex.
//
// A play that needs the friend queues its file request on the friend's link
// with a sink of its own (FileAnswerSink): the friend's answer goes straight
// to the pending delivery it answers.

#include "CacheReadRequest.h"
#include "CacheWriteRequest.h"
#include "ContentCacheBackgroundWorker.h"
#include "FriendSource.h"
#include "Processor.h"
#include "SqliteDatabase.h"
#include "VekFilePath.h"
#include "XFileEnums.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <tuple>
#include <vector>

class ClientCache;
class FileAnswerSink;
class Peer;
class FriendLinkRequests;
class InputStreamInterface;
class XFile;
class XProfile;
class XResponseFile;

class ClientContentCache : public Processor, public SqliteDatabase {
public:
    static constexpr const char* kFileName = "ClientContent.db";
    static constexpr int32_t kSchemaVersion = 4611;
    // The bytes the write queue may hold before it refuses inserts.
    static constexpr uint32_t kWriteQueueByteLimit = 10485760;

    // The friend-link receive time-out when no configuration names one (the
    // configuration's own default).
    static constexpr uint32_t kDefaultZdpReceiveTimeoutMs = 15000;

    // Pending requests time out after twice `zdpReceiveTimeoutMs` when their
    // friend is offline (at most after the file request's own time-out), the
    // same receive time-out the friend links use.
    ClientContentCache(FriendLinkRequests& manager, ClientCache& clientCache, const VekFilePath& databaseFolder,
                       unsigned long maxCacheSizeMB, uint32_t zdpReceiveTimeoutMs = kDefaultZdpReceiveTimeoutMs);
    // Queued writes are discarded, not stored.
    ~ClientContentCache() override;

    bool Initialize() override;
    bool Process(int threadIndex) override;

    // The size of one media type's cache in KiB (music and photo; 0 otherwise).
    unsigned GetCacheKBytes(XMediaType mediaType);
    // Everything cached for the friend; false when it could not be deleted.
    virtual bool DeleteFromCache(uint32_t peerId);
    // The cached content of those files of the friend.
    virtual void DeleteFromCache(uint32_t peerId, const std::vector<uint32_t>& remoteIds);
    // Records the friend's catalogue signature, dropping its content when it changed.
    virtual bool UpdatePeerDatabaseSignature(uint32_t peerId, int32_t databaseSignature);
    // Has the friend's link built ahead of the first request (a player opened
    // the friend's library); true when one exists afterwards.
    virtual bool PreCreateClientProcessor(const Peer& peer);

    // Adopts the request: true when queued, false when refused (and deleted).
    // A refused insert of a transfer that needs confirmation is replaced by an
    // abort of that transfer, so its rows do not linger unconfirmed.
    bool queueOrDropWriteRequest(std::unique_ptr<CacheWriteRequest> request);
    // Stores the oldest queued request; false when the queue was empty.
    bool processNextCacheWriteRequestInQueue();

    const VekFilePath& GetDatabasePath() const { return _databasePath; }
    // The folder of the database, where the streams to players keep what
    // the players have not taken yet.
    const VekFilePath& GetDatabaseFolder() const { return _databaseFolder; }
    unsigned long GetMaxCacheSizeMB() const { return _maxCacheSizeMB; }
    size_t GetWriteQueueLength() const;
    uint32_t GetWriteQueueByteSize() const;

    // One step of the cleanup, as the thread takes it when idle (at most one
    // per 15 seconds); true when it deleted something.
    bool RunMaintenanceStep();
    // One cleanup step for the media type, without the 15-second gate.
    bool RunCleanupStep(XMediaType mediaType);
    const ContentCacheBackgroundWorker& GetBackgroundWorker() const { return *_backgroundWorker; }

    // Delivery of a friend's file to a local player. True: the play was
    // accepted and the request owns `stream`, closing it when the delivery
    // ends. False: nothing started and the caller keeps the stream.
    // `offsetInBytes` is passed on as the local server gives it: a byte
    // offset for a file sent as stored; for a converted file the start as a
    // fraction of the song in units of 1/32767 (what the friend's converters
    // read), given together with the start in `offsetInSeconds`.
    bool AsyncWriteXFileToOutputStream(std::unique_ptr<CacheOutputStream>& stream, uint32_t peerId, const Peer& peer,
                                       const XFile& file, bool transcode, const XProfile& profile,
                                       uint32_t offsetInSeconds, uint32_t offsetInBytes);
    // The friend's answer reaches the delivery through the sink queued with
    // the file request (FriendLinkRequests::RequestFileWithProfile).
    // The read step of the thread's loop: serves one turn of every request
    // served from the stores and times out stalled ones; true when some
    // request was served.
    bool processCacheReadRequests();
    size_t GetReadRequestCount() const;

protected:
    bool InitializeTables(DatabaseHandle& handle) override;
    bool NeedToResetDatabase(DatabaseHandle& handle, int32_t creationDate) override;

    FriendLinkRequests& _clientProcessorManager;
    ClientCache& _clientCache;

    // The friends' catalogue as delivery needs it.
    virtual uint32_t peerIdOf(const Peer& peer);
    virtual bool isPeerOnline(uint32_t peerId);
    virtual bool isPeerOnline(const Peer& peer);
    // Where the friend's files come from (the catalogue cache's choice).
    virtual FriendSource& sourceOf(uint32_t peerId);

private:
    void cleanTranscodedFileCache(DatabaseHandle& handle);
    std::unique_ptr<CacheWriteRequest> dequeueWriteRequest();
    // False when the bytes could not be stored (a failed query or insert).
    bool processCacheWriteRequest(const CacheWriteRequest& request);
    bool closeTranscodedFileCache(const CacheWriteRequest& request);
    void abortTranscodedFileCache(const CacheWriteRequest& request);
    // Applies a close or abort step; when it fails, the transfer's
    // unconfirmed rows are removed instead. Caller holds the cache mutex.
    bool applyTransferEnd(DatabaseHandle& handle, const CacheWriteRequest& request, const SqlText& sql);
    bool deleteFromCache(DatabaseHandle& handle, uint32_t peerId);

    std::mutex _cacheMutex;  // every use of the database
    const unsigned long _maxCacheSizeMB;
    const VekFilePath _databaseFolder;
    VekFilePath _databasePath;

    mutable std::mutex _writeQueueMutex;  // the next two members
    std::deque<std::unique_ptr<CacheWriteRequest>> _writeRequestQueue;
    uint32_t _writeRequestQueueByteSize = 0;

    // Transfers needing confirmation (store type, friend, file) of which a
    // block could not be stored: their close becomes an abort. Used only by
    // the one thread that stores the queue.
    std::set<std::tuple<int, uint32_t, uint32_t>> _failedTransfers;

    std::unique_ptr<ContentCacheBackgroundWorker> _backgroundWorker;

    // Delivery.
    std::unique_ptr<CacheReadRequest> makeReadRequest(uint32_t peerId, const XFile& file, bool transcode,
                                                      const XProfile& profile, uint32_t offsetInBytes);
    std::shared_ptr<CacheReadRequest> insertAndLockReadRequest(std::unique_ptr<CacheReadRequest> request);
    // Locks the request; false (and unlocked) when it is no longer pending.
    bool lockPending(CacheReadRequest& request);
    void unlockReadRequest(CacheReadRequest& request);
    void unlockAndDeleteReadRequest(CacheReadRequest& request);
    bool getDataAllInCache(const CacheReadRequest& request, bool rendition, uint32_t offsetInBytes);
    int64_t getFileSizeFromTranscodedFileCache(const CacheReadRequest& request);
    void readFromCache(CacheReadRequest& request);
    // Writes the DateUsed of the segments a request has served, in one
    // transaction. Caller holds the cache mutex.
    void storeDateUsed(DatabaseHandle& handle, CacheReadRequest& request);
    // Ends the thread's idle rest early: a play from the stores is waiting.
    void wakeServing();
    bool sendXRequestFileWithProfile(const Peer& peer, const std::shared_ptr<CacheReadRequest>& request,
                                     const XProfile& profile, uint32_t offsetInSeconds, uint32_t offsetInBytes);

    // The friend's answers, as the sink of a request hands them over.
    class AnswerSink;
    std::shared_ptr<FileAnswerSink> makeAnswerSink(const std::shared_ptr<CacheReadRequest>& request);
    // The answer without error, read from `input`; true when the bytes were
    // delivered to their normal end.
    bool receiveAnswer(const std::weak_ptr<CacheReadRequest>& pending, const Peer& peer,
                       const XResponseFile& header, InputStreamInterface& input);
    // The error answer ends the request.
    void failAnswer(const std::weak_ptr<CacheReadRequest>& pending, const Peer& peer, const XResponseFile& header);
    // The request, locked once it is no longer served from the stores, when
    // it is still pending and `peer` is the friend it was sent to (and,
    // with `checkFile`, the answer names the file asked).
    std::shared_ptr<CacheReadRequest> lockAnswered(const std::weak_ptr<CacheReadRequest>& pending, const Peer& peer,
                                                   const XResponseFile& header, bool checkFile, const char* caller);
    // At most one caching transfer per stored file at a time; false when
    // another one holds it.
    bool claimCaching(CacheReadRequest& request);
    void releaseCaching(CacheReadRequest& request);
    bool isTimedOut(CacheReadRequest& request, int32_t now);

    mutable std::mutex _readRequestMutex;  // the next two members
    // Pending deliveries in the order they came, the order they are served.
    std::vector<std::shared_ptr<CacheReadRequest>> _readRequests;
    // The id each file request carries on the friend link (the friend
    // echoes it in its answer and in the mask of the bytes).
    uint32_t _nextRequestId = 0;
    const uint32_t _zdpReceiveTimeoutMs;
    // Taken under a request's lock; nothing is taken under it.
    std::mutex _cachingMutex;
    std::vector<const CacheReadRequest*> _cachingTransfers;
    std::mutex _wakeMutex;  // the next two members
    std::condition_variable _wake;
    bool _wakeRequested = false;

    // This cache as the sinks queued on friend links reach it: a sink holds
    // the mutex shared while it delivers, and the destructor clears `cache`
    // under it, so an answer arriving after the cache is gone is refused.
    struct SinkAnchor {
        std::shared_mutex mutex;
        ClientContentCache* cache = nullptr;
    };
    const std::shared_ptr<SinkAnchor> _sinkAnchor;
};
