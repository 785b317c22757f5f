#include "UpnpXml.h"

#include "VekXmlChars.h"

namespace UpnpXml {

namespace {

// Whether a byte goes out as it is: printable ASCII XML allows that needs no
// entity. Most of what an answer holds (titles, URLs, numbers) is only that.
bool isPlain(unsigned char c) {
    return c < 0x80 && VekXmlIsCharacter(c) && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'';
}

// Runs between the five special characters are appended whole: an answer
// that carries a listing escapes megabytes of mostly plain text.
void appendEntities(std::string& out, const std::string& clean) {
    size_t run = 0;
    for (size_t at = 0; at < clean.size(); ++at) {
        const char* entity = nullptr;
        switch (clean[at]) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        case '\'': entity = "&apos;"; break;
        default: continue;
        }
        out.append(clean, run, at - run);
        out += entity;
        run = at + 1;
    }
    out.append(clean, run, std::string::npos);
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view text) {
    size_t plain = 0;
    while (plain < text.size() && isPlain(static_cast<unsigned char>(text[plain])))
        ++plain;
    out.append(text.data(), plain);
    if (plain == text.size())
        return;
    // The rest is cleaned whole: a character of several bytes may start at
    // any byte that is not plain ASCII.
    appendEntities(out, VekXmlCleanText(text.data() + plain, text.size() - plain));
}

std::string Escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    AppendEscaped(out, text);
    return out;
}

void AppendElement(std::string& out, const char* name, std::string_view text) {
    out += '<';
    out += name;
    out += '>';
    AppendEscaped(out, text);
    out += "</";
    out += name;
    out += '>';
}

std::string Element(const std::string& name, const std::string& text) {
    std::string out;
    AppendElement(out, name.c_str(), text);
    return out;
}

}  // namespace UpnpXml
