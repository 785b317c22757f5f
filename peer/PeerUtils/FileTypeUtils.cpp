/*
 * Answers questions about file types by scanning one constant table from the top. Each lookup
 * hands its own test to firstRow, which returns the first row that passes, and turns a null result
 * into its own fallback: FILETYPE_UNKNOWN, a generic MIME type or an empty extension. Row order
 * therefore decides the answer wherever an extension or a type has several rows. The table never
 * changes; the only outside state consulted is TheConfig, and only for the video class.
 */
#include "FileTypeUtils.h"

#include "ConfigManager.h"
#include "VekTrace.h"

#include <cstring>
#include <string>

namespace {

struct FileTypeRow {
    int32_t mediaClass;  // -1 on the end row
    // Matters only to a lookup by extension that asks for enabled rows; the two lookups by type
    // ignore it.
    bool enabled;
    XFileType type;
    const char* extension;  // lower case, no dot; null on the end row only
    const char* mimeType;   // null: none
};

constexpr int32_t kMusic = FileTypeUtils::MEDIA_CLASS_MUSIC;
constexpr int32_t kPhoto = FileTypeUtils::MEDIA_CLASS_PHOTO;

// The order matters: "ppm", "pgm" and "pbm" are listed twice and the first
// row answers. Ogg Vorbis is known but not shared. No row is video.
constexpr FileTypeRow kFileTypes[] = {
    {kMusic, true, FILETYPE_MP3, "mp3", "audio/mpeg"},
    {kMusic, true, FILETYPE_M4A, "m4a", "audio/mp4a-latm"},
    {kMusic, true, FILETYPE_M4B, "m4b", "audio/mp4a-latm"},
    {kMusic, true, FILETYPE_M4P, "m4p", "audio/mp4a-latm"},
    {kMusic, true, FILETYPE_M4A, "aac", "audio/x-aac"},
    {kMusic, true, FILETYPE_ALAC, "alac", "audio/mpeg"},
    {kMusic, true, FILETYPE_WMA, "wma", "audio/x-ms-wma"},
    {kMusic, true, FILETYPE_FLAC, "flac", "audio/x-flac"},
    {kMusic, false, FILETYPE_OGGVORBIS, "ogg", "application/ogg"},
    {kPhoto, true, FILETYPE_JPEG, "jpg", "image/jpeg"},
    {kPhoto, true, FILETYPE_JPEG, "jif", nullptr},
    {kPhoto, true, FILETYPE_JPEG, "jpeg", "image/jpeg"},
    {kPhoto, true, FILETYPE_JPEG, "jpe", "image/jpeg"},
    {kPhoto, true, FILETYPE_PNG, "png", "image/png"},
    {kPhoto, true, FILETYPE_BMP, "bmp", "image/bmp"},
    {kPhoto, true, FILETYPE_TIFF, "tif", "image/tiff"},
    {kPhoto, true, FILETYPE_TIFF, "tiff", "image/tiff"},
    {kPhoto, true, FILETYPE_GIF, "gif", "image/gif"},
    {kPhoto, true, FILETYPE_ICO, "ico", nullptr},
    {kPhoto, true, FILETYPE_JP2, "jp2", nullptr},
    {kPhoto, true, FILETYPE_J2K, "j2k", nullptr},
    {kPhoto, true, FILETYPE_J2K, "j2c", nullptr},
    {kPhoto, true, FILETYPE_SGI, "sgi", nullptr},
    {kPhoto, true, FILETYPE_G3, "g3", nullptr},
    {kPhoto, true, FILETYPE_HDR, "hdr", nullptr},
    {kPhoto, true, FILETYPE_DDS, "dds", nullptr},
    {kPhoto, true, FILETYPE_XPM, "xpm", nullptr},
    {kPhoto, true, FILETYPE_XBM, "xbm", nullptr},
    {kPhoto, true, FILETYPE_CUT, "cut", nullptr},
    {kPhoto, true, FILETYPE_WBMP, "wap", nullptr},
    {kPhoto, true, FILETYPE_WBMP, "wbmp", nullptr},
    {kPhoto, true, FILETYPE_WBMP, "wbm", nullptr},
    {kPhoto, true, FILETYPE_TARGA, "tga", nullptr},
    {kPhoto, true, FILETYPE_TARGA, "targa", nullptr},
    {kPhoto, true, FILETYPE_RAS, "ras", nullptr},
    {kPhoto, true, FILETYPE_PPM, "ppm", nullptr},
    {kPhoto, true, FILETYPE_PPMRAW, "ppm", nullptr},
    {kPhoto, true, FILETYPE_PGMRAW, "pgm", nullptr},
    {kPhoto, true, FILETYPE_PGM, "pgm", nullptr},
    {kPhoto, true, FILETYPE_PCX, "pcx", nullptr},
    {kPhoto, true, FILETYPE_PCD, "pcd", nullptr},
    {kPhoto, true, FILETYPE_PBM, "pbm", nullptr},
    {kPhoto, true, FILETYPE_PBMRAW, "pbm", nullptr},
    {kPhoto, true, FILETYPE_MNG, "mng", nullptr},
    {kPhoto, true, FILETYPE_IFF, "iff", nullptr},
    {kPhoto, true, FILETYPE_IFF, "lbm", nullptr},
    {kPhoto, true, FILETYPE_KOALA, "koa", nullptr},
    {kPhoto, true, FILETYPE_JNG, "jng", nullptr},
    {-1, false, FILETYPE_INVALID, nullptr, nullptr},
};

// Adding or removing a row stops the build until this count is changed with it.
static_assert(sizeof kFileTypes / sizeof kFileTypes[0] == 49, "48 rows and the end row");

// Longer extensions are never looked up.
constexpr size_t kMaxExtensionLength = 10;

// The end row stops the loop and is not passed to matches, so a test may compare the extension
// without a null check. The result points into the constant table, so the caller has nothing to
// free.
template <class Matches>
const FileTypeRow* firstRow(Matches matches) {
    for (const FileTypeRow* row = kFileTypes; row->extension != nullptr; ++row) {
        if (matches(*row))
            return row;
    }
    return nullptr;
}

}  // namespace

