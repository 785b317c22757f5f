// Delivery of friends' files: serving turns from the stores, time-outs, and
// the friend's answers arriving on the friend-link threads.

#include "ClientContentCache.h"
#include "ClientDatabaseSql.h"
#include "FileAnswerSink.h"
#include "Peer.h"
#include "StreamInterface.h"
#include "VekTrace.h"
#include "XRequests.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

int I(uint32_t value) { return static_cast<int>(value); }

constexpr int32_t kFileRequestTimeout = 120;
// The DateUsed of served segments is written in one transaction per this
// many segments, when a play ends or stops, or when the oldest waited this
// long. A segment used less than the resolution ago keeps its DateUsed: the
// cleanup's youngest minimum age is 120 s.
constexpr size_t kServedSegmentsPerWrite = 256;
constexpr int32_t kDateUsedDelaySeconds = 2;
constexpr int32_t kDateUsedResolution = 60;
// The part of the store mapped into memory while serving from it.
constexpr const char* kMapSizePragma = "PRAGMA mmap_size=1073741824";

// The thumbnail bit is the request's: the friend answers with or without it.
bool SameFileId(uint32_t answered, uint32_t requested) {
    return (answered & ~XRequestThumbnailImage) == (requested & ~XRequestThumbnailImage);
}

// How many bytes the answer starts before the request's next byte (negative
// when it starts beyond it). Both carry the offset the local server passed
// on, in whatever unit it gave, so they compare as they are.
int64_t AnswerLead(const XResponseFile& header, const CacheReadRequest& request) {
    return static_cast<int64_t>(request._offset) - static_cast<int64_t>(header.offsetInBytes);
}

}  // namespace

// Serving from the stores.

bool ClientContentCache::isTimedOut(CacheReadRequest& request, int32_t now) {
    // A configured receive time-out longer than half the file request's own
    // cannot make an offline friend's request outlive the request itself.
    const int32_t networkTimeout =
        static_cast<int32_t>(std::min<uint32_t>(2 * (_zdpReceiveTimeoutMs / 1000), kFileRequestTimeout));
    const int32_t elapsed = now - request._lastActivityTime;
    const bool writable = request._outputStream && request._outputStream->IsWritable();
    const bool keep = writable && (elapsed < networkTimeout ||
                                   (elapsed < kFileRequestTimeout && isPeerOnline(request._peerId)));
    return !keep;
}

bool ClientContentCache::processCacheReadRequests() {
    std::vector<std::shared_ptr<CacheReadRequest>> served;
    std::vector<std::shared_ptr<CacheReadRequest>> timedOut;
    {
        std::lock_guard<std::mutex> lock(_readRequestMutex);
        const int32_t now = clientdb::Now();
        for (auto it = _readRequests.begin(); it != _readRequests.end();) {
            CacheReadRequest& request = **it;
            if (!request.lock.try_lock()) {
                ++it;
                continue;
            }
            if (request._readingFromCache) {
                served.push_back(*it);
            } else if (request._lastActivityTime != 0 && isTimedOut(request, now)) {
                VEK_INFO("ClientContentCache::processCacheReadRequest(): timing out cacheReadRequest requestid=%d "
                         "peerid=%d",
                         I(request._requestId), I(request._peerId));
                request._ended = true;
                request.lock.unlock();
                timedOut.push_back(std::move(*it));
                it = _readRequests.erase(it);
                continue;
            }
            request.lock.unlock();
            ++it;
        }
    }
    // A timed-out play was not delivered whole: the player must not take
    // what it got for the whole file.
    for (auto& request : timedOut) {
        if (request->_outputStream) {
            request->_outputStream->SetReadError(InputStreamInterface::kStreamFailed);
            request->_outputStream->Close();
        }
    }
    bool any = false;
    for (const auto& request : served) {
        if (lockPending(*request)) {
            any = true;
            readFromCache(*request);
        }
    }
    return any;
}

