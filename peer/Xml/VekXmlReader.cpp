#include "VekXmlReader.h"

#include <cstring>

#include "VekXmlChars.h"
#include "VekXmlText.h"

namespace {

bool isBlank(unsigned char c) {
    return c <= 32;
}

bool isNameByte(unsigned char c) {
    return !isBlank(c) && c != '/' && c != '>' && c != '<' && c != '=' && c != '"' && c != '\'' &&
           c != '?' && c != '!';
}

const char* localPart(const char* name) {
    const char* colon = std::strrchr(name, ':');
    return colon != nullptr ? colon + 1 : name;
}

bool beginsWithIgnoringCase(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// Longest entity name that is looked up.
constexpr size_t kMaxEntityName = 7;

}  // namespace

const char* VekXmlStartTag::LocalName() const {
    return localPart(name.c_str());
}

const std::string* VekXmlStartTag::FindAttribute(const char* localName, bool prefixed) const {
    for (const VekXmlAttribute& attribute : attributes) {
        const bool hasPrefix = attribute.name.find(':') != std::string::npos;
        // "xmlns:type" declares a prefix; namespace declarations carry nothing here.
        if (hasPrefix && attribute.name.compare(0, 6, "xmlns:") == 0)
            continue;
        if (hasPrefix == prefixed && std::strcmp(localPart(attribute.name.c_str()), localName) == 0)
            return &attribute.value;
    }
    return nullptr;
}

VekXmlReader::VekXmlReader(const char* data, size_t length, unsigned mode)
    : _data(data), _end(0), _utf8Strings((mode & kVekXmlUtf8Strings) != 0) {
    // The text form ends with a NUL byte; nothing after one is part of the document.
    const void* nul = data != nullptr ? std::memchr(data, 0, length) : nullptr;
    _end = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - data)
                          : (data != nullptr ? length : 0);
}

bool VekXmlReader::startsWith(const char* literal) const {
    const size_t n = std::strlen(literal);
    return _end - _pos >= n && std::memcmp(_data + _pos, literal, n) == 0;
}

// Moves past the next `terminator`; at the end of the input when there is none.
bool VekXmlReader::skipPast(const char* terminator) {
    const size_t n = std::strlen(terminator);
    while (_pos < _end) {
        if (startsWith(terminator)) {
            _pos += n;
            return true;
        }
        ++_pos;
    }
    return false;
}

// At `opener`: moves past the section it opens and its `terminator`.
bool VekXmlReader::skipSection(const char* opener, const char* terminator) {
    _pos += std::strlen(opener);
    return skipPast(terminator);
}

// "<!" followed by anything but a comment or CDATA: a document type or other
// declaration, skipped with its bracketed internal part and quoted texts.
bool VekXmlReader::skipDeclaration() {
    _pos += 2;
    int brackets = 0;
    while (_pos < _end) {
        const unsigned char c = at(_pos++);
        if (c == '"' || c == '\'') {
            while (_pos < _end && at(_pos) != c)
                ++_pos;
            if (_pos < _end)
                ++_pos;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']') {
            if (brackets > 0)
                --brackets;
        } else if (c == '>' && brackets == 0) {
            return true;
        }
    }
    return false;
}

// "<?target ...?>". The XML declaration's encoding chooses how raw bytes decode.
bool VekXmlReader::readProcessingInstruction() {
    const size_t start = _pos + 2;
    if (!skipSection("<?", "?>"))
        return false;
    const std::string body(_data + start, _pos - 2 - start);
    if (body.compare(0, 3, "xml") != 0 || (body.size() > 3 && !isBlank(body[3])))
        return true;
    size_t i = body.find("encoding");
    if (i == std::string::npos)
        return true;
    i += 8;
    while (i < body.size() && isBlank(body[i]))
        ++i;
    if (i >= body.size() || body[i] != '=')
        return true;
    ++i;
    while (i < body.size() && isBlank(body[i]))
        ++i;
    if (i >= body.size() || (body[i] != '"' && body[i] != '\''))
        return true;
    const std::string value = body.substr(i + 1);
    if (beginsWithIgnoringCase(value, "iso-8859-1") || beginsWithIgnoringCase(value, "latin1"))
        _latin1 = true;
    else if (beginsWithIgnoringCase(value, "utf-8"))
        _latin1 = false;
    return true;
}

