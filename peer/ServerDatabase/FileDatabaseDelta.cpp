// Catalogue deltas: how far one reaches, decided from the REVISIONS table
// alone, and the records added and deleted in that range. A friend gets the
// files, lists and list entries of the media kinds it may see, nothing else.

#include "FileDatabase.h"

#include "SqliteFormat.h"
#include "VekPortC.h"
#include "VekTrace.h"

#include <vector>

namespace {

// Appends the integer in column 0 of every row; false when the statement
// failed.
bool readIds(DatabaseHandle& handle, const char* sql, std::vector<uint32_t>& ids) {
    // A statement that was never prepared counts as a failed read, so the caller can tell it from
    // a range with no deletions.
    DatabaseQuery query(handle, sql ? sql : "");
    if (!query.IsPrepared())
        return false;
    while (query.NextRow(__LINE__, __FILE__))
        ids.push_back(static_cast<uint32_t>(query.GetInteger64("Id")));
    // NextRow() stops the loop both at the end of the rows and on an error. Only SQLITE_DONE means
    // that every row was read; after any other code ids holds just the rows that came before the
    // failure.
    return handle.GetLastReturnCode() == SQLITE_DONE;
}

// Counts for the log line, where an absent list is 0.
template <class T>
size_t sizeOf(const VekXmlOwnedPtr<std::vector<T>>& list) {
    return list ? list->size() : 0;
}

// A delta object may be filled more than once, so all six lists go before new ones are set and no
// old record travels under a new header.
void clearLists(XFileSetDelta& delta) {
    delta.addedFiles.reset();
    delta.deletedFileIds.reset();
    delta.addedPlaylists.reset();
    delta.deletedPlaylistIds.reset();
    delta.addedPlaylistItems.reset();
    delta.deletedPlaylistItemIds.reset();
}

// An absent list means nothing of that kind.
template <class T>
void keepIfAny(VekXmlOwnedPtr<std::vector<T>>& list, std::vector<T>& items) {
    // The items are moved, not copied, so the caller's vector must not be counted or read
    // afterwards.
    if (items.empty())
        list.reset();
    else
        list.reset(new std::vector<T>(std::move(items)));
}

}  // namespace

// Adds up the change counts of the revisions after fromRevision, in order, and stops before the
// sum passes _maxChangePerDelta. With a limit of 100, fromRevision 5 and counts of 40, 50 and 30
// for revisions 6, 7 and 8, the sums are 40, 90 and 120, so the answer is 7. If revision 6 alone
// held 150 changes the answer would be 6. The caller holds _mutex, since _revision is read
// throughout.
unsigned FileDatabase::computeToRevisionOfDelta(DatabaseHandle& handle, unsigned fromRevision) {
    VEK_ASSERT(_isInitialized);
    VEK_ASSERT(fromRevision <= _revision);
    // With no revision or just one to go there is nothing to choose, so the table is not read.
    // Past this point at least two revisions are open, which keeps fromRevision + 1 within range
    // for the fallback below.
    if (fromRevision == _revision || _revision == fromRevision + 1)
        return _revision;
    unsigned toRevision = 0;
    uint64_t changes = 0;
    {
        // The order matters: the sum must grow revision by revision, or the range returned would
        // not be the one that was counted.
        const SqlFormat sql("select * from REVISIONS where Revision >= %d and Revision <= %d order by Revision",
                            fromRevision + 1, _revision);
        DatabaseQuery query(handle, sql.Text() ? sql.Text() : "");
        static const char* const kCounts[] = {"Additions",         "PlaylistAdditions", "PlaylistItemAdditions",
                                              "Deletions",         "PlaylistDeletions", "PlaylistItemDeletions"};
        while (query.IsPrepared() && query.NextRow(__LINE__, __FILE__)) {
            // Changes of all kinds count, whatever the friend may see, so a delta can hold fewer
            // records than the limit suggests.
            for (const char* column : kCounts)
                changes += static_cast<uint64_t>(query.GetInteger64(column));
            const unsigned revision = static_cast<unsigned>(query.GetInteger64("Revision"));
            // A sum equal to the limit still fits.
            if (changes > _maxChangePerDelta) {
                // A revision bigger than a delta goes alone.
                if (toRevision == 0)
                    toRevision = revision;
                break;
            }
            toRevision = revision;
        }
    }
    if (toRevision == 0) {
        // Unreadable revisions: one revision whole is always a right answer.
        VEK_ERROR("FileDatabase::computeToRevisionOfDelta(): SQL error");
        toRevision = fromRevision + 1;
    }
    VEK_ASSERT(toRevision != 0);
    VEK_ASSERT(toRevision > fromRevision);
    VEK_ASSERT(toRevision <= _revision);
    return toRevision;
}