void ClientContentCache::readFromCache(CacheReadRequest& request) {
    if (!request.HasStore()) {
        if (request._offset < request._fileSize && request._outputStream) {
            std::lock_guard<std::mutex> lock(_cacheMutex);
            request.StreamWithoutStore(*request._outputStream);
        }
        unlockAndDeleteReadRequest(request);
        return;
    }
    const uint32_t start = request._offset;
    const uint32_t budget = request.GetOptimalBufferSize();
    uint32_t read = 0;
    bool outOfData = false;
    bool failed = false;
    {
        std::lock_guard<std::mutex> lock(_cacheMutex);
        DatabaseHandle handle(*GetDatabase());
        // Segments are read through a memory map of the file: a blob then
        // costs one copy instead of a read call per page.
        handle.GetQueryCount(kMapSizePragma);
        // One segment from a query: kServed when its row holds the next
        // byte and the bytes went out, kMissed when there is no such row.
        enum Outcome { kServed, kMissed, kFailed };
        const auto serve = [&](const char* sql, bool mustHold, int32_t& segmentId, int32_t& dateUsed) {
            DatabaseQuery query(handle, sql);
            if (!query.NextRow(__LINE__, __FILE__))
                return kMissed;
            const int64_t offset = query.GetInteger64("Offset");
            const int64_t size = query.GetInteger64("Size");
            const void* bytes = nullptr;
            int blobSize = 0;
            const bool holds = request._offset >= offset && request._offset < offset + size &&
                               query.GetBlob("Data", bytes, blobSize) && blobSize == size;
            if (!holds) {
                VEK_ASSERT(!mustHold);
                return kMissed;
            }
            VEK_ASSERT(query.GetInteger("FileSize") != UNCLOSED_TRANSCODED_FILE_SIZE);
            segmentId = query.GetInteger("Id");
            dateUsed = query.GetInteger("DateUsed");
            const uint32_t skip = static_cast<uint32_t>(request._offset - offset);
            const uint32_t count = static_cast<uint32_t>(size) - skip;
            if (!request._outputStream ||
                !request._outputStream->Write(static_cast<const uint8_t*>(bytes) + skip, count)) {
                VEK_ERROR("FAILED to writing buffer from blob to output stream");
                return kFailed;
            }
            request._offset += count;
            read += count;
            return kServed;
        };
        while (request._offset < request._fileSize && read <= budget) {
            int32_t segmentId = 0;
            int32_t dateUsed = 0;
            Outcome outcome = kMissed;
            // The segment after the last one served usually holds the next
            // byte: found through the index at once, where the search by
            // offset walks every segment of the file before it.
            if (request._lastSegmentId != 0) {
                SqlText following = request.GetSqlFollowingSegment(request._lastSegmentId);
                if (following && following->Text())
                    outcome = serve(following->Text(), false, segmentId, dateUsed);
            }
            if (outcome == kMissed) {
                SqlText find = request.GetSqlFindSegment();
                outcome = serve(find && find->Text() ? find->Text() : "select 0 where 0", true, segmentId, dateUsed);
            }
            if (outcome == kFailed) {
                failed = true;
                break;
            }
            if (outcome == kMissed) {
                outOfData = true;
                break;
            }
            request._lastSegmentId = segmentId;
            // No pause here: the ring behind the stream already holds the
            // turn to the player's pace, and a pause under the cache mutex
            // let nothing else in.
            // Storing DateUsed rewrites the segment's row, blob and all: a
            // segment used within the resolution keeps its time.
            const int32_t now = clientdb::Now();
            if (dateUsed > now || now - dateUsed >= kDateUsedResolution)
                request._servedSegments.emplace_back(segmentId, now);
        }
        const bool ending = failed || outOfData || request._offset >= request._fileSize;
        if (ending || request._servedSegments.size() >= kServedSegmentsPerWrite ||
            (!request._servedSegments.empty() &&
             clientdb::Now() - request._servedSegments.front().second >= kDateUsedDelaySeconds))
            storeDateUsed(handle, request);
    }
    if (failed) {
        unlockAndDeleteReadRequest(request);
        return;
    }
    VEK_INFO("CacheReadRequest reading from cache for peerId=%d remoteId=%d requestType=%s offset=%ld size=%d (%s) %s",
             I(request._peerId), I(request._remoteId), request.RequestType(), static_cast<long>(start), I(read),
             request._offset < request._fileSize ? "served partial file" : "served whole file",
             outOfData ? "" : "may be more data in cache");
    request._readingFromCache = request._offset < request._fileSize && !outOfData;
    if (!request._readingFromCache)
        request._lastActivityTime = clientdb::Now();
    if (request._offset < request._fileSize)
        unlockReadRequest(request);
    else
        unlockAndDeleteReadRequest(request);
}

