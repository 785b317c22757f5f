#pragma once
// The element tree of the web API's documents, written as text: the XML
// declaration and a newline, then the tree with two-space indentation, an
// element without content as a short empty element, texts and attribute
// values escaped. Texts come from friends' catalogues: bytes that XML 1.0
// cannot carry (control characters, broken UTF-8) are replaced by U+FFFD so
// that every document stays well-formed.

#include <memory>
#include <string>
#include <utility>
#include <vector>

class HttpXmlElement {
public:
    explicit HttpXmlElement(std::string name) : _name(std::move(name)) {}
    HttpXmlElement(const HttpXmlElement&) = delete;
    HttpXmlElement& operator=(const HttpXmlElement&) = delete;

    const std::string& Name() const { return _name; }
    // Attributes are written in the order they were first set.
    void SetAttribute(const std::string& name, const std::string& value);
    // A new last child, owned by this element.
    HttpXmlElement& AddChild(const std::string& name);
    // A new last child holding only that text; returns this element, so
    // that the children of a row can be chained.
    HttpXmlElement& AddText(const std::string& name, const std::string& text);
    HttpXmlElement& AddNumber(const std::string& name, long long value) {
        return AddText(name, std::to_string(value));
    }

    // The attribute's value, or null when it was never set.
    const std::string* Attribute(const std::string& name) const {
        for (const auto& attribute : _attributes)
            if (attribute.first == name)
                return &attribute.second;
        return nullptr;
    }
    // The child elements in their order.
    std::vector<HttpXmlElement*> Children() const {
        std::vector<HttpXmlElement*> children;
        for (const auto& child : _children)
            children.push_back(child.get());
        return children;
    }

    // The whole document with this element as its root.
    std::string Serialize() const;

private:
    void write(std::string& out, size_t depth) const;

    std::string _name;
    std::string _text;
    std::vector<std::pair<std::string, std::string>> _attributes;
    std::vector<std::unique_ptr<HttpXmlElement>> _children;
};
