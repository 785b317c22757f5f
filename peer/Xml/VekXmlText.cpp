/*
 * Converts numbers, booleans and enumeration values to and from XML text, escapes strings for a
 * document, checks names and resolves named entities. The number formatters fill a buffer the
 * caller supplies. The parsers share one pattern: trim blanks, require the whole remaining text to
 * match, and leave the output untouched when they return false. Enumerations and booleans fall
 * back on the signed integer form in both directions, so a value without a name still makes the
 * round trip.
 */
#include "VekXmlText.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "VekXmlChars.h"

// The null name ends the table; the 0 beside it is not a value. Text that is neither word is read
// as a number, so "1" and "2" both give true and blank text gives false.
const VekXmlEnumRow kVekXmlBoolRows[] = {{0, "false"}, {1, "true"}, {0, nullptr}};

namespace {

// The Latin-1 half of the HTML 4 entities, "nbsp" (160) to "yuml" (255).
const char* const kLatin1Entities[] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",
    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn",
    "sup2",   "sup3",   "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",
    "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde",
    "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave",
    "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde",
    "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",
    "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};
// VekXmlNamedEntity computes a code as 160 plus the index, so a lost or extra entry would shift
// every later one. This checks the count only; the order must be kept by hand.
static_assert(sizeof kLatin1Entities / sizeof kLatin1Entities[0] == 96, "160 to 255");

struct XmlEntity {
    const char* name;
    long value;
};
const XmlEntity kXmlEntities[] = {
    {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''},
};

// The text without the characters up to the space (code 32) at both ends.
std::string trimmed(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    // Without the cast, bytes from 128 would be negative where char is signed and would be trimmed
    // as blanks.
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 32)
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32)
        --end;
    return text.substr(begin, end - begin);
}

// Optional sign, then decimal digits and nothing else. The magnitude is kept
// up to 2^33 so every 32-bit range check below stays exact.
bool parseDecimal(const std::string& text, bool& negative, uint64_t& magnitude) {
    size_t i = 0;
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // A lone sign has no digits and fails, as empty text does.
    if (i == text.size())
        return false;
    magnitude = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
        // The cap also prevents wrapping: 2^33 times ten plus a digit fits in 64 bits and is
        // capped again, so no run of digits, however long, can come back into range.
        if (magnitude > (uint64_t{1} << 33))
            magnitude = uint64_t{1} << 33;
    }
    return true;
}

// Only the text is folded to upper case, so the word must be given in upper case.
bool equalsIgnoringCase(const std::string& text, const char* word) {
    const size_t n = std::strlen(word);
    if (text.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != word[i])
            return false;
    }
    return true;
}

}  // namespace

// to_chars writes no terminator, so the last byte of the buffer is held back for the NUL. The
// caller's buffer must have kVekXmlNumberBuffer bytes.
const char* VekXmlFormatUnsigned(uint32_t value, char* buffer) {
    *std::to_chars(buffer, buffer + kVekXmlNumberBuffer - 1, value).ptr = '\0';
    return buffer;
}

const char* VekXmlFormatSigned(int32_t value, char* buffer) {
    *std::to_chars(buffer, buffer + kVekXmlNumberBuffer - 1, value).ptr = '\0';
    return buffer;
}

// Seventeen significant digits let every finite double read back exactly, at the price of longer
// text: 0.1 is written as 0.10000000000000001.
const char* VekXmlFormatDouble(double value, char* buffer) {
    if (std::isinf(value)) {
        std::strcpy(buffer, value > 0 ? "INF" : "-INF");
        return buffer;
    }
    // to_chars is locale-independent, unlike printf, and gives the same digits.
    *std::to_chars(buffer, buffer + kVekXmlNumberBuffer - 1, value, std::chars_format::general, 17)
         .ptr = '\0';
    return buffer;
}

// The result is either the table's own string or the buffer, so callers must use the returned
// pointer and not the buffer. When rows share a value, the first one names it.
const char* VekXmlFormatEnum(const VekXmlEnumRow* rows, int32_t value, char* buffer) {
    for (const VekXmlEnumRow* row = rows; row->name != nullptr; ++row) {
        if (row->value == value)
            return row->name;
    }
    return VekXmlFormatSigned(value, buffer);
}

// Blank text counts as 0 here, whereas VekXmlParseSmallUnsigned refuses it. "4294967295" is
// accepted and "4294967296" is not.
bool VekXmlParseUnsigned32(const std::string& text, uint32_t& value) {
    if (trimmed(text).empty()) {
        value = 0;
        return true;
    }
    return VekXmlParseSmallUnsigned(text, 0xFFFFFFFFu, value);
}

bool VekXmlParseSmallUnsigned(const std::string& text, uint32_t maximum, uint32_t& value) {
    const std::string t = trimmed(text);
    bool negative;
    uint64_t magnitude;
    // A minus sign is allowed only before zero: "-0" gives 0, "-1" fails. The capped magnitude
    // exceeds any 32-bit maximum, so overlong numbers fail too.
    if (!parseDecimal(t, negative, magnitude) || magnitude > maximum ||
        (negative && magnitude != 0))
        return false;
    value = static_cast<uint32_t>(magnitude);
    return true;
}

bool VekXmlParseSigned32(const std::string& text, int32_t& value) {
    const std::string t = trimmed(text);
    if (t.empty()) {
        value = 0;
        return true;
    }
    bool negative;
    uint64_t magnitude;
    if (!parseDecimal(t, negative, magnitude))
        return false;
    const int64_t signedValue =
        negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    // The comparison is made in 64 bits, so "-2147483648" passes although its magnitude does not
    // fit an int32_t, while "2147483648" fails.
    if (signedValue < std::numeric_limits<int32_t>::min() ||
        signedValue > std::numeric_limits<int32_t>::max())
        return false;
    value = static_cast<int32_t>(signedValue);
    return true;
}

