// Boxes are walked along fixed paths only; the movie box is read into memory
// (up to a limit) and every field is taken through a cursor that refuses to
// read past the box it belongs to.

#include "Mp4BoxReader.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// Long films keep sample tables of some megabytes; anything far beyond is
// not a file this parser wants to read whole.
constexpr uint64_t kMaxMovieBoxSize = uint64_t{64} << 20;

// The ES, decoder configuration and decoder-specific descriptors.
constexpr uint8_t kEsDescriptorTag = 0x03;
// The tags also give the nesting: ReadEsds looks for this one in the body of the ES descriptor,
// and for the next in the body of this one.
constexpr uint8_t kDecoderConfigTag = 0x04;
constexpr uint8_t kDecoderSpecificTag = 0x05;

// Reads numbers from a borrowed byte range and fails for good: a read past the end clears `_ok`
// and moves the offset to the end, so later numbers come back as 0. A caller can thus take several
// fields in a row and test Ok() once before using them. Copies move independently of each other.
// The bytes must outlive the cursor.
class Cursor {
public:
    Cursor() = default;
    Cursor(const uint8_t* data, size_t size) : _data(data), _size(size) {}

    size_t Left() const { return _size - _offset; }
    bool Skip(size_t count) {
        // Compared with what is left instead of added to the offset, so that a huge count cannot
        // wrap round.
        if (count > Left())
            return Fail();
        _offset += count;
        return true;
    }
    uint64_t Number(size_t bytes) {
        if (bytes > Left()) {
            Fail();
            return 0;
        }
        // The first byte is the highest: 00 00 01 02 gives 258. The value has room for eight
        // bytes, the most that is asked for here.
        uint64_t value = 0;
        for (size_t i = 0; i < bytes; ++i)
            value = (value << 8) | _data[_offset + i];
        _offset += bytes;
        return value;
    }
    // The next `count` bytes as a cursor of their own.
    Cursor Take(size_t count) {
        if (count > Left()) {
            // The empty cursor returned here is itself Ok(): the failure is recorded in the
            // parent, where the caller must look for it.
            Fail();
            return Cursor();
        }
        Cursor part(_data + _offset, count);
        _offset += count;
        return part;
    }
    const uint8_t* Here() const { return _data + _offset; }
    bool Ok() const { return _ok; }

private:
    bool Fail() {
        _ok = false;
        _offset = _size;
        return false;
    }

    const uint8_t* _data = nullptr;
    size_t _size = 0;
    size_t _offset = 0;
    bool _ok = true;
};

