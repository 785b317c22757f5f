/*
 * Turns range header text into byte positions and cuts a finished answer down to them.
 * AnswerFromKnownBody first checks that the answer may be cut at all, then Select reads the
 * request through Parse and settles on whole, part or unsatisfiable, and the answer's status,
 * fields and body follow from that outcome. ParseContentRange goes the other way, reading the
 * range an answer states, and shares the same number and bounds parsing. Nothing is kept between
 * calls.
 */
#include "HttpByteRange.h"

#include "HttpOutcome.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>

namespace {

constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();

bool isSpace(char c) { return c == ' ' || c == '\t'; }

std::string trimmed(const std::string& text, size_t from, size_t to) {
    while (from < to && isSpace(text[from]))
        ++from;
    while (to > from && isSpace(text[to - 1]))
        --to;
    return text.substr(from, to - from);
}

// Decimal digits only; a value past int64 saturates (it is past any body).
bool number(const std::string& digits, int64_t& out) {
    // The digits are checked before anything is stored, so a sign, a space or an empty text fails
    // with `out` untouched.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = 0;
    for (char c : digits) {
        const int digit = c - '0';
        // Tests before multiplying, because signed overflow is undefined: out * 10 + digit fits
        // exactly when out is at most (kLargest - digit) / 10. The digits left unread are already
        // known to be valid.
        if (out > (kLargest - digit) / 10) {
            out = kLargest;
            return true;
        }
        out = out * 10 + digit;
    }
    return true;
}

// Splits at the first dash: "0-499" sets first and last, "500-" leaves last at -1, and "-200" sets
// only suffix. A lone "-" fails because number refuses empty text, and "1-2-3" fails because "2-3"
// is not all digits.
bool parseOne(const std::string& text, HttpByteRange::Written& out) {
    const size_t dash = text.find('-');
    if (dash == std::string::npos)
        return false;
    const std::string first = text.substr(0, dash), last = text.substr(dash + 1);
    if (first.empty())
        return number(last, out.suffix);
    if (!number(first, out.first))
        return false;
    if (last.empty())
        return true;
    return number(last, out.last) && out.last >= out.first;
}

HttpByteRange::Selection whole(uint64_t size) {
    HttpByteRange::Selection selection;
    selection.size = size;
    // For an empty body size - 1 would wrap to the largest uint64_t.
    selection.last = size == 0 ? 0 : size - 1;
    return selection;
}

}  // namespace

// One bad element fails the whole header; `ranges` may then hold the elements read before it, so
// use it only after true.
bool HttpByteRange::Parse(const std::string& header, std::vector<Written>& ranges) {
    ranges.clear();
    const size_t equals = header.find('=');
    if (equals == std::string::npos || !HttpHeaders::NameEquals(trimmed(header, 0, equals), "bytes"))
        return false;
    // A list may hold empty elements ("1-2, ,3-4"); it needs one range.
    for (size_t from = equals + 1; from <= header.size();) {
        size_t comma = header.find(',', from);
        if (comma == std::string::npos)
            comma = header.size();
        const std::string element = trimmed(header, from, comma);
        if (!element.empty()) {
            Written one;
            if (!parseOne(element, one))
                return false;
            ranges.push_back(one);
        }
        // When no comma is left, this moves past header.size() and ends the loop.
        from = comma + 1;
    }
    return !ranges.empty();
}

std::string HttpByteRange::Selection::ContentRange() const {
    if (outcome == Outcome::kUnsatisfiable)
        return "bytes */" + std::to_string(size);
    return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
}