XFileType FileTypeUtils::getFileTypeFromExtension(const VekFilePath& path, MediaClass mediaClass,
                                                  bool enabledOnly) {
    // Without a configuration object, video counts as not transcodable.
    if (mediaClass == MEDIA_CLASS_VIDEO && !(TheConfig && TheConfig->GetCanTranscodeVideo()))
        return FILETYPE_UNKNOWN;
    // The last dot of the whole path is taken, so "a.b/file" yields "b/file", which matches no
    // row.
    const char* dot = std::strrchr(path.GetText(), '.');
    if (dot == nullptr)
        return FILETYPE_UNKNOWN;
    std::string extension(dot + 1);
    if (extension.size() > kMaxExtensionLength)
        return FILETYPE_UNKNOWN;
    // The table is in lower case, so "JPG" must be folded before the comparison. Folding by hand
    // touches only A to Z and does not depend on the locale.
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    const size_t i = extension.size();
    VEK_ASSERT(i);  // a name ending in "." matches no row
    // For example, "x.ogg" in the music class gives FILETYPE_OGGVORBIS, but FILETYPE_UNKNOWN with
    // enabledOnly, because its row is disabled.
    const FileTypeRow* row = firstRow([&](const FileTypeRow& r) {
        return extension == r.extension && (mediaClass == MEDIA_CLASS_ANY || r.mediaClass == mediaClass) &&
               (!enabledOnly || r.enabled);
    });
    return row ? row->type : FILETYPE_UNKNOWN;
}

const char* FileTypeUtils::MapFileTypeToContentType(XFileType type) {
    // Rows without a MIME type are passed over, so the answer comes from the type's first row that
    // has one. FILETYPE_ICO has none in its only row and gets the fallback.
    const FileTypeRow* row = firstRow([&](const FileTypeRow& r) { return r.type == type && r.mimeType; });
    return row ? row->mimeType : "application/octet-stream";
}

const char* FileTypeUtils::MapFileTypeToFileExtension(XFileType type) {
    // FILETYPE_M4A gives "m4a" although "aac" maps to the same type, and FILETYPE_WBMP gives
    // "wap", the first of its three rows.
    const FileTypeRow* row = firstRow([&](const FileTypeRow& r) { return r.type == type; });
    return row ? row->extension : "";
}
