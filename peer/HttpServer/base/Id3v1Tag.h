#pragma once
// A version 1 ID3 tag: the fixed 128-byte record at the end of an MP3 file.
// Some players read it before they play a song, asking for the last bytes
// of the file; they are answered with the tag alone.

#include <string>

namespace Id3v1Tag {

constexpr size_t kSize = 128;

// "TAG", then title, artist and album in 30 bytes each (ISO 8859-1, padded
// with zero bytes, cut at 30 bytes), no year, no comment, no genre (255).
// The texts are UTF-8; a character ISO 8859-1 lacks becomes "?".
std::string Render(const std::string& title, const std::string& artist, const std::string& album);

}  // namespace Id3v1Tag
