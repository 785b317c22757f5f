/*
 * Collects a batch of photos in memory. The retriever starts requests in list order and polls
 * their status; each started request gives the content cache a stream, whose writes and close fill
 * the request's buffer and mark it done. Requests, streams and the retriever each have their own
 * mutex, and locks are taken from the retriever or the stream towards the request, not the other
 * way. Results are meant to be read from the requests once RetrievePhotos has returned.
 */
#include "DpapUtils.h"

#include "ClientCache.h"
#include "ClientContentCache.h"
#include "VekPortC.h"
#include "VekTrace.h"
#include "XFile.h"
#include "XProfile.h"

#include <chrono>
#include <thread>

namespace {

// A file id with this bit asks the content cache and the friend for the
// photo's thumbnail.
constexpr uint32_t kThumbnailBit = 0x40000000;

}  // namespace

PhotoRequest::PhotoRequest(const Peer& peer, uint32_t peerServerId, int fileId, bool transcode, bool thumbnail)
    : _peer(peer), _peerServerId(peerServerId), _fileId(fileId), _transcode(transcode), _thumbnail(thumbnail) {
    VEK_DEBUG("%s: xfileId=%d", "PhotoRequest::PhotoRequest()", fileId);
}

PhotoRequest::~PhotoRequest() { VEK_DEBUG("%s: xfileId=%d", "PhotoRequest::~PhotoRequest()", _fileId); }

bool PhotoRequest::Start(ClientCache& cache, ClientContentCache& content, const XPhotoProfile& profile) {
    static const char* const kCaller = "PhotoRequest::Start()";
    VEK_DEBUG("%s: xfileId=%d", kCaller, _fileId);
    std::unique_ptr<XFile> photo = cache.GetPhotoXFileById(_peerServerId, static_cast<uint32_t>(_fileId), 0);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Set before the content cache is asked, because the stream may be closed during that
        // call. Setting kStarted afterwards would overwrite kDone, and the request would seem to
        // run until the time-out.
        _status = photo ? kStarted : kDone;
    }
    if (!photo) {
        VEK_WARNING("%s: Failed to get XFile for id=%d", kCaller, _fileId);
        return false;
    }
    // The stream keeps a bare pointer to this request, which therefore has to live until the
    // stream is closed.
    std::unique_ptr<CacheOutputStream> stream = std::make_unique<MemoryCacheOutputStream>(this, _fileId);
    if (_thumbnail)
        photo->id |= kThumbnailBit;
    VEK_DEBUG("%s: xfileId=%d profileName=%s maxWidth=%d maxHight=%d", kCaller, _fileId, profile.profileName.c_str(),
              static_cast<int>(profile.maxWidth), static_cast<int>(profile.maxHeight));
    // The content cache writes and closes the stream with its own locks held,
    // possibly before it returns; holding this request's lock across the call
    // would take the two in the opposite order.
    const bool ok =
        content.AsyncWriteXFileToOutputStream(stream, _peerServerId, _peer, *photo, _transcode, profile, 0, 0);
    // The record kept for GetXFile carries the catalogue's id again: 5 went out as 0x40000005 and
    // is 5 from here on.
    if (_thumbnail)
        photo->id &= ~kThumbnailBit;
    std::lock_guard<std::mutex> lock(_mutex);
    // Until this point GetXFile gives null and IsSuccessful is false, even if the stream has
    // already been closed.
    _photo = std::move(photo);
    if (!ok) {
        // The stream was not taken: it goes with `stream` here.
        VEK_ERROR("%s: Failed to request remote file", kCaller);
        // Without a Close, _failed keeps its initial true, so the request counts as finished but
        // unsuccessful and does not hold up the batch.
        _status = kDone;
        return false;
    }
    return true;
}

bool PhotoRequest::Write(const char* data, int length) {
    std::lock_guard<std::mutex> lock(_mutex);
    VEK_DEBUG("%s: xfileId=%d len=%d", "PhotoRequest::Write()", _fileId, length);
    // Pieces are joined in order of arrival, so they have to come in the image's own order.
    _data.append(data, static_cast<size_t>(length));
    return true;
}

