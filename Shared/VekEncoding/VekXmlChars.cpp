#include "VekXmlChars.h"

#include <utf8proc.h>

size_t VekUtf8Decode(const char* text, size_t length, uint32_t& code) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text);
    utf8proc_int32_t decoded = -1;
    const utf8proc_ssize_t used = utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(length), &decoded);
    if (used > 0 && decoded >= 0) {
        code = static_cast<uint32_t>(decoded);
        return static_cast<size_t>(used);
    }
    // The lead bytes of the old five- and six-byte forms announce their
    // length too, so that such a piece is one broken piece and not several.
    const unsigned char lead = bytes[0];
    const size_t announced =
        lead >= 0xFC ? 6 : lead >= 0xF8 ? 5 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    size_t end = 1;
    while (end < length && end < announced && (bytes[end] & 0xC0) == 0x80)
        ++end;
    code = kVekBrokenUtf8;
    return end;
}

std::string VekXmlCleanText(const char* text, size_t length) {
    std::string out;
    out.reserve(length);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        // ASCII in runs: most text is, and it needs no decoding.
        size_t run = i;
        while (run < length && bytes[run] < 0x80 && VekXmlIsCharacter(bytes[run]))
            ++run;
        out.append(text + i, run - i);
        i = run;
        if (i == length)
            break;
        uint32_t code = 0;
        const size_t used = VekUtf8Decode(text + i, length - i, code);
        if (VekXmlIsCharacter(code))
            out.append(text + i, used);
        else
            out += kVekReplacementCharacter;  // a character XML forbids, or a broken piece
        i += used;
    }
    return out;
}
