// MPEG-4 songs, audiobooks and videos: the metadata items and cover art read
// with TagLib, the brand, sample description, track timing and decoder
// configuration with our own box reader.

#include "MediaFileParser.h"
#include "MediaFileParserMusic.h"
#include "Mp4BoxReader.h"

#include "ConfigManager.h"
#include "VekTrace.h"

#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>

#include <cctype>
#include <string>

namespace {

constexpr uint8_t kMpeg4AudioObjectType = 64;
// Audiobooks play here natively from this system version on.
constexpr int kLastVersionWithoutAudiobookPlayback = 1004;

// Case is ignored but the padding space counts: "m4a " matches "M4A ", while "M4A" fails on its
// length. That length test also keeps the indexing within the string.
bool SameBrand(const std::string& brand, const char* expected) {
    if (brand.size() != 4)
        return false;
    for (size_t i = 0; i < 4; ++i) {
        if (std::tolower(static_cast<unsigned char>(brand[i])) != std::tolower(static_cast<unsigned char>(expected[i])))
            return false;
    }
    return true;
}

// The track's channel count, with the rule for a two-byte configuration
// (bits 3 and 4 of its second byte); sets `sbr` for a file of another brand
// whose configuration carries the SBR extension mark.
uint16_t Channels(const Mp4Summary& summary, bool m4aBranded, bool& sbr) {
    const std::vector<uint8_t>& config = summary.decoderConfig;
    sbr = false;
    // With a second byte of 0x10, the masked bits shifted down give 2 channels. The result lies
    // between 0 and 3, and a 0 is later turned into 2 when missing values are filled in.
    if (config.size() == 2)
        return static_cast<uint16_t>((config[1] & 0x18) >> 3);
    // The size is tested before the bytes are indexed. Once the mark matches, the top bit of the
    // fifth byte decides: 0x80 sets `sbr`, 0x00 leaves it false. ParseM4x uses the flag only to
    // refuse a file.
    if (!m4aBranded && config.size() == 5 && config[2] == 0x56 && config[3] == 0xE5)
        sbr = (config[4] & 0x80) != 0;
    return summary.channels;
}

std::string ItemText(const TagLib::MP4::Tag& tag, const char* key) {
    if (!tag.contains(key))
        return std::string();
    const TagLib::StringList texts = tag.item(key).toStringList();
    return texts.isEmpty() ? std::string() : texts.front().to8Bit(true);
}

// An absent item leaves the field as it was, whereas one that is present but holds no text clears
// it.
void SetText(const TagLib::MP4::Tag& tag, const char* key, std::string& field) {
    if (tag.contains(key))
        field = ItemText(tag, key);
}

void SetNumberAndCount(const TagLib::MP4::Tag& tag, const char* key, uint16_t& number, uint16_t& count) {
    if (!tag.contains(key))
        return;
    const TagLib::MP4::Item::IntPair pair = tag.item(key).toIntPair();
    number = static_cast<uint16_t>(pair.first);
    // The number is stored even when it is 0, but a zero total counts as not given: the pair (3,
    // 0) sets `number` to 3 and leaves `count` alone.
    if (pair.second != 0)
        count = static_cast<uint16_t>(pair.second);
}

void ReadItems(const TagLib::MP4::Tag& tag, XMusic& music) {
    // "\251" is the byte 0xA9 that starts these item names. An octal escape ends after three
    // digits; a hexadecimal one would also swallow following letters such as the "a" of "alb".
    SetText(tag, "\251nam", music.name);
    SetText(tag, "\251alb", music.album);
    SetText(tag, "\251ART", music.artist);
    SetText(tag, "aART", music.albumartist);
    SetText(tag, "\251wrt", music.composer);
    SetText(tag, "\251cmt", music.comment);
    SetText(tag, "\251gen", music.genre);
    if (tag.contains("\251day"))
        music.year = static_cast<uint16_t>(musicparser::LeadingNumber(ItemText(tag, "\251day")));
    SetNumberAndCount(tag, "trkn", music.tracknumber, music.trackcount);
    SetNumberAndCount(tag, "disk", music.discnumber, music.disccount);
    if (tag.contains("cpil"))
        music.compilation = tag.item("cpil").toBool() ? 1 : 0;
    if (tag.contains("tmpo"))
        music.bpm = static_cast<uint16_t>(tag.item("tmpo").toInt());
}

// The pointer returned points into `holder`, so the caller must keep that list alive and unchanged
// while using it. Only the first cover is considered; if it is empty the result is null, even with
// others behind it.
const TagLib::MP4::CoverArt* FirstCover(const TagLib::MP4::Tag* tag, TagLib::MP4::CoverArtList& holder) {
    if (tag == nullptr || !tag->contains("covr"))
        return nullptr;
    holder = tag->item("covr").toCoverArtList();
    if (holder.isEmpty() || holder.front().data().isEmpty())
        return nullptr;
    return &holder.front();
}

// `type` is the type after reclassification and `incoming` the one the caller set; both are needed
// because an audiobook may have become FILETYPE_M4A by now.
XFileTranscoding TranscodingType(XFileType type, XFileType incoming) {
    if (type == FILETYPE_ALAC)
        return XFILE_TRANSCODING_EXPECTED;
    if (type == FILETYPE_M4A) {
        // Without a configuration the version counts as 0, so an audiobook gets the raw format
        // only. Version 1004 gives the same answer, and 1005 is the first to allow conversion.
        const int systemVersion = TheConfig != nullptr ? TheConfig->Versions().GetOsVersion() : 0;
        if (incoming != FILETYPE_M4B || systemVersion > kLastVersionWithoutAudiobookPlayback)
            return XFILE_TRANSCODING_EXPECTED;
    }
    return XFILE_RAW_FORMAT_ONLY;
}

}  // namespace

