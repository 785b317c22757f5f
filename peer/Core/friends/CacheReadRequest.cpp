/*
 * Builds the SQL texts by which a friend's file is served from the local SQLite stores, with one
 * class per store and no database access of its own. A reader can ask for the file's size, for the
 * segment around `_offset` and for the one stored after it, and write back when a segment was
 * used. Rows are matched on PeerId and RemoteId, for pictures on Width and Height too.
 * MakeWriteRequest hands the same identity to the write side, so that what it stores can be found
 * again by these texts.
 */
#include "CacheReadRequest.h"

#include "VekTrace.h"
#include "XProfile.h"

namespace {

// The stores keep 32-bit unsigned values as SQLite's signed integers.
int I(uint32_t value) { return static_cast<int>(value); }

template <typename... Args>
SqlText Sql(const char* format, Args... args) {
    return std::make_unique<SqlFormat>(format, args...);
}

// The size the demo friend reports for any track: every offset is below it.
constexpr int kDemoFileSize = 2147483647;

}  // namespace

CacheReadRequest::CacheReadRequest(uint32_t peerId, uint32_t remoteId, uint32_t fileSize, uint32_t offset)
    : _peerId(peerId), _remoteId(remoteId), _fileSize(fileSize), _offset(offset) {}

CacheReadRequest::~CacheReadRequest() = default;

SqlText CacheReadRequest::GetSqlFindSegment() const { return nullptr; }

SqlText CacheReadRequest::GetSqlUpdate(int32_t, int32_t) const { return nullptr; }

// Pictures keep this null answer, as does the demo friend; the two music stores override it.
SqlText CacheReadRequest::GetSqlFollowingSegment(int32_t) const { return nullptr; }

// Offset and file size play no part: two transfers of one file that start at bytes 0 and 5000
// still write the same rows. The type does, because the raw and the transcoded copy of one file
// lie in different tables.
bool CacheReadRequest::SameStoredFile(const CacheReadRequest& other) const {
    return Type() == other.Type() && _peerId == other._peerId && _remoteId == other._remoteId;
}

SqlText CacheReadRequest::findSegmentIn(const char* table) const {
    // The range is half open: a segment with Offset 0 and Size 100 holds byte 99 but not byte 100,
    // which belongs to a segment that starts there.
    return Sql("select * from %s where  PeerId = %d and  RemoteId = %d and  %d >= Offset and  %d < Offset + Size",
               table, I(_peerId), I(_remoteId), I(_offset), I(_offset));
}

// The index on (PeerId, RemoteId) ends with the row id, so this is one
// step in it.
SqlText CacheReadRequest::followingSegmentIn(const char* table, int32_t afterId) const {
    // Goes by row id, not by Offset, and `afterId` 0 gives the file's first stored row. The text
    // does not demand that the row continue where the last one ended.
    return Sql("select * from %s where PeerId = %d and RemoteId = %d and Id > %d order by Id limit 1", table,
               I(_peerId), I(_remoteId), afterId);
}

SqlText CacheReadRequest::updateIn(const char* table, int32_t dateUsed, int32_t segmentId) const {
    return Sql("update %s set DateUsed=%d where Id = %d", table, dateUsed, segmentId);
}

// Raw segments never overlap, so their sum is the bytes held; a gap left by
// the cleanup keeps it below the file's size.
SqlText RawMusicCacheReadRequest::GetSqlFileSize() const {
    // With no segment held, sum still yields one row, whose FileSize is null.
    return Sql("select sum(Size) as FileSize from SEGMENTS where  PeerId = %d and  RemoteId = %d", I(_peerId),
               I(_remoteId));
}

std::unique_ptr<CacheWriteRequest> RawMusicCacheReadRequest::MakeWriteRequest(CacheWriteRequestAction action,
                                                                              uint32_t fileSize, uint32_t offset,
                                                                              uint32_t size,
                                                                              std::unique_ptr<uint8_t[]> data) const {
    return std::make_unique<RawMusicCacheWriteRequest>(action, _requestId, _peerId, _remoteId, fileSize, offset, size,
                                                       std::move(data));
}

