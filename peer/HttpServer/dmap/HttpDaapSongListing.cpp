#include "HttpDaapSongListing.h"

#include "HttpResults.h"

#include <algorithm>
#include <cstring>
#include <utility>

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
// The least the body hands the connection while records follow.
constexpr size_t kLeastBytes = 4096;
// The rows of a streamed listing's pages: a small first one, so that the
// first record goes out soon, then larger ones, each read in one hold of the
// cache's mutex (a few hundred microseconds of other requests' wait).
constexpr size_t kFirstPageRows = 64;
constexpr size_t kMostPageRows = 1024;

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

// The bytes of a field's value that do not come from a text column.
size_t fixedSize(const SongField& field, const char* format) {
    switch (field.kind) {
    case Kind::kByte:
    case Kind::kConstByte:
        return 1;
    case Kind::kU16:
        return 2;
    case Kind::kU32:
    case Kind::kConstU32:
        return 4;
    case Kind::kU64:
        return 8;
    case Kind::kFormat:
        return std::strlen(format);
    case Kind::kText:
    case Kind::kConstEmpty:
        break;
    }
    return 0;
}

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
            const std::string_view text = songs.Text(row, column);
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

bool DaapSongListing::NeedsServed(uint64_t mask) { return asked(mask, kFormatBit) || asked(mask, kSizeBit); }

std::vector<std::string> DaapSongListing::ServedColumns(uint64_t mask) {
    if (!NeedsServed(mask))
        return {};
    return {kFileTypeColumn, kTranscodingColumn, kBitRateColumn};
}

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

DaapSongListing::DaapSongListing(bool delta, unsigned total, std::unique_ptr<SongPages> songs,
                                 std::vector<Served> served, uint64_t mask, std::vector<uint32_t> removed)
    : _songs(std::move(songs)),
      _page(_songs->Columns(), false),
      _pageRows(kFirstPageRows),
      _mask(mask),
      _removed(std::move(removed)) {
    askFields();
    // Each group's records measured at once: a song's record is its fields'
    // heads, the fixed sizes of its numbers and format, and its texts.
    const std::vector<SongPages::Group>& groups = _songs->Groups();
    served.resize(groups.size(), Served{"", false});
    for (size_t g = 0; g < groups.size(); ++g) {
        const SongPages::Group& group = groups[g];
        const Served& way = served[g];
        uint64_t song = 0;
        uint64_t texts = 0;
        for (const Field& field : _fields) {
            const SongField& songField = kSongFields[field.field];
            if (!wanted(songField, _mask, way.transcoded))
                continue;
            song += kTagHead + fixedSize(songField, way.format);
            if (isText(songField.kind) && field.column >= 0 && static_cast<size_t>(field.column) < group.textBytes.size())
                texts += group.textBytes[static_cast<size_t>(field.column)];
        }
        _records += kTagHead * group.rows + song * group.songs + texts;
        if (NeedsServed(_mask) && group.keys.size() == 3) {
            const ServedKey key{static_cast<uint32_t>(group.keys[0]), static_cast<uint32_t>(group.keys[1]),
                                static_cast<uint32_t>(group.keys[2])};
            _servedByKey.emplace(key, way);
        }
    }
    startMessage(delta, total, _songs->Rows());
}

DaapSongListing::DaapSongListing(bool delta, unsigned total, SongTable songs, std::vector<Served> served,
                                 uint64_t mask, std::vector<uint32_t> removed)
    : _page(std::move(songs)), _servedRows(std::move(served)), _mask(mask), _removed(std::move(removed)) {
    _servedRows.resize(_page.Rows(), Served{"", false});
    askFields();
    for (size_t row = 0; row < _page.Rows(); ++row) {
        Served way{"", false};
        servedOf(row, way);
        _records += recordSize(row, way);
    }
    _lastPage = true;  // no page follows the one table
    startMessage(delta, total, _page.Rows());
}

DaapSongListing::~DaapSongListing() = default;

void DaapSongListing::askFields() {
    for (size_t i = 0; i < kFieldCount; ++i) {
        const SongField& field = kSongFields[i];
        if (!asked(_mask, field.bit))
            continue;
        _fields.push_back(Field{i, field.column ? _page.ColumnOf(field.column) : -1});
    }
    if (NeedsServed(_mask)) {
        _fileTypeColumn = _page.ColumnOf(kFileTypeColumn);
        _transcodingColumn = _page.ColumnOf(kTranscodingColumn);
        _bitRateColumn = _page.ColumnOf(kBitRateColumn);
    }
}

