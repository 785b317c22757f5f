/*
 * Builds the SQL texts that store, confirm or drop the received bytes of a friend's file; running
 * them is left to the caller. For raw music and photos, two offset queries and a delete let a new
 * range be fitted to what is already held before it is inserted. Transcoded music has no such
 * step. It and photos are confirmed by a close, which writes the transfer's total into FileSize,
 * while an abort deletes the rows still marked -1.
 */
#include "CacheWriteRequest.h"

#include "ClientDatabaseSql.h"
#include "VekTrace.h"

namespace {

// The stores keep 32-bit unsigned values as SQLite's signed integers.
int I(uint32_t value) { return static_cast<int>(value); }

template <typename... Args>
SqlText Sql(const char* format, Args... args) {
    return std::make_unique<SqlFormat>(format, args...);
}

}  // namespace

CacheWriteRequest::CacheWriteRequest(CacheWriteRequestAction action, uint32_t requestId, uint32_t peerId,
                                     uint32_t remoteId, uint32_t fileSize, uint32_t offset, uint32_t size,
                                     std::unique_ptr<uint8_t[]> data)
    : _requestId(requestId),
      _peerId(peerId),
      _remoteId(remoteId),
      _fileSize(fileSize),
      _offset(offset),
      _size(size),
      _data(std::move(data)),
      _action(action) {}

CacheWriteRequest::~CacheWriteRequest() = default;

// Transcoded music overrides none of the first four, so its inserts are not trimmed against rows
// already held.
SqlText CacheWriteRequest::GetSqlOverlapOffset(uint32_t) const { return nullptr; }
SqlText CacheWriteRequest::GetSqlNonOverlapOffset(uint32_t) const { return nullptr; }
SqlText CacheWriteRequest::GetSqlEndOffset() const { return nullptr; }
SqlText CacheWriteRequest::GetSqlDelete(uint32_t, uint32_t) const { return nullptr; }
SqlText CacheWriteRequest::GetSqlClose() const { return nullptr; }
SqlText CacheWriteRequest::GetSqlAbort() const { return nullptr; }
SqlText CacheWriteRequest::GetSqlDeleteUnconfirmed() const { return nullptr; }
std::unique_ptr<CacheWriteRequest> CacheWriteRequest::MakeAbort() const { return nullptr; }

// Raw music: one gap-free run per file from byte 0.

SqlText RawMusicCacheWriteRequest::GetSqlOverlapOffset(uint32_t end) const {
    // Finds a held segment that covers the byte just before `end`, and so where the new bytes can
    // stop. For a new range 0 to 100 with bytes 80 to 150 held, 80 < 100 and 150 >= 100, which
    // gives 80. With no such segment, min gives null.
    return Sql("select min(Offset) from SEGMENTS where  PeerId = %d and  RemoteId = %d and  Offset < %d and  "
               "Offset+Size >= %d",
               I(_peerId), I(_remoteId), I(end), I(end));
}

SqlText RawMusicCacheWriteRequest::GetSqlNonOverlapOffset(uint32_t begin) const {
    // The counterpart for the front: the end of a held segment that covers `begin`. With bytes 0
    // to 40 held, begin 30 gives 40, the first byte still wanted, while begin 40 matches nothing
    // and gives null.
    return Sql("select max(Offset+Size) from SEGMENTS where  PeerId = %d and  RemoteId = %d and  Offset <= %d and  "
               "Offset+Size > %d",
               I(_peerId), I(_remoteId), I(begin), I(begin));
}

SqlText RawMusicCacheWriteRequest::GetSqlEndOffset() const {
    // SQLite takes a bare column beside MAX from the row that has the maximum, so `size` is that
    // of the last segment. Segments 0 to 100 and 100 to 150 give 100 + 50 = 150.
    return Sql("select MAX(Offset) + size from SEGMENTS where  PeerId = %d and  RemoteId = %d", I(_peerId),
               I(_remoteId));
}

