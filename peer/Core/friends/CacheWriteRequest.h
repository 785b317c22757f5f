#pragma once
// One queued change of the content cache's stores, made on the friend-link
// thread that receives the bytes and stored later by the cache's own thread.
// Each store (raw music, transcoded music, scaled photos) answers with its own
// SQL texts; a null text means the step does not apply to that store.

#include "SqliteFormat.h"

#include <cstdint>
#include <memory>

enum CacheWriteRequestAction : int32_t {
    CACHE_WRITE_REQUEST_INSERT = 0,
    CACHE_WRITE_REQUEST_ABORT = 1,
    CACHE_WRITE_REQUEST_CLOSE = 2,
};

// FileSize of the rows of a transcoded or photo transfer not yet confirmed.
constexpr int32_t UNCLOSED_TRANSCODED_FILE_SIZE = -1;

using SqlText = std::unique_ptr<SqlFormat>;

class CacheWriteRequest {
public:
    // For a close, size is the total bytes of the transfer; for an abort 0.
    CacheWriteRequest(CacheWriteRequestAction action, uint32_t requestId, uint32_t peerId, uint32_t remoteId,
                      uint32_t fileSize, uint32_t offset, uint32_t size, std::unique_ptr<uint8_t[]> data);
    virtual ~CacheWriteRequest();
    CacheWriteRequest(const CacheWriteRequest&) = delete;
    CacheWriteRequest& operator=(const CacheWriteRequest&) = delete;

    virtual int Type() const = 0;
    virtual SqlText GetSqlOverlapOffset(uint32_t end) const;
    virtual SqlText GetSqlNonOverlapOffset(uint32_t begin) const;
    virtual SqlText GetSqlEndOffset() const;
    virtual SqlText GetSqlInsert(uint32_t begin, uint32_t end) const = 0;
    virtual SqlText GetSqlDelete(uint32_t begin, uint32_t end) const;
    virtual SqlText GetSqlClose() const;
    virtual SqlText GetSqlAbort() const;
    // Removes every unconfirmed row of the transfer, whatever its action:
    // the fallback when a close or an abort cannot be applied.
    virtual SqlText GetSqlDeleteUnconfirmed() const;
    // An abort of the same transfer, or null for a store whose transfers need
    // no confirmation.
    virtual std::unique_ptr<CacheWriteRequest> MakeAbort() const;

    CacheWriteRequestAction Action() const { return _action; }
    uint32_t RequestId() const { return _requestId; }
    uint32_t PeerId() const { return _peerId; }
    uint32_t RemoteId() const { return _remoteId; }
    uint32_t FileSize() const { return _fileSize; }
    uint32_t Offset() const { return _offset; }
    uint32_t Size() const { return _size; }
    const uint8_t* Data() const { return _data.get(); }
    // What the request weighs in the write queue: only an insert carries
    // bytes, so closes and aborts are never refused for lack of room.
    uint32_t QueuedBytes() const { return _action == CACHE_WRITE_REQUEST_INSERT ? _size : 0; }

protected:
    const uint32_t _requestId;
    const uint32_t _peerId;
    const uint32_t _remoteId;
    const uint32_t _fileSize;
    const uint32_t _offset;
    const uint32_t _size;
    const std::unique_ptr<uint8_t[]> _data;
    const CacheWriteRequestAction _action;
};

class RawMusicCacheWriteRequest : public CacheWriteRequest {
public:
    using CacheWriteRequest::CacheWriteRequest;
    int Type() const override { return 0; }
    SqlText GetSqlOverlapOffset(uint32_t end) const override;
    SqlText GetSqlNonOverlapOffset(uint32_t begin) const override;
    SqlText GetSqlEndOffset() const override;
    SqlText GetSqlInsert(uint32_t begin, uint32_t end) const override;
    SqlText GetSqlDelete(uint32_t begin, uint32_t end) const override;
    SqlText GetSqlClose() const override;
    SqlText GetSqlAbort() const override;
    // The bytes of the file held: raw segments never overlap, so their sum,
    // which a gap left by the cleanup keeps below the file's size.
    SqlText GetSqlFileSize() const;
};

class TranscodedMusicCacheWriteRequest : public CacheWriteRequest {
public:
    using CacheWriteRequest::CacheWriteRequest;
    int Type() const override { return 1; }
    SqlText GetSqlInsert(uint32_t begin, uint32_t end) const override;
    SqlText GetSqlClose() const override;
    SqlText GetSqlAbort() const override;
    SqlText GetSqlDeleteUnconfirmed() const override;
    std::unique_ptr<CacheWriteRequest> MakeAbort() const override;
};

class PhotoCacheWriteRequest : public CacheWriteRequest {
public:
    PhotoCacheWriteRequest(CacheWriteRequestAction action, uint32_t requestId, uint32_t peerId, uint32_t remoteId,
                           uint32_t fileSize, uint32_t offset, uint32_t size, std::unique_ptr<uint8_t[]> data,
                           uint32_t width, uint32_t height);
    int Type() const override { return 2; }
    SqlText GetSqlOverlapOffset(uint32_t end) const override;
    SqlText GetSqlNonOverlapOffset(uint32_t begin) const override;
    SqlText GetSqlInsert(uint32_t begin, uint32_t end) const override;
    SqlText GetSqlDelete(uint32_t begin, uint32_t end) const override;
    SqlText GetSqlClose() const override;
    SqlText GetSqlAbort() const override;
    SqlText GetSqlDeleteUnconfirmed() const override;
    std::unique_ptr<CacheWriteRequest> MakeAbort() const override;

private:
    const uint32_t _width;
    const uint32_t _height;
};
