/*
 * Builds the record by appending fixed-width fields in order, so the layout rests on the order of
 * the calls and on each field being filled to its exact width: 3 + 30 + 30 + 30 + 4 + 30 + 1 = 128
 * bytes.
 */
#include "Id3v1Tag.h"

#include <cstdint>

namespace {

constexpr size_t kTextField = 30;
constexpr size_t kYearField = 4;
constexpr uint8_t kNoGenre = 255;

// UTF-8 to ISO 8859-1; malformed sequences and characters above U+00FF give "?".
std::string latin1(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<uint8_t>(utf8[i]);
        // The high bits of the lead byte give the sequence length; 0 marks a byte that cannot
        // start a sequence.
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = length != 0 && i + length <= utf8.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<uint8_t>(utf8[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        out += valid && code <= 0xFF ? static_cast<char>(code) : '?';
        // A malformed sequence costs one byte only, so C3 41 gives "?" and then "A".
        i += valid ? length : 1;
    }
    return out;
}

void field(std::string& tag, const std::string& text, size_t width) {
    // Cutting after the conversion, when one byte is one character, cannot split a character.
    const std::string value = latin1(text).substr(0, width);
    tag += value;
    tag.append(width - value.size(), '\0');
}

}  // namespace

namespace Id3v1Tag {

std::string Render(const std::string& title, const std::string& artist, const std::string& album) {
    std::string tag = "TAG";
    field(tag, title, kTextField);
    field(tag, artist, kTextField);
    field(tag, album, kTextField);
    field(tag, std::string(), kYearField);
    field(tag, std::string(), kTextField);  // comment
    tag += static_cast<char>(kNoGenre);
    return tag;
}

}  // namespace Id3v1Tag
