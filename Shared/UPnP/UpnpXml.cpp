#include "UpnpXml.h"

#include "VekXmlChars.h"

namespace UpnpXml {

std::string Escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : VekXmlCleanText(text)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string Element(const std::string& name, const std::string& text) {
    return "<" + name + ">" + Escape(text) + "</" + name + ">";
}

}  // namespace UpnpXml
