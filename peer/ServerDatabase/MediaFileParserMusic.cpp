// What the music parsers share: the missing values, album art as sent and
// the album-art reader's choice of library by the record's usage.

#include "MediaFileParser.h"
#include "MediaFileParserMusic.h"

#include "PhotoUtils.h"
#include "VekTrace.h"

#include <cctype>
#include <cstring>
#include <limits>

namespace musicparser {

// Parsing stops at the first character that is not a digit: "2004-05-01" gives 2004, "7/12" gives
// 7, and " 7" gives 0 because of its leading space.
uint32_t LeadingNumber(const std::string& text) {
    uint64_t value = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so `value` fits 32 bits whenever it is multiplied by ten and
        // the 64-bit product cannot wrap, however long the digit run.
        if (value > std::numeric_limits<uint32_t>::max())
            return std::numeric_limits<uint32_t>::max();
    }
    return static_cast<uint32_t>(value);
}

uint32_t AlbumArtSizeAsSent(const uint8_t* bytes, uint32_t count) {
    // Friends are sent the thumbnail, so the size they are told of is its own.
    static constexpr int kThumbnailSize = 240;
    static constexpr int kThumbnailQuality = 75;
    PhotoUtils::Bytes thumbnail;
    uint32_t thumbnailCount = 0;
    // An empty picture never reaches the thumbnailer; it and a picture for which no thumbnail can
    // be made keep their own byte count.
    if (count != 0 &&
        PhotoUtils::CreateThumbnail(bytes, count, kThumbnailSize, thumbnail, thumbnailCount, kThumbnailQuality))
        return thumbnailCount;
    return count;
}

// Needs the music part to exist, as Music() is dereferenced at once, so the parsers call
// SetMediaType first. The usage stored here is what ReadAlbumArt later switches on to find the
// picture again.
void SetAlbumArt(XFile& record, XFileUsage usage, XFileType type, const void* bytes, size_t count) {
    XMusic& music = *record.Music();
    // The upper limit matches the one in CopyPicture, and it keeps the narrowing to 32 bits below
    // from losing anything.
    if (bytes == nullptr || count == 0 || count > std::numeric_limits<uint32_t>::max()) {
        record.usage = XFILE_USAGE_NONE;
        music.albumartsize = 0;
        music.albumarttype = FILETYPE_UNKNOWN;
        return;
    }
    record.usage = usage;
    if (type != FILETYPE_UNKNOWN)
        music.albumarttype = type;
    music.albumartsize = AlbumArtSizeAsSent(static_cast<const uint8_t*>(bytes), static_cast<uint32_t>(count));
}

// The library objects that own the bytes are gone once a reader returns, hence the copy. On false,
// `out` and `outCount` stay untouched.
bool CopyPicture(const void* bytes, size_t count, std::unique_ptr<char[]>& out, uint32_t& outCount) {
    if (bytes == nullptr || count == 0 || count > std::numeric_limits<uint32_t>::max())
        return false;
    out.reset(new char[count]);
    std::memcpy(out.get(), bytes, count);
    outCount = static_cast<uint32_t>(count);
    return true;
}

}  // namespace musicparser

bool MediaFileParser::ParseSfa(XFile& /*record*/, const VekFilePath& path, bool /*addMissing*/) {
    VEK_DEBUG("WMA Error. WMA file unsupported on this platform: %s", path.c_str());
    return false;
}

// Called after the tags are read: name, channels, rate and track number are replaced only while
// empty or zero, but the start and playing times are set regardless.
void MediaFileParser::addMissingMusicInformation(XFile& record, const VekFilePath& /*path*/) {
    XMusic& music = *record.Music();
    if (music.name.empty())
        music.name = record.displayName;
    music.starttime = 0;
    music.time = music.stoptime;
    if (music.channels == 0)
        music.channels = 2;
    if (music.samplerate == 0)
        music.samplerate = 44100;
    // Files named "07 Song.mp3" in a known album carry their track number in
    // the name.
    const std::string& name = record.displayName;
    // A third digit rules out names such as "1999 Live", and the length test comes first so that
    // the characters examined exist.
    if (music.tracknumber == 0 && !music.album.empty() && name.size() > 3 &&
        std::isdigit(static_cast<unsigned char>(name[0])) && std::isdigit(static_cast<unsigned char>(name[1])) &&
        !std::isdigit(static_cast<unsigned char>(name[2])))
        music.tracknumber = static_cast<uint16_t>((name[0] - '0') * 10 + (name[1] - '0'));
}

bool MediaFileParser::ReadAlbumArt(const VekFilePath& path, XFileUsage usage, std::unique_ptr<char[]>& bytes,
                                   uint32_t& count) {
    count = 0;
    switch (usage) {
        case XFILE_USAGE_ID3_ALBUM_ART:
            return musicparser::ReadId3Picture(path.c_str(), bytes, count);
        case XFILE_USAGE_M4A_ALBUM_ART:
            return musicparser::ReadMp4Picture(path.c_str(), bytes, count);
        case XFILE_USAGE_FLAC_ALBUM_ART:
            return musicparser::ReadFlacPicture(path.c_str(), bytes, count);
        default:
            return false;
    }
}
