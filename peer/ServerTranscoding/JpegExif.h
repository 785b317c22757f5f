#pragma once

// The Exif blocks of a JPEG file, checked before the image library reads
// them. Its Exif reader follows a block's directory counts and offsets
// without holding them to the block, so a photo whose block is not whole
// (one shared from anywhere) made it read far past its buffers and ended
// the program. A photo with such a block is given to the library without
// it: the photo is listed and served, only the broken metadata is lost.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace jpegexif {

// Whether the TIFF structure of an Exif block (the bytes after "Exif\0\0")
// holds together: a known byte order, every directory and every value
// stored apart, the sub-directories (Exif, GPS, interoperability) and the
// thumbnail within the block, no directory reached twice.
bool BlockIsWhole(const uint8_t* tiff, size_t size);

// The JPEG's bytes without its Exif blocks that are not whole, or nothing
// when it has none such (or is no JPEG): the bytes to hand the library in
// place of the file or of `bytes`.
std::optional<std::string> WithoutBrokenBlocks(const char* path);
std::optional<std::string> WithoutBrokenBlocks(const uint8_t* bytes, size_t count);

}  // namespace jpegexif
