// The content cache's database work: storing segments, ending transfers,
// measuring and deleting. Every function here holds the cache mutex while it
// uses the database.
#include "ClientContentCache.h"
#include "ClientDatabaseSql.h"
#include "VekTrace.h"

#include <string>

namespace {

// The tables with rows per PeerId and RemoteId, which the deletion by remote ids walks. PEERS is
// left out because it holds one signature for a peer, not content. The deletion of a whole peer
// spells out its own list, so a new content table has to be added in both places.
const char* const kStoreTables[] = {"SEGMENTS", "TFSEGMENTS", "PHOTOCACHE"};

// Makes a value fit the %d of the formats. Values above 2147483647 turn negative, so 4294967295
// becomes -1; PEERS is written and queried through this same conversion, so such a peer id still
// finds its row.
int I(uint32_t value) { return static_cast<int>(value); }

// The line comes from the caller because __LINE__ written in here would be the same number for all
// calls.
bool execute(DatabaseHandle& handle, const SqlText& sql, int line) {
    if (handle.Execute(sql->Text(), line, __FILE__))
        return true;
    VEK_ERROR("SQL error");
    return false;
}

// A failed query is logged and adds nothing to a total, so callers get a figure that may be too
// low rather than an error. The arguments go on to a printf-style format and must match its
// specifiers in type.
template <typename... Args>
int64_t queryOrZero(DatabaseHandle& handle, int line, const char* format, Args... args) {
    int64_t value = 0;
    if (!clientdb::QueryInteger(handle, value, line, format, args...))
        VEK_ERROR("SQL error");
    return value;
}

}  // namespace

// Fits the request's half-open range [begin, end) to what is stored: the tail is cut first, then
// the head, then the rest must continue the stored bytes. True also covers a write that was
// dropped as already stored or as non-consecutive; false means the cache was not initialized or
// the database failed.
bool ClientContentCache::processCacheWriteRequest(const CacheWriteRequest& request) {
    VEK_ASSERT(IsInitialized());
    std::lock_guard<std::mutex> lock(_cacheMutex);
    // Tested again once the mutex is held, since the assertion above ran before that.
    if (!IsInitialized())
        return false;
    DatabaseHandle handle(*GetDatabase());
    uint32_t begin = request.Offset();
    uint32_t end = request.Offset() + request.Size();
    // A trimming query that fails says nothing about what is stored, so the
    // write is given up rather than placed by a wrong bound.
    auto query = [&](const SqlText& sql, int64_t& value) {
        if (clientdb::QueryInteger(handle, value, __LINE__, "%s", sql->Text()))
            return true;
        VEK_ERROR("Cache insertion at [ %d, +%d, %d [ dropped: the stored segments could not be read", I(begin),
                  I(end - begin), I(end));
        return false;
    };
    int64_t q = 0;
    // Cuts the tail where stored data begins. A request without this query skips the step, and an
    // answer of 0 means no overlap. For a request [100, 200), an answer of 150 leaves [100, 150),
    // while 100 or less leaves nothing to write.
    if (SqlText sql = request.GetSqlOverlapOffset(end)) {
        if (!query(sql, q))
            return false;
        if (q != 0) {
            if (begin >= q) {
                VEK_INFO("New cache insertion at [ %d, +%d, %d [ dropped as it is fully contained in existing segment",
                         I(begin), I(end - begin), I(end));
                return true;
            }
            VEK_INFO("Cache insertion truncated from [ %d, +%d, %d [ to [ %d, +%d, %d ]  because of overlap", I(begin),
                     I(end - begin), I(end), I(begin), static_cast<int>(q - begin), static_cast<int>(q));
            end = static_cast<uint32_t>(q);
        }
    }
    // Cuts the head up to the first offset not yet stored, measured against the end as shortened
    // above. With [100, 150) left, an answer of 120 leaves [120, 150); 150 or more means that the
    // remaining bytes are all there already.
    if (SqlText sql = request.GetSqlNonOverlapOffset(begin)) {
        if (!query(sql, q))
            return false;
        if (q != 0) {
            if (q >= end) {
                VEK_INFO("New cache insertion at [ %d, +%d, %d ] dropped as it is fully contained in existing segment",
                         I(begin), I(end - begin), I(end));
                return true;
            }
            VEK_INFO("Cache insertion truncated from [ %d, +%d, %d [ to [ %d, +%d, %d ]  because of overlap", I(begin),
                     I(end - begin), I(end), static_cast<int>(q), static_cast<int>(end - q), I(end));
            begin = static_cast<uint32_t>(q);
        }
    }
    // Only a write that starts exactly at the reported end is accepted, which keeps the stored run
    // free of gaps. It must follow the head cut, because it compares the trimmed begin. Here 0 is
    // an ordinary answer: it lets through only a write that starts at 0.
    if (SqlText sql = request.GetSqlEndOffset()) {
        if (!query(sql, q))
            return false;
        if (q != begin) {
            VEK_INFO("Cache insertion skipped from [ %d, +%d, %d ] as non-consecutive", I(begin), I(end - begin),
                     I(end));
            return true;
        }
    }
    SqlText insert = request.GetSqlInsert(begin, end);
    // Data() belongs to the request's original offset, so the bytes cut from the head have to be
    // skipped. With offset 100 and a trimmed range [120, 150), the pointer moves on by 20 and 30
    // bytes are bound.
    if (!handle.BindBlobAndExecute(insert->Text(), request.Data() + (begin - request.Offset()),
                                   static_cast<int>(end - begin))) {
        VEK_ERROR("SQL error");
        return false;
    }
    VEK_INFO("CacheWriteRequest inserted for peerId=%d remoteId=%d [ %d, +%d, %d ]", I(request.PeerId()),
             I(request.RemoteId()), I(begin), I(end - begin), I(end));
    // Runs only after the insert has succeeded. A failure here is logged but does not change the
    // result, as the new bytes are already stored.
    if (SqlText sql = request.GetSqlDelete(begin, end))
        execute(handle, sql, __LINE__);
    return true;
}

