#pragma once
// Byte ranges, read and answered one way by every local server.
//
// The rule: a "Range" header selects bytes only when it is a single valid
// byte range and no "If-Range" comes with it (the servers give no validator
// that one could match). Anything else -- no header, another unit, text that
// is not a range, several ranges -- is ignored and the whole body is the
// answer (200). A range that covers the whole body is answered whole as
// well. An end beyond the body means its end; a suffix range selects the
// last bytes. A valid range whose start lies at or past the end of the body
// (or a suffix of no byte) has nothing to select: 416 with
// "Content-Range: bytes */<size>".

#include "HttpHeaders.h"
#include "HttpMessage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace HttpByteRange {

// One range of a "Range" header as written: first-last, first- (last -1),
// or the suffix -length (first -1, suffix the length).
struct Written {
    int64_t first = -1;
    int64_t last = -1;
    int64_t suffix = -1;
};

// The ranges of a "bytes" header; false for a header that is not one (its
// unit is another, or its text is not a range set, such as 10-5).
// Numbers too large to hold saturate.
bool Parse(const std::string& header, std::vector<Written>& ranges);

enum class Outcome { kWhole, kPart, kUnsatisfiable };

struct Selection {
    Outcome outcome = Outcome::kWhole;
    uint64_t first = 0;  // the selected bytes: [first, last]; for kWhole all
    uint64_t last = 0;   // of them (last is meaningless for an empty body)
    uint64_t size = 0;
    // A single satisfiable range was asked (kWhole when it covers the body).
    bool asked = false;

    uint64_t Length() const { return outcome == Outcome::kUnsatisfiable || size == 0 ? 0 : last - first + 1; }
    // "bytes first-last/size", or "bytes */size" for kUnsatisfiable.
    std::string ContentRange() const;
};

// What the request's header fields select of a body of `size` bytes.
Selection Select(const HttpHeaders& requestHeaders, uint64_t size);

// A "Content-Range" of an answer, "bytes first-last/total" (total may be
// "*", given as -1); false for anything else.
bool ParseContentRange(const std::string& value, uint64_t& first, uint64_t& last, int64_t& total);

// Applies the rule to an answer the handler left whole: a 200 to GET or
// HEAD whose body's length is known and is the length the answer declares.
// Answers that chose their own (a 206, a stream of unknown length, an
// error) are left as they are.
void AnswerFromKnownBody(const HttpRequest& request, HttpResponse& response);

}  // namespace HttpByteRange
