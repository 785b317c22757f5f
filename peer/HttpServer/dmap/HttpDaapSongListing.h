#pragma once
// The DAAP song listing ("adbs") as an answer body that is encoded while it
// is sent. Every record's length follows from the songs read, so the
// message's lengths (and the answer's Content-Length) are known before its
// first byte; the records themselves are written a batch at a time as the
// connection takes them, outside any lock of the catalogue cache, so a
// player sees the first byte of a large library at once and other requests
// never wait for the encoding.

#include "HttpStreams.h"
#include "SongTable.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class DaapSongListing : public HttpBody {
public:
    // What a song is listed as, decided once per song before the listing is
    // measured: the extension of the type it is served in (static text),
    // and whether its size is left out because it will be converted.
    struct Served {
        const char* format;
        bool transcoded;
    };

    // `served` holds one entry per song of `songs`; `mask` has the "meta"
    // bits of the fields asked for; `removed`, listed under "mudl" when not
    // empty, only for a delta.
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

    int64_t Length() const override { return static_cast<int64_t>(_length); }
    int Read(void* data, size_t size, size_t& got) override;

private:
    size_t recordSize(size_t index) const;
    void appendRecord(size_t index);
    // Refills the pending bytes with the next records, or the tail.
    void refill();

    // An asked field and its column in the table (-1 for none).
    struct Field {
        size_t field;
        int column;
    };

    SongTable _songs;
    std::vector<Served> _served;
    std::vector<Field> _fields;
    std::vector<uint32_t> _recordSizes;  // bytes of each record, its tag included
    uint64_t _mask;
    std::vector<uint32_t> _removed;
    uint64_t _length = 0;
    std::string _pending;  // encoded and not yet read
    size_t _pendingAt = 0;
    size_t _next = 0;  // the next song to encode
    bool _tailDone = false;
};