SqlText RawMusicCacheWriteRequest::GetSqlInsert(uint32_t begin, uint32_t end) const {
    const int now = clientdb::Now();
    // `begin` and `end` may be a trimmed part of the request's range, so Size comes from them and
    // not from `_size`. The ? stands for the bytes and must be bound before the statement runs.
    return Sql("insert into SEGMENTS( PeerId, RemoteId, DateAdded, DateUsed, FileSize, Offset, Size, Data) values( "
               "%d, %d, %d, %d, %d, %d, %d, ?)",
               I(_peerId), I(_remoteId), now, now, I(_fileSize), I(begin), I(end - begin));
}

SqlText RawMusicCacheWriteRequest::GetSqlDelete(uint32_t begin, uint32_t end) const {
    // Deletes segments that lie inside the new range, but not one equal to it. For 0 to 100, the
    // segments 0 to 60, 20 to 60 and 40 to 100 go; 0 to 100 itself stays, as does 50 to 120, which
    // reaches past the end.
    return Sql("delete from SEGMENTS where  PeerId == %d and  RemoteId == %d and ( (%d < Offset and %d >= Offset + "
               "Size) or  (%d <= Offset and %d > Offset + Size) )",
               I(_peerId), I(_remoteId), I(begin), I(end), I(begin), I(end));
}

SqlText RawMusicCacheWriteRequest::GetSqlClose() const {
    VEK_ASSERT(!"a raw music transfer needs no confirmation");
    return nullptr;
}

SqlText RawMusicCacheWriteRequest::GetSqlAbort() const {
    VEK_ASSERT(!"a raw music transfer cannot be aborted");
    return nullptr;
}

SqlText RawMusicCacheWriteRequest::GetSqlFileSize() const {
    return Sql("select sum(Size) from SEGMENTS where  PeerId = %d and  RemoteId = %d", I(_peerId), I(_remoteId));
}

// Transcoded music: stored as received, complete once confirmed.

SqlText TranscodedMusicCacheWriteRequest::GetSqlInsert(uint32_t begin, uint32_t end) const {
    const int now = clientdb::Now();
    // `_fileSize` is ignored here: until the close the rows carry -1, by which an abort finds
    // them.
    return Sql("insert into TFSEGMENTS( PeerId, RemoteId, DateAdded, DateUsed, FileSize, Offset, Size, Data) values( "
               "%d, %d, %d, %d, %d, %d, %d, ?)",
               I(_peerId), I(_remoteId), now, now, UNCLOSED_TRANSCODED_FILE_SIZE, I(begin), I(end - begin));
}

SqlText TranscodedMusicCacheWriteRequest::GetSqlClose() const {
    // `_size` is here the bytes of the whole transfer: segments of 32768, 32768 and 1000 bytes are
    // closed with 66536, written into each row of the file.
    return Sql("update TFSEGMENTS set FileSize=%d where PeerId = %d and RemoteId = %d", I(_size), I(_peerId),
               I(_remoteId));
}

SqlText TranscodedMusicCacheWriteRequest::GetSqlAbort() const {
    // The FileSize test spares a copy already confirmed.
    return Sql("delete from TFSEGMENTS where PeerId = %d and RemoteId = %d and FileSize = %d", I(_peerId),
               I(_remoteId), UNCLOSED_TRANSCODED_FILE_SIZE);
}

SqlText TranscodedMusicCacheWriteRequest::GetSqlDeleteUnconfirmed() const { return GetSqlAbort(); }

std::unique_ptr<CacheWriteRequest> TranscodedMusicCacheWriteRequest::MakeAbort() const {
    // Keeps the request id and the file, so that it stands for the same transfer, and carries no
    // bytes.
    return std::make_unique<TranscodedMusicCacheWriteRequest>(CACHE_WRITE_REQUEST_ABORT, _requestId, _peerId,
                                                              _remoteId, _fileSize, 0, 0, nullptr);
}

