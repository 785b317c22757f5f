#include "PhotoUtils.h"

#include "JpegExif.h"
#include "PngChunks.h"

#include "VekTrace.h"

#include <FreeImage.h>

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace {

struct ImageTypeRow {
    XFileType type;
    FREE_IMAGE_FORMAT fif;
};

// The photo file types and their image-library formats, searched in this
// order both ways.
const ImageTypeRow gImageTypes[] = {
    {FILETYPE_JP2, FIF_JP2},       {FILETYPE_J2K, FIF_J2K},       {FILETYPE_SGI, FIF_SGI},
    {FILETYPE_G3, FIF_FAXG3},      {FILETYPE_HDR, FIF_HDR},       {FILETYPE_GIF, FIF_GIF},
    {FILETYPE_DDS, FIF_DDS},       {FILETYPE_XPM, FIF_XPM},       {FILETYPE_XBM, FIF_XBM},
    {FILETYPE_CUT, FIF_CUT},       {FILETYPE_WBMP, FIF_WBMP},     {FILETYPE_TIFF, FIF_TIFF},
    {FILETYPE_TARGA, FIF_TARGA},   {FILETYPE_RAS, FIF_RAS},       {FILETYPE_PPMRAW, FIF_PPMRAW},
    {FILETYPE_PPM, FIF_PPM},       {FILETYPE_PNG, FIF_PNG},       {FILETYPE_PGMRAW, FIF_PGMRAW},
    {FILETYPE_PGM, FIF_PGM},       {FILETYPE_PCX, FIF_PCX},       {FILETYPE_PCD, FIF_PCD},
    {FILETYPE_PBMRAW, FIF_PBMRAW}, {FILETYPE_PBM, FIF_PBM},       {FILETYPE_MNG, FIF_MNG},
    {FILETYPE_IFF, FIF_IFF},       {FILETYPE_KOALA, FIF_KOALA},   {FILETYPE_JNG, FIF_JNG},
    {FILETYPE_JPEG, FIF_JPEG},     {FILETYPE_ICO, FIF_ICO},       {FILETYPE_BMP, FIF_BMP},
};
static_assert(sizeof(gImageTypes) / sizeof(gImageTypes[0]) == 30, "one row per photo file type");

struct BitmapRelease {
    void operator()(FIBITMAP* dib) const { FreeImage_Unload(dib); }
};
struct MemoryRelease {
    void operator()(FIMEMORY* stream) const { FreeImage_CloseMemory(stream); }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapRelease>;
using Memory = std::unique_ptr<FIMEMORY, MemoryRelease>;

bool accepts(const XPhotoProfile& profile, XFileType type) {
    const auto& types = profile.fileFormatsSupported;
    return std::find(types.begin(), types.end(), type) != types.end();
}

// A JPEG is turned upright as its EXIF orientation says while it is read:
// the box it is fitted into is the one of the picture as it is seen, and
// players that ignore the tag would show it sideways.
int jpegFlags(uint32_t sizeHint) { return PhotoUtils::JpegSizeHintFlag(sizeHint) | JPEG_EXIFROTATE; }

int loadFlags(FREE_IMAGE_FORMAT fif, const XPhotoProfile& profile) {
    return fif == FIF_JPEG ? jpegFlags(std::max(profile.maxWidth, profile.maxHeight)) : 0;
}

// The pixels are upright now: the raw EXIF block, which the JPEG writer
// copies and which still names the old orientation, must not go with them.
void dropExif(FIBITMAP* image) {
    FreeImage_SetMetadata(FIMD_EXIF_RAW, image, nullptr, nullptr);
}

// Fits the image into the profile's maximum size; never enlarges.
bool fit(Bitmap& image, const XPhotoProfile& profile) {
    const unsigned width = FreeImage_GetWidth(image.get());
    const unsigned height = FreeImage_GetHeight(image.get());
    if (profile.maxWidth == 0 || profile.maxHeight == 0 || (width <= profile.maxWidth && height <= profile.maxHeight))
        return true;
    FIBITMAP* scaled = nullptr;
    if (profile.maxWidth == profile.maxHeight) {
        // The longer side becomes the size, converted to a displayable depth
        // when needed. The size fits an int: the image is larger.
        scaled = FreeImage_MakeThumbnail(image.get(), static_cast<int>(profile.maxWidth), TRUE);
    } else {
        const double scale = std::max(double(height) / profile.maxHeight, double(width) / profile.maxWidth);
        scaled = FreeImage_Rescale(image.get(), static_cast<int>(width / scale), static_cast<int>(height / scale),
                                   FILTER_BILINEAR);
    }
    image.reset(scaled);
    return scaled != nullptr;
}

// A GIF keeps at most 8 bits per pixel: deeper images are reduced to a
// 256-colour palette.
bool reduceForGif(Bitmap& image) {
    const unsigned depth = FreeImage_GetBPP(image.get());
    if (depth == 1 || depth == 4 || depth == 8)
        return true;
    if (depth > 24) {
        image.reset(FreeImage_ConvertTo24Bits(image.get()));
        if (!image)
            return false;
    }
    image.reset(FreeImage_ColorQuantize(image.get(), FIQ_WUQUANT));
    return image != nullptr;
}

// The shared step of both conversions; the loaded image belongs to it.
bool convert(Bitmap image, FREE_IMAGE_FORMAT fif, XFileType sourceType, const XPhotoProfile& profile,
             PhotoUtils::Converted& out) {
    Memory output(FreeImage_OpenMemory());
    if (!output || !fit(image, profile))
        return false;
    dropExif(image.get());
    const uint32_t width = FreeImage_GetWidth(image.get());
    const uint32_t height = FreeImage_GetHeight(image.get());

    XFileType resultType = FILETYPE_JPEG;
    bool saved = false;
    if (accepts(profile, sourceType)) {
        if (fif == FIF_GIF && !reduceForGif(image))
            return false;
        resultType = PhotoUtils::GetXFileTypeFromFifType(fif);
        const int flags = fif == FIF_JPEG ? PhotoUtils::kConvertedJpegQuality : 0;
        saved = FreeImage_SaveToMemory(fif, image.get(), output.get(), flags);
    } else {
        saved = FreeImage_SaveToMemory(FIF_JPEG, image.get(), output.get(), PhotoUtils::kConvertedJpegQuality);
        if (!saved) {
            // The JPEG writer takes 8 and 24 bits per pixel only.
            image.reset(FreeImage_ConvertTo24Bits(image.get()));
            if (!image)
                return false;
            saved = FreeImage_SaveToMemory(FIF_JPEG, image.get(), output.get(), PhotoUtils::kConvertedJpegQuality);
        }
    }
    if (!saved)
        return false;

    BYTE* data = nullptr;
    DWORD size = 0;
    if (!FreeImage_AcquireMemory(output.get(), &data, &size) || data == nullptr || size == 0)
        return false;
    out.bytes.reset(new uint8_t[size]);
    std::memcpy(out.bytes.get(), data, size);
    out.count = size;
    out.type = resultType;
    out.width = width;
    out.height = height;
    return true;
}

// A JPEG's bytes kept without its broken Exif blocks, read by the library.
Bitmap loadKept(FREE_IMAGE_FORMAT fif, const std::string& kept, int flags) {
    Memory input(FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(kept.data())),
                                      static_cast<DWORD>(kept.size())));
    return input ? Bitmap(FreeImage_LoadFromMemory(fif, input.get(), flags)) : nullptr;
}

