#pragma once
// Reads the properties and descriptive metadata of the user's media files
// into the media part of their catalogue records, one parser per media kind.
// Every parser keeps no state and runs on the calling thread (the file
// server's); the libraries behind them are set up once per process.
//
// Photos: the image library loads the picture (size, depth, resolution) and
// its metadata blocks (comment, EXIF, EXIF GPS, IPTC, XMP packet); the XMP
// packet is read with the XMP toolkit. Several sources can give one value:
// they are read in a fixed order and a later one replaces an earlier one.

#include "VekFilePath.h"
#include "XFile.h"

#include <cstdint>
#include <memory>

class MediaFileParser {
public:
    // The photo part of `record` (its fileType, displayName and dates set by
    // the caller) from the photo at `path`. False, with no photo part, when
    // the type is not a photo type the image library reads or the image
    // cannot be loaded; missing or malformed metadata never refuses a photo.
    // With addMissing, a photo without a title is named after the file and
    // one without a date gets the file's creation date.
    static bool ParsePhoto(XFile& record, const VekFilePath& path, bool addMissing);

    // Once before the first photo and once after the last: the XMP toolkit
    // (with the Microsoft Photo 1.0 schema under the prefix
    // "MicrosoftPhoto") and the image library, whose messages go to the trace.
    static bool InitializePhotoParser();
    static bool CleanupPhotoParser();

    // The music part of `record` (its fileType, displayName, size and dates
    // set by the caller) from the song at `path`: tags, audio properties,
    // whether a friend may have it converted and the size of its album art as
    // sent. False when the file is refused; the refusal is traced.
    static bool ParseMp3(XFile& record, const VekFilePath& path, bool addMissing);
    // MPEG-4 files may change type: an Apple Lossless song to FILETYPE_ALAC,
    // an audiobook to M4A or M4P by its decoder configuration.
    static bool ParseM4x(XFile& record, const VekFilePath& path, bool addMissing);
    static bool ParseFLAC(XFile& record, const VekFilePath& path, bool addMissing);
    // WMA is not read on this platform: always false.
    static bool ParseSfa(XFile& record, const VekFilePath& path, bool addMissing);
    // A song's name, times, channels and rate where its tags left them out.
    static void addMissingMusicInformation(XFile& record, const VekFilePath& path);

    // The embedded album art of the song at `path`, found by the record's
    // usage: a copy of its bytes in `bytes`, `count` of them (0 first).
    static bool ReadAlbumArt(const VekFilePath& path, XFileUsage usage, std::unique_ptr<char[]>& bytes,
                             uint32_t& count);

private:
    static void addMissingPhotoInformation(XFile& record, const VekFilePath& path);
};
