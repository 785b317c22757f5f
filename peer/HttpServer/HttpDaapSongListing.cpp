#include "HttpDaapSongListing.h"

#include "HttpResults.h"
#include "XFile.h"
#include "XMediaParts.h"

#include <algorithm>
#include <cstring>

namespace {

// A field's value as it goes on the wire: a number of one, two or four
// bytes (big-endian), or text without a terminator.
struct SongValue {
    unsigned width;  // 1, 2 or 4 for a number, 0 for text
    uint32_t number;
    const char* text;
    size_t textSize;
};

SongValue byte(unsigned value) { return {1, static_cast<uint8_t>(value), nullptr, 0}; }
SongValue u16(unsigned value) { return {2, static_cast<uint16_t>(value), nullptr, 0}; }
SongValue u32(uint32_t value) { return {4, value, nullptr, 0}; }
SongValue text(const std::string& value) { return {0, 0, value.data(), value.size()}; }
SongValue text(const char* value) { return {0, 0, value, std::strlen(value)}; }

// The fields of a song record, in record order, with their "meta" bits and
// the catalogue column each one's value is read from (none for a constant or
// for what depends on how the song is served). The one table both measures
// and writes a record, so the lengths announced before the body always match
// the bytes that follow, and it names what the listing's query reads.
struct SongField {
    char tag[5];
    int bit;
    const char* column;
    SongValue (*value)(const XFile&, const XMusic&, const char* format);
};

const SongField kSongFields[] = {
    {"mikd", 3, nullptr, [](const XFile&, const XMusic&, const char*) { return byte(2); }},
    {"asdk", 31, nullptr, [](const XFile&, const XMusic&, const char*) { return byte(0); }},
    {"minm", 2, "MusicName", [](const XFile&, const XMusic& s, const char*) { return text(s.name); }},
    {"miid", 1, "RemoteId", [](const XFile& f, const XMusic&, const char*) { return u32(f.id); }},
    {"asal", 5, "MusicAlbum", [](const XFile&, const XMusic& s, const char*) { return text(s.album); }},
    {"asar", 6, "MusicArtist", [](const XFile&, const XMusic& s, const char*) { return text(s.artist); }},
    {"asaa", 36, "MusicAlbumArtist", [](const XFile&, const XMusic& s, const char*) { return text(s.albumartist); }},
    {"asbr", 7, "MusicBitRate", [](const XFile&, const XMusic& s, const char*) { return u16(s.bitrate); }},
    {"asbt", 8, "MusicBpm", [](const XFile&, const XMusic& s, const char*) { return u16(s.bpm); }},
    {"ascm", 9, "MusicComment", [](const XFile&, const XMusic& s, const char*) { return text(s.comment); }},
    {"asco", 10, "MusicCompilation", [](const XFile&, const XMusic& s, const char*) { return byte(s.compilation); }},
    {"ascp", 11, "MusicComposer", [](const XFile&, const XMusic& s, const char*) { return text(s.composer); }},
    {"asda", 12, "DateCreated", [](const XFile& f, const XMusic&, const char*) { return u32(f.dateCreated); }},
    {"asdm", 13, "DateModified", [](const XFile& f, const XMusic&, const char*) { return u32(f.dateModified); }},
    {"asdc", 14, "MusicDiscCount", [](const XFile&, const XMusic& s, const char*) { return u16(s.disccount); }},
    {"asdn", 15, "MusicDiscNumber", [](const XFile&, const XMusic& s, const char*) { return u16(s.discnumber); }},
    {"asdb", 16, nullptr, [](const XFile&, const XMusic&, const char*) { return byte(0); }},
    {"asfm", 18, nullptr, [](const XFile&, const XMusic&, const char* format) { return text(format); }},
    {"asgn", 19, "MusicGenre", [](const XFile&, const XMusic& s, const char*) { return text(s.genre); }},
    {"asdt", 20, nullptr, [](const XFile&, const XMusic&, const char*) { return text(""); }},
    {"asrv", 21, nullptr, [](const XFile&, const XMusic&, const char*) { return byte(0); }},
    {"assr", 22, "MusicSampleRate", [](const XFile&, const XMusic& s, const char*) { return u32(s.samplerate); }},
    {"assz", 23, "Size", [](const XFile& f, const XMusic&, const char*) { return u32(f.size); }},
    {"asst", 24, nullptr, [](const XFile&, const XMusic&, const char*) { return u32(0); }},
    {"assp", 25, "MusicDuration", [](const XFile&, const XMusic& s, const char*) { return u32(s.stoptime); }},
    {"astm", 26, "MusicDuration", [](const XFile&, const XMusic& s, const char*) { return u32(s.stoptime); }},
    {"astc", 27, "MusicTrackCount", [](const XFile&, const XMusic& s, const char*) { return u16(s.trackcount); }},
    {"astn", 28, "MusicTrackNumber", [](const XFile&, const XMusic& s, const char*) { return u16(s.tracknumber); }},
    {"asur", 29, nullptr, [](const XFile&, const XMusic&, const char*) { return byte(0); }},
    {"asyr", 30, "MusicYear", [](const XFile&, const XMusic& s, const char*) { return u16(s.year); }},
    {"asul", 32, nullptr, [](const XFile&, const XMusic&, const char*) { return text(""); }},
};
constexpr int kFormatBit = 18;
constexpr int kSizeBit = 23;
// How a song is served (its format, whether its size is left out) follows
// from these columns.
constexpr const char* kServedColumns[] = {"FileType", "TranscodingType", "MusicBitRate"};

bool asked(uint64_t mask, int bit) { return (mask & (uint64_t(1) << bit)) != 0; }

// A tag and its length: every element starts with these eight bytes.
constexpr size_t kTagHead = 8;
// A leaf holding a number of four bytes, and one of one byte.
constexpr size_t kLeafU32 = kTagHead + 4;
constexpr size_t kLeafByte = kTagHead + 1;
// Status, update type, total and returned counts, then the listing's tag.
constexpr size_t kListingHead = kLeafU32 + kLeafByte + kLeafU32 + kLeafU32 + kTagHead;

// About what the connection sends per pass: records are encoded in batches
// of this size, so the pending bytes stay small whatever the library.
constexpr size_t kBatchBytes = 64 * 1024;

size_t valueSize(const SongValue& value) { return value.width != 0 ? value.width : value.textSize; }

void putU32(std::string& out, uint32_t value) {
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    out.append(bytes, 4);
}

void putTag(std::string& out, const char* tag, size_t length) {
    out.append(tag, 4);
    // A length beyond 32 bits wraps, as the message writer's always did.
    putU32(out, static_cast<uint32_t>(length));
}

void putValue(std::string& out, const SongValue& value) {
    switch (value.width) {
    case 1:
        out.push_back(static_cast<char>(value.number));
        break;
    case 2:
        out.push_back(static_cast<char>(value.number >> 8));
        out.push_back(static_cast<char>(value.number));
        break;
    case 4:
        putU32(out, value.number);
        break;
    default:
        out.append(value.text, value.textSize);
        break;
    }
}

void putLeafU32(std::string& out, const char* tag, uint32_t value) {
    putTag(out, tag, 4);
    putU32(out, value);
}

bool wanted(const SongField& field, uint64_t mask, bool transcoded) {
    return asked(mask, field.bit) && !(field.bit == kSizeBit && transcoded);
}

}  // namespace