bool VekXmlParseDouble(const std::string& text, double& value) {
    std::string t = trimmed(text);
    if (equalsIgnoringCase(t, "INF") || equalsIgnoringCase(t, "+INF")) {
        value = std::numeric_limits<double>::infinity();
        return true;
    }
    if (equalsIgnoringCase(t, "-INF")) {
        value = -std::numeric_limits<double>::infinity();
        return true;
    }
    // from_chars takes no plus sign; one in front of a digit or point is fine.
    if (t.size() > 1 && t[0] == '+' && t[1] != '-' && t[1] != '+')
        t.erase(0, 1);
    // Blank text is an error for a double, unlike the 32-bit integers.
    if (t.empty())
        return false;
    double parsed = 0;
    const auto result = std::from_chars(t.data(), t.data() + t.size(), parsed);
    // Both tests are needed: the error code catches text that is no number or is out of range,
    // such as "1e999", and the end pointer catches leftovers, as in "1.5x".
    if (result.ec != std::errc() || result.ptr != t.data() + t.size())
        return false;
    value = parsed;
    return true;
}

bool VekXmlParseBool(const std::string& text, bool& value) {
    int32_t number;
    if (!VekXmlParseEnum(kVekXmlBoolRows, text, number))
        return false;
    value = number != 0;
    return true;
}

// Names are compared exactly, case included. A number is not checked against the rows, so callers
// can receive a value that no row lists.
bool VekXmlParseEnum(const VekXmlEnumRow* rows, const std::string& text, int32_t& value) {
    const std::string t = trimmed(text);
    for (const VekXmlEnumRow* row = rows; row->name != nullptr; ++row) {
        if (t == row->name) {
            value = row->value;
            return true;
        }
    }
    return VekXmlParseSigned32(t, value);
}

namespace {

// Bytes written as they are, in element text and in attribute values.
bool isPlain(unsigned char c, bool attribute, bool keepHighBytes) {
    if (c >= 128)
        return keepHighBytes;
    if (!VekXmlIsCharacter(c))
        return false;
    // An XML parser normalizes raw carriage returns, and turns tabs and line feeds in attribute
    // values into spaces; written as references they survive. In element text '>' is escaped as
    // well, so "]]>" cannot appear there.
    switch (c) {
        case 0:
        case '&':
        case '<':
        case '\n':
        case '\r':
            return false;
        case '>':
            return attribute;
        case '"':
        case '\t':
            return !attribute;
        default:
            return true;
    }
}

}  // namespace

void VekXmlAppendEscaped(std::string& out, const char* text, size_t length, bool attribute,
                         unsigned mode) {
    const bool keepHighBytes = (mode & kVekXmlUtf8Strings) != 0;
    length = strnlen(text, length);  // a string ends at its first NUL byte
    // Raw bytes from 128 must form UTF-8 for the document to be readable; as
    // character references (the other mode) any byte is a character XML
    // allows, and the record's bytes read back exactly as they were.
    std::string clean;
    if (keepHighBytes) {
        // From here text points into clean, which is why clean is declared outside this block.
        clean = VekXmlCleanText(text, length);
        text = clean.data();
        length = clean.size();
    }
    size_t i = 0;
    while (i < length) {
        // Plain bytes are copied in one run, then the byte that stopped the run is replaced: "a<b"
        // appends "a", "&lt;" and "b".
        size_t run = i;
        while (run < length &&
               isPlain(static_cast<unsigned char>(text[run]), attribute, keepHighBytes))
            ++run;
        out.append(text + i, run - i);
        if (run == length)
            return;
        const unsigned char c = static_cast<unsigned char>(text[run]);
        i = run + 1;
        switch (c) {
            case 0:
                return;  // a string ends at its first NUL byte
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\t':
                out += "&#x9;";
                break;
            case '\n':
                out += "&#xA;";
                break;
            case '\r':
                out += "&#xD;";
                break;
            default: {
                if (c < 128) {
                    // A control character XML forbids: U+FFFD, as the
                    // references of its UTF-8 bytes like any other character.
                    out += "&#239;&#191;&#189;";
                    break;
                }
                // Only the byte mode gets here, since isPlain passes high bytes in the other one.
                // Byte 233 becomes "&#233;".
                char buffer[kVekXmlNumberBuffer];  // 128 to 255
                out += "&#";
                out += VekXmlFormatUnsigned(c, buffer);
                out += ';';
            }
        }
    }
}

// Gives the index of the first byte that cannot stand where it does, or npos for a good name.
// Digits, '-' and '.' may not come first: "1a" gives 0. A colon is refused, so "a:b" gives 1. An
// empty name gives 0.
size_t VekXmlNameFault(const char* name, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool startsName = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        const bool continuesName = (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!startsName && (i == 0 || !continuesName))
            return i;
    }
    return length == 0 ? 0 : std::string::npos;
}

// The name need not end with a NUL, as the reader passes a pointer into the document; comparing
// lengths first keeps memcmp inside both strings. Case matters: "Agrave" at index 32 gives 192,
// "agrave" at index 64 gives 224. On -1 the reader keeps the '&' as written.
long VekXmlNamedEntity(const char* name, size_t length) {
    for (const XmlEntity& entity : kXmlEntities) {
        if (std::strlen(entity.name) == length && std::memcmp(entity.name, name, length) == 0)
            return entity.value;
    }
    for (size_t i = 0; i < sizeof kLatin1Entities / sizeof kLatin1Entities[0]; ++i) {
        if (std::strlen(kLatin1Entities[i]) == length &&
            std::memcmp(kLatin1Entities[i], name, length) == 0)
            return static_cast<long>(160 + i);
    }
    return -1;
}
