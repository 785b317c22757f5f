#pragma once
// Text a peer sent, made safe for a log line: printable ASCII is kept, any
// other byte becomes '.', and at most `maxBytes` bytes are shown.

#include <cstddef>
#include <string>

inline std::string printableText(const std::string& bytes, size_t maxBytes = 64) {
    std::string text = bytes.substr(0, maxBytes);
    for (char& c : text)
        if (c < 0x20 || c > 0x7E)
            c = '.';
    return text;
}
