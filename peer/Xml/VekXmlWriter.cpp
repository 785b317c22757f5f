/*
 * Builds an XML document by appending each piece to the caller's string in call order.
 * BeginElement leaves the start tag open, so attributes must be added before EndStartTag and text
 * after it. Tag, type and attribute names go out exactly as given; only attribute values and text
 * are escaped.
 */
#include "VekXmlWriter.h"

#include <cstring>

#include "VekTrace.h"

bool VekXmlWriter::AcceptsRootTag(const char* tag) {
    // A null tag is measured as empty, and an empty text fails at 0, so both are refused.
    const size_t length = tag != nullptr ? std::strlen(tag) : 0;
    const size_t fault = VekXmlNameFault(tag, length);
    if (fault == std::string::npos)
        return true;
    // The tag itself is not traced: it may be anything a peer sent.
    VEK_ERROR("XML document refused: the root tag is not an XML name <length %zu, first bad byte at %zu>",
              length, fault);
    return false;
}

void VekXmlWriter::BeginElement(const char* tag) {
    // The flag, not the string's length, decides this, so the declaration follows whatever the
    // string already held.
    if (!_declared) {
        _out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        _declared = true;
    }
    _out += '<';
    _out += tag;
}

void VekXmlWriter::TypeAttribute(const char* typeName) {
    _out += " xsi:type=\"";
    _out += typeName;
    _out += '"';
}

void VekXmlWriter::Attribute(const char* name, const std::string& value) {
    _out += ' ';
    _out += name;
    _out += "=\"";
    VekXmlAppendEscaped(_out, value.data(), value.size(), true, _mode);
    _out += '"';
}

void VekXmlWriter::EndElement(const char* tag) {
    _out += "</";
    _out += tag;
    _out += '>';
}

void VekXmlWriter::Text(const std::string& text) {
    VekXmlAppendEscaped(_out, text.data(), text.size(), false, _mode);
}

void VekXmlWriter::TextElement(const char* tag, const char* text) {
    BeginElement(tag);
    EndStartTag();
    VekXmlAppendEscaped(_out, text, std::strlen(text), false, _mode);
    EndElement(tag);
}

void VekXmlWriter::TextElement(const char* tag, const std::string& text) {
    BeginElement(tag);
    EndStartTag();
    Text(text);
    EndElement(tag);
}
