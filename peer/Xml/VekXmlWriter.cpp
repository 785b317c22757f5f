#include "VekXmlWriter.h"

#include <cstring>

void VekXmlWriter::BeginElement(const char* tag) {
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
