/*
 * Splits a Range header at its first dash and reads each side as a decimal number: "bytes=100-199"
 * gives 100 and 199, "bytes=100-" gives 100 and -1.
 */
#include "HttpByteRange.h"

#include <cstdlib>

bool HttpByteRange::Parse(const std::string* header, int64_t& start, int64_t& end) {
    start = end = -1;
    if (!header)
        return true;
    static const std::string kUnit = "bytes=";
    if (header->compare(0, kUnit.size(), kUnit) != 0)
        return false;
    const std::string bounds = header->substr(kUnit.size());
    const size_t dash = bounds.find('-');
    if (dash == std::string::npos)
        return false;
    auto number = [](const std::string& digits, int64_t& out) {
        // Eighteen digits always fit in int64_t, so strtoll cannot overflow.
        if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        out = std::strtoll(digits.c_str(), nullptr, 10);
        return true;
    };
    // An empty start fails here, which turns away "bytes=-500".
    if (!number(bounds.substr(0, dash), start))
        return false;
    const std::string last = bounds.substr(dash + 1);
    if (!last.empty() && !number(last, end))
        return false;
    return true;
}
