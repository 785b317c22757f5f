#include "HttpUrl.h"

#include "VekString.h"

#include <cctype>
#include <cstdlib>

namespace {

// The prefix must be given in lower case, as only the text's characters are lowered before
// comparing. A text shorter than the prefix does not match.
bool startsWithNoCase(const std::string& text, const char* prefix) {
    for (size_t i = 0; prefix[i]; ++i)
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

}  // namespace

std::string HttpUrlCoding::PercentDecode(const std::string& text, bool plusAsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Needs two hex digits after the sign: "%2F" becomes "/", while "%4" at the end or "%zz"
        // stays as it is. A decoded "%2B" remains a plus, because the loop jumps past it.
        if (c == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 && hexDigitValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
            i += 2;
        } else if (c == '+' && plusAsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::string HttpUrlCoding::PercentEncode(const std::string& text, const std::string& keep) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // The unsigned value is needed for std::isalnum and for the shift below, where a negative
        // char would index outside kHex. Byte 0xC3 comes out as "%C3".
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~' || keep.find(c) != std::string::npos) {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

bool HttpUrl::Parse(const std::string& text) {
    *this = HttpUrl();
    std::string rest;
    if (!text.empty() && text[0] == '/') {
        rest = text;
    } else {
        if (!startsWithNoCase(text, "http://"))
            return false;
        scheme = "http";
        const std::string afterScheme = text.substr(7);
        const size_t slash = afterScheme.find_first_of("/?");
        const std::string authority = afterScheme.substr(0, slash);
        rest = slash == std::string::npos ? "/" : afterScheme.substr(slash);
        if (!rest.empty() && rest[0] == '?')
            rest = "/" + rest;
        // The colons of a bracketed IPv6 literal are not the port's: without
        // this, "http://[::1]/" (which ToString writes for port 80) was refused.
        size_t colon = authority.rfind(':');
        // In "[::1]:8080" the last colon stands after the bracket and starts the port; in "[::1]"
        // it stands before it, so the port stays 80.
        const size_t bracket = authority.rfind(']');
        if (colon != std::string::npos && bracket != std::string::npos && colon < bracket)
            colon = std::string::npos;
        host = authority.substr(0, colon);
        port = 80;
        if (colon != std::string::npos) {
            const std::string digits = authority.substr(colon + 1);
            // The digit test shuts out signs and blanks that strtol would accept, and five digits
            // cannot overflow a long. Values such as 0 or 99999 are left to the range check.
            if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
                return false;
            const long value = std::strtol(digits.c_str(), nullptr, 10);
            if (value <= 0 || value > 65535)
                return false;
            port = static_cast<uint16_t>(value);
        }
        if (host.empty() || host.find_first_of("@ \t\r\n") != std::string::npos)
            return false;
        // A colon or bracket only inside one bracketed IPv6 literal: any
        // other host would be written out as a URL that reads back otherwise.
        const bool literal = host.size() >= 2 && host.front() == '[' && host.back() == ']' &&
                             host.find_first_of("[]", 1) == host.size() - 1;
        if (!literal && host.find_first_of(":[]") != std::string::npos)
            return false;
    }
    // Cut before looking for the question mark, so one inside the fragment starts no query:
    // "/a#b?c" gives the path "/a" and no query.
    const size_t fragment = rest.find('#');
    if (fragment != std::string::npos)
        rest.resize(fragment);
    const size_t question = rest.find('?');
    path = rest.substr(0, question);
    if (question != std::string::npos)
        query = rest.substr(question + 1);
    return true;
}

std::string HttpUrl::ToString() const {
    std::string text;
    if (!scheme.empty()) {
        text = scheme + "://" + host;
        // Port 80 can be left out because Parse fills it in when a URL names none.
        if (port != 80)
            text += ":" + std::to_string(port);
    }
    return text + Target();
}

void HttpQuery::Parse(const std::string& query) {
    _fields.clear();
    size_t start = 0;
    // The last pair sets start to size + 1, which ends the loop. In "a=1&&b" the empty piece is
    // skipped and "b" gets an empty value.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string pair = query.substr(start, end - start);
        if (!pair.empty()) {
            // Splitting comes before decoding, so a coded "%26" or "%3D" stays part of its value.
            // Only the first equals sign divides: "a=b=c" gives "b=c" for "a".
            const size_t equals = pair.find('=');
            const std::string name = pair.substr(0, equals);
            const std::string value = equals == std::string::npos ? std::string() : pair.substr(equals + 1);
            _fields.emplace_back(HttpUrlCoding::PercentDecode(name, true), HttpUrlCoding::PercentDecode(value, true));
        }
        start = end + 1;
    }
}

// The first of several fields with the same name wins. The pointer leads into _fields, so it must
// not be used after another Parse.
const std::string* HttpQuery::Get(const std::string& name) const {
    for (const auto& field : _fields)
        if (field.first == name)
            return &field.second;
    return nullptr;
}

std::string HttpQuery::GetOr(const std::string& name, const std::string& fallback) const {
    const std::string* value = Get(name);
    return value ? *value : fallback;
}

std::string HttpQuery::ToString() const {
    std::string text;
    for (const auto& field : _fields) {
        // Each field writes at least its equals sign, so the text is empty only before the first
        // one, even if that field's name is empty.
        if (!text.empty())
            text += '&';
        text += HttpUrlCoding::PercentEncode(field.first) + "=" + HttpUrlCoding::PercentEncode(field.second);
    }
    return text;
}