// Reads the first segment's FileSize, which is -1 until the transfer is confirmed and then its
// total bytes. Without a row at Offset 0 there is no result row.
SqlText TranscodedMusicCacheReadRequest::GetSqlFileSize() const {
    return Sql("select FileSize from TFSEGMENTS where  PeerId = %d and  RemoteId = %d and  Offset = 0", I(_peerId),
               I(_remoteId));
}

std::unique_ptr<CacheWriteRequest> TranscodedMusicCacheReadRequest::MakeWriteRequest(
    CacheWriteRequestAction action, uint32_t fileSize, uint32_t offset, uint32_t size,
    std::unique_ptr<uint8_t[]> data) const {
    return std::make_unique<TranscodedMusicCacheWriteRequest>(action, _requestId, _peerId, _remoteId, fileSize,
                                                              offset, size, std::move(data));
}

PhotoCacheReadRequest::PhotoCacheReadRequest(uint32_t peerId, uint32_t remoteId, uint32_t fileSize, uint32_t offset,
                                             const XProfile& profile)
    : CacheReadRequest(peerId, remoteId, fileSize, offset) {
    // Must be done before an SQL text is asked for, since width() and height() read what it fills
    // in.
    profile.InitialiseRequestFileWithProfile(_requestFileWithProfile);
}

// Gives 0 when the profile set no photo part. height() does the same, and the rows are then kept
// under size 0 by 0.
uint32_t PhotoCacheReadRequest::width() const {
    return _requestFileWithProfile.photo ? _requestFileWithProfile.photo->maxWidth : 0;
}

uint32_t PhotoCacheReadRequest::height() const {
    return _requestFileWithProfile.photo ? _requestFileWithProfile.photo->maxHeight : 0;
}

SqlText PhotoCacheReadRequest::GetSqlFindSegment() const {
    return Sql("select * from PHOTOCACHE where  PeerId = %d and  RemoteId = %d and  Width = %d and  Height = %d and "
               " %d >= Offset and  %d < Offset + Size",
               I(_peerId), I(_remoteId), I(width()), I(height()), I(_offset), I(_offset));
}

SqlText PhotoCacheReadRequest::GetSqlUpdate(int32_t dateUsed, int32_t segmentId) const {
    return Sql("update PHOTOCACHE set DateUsed=%d where Id = %d and Width = %d and Height = %d", dateUsed, segmentId,
               I(width()), I(height()));
}

SqlText PhotoCacheReadRequest::GetSqlFileSize() const {
    return Sql("select FileSize from PHOTOCACHE where  PeerId = %d and  RemoteId = %d and  Width = %d and  Height = %d",
               I(_peerId), I(_remoteId), I(width()), I(height()));
}

std::unique_ptr<CacheWriteRequest> PhotoCacheReadRequest::MakeWriteRequest(CacheWriteRequestAction action,
                                                                           uint32_t fileSize, uint32_t offset,
                                                                           uint32_t size,
                                                                           std::unique_ptr<uint8_t[]> data) const {
    return std::make_unique<PhotoCacheWriteRequest>(action, _requestId, _peerId, _remoteId, fileSize, offset, size,
                                                    std::move(data), width(), height());
}

bool PhotoCacheReadRequest::SameStoredFile(const CacheReadRequest& other) const {
    if (!CacheReadRequest::SameStoredFile(other))
        return false;
    // The base check found equal types, and type 2 is this class's own, so the cast holds.
    const auto& photo = static_cast<const PhotoCacheReadRequest&>(other);
    return width() == photo.width() && height() == photo.height();
}

bool CacheReadRequest::StreamWithoutStore(CacheOutputStream&) const { return false; }

SqlText TestBuddyCacheReadRequest::GetSqlFindSegment() const {
    VEK_ASSERT(!"TestBuddyCacheReadRequest::GetSqlFindSegment");
    return nullptr;
}

SqlText TestBuddyCacheReadRequest::GetSqlUpdate(int32_t, int32_t) const {
    VEK_ASSERT(!"TestBuddyCacheReadRequest::GetSqlUpdate");
    return nullptr;
}

// Needs no table, and names its column FileSize like the stores' texts, so a caller can read the
// size the same way.
SqlText TestBuddyCacheReadRequest::GetSqlFileSize() const { return Sql("select %d as FileSize", kDemoFileSize); }
