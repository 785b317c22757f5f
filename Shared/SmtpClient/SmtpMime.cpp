/*
 * Turns text into forms that fit mail headers and message data, and checks what must not go into
 * them. The functions depend only on their arguments and work byte by byte, so UTF-8 matters only
 * where a header text is split into words. Only DotStuffer keeps state, because message data
 * reaches it in pieces. The encoders do not reject control characters in plain ASCII headers;
 * callers have to run the checks first.
 */
#include "SmtpMime.h"

#include "Base64.h"

#include <algorithm>
#include <cstdio>

namespace smtp_mime {

namespace {

// Raw bytes per encoded word: 45 bytes give 60 Base64 characters, and with
// "=?utf-8?B?" and "?=" a word of 72 characters, within the limit of 75.
constexpr size_t kEncodedWordBytes = 45;
// Longest line "7bit" data may carry, without its CR LF.
constexpr size_t kMaxSevenBitLine = 998;

// Takes an unsigned char on purpose: as a negative char, a UTF-8 byte such as 0xC3 would fall
// below 0x20 and count as a control character.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Bytes of the form 10xxxxxx continue a UTF-8 character: in "é" (C3 A9) the mask leaves C0 for the
// first byte and 80 for the second.
bool isContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

bool isAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

// Characters a parameter value may carry unencoded.
bool isAttributeChar(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    // The characters "%", "'" and "*" are missing because they have a meaning of their own in the
    // encoded parameter form.
    for (const char* p = "!#$&+-.^_`|~"; *p; ++p)
        if (c == static_cast<unsigned char>(*p))
            return true;
    return false;
}

}  // namespace

bool hasControlCharacter(const std::string& text) {
    for (unsigned char c : text)
        if (isControl(c))
            return true;
    return false;
}

bool isSafeAddress(const std::string& address) {
    // An empty address passes; a caller that needs one must test for that itself.
    return !hasControlCharacter(address) && address.find_first_of("<>") == std::string::npos;
}

std::string encodeHeaderText(const std::string& text) {
    if (isAscii(text))
        return text;
    std::string result;
    size_t start = 0;
    while (start < text.size()) {
        // With 44 ASCII letters followed by "é", end starts at 45, inside the character, and moves
        // back to 44; the next word then begins with the whole "é". The bound start + 1 keeps at
        // least one byte per word, so malformed text made only of continuation bytes still ends
        // the loop.
        size_t end = std::min(start + kEncodedWordBytes, text.size());
        // Step back to the first byte of a character.
        while (end < text.size() && end > start + 1 &&
               isContinuationByte(static_cast<unsigned char>(text[end])))
            --end;
        // The space after the line break marks the next line as a continuation of the header;
        // decoders drop it between two encoded words.
        if (!result.empty())
            result += "\r\n ";
        result += "=?utf-8?B?";
        Base64::Encode(reinterpret_cast<const unsigned char*>(text.data() + start), end - start,
                       result, false);
        result += "?=";
        start = end;
    }
    return result;
}

std::string fileNameParameter(const std::string& attribute, const std::string& name) {
    bool plain = true;
    // A quote or backslash would need escaping inside the quoted form, so it selects the encoded
    // form just as a non-ASCII byte does.
    for (unsigned char c : name)
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\')
            plain = false;
    if (plain)
        return attribute + "=\"" + name + "\"";
    std::string result = attribute + "*=utf-8''";
    for (unsigned char c : name) {
        if (isAttributeChar(c)) {
            result += static_cast<char>(c);
        } else {
            // Room for "%", two hex digits and the terminating zero; "é" becomes "%C3%A9" and a
            // space "%20".
            char escaped[4];
            snprintf(escaped, sizeof(escaped), "%%%02X", c);
            result += escaped;
        }
    }
    return result;
}

bool fitsSevenBit(const std::string& text) {
    size_t lineLength = 0;
    for (unsigned char c : text) {
        if (c == 0 || c >= 0x80)
            return false;
        if (c == '\r' || c == '\n') {
            lineLength = 0;
        } else if (++lineLength > kMaxSevenBitLine) {
            return false;
        }
    }
    return true;
}

std::string normalizeLineEnds(const std::string& text) {
    std::string result;
    result.reserve(text.size() + text.size() / 32);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A CR takes a directly following LF with it, so an existing CR LF is not doubled:
        // "a\r\nb\rc\n" becomes "a\r\nb\r\nc\r\n".
        if (c == '\r') {
            result += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            result += "\r\n";
        } else {
            result += c;
        }
    }
    return result;
}

std::string DotStuffer::Apply(const std::string& piece) {
    std::string result;
    result.reserve(piece.size() + 16);
    for (char c : piece) {
        // The state outlives the call: after a piece ending in "\n", a next piece ".y" comes out
        // as "..y", while after "x" it stays ".y". An empty piece changes nothing.
        if (_atLineStart && c == '.')
            result += '.';
        result += c;
        _atLineStart = c == '\n';
    }
    return result;
}

}  // namespace smtp_mime
