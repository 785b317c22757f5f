/*
 * Builds a tree of XML elements and writes it as an indented UTF-8 document. Parents own their
 * children, and Serialize walks the tree recursively through write. Attribute values and text pass
 * through a filter that leaves only well-formed characters XML allows, and are then escaped;
 * element and attribute names are written as given, so callers must supply valid ones.
 */
#include "HttpXmlElement.h"

#include "VekXmlText.h"

namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0.
size_t utf8SequenceLength(const std::string& text, size_t at) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t length = 0;
    unsigned minimum = 0;
    unsigned value = 0;
    // C0 and C1 could only begin overlong forms, and F5 upwards lies beyond U+10FFFF, so none of
    // them is accepted as a lead byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, minimum = 0x80, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, minimum = 0x800, value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, minimum = 0x10000, value = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC starts at 0x2, becomes 0x82 and ends as
        // 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    const bool nonCharacter = value == 0xFFFE || value == 0xFFFF;
    // The minimum rejects overlong forms: E0 80 80 decodes to 0, below 0x800.
    return value < minimum || value > 0x10FFFF || surrogate || nonCharacter ? 0 : length;
}

// Only what an XML 1.0 document may hold: control characters other than
// tab, line feed and carriage return are dropped, a byte that starts no
// well-formed UTF-8 sequence becomes U+FFFD.
std::string xmlCharacters(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r')
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        const size_t length = utf8SequenceLength(text, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Only the one bad byte is skipped, so what follows is examined afresh: E2 followed by
            // "A" gives U+FFFD and then "A".
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

void appendEscaped(std::string& out, const std::string& text, bool attribute) {
    const std::string clean = xmlCharacters(text);
    VekXmlAppendEscaped(out, clean.data(), clean.size(), attribute, kVekXmlUtf8Strings);
}

}  // namespace

void HttpXmlElement::SetAttribute(const std::string& name, const std::string& value) {
    // A repeated name replaces the value in place, since XML forbids duplicate attributes. The
    // original order is kept.
    for (auto& attribute : _attributes)
        if (attribute.first == name) {
            attribute.second = value;
            return;
        }
    _attributes.emplace_back(name, value);
}

HttpXmlElement& HttpXmlElement::AddChild(const std::string& name) {
    // Each child has its own allocation, so the returned reference stays valid while more children
    // are added.
    _children.push_back(std::make_unique<HttpXmlElement>(name));
    return *_children.back();
}

HttpXmlElement& HttpXmlElement::AddText(const std::string& name, const std::string& text) {
    AddChild(name)._text = text;
    // Returns this element, not the new child, so several calls can be chained on one parent.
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
    // Text is written only for an element without children, directly between its tags, because
    // indentation there would become part of the value.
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
