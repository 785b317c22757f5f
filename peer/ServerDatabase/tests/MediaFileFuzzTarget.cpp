// Fuzz entry point: a media file a user shares, which may come from anywhere.
// The first byte picks the reader, the rest is the file: the MP3, MPEG-4 and
// FLAC parsers with their album-art readers, the photo parser (JPEG with its
// EXIF, IPTC and XMP blocks, TIFF, PNG, GIF), the XMP packet reader alone,
// the metadata text conversions, and the WMA parser (which refuses every
// file). The parsers read files by path: the bytes go to one file in a
// private folder made for the run and removed at its end.
//
// Built into the regression test of the normal test run, and into a libFuzzer
// binary with HALVANE_LIBFUZZER (clang only).

#include "FuzzInvariant.h"
#include "FuzzScratch.h"
#include "MediaFileParser.h"
#include "PhotoMetadataConversions.h"
#include "PhotoXmpReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const uint8_t* gData = nullptr;
size_t gSize = 0;

[[noreturn]] void fail(const char* what) { FuzzInvariantBroken("media files", what, gData, gSize); }

// The files the parsers read, one per format, in a folder of the run's own.
FuzzScratch& scratch() {
    static FuzzScratch instance("media-fuzz");
    return instance;
}

void checkAlbumArt(const std::string& path, XFileUsage usage, size_t size) {
    std::unique_ptr<char[]> bytes;
    uint32_t count = 0;
    if (MediaFileParser::ReadAlbumArt(VekFilePath(path), usage, bytes, count) && count > size)
        fail("album art larger than the file");
}

using MusicParser = bool (*)(XFile&, const VekFilePath&, bool);

void readSong(MusicParser parse, XFileType type, const char* extension, XFileUsage artUsage, const uint8_t* data,
              size_t size) {
    const std::string path = scratch().Write(std::string("input.") + extension, data, size);
    XFile record;
    record.fileType = type;
    record.displayName = "input";
    record.size = size;
    // (The parts' own members: asking a record for a part it lacks is a
    // coding error of the asker's.)
    if (parse(record, VekFilePath(path), true) && !record.music)
        fail("a song taken without its music part");
    // The album art is read by the usage the parse found, and by the
    // format's own reader whatever the parse said.
    checkAlbumArt(path, record.usage, size);
    checkAlbumArt(path, artUsage, size);
}

void readMp3(const uint8_t* data, size_t size) {
    readSong(MediaFileParser::ParseMp3, FILETYPE_MP3, "mp3", XFILE_USAGE_ID3_ALBUM_ART, data, size);
}

void readMp4(const uint8_t* data, size_t size) {
    readSong(MediaFileParser::ParseM4x, FILETYPE_M4A, "m4a", XFILE_USAGE_M4A_ALBUM_ART, data, size);
}

void readFlac(const uint8_t* data, size_t size) {
    readSong(MediaFileParser::ParseFLAC, FILETYPE_FLAC, "flac", XFILE_USAGE_FLAC_ALBUM_ART, data, size);
}

void readWma(const uint8_t* data, size_t size) {
    const std::string path = scratch().Write("input.wma", data, size);
    XFile record;
    record.fileType = FILETYPE_WMA;
    if (MediaFileParser::ParseSfa(record, VekFilePath(path), true))
        fail("a WMA file was taken");
}

// The photo's format by the next byte: each has a reader of its own in the
// image library.
void readPhoto(const uint8_t* data, size_t size) {
    static const struct {
        XFileType type;
        const char* extension;
    } kFormats[] = {{FILETYPE_JPEG, "jpg"}, {FILETYPE_TIFF, "tif"}, {FILETYPE_PNG, "png"}, {FILETYPE_GIF, "gif"}};
    if (size == 0)
        return;
    const auto& format = kFormats[data[0] % (sizeof(kFormats) / sizeof(kFormats[0]))];
    const std::string path = scratch().Write(std::string("input.") + format.extension, data + 1, size - 1);
    XFile record;
    record.fileType = format.type;
    record.displayName = "input";
    record.size = size - 1;
    const bool taken = MediaFileParser::ParsePhoto(record, VekFilePath(path), true);
    if (taken != static_cast<bool>(record.photo))
        fail("the photo part does not match the parse's answer");
}

void readXmpPacket(const uint8_t* data, size_t size) {
    const std::string packet(reinterpret_cast<const char*>(data), size);
    XPhoto photo;
    photoxmp::ReadPacket(packet.c_str(), packet.size(), photo);
}

// The text conversions, each on the text (cut at its first zero byte, as the
// metadata blocks give them), the IPTC date and time split at the first '|'.
void readMetadataTexts(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* c = text.c_str();
    (void)photometadata::convertLocalStrTime(c);
    (void)photometadata::convertUtcStrTime(c);
    const size_t bar = text.find('|');
    const std::string first = text.substr(0, bar);
    const std::string second = bar == std::string::npos ? std::string() : text.substr(bar + 1);
    (void)photometadata::convertIptcDate(first, second);
    (void)photometadata::convertGpsDateTime(first.c_str(), second.c_str());
    for (const char reference : {'N', 'S', 'E', 'W', size > 0 ? static_cast<char>(data[0]) : 'x'}) {
        const int32_t position = photometadata::convertGpsDMStoXGpsScale(c, reference);
        if (position != photometadata::kNoPosition && (position > 180000000 || position < -180000000))
            fail("a GPS position beyond 180 degrees");
    }
    const int32_t position = photometadata::convertGpsDMinFractionToXGpsScale(c);
    if (position != photometadata::kNoPosition && (position > 180000000 || position < -180000000))
        fail("an XMP position beyond 180 degrees");
    std::vector<std::string> items;
    for (size_t from = 0; from <= text.size() && items.size() < 64;) {
        const size_t end = std::min(text.find('\n', from), text.size());
        items.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    (void)photometadata::joinXmpArrayItems(items);
}

const FuzzReader kReaders[] = {readMp3, readMp4, readFlac, readPhoto, readXmpPacket, readMetadataTexts, readWma};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    static const bool photoLibrariesStarted = MediaFileParser::InitializePhotoParser();
    if (!photoLibrariesStarted)
        fail("the photo parser's libraries did not start");
    gData = data;
    gSize = size;
    RunFuzzReader(kReaders, data, size);
    return 0;
}
