/*
 * Copies a piece of XMPP text while replacing the content of secret elements with a marker.
 * RedactXmppSecrets scans from one '<' to the next, isSecretElement decides by local name, and
 * startTagEnd finds where the content begins. It is a plain text scan, not a parser, so incomplete
 * XML is handled too: what follows an unfinished secret element is dropped.
 */
#include "XmppLogRedaction.h"

#include <algorithm>
#include <iterator>

const char* const kXmppHiddenPayload = "[hidden]";

namespace {

// A message's body is a person's words: the raw stream shows them for
// anybody who writes, friend or not.
const char* const kSecretElements[] = {"auth", "response", "challenge", "success", "password", "body"};

bool isNameEnd(char c) {
    return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The prefix is cut at the first colon, so "a:body" is compared as "body". The comparison is
// case-sensitive and needs the whole name.
bool isSecretElement(const std::string& qualifiedName) {
    const size_t colon = qualifiedName.find(':');
    const std::string local =
        colon == std::string::npos ? qualifiedName : qualifiedName.substr(colon + 1);
    return std::find(std::begin(kSecretElements), std::end(kSecretElements), local) !=
           std::end(kSecretElements);
}

// The end of the start tag that begins at `open` ('>' included), skipping
// quoted attribute values; npos when it never ends.
size_t startTagEnd(const std::string& text, size_t open) {
    // Holds the quote character that opened the current attribute value, or 0 outside one; a '>'
    // or the other kind of quote inside the value does not count.
    char quote = 0;
    for (size_t i = open + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return std::string::npos;
}

}  // namespace

std::string RedactXmppSecrets(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t open = text.find('<', pos);
        if (open == std::string::npos) {
            out.append(text, pos, std::string::npos);
            break;
        }
        size_t nameEnd = open + 1;
        while (nameEnd < text.size() && !isNameEnd(text[nameEnd]))
            ++nameEnd;
        const std::string name = text.substr(open + 1, nameEnd - open - 1);
        // A closing tag has an empty name here, because '/' ends a name, and so is copied like
        // ordinary text.
        if (name.empty() || !isSecretElement(name)) {
            out.append(text, pos, open + 1 - pos);
            pos = open + 1;
            continue;
        }
        const size_t contentStart = startTagEnd(text, open);
        if (contentStart == std::string::npos) {
            out.append(text, pos, open - pos);
            out += kXmppHiddenPayload;
            break;
        }
        out.append(text, pos, contentStart - pos);
        pos = contentStart;
        if (text[contentStart - 2] == '/')  // empty element: nothing to hide
            continue;
        // Searches with the prefix included, as the closing tag repeats it. For "<body>hi</body>"
        // the content starts at 6 and the close is at 8, giving "<body>[hidden]</body>"; equal
        // positions mean empty content and no marker.
        const size_t close = text.find("</" + name + ">", contentStart);
        if (close != contentStart)
            out += kXmppHiddenPayload;
        if (close == std::string::npos)
            break;
        pos = close;
    }
    return out;
}