bool MediaFileParser::ParseM4x(XFile& xfile, const VekFilePath& path, bool addMissing) {
    VEK_ASSERT(xfile.fileType == FILETYPE_M4V || xfile.fileType == FILETYPE_M4A || xfile.fileType == FILETYPE_M4B ||
               xfile.fileType == FILETYPE_M4P);
    VEK_ASSERT((xfile.GetMediaType() != XMEDIA_TYPE_MUSIC));
    xfile.SetMediaType(XMEDIA_TYPE_MUSIC);
    // Kept because `fileType` may be rewritten below, while TranscodingType still has to know
    // whether the song came in as an audiobook.
    const XFileType incoming = xfile.fileType;

    Mp4Summary summary;
    // The false skips TagLib's audio properties: times, rate and channels are taken from
    // `summary`, and TagLib supplies only the items and the cover.
    TagLib::MP4::File file(path.c_str(), false);
    if (!ReadMp4SummaryOfFile(path.c_str(), summary) || !file.isValid()) {
        VEK_WARNING("Error, file %s does not seem to have a valid MPEG-4 container", path.c_str());
        return false;
    }
    // Worked out before the type can change to FILETYPE_ALAC, and used again below for the channel
    // rule and the decoder check.
    const bool m4aBranded = xfile.fileType == FILETYPE_M4A && SameBrand(summary.majorBrand, "M4A ");
    if (m4aBranded && summary.isAlac)
        xfile.fileType = FILETYPE_ALAC;

    XMusic& music = *xfile.Music();
    bool sbr = false;
    // A FILETYPE_M4P file with several tracks gets no timing, rate or channels here, though it is
    // still accepted.
    if (summary.hasTrack && (xfile.fileType != FILETYPE_M4P || summary.trackCount == 1)) {
        music.stoptime = summary.DurationInMilliseconds();
        music.samplerate = summary.timeScale;
        // Adding 500 rounds to the nearest kbit/s, so 127600 becomes 128 and 127499 becomes 127.
        // The sum is made in 64 bits so that a rate near the 32-bit limit cannot wrap.
        music.bitrate = static_cast<uint16_t>((uint64_t{summary.BitRate()} + 500) / 1000);
        music.channels = Channels(summary, m4aBranded, sbr);
    }

    const unsigned audioType = summary.Mpeg4AudioType();
    // An audiobook is sorted here rather than refused: because the decoder check hangs on the
    // else, one that has just become FILETYPE_M4A does not go through it.
    if (xfile.fileType == FILETYPE_M4B)
        xfile.fileType = summary.objectTypeId != 0 && audioType != 0 ? FILETYPE_M4A : FILETYPE_M4P;
    else if (xfile.fileType == FILETYPE_M4A && !m4aBranded &&
             (summary.objectTypeId != kMpeg4AudioObjectType || sbr || (audioType != 1 && audioType != 2))) {
        VEK_WARNING("MP4 file skipped. Invalid type %d and/or sub-type %d or sbr %d for file %s",
                    static_cast<int>(summary.objectTypeId), static_cast<int>(audioType), sbr ? 1 : 0, path.c_str());
        // Undoes the SetMediaType made at the start, so `music` must not be used after this call.
        xfile.ResetMediaType();
        return false;
    }

    TagLib::MP4::Tag* tag = file.tag();
    if (tag != nullptr)
        ReadItems(*tag, music);
    // Has to follow the reclassification above, since the answer depends on the final type.
    music.transcodingtype = TranscodingType(xfile.fileType, incoming);

    TagLib::MP4::CoverArtList covers;
    const TagLib::MP4::CoverArt* cover = FirstCover(tag, covers);
    // A named copy keeps the bytes alive for the call below. Without a cover it is empty, and
    // SetAlbumArt then clears the record's album art.
    const TagLib::ByteVector data = cover != nullptr ? cover->data() : TagLib::ByteVector();
    musicparser::SetAlbumArt(xfile, XFILE_USAGE_M4A_ALBUM_ART, FILETYPE_JPEG, data.data(), data.size());
    if (addMissing)
        addMissingMusicInformation(xfile, path);
    return true;
}

// FirstCover makes the choice here as in ParseM4x, so the picture copied is the one the record
// describes. `covers` is declared outside that call because `cover` points into it.
bool musicparser::ReadMp4Picture(const char* path, std::unique_ptr<char[]>& out, uint32_t& outCount) {
    TagLib::MP4::File file(path, false);
    if (!file.isValid())
        return false;
    TagLib::MP4::CoverArtList covers;
    const TagLib::MP4::CoverArt* cover = FirstCover(file.tag(), covers);
    if (cover == nullptr)
        return false;
    const TagLib::ByteVector data = cover->data();
    return CopyPicture(data.data(), data.size(), out, outCount);
}
