#include "UpnpXml.h"

#include "VekXmlChars.h"

#include <cstdint>

namespace UpnpXml {

namespace {

// Whether a byte goes out as it is: printable ASCII XML allows that needs no
// entity. Most of what an answer holds (titles, URLs, numbers) is only that.
constexpr bool isPlain(unsigned char c) {
    return c < 0x80 && VekXmlIsCharacter(c) && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'';
}

// isPlain of every byte, looked up once per byte of an answer.
struct PlainBytes {
    bool plain[256] = {};
    constexpr PlainBytes() {
        for (unsigned c = 0; c < 256; ++c)
            plain[c] = isPlain(static_cast<unsigned char>(c));
    }
};
constexpr PlainBytes kPlain;

const char* entityOf(unsigned char c) {
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&apos;";
    default: return nullptr;
    }
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view text) {
    // One pass straight into `out`: a Browse answer escapes a listing of
    // megabytes, and a cleaned copy of it first was one more buffer of that
    // size to fill and fault in. Runs of bytes that go out as they are
    // (plain ASCII and well-formed characters XML allows) are appended whole.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t length = text.size();
    size_t run = 0;
    size_t at = 0;
    while (at < length) {
        const unsigned char c = bytes[at];
        if (kPlain.plain[c]) {
            ++at;
            continue;
        }
        const char* replacement = entityOf(c);
        size_t used = 1;
        if (replacement == nullptr) {
            if (c >= 0x80) {
                // A character of several bytes may start at any byte that is
                // not plain ASCII.
                uint32_t code = 0;
                used = VekUtf8Decode(text.data() + at, length - at, code);
                if (VekXmlIsCharacter(code)) {
                    at += used;
                    continue;
                }
            }
            // A control character XML forbids, or a broken piece of UTF-8.
            replacement = kVekReplacementCharacter;
        }
        out.append(text.data() + run, at - run);
        out += replacement;
        at += used;
        run = at;
    }
    out.append(text.data() + run, at - run);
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