void VekXmlReader::skipBlanks() {
    while (_pos < _end) {
        if (isBlank(at(_pos))) {
            ++_pos;
        } else if (!_latin1 && startsWith("\xEF\xBB\xBF")) {
            _pos += 3;  // a byte-order mark is skipped wherever it stands
        } else {
            break;
        }
    }
}

bool VekXmlReader::ReadRootStartTag(VekXmlStartTag& tag) {
    for (;;) {
        skipBlanks();
        if (_pos >= _end || at(_pos) != '<')
            return false;
        if (startsWith("<?")) {
            if (!readProcessingInstruction())
                return false;
        } else if (startsWith("<!--")) {
            if (!skipSection("<!--", "-->"))
                return false;
        } else if (startsWith("<!")) {
            if (!skipDeclaration())
                return false;
        } else {
            return ReadStartTag(tag);
        }
    }
}

VekXmlReader::Next VekXmlReader::SkipToContent() {
    for (;;) {
        skipBlanks();
        if (_pos >= _end)
            return Next::End;
        if (at(_pos) != '<')
            return Next::Text;
        if (startsWith("<!--")) {
            if (!skipSection("<!--", "-->"))
                return Next::End;
        } else if (startsWith("<?")) {
            if (!skipSection("<?", "?>"))
                return Next::End;
        } else if (startsWith("<![CDATA[")) {
            return Next::Text;
        } else if (startsWith("<!")) {
            if (!skipDeclaration())
                return Next::End;
        } else if (startsWith("</")) {
            return Next::EndTag;
        } else {
            return Next::StartTag;
        }
    }
}

// A name of at least one byte; only its first kVekXmlMaxNameBytes bytes are kept.
bool VekXmlReader::scanName(std::string* name) {
    const size_t start = _pos;
    while (_pos < _end && isNameByte(at(_pos)))
        ++_pos;
    if (_pos == start)
        return false;
    if (name != nullptr) {
        const size_t n = _pos - start;
        name->assign(_data + start, n < kVekXmlMaxNameBytes ? n : kVekXmlMaxNameBytes);
    }
    return true;
}

bool VekXmlReader::readAttributeValue(char quote, std::string* value) {
    while (_pos < _end) {
        const unsigned char c = at(_pos);
        if (c == static_cast<unsigned char>(quote)) {
            ++_pos;
            return true;
        }
        if (c == '<')
            return false;
        decodeCharacter(value, true);
    }
    return false;
}

// A start tag; with a null `tag` it is only scanned (for skipping).
bool VekXmlReader::scanStartTag(VekXmlStartTag* tag, bool& selfClosing) {
    ++_pos;  // '<'
    selfClosing = false;
    if (!scanName(tag != nullptr ? &tag->name : nullptr))
        return false;
    if (tag != nullptr) {
        tag->attributes.clear();
        tag->selfClosing = false;
    }
    for (;;) {
        const size_t before = _pos;
        skipBlanks();
        if (_pos >= _end)
            return false;
        if (at(_pos) == '>') {
            ++_pos;
            return true;
        }
        if (startsWith("/>")) {
            _pos += 2;
            selfClosing = true;
            if (tag != nullptr)
                tag->selfClosing = true;
            return true;
        }
        if (_pos == before)
            return false;  // an attribute must follow white space
        VekXmlAttribute attribute;
        if (!scanName(tag != nullptr ? &attribute.name : nullptr))
            return false;
        skipBlanks();
        if (_pos >= _end || at(_pos) != '=')
            return false;
        ++_pos;
        skipBlanks();
        if (_pos >= _end || (at(_pos) != '"' && at(_pos) != '\''))
            return false;
        const char quote = static_cast<char>(at(_pos++));
        if (!readAttributeValue(quote, tag != nullptr ? &attribute.value : nullptr))
            return false;
        if (tag != nullptr) {
            std::string::size_type nul = attribute.value.find('\0');
            if (nul != std::string::npos)
                attribute.value.resize(nul);
            tag->attributes.push_back(std::move(attribute));
        }
    }
}