void DaapSongListing::startMessage(bool delta, unsigned total, uint64_t rows) {
    const uint64_t deleted = _removed.empty() ? 0 : kTagHead + kLeafU32 * _removed.size();
    const uint64_t content = kListingHead + _records + deleted;
    _length = kTagHead + content;

    _pending.reserve(kBatchBytes + 4096);
    putTag(_pending, "adbs", content);
    putLeafU32(_pending, "mstt", 200);
    putTag(_pending, "muty", 1);
    _pending.push_back(delta ? 1 : 0);
    putLeafU32(_pending, "mtco", total);
    putLeafU32(_pending, "mrco", delta ? static_cast<unsigned>(rows) : total);
    putTag(_pending, "mlcl", _records);
}

bool DaapSongListing::servedOf(size_t row, Served& served) const {
    served = Served{"", false};
    if (!_page.IsSong(row) || !NeedsServed(_mask))
        return true;
    if (!_songs) {
        served = _servedRows[row];
        return true;
    }
    const auto number = [&](int column) { return column < 0 ? 0u : _page.Number(row, static_cast<size_t>(column)); };
    const auto found =
        _servedByKey.find(ServedKey{number(_fileTypeColumn), number(_transcodingColumn), number(_bitRateColumn)});
    if (found == _servedByKey.end())
        return false;
    served = found->second;
    return true;
}

size_t DaapSongListing::recordSize(size_t row, const Served& served) const {
    size_t size = kTagHead;
    if (!_page.IsSong(row))
        return size;
    for (const Field& field : _fields) {
        const SongField& song = kSongFields[field.field];
        if (wanted(song, _mask, served.transcoded))
            size += kTagHead + valueSize(valueOf(song, _page, row, field.column, served.format));
    }
    return size;
}

bool DaapSongListing::appendRecord(size_t row) {
    Served served{"", false};
    if (!servedOf(row, served))
        return false;
    const size_t size = recordSize(row, served);
    if (size > _records - _recordsWritten)
        return false;
    _recordsWritten += size;
    putTag(_pending, "mlit", size - kTagHead);
    if (!_page.IsSong(row))
        return true;
    for (const Field& field : _fields) {
        const SongField& song = kSongFields[field.field];
        if (!wanted(song, _mask, served.transcoded))
            continue;
        const SongValue value = valueOf(song, _page, row, field.column, served.format);
        putTag(_pending, song.tag, valueSize(value));
        putValue(_pending, value);
    }
    return true;
}

bool DaapSongListing::nextPage() {
    _row = 0;
    if (!_songs->Next(_page, _pageRows))
        return false;
    _pageRows = std::min(kMostPageRows, _pageRows * 4);
    return true;
}

bool DaapSongListing::refill() {
    // What was not read yet stays in front (the message's head, at first).
    _pending.erase(0, _pendingAt);
    _pendingAt = 0;
    while (_pending.size() < kBatchBytes) {
        if (_row == _page.Rows()) {
            // Enough bytes go out before the next page is read: the first
            // records do not wait for a second page.
            if (_pending.size() >= kLeastBytes && !_lastPage)
                return true;
            if (_lastPage || !nextPage()) {
                _rowsDone = true;
                break;
            }
        }
        if (!appendRecord(_row))
            return false;
        ++_row;
    }
    if (!_rowsDone || _tailDone)
        return true;
    // Every record written: they must be all that was announced.
    if ((_songs && _songs->Failed()) || _recordsWritten != _records)
        return false;
    _tailDone = true;
    if (_removed.empty())
        return true;
    putTag(_pending, "mudl", kLeafU32 * _removed.size());
    for (uint32_t id : _removed)
        putLeafU32(_pending, "miid", id);
    return true;
}

int DaapSongListing::Read(void* data, size_t size, size_t& got) {
    got = 0;
    if (_failed)
        return HttpResult::kFailure;
    // Never a few bytes alone while records follow: the connection would send
    // them in a small packet of their own, which the system may hold back
    // until the player acknowledges the answer's head (40 ms on Linux).
    if (_pending.size() - _pendingAt < kLeastBytes && !_tailDone) {
        if (!refill()) {
            _failed = true;
            _pending.clear();
            _pendingAt = 0;
            return HttpResult::kFailure;
        }
    }
    if (_pendingAt == _pending.size())
        return HttpResult::kEndOfStream;
    got = std::min(size, _pending.size() - _pendingAt);
    std::memcpy(data, _pending.data() + _pendingAt, got);
    _pendingAt += got;
    return HttpResult::kSuccess;
}
