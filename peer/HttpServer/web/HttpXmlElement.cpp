/*
 * Builds a tree of named elements and writes it out as indented UTF-8 XML. Callers fill the tree
 * through the references the adding methods return, then call Serialize on the root, which writes
 * the declaration and recurses through the children. Values are stored raw and are cleaned and
 * escaped only while being written.
 */
#include "HttpXmlElement.h"

#include "VekXmlChars.h"
#include "VekXmlText.h"

namespace {

void appendEscaped(std::string& out, const std::string& text, bool attribute) {
    // A NUL inside a text from a catalogue is one more character XML cannot
    // hold, not the end of the text.
    const std::string clean = VekXmlCleanText(text);
    VekXmlAppendEscaped(out, clean.data(), clean.size(), attribute, kVekXmlUtf8Strings);
}

}  // namespace

void HttpXmlElement::SetAttribute(const std::string& name, const std::string& value) {
    // Replacing in place keeps names unique, as XML demands, and keeps their first order.
    for (auto& attribute : _attributes)
        if (attribute.first == name) {
            attribute.second = value;
            return;
        }
    _attributes.emplace_back(name, value);
}

HttpXmlElement& HttpXmlElement::AddChild(const std::string& name) {
    // Each child has its own allocation, so references returned earlier survive the vector's
    // growth.
    _children.push_back(std::make_unique<HttpXmlElement>(name));
    return *_children.back();
}

HttpXmlElement& HttpXmlElement::AddText(const std::string& name, const std::string& text) {
    AddChild(name)._text = text;
    return *this;
}

std::string HttpXmlElement::Serialize() const {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    write(out, 0);
    return out;
}

void HttpXmlElement::write(std::string& out, size_t depth) const {
    out.append(2 * depth, ' ');
    out += '<';
    out += _name;
    for (const auto& attribute : _attributes) {
        out += ' ';
        out += attribute.first;
        out += "=\"";
        appendEscaped(out, attribute.second, true);
        out += '"';
    }
    if (_children.empty() && _text.empty()) {
        out += "/>\n";
        return;
    }
    out += '>';
    // Text sits directly between the tags, because indentation would become part of its value. An
    // element with children does not write its own text.
    if (_children.empty()) {
        appendEscaped(out, _text, false);
    } else {
        out += '\n';
        for (const auto& child : _children)
            child->write(out, depth + 1);
        out.append(2 * depth, ' ');
    }
    out += "</";
    out += _name;
    out += ">\n";
}