bool VekXmlReader::ReadStartTag(VekXmlStartTag& tag) {
    if (_pos >= _end || at(_pos) != '<')
        return false;
    bool selfClosing;
    return scanStartTag(&tag, selfClosing);
}

bool VekXmlReader::scanEndTag(std::string& name) {
    _pos += 2;  // "</"
    if (!scanName(&name))
        return false;
    skipBlanks();
    if (_pos >= _end || at(_pos) != '>')
        return false;
    ++_pos;
    return true;
}

bool VekXmlReader::ReadEndTag(const VekXmlStartTag& open) {
    std::string name;
    if (!startsWith("</") || !scanEndTag(name))
        return false;
    return std::strcmp(localPart(name.c_str()), open.LocalName()) == 0;
}

bool VekXmlReader::SkipContent(const VekXmlStartTag& open) {
    if (open.selfClosing)
        return true;
    // Only the depth is counted: a hundred thousand nested elements cost nothing.
    size_t depth = 0;
    std::string name;
    while (_pos < _end) {
        if (at(_pos) != '<') {
            const void* next = std::memchr(_data + _pos, '<', _end - _pos);
            _pos = next != nullptr ? static_cast<size_t>(static_cast<const char*>(next) - _data)
                                   : _end;
        } else if (startsWith("<![CDATA[")) {
            if (!skipSection("<![CDATA[", "]]>"))
                return false;
        } else if (startsWith("<!--")) {
            if (!skipSection("<!--", "-->"))
                return false;
        } else if (startsWith("<?")) {
            if (!skipSection("<?", "?>"))
                return false;
        } else if (startsWith("<!")) {
            if (!skipDeclaration())
                return false;
        } else if (startsWith("</")) {
            if (!scanEndTag(name))
                return false;
            if (depth == 0)
                return std::strcmp(localPart(name.c_str()), open.LocalName()) == 0;
            --depth;
        } else {
            bool selfClosing;
            if (!scanStartTag(nullptr, selfClosing))
                return false;
            if (!selfClosing)
                ++depth;
        }
    }
    return false;
}

bool VekXmlReader::ReadText(const VekXmlStartTag& open, size_t maxChars, std::string& text) {
    text.clear();
    if (open.selfClosing)
        return true;
    size_t count = 0;
    while (_pos < _end) {
        if (at(_pos) == '<') {
            if (startsWith("<![CDATA[")) {
                readCData(&text, maxChars, count);
                continue;
            }
            if (startsWith("<!--")) {
                if (!skipSection("<!--", "-->"))
                    return false;
                continue;
            }
            if (startsWith("<?")) {
                if (!skipSection("<?", "?>"))
                    return false;
                continue;
            }
            break;
        }
        // Plain ASCII goes in runs; everything else one character at a time.
        size_t run = _pos;
        while (run < _end && at(run) < 0x80 && at(run) != '<' && at(run) != '&' &&
               VekXmlIsCharacter(at(run)))
            ++run;
        if (run > _pos) {
            const size_t n = run - _pos;
            if (count < maxChars)
                text.append(_data + _pos, n < maxChars - count ? n : maxChars - count);
            count += n;
            _pos = run;
            continue;
        }
        if (decodeCharacter(count < maxChars ? &text : nullptr, true))
            ++count;
    }
    if (_pos >= _end)
        return false;
    const std::string::size_type nul = text.find('\0');
    if (nul != std::string::npos)
        text.resize(nul);
    if (startsWith("</"))
        return ReadEndTag(open);
    // Markup inside a value: the rest of the element is skipped.
    return SkipContent(open);
}

void VekXmlReader::readCData(std::string* out, size_t maxChars, size_t& count) {
    _pos += 9;  // "<![CDATA["
    while (_pos < _end && !startsWith("]]>")) {
        if (decodeCharacter(count < maxChars ? out : nullptr, false))
            ++count;
    }
    if (_pos < _end)
        _pos += 3;
}

