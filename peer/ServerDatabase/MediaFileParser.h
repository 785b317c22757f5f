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

private:
    static void addMissingPhotoInformation(XFile& record, const VekFilePath& path);
};