void ClientContentCache::storeDateUsed(DatabaseHandle& handle, CacheReadRequest& request) {
    if (request._servedSegments.empty())
        return;
    const bool inTransaction = handle.BeginTransaction();
    for (const auto& served : request._servedSegments) {
        SqlText update = request.GetSqlUpdate(served.second, served.first);
        if (!update || !update->Text() || !handle.Execute(update->Text(), __LINE__, __FILE__))
            VEK_ERROR("FAILED to update DateUsed");
    }
    if (inTransaction && !handle.CommitTransaction())
        VEK_ERROR("FAILED to update DateUsed");
    request._servedSegments.clear();
}

// The friend's answers.

// The sink of one file request. It holds its request weakly: a request that
// timed out or failed is gone from the cache, and its late answer refused.
class ClientContentCache::AnswerSink : public FileAnswerSink {
public:
    AnswerSink(std::shared_ptr<SinkAnchor> anchor, std::weak_ptr<CacheReadRequest> request)
        : _anchor(std::move(anchor)), _request(std::move(request)) {}

    bool Receive(const Peer& peer, const XResponseFile& header, InputStreamInterface& input) override {
        std::shared_lock<std::shared_mutex> lock(_anchor->mutex);
        return _anchor->cache && _anchor->cache->receiveAnswer(_request, peer, header, input);
    }
    void Fail(const Peer& peer, const XResponseFile& header) override {
        std::shared_lock<std::shared_mutex> lock(_anchor->mutex);
        if (_anchor->cache)
            _anchor->cache->failAnswer(_request, peer, header);
    }

private:
    const std::shared_ptr<SinkAnchor> _anchor;
    const std::weak_ptr<CacheReadRequest> _request;
};

std::shared_ptr<FileAnswerSink> ClientContentCache::makeAnswerSink(const std::shared_ptr<CacheReadRequest>& request) {
    return std::make_shared<AnswerSink>(_sinkAnchor, request);
}

std::shared_ptr<CacheReadRequest> ClientContentCache::lockAnswered(const std::weak_ptr<CacheReadRequest>& pending,
                                                                   const Peer& peer, const XResponseFile& header,
                                                                   bool checkFile, const char* caller) {
    const uint32_t peerId = peerIdOf(peer);
    std::string name;
    peer.GetDisplayName(name);
    if (peerId == 0) {
        VEK_ERROR("ClientContentCache::%s(): receive XResponse from unknown peer server <%s>", caller, name.c_str());
        return nullptr;
    }
    std::shared_ptr<CacheReadRequest> request = pending.lock();
    if (!request || !lockPending(*request))
        return nullptr;
    if (request->_peerId != peerId || header.requestId != request->_requestId ||
        (checkFile && !SameFileId(header.fileId, request->_remoteId))) {
        // A friend may only answer what was asked of it; the request stays
        // for its own friend and times out as usual.
        VEK_ERROR("ClientContentCache::%s(): answer for request %d (file %d) from <%s> does not match it", caller,
                  I(header.requestId), I(header.fileId), name.c_str());
        unlockReadRequest(*request);
        return nullptr;
    }
    // A play served from the stores first finishes its turn there.
    while (request->_readingFromCache) {
        if (request->_outputStream && !request->_outputStream->IsWritable()) {
            unlockAndDeleteReadRequest(*request);
            return nullptr;
        }
        unlockReadRequest(*request);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!lockPending(*request))
            return nullptr;
    }
    return request;
}

