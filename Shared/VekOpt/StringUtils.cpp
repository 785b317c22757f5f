/*
 * Cuts text at a separator: with '/', "/a//b/" gives "a", an empty piece and "b".
 */
#include "StringUtils.h"

#include "VekTrace.h"

#include <cstring>

namespace StringUtils {

void TokenizeString(std::vector<std::string>& pieces, const char* s, char separator) {
    if (s == nullptr)
        s = "";
    VEK_ASSERT(*s);
    if (*s == '\0')
        return;
    if (*s == separator)
        ++s;
    while (*s != '\0') {
        const char* next = std::strchr(s, separator);
        // For '\0' strchr finds the terminator, and continuing behind it would leave the text.
        if (next == nullptr || separator == '\0') {
            pieces.emplace_back(s);
            return;
        }
        pieces.emplace_back(s, static_cast<size_t>(next - s));
        s = next + 1;
    }
}

}  // namespace StringUtils
