#pragma once
// The DAAP song listing ("adbs") as an answer body that is read from the
// catalogue and encoded while it is sent. The message's lengths (and the
// answer's Content-Length) come first, so they are worked out from a summary
// of the songs (SongPages: their count, and the bytes of their texts per way
// of being served) before the first byte; the records are then read a page
// at a time and written a batch at a time as the connection takes them,
// outside any lock of the catalogue cache. A player sees the first byte of a
// large library at once, and other requests wait at most for one page.
//
// The summary and the pages describe the same songs even when the friend's
// catalogue changes while the listing is sent (SongPages keeps what is left
// before the change). Should a record still not match what was announced
// (pages that failed), the body fails before sending it: the connection then
// closes short of its Content-Length instead of carrying other bytes.

#include "HttpStreams.h"
#include "SongPages.h"
#include "SongTable.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class DaapSongListing : public HttpBody {
public:
    // What a song is listed as, decided once per way of being served: the
    // extension of the type it is served in (static text), and whether its
    // size is left out because it will be converted.
    struct Served {
        const char* format;
        bool transcoded;
    };

    // The listing streamed from `songs`, opened with Columns(mask) grouped by
    // ServedColumns(mask); `served` holds how the songs of each of its
    // groups are served, one entry per group. `mask` has the "meta" bits of
    // the fields asked for; `removed`, listed under "mudl" when not empty,
    // only for a delta.
    DaapSongListing(bool delta, unsigned total, std::unique_ptr<SongPages> songs, std::vector<Served> served,
                    uint64_t mask, std::vector<uint32_t> removed);
    // The listing of songs read beforehand, each one's way of being served
    // given (`served` has one entry per row of `songs`), measured record by
    // record: the listing as it was made before it was streamed, which the
    // streamed one must equal byte for byte.
    DaapSongListing(bool delta, unsigned total, SongTable songs, std::vector<Served> served, uint64_t mask,
                    std::vector<uint32_t> removed);
    ~DaapSongListing() override;

    // The catalogue columns the fields of `mask` are read from, for a query
    // that reads nothing else; with the columns below when NeedsServed.
    static std::vector<SongTable::Column> Columns(uint64_t mask);
    // How a song is served (its format, whether its size is left out)
    // follows from these columns.
    static constexpr const char* kFileTypeColumn = "FileType";
    static constexpr const char* kTranscodingColumn = "TranscodingType";
    static constexpr const char* kBitRateColumn = "MusicBitRate";
    // Whether a field of `mask` depends on how each song is served.
    static bool NeedsServed(uint64_t mask);
    // The columns above when NeedsServed, else none: the streamed listing's
    // songs are summarised per value of them.
    static std::vector<std::string> ServedColumns(uint64_t mask);

    int64_t Length() const override { return static_cast<int64_t>(_length); }
    int Read(void* data, size_t size, size_t& got) override;

private:
    // An asked field and its column in the table (-1 for none).
    struct Field {
        size_t field;
        int column;
    };
    struct ServedKey {
        uint32_t fileType;
        uint32_t transcoding;
        uint32_t bitRate;
        bool operator==(const ServedKey& other) const {
            return fileType == other.fileType && transcoding == other.transcoding && bitRate == other.bitRate;
        }
    };
    struct ServedKeyHash {
        size_t operator()(const ServedKey& key) const {
            return (static_cast<size_t>(key.fileType) * 1000003u ^ key.transcoding) * 1000003u ^ key.bitRate;
        }
    };

    void askFields();
    void startMessage(bool delta, unsigned total, uint64_t rows);
    // How the song of `row` of the current page is served; false when the
    // streamed listing's summary has no such way (the pages and the summary
    // disagree).
    bool servedOf(size_t row, Served& served) const;
    size_t recordSize(size_t row, const Served& served) const;
    // Appends the record of `row` of the current page; false, with nothing
    // appended, when it does not fit what was announced.
    bool appendRecord(size_t row);
    // Refills the pending bytes with the next records, or the tail; false
    // when the listing cannot go on.
    bool refill();
    bool nextPage();

    std::unique_ptr<SongPages> _songs;  // none for a listing read beforehand
    SongTable _page;                    // the rows being written (all of them for a listing read beforehand)
    size_t _row = 0;                    // the next row of _page to write
    size_t _pageRows = 0;               // the rows the next page may have
    std::vector<Served> _servedRows;    // per row, for a listing read beforehand
    std::unordered_map<ServedKey, Served, ServedKeyHash> _servedByKey;  // for a streamed one
    int _fileTypeColumn = -1;
    int _transcodingColumn = -1;
    int _bitRateColumn = -1;
    std::vector<Field> _fields;
    uint64_t _mask;
    std::vector<uint32_t> _removed;
    uint64_t _records = 0;         // the announced bytes of the records
    uint64_t _recordsWritten = 0;  // those encoded so far
    uint64_t _length = 0;
    std::string _pending;  // encoded and not yet read
    size_t _pendingAt = 0;
    bool _lastPage = false;  // no page follows the current one
    bool _rowsDone = false;  // every record written
    bool _tailDone = false;
    bool _failed = false;
};