void PhotoRequest::Close(bool failed) {
    std::lock_guard<std::mutex> lock(_mutex);
    VEK_DEBUG("%s: xfileId=%d", "PhotoRequest::Close()", _fileId);
    // Both values change under one lock, so whoever sees kDone also finds the final verdict.
    _status = kDone;
    _failed = failed;
}

bool PhotoRequest::IsOwnershipTransfered() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _ownershipTransferred;
}

// Testing the status and setting the flag under one lock leaves two outcomes. If Close came first,
// the request is done and stays with the retriever; if this came first, the stream finds the flag
// after its Close and deletes the request.
bool PhotoRequest::TransferOwnership() {
    std::lock_guard<std::mutex> lock(_mutex);
    // Only a running transfer has a stream that can delete the request.
    if (_status != kStarted)
        return _ownershipTransferred;
    _ownershipTransferred = true;
    return true;
}

bool PhotoRequest::IsThumbnail() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _thumbnail;
}

// The lock is released before the caller uses the reference, so the bytes should be read only when
// no more writes can come.
const std::string& PhotoRequest::GetData() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _data;
}

const XFile* PhotoRequest::GetXFile() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _photo.get();
}

// _failed starts as true, so this holds only after a Close(false) and once Start has stored the
// record.
bool PhotoRequest::IsSuccessful() {
    std::lock_guard<std::mutex> lock(_mutex);
    return !_failed && _photo;
}

int PhotoRequest::GetStatus() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _status;
}

MemoryCacheOutputStream::MemoryCacheOutputStream(RequestCallback* callback, int fileId)
    : _callback(callback), _fileId(fileId) {
    VEK_DEBUG("%s: xfileId=%d", "MemoryCacheOutputStream::MemoryCacheOutputStream()", fileId);
}

MemoryCacheOutputStream::~MemoryCacheOutputStream() {
    VEK_DEBUG("%s: xfileId=%d receivedSize=%d", "MemoryCacheOutputStream::~MemoryCacheOutputStream()", _fileId,
              static_cast<int>(_receivedSize));
}

// Counts only bytes the request accepted, since Close judges the transfer by that sum. After Close
// the pointer is null and a late write is refused.
bool MemoryCacheOutputStream::Write(const void* data, uint32_t size) {
    static const char* const kCaller = "MemoryCacheOutputStream::Write()";
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_callback) {
        VEK_ERROR("%s: PhotoRequest is NULL", kCaller);
        return false;
    }
    const bool ok = _callback->Write(static_cast<const char*>(data), static_cast<int>(size));
    if (!ok)
        VEK_ERROR("%s: Error writing to stream", kCaller);
    else
        _receivedSize += size;
    return ok;
}

void MemoryCacheOutputStream::Close() {
    std::lock_guard<std::mutex> lock(_mutex);
    VEK_DEBUG("%s: xfileId=%d", "MemoryCacheOutputStream::Close()", _fileId);
    if (_callback) {
        // An empty transfer is a failure even without a read error: 0 bytes report true, 4096
        // bytes without an error report false.
        _callback->Close(_receivedSize == 0 || _readError);
        // Asked only after the request is done, when it can no longer be handed over, so the
        // answer is final.
        if (_callback->IsOwnershipTransfered())
            delete _callback;
        // Whoever owns the request now, this stream is done with it.
        _callback = nullptr;
    }
    _closed = true;
}

bool MemoryCacheOutputStream::IsClosed() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _closed;
}

uint64_t MemoryCacheOutputStream::GetSentSize() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _receivedSize;
}

void MemoryCacheOutputStream::SetReadError(int errorCode) {
    std::lock_guard<std::mutex> lock(_mutex);
    VEK_WARNING("%s: xfileId=%d error=%d", "MemoryCacheOutputStream::SetReadError()", _fileId, errorCode);
    _readError = true;
}