// The image in memory, its format read from its bytes; a JPEG is decoded at
// the reduced scale that `sizeHint` allows. Null when the format is unknown
// or the image cannot be read.
Bitmap loadFromMemory(const uint8_t* bytes, uint32_t count, uint32_t sizeHint, FREE_IMAGE_FORMAT& fif) {
    if (bytes == nullptr || count == 0)
        return nullptr;
    // The library only reads from a stream over the caller's bytes.
    Memory input(FreeImage_OpenMemory(const_cast<BYTE*>(bytes), count));
    if (!input)
        return nullptr;
    fif = FreeImage_GetFileTypeFromMemory(input.get(), 0);
    if (fif == FIF_UNKNOWN)
        return nullptr;
    const int flags = fif == FIF_JPEG ? jpegFlags(sizeHint) : 0;
    if (fif == FIF_JPEG) {
        if (const auto kept = jpegexif::WithoutBrokenBlocks(bytes, count))
            return loadKept(fif, *kept, flags);
    }
    if (fif == FIF_PNG && !pngchunks::Fit(bytes, count))
        return nullptr;
    return Bitmap(FreeImage_LoadFromMemory(fif, input.get(), flags));
}

}  // namespace

int PhotoUtils::JpegSizeHintFlag(uint32_t size) {
    constexpr uint32_t kLargestHint = 0x7FFF;
    return static_cast<int>(std::min(size, kLargestHint) << 16);
}

