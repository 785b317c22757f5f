#pragma once
// A small pull parser over one document in memory. It reads exactly the
// bytes it is given (a NUL byte counts as the end of the input), keeps no
// stack of open elements, and skips unknown content with a depth counter, so
// neither deep nesting nor a truncated input can take it past its buffer.
//
// Character data is decoded as the binding stores it: references and the
// Latin-1 HTML entities give one character each, raw bytes from 128 are
// UTF-8 sequences (or Latin-1 after such a declaration). In the byte mode
// every character up to 255 is stored as that byte; in the UTF-8 string mode
// every character is stored as UTF-8. A character XML forbids, broken UTF-8
// and, in the byte mode, a character above 255 read as U+FFFD (its UTF-8
// bytes), as the writer writes what it cannot carry.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct VekXmlAttribute {
    std::string name;   // as written, prefix included
    std::string value;  // decoded
};

struct VekXmlStartTag {
    std::string name;  // as written (its first 1023 bytes), prefix included
    std::vector<VekXmlAttribute> attributes;
    bool selfClosing = false;

    // The name without its prefix.
    const char* LocalName() const;
    // The value of the attribute with that local name and any prefix (or none
    // when `prefixed` is false), or null.
    const std::string* FindAttribute(const char* localName, bool prefixed) const;
};

class VekXmlReader {
public:
    VekXmlReader(const char* data, size_t length, unsigned mode);
    VekXmlReader(const VekXmlReader&) = delete;
    VekXmlReader& operator=(const VekXmlReader&) = delete;

    // Skips white space, comments, processing instructions (an XML
    // declaration may switch to Latin-1 or back) and a document type, then
    // reads the root's start tag. False when something else comes first.
    bool ReadRootStartTag(VekXmlStartTag& tag);

    enum class Next { StartTag, EndTag, Text, End };
    // Between the children of an element: skips white space, comments and
    // processing instructions and tells what comes next, consuming nothing else.
    Next SkipToContent();

    // At "<name": reads a start tag with its attributes.
    bool ReadStartTag(VekXmlStartTag& tag);
    // At "</": reads an end tag; true when its local name is `open`'s.
    bool ReadEndTag(const VekXmlStartTag& open);
    // After `open`'s start tag: skips everything up to and including its end tag.
    bool SkipContent(const VekXmlStartTag& open);
    // After `open`'s start tag: the character data before the first child
    // element or end tag (at most `maxChars` characters kept, the string cut
    // at a NUL character), then the rest of the element skipped.
    bool ReadText(const VekXmlStartTag& open, size_t maxChars, std::string& text);

    // Checks an "xsi:type" attribute, when there is one, against the expected
    // type name (prefixes on both sides ignored).
    static bool XsiTypeMatches(const VekXmlStartTag& tag, const char* expectedType);

    size_t Position() const { return _pos; }
    void Restore(size_t position) { _pos = position; }

private:
    bool startsWith(const char* literal) const;
    bool skipPast(const char* terminator);
    bool skipSection(const char* opener, const char* terminator);
    bool skipDeclaration();
    bool readProcessingInstruction();
    void skipBlanks();
    bool scanName(std::string* name);
    bool scanStartTag(VekXmlStartTag* tag, bool& selfClosing);
    bool scanEndTag(std::string& name);
    bool readAttributeValue(char quote, std::string* value);
    // Decodes one character at the position (not at '<') into `out` when it
    // is not null; false for a byte-order mark, which gives no character.
    bool decodeCharacter(std::string* out, bool references);
    void appendCharacter(std::string* out, uint32_t code);
    bool readReference(uint32_t& code);
    void readCData(std::string* out, size_t maxChars, size_t& count);
    unsigned char at(size_t i) const { return static_cast<unsigned char>(_data[i]); }

    const char* _data;
    size_t _end;
    size_t _pos = 0;
    bool _utf8Strings;
    bool _latin1 = false;
};
