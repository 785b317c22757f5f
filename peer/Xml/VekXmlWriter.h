#pragma once
// Writes one document into a growing string: the declaration with one line
// feed before the first start tag, then tags and text with no white space
// between them. The writer never fails; what may not be a root tag is
// refused before a document is begun (AcceptsRootTag).

#include <string>

#include "VekXmlText.h"

class VekXmlWriter {
public:
    VekXmlWriter(std::string& out, unsigned mode) : _out(out), _mode(mode) {}
    VekXmlWriter(const VekXmlWriter&) = delete;
    VekXmlWriter& operator=(const VekXmlWriter&) = delete;

    // "<tag"; the declaration comes first when nothing was written yet.
    void BeginElement(const char* tag);
    // ' xsi:type="typeName"'
    void TypeAttribute(const char* typeName);
    // ' name="value"' with the value escaped as attribute text.
    void Attribute(const char* name, const std::string& value);
    // ">"
    void EndStartTag() { _out += '>'; }
    // "</tag>"
    void EndElement(const char* tag);
    // The bytes up to the first NUL, escaped as element text.
    void Text(const std::string& text);
    // <tag>text</tag>, the text escaped.
    void TextElement(const char* tag, const char* text);
    void TextElement(const char* tag, const std::string& text);

    unsigned Mode() const { return _mode; }

    // Whether `tag` may be written as a document's root tag; traced when not.
    // A message name is written as the root tag, and it may have come from
    // a peer: anything but a name would make markup of the peer's choosing.
    static bool AcceptsRootTag(const char* tag);

private:
    std::string& _out;
    unsigned _mode;
    bool _declared = false;
};