PhotoRetriever::PhotoRetriever(ClientCache& cache, ClientContentCache& content, const XPhotoProfile& profile,
                               long fullSizeTimeout, long thumbnailTimeout)
    : _cache(cache),
      _content(content),
      _profile(profile),
      _fullSizeTimeout(fullSizeTimeout),
      _thumbnailTimeout(thumbnailTimeout) {
    VEK_DEBUG("%s", "PhotoRetriever::PhotoRetriever()");
}

PhotoRetriever::~PhotoRetriever() {
    std::lock_guard<std::mutex> lock(_mutex);
    VEK_DEBUG("%s", "PhotoRetriever::~PhotoRetriever()");
    // Requests handed over at a time-out have already left the list, so they are not deleted a
    // second time here.
    _requests.clear();
}

void PhotoRetriever::AddRequest(std::unique_ptr<PhotoRequest> request) {
    std::lock_guard<std::mutex> lock(_mutex);
    _requests.push_back(std::move(request));
}

const std::vector<std::unique_ptr<PhotoRequest>>& PhotoRetriever::GetRequests() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _requests;
}

void PhotoRetriever::Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(kPollMilliSeconds)); }

// The caller must hold _mutex already; it is not recursive, so locking it again here would break
// RetrievePhotos.
size_t PhotoRetriever::countWithStatus(int status) const {
    size_t count = 0;
    for (const auto& request : _requests)
        count += request->GetStatus() == status ? 1 : 0;
    return count;
}

bool PhotoRetriever::RetrievePhotos() {
    static const char* const kCaller = "PhotoRetriever::Retrieve()";
    // Held for the whole run, pauses included: AddRequest and GetRequests on other threads wait
    // until the batch ends, and an override of Pause must not call them.
    std::lock_guard<std::mutex> lock(_mutex);
    VEK_DEBUG("%s", kCaller);
    if (_requests.empty()) {
        VEK_ERROR("%s: Empty list of requests", kCaller);
        return false;
    }
    const long seconds = _requests.front()->IsThumbnail() ? _thumbnailTimeout : _fullSizeTimeout;
    const uint32_t timeout = static_cast<uint32_t>(seconds * 1000);
    const uint32_t start = _Port_GetMilliSeconds();
    size_t inProgress = 0;
    size_t next = 0;
    for (;;) {
        // Fills the free slots: with 28 in progress, two more are started. A Start that fails uses
        // up a slot for this round only. At most 30 are ever in progress, so the unsigned
        // subtraction cannot wrap.
        for (size_t started = 0; started < kMaxInFlight - inProgress && next < _requests.size(); ++started)
            _requests[next++]->Start(_cache, _content, _profile);
        // Unsigned subtraction stays right when the counter wraps once: from 0xFFFFFF00 to 0x100
        // is 512 ms. A time-out of 0 turns the test off.
        if (timeout != 0 && _Port_GetMilliSeconds() - start > timeout) {
            VEK_WARNING("%s: Reached timeout=%dms", kCaller, static_cast<int>(timeout));
            std::vector<std::unique_ptr<PhotoRequest>> kept;
            for (auto& request : _requests) {
                // Once this returns true the stream may delete the request at any moment, so only
                // the pointer is let go and the object is not touched again.
                if (request->TransferOwnership())
                    static_cast<void>(request.release());  // its stream deletes it
                else
                    kept.push_back(std::move(request));
            }
            _requests.swap(kept);
            break;
        }
        // The pause comes before the count, so even a batch that finishes at once takes one pause.
        Pause();
        inProgress = countWithStatus(PhotoRequest::kStarted);
        // Requests not yet started keep this count below the list's size, so the loop goes on
        // until each has had its turn.
        if (countWithStatus(PhotoRequest::kDone) == _requests.size())
            break;
    }
    VEK_DEBUG("%s: done", kCaller);
    return true;
}
