// Delivery of friends' files to local players: from the stores, from the
// friend over the network, or from the demo friend's own download.

#include "ClientCache.h"
#include "ClientContentCache.h"
#include "ClientDatabaseSql.h"
#include "FriendLinkRequests.h"
#include "StreamInterface.h"
#include "VekTrace.h"
#include "XFile.h"
#include "XProfile.h"
#include "XRequests.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Makes unsigned ids and sizes match the %d of the log formats.
int I(uint32_t value) { return static_cast<int>(value); }

// Where a play from `offsetInSeconds` starts in a cached transcoding of `size` bytes.
uint32_t ScaledOffset(const XFile& file, uint32_t size, uint32_t offsetInSeconds) {
    // Only music has a duration to scale by; other media start at 0.
    if (file.GetMediaType() != XMEDIA_TYPE_MUSIC)
        return 0;
    const uint32_t stoptime = file.Music()->stoptime;
    if (stoptime == 0)
        return 0;
    // The duration is in milliseconds. For 4000000 bytes, a start at 30 s and a stoptime of
    // 240000, this is 4000000 * (30000 / 240000) = 500000. The result is an estimate by time, not
    // a frame boundary.
    const double offset = static_cast<double>(size) * (offsetInSeconds * 1000.0 / stoptime);
    // Converting a double outside the range of uint32_t is undefined, so the value is clamped
    // first.
    return static_cast<uint32_t>(std::min(std::max(offset, 0.0), 4294967295.0));
}

}  // namespace

// lockAnswered takes a result of 0 as an unknown friend and refuses the answer.
uint32_t ClientContentCache::peerIdOf(const Peer& peer) { return _clientCache.GetPeerServerIdByName(peer); }

bool ClientContentCache::isPeerOnline(uint32_t peerId) { return _clientCache.IsPeerServerOnline(peerId); }

bool ClientContentCache::isPeerOnline(const Peer& peer) { return _clientCache.IsPeerServerOnline(peer); }

FriendSource& ClientContentCache::sourceOf(uint32_t peerId) { return _clientCache.SourceOf(peerId); }

size_t ClientContentCache::GetReadRequestCount() const {
    std::lock_guard<std::mutex> lock(_readRequestMutex);
    return _readRequests.size();
}

// The pending reads.

std::shared_ptr<CacheReadRequest> ClientContentCache::insertAndLockReadRequest(
    std::unique_ptr<CacheReadRequest> request) {
    // Shared ownership lets the answer sink hold the request weakly while the list and the working
    // threads keep it alive.
    std::shared_ptr<CacheReadRequest> inserted(std::move(request));
    std::lock_guard<std::mutex> lock(_readRequestMutex);
    // Ids are handed out under the list's mutex, so two plays accepted at once get different ones.
    inserted->_requestId = _nextRequestId++;
    _readRequests.push_back(inserted);
    // Locked before the list's mutex is released: the serving thread skips requests it cannot
    // lock, so it never sees this one half set up. The request is new, so nobody else can hold its
    // lock.
    inserted->lock.lock();
    return inserted;
}

// The caller must own a reference, since the request may leave the list while this waits. Whoever
// removes it sets _ended under its lock, which is how a waiter learns that it came too late.
bool ClientContentCache::lockPending(CacheReadRequest& request) {
    request.lock.lock();
    if (!request._ended)
        return true;
    request.lock.unlock();
    return false;
}

void ClientContentCache::unlockReadRequest(CacheReadRequest& request) { request.lock.unlock(); }

void ClientContentCache::unlockAndDeleteReadRequest(CacheReadRequest& request) {
    // The lock order is list mutex, then request. Waiting for the list while holding the request
    // could deadlock with another thread removing the same request, so it is released and taken
    // again below.
    request.lock.unlock();
    std::shared_ptr<CacheReadRequest> owned;
    {
        std::lock_guard<std::mutex> lock(_readRequestMutex);
        auto it = std::find_if(_readRequests.begin(), _readRequests.end(),
                               [&](const std::shared_ptr<CacheReadRequest>& pending) { return pending.get() == &request; });
        // Another thread removed the request in the gap and closes its stream, so nothing is left
        // to do.
        if (it == _readRequests.end())
            return;
        request.lock.lock();
        request._ended = true;
        // Keeps the request alive past the erase, for the log and the close below.
        owned = std::move(*it);
        _readRequests.erase(it);
    }
    VEK_INFO("ClientContentCache::unlockAndDeleteReadRequest(): deleting cacheReadRequest requestid=%d peerid=%d",
             I(owned->_requestId), I(owned->_peerId));
    // Both locks are free before the stream is closed, so a slow close holds up no other play.
    // With _ended set, other threads turn away from the request.
    owned->lock.unlock();
    if (owned->_outputStream)
        owned->_outputStream->Close();
}

// Accepting a play.

std::unique_ptr<CacheReadRequest> ClientContentCache::makeReadRequest(uint32_t peerId, const XFile& file,
                                                                      bool transcode, const XProfile& profile,
                                                                      uint32_t offsetInBytes) {
    return sourceOf(peerId).MakeReadRequest(peerId, file, transcode, profile, offsetInBytes);
}

