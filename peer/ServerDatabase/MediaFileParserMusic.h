#pragma once
// Rules the music parsers share; kept out of MediaFileParser.h so that no
// audio library's type reaches its users.

#include "XFile.h"

#include <cstdint>
#include <memory>
#include <string>

namespace musicparser {

// The leading decimal digits of a tag text as a number (0 without any),
// held to the field's range.
uint32_t LeadingNumber(const std::string& text);

// The size of album art as a friend receives it: the picture's own size, or
// that of its 240-pixel thumbnail when the thumbnail is smaller.
uint32_t AlbumArtSizeAsSent(const uint8_t* bytes, uint32_t count);

// The record's album art from the picture chosen (usage, type and size as
// sent), or none at all without one (`bytes` null or empty). MP3 files keep
// the record's album-art type as it is.
void SetAlbumArt(XFile& record, XFileUsage usage, XFileType type, const void* bytes, size_t count);

// A caller's copy of a picture; false for an empty one.
bool CopyPicture(const void* bytes, size_t count, std::unique_ptr<char[]>& out, uint32_t& outCount);

// The embedded picture each format's reader chooses, copied for the caller.
bool ReadId3Picture(const char* path, std::unique_ptr<char[]>& out, uint32_t& outCount);
bool ReadFlacPicture(const char* path, std::unique_ptr<char[]>& out, uint32_t& outCount);
bool ReadMp4Picture(const char* path, std::unique_ptr<char[]>& out, uint32_t& outCount);

}  // namespace musicparser
