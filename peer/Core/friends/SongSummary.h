#pragma once
// A summary of a friend's live songs (the files with a music part whose
// deletion is not recorded): how many there are and how many bytes their
// texts hold, per revision added and per value of what decides whether a
// player may have a song and how it is served (file type, conversion, bit
// rate, whether it has a title). A song listing's lengths follow from it for
// any player, revision window and set of fields without a pass over the
// songs (SongPages), so its first byte does not wait for the library.
//
// The cache keeps one per friend while it knows it matches the friend's
// files: a delta updates it with the rows it adds and removes, any other
// change drops it (FileChanges), and it is made afresh by one pass over the
// friend's songs when next needed.
//
// Thread contract: none of its own; the cache's mutex guards the kept ones.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>

class DatabaseHandle;

struct SongSummaryKey {
    int64_t revisionAdded = 0;
    int64_t fileType = 0;
    // NULL reads 0 with its flag set: a comparison with NULL is never true.
    int64_t transcoding = 0;
    bool transcodingNull = false;
    int64_t bitRate = 0;
    bool bitRateNull = false;
    bool song = false;  // MusicName is not NULL

    bool operator<(const SongSummaryKey& other) const {
        return std::tie(revisionAdded, fileType, transcoding, transcodingNull, bitRate, bitRateNull, song) <
               std::tie(other.revisionAdded, other.fileType, other.transcoding, other.transcodingNull, other.bitRate,
                        other.bitRateNull, other.song);
    }
};

class SongSummary {
public:
    // The text columns summarised, all of XFILESMUSIC's.
    static constexpr size_t kTextColumns = 7;
    static const std::array<const char*, kTextColumns> kTextColumnNames;
    // The index of a summarised text column, or -1.
    static int TextColumnOf(const std::string& name);

    struct Sums {
        uint64_t rows = 0;
        // Per summarised text column: the bytes of its values, as a query
        // reads them as text (NULL holds none).
        std::array<uint64_t, kTextColumns> textBytes{};
    };

    const std::map<SongSummaryKey, Sums>& Groups() const { return _groups; }

    // Adds, or takes away, the live songs of the friend's rows that match
    // `condition` (an SQL condition on XFILES and XFILESMUSIC), read in one
    // grouped pass. False, with the summary unusable, when the pass failed.
    bool AddRows(DatabaseHandle& handle, const std::string& condition, bool takeAway = false);

private:
    std::map<SongSummaryKey, Sums> _groups;
};
