/*
 * Groups a friend's live songs by the values that decide how they are served, with a row count and
 * text sizes for each group. AddRows runs the same query to add and to take away, so rows must be
 * taken away while they are still in the tables and live.
 */
#include "SongSummary.h"

#include "SqliteUtils.h"
#include "VekTrace.h"

// The order here fixes both the index into Sums::textBytes and the order of the sums AddRows
// selects.
const std::array<const char*, SongSummary::kTextColumns> SongSummary::kTextColumnNames = {
    "MusicName", "MusicAlbum", "MusicArtist", "MusicAlbumArtist", "MusicComposer", "MusicComment", "MusicGenre"};

int SongSummary::TextColumnOf(const std::string& name) {
    for (size_t i = 0; i < kTextColumns; ++i)
        if (name == kTextColumnNames[i])
            return static_cast<int>(i);
    return -1;
}

bool SongSummary::AddRows(DatabaseHandle& handle, const std::string& condition, bool takeAway) {
    // A text's bytes as a page reads them: length() of a blob counts bytes,
    // of a text its characters.
    std::string sql = "select RevisionAdded, FileType, TranscodingType, MusicBitRate, MusicName is not null, count(*)";
    for (const char* column : kTextColumnNames)
        sql += std::string(", ifnull(sum(length(cast(") + column + " as blob))), 0)";
    // The parentheses keep an `or` inside the condition from getting round the RevisionDeleted
    // test.
    sql += " from XFILES join XFILESMUSIC on XFILES.Id = XFILESMUSIC.Id where RevisionDeleted is null and (" +
           condition + ") group by 1, 2, 3, 4, 5";
    DatabaseQuery query(handle, sql.c_str());
    if (!query.IsPrepared())
        return false;
    while (query.NextRow(__LINE__, __FILE__)) {
        SongSummaryKey key;
        key.revisionAdded = query.GetInteger64(0);
        key.fileType = query.GetInteger64(1);
        // The flag keeps songs with NULL in a group apart from those with a real 0.
        key.transcodingNull = query.IsNull(2);
        key.transcoding = query.GetInteger64(2);
        key.bitRateNull = query.IsNull(3);
        key.bitRate = query.GetInteger64(3);
        key.song = query.GetInteger64(4) != 0;
        Sums& sums = _groups[key];
        const auto rows = static_cast<uint64_t>(query.GetInteger64(5));
        if (takeAway) {
            if (sums.rows < rows) {
                VEK_ERROR("SongSummary: more songs taken away than summarised");
                return false;
            }
            sums.rows -= rows;
        } else {
            sums.rows += rows;
        }
        for (size_t i = 0; i < kTextColumns; ++i) {
            // Six columns precede the sums, so MusicName's bytes are at 6 and MusicGenre's at 12.
            const auto bytes = static_cast<uint64_t>(query.GetInteger64(static_cast<int>(6 + i)));
            sums.textBytes[i] = takeAway ? sums.textBytes[i] - bytes : sums.textBytes[i] + bytes;
        }
        // `sums` refers into the erased entry and must not be used after this.
        if (sums.rows == 0)
            _groups.erase(key);
    }
    return handle.GetLastReturnCode() == SQLITE_DONE;
}
