#pragma once
// One pending delivery of a friend's file to a local player, kept by the
// content cache until the file was served (from the stores or from the
// friend), failed or timed out; the sink of its file request refers to it
// weakly, and finds it ended after that. Each store answers with
// its own SQL texts; the demo friend has no store.
//
// Lock order: the content cache's read-request mutex before `lock`; `lock`
// before the cache, write-queue and catalogue mutexes.

#include "CacheOutputStream.h"
#include "CacheWriteRequest.h"
#include "XFileEnums.h"
#include "XRequests.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class CacheReadRequest {
public:
    CacheReadRequest(uint32_t peerId, uint32_t remoteId, uint32_t fileSize, uint32_t offset);
    virtual ~CacheReadRequest();
    CacheReadRequest(const CacheReadRequest&) = delete;
    CacheReadRequest& operator=(const CacheReadRequest&) = delete;

    // The segment that holds `_offset`; null for a request without a store.
    virtual SqlText GetSqlFindSegment() const;
    virtual SqlText GetSqlUpdate(int32_t dateUsed, int32_t segmentId) const;
    // The next segment of the same file after segment `afterId` in storage
    // order; null where the store has no such order to follow.
    virtual SqlText GetSqlFollowingSegment(int32_t afterId) const;
    // Column FileSize: the bytes the store can serve of this file.
    virtual SqlText GetSqlFileSize() const = 0;
    virtual const char* RequestType() const = 0;
    virtual int Type() const = 0;
    virtual uint32_t GetOptimalBufferSize() const = 0;
    // The media type whose cache size bounds the caching of a transfer.
    virtual XMediaType CacheMediaType() const { return XMEDIA_TYPE_MUSIC; }
    // A write request of this store for the same friend and file.
    virtual std::unique_ptr<CacheWriteRequest> MakeWriteRequest(CacheWriteRequestAction action, uint32_t fileSize,
                                                                uint32_t offset, uint32_t size,
                                                                std::unique_ptr<uint8_t[]> data) const = 0;
    // False for a request whose bytes are never stored.
    virtual bool HasStore() const { return true; }
    // True when the friend makes the bytes for the request (a conversion, a
    // picture for the player's size) rather than sending the stored file:
    // their number is known only at their end, is stored as the rows'
    // FileSize once confirmed, and is what a play from the stores serves.
    virtual bool IsRendition() const { return false; }
    // A request without a store writes its bytes from `_offset` into the
    // stream itself, blocking until done; true when all were written. A
    // request with a store never does (false).
    virtual bool StreamWithoutStore(CacheOutputStream& stream) const;
    // What makes two caching transfers write the same rows.
    virtual bool SameStoredFile(const CacheReadRequest& other) const;

    std::mutex lock;
    uint32_t _requestId = 0;
    const uint32_t _peerId;
    const uint32_t _remoteId;
    uint32_t _fileSize;
    uint32_t _offset;
    std::unique_ptr<CacheOutputStream> _outputStream;
    bool _readingFromCache = false;
    // Set, under `lock`, when the content cache let the request go: its
    // stream is closed or closing and nothing may touch it any more.
    bool _ended = false;
    int32_t _lastActivityTime = 0;
    // Set while a transfer of this request writes to the stores.
    bool _caching = false;
    // Segments served from the stores whose DateUsed is not yet written,
    // with the time each was read: they are written together, since one
    // write per segment made the disk, not the player, set the pace.
    std::vector<std::pair<int32_t, int32_t>> _servedSegments;
    // The segment served last (0 before the first).
    int32_t _lastSegmentId = 0;

protected:
    SqlText findSegmentIn(const char* table) const;
    SqlText followingSegmentIn(const char* table, int32_t afterId) const;
    SqlText updateIn(const char* table, int32_t dateUsed, int32_t segmentId) const;
};