// Photos: segments of one (file, width, height) never overlap.

PhotoCacheWriteRequest::PhotoCacheWriteRequest(CacheWriteRequestAction action, uint32_t requestId, uint32_t peerId,
                                               uint32_t remoteId, uint32_t fileSize, uint32_t offset, uint32_t size,
                                               std::unique_ptr<uint8_t[]> data, uint32_t width, uint32_t height)
    : CacheWriteRequest(action, requestId, peerId, remoteId, fileSize, offset, size, std::move(data)),
      _width(width),
      _height(height) {}

SqlText PhotoCacheWriteRequest::GetSqlOverlapOffset(uint32_t end) const {
    // Width and Height belong to the key, or segments of one picture in two sizes would be trimmed
    // against each other.
    return Sql("select min(Offset) from PHOTOCACHE where  PeerId = %d and  RemoteId = %d and  Width = %d and  "
               "Height = %d and  Offset < %d and  Offset+Size >= %d",
               I(_peerId), I(_remoteId), I(_width), I(_height), I(end), I(end));
}

SqlText PhotoCacheWriteRequest::GetSqlNonOverlapOffset(uint32_t begin) const {
    return Sql("select max(Offset+Size) from PHOTOCACHE where  PeerId = %d and  RemoteId = %d and  Width = %d and  "
               "Height = %d and  Offset <= %d and  Offset+Size > %d",
               I(_peerId), I(_remoteId), I(_width), I(_height), I(begin), I(begin));
}

SqlText PhotoCacheWriteRequest::GetSqlInsert(uint32_t begin, uint32_t end) const {
    const int now = clientdb::Now();
    // FileSize is stored as given, unlike in the transcoded store. GetSqlAbort finds these rows if
    // it was given as 4294967295, which I() turns into -1.
    return Sql("insert into PHOTOCACHE( PeerId, RemoteId, Width, Height, DateAdded, DateUsed, FileSize, Offset, "
               "Size, Data) values( %d, %d, %d, %d, %d, %d, %d, %d, %d, ?)",
               I(_peerId), I(_remoteId), I(_width), I(_height), now, now, I(_fileSize), I(begin), I(end - begin));
}

SqlText PhotoCacheWriteRequest::GetSqlDelete(uint32_t begin, uint32_t end) const {
    return Sql("delete from PHOTOCACHE where  PeerId = %d and  RemoteId = %d and  Width = %d and  Height = %d and  "
               "( (%d < Offset and %d >= Offset + Size) or  (%d <= Offset and %d > Offset + Size) )",
               I(_peerId), I(_remoteId), I(_width), I(_height), I(begin), I(end), I(begin), I(end));
}

SqlText PhotoCacheWriteRequest::GetSqlClose() const {
    return Sql("update PHOTOCACHE set FileSize=%d where PeerId = %d and RemoteId = %d and Width = %d and Height = %d",
               I(_size), I(_peerId), I(_remoteId), I(_width), I(_height));
}

SqlText PhotoCacheWriteRequest::GetSqlAbort() const {
    return Sql("delete from PHOTOCACHE where PeerId = %d and RemoteId = %d and FileSize = %d and Width = %d and "
               "Height = %d",
               I(_peerId), I(_remoteId), UNCLOSED_TRANSCODED_FILE_SIZE, I(_width), I(_height));
}

SqlText PhotoCacheWriteRequest::GetSqlDeleteUnconfirmed() const { return GetSqlAbort(); }

std::unique_ptr<CacheWriteRequest> PhotoCacheWriteRequest::MakeAbort() const {
    return std::make_unique<PhotoCacheWriteRequest>(CACHE_WRITE_REQUEST_ABORT, _requestId, _peerId, _remoteId,
                                                    _fileSize, 0, 0, nullptr, _width, _height);
}
