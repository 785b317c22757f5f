#pragma once
// The image operations of the serving side: which photo file types the image
// library reads, the conversion of a photo (a file or bytes in memory) to
// what a player profile accepts, and small JPEG thumbnails of pictures held
// in memory (album art).
//
// The image library decodes only the user's own files and pictures taken
// from them (cached copies, album art of the user's songs); bytes received
// from a friend are never handed to these calls.
//
// No state of its own: safe on any thread once the photo parser has set the
// image library up (MediaFileParser::InitializePhotoParser).

#include "VekFilePath.h"
#include "XFileEnums.h"
#include "XProfile.h"

#include <cstdint>
#include <memory>

struct FIBITMAP;

class PhotoUtils {
public:
    // A produced image: a new buffer owned by the caller.
    using Bytes = std::unique_ptr<uint8_t[]>;

    // What a conversion produced.
    struct Converted {
        Bytes bytes;
        uint32_t count = 0;
        XFileType type = FILETYPE_INVALID;
        uint32_t width = 0;
        uint32_t height = 0;
    };

    // JPEG quality of every converted image.
    static constexpr int kConvertedJpegQuality = 60;

    // The image library's format of a photo file type, or -1 when the type
    // has no row or this build of the library cannot read the format.
    static int GetFifTypeFromXFileType(XFileType type);
    // The photo file type of an image-library format, or FILETYPE_INVALID (-1)
    // for a format without a row.
    static XFileType GetXFileTypeFromFifType(int fif);
    // The photo file at `path` read by the image library as its format `fif`
    // with `flags`, for the caller to unload; null when it cannot be read. A
    // JPEG whose Exif block is not whole is read without that block, which
    // the library's reader would follow out of its buffers; a PNG whose
    // chunk runs past its end is refused unread.
    static FIBITMAP* LoadFile(int fif, const char* path, int flags);

    // The photo file at `path`, read as `type`, fitted into the profile's
    // maximum size (never enlarged) and kept in its format when the profile
    // accepts it, else turned into JPEG. False, with `out` untouched, on any
    // failure.
    static bool ConvertWithProfile(const VekFilePath& path, XFileType type, const XPhotoProfile& profile,
                                   Converted& out);
    // The same for an image in memory, whose format is read from its bytes.
    static bool ConvertWithProfile(const uint8_t* bytes, uint32_t count, const XPhotoProfile& profile,
                                   Converted& out);

    // A JPEG of the picture whose longer side is at most `size` pixels (16 or
    // more), saved with the JPEG quality `quality`; true only when it is
    // smaller than the picture itself.
    static bool CreateThumbnail(const uint8_t* bytes, uint32_t count, int size, Bytes& thumbnail,
                                uint32_t& thumbnailCount, int quality);

    // The load flag that asks the JPEG reader to decode at a reduced scale
    // no smaller than `size`: the size, held to 0..32767, in the upper 16
    // bits. The library reads those bits back as a signed 16-bit size, so a
    // larger one would turn negative or wrap to a tiny size.
    static int JpegSizeHintFlag(uint32_t size);
};