class RawMusicCacheReadRequest : public CacheReadRequest {
public:
    using CacheReadRequest::CacheReadRequest;
    SqlText GetSqlFindSegment() const override { return findSegmentIn("SEGMENTS"); }
    SqlText GetSqlFollowingSegment(int32_t afterId) const override { return followingSegmentIn("SEGMENTS", afterId); }
    SqlText GetSqlUpdate(int32_t dateUsed, int32_t segmentId) const override {
        return updateIn("SEGMENTS", dateUsed, segmentId);
    }
    SqlText GetSqlFileSize() const override;
    const char* RequestType() const override { return "RAW"; }
    int Type() const override { return 0; }
    uint32_t GetOptimalBufferSize() const override { return 131072; }
    std::unique_ptr<CacheWriteRequest> MakeWriteRequest(CacheWriteRequestAction action, uint32_t fileSize,
                                                        uint32_t offset, uint32_t size,
                                                        std::unique_ptr<uint8_t[]> data) const override;
};

class TranscodedMusicCacheReadRequest : public CacheReadRequest {
public:
    using CacheReadRequest::CacheReadRequest;
    SqlText GetSqlFindSegment() const override { return findSegmentIn("TFSEGMENTS"); }
    SqlText GetSqlFollowingSegment(int32_t afterId) const override { return followingSegmentIn("TFSEGMENTS", afterId); }
    SqlText GetSqlUpdate(int32_t dateUsed, int32_t segmentId) const override {
        return updateIn("TFSEGMENTS", dateUsed, segmentId);
    }
    SqlText GetSqlFileSize() const override;
    const char* RequestType() const override { return "TRANSCODED"; }
    int Type() const override { return 1; }
    bool IsRendition() const override { return true; }
    uint32_t GetOptimalBufferSize() const override { return 32768; }
    std::unique_ptr<CacheWriteRequest> MakeWriteRequest(CacheWriteRequestAction action, uint32_t fileSize,
                                                        uint32_t offset, uint32_t size,
                                                        std::unique_ptr<uint8_t[]> data) const override;
};

class PhotoCacheReadRequest : public CacheReadRequest {
public:
    PhotoCacheReadRequest(uint32_t peerId, uint32_t remoteId, uint32_t fileSize, uint32_t offset,
                          const XProfile& profile);
    SqlText GetSqlFindSegment() const override;
    SqlText GetSqlUpdate(int32_t dateUsed, int32_t segmentId) const override;
    SqlText GetSqlFileSize() const override;
    const char* RequestType() const override { return "PHOTO"; }
    int Type() const override { return 2; }
    bool IsRendition() const override { return true; }
    uint32_t GetOptimalBufferSize() const override { return 131072; }
    XMediaType CacheMediaType() const override { return XMEDIA_TYPE_PHOTO; }
    std::unique_ptr<CacheWriteRequest> MakeWriteRequest(CacheWriteRequestAction action, uint32_t fileSize,
                                                        uint32_t offset, uint32_t size,
                                                        std::unique_ptr<uint8_t[]> data) const override;
    bool SameStoredFile(const CacheReadRequest& other) const override;

    XRequestFileWithProfile _requestFileWithProfile;

private:
    uint32_t width() const;
    uint32_t height() const;
};

// The demo friend's delivery: its source downloads the track variant of
// `_requestType` (DemoFriendSource).
class TestBuddyCacheReadRequest : public CacheReadRequest {
public:
    using Download = std::function<bool(const TestBuddyCacheReadRequest& request, CacheOutputStream& stream)>;
    TestBuddyCacheReadRequest(uint32_t peerId, uint32_t remoteId, uint32_t fileSize, uint32_t offset,
                              XRequestType requestType, Download download)
        : CacheReadRequest(peerId, remoteId, fileSize, offset),
          _requestType(requestType),
          _download(std::move(download)) {}
    bool StreamWithoutStore(CacheOutputStream& stream) const override { return _download(*this, stream); }
    // The demo friend has no store: these are coding errors.
    SqlText GetSqlFindSegment() const override;
    SqlText GetSqlUpdate(int32_t dateUsed, int32_t segmentId) const override;
    SqlText GetSqlFileSize() const override;
    const char* RequestType() const override { return "TEST BUDDY"; }
    int Type() const override { return 5; }
    uint32_t GetOptimalBufferSize() const override { return 131072; }
    bool HasStore() const override { return false; }
    std::unique_ptr<CacheWriteRequest> MakeWriteRequest(CacheWriteRequestAction, uint32_t, uint32_t, uint32_t,
                                                        std::unique_ptr<uint8_t[]>) const override {
        return nullptr;
    }

    const XRequestType _requestType;

private:
    const Download _download;
};