bool ClientContentCache::claimCaching(CacheReadRequest& request) {
    std::lock_guard<std::mutex> lock(_cachingMutex);
    for (const CacheReadRequest* other : _cachingTransfers)
        if (other->SameStoredFile(request))
            return false;
    _cachingTransfers.push_back(&request);
    return true;
}

void ClientContentCache::releaseCaching(CacheReadRequest& request) {
    std::lock_guard<std::mutex> lock(_cachingMutex);
    _cachingTransfers.erase(std::remove(_cachingTransfers.begin(), _cachingTransfers.end(), &request),
                            _cachingTransfers.end());
}

bool ClientContentCache::receiveAnswer(const std::weak_ptr<CacheReadRequest>& pending, const Peer& peer,
                                       const XResponseFile& header, InputStreamInterface& input) {
    const std::shared_ptr<CacheReadRequest> request = lockAnswered(pending, peer, header, true, "ReceiveXResponse");
    if (!request)
        return false;
    if (!request->_outputStream) {
        unlockReadRequest(*request);
        return false;
    }
    CacheOutputStream& output = *request->_outputStream;
    const uint32_t preferred = output.PreferredWriteSize(request->GetOptimalBufferSize());
    if (!input.Prefetch(preferred * 150 / 100)) {
        VEK_ERROR("ClientContentCache::ReceiveXResponse): prefetch failure (last error %d)",
                  InputStreamInterface::kStreamFailed);
        output.SetReadError(InputStreamInterface::kStreamFailed);
        unlockAndDeleteReadRequest(*request);
        return false;
    }
    const int64_t lead = AnswerLead(header, *request);
    if (lead < 0) {
        VEK_ERROR("ClientContentCache::ReceiveXResponse(): offset mismatch: %d  !=  %d", I(header.offsetInSeconds),
                  I(request->_offset));
        output.SetReadError(InputStreamInterface::kStreamFailed);
        unlockAndDeleteReadRequest(*request);
        return false;
    }
    uint32_t skipped = 0;
    if (lead > 0) {
        skipped = input.Skip(static_cast<uint32_t>(lead));
        if (skipped == InputStreamInterface::kFailedCount) {
            VEK_WARNING("ClientContentCache::ReceiveXResponse(): giving up after failure in skip");
            output.SetReadError(InputStreamInterface::kStreamFailed);
            unlockAndDeleteReadRequest(*request);
            return false;
        }
    }
    bool caching = _maxCacheSizeMB != 0 && header.offsetInSeconds == 0 &&
                   GetCacheKBytes(request->CacheMediaType()) + header.length / 1024 < _maxCacheSizeMB * 1024;
    const bool confirmed = request->IsRendition();
    // A transfer whose rows need confirmation is stored only from its first
    // byte and only once at a time: its rows are keyed by friend and file
    // alone, so a second one would mix with it.
    if (caching && confirmed)
        caching = header.offsetInBytes == 0 && claimCaching(*request);
    if (!request->HasStore())
        caching = false;
    const bool claimed = caching && confirmed;
    if (!caching)
        VEK_INFO("ClientContentCache::ReceiveXResponse(): not trying to cache.");

    std::unique_ptr<uint8_t[]> buffer;
    uint32_t bufferSize = 0;
    uint32_t written = 0;
    bool normalEnd = false;
    // A player that went away, or stopped taking bytes, no longer needs
    // them; the stores still do. While the transfer is stored it goes on to
    // the friend's end at the link's pace, so the next play of the file is
    // served without the friend; a partial conversion is still never
    // confirmed, since only the friend's normal end confirms it.
    bool toPlayer = true;
    for (;;) {
        if (toPlayer && !output.IsWritable())
            toPlayer = false;
        if (!toPlayer && !caching)
            break;
        const uint32_t want = toPlayer ? output.PreferredWriteSize(request->GetOptimalBufferSize())
                                       : request->GetOptimalBufferSize();
        if (!buffer || bufferSize < want) {
            buffer = std::make_unique<uint8_t[]>(want);
            bufferSize = want;
        }
        uint32_t count = 0;
        const int result = input.Read(buffer.get(), want, count);
        // A failure of the friend's stream comes as its code, with the bytes
        // read ahead before it or none: no byte is then not the stream's end.
        if (count == InputStreamInterface::kFailedCount ||
            (result != InputStreamInterface::kSuccess && result != InputStreamInterface::kEndOfStream &&
             result != InputStreamInterface::kEndOfSegment)) {
            VEK_ERROR("ClientContentCache::ReceiveXResponse(): failure in ZDP input stream with error %d. Giving up.",
                      result);
            output.SetReadError(result);
            break;
        }
        if (count == 0) {
            if (result == InputStreamInterface::kEndOfSegment) {
                VEK_DEBUG("ClientContentCache::ReceiveXResponse(): reach end of a segment.");
                if (toPlayer)
                    output.EndOfSegment();
                continue;
            }
            VEK_INFO("ClientContentCache::ReceiveXResponse(): reach normally end of ZDP stream.");
            normalEnd = true;
            break;
        }
        if (toPlayer && !output.Write(buffer.get(), count)) {
            VEK_ERROR("ClientContentCache::ReceiveXResponse(): FAILED while writing buffer of size %d from ZDP to "
                      "outputStream",
                      I(count));
            toPlayer = false;
            if (!caching)
                break;
        }
        if (toPlayer) {
            if (result == InputStreamInterface::kEndOfSegment) {
                VEK_DEBUG("ClientContentCache::ReceiveXResponse(): reach end of a segment.");
                output.EndOfSegment();
            }
            VEK_INFO("ClientContentCache::ReceiveXResponse(): Wrote buffer of size %d from ZDP to outputStream",
                     I(count));
            request->_offset += count;
        }
        if (caching) {
            const uint32_t at = header.offsetInBytes + skipped + written;
            caching = queueOrDropWriteRequest(
                request->MakeWriteRequest(CACHE_WRITE_REQUEST_INSERT, header.fileSize, at, count, std::move(buffer)));
            buffer.reset();
            bufferSize = 0;
        }
        written += count;
    }
    buffer.reset();
    // Rows that need confirmation are confirmed or dropped whatever the
    // header says, so none lingers unconfirmed.
    if (caching && confirmed)
        queueOrDropWriteRequest(request->MakeWriteRequest(normalEnd ? CACHE_WRITE_REQUEST_CLOSE
                                                                    : CACHE_WRITE_REQUEST_ABORT,
                                                          header.fileSize, 0, normalEnd ? written : 0, nullptr));
    if (claimed)
        releaseCaching(*request);
    if (normalEnd)
        VEK_INFO("ClientContentCache::ReceiveXResponse(): closing normally output stream at the end of ZDP data");
    unlockAndDeleteReadRequest(*request);
    return normalEnd;
}

void ClientContentCache::failAnswer(const std::weak_ptr<CacheReadRequest>& pending, const Peer& peer,
                                    const XResponseFile& header) {
    const std::shared_ptr<CacheReadRequest> request =
        lockAnswered(pending, peer, header, false, "ReceiveXResponseFileWithError");
    if (!request) {
        VEK_WARNING("ClientContentCache: cannot find request id (unlikely event)");
        return;
    }
    // The player must not take the end of its stream for the whole file.
    if (request->_outputStream)
        request->_outputStream->SetReadError(InputStreamInterface::kStreamFailed);
    unlockAndDeleteReadRequest(*request);
}
