#include "VekXmlChars.h"

#include <utf8proc.h>

std::string VekXmlCleanText(const char* text, size_t length) {
    std::string out;
    out.reserve(length);
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text);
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
        utf8proc_int32_t code = -1;
        const utf8proc_ssize_t used =
            utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(length - i), &code);
        if (used > 0 && code >= 0 && VekXmlIsCharacter(static_cast<uint32_t>(code))) {
            out.append(text + i, static_cast<size_t>(used));
            i += static_cast<size_t>(used);
            continue;
        }
        out += kVekReplacementCharacter;
        if (used > 0) {
            i += static_cast<size_t>(used);  // a whole character XML forbids
            continue;
        }
        // Broken UTF-8: the lead byte and the continuation bytes that follow
        // it, up to the length it announces, count as one broken piece.
        const unsigned char lead = bytes[i];
        const size_t announced = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        size_t end = i + 1;
        while (end < length && end - i < announced && (bytes[end] & 0xC0) == 0x80)
            ++end;
        i = end;
    }
    return out;
}
