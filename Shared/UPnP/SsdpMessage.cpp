/*
 * Turns a received SSDP datagram into a kind and a set of headers, and checks what a search must
 * carry. Parse resets the message, takes the kind from the start line and adds one header per line
 * up to the blank line. MaxWaitSeconds and IsValidSearch read that message afterwards, so they
 * need a Parse that returned true.
 */
#include "SsdpMessage.h"

#include <cctype>

namespace {

std::string trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.substr(begin, end - begin);
}

bool isToken(const std::string& name) {
    if (name.empty())
        return false;
    // Space and the control characters lie at 32 and below and DEL is 127, so the name "MX " in
    // "MX : 3" is refused.
    for (unsigned char c : name)
        if (c <= 32 || c >= 127 || c == ':')
            return false;
    return true;
}

}  // namespace

namespace SsdpParser {

bool Parse(const char* data, size_t size, SsdpMessage& message) {
    message = SsdpMessage();
    if (!data || size == 0 || size > kMaxDatagram)
        return false;
    const std::string text(data, size);
    size_t at = 0;
    bool first = true;
    size_t count = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        // Without a last CRLF this steps past the end of the text, which ends the loop.
        at = end + 2;
        if (line.find('\0') != std::string::npos || line.find('\n') != std::string::npos ||
            line.find('\r') != std::string::npos)
            return false;
        if (first) {
            first = false;
            if (line == "M-SEARCH * HTTP/1.1")
                message.kind = SsdpMessage::Kind::kSearch;
            else if (line == "NOTIFY * HTTP/1.1")
                message.kind = SsdpMessage::Kind::kNotify;
            else if (line.compare(0, 13, "HTTP/1.1 200 ") == 0 || line == "HTTP/1.1 200")
                message.kind = SsdpMessage::Kind::kSearchAnswer;
            else
                return false;
            continue;
        }
        if (line.empty())
            break;
        const size_t colon = line.find(':');
        // The count is raised last, so a 65th well-formed header fails the whole datagram.
        if (colon == std::string::npos || !isToken(line.substr(0, colon)) || ++count > kMaxHeaders)
            return false;
        message.headers.Add(line.substr(0, colon), trim(line.substr(colon + 1)));
    }
    return !first;
}

int MaxWaitSeconds(const SsdpMessage& message) {
    const std::string* mx = message.headers.Get("MX");
    // With six digits at most the value stays within 999999 and cannot overflow an int.
    if (!mx || mx->empty() || mx->size() > 6)
        return -1;
    int value = 0;
    for (unsigned char c : *mx) {
        if (!std::isdigit(c))
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool IsValidSearch(const SsdpMessage& message) {
    return message.kind == SsdpMessage::Kind::kSearch && message.headers.GetOr("MAN") == "\"ssdp:discover\"" &&
           !message.headers.GetOr("ST").empty() && MaxWaitSeconds(message) >= 0;
}

}  // namespace SsdpParser