// "&#digits;", "&#xhex;" or "&name;" with a known name. On success the
// position is past the ';'; otherwise nothing is consumed.
bool VekXmlReader::readReference(uint32_t& code) {
    size_t i = _pos + 1;
    if (i < _end && at(i) == '#') {
        ++i;
        const bool hex = i < _end && (at(i) == 'x' || at(i) == 'X');
        if (hex)
            ++i;
        uint64_t value = 0;
        size_t digits = 0;
        for (; i < _end; ++i, ++digits) {
            const unsigned char c = at(i);
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                break;
            value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
            if (value > 0x7FFFFFFF)
                return false;
        }
        if (digits == 0 || i >= _end || at(i) != ';')
            return false;
        code = static_cast<uint32_t>(value);
        _pos = i + 1;
        return true;
    }
    const size_t nameStart = i;
    while (i < _end && i - nameStart <= kMaxEntityName && at(i) != ';')
        ++i;
    if (i >= _end || at(i) != ';' || i == nameStart || i - nameStart > kMaxEntityName)
        return false;
    const long value = VekXmlNamedEntity(_data + nameStart, i - nameStart);
    if (value < 0)
        return false;
    code = static_cast<uint32_t>(value);
    _pos = i + 1;
    return true;
}

void VekXmlReader::appendCharacter(std::string* out, uint32_t code) {
    if (out == nullptr)
        return;
    // What a friend sends is held to the rule of what this program writes: a
    // character XML forbids (a raw control byte, a reference to one or to a
    // surrogate, broken UTF-8) reads as U+FFFD, and so does one the string
    // cannot hold: in the byte mode a character is one byte, so only codes up
    // to 255 keep theirs, never the low byte of a larger one. U+FFFD is
    // written in UTF-8, as the writer writes it, in both modes. NUL stays: it
    // ends the string.
    const bool fits = _utf8Strings || code <= 0xFF;
    if (code != 0 && (!fits || !VekXmlIsCharacter(code))) {
        out->append(kVekReplacementCharacter);
        return;
    }
    if (!_utf8Strings || code < 0x80) {
        out->push_back(static_cast<char>(code));
        return;
    }
    // UTF-8 string mode: a character from 128 is stored as its UTF-8 bytes.
    const int extra = code < 0x800 ? 1 : code < 0x10000 ? 2 : 3;
    static const unsigned char kLead[] = {0, 0xC0, 0xE0, 0xF0};
    out->push_back(static_cast<char>(kLead[extra] | (code >> (6 * extra))));
    for (int k = extra - 1; k >= 0; --k)
        out->push_back(static_cast<char>(0x80 | ((code >> (6 * k)) & 0x3F)));
}

// One character at the position (which is not at '<'), appended to `out` when
// it is not null. A byte-order mark gives no character.
bool VekXmlReader::decodeCharacter(std::string* out, bool references) {
    const unsigned char c = at(_pos);
    if (c == '&' && references) {
        uint32_t code;
        if (readReference(code)) {
            appendCharacter(out, code);
            return true;
        }
        // An unknown entity stays as written.
        ++_pos;
        appendCharacter(out, '&');
        return true;
    }
    if (c < 0x80 || _latin1) {
        ++_pos;
        appendCharacter(out, c);
        return true;
    }
    if (startsWith("\xEF\xBB\xBF")) {
        _pos += 3;
        return false;
    }
    // In the byte mode a high byte before ASCII or the end is a character by
    // itself: Latin-1 text that does not say so reads as it was meant. The
    // UTF-8 string mode keeps only what is UTF-8, as its writer does.
    if (!_utf8Strings && (_pos + 1 >= _end || at(_pos + 1) < 0x80)) {
        ++_pos;
        appendCharacter(out, c);
        return true;
    }
    uint32_t code;
    _pos += VekUtf8Decode(_data + _pos, _end - _pos, code);
    appendCharacter(out, code);
    return true;
}

bool VekXmlReader::XsiTypeMatches(const VekXmlStartTag& tag, const char* expectedType) {
    const std::string* type = tag.FindAttribute("type", true);
    if (type == nullptr)
        return true;
    return std::strcmp(localPart(type->c_str()), localPart(expectedType)) == 0;
}
