// The file-type table through its three lookups: extension to type (case,
// class and enabled filters, where the extension starts and how long it may
// be, doubled extensions), type to MIME type and type to extension.

#include "ExpectAssertion.h"
#include "FileTypeUtils.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr auto kAny = FileTypeUtils::MEDIA_CLASS_ANY;
constexpr auto kMusic = FileTypeUtils::MEDIA_CLASS_MUSIC;
constexpr auto kPhoto = FileTypeUtils::MEDIA_CLASS_PHOTO;
constexpr auto kVideo = FileTypeUtils::MEDIA_CLASS_VIDEO;

struct ExtensionCase {
    const char* path;
    FileTypeUtils::MediaClass mediaClass;
    bool enabledOnly;
    XFileType expected;
};

TEST(FileTypeUtils, ExtensionToType) {
    const ExtensionCase cases[] = {
        // Case does not matter; the class filters.
        {"/m/Album/Song.MP3", kMusic, true, FILETYPE_MP3},
        {"/m/Album/Song.MP3", kPhoto, true, FILETYPE_UNKNOWN},
        {"/m/Album/Song.MP3", kAny, true, FILETYPE_MP3},
        {"/p/IMG_0001.JpEg", kPhoto, true, FILETYPE_JPEG},
        // Known but not shared.
        {"/m/track.ogg", kMusic, true, FILETYPE_UNKNOWN},
        {"/m/track.ogg", kMusic, false, FILETYPE_OGGVORBIS},
        {"/m/track.ogg", kAny, false, FILETYPE_OGGVORBIS},
        // Only the last dot counts, and it may sit in a folder name.
        {"/m/v1.0/song", kAny, false, FILETYPE_UNKNOWN},
        {"/m/v1.0/song.flac", kMusic, true, FILETYPE_FLAC},
        {"/m/song.mp3.txt", kAny, false, FILETYPE_UNKNOWN},
        {"/m/song", kAny, false, FILETYPE_UNKNOWN},
        {"mp3", kAny, false, FILETYPE_UNKNOWN},
        {".mp3", kMusic, true, FILETYPE_MP3},
        // Two types share one extension: the first row answers.
        {"a.aac", kMusic, true, FILETYPE_M4A},
        {"a.ppm", kPhoto, true, FILETYPE_PPM},
        {"a.pgm", kPhoto, true, FILETYPE_PGMRAW},
        {"a.pbm", kPhoto, true, FILETYPE_PBM},
        {"a.WBM", kPhoto, true, FILETYPE_WBMP},
        {"a.lbm", kAny, true, FILETYPE_IFF},
        {"a.jng", kPhoto, true, FILETYPE_JNG},
        // Upper-case folding is ASCII only: "É" is not "é".
        {"a.mp\xC3\xA9", kAny, false, FILETYPE_UNKNOWN},
        // Ten characters are looked up, eleven refused; no row is that long.
        {"a.abcdefghij", kAny, false, FILETYPE_UNKNOWN},
        {"a.abcdefghijk", kAny, false, FILETYPE_UNKNOWN},
        {"a.mp3mp3mp3mp3", kMusic, false, FILETYPE_UNKNOWN},
        // There is no video row, and video is off.
        {"a.mp3", kVideo, false, FILETYPE_UNKNOWN},
        {"a.avi", kAny, false, FILETYPE_UNKNOWN},
    };
    for (const ExtensionCase& c : cases) {
        EXPECT_EQ(FileTypeUtils::getFileTypeFromExtension(VekFilePath(c.path), c.mediaClass, c.enabledOnly),
                  c.expected)
            << c.path << " class " << c.mediaClass << " enabledOnly " << c.enabledOnly;
    }
}

TEST(FileTypeUtils, ANameEndingInADotHasAnEmptyExtension) {
    // Looked up as the empty extension, which no row has.
    ExpectAssertion expected("<i>");
    EXPECT_EQ(FileTypeUtils::getFileTypeFromExtension(VekFilePath("/m/song."), kAny, false), FILETYPE_UNKNOWN);
    EXPECT_EQ(expected.Seen(), 1u);
}

struct TypeCase {
    XFileType type;
    const char* mimeType;
    const char* extension;
};

TEST(FileTypeUtils, TypeToMimeTypeAndExtension) {
    const TypeCase cases[] = {
        {FILETYPE_MP3, "audio/mpeg", "mp3"},
        {FILETYPE_M4A, "audio/mp4a-latm", "m4a"},
        {FILETYPE_M4P, "audio/mp4a-latm", "m4p"},
        {FILETYPE_ALAC, "audio/mpeg", "alac"},
        {FILETYPE_WMA, "audio/x-ms-wma", "wma"},
        {FILETYPE_FLAC, "audio/x-flac", "flac"},
        // A disabled row still names its type.
        {FILETYPE_OGGVORBIS, "application/ogg", "ogg"},
        // The first row has no MIME type; a later row of the type has.
        {FILETYPE_JPEG, "image/jpeg", "jpg"},
        {FILETYPE_TIFF, "image/tiff", "tif"},
        // Rows without a MIME type.
        {FILETYPE_ICO, "application/octet-stream", "ico"},
        {FILETYPE_PPMRAW, "application/octet-stream", "ppm"},
        {FILETYPE_WBMP, "application/octet-stream", "wap"},
        {FILETYPE_JNG, "application/octet-stream", "jng"},
        // Types without a row.
        {FILETYPE_FOLDER, "application/octet-stream", ""},
        {FILETYPE_UNKNOWN, "application/octet-stream", ""},
        {FILETYPE_INVALID, "application/octet-stream", ""},
        {FILETYPE_AACPLUS, "application/octet-stream", ""},
        {FILETYPE_AIFF, "application/octet-stream", ""},
        {FILETYPE_WAV, "application/octet-stream", ""},
        {FILETYPE_MP2, "application/octet-stream", ""},
        {FILETYPE_BMP, "image/bmp", "bmp"},
        {FILETYPE_AVI, "application/octet-stream", ""},
        {FILETYPE_MPEGTS, "application/octet-stream", ""},
        {static_cast<XFileType>(111), "application/octet-stream", ""},
    };
    for (const TypeCase& c : cases) {
        EXPECT_STREQ(FileTypeUtils::MapFileTypeToContentType(c.type), c.mimeType) << c.type;
        EXPECT_STREQ(FileTypeUtils::MapFileTypeToFileExtension(c.type), c.extension) << c.type;
    }
}

}  // namespace
