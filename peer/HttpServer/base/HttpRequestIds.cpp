#include "HttpRequestIds.h"

namespace {

// Ten digits hold every id of 32 bits; more (leading zeros too) are refused
// before any arithmetic so that no count of digits can overflow.
constexpr size_t kMaxDigits = 10;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ParseRequestId(const std::string& text, uint32_t& id) {
    if (text.empty() || text.size() > kMaxDigits)
        return false;
    uint64_t value = 0;
    for (const char c : text) {
        if (!isDigit(c))
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > UINT32_MAX)
        return false;
    id = static_cast<uint32_t>(value);
    return true;
}

bool ParseLeadingRequestId(const std::string& piece, uint32_t& id) {
    size_t digits = 0;
    while (digits < piece.size() && isDigit(piece[digits]))
        ++digits;
    return ParseRequestId(piece.substr(0, digits), id);
}