bool DaapSongListing::NeedsServed(uint64_t mask) { return asked(mask, kFormatBit) || asked(mask, kSizeBit); }

std::vector<std::string> DaapSongListing::Columns(uint64_t mask) {
    std::vector<std::string> columns;
    const auto add = [&columns](const char* column) {
        if (std::find(columns.begin(), columns.end(), column) == columns.end())
            columns.emplace_back(column);
    };
    for (const SongField& field : kSongFields)
        if (field.column && asked(mask, field.bit))
            add(field.column);
    if (NeedsServed(mask))
        for (const char* column : kServedColumns)
            add(column);
    return columns;
}

DaapSongListing::DaapSongListing(bool delta, unsigned total, XFileList songs, std::vector<Served> served,
                                 uint64_t mask, std::vector<uint32_t> removed)
    : _songs(std::move(songs)), _served(std::move(served)), _mask(mask), _removed(std::move(removed)) {
    _served.resize(_songs.size(), Served{"", false});
    // Each record is measured once: its size goes into the container's
    // length now and ahead of the record when it is written.
    _recordSizes.reserve(_songs.size());
    uint64_t records = 0;
    for (size_t i = 0; i < _songs.size(); ++i) {
        _recordSizes.push_back(static_cast<uint32_t>(recordSize(i)));
        records += _recordSizes.back();
    }
    const uint64_t deleted = _removed.empty() ? 0 : kTagHead + kLeafU32 * _removed.size();
    const uint64_t content = kListingHead + records + deleted;
    _length = kTagHead + content;

    _pending.reserve(kBatchBytes + 4096);
    putTag(_pending, "adbs", content);
    putLeafU32(_pending, "mstt", 200);
    putTag(_pending, "muty", 1);
    _pending.push_back(delta ? 1 : 0);
    putLeafU32(_pending, "mtco", total);
    putLeafU32(_pending, "mrco", delta ? static_cast<unsigned>(_songs.size()) : total);
    putTag(_pending, "mlcl", records);
}