bool IsType(const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// The next child box: its type and body. False at the end or on a box that
// does not fit its parent.
bool NextBox(Cursor& parent, uint8_t type[4], Cursor& body) {
    if (parent.Left() < 8)
        return false;
    // The size counts its own header: 24 leaves a body of 16 bytes. Size 1 says that the real size
    // follows in eight more bytes, which makes the header 16; size 0 lets the box run to the end
    // of its parent.
    uint64_t size = parent.Number(4);
    const uint8_t* name = parent.Here();
    std::memcpy(type, name, 4);
    parent.Skip(4);
    uint64_t header = 8;
    if (size == 1) {
        size = parent.Number(8);
        header = 16;
    } else if (size == 0) {
        size = parent.Left() + header;
    }
    // A size below the header must be refused before the subtraction, which would wrap to an
    // enormous body.
    if (!parent.Ok() || size < header || size - header > parent.Left())
        return false;
    body = parent.Take(static_cast<size_t>(size - header));
    return parent.Ok();
}

// The body of the first child of type `name`.
bool FindChild(Cursor parent, const char* name, Cursor& body) {
    uint8_t type[4];
    Cursor candidate;
    while (NextBox(parent, type, candidate)) {
        if (IsType(type, name)) {
            body = candidate;
            return true;
        }
    }
    return false;
}

bool FindPath(Cursor from, std::initializer_list<const char*> path, Cursor& body) {
    // FindChild works on a copy of its parent, so `from` can be both the box searched and the
    // result. `body` is set only when the whole path exists.
    for (const char* name : path) {
        if (!FindChild(from, name, from))
            return false;
    }
    body = from;
    return true;
}

// An expandable descriptor length: up to four bytes of seven bits.
bool DescriptorLength(Cursor& cursor, size_t& length) {
    // The high bit of a byte says that another follows: 81 05 gives (1 << 7) | 5 = 133. The fourth
    // byte ends the length whatever its high bit says, which keeps it within 28 bits.
    length = 0;
    for (int i = 0; i < 4; ++i) {
        const uint64_t byte = cursor.Number(1);
        if (!cursor.Ok())
            return false;
        length = (length << 7) | (byte & 0x7F);
        if ((byte & 0x80) == 0)
            return true;
    }
    return true;
}

// The descriptor body of the given tag at the cursor; false otherwise.
bool Descriptor(Cursor& cursor, uint8_t tag, Cursor& body) {
    size_t length = 0;
    // The tag byte is consumed even when it does not match, so the same cursor cannot be tried for
    // another tag afterwards.
    if (cursor.Number(1) != tag || !DescriptorLength(cursor, length))
        return false;
    body = cursor.Take(length);
    return cursor.Ok();
}

void ReadEsds(Cursor esds, Mp4Summary& summary) {
    Cursor es;
    if (!esds.Skip(4) || !Descriptor(esds, kEsDescriptorTag, es))
        return;
    es.Skip(2);  // ES_ID
    // Each flag announces an optional field that must be skipped to reach the decoder
    // configuration: two bytes for 0x80 and for 0x20, a length byte and that many more for 0x40.
    // The tests follow the order of the fields.
    const uint64_t flags = es.Number(1);
    if (flags & 0x80)
        es.Skip(2);
    if (flags & 0x40)
        es.Skip(static_cast<size_t>(es.Number(1)));
    if (flags & 0x20)
        es.Skip(2);
    Cursor config;
    if (!es.Ok() || !Descriptor(es, kDecoderConfigTag, config))
        return;
    summary.objectTypeId = static_cast<uint8_t>(config.Number(1));
    config.Skip(1 + 3 + 4);  // stream type, buffer size, maximum bit rate
    summary.averageBitRate = static_cast<uint32_t>(config.Number(4));
    Cursor specific;
    if (config.Ok() && Descriptor(config, kDecoderSpecificTag, specific))
        summary.decoderConfig.assign(specific.Here(), specific.Here() + specific.Left());
}

void ReadSampleDescription(Cursor stsd, Mp4Summary& summary) {
    stsd.Skip(4 + 4);  // version and flags, entry count
    uint8_t type[4];
    Cursor entry;
    // Only the first entry is read, whatever the entry count says.
    if (!NextBox(stsd, type, entry))
        return;
    summary.isAlac = IsType(type, "alac");
    // The audio sample description: reserved and data reference (8), the
    // sound description version, revision and vendor (8), then the count.
    entry.Skip(8);
    // Decides how many extra bytes stand before the child boxes. A wrong skip would start
    // FindChild in the middle of a box, and "esds" would be missed.
    const uint64_t version = entry.Number(2);
    entry.Skip(6);
    summary.channels = static_cast<uint16_t>(entry.Number(2));
    entry.Skip(2 + 2 + 2 + 4);  // sample size, compression id, packet size, rate
    entry.Skip(version == 1 ? 16 : version == 2 ? 36 : 0);
    Cursor esds;
    if (entry.Ok() && FindChild(entry, "esds", esds))
        ReadEsds(esds, summary);
}

void ReadSampleSizes(Cursor stsz, Mp4Summary& summary) {
    stsz.Skip(4);
    const uint64_t constant = stsz.Number(4);
    const uint64_t count = stsz.Number(4);
    if (!stsz.Ok())
        return;
    // One size for all samples. Both factors come from 32-bit fields, so the product fits 64 bits.
    if (constant != 0) {
        summary.mediaBytes = constant * count;
        return;
    }
    // A table shorter than its count gives the sum of the entries that are there.
    uint64_t total = 0;
    for (uint64_t i = 0; i < count && stsz.Left() >= 4; ++i)
        total += stsz.Number(4);
    summary.mediaBytes = total;
}

void ReadFirstTrack(Cursor trak, Mp4Summary& summary) {
    summary.hasTrack = true;
    Cursor mdia;
    if (!FindChild(trak, "mdia", mdia))
        return;
    Cursor mdhd;
    if (FindChild(mdia, "mdhd", mdhd)) {
        const uint64_t version = mdhd.Number(1);
        mdhd.Skip(3);
        // Version 1 widens the times and the duration to eight bytes; the time scale between them
        // stays at four.
        const size_t wide = version == 1 ? 8 : 4;
        mdhd.Skip(2 * wide);  // creation and modification times
        const uint32_t timeScale = static_cast<uint32_t>(mdhd.Number(4));
        const uint64_t duration = mdhd.Number(wide);
        // Both or neither, since a duration means nothing without its time scale.
        if (mdhd.Ok()) {
            summary.timeScale = timeScale;
            summary.duration = duration;
        }
    }
    Cursor stbl;
    if (!FindPath(mdia, {"minf", "stbl"}, stbl))
        return;
    Cursor table;
    if (FindChild(stbl, "stsd", table))
        ReadSampleDescription(table, summary);
    if (FindChild(stbl, "stsz", table))
        ReadSampleSizes(table, summary);
}

void ReadMovie(Cursor moov, Mp4Summary& summary) {
    uint8_t type[4];
    Cursor child;
    while (NextBox(moov, type, child)) {
        if (!IsType(type, "trak"))
            continue;
        if (summary.trackCount++ == 0)
            ReadFirstTrack(child, summary);
    }
}

}  // namespace

