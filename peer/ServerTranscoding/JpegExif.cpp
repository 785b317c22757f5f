#include "JpegExif.h"

#include "PhotoBytes.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace jpegexif {

namespace {

// Bytes of one value of each TIFF field type; 0 for a type TIFF does not
// define, whose values a reader skips.
uint64_t typeSize(uint16_t type) {
    static const uint8_t kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < sizeof(kSizes) ? kSizes[type] : 0;
}

constexpr uint16_t kExifDirectoryTag = 0x8769;
constexpr uint16_t kGpsDirectoryTag = 0x8825;
constexpr uint16_t kInteroperabilityDirectoryTag = 0xA005;
constexpr uint16_t kThumbnailOffsetTag = 0x0201;
constexpr uint16_t kThumbnailLengthTag = 0x0202;
// More directories than any camera writes: a block naming more is no photo's.
constexpr size_t kMostDirectories = 64;

class Tiff {
public:
    Tiff(const uint8_t* bytes, size_t size) : _bytes(bytes), _size(size) {}

    bool ByteOrder() {
        if (_size < 8)
            return false;
        if (_bytes[0] == 'M' && _bytes[1] == 'M')
            _motorola = true;
        else if (!(_bytes[0] == 'I' && _bytes[1] == 'I'))
            return false;
        return U16(2) == 42;
    }
    uint16_t U16(uint64_t at) const {
        const uint8_t* p = _bytes + at;
        return static_cast<uint16_t>(_motorola ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
    }
    uint32_t U32(uint64_t at) const {
        const uint8_t* p = _bytes + at;
        return _motorola ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]
                         : (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    }
    // Whether `count` bytes from `at` lie within the block.
    bool Holds(uint64_t at, uint64_t count) const { return at <= _size && count <= _size - at; }

private:
    const uint8_t* _bytes;
    const size_t _size;
    bool _motorola = false;
};

// The next marker at or after `at` as the JPEG reader finds it: bytes
// before a 0xFF are passed over (a damaged file's), then fill bytes, and a
// stuffed 0xFF 0x00 is no marker. False at the end of the bytes.
bool nextMarker(PhotoBytes& photo, uint64_t& at, uint8_t& marker) {
    uint8_t byte = 0;
    for (;;) {
        while (photo.Read(at, 1, &byte) && byte != 0xFF)
            ++at;
        if (byte != 0xFF)
            return false;
        do {
            ++at;
            if (!photo.Read(at, 1, &byte))
                return false;
        } while (byte == 0xFF);
        if (byte != 0) {
            marker = byte;
            at -= 1;  // the 0xFF just before the code
            return true;
        }
        ++at;
    }
}

// Whether the JPEG reader takes `marker` as a segment with a length: frame
// headers, tables, restart interval, line count, application data and
// comments.
bool hasLength(uint8_t marker) {
    return (marker >= 0xC0 && marker <= 0xCF && marker != 0xC8) || marker == 0xDB || marker == 0xDC ||
           marker == 0xDD || (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
}

// The byte ranges of the Exif blocks (their whole segments, marker
// included) that are not whole, from the JPEG's markers up to its image
// data. Empty for a file that is no JPEG.
std::vector<std::pair<uint64_t, uint64_t>> brokenSegments(PhotoBytes& photo) {
    std::vector<std::pair<uint64_t, uint64_t>> broken;
    uint8_t head[2];
    if (!photo.Read(0, 2, head) || head[0] != 0xFF || head[1] != 0xD8)
        return broken;
    std::vector<uint8_t> payload;
    uint64_t at = 2;
    uint8_t marker = 0;
    while (nextMarker(photo, at, marker)) {
        if (marker == 0xD9 || marker == 0xDA)  // end of image, start of scan
            break;
        if (marker == 0xD8)  // a second start of image: the reader stops there
            break;
        // Markers without a length, and those the reader does not know: the
        // image library has the reader go on past an unknown one, looking
        // for the next marker right after its code.
        if (!hasLength(marker)) {
            at += 2;
            continue;
        }
        if (!photo.Read(at + 2, 2, head))
            break;
        const size_t length = (size_t(head[0]) << 8) | head[1];
        if (length < 2)
            break;
        const size_t count = length - 2;
        if (marker == 0xE1 && count >= 6) {
            payload.resize(count);
            if (!photo.Read(at + 4, count, payload.data())) {
                // Cut short by the file's end, which the reader makes up for
                // with filler the library would take for the block's rest.
                uint8_t exif[6];
                if (photo.Read(at + 4, 6, exif) && std::memcmp(exif, "Exif\0\0", 6) == 0)
                    broken.emplace_back(at, std::numeric_limits<uint64_t>::max());
                break;
            }
            if (std::memcmp(payload.data(), "Exif\0\0", 6) == 0 && !BlockIsWhole(payload.data() + 6, count - 6))
                broken.emplace_back(at, at + 2 + length);
        }
        at += 2 + length;
    }
    return broken;
}

std::string withoutRanges(const std::string& bytes, const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
    std::string kept;
    kept.reserve(bytes.size());
    uint64_t from = 0;
    for (const auto& range : ranges) {
        kept.append(bytes, from, std::min<uint64_t>(range.first, bytes.size()) - from);
        from = range.second;
    }
    if (from < bytes.size())
        kept.append(bytes, from, std::string::npos);
    return kept;
}

// The photo's bytes without its broken blocks, or nothing when it has none.
// Empty when the photo cannot be read whole: nothing read is better than
// the broken block handed on.
std::optional<std::string> withoutBrokenBlocks(PhotoBytes& photo) {
    const auto broken = brokenSegments(photo);
    if (broken.empty())
        return std::nullopt;
    const std::string all = photo.All();
    return all.empty() ? std::string() : withoutRanges(all, broken);
}

}  // namespace

bool BlockIsWhole(const uint8_t* bytes, size_t size) {
    Tiff tiff(bytes, size);
    if (!tiff.ByteOrder())
        return false;
    std::vector<uint64_t> waiting{tiff.U32(4)};
    std::set<uint64_t> seen;
    bool first = true;
    while (!waiting.empty()) {
        const uint64_t directory = waiting.back();
        waiting.pop_back();
        if (!seen.insert(directory).second || seen.size() > kMostDirectories)
            return false;
        if (!tiff.Holds(directory, 2))
            return false;
        const uint64_t entries = tiff.U16(directory);
        // The entries and the offset of the next directory after them.
        if (!tiff.Holds(directory + 2, entries * 12 + 4))
            return false;
        uint64_t thumbnail = 0, thumbnailLength = 0;
        for (uint64_t i = 0; i < entries; ++i) {
            const uint64_t entry = directory + 2 + i * 12;
            const uint16_t tag = tiff.U16(entry);
            const uint64_t bytesOfValues = typeSize(tiff.U16(entry + 2)) * tiff.U32(entry + 4);
            const uint32_t value = tiff.U32(entry + 8);
            if (bytesOfValues > 4 && !tiff.Holds(value, bytesOfValues))
                return false;
            if (tag == kExifDirectoryTag || tag == kGpsDirectoryTag || tag == kInteroperabilityDirectoryTag)
                waiting.push_back(value);
            else if (tag == kThumbnailOffsetTag)
                thumbnail = value;
            else if (tag == kThumbnailLengthTag)
                thumbnailLength = value;
        }
        if (thumbnailLength != 0 && !tiff.Holds(thumbnail, thumbnailLength))
            return false;
        // The first directory's successor holds the thumbnail's fields.
        const uint32_t next = tiff.U32(directory + 2 + entries * 12);
        if (first && next != 0)
            waiting.push_back(next);
        first = false;
    }
    return true;
}

std::optional<std::string> WithoutBrokenBlocks(const char* path) {
    PhotoBytes photo(path);
    return withoutBrokenBlocks(photo);
}

std::optional<std::string> WithoutBrokenBlocks(const uint8_t* bytes, size_t count) {
    PhotoBytes photo(bytes, count);
    return withoutBrokenBlocks(photo);
}

}  // namespace jpegexif