DaapSongListing::~DaapSongListing() = default;

size_t DaapSongListing::recordSize(size_t index) const {
    const XFile& song = *_songs[index];
    const XMusic* music = song.Music();
    size_t size = kTagHead;
    if (!music || _mask == 0)
        return size;
    const Served& served = _served[index];
    for (const SongField& field : kSongFields) {
        if (wanted(field, _mask, served.transcoded))
            size += kTagHead + valueSize(field.value(song, *music, served.format));
    }
    return size;
}

void DaapSongListing::appendRecord(size_t index) {
    const XFile& song = *_songs[index];
    const XMusic* music = song.Music();
    putTag(_pending, "mlit", _recordSizes[index] - kTagHead);
    if (!music || _mask == 0)
        return;
    const Served& served = _served[index];
    for (const SongField& field : kSongFields) {
        if (!wanted(field, _mask, served.transcoded))
            continue;
        const SongValue value = field.value(song, *music, served.format);
        putTag(_pending, field.tag, valueSize(value));
        putValue(_pending, value);
    }
}

void DaapSongListing::refill() {
    _pending.clear();
    _pendingAt = 0;
    while (_next < _songs.size() && _pending.size() < kBatchBytes) {
        appendRecord(_next);
        // What is sent is not needed again: the listing shrinks as it goes.
        _songs[_next].reset();
        ++_next;
    }
    if (_next < _songs.size() || _tailDone)
        return;
    _tailDone = true;
    if (_removed.empty())
        return;
    putTag(_pending, "mudl", kLeafU32 * _removed.size());
    for (uint32_t id : _removed)
        putLeafU32(_pending, "miid", id);
}

int DaapSongListing::Read(void* data, size_t size, size_t& got) {
    got = 0;
    if (_pendingAt == _pending.size()) {
        if (_tailDone)
            return HttpResult::kEndOfStream;
        refill();
        if (_pendingAt == _pending.size())
            return HttpResult::kEndOfStream;
    }
    got = std::min(size, _pending.size() - _pendingAt);
    std::memcpy(data, _pending.data() + _pendingAt, got);
    _pendingAt += got;
    return HttpResult::kSuccess;
}