HttpByteRange::Selection HttpByteRange::Select(const HttpHeaders& requestHeaders, uint64_t size) {
    // Starts from the whole body, so each early return below is already a complete selection;
    // `asked` stays false on those paths.
    Selection selection = whole(size);
    const std::string* header = requestHeaders.Get("Range");
    std::vector<Written> ranges;
    // Several ranges are answered whole: one body, no multipart.
    if (!header || requestHeaders.Has("If-Range") || !Parse(*header, ranges) || ranges.size() != 1 || size == 0)
        return selection;
    const Written& asked = ranges.front();
    const uint64_t lastByte = size - 1;
    if (asked.first < 0) {
        if (asked.suffix == 0) {
            selection.outcome = Outcome::kUnsatisfiable;
            return selection;
        }
        // A suffix longer than the body selects all of it: of 1000 bytes, "-200" starts at 800 and
        // "-5000" at 0. The last byte stays as whole set it.
        selection.first = size - std::min<uint64_t>(static_cast<uint64_t>(asked.suffix), size);
    } else {
        // This check comes before the end is clamped, so first never passes last and Length cannot
        // wrap. Of 1000 bytes, "900-2000" becomes 900 to 999, while "1000-" is unsatisfiable.
        if (static_cast<uint64_t>(asked.first) >= size) {
            selection.outcome = Outcome::kUnsatisfiable;
            return selection;
        }
        selection.first = static_cast<uint64_t>(asked.first);
        if (asked.last >= 0)
            selection.last = std::min<uint64_t>(static_cast<uint64_t>(asked.last), lastByte);
    }
    selection.asked = true;
    if (selection.first != 0 || selection.last != lastByte)
        selection.outcome = Outcome::kPart;
    return selection;
}

bool HttpByteRange::ParseContentRange(const std::string& value, uint64_t& first, uint64_t& last, int64_t& total) {
    static const std::string kUnit = "bytes ";
    if (value.size() <= kUnit.size() || !HttpHeaders::NameEquals(value.substr(0, kUnit.size()), kUnit))
        return false;
    const std::string rest = trimmed(value, kUnit.size(), value.size());
    const size_t slash = rest.find('/');
    if (slash == std::string::npos)
        return false;
    const std::string length = rest.substr(slash + 1);
    if (length == "*")
        total = -1;
    else if (!number(length, total))
        return false;
    Written bounds;
    if (!parseOne(rest.substr(0, slash), bounds) || bounds.first < 0 || bounds.last < 0 ||
        (total >= 0 && bounds.last >= total))
        return false;
    first = static_cast<uint64_t>(bounds.first);
    last = static_cast<uint64_t>(bounds.last);
    return true;
}

void HttpByteRange::AnswerFromKnownBody(const HttpRequest& request, HttpResponse& response) {
    if (response.GetStatus() != 200 || (request.method != "GET" && request.method != "HEAD") ||
        !request.headers.Has("Range"))
        return;
    HttpHeaders& headers = response.Headers();
    HttpBody* body = response.GetBody();
    if (!body || body->Length() < 0 || headers.Has("Content-Range") || headers.Has("Transfer-Encoding"))
        return;
    const uint64_t size = static_cast<uint64_t>(body->Length());
    // The comparison is of text, so a declared length written differently, such as "0100" for 100,
    // leaves the answer whole.
    if (const std::string* declared = headers.Get("Content-Length"))
        if (*declared != std::to_string(size))
            return;
    const Selection selection = Select(request.headers, size);
    switch (selection.outcome) {
    case Outcome::kWhole:
        return;
    case Outcome::kUnsatisfiable:
        HttpAnswerOutcome(response, HttpOutcome::kRangeNotSatisfiable);
        headers.Set("Content-Range", selection.ContentRange());
        return;
    case Outcome::kPart:
        response.SetStatus(206, "Partial Content");
        // The declared length was that of the whole body and would be wrong for the slice.
        headers.Remove("Content-Length");
        headers.Set("Content-Range", selection.ContentRange());
        // The slice takes over the original body, so `body` must not be used as the response's
        // body from here on. For bytes 200 to 299 it starts at 200 and has length 100.
        response.SetBody(std::make_unique<HttpBodySlice>(response.TakeBody(), selection.first, selection.Length()));
        return;
    }
}