int PhotoUtils::GetFifTypeFromXFileType(XFileType type) {
    for (const ImageTypeRow& row : gImageTypes) {
        if (row.type == type)
            return FreeImage_FIFSupportsReading(row.fif) ? row.fif : FIF_UNKNOWN;
    }
    return FIF_UNKNOWN;
}

FIBITMAP* PhotoUtils::LoadFile(int fif, const char* path, int flags) {
    const auto format = static_cast<FREE_IMAGE_FORMAT>(fif);
    if (format == FIF_JPEG) {
        if (const auto kept = jpegexif::WithoutBrokenBlocks(path)) {
            VEK_WARNING("File %s has an Exif block that is not whole: the photo is read without it", path);
            return loadKept(format, *kept, flags).release();
        }
    }
    if (format == FIF_PNG && !pngchunks::FitFile(path)) {
        VEK_WARNING("File %s is cut short: a chunk runs past its end", path);
        return nullptr;
    }
    return FreeImage_Load(format, path, flags);
}

XFileType PhotoUtils::GetXFileTypeFromFifType(int fif) {
    for (const ImageTypeRow& row : gImageTypes) {
        if (row.fif == fif)
            return row.type;
    }
    return FILETYPE_INVALID;
}

bool PhotoUtils::ConvertWithProfile(const VekFilePath& path, XFileType type, const XPhotoProfile& profile,
                                    Converted& out) {
    const int fifNumber = GetFifTypeFromXFileType(type);
    if (fifNumber == FIF_UNKNOWN) {
        VEK_ASSERT(false);
        VEK_ERROR("Likely coding error or project building error");
        return false;
    }
    const auto fif = static_cast<FREE_IMAGE_FORMAT>(fifNumber);
    if (access(path.c_str(), R_OK) != 0) {
        VEK_WARNING("File %s could not be open", path.c_str());
        return false;
    }
    Bitmap image(LoadFile(fif, path.c_str(), loadFlags(fif, profile)));
    if (!image) {
        VEK_WARNING("File %s could not be open", path.c_str());
        return false;
    }
    if (profile.fileFormatsSupported.empty())
        VEK_WARNING("Profile %s contains no photo format", path.c_str());
    return convert(std::move(image), fif, type, profile, out);
}

bool PhotoUtils::ConvertWithProfile(const uint8_t* bytes, uint32_t count, const XPhotoProfile& profile,
                                    Converted& out) {
    FREE_IMAGE_FORMAT fif = FIF_UNKNOWN;
    Bitmap image = loadFromMemory(bytes, count, std::max(profile.maxWidth, profile.maxHeight), fif);
    if (!image)
        return false;
    return convert(std::move(image), fif, GetXFileTypeFromFifType(fif), profile, out);
}

bool PhotoUtils::CreateThumbnail(const uint8_t* bytes, uint32_t count, int size, Bytes& thumbnail,
                                 uint32_t& thumbnailCount, int quality) {
    thumbnailCount = 0;
    if (size < 16)
        return false;
    FREE_IMAGE_FORMAT fif = FIF_UNKNOWN;
    Bitmap image = loadFromMemory(bytes, count, static_cast<uint32_t>(size), fif);
    if (!image)
        return false;
    Bitmap small(FreeImage_MakeThumbnail(image.get(), size, TRUE));
    if (!small)
        return false;
    dropExif(small.get());
    Memory output(FreeImage_OpenMemory());
    if (!output || !FreeImage_SaveToMemory(FIF_JPEG, small.get(), output.get(), quality))
        return false;
    BYTE* data = nullptr;
    DWORD length = 0;
    if (!FreeImage_AcquireMemory(output.get(), &data, &length) || data == nullptr || length == 0 ||
        length >= count)
        return false;
    thumbnail.reset(new uint8_t[length]);
    std::memcpy(thumbnail.get(), data, length);
    thumbnailCount = length;
    return true;
}
