#pragma once
// Texts of the primitive member kinds: how numbers, truth values and
// enumerations are written, and which texts read back as which values.
// Reading always starts from the decoded element text; the functions here
// drop the surrounding white space themselves.

#include <cstddef>
#include <cstdint>
#include <string>

// Mode bits of a binding context (also the options word of the entry points).
enum : unsigned {
    // Strings keep their bytes from 128 unchanged when written, and character
    // references from 128 read back as UTF-8: the configuration file's form.
    kVekXmlUtf8Strings = 0x1,
};

// The text of a number, truth value or enumeration counts with this many
// characters; element and attribute names with this many bytes.
constexpr size_t kVekXmlMaxValueChars = 1023;
constexpr size_t kVekXmlMaxNameBytes = 1023;

// One row of an enumeration table. A table ends with a row whose name is null.
struct VekXmlEnumRow {
    int32_t value;
    const char* name;
};

// Writes into `buffer` (at least kVekXmlNumberBuffer bytes); returns `buffer`.
constexpr size_t kVekXmlNumberBuffer = 40;
const char* VekXmlFormatUnsigned(uint32_t value, char* buffer);
const char* VekXmlFormatSigned(int32_t value, char* buffer);
// "INF", "-INF", otherwise 17 significant digits as printf's "%.17lg" in the C locale.
const char* VekXmlFormatDouble(double value, char* buffer);
// The name of the first row holding `value`, or its decimal number.
const char* VekXmlFormatEnum(const VekXmlEnumRow* rows, int32_t value, char* buffer);

// Each returns false when the text does not read as the kind (the read fails).
// Unsigned 32-bit: empty text gives 0; a sign is allowed, a negative value is out of range.
bool VekXmlParseUnsigned32(const std::string& text, uint32_t& value);
// Unsigned 16/8-bit: as above, but empty text fails; `maximum` is 65535 or 255.
bool VekXmlParseSmallUnsigned(const std::string& text, uint32_t maximum, uint32_t& value);
// Signed 32-bit: empty text gives 0.
bool VekXmlParseSigned32(const std::string& text, int32_t& value);
// "INF", "+INF", "-INF" in any case, otherwise a decimal number; empty fails.
bool VekXmlParseDouble(const std::string& text, double& value);
// "true", "false" (exact) or a decimal number (0 is false); empty gives false.
bool VekXmlParseBool(const std::string& text, bool& value);
// A name of the table (exact) or any signed decimal number; empty gives 0.
bool VekXmlParseEnum(const VekXmlEnumRow* rows, const std::string& text, int32_t& value);

// The truth-value table: 0 "false", 1 "true".
extern const VekXmlEnumRow kVekXmlBoolRows[];

// Appends `length` bytes of `text` (up to the first NUL) escaped as element
// text, or as an attribute value when `attribute` is set. Bytes from 128
// become decimal character references unless `mode` has kVekXmlUtf8Strings.
void VekXmlAppendEscaped(std::string& out, const char* text, size_t length, bool attribute,
                         unsigned mode);

// Where `name` stops being a name that a tag of this binding can hold: the
// index of the first byte that cannot stand where it is, or npos when the
// whole text is such a name. A name is ASCII letters, digits, '_', '-' and
// '.', not beginning with a digit, '-' or '.', and has no prefix (a message
// name becomes a root tag, and no prefix is ever declared). An empty text
// fails at 0.
size_t VekXmlNameFault(const char* name, size_t length);

// The character value of a named entity ("lt", "eacute", ...), or -1.
long VekXmlNamedEntity(const char* name, size_t length);