unsigned Mp4Summary::Mpeg4AudioType() const {
    if (decoderConfig.empty())
        return 0;
    // The top five bits: 0x12 gives 2. With F9 40 they are 31, so the low three bits of the first
    // byte (1) and the top three of the second (2) make 10, and the type is 32 + 10 = 42.
    const unsigned type = decoderConfig[0] >> 3;
    // 31 escapes to a six-bit extension.
    if (type == 31 && decoderConfig.size() >= 2)
        return 32 + (((decoderConfig[0] & 0x07u) << 3) | (decoderConfig[1] >> 5));
    return type;
}

uint32_t Mp4Summary::DurationInMilliseconds() const {
    if (timeScale == 0)
        return 0;
    // Seconds and rest are converted apart, because duration * 1000 could overflow. Time scale
    // 44100 and duration 66150 give 1 second and 22050 units: 1000 + 500 = 1500 ms.
    const uint64_t whole = duration / timeScale;
    const uint64_t rest = duration % timeScale;
    constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
    if (whole > kMax / 1000)
        return static_cast<uint32_t>(kMax);
    const uint64_t ms = whole * 1000 + rest * 1000 / timeScale;
    // 4294967 whole seconds pass the check above, yet the rest can still carry the sum past 32
    // bits.
    return static_cast<uint32_t>(ms > kMax ? kMax : ms);
}

uint32_t Mp4Summary::BitRate() const {
    if (averageBitRate != 0)
        return averageBitRate;
    const uint64_t ms = DurationInMilliseconds();
    // The second test keeps the product below from wrapping. 16000 bytes in 1000 ms give 16000 *
    // 8000 / 1000 = 128000 bit/s.
    if (ms == 0 || mediaBytes > std::numeric_limits<uint64_t>::max() / 8000)
        return 0;
    const uint64_t rate = mediaBytes * 8000 / ms;
    return rate > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                        : static_cast<uint32_t>(rate);
}

bool ReadMp4Summary(const Mp4ReadAt& readAt, uint64_t fileSize, Mp4Summary& summary) {
    // Nothing of an earlier file remains; after a false return the summary may hold part of this
    // one.
    summary = Mp4Summary();
    bool haveMovie = false;
    uint64_t offset = 0;
    while (offset < fileSize) {
        uint8_t header[16];
        if (fileSize - offset < 8 || !readAt(offset, header, 8))
            return false;
        Cursor fields(header, 8);
        uint64_t size = fields.Number(4);
        uint8_t type[4];
        std::memcpy(type, header + 4, 4);
        uint64_t headerSize = 8;
        if (size == 1) {
            if (fileSize - offset < 16 || !readAt(offset + 8, header + 8, 8))
                return false;
            Cursor wide(header + 8, 8);
            size = wide.Number(8);
            headerSize = 16;
        } else if (size == 0) {
            size = fileSize - offset;
        }
        // Keeps the box inside the file and at least as long as its header, so the offset grows in
        // each round and cannot pass fileSize.
        if (size < headerSize || size > fileSize - offset)
            return false;
        const uint64_t bodySize = size - headerSize;
        if (IsType(type, "ftyp") && summary.majorBrand.empty() && bodySize >= 4) {
            char brand[4];
            if (!readAt(offset + headerSize, brand, 4))
                return false;
            summary.majorBrand.assign(brand, 4);
        } else if (IsType(type, "moov") && !haveMovie) {
            if (bodySize > kMaxMovieBoxSize)
                return false;
            std::unique_ptr<uint8_t[]> body(new uint8_t[bodySize == 0 ? 1 : bodySize]);
            if (!readAt(offset + headerSize, body.get(), static_cast<size_t>(bodySize)))
                return false;
            // The cursor borrows `body`, which lives to the end of this branch; the summary copies
            // what it keeps.
            ReadMovie(Cursor(body.get(), static_cast<size_t>(bodySize)), summary);
            haveMovie = true;
        }
        // The walk goes on after "moov", so a file cut short in a later box is refused too.
        offset += size;
    }
    return haveMovie;
}

bool ReadMp4Summary(const uint8_t* bytes, size_t size, Mp4Summary& summary) {
    return ReadMp4Summary(
        [bytes, size](uint64_t offset, void* out, size_t count) {
            // Two tests, because offset + count could wrap.
            if (offset > size || count > size - offset)
                return false;
            std::memcpy(out, bytes + offset, count);
            return true;
        },
        size, summary);
}

bool ReadMp4SummaryOfFile(const char* path, Mp4Summary& summary) {
    struct Closer {
        void operator()(FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<FILE, Closer> file(std::fopen(path, "rb"));
    if (!file || fseeko(file.get(), 0, SEEK_END) != 0)
        return false;
    const off_t size = ftello(file.get());
    if (size < 0)
        return false;
    FILE* handle = file.get();
    return ReadMp4Summary(
        [handle](uint64_t offset, void* out, size_t count) {
            return offset <= static_cast<uint64_t>(std::numeric_limits<off_t>::max()) &&
                   fseeko(handle, static_cast<off_t>(offset), SEEK_SET) == 0 &&
                   std::fread(out, 1, count, handle) == count;
        },
        static_cast<uint64_t>(size), summary);
}