// Shared by closing and aborting; the caller already holds the mutex. If the statement fails, the
// transfer's unconfirmed rows are removed instead. The result stays false even when that removal
// works, so the caller does not report the transfer as ended normally.
bool ClientContentCache::applyTransferEnd(DatabaseHandle& handle, const CacheWriteRequest& request,
                                          const SqlText& sql) {
    if (execute(handle, sql, __LINE__))
        return true;
    // Left unconfirmed, the rows would never be served nor cleaned.
    if (SqlText remove = request.GetSqlDeleteUnconfirmed())
        execute(handle, remove, __LINE__);
    return false;
}

bool ClientContentCache::closeTranscodedFileCache(const CacheWriteRequest& request) {
    VEK_ASSERT(IsInitialized());
    std::lock_guard<std::mutex> lock(_cacheMutex);
    if (!IsInitialized())
        return false;
    DatabaseHandle handle(*GetDatabase());
    // A request that offers no closing statement has nothing to confirm and counts as success.
    if (SqlText sql = request.GetSqlClose())
        if (!applyTransferEnd(handle, request, sql))
            return false;
    VEK_INFO("Confirming TranscodedFileCache entries for peerId=%d remoteId=%d totalSize=%d", I(request.PeerId()),
             I(request.RemoteId()), I(request.Size()));
    return true;
}

// Returns nothing, so a failure shows only in the trace and in the attempt to remove the
// unconfirmed rows.
void ClientContentCache::abortTranscodedFileCache(const CacheWriteRequest& request) {
    VEK_ASSERT(IsInitialized());
    std::lock_guard<std::mutex> lock(_cacheMutex);
    if (!IsInitialized())
        return;
    DatabaseHandle handle(*GetDatabase());
    if (SqlText sql = request.GetSqlAbort())
        if (!applyTransferEnd(handle, request, sql))
            return;
    VEK_INFO("Aborting TranscodedFileCache entries for peerId=%d remoteId=%d", I(request.PeerId()),
             I(request.RemoteId()));
}

// Raw music counts by the bytes stored; a confirmed transcoded file or photo
// by its total, read from its row at offset 0; an unconfirmed transfer by the
// bytes it holds so far, since they occupy the file all the same.
unsigned ClientContentCache::GetCacheKBytes(XMediaType mediaType) {
    // Other media types are answered before the assertion, so asking about them does not need an
    // initialized cache.
    if (mediaType != XMEDIA_TYPE_MUSIC && mediaType != XMEDIA_TYPE_PHOTO)
        return 0;
    VEK_ASSERT(IsInitialized());
    std::lock_guard<std::mutex> lock(_cacheMutex);
    if (!IsInitialized())
        return 0;
    DatabaseHandle handle(*GetDatabase());
    const int32_t unclosed = UNCLOSED_TRANSCODED_FILE_SIZE;
    int64_t kBytes = 0;
    if (mediaType == XMEDIA_TYPE_MUSIC) {
        // The sums are cut to whole kilobytes one by one, so the total can fall slightly short:
        // two sums of 1000 bytes give 0 + 0, not 1.
        kBytes += queryOrZero(handle, __LINE__, "select sum(Size) from SEGMENTS") / 1024;
        // Taking only the row at offset 0 counts a file's total once, however many segments it is
        // split into. Unclosed rows are excluded because their FileSize is a marker, not a size.
        kBytes += queryOrZero(handle, __LINE__,
                              "select sum(FileSize) from TFSEGMENTS where Offset == 0 and FileSize != %d", unclosed) /
                  1024;
        kBytes += queryOrZero(handle, __LINE__, "select sum(Size) from TFSEGMENTS where FileSize == %d", unclosed) / 1024;
    } else {
        kBytes += queryOrZero(handle, __LINE__,
                              "select sum(FileSize) from PHOTOCACHE where Offset = 0 and FileSize != %d", unclosed) /
                  1024;
        kBytes += queryOrZero(handle, __LINE__, "select sum(Size) from PHOTOCACHE where FileSize == %d", unclosed) / 1024;
    }
    return static_cast<unsigned>(kBytes);
}

