#pragma once
// The characters an XML 1.0 document may hold. Every XML text this program
// writes (UPnP answers, the web API's documents, the records sent to friends,
// the files it keeps) passes through here, and so does what a friend's peer
// sends: tags, file names and friends' records may hold control characters
// or broken UTF-8, and one such byte would make a whole answer unreadable.

#include <cstdint>
#include <string>

// U+FFFD, the character that stands in for one that cannot be carried.
constexpr char kVekReplacementCharacter[] = "\xEF\xBF\xBD";

// Whether `code` is a character of XML 1.0 (tab, line feed, carriage return,
// U+0020 to U+D7FF, U+E000 to U+FFFD, U+10000 to U+10FFFF).
constexpr bool VekXmlIsCharacter(uint32_t code) {
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// The code VekUtf8Decode gives a broken piece of UTF-8: no character of XML.
constexpr uint32_t kVekBrokenUtf8 = 0xFFFFFFFF;

// The UTF-8 character at the start of `text` (`length` > 0 bytes): sets
// `code` and returns how many bytes it takes. A broken piece (a stray
// continuation byte; a lead byte with the continuation bytes it claims that
// make no character: cut, overlong, an encoded surrogate, past U+10FFFF)
// takes its lead byte and the continuation bytes that follow it, up to the
// length the lead byte announces, and gives kVekBrokenUtf8. Only
// continuation bytes are ever taken after the first: markup that follows a
// broken piece stays markup.
size_t VekUtf8Decode(const char* text, size_t length, uint32_t& code);

// `length` bytes of UTF-8 text made fit for an XML 1.0 document: every
// character XML forbids becomes U+FFFD, and so does every broken piece of
// UTF-8 (a stray continuation byte; a lead byte with the continuation bytes
// it claims that make no character: cut, overlong, an encoded surrogate).
// Well-formed text comes back unchanged.
std::string VekXmlCleanText(const char* text, size_t length);
inline std::string VekXmlCleanText(const std::string& text) {
    return VekXmlCleanText(text.data(), text.size());
}
