#include "HttpDaapSongListing.h"

#include "HttpResults.h"

#include <algorithm>
#include <cstring>

namespace {

// A field's value as it goes on the wire: a number of one, two, four or
// eight bytes (big-endian), or text without a terminator.
struct SongValue {
    unsigned width;  // 1, 2, 4 or 8 for a number, 0 for text
    uint64_t number;
    const char* text;
    size_t textSize;
};

// How a field's value is made: a catalogue column's number cut to the
// field's width or its text, the type the song is served in, or a constant.
enum class Kind { kByte, kU16, kU32, kU64, kText, kFormat, kConstByte, kConstU32, kConstEmpty };

// The fields of a song record, in record order, with their "meta" bits and
// the catalogue column each one's value is read from (none for a constant or
// for what depends on how the song is served). The one table both measures
// and writes a record, so the lengths announced before the body always match
// the bytes that follow, and it names what the listing's query reads.
struct SongField {
    char tag[5];
    int bit;
    const char* column;
    Kind kind;
};

const SongField kSongFields[] = {
    {"mikd", 3, nullptr, Kind::kConstByte},  // 2: a song
    {"asdk", 31, nullptr, Kind::kConstByte},
    {"minm", 2, "MusicName", Kind::kText},
    {"miid", 1, "RemoteId", Kind::kU32},
    // The friend's file id stays the song's while the friend keeps the
    // file, which is what a player keeps its ratings and play counts by.
    {"mper", 4, "RemoteId", Kind::kU64},
    {"asal", 5, "MusicAlbum", Kind::kText},
    {"asar", 6, "MusicArtist", Kind::kText},
    {"asaa", 36, "MusicAlbumArtist", Kind::kText},
    {"asbr", 7, "MusicBitRate", Kind::kU16},
    {"asbt", 8, "MusicBpm", Kind::kU16},
    {"ascm", 9, "MusicComment", Kind::kText},
    {"asco", 10, "MusicCompilation", Kind::kByte},
    {"ascp", 11, "MusicComposer", Kind::kText},
    {"asda", 12, "DateCreated", Kind::kU32},
    {"asdm", 13, "DateModified", Kind::kU32},
    {"asdc", 14, "MusicDiscCount", Kind::kU16},
    {"asdn", 15, "MusicDiscNumber", Kind::kU16},
    {"asdb", 16, nullptr, Kind::kConstByte},
    {"asfm", 18, nullptr, Kind::kFormat},
    {"asgn", 19, "MusicGenre", Kind::kText},
    {"asdt", 20, nullptr, Kind::kConstEmpty},
    {"asrv", 21, nullptr, Kind::kConstByte},
    {"assr", 22, "MusicSampleRate", Kind::kU32},
    {"assz", 23, "Size", Kind::kU32},
    {"asst", 24, nullptr, Kind::kConstU32},
    {"assp", 25, "MusicDuration", Kind::kU32},
    {"astm", 26, "MusicDuration", Kind::kU32},
    {"astc", 27, "MusicTrackCount", Kind::kU16},
    {"astn", 28, "MusicTrackNumber", Kind::kU16},
    {"asur", 29, nullptr, Kind::kConstByte},
    {"asyr", 30, "MusicYear", Kind::kU16},
    {"asul", 32, nullptr, Kind::kConstEmpty},
};
constexpr size_t kFieldCount = sizeof(kSongFields) / sizeof(kSongFields[0]);
constexpr int kFormatBit = 18;
constexpr int kSizeBit = 23;
// The one constant that is not 0: the item kind of a song.
constexpr int kItemKindBit = 3;
constexpr unsigned kSongItemKind = 2;

bool isText(Kind kind) { return kind == Kind::kText; }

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
        putU32(out, static_cast<uint32_t>(value.number));
        break;
    case 8:
        putU32(out, static_cast<uint32_t>(value.number >> 32));
        putU32(out, static_cast<uint32_t>(value.number));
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

std::vector<SongTable::Column> DaapSongListing::Columns(uint64_t mask) {
    std::vector<SongTable::Column> columns;
    const auto add = [&columns](const char* column, bool text) {
        for (const SongTable::Column& known : columns)
            if (known.name == column)
                return;
        columns.push_back(SongTable::Column{column, text});
    };
    for (const SongField& field : kSongFields)
        if (field.column && asked(mask, field.bit))
            add(field.column, isText(field.kind));
    if (NeedsServed(mask)) {
        add(kFileTypeColumn, false);
        add(kTranscodingColumn, false);
        add(kBitRateColumn, false);
    }
    return columns;
}

DaapSongListing::DaapSongListing(bool delta, unsigned total, SongTable songs, std::vector<Served> served,
                                 uint64_t mask, std::vector<uint32_t> removed)
    : _songs(std::move(songs)), _served(std::move(served)), _mask(mask), _removed(std::move(removed)) {
    _served.resize(_songs.Rows(), Served{"", false});
    for (size_t i = 0; i < kFieldCount; ++i) {
        const SongField& field = kSongFields[i];
        if (!asked(_mask, field.bit))
            continue;
        _fields.push_back(Field{i, field.column ? _songs.ColumnOf(field.column) : -1});
    }
    // Each record is measured once: its size goes into the container's
    // length now and ahead of the record when it is written.
    _recordSizes.reserve(_songs.Rows());
    uint64_t records = 0;
    for (size_t i = 0; i < _songs.Rows(); ++i) {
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
    putLeafU32(_pending, "mrco", delta ? static_cast<unsigned>(_songs.Rows()) : total);
    putTag(_pending, "mlcl", records);
}

DaapSongListing::~DaapSongListing() = default;

namespace {

SongValue valueOf(const SongField& field, const SongTable& songs, size_t row, int column, const char* format) {
    const auto number = [&]() { return column < 0 ? 0 : static_cast<uint64_t>(songs.Number(row, column)); };
    switch (field.kind) {
    case Kind::kByte:
        return {1, static_cast<uint8_t>(number()), nullptr, 0};
    case Kind::kU16:
        return {2, static_cast<uint16_t>(number()), nullptr, 0};
    case Kind::kU32:
        return {4, static_cast<uint32_t>(number()), nullptr, 0};
    case Kind::kU64:
        return {8, static_cast<uint32_t>(number()), nullptr, 0};
    case Kind::kText:
        if (column < 0)
            return {0, 0, "", 0};
        else {
            const std::string& text = songs.Text(row, column);
            return {0, 0, text.data(), text.size()};
        }
    case Kind::kFormat:
        return {0, 0, format, std::strlen(format)};
    case Kind::kConstByte:
        return {1, field.bit == kItemKindBit ? kSongItemKind : 0, nullptr, 0};
    case Kind::kConstU32:
        return {4, 0, nullptr, 0};
    case Kind::kConstEmpty:
        break;
    }
    return {0, 0, "", 0};
}

}  // namespace

size_t DaapSongListing::recordSize(size_t index) const {
    size_t size = kTagHead;
    if (!_songs.IsSong(index))
        return size;
    const Served& served = _served[index];
    for (const Field& field : _fields) {
        const SongField& song = kSongFields[field.field];
        if (wanted(song, _mask, served.transcoded))
            size += kTagHead + valueSize(valueOf(song, _songs, index, field.column, served.format));
    }
    return size;
}

void DaapSongListing::appendRecord(size_t index) {
    putTag(_pending, "mlit", _recordSizes[index] - kTagHead);
    if (!_songs.IsSong(index))
        return;
    const Served& served = _served[index];
    for (const Field& field : _fields) {
        const SongField& song = kSongFields[field.field];
        if (!wanted(song, _mask, served.transcoded))
            continue;
        const SongValue value = valueOf(song, _songs, index, field.column, served.format);
        putTag(_pending, song.tag, valueSize(value));
        putValue(_pending, value);
    }
}

void DaapSongListing::refill() {
    _pending.clear();
    _pendingAt = 0;
    while (_next < _songs.Rows() && _pending.size() < kBatchBytes) {
        appendRecord(_next);
        ++_next;
    }
    if (_next < _songs.Rows() || _tailDone)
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