// Fills the header first, then picks the range, then gathers records and deletions into local
// vectors, and hands them to delta at the end. The lock is held all the way, so the header, the
// range and the rows speak of the same _revision.
void FileDatabase::ReadDeltaFromDatabase(XFileSetDelta& delta, unsigned fromRevision, unsigned revisionAtFirstDelta,
                                         unsigned mediaMask) {
    std::lock_guard<std::mutex> lock(_mutex);
    settleFullUpdate();
    const uint32_t started = _Port_GetMilliSeconds();
    // This first call, with an empty range, checks the request and clears the lists before the
    // database is touched.
    if (!fillDeltaHeader(delta, fromRevision, fromRevision)) {
        // A database that is not initialized could otherwise report more to come, as the header
        // compares the range with _revision alone.
        delta.hasMoreDelta = false;
        return;
    }
    DatabaseHandle handle(*GetDatabase());
    const unsigned to = computeToRevisionOfDelta(handle, fromRevision);
    // The second call sets the real end of the range and with it hasMoreDelta: an end of 7 with
    // _revision at 9 leaves more to fetch. It also clears the lists, so it has to come before they
    // are filled.
    fillDeltaHeader(delta, fromRevision, to);
    if (to == fromRevision)
        return;

    // What the friend may see; no kind counts as music. Video records are
    // never sent; video and folder deletions pass (MediaType 0 is a folder).
    const unsigned mask = mediaMask == 0 ? unsigned{XMEDIA_TYPE_MUSIC} : mediaMask;
    // XFILES has no media type column, so the kind is told by the column that only that kind
    // fills. With both bits set the text is " MusicName is not null or PhotoColors is not null".
    // With neither it stays empty and no added files are read.
    std::string condition;
    if (mask & XMEDIA_TYPE_MUSIC)
        condition = " MusicName is not null";
    if (mask & XMEDIA_TYPE_PHOTO)
        condition += std::string(condition.empty() ? "" : " or") + " PhotoColors is not null";

    std::vector<XFile> files;
    if (!condition.empty()) {
        // Rows deleted by now are left out even if the deletion lies after the range. For a range
        // of 10 to 14, a file added at 12 and deleted at 18 is not sent. The brackets keep the
        // "or" from loosening the revision limits.
        const SqlFormat sql(
            "select * from XFILES where RevisionAdded > %d and RevisionAdded <= %d and RevisionDeleted is null and "
            "( %s )",
            fromRevision, to, condition.c_str());
        // The rows are read through the handle itself, because readXFileFromRow() takes a
        // DatabaseHandle.
        if (handle.BeginQuery(sql.Text() ? sql.Text() : "")) {
            while (handle.NextRow(__LINE__, __FILE__)) {
                files.emplace_back();
                readXFileFromRow(handle, files.back());
            }
            handle.EndQuery();
        } else {
            VEK_ERROR("FileDatabase::ReadDeltaFromDatabase(): SQL error");
        }
    }

    // An id is sent only for a file added by fromRevision; one both added and deleted inside the
    // range appears in neither list. Deletions up to revisionAtFirstDelta are dropped too, as a
    // delta read from then on never carried those files. All bits of MediaType must be in mask,
    // and 0 passes with any mask.
    const SqlFormat deletedFiles(
        "select XFileId as Id from XFILEDELETIONS where RevisionDeleted > %d and RevisionDeleted <= %d and "
        "RevisionDeleted > %d and RevisionAdded <= %d and ( MediaType & %d ) == MediaType ",
        fromRevision, to, revisionAtFirstDelta, fromRevision, mask);
    // Lists need only one bit in common with mask, unlike files, and a list with MediaType 0 never
    // passes.
    const SqlFormat deletedLists(
        "select Id from LISTS where RevisionDeleted is not null and RevisionDeleted > %d and RevisionDeleted <= %d "
        "and RevisionDeleted > %d  and RevisionAdded <= %d and ( MediaType & %d ) != 0",
        fromRevision, to, revisionAtFirstDelta, fromRevision, mask);
    // An entry has no media type of its own, so the join lends it that of its list.
    const SqlFormat deletedItems(
        "select LISTITEMS.Id as Id from LISTITEMS join LISTS on LISTS.Id = LISTITEMS.ListId where "
        "LISTITEMS.RevisionDeleted is not null and LISTITEMS.RevisionDeleted > %d and LISTITEMS.RevisionDeleted <= "
        "%d and LISTITEMS.RevisionDeleted > %d  and LISTITEMS.RevisionAdded <= %d and ( LISTS.MediaType & %d ) != 0",
        fromRevision, to, revisionAtFirstDelta, fromRevision, mask);
    std::vector<uint32_t> fileIds, listIds, itemIds;
    const bool idsRead = readIds(handle, deletedFiles.Text(), fileIds) &&
                         readIds(handle, deletedLists.Text(), listIds) &&
                         readIds(handle, deletedItems.Text(), itemIds);

    std::vector<XPlaylist> lists;
    {
        const SqlFormat sql(
            "select * from LISTS where RevisionAdded > %d and RevisionAdded <= %d and RevisionDeleted is null and "
            "( MediaType & %d ) != 0",
            fromRevision, to, mask);
        DatabaseQuery query(handle, sql.Text() ? sql.Text() : "");
        while (query.IsPrepared() && query.NextRow(__LINE__, __FILE__)) {
            lists.emplace_back();
            lists.back().id = static_cast<uint32_t>(query.GetInteger64("Id"));
            lists.back().name = query.GetString("Name");
            lists.back().collectionType = query.GetInteger("CollectionType");
        }
    }
    std::vector<XPlaylistItem> items;
    {
        // Both tables have an Id column; the alias makes "Id" mean the entry.
        const SqlFormat sql(
            "select LISTITEMS.Id as Id, ListId, XFileId from LISTITEMS join LISTS on LISTS.Id = LISTITEMS.ListId "
            "where LISTITEMS.RevisionAdded > %d and LISTITEMS.RevisionAdded <= %d and LISTITEMS.RevisionDeleted is "
            "null and ( LISTS.MediaType & %d ) != 0",
            fromRevision, to, mask);
        DatabaseQuery query(handle, sql.Text() ? sql.Text() : "");
        while (query.IsPrepared() && query.NextRow(__LINE__, __FILE__)) {
            items.emplace_back();
            items.back().id = static_cast<uint32_t>(query.GetInteger64("Id"));
            items.back().playlistId = static_cast<uint32_t>(query.GetInteger64("ListId"));
            items.back().fileId = static_cast<uint32_t>(query.GetInteger64("XFileId"));
        }
    }
    if (!idsRead)
        VEK_ERROR("FileDatabase::ReadDeltaFromDatabase(): SQL error reading deletions");

    keepIfAny(delta.addedFiles, files);
    keepIfAny(delta.deletedFileIds, fileIds);
    keepIfAny(delta.addedPlaylists, lists);
    keepIfAny(delta.deletedPlaylistIds, listIds);
    keepIfAny(delta.addedPlaylistItems, items);
    keepIfAny(delta.deletedPlaylistItemIds, itemIds);
    // The counts come from delta, because the local vectors have been moved from.
    VEK_INFO("FileDatabase::ReadDeltaFromDatabase(): from %d to %d (current %d) -- xfile: +%d -%d -- pl: +%d -%d -- "
             "plitem: +%d -%d -- %d ms",
             fromRevision, to, _revision, static_cast<int>(sizeOf(delta.addedFiles)),
             static_cast<int>(sizeOf(delta.deletedFileIds)), static_cast<int>(sizeOf(delta.addedPlaylists)),
             static_cast<int>(sizeOf(delta.deletedPlaylistIds)), static_cast<int>(sizeOf(delta.addedPlaylistItems)),
             static_cast<int>(sizeOf(delta.deletedPlaylistItemIds)),
             static_cast<int>(_Port_GetMilliSeconds() - started));
}

// Takes the friend to the current revision without any records: the range ends at _revision, so
// hasMoreDelta comes out false and the lists are absent.
void FileDatabase::ReadEmptyDeltaFromDatabase(XFileSetDelta& delta, unsigned fromRevision, unsigned /*unused*/) {
    std::lock_guard<std::mutex> lock(_mutex);
    fillDeltaHeader(delta, fromRevision, _revision);
}

// Writes every header field and clears the lists even when it returns false, which it does for a
// database that is not initialized or a fromRevision beyond _revision. The caller must hold
// _mutex.
bool FileDatabase::fillDeltaHeader(XFileSetDelta& delta, unsigned fromRevision, unsigned toRevision) {
    VEK_ASSERT(_isInitialized);
    VEK_ASSERT(fromRevision <= _revision);
    delta.server = _peer;
    delta.databaseSignature = _isInitialized ? GetDatabaseSignature() : 0;
    delta.fromRevision = fromRevision;
    delta.toRevision = toRevision;
    delta.currentRevision = _revision;
    delta.hasMoreDelta = toRevision < _revision;
    clearLists(delta);
    return _isInitialized && fromRevision <= _revision;
}