bool ClientContentCache::AsyncWriteXFileToOutputStream(std::unique_ptr<CacheOutputStream>& stream, uint32_t peerId,
                                                       const Peer& peer, const XFile& file, bool transcode,
                                                       const XProfile& profile, uint32_t offsetInSeconds,
                                                       uint32_t offsetInBytes) {
    if (!stream)
        return false;
    _clientCache.UpdateDateLastUse(peerId);
    // The request stays locked from here until its stream is in place, or until it is deleted on
    // failure.
    const std::shared_ptr<CacheReadRequest> request =
        insertAndLockReadRequest(makeReadRequest(peerId, file, transcode, profile, offsetInBytes));
    // A request without a store (the demo friend's) streams by itself. What
    // the friend makes for the request is served as it was stored, whatever
    // the catalogue says of the file: a photo is remade even when the player
    // takes it as it is.
    const bool rendition = request->IsRendition();
    // With the cache switched off the store is not asked, and a request without a store needs no
    // lookup.
    const bool allInCache =
        !request->HasStore() || (_maxCacheSizeMB != 0 && getDataAllInCache(*request, rendition, offsetInBytes));
    std::string name;
    peer.GetDisplayName(name);
    VEK_INFO("ClientContentCache::AsyncWriteXFileToOutputStream(iTunes): fileId=%d  offset=%dsec allInCache=%d "
             "size=%d from peer-server <%s>",
             I(file.id), I(offsetInSeconds), allInCache ? 1 : 0, I(file.size), name.c_str());
    if (allInCache) {
        if (rendition) {
            // A rendition has its own length, so the stored size replaces the one the request was
            // made with, and the start is scaled to it.
            request->_fileSize = static_cast<uint32_t>(getFileSizeFromTranscodedFileCache(*request));
            request->_offset = ScaledOffset(file, request->_fileSize, offsetInSeconds);
        }
        request->_readingFromCache = true;
        VEK_INFO("ClientContentCache::AsyncWriteXFileToOutputStream(): skipping network request (ALL IN CACHE) for "
                 "peerId=%d remoteId=%d",
                 I(peerId), I(request->_remoteId));
    } else {
        if (!isPeerOnline(peer)) {
            // The stream has not been moved into the request yet, so deleting the request closes
            // nothing and the caller keeps its stream.
            unlockAndDeleteReadRequest(*request);
            return false;
        }
        // Sent with the request locked: an answer arriving at once on a link thread waits in
        // lockPending until the stream has been handed over.
        if (!sendXRequestFileWithProfile(peer, request, profile, offsetInSeconds, offsetInBytes)) {
            unlockAndDeleteReadRequest(*request);
            VEK_ERROR("ClientContentCache::AsyncWriteXFileToOutputStream(iTunes): failed to RequestFileWithProfile()");
            return false;
        }
        request->_readingFromCache = false;
        // Starts the time-out clock; processCacheReadRequests does not time out a request whose
        // time is still 0.
        request->_lastActivityTime = clientdb::Now();
    }
    request->_outputStream = std::move(stream);
    unlockReadRequest(*request);
    // Woken only after the unlock, because the thread skips a locked request and might go back to
    // rest.
    if (allInCache)
        wakeServing();
    VEK_INFO("ClientContentCache::AsyncWriteXFileToOutputStream(): success ()");
    return true;
}

bool ClientContentCache::getDataAllInCache(const CacheReadRequest& request, bool rendition, uint32_t offsetInBytes) {
    SqlText sql = request.GetSqlFileSize();
    if (!sql || !sql->Text())
        return false;
    // Taken while the caller holds the request's lock, the same order as in readFromCache. Locking
    // a request while holding the cache mutex could deadlock.
    std::lock_guard<std::mutex> lock(_cacheMutex);
    DatabaseHandle handle(*GetDatabase());
    DatabaseQuery query(handle, sql->Text());
    if (!query.NextRow(__LINE__, __FILE__) || query.IsNull("FileSize"))
        return false;
    const int64_t cached = query.GetInteger64("FileSize");
    // The marker means the transfer is still unconfirmed, so its rows must not be served.
    if (cached == UNCLOSED_TRANSCODED_FILE_SIZE)
        return false;
    // A file sent as stored must be there whole: 4999999 cached bytes of 5000000 are not enough. A
    // rendition's length is not known beforehand, so only the start is compared; a cached size of
    // 0 fails even for a start at 0.
    return rendition ? offsetInBytes < cached : request._fileSize <= cached;
}

int64_t ClientContentCache::getFileSizeFromTranscodedFileCache(const CacheReadRequest& request) {
    // Without a store there are no rows to ask, so the size the request was made with stands.
    // Below, -1 means that no size was found.
    if (!request.HasStore())
        return request._fileSize;
    SqlText sql = request.GetSqlFileSize();
    if (!sql || !sql->Text())
        return -1;
    std::lock_guard<std::mutex> lock(_cacheMutex);
    DatabaseHandle handle(*GetDatabase());
    DatabaseQuery query(handle, sql->Text());
    if (!query.NextRow(__LINE__, __FILE__) || query.IsNull("FileSize"))
        return -1;
    return query.GetInteger64("FileSize");
}

bool ClientContentCache::sendXRequestFileWithProfile(const Peer& peer, const std::shared_ptr<CacheReadRequest>& request,
                                                     const XProfile& profile, uint32_t offsetInSeconds,
                                                     uint32_t offsetInBytes) {
    // The id was assigned on insertion, so the request must already be in the list. lockAnswered
    // refuses an answer whose id or file differs.
    XRequestFileWithProfile fileRequest(request->_requestId, request->_remoteId, offsetInSeconds, offsetInBytes);
    profile.InitialiseRequestFileWithProfile(fileRequest);
    return _clientProcessorManager.RequestFileWithProfile(peer, fileRequest,
                                                          makeAnswerSink(request));
}