// Takes no lock itself: the callers hold the mutex, and a std::mutex must not be locked twice by
// one thread. PEERS comes last on purpose of order: if a content table fails, the peer's old
// signature row is still there, and the next signature update sees the mismatch and tries the
// deletion again.
bool ClientContentCache::deleteFromCache(DatabaseHandle& handle, uint32_t peerId) {
    for (const char* table : {"SEGMENTS", "TFSEGMENTS", "PHOTOCACHE", "PEERS"}) {
        if (!clientdb::ExecuteFormatted(handle, __LINE__, "delete from %s where PeerId = %d", table, I(peerId))) {
            VEK_ERROR("SQL error");
            return false;
        }
    }
    return true;
}

bool ClientContentCache::DeleteFromCache(uint32_t peerId) {
    if (!IsInitialized()) {
        VEK_ERROR("DeleteFromCache invoked before initialization of ClientContentCache");
        return false;
    }
    std::lock_guard<std::mutex> lock(_cacheMutex);
    DatabaseHandle handle(*GetDatabase());
    return deleteFromCache(handle, peerId);
}

void ClientContentCache::DeleteFromCache(uint32_t peerId, const std::vector<uint32_t>& remoteIds) {
    if (!IsInitialized()) {
        VEK_ERROR("DeleteFromCache invoked before initialization of ClientContentCache");
        return;
    }
    // An empty list deletes nothing; it does not stand for all of the peer's content.
    if (remoteIds.empty())
        return;
    std::string ids;
    for (uint32_t remoteId : remoteIds) {
        if (!ids.empty())
            ids += ',';
        // Ids are written as signed numbers, so {7, 4294967295} becomes "7,-1".
        ids += std::to_string(I(remoteId));
    }
    std::lock_guard<std::mutex> lock(_cacheMutex);
    DatabaseHandle handle(*GetDatabase());
    // Unlike the deletion of a whole peer, a failure in one table does not stop the others from
    // being cleaned. The peer's signature stays.
    for (const char* table : kStoreTables)
        if (!clientdb::ExecuteFormatted(handle, __LINE__, "delete from %s where PeerId == %d and RemoteId in (%s)",
                                        table, I(peerId), ids.c_str()))
            VEK_ERROR("SQL error");
}

// Cached content is valid only for the signature it was stored under. A matching signature changes
// nothing; a different one, say 9 where 5 is stored, clears the peer's rows from all four tables
// and then records 9.
bool ClientContentCache::UpdatePeerDatabaseSignature(uint32_t peerId, int32_t databaseSignature) {
    if (!IsInitialized()) {
        VEK_ERROR("UpdatePeerDatabaseSignature invoked before initialization of ClientContentCache");
        return false;
    }
    std::lock_guard<std::mutex> lock(_cacheMutex);
    DatabaseHandle handle(*GetDatabase());
    // Kept apart from the value, so that a stored signature of 0 is not mistaken for a missing
    // one.
    bool known = false;
    int32_t stored = 0;
    {
        // The enclosing block ends this query before the deletes and the insert use the same
        // handle.
        SqlFormat sql("select DatabaseSignature from PEERS where PeerId == %d", I(peerId));
        DatabaseQuery query(handle, sql.Text());
        while (query.NextRow(__LINE__, __FILE__)) {
            if (!query.IsNull("DatabaseSignature")) {
                known = true;
                stored = query.GetInteger("DatabaseSignature");
            }
        }
    }
    if (known && stored == databaseSignature)
        return true;
    VEK_WARNING("CLIENT CONTENT CACHE: dropping all cached content for peer %d because of signature change", I(peerId));
    // If the old content cannot be removed, the new signature is not recorded; otherwise stale
    // content would pass as matching it.
    if (known && !deleteFromCache(handle, peerId)) {
        VEK_ERROR("ClientContentCache::UpdatePeerDatabaseSignature(): deleteFromCache() failed");
        return false;
    }
    // A plain insert is enough, because the deletion above has removed the peer's previous row.
    if (!clientdb::ExecuteFormatted(handle, __LINE__, "insert into PEERS (PeerId,DatabaseSignature) values(%d,%d)",
                                    I(peerId), databaseSignature)) {
        VEK_ERROR("SQL error");
        return false;
    }
    return true;
}
