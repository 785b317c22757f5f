#pragma once
// The one table of "Range" cases every local server is held to, and the
// check of an answer against a case: status, Content-Range, Content-Length
// and the exact bytes, taken from the whole body the path serves without a
// range.
//
// Where a server knows the body's bytes before it sends them, it answers
// the case's range; where it does not (a picture the friend makes anew for
// the player), it answers every case with the whole body (CheckIgnored).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace rangetest {

struct RangeCase {
    std::string what;
    std::string range;  // the header's value; empty: no header
    int status;         // 200 (whole), 206 or 416
    std::string contentRange;
    uint64_t first = 0;  // the bytes of a 206: [first, first + length)
    uint64_t length = 0;
};

// The cases for a body of `size` bytes (at least 1000).
inline std::vector<RangeCase> Cases(uint64_t size) {
    const std::string total = "/" + std::to_string(size);
    const std::string last = std::to_string(size - 1);
    return {
        {"no header", "", 200, "", 0, size},
        {"the first hundred", "bytes=0-99", 206, "bytes 0-99" + total, 0, 100},
        {"one byte", "bytes=5-5", 206, "bytes 5-5" + total, 5, 1},
        {"a suffix", "bytes=-500", 206, "bytes " + std::to_string(size - 500) + "-" + last + total, size - 500, 500},
        {"from 100 on", "bytes=100-", 206, "bytes 100-" + last + total, 100, size - 100},
        {"the last byte", "bytes=" + last + "-", 206, "bytes " + last + "-" + last + total, size - 1, 1},
        {"an end past the body", "bytes=10-" + std::to_string(size * 3), 206, "bytes 10-" + last + total, 10,
         size - 10},
        {"the unit in capitals, spaces", "BYTES= 20-29 ", 206, "bytes 20-29" + total, 20, 10},
        {"all of it", "bytes=0-", 200, "", 0, size},
        {"all of it, the end past the body", "bytes=0-" + std::to_string(size * 3), 200, "", 0, size},
        {"a suffix longer than the body", "bytes=-" + std::to_string(size * 2), 200, "", 0, size},
        {"several ranges", "bytes=0-9,20-29", 200, "", 0, size},
        {"several ranges, one past the end", "bytes=0-9," + std::to_string(size * 2) + "-", 200, "", 0, size},
        {"another unit", "items=0-99", 200, "", 0, size},
        {"garbage", "the first bit please", 200, "", 0, size},
        {"garbage in the unit", "bytes=ten-twenty", 200, "", 0, size},
        {"an end before the start", "bytes=10-5", 200, "", 0, size},
        {"a start at the end", "bytes=" + std::to_string(size) + "-", 416, "bytes */" + std::to_string(size)},
        {"a start beyond the end", "bytes=" + std::to_string(size + 1000) + "-" + std::to_string(size + 2000), 416,
         "bytes */" + std::to_string(size)},
        {"a suffix of no byte", "bytes=-0", 416, "bytes */" + std::to_string(size)},
    };
}

// An answer taken apart: its status, header fields and body as received.
struct Received {
    int status = 0;
    std::string head;
    std::string body;

    // A field's value, `absent` when there is none.
    std::string Field(const std::string& name, const std::string& absent = std::string()) const {
        const std::string key = "\r\n" + name + ": ";
        const size_t at = head.find(key);
        if (at == std::string::npos)
            return absent;
        const size_t from = at + key.size();
        return head.substr(from, head.find("\r\n", from) - from);
    }
};

// The chunks' bytes of a chunked body; what follows a malformed chunk is dropped.
inline std::string Dechunked(const std::string& framed) {
    std::string bytes;
    for (size_t at = 0; at < framed.size();) {
        const size_t line = framed.find("\r\n", at);
        if (line == std::string::npos)
            break;
        const size_t size = std::strtoul(framed.substr(at, line - at).c_str(), nullptr, 16);
        if (size == 0 || line + 2 + size > framed.size())
            break;
        bytes += framed.substr(line + 2, size);
        at = line + 2 + size + 2;
    }
    return bytes;
}

// A raw answer as a server sent it on a connection it then closed.
inline Received Split(const std::string& raw) {
    Received answer;
    const size_t end = raw.find("\r\n\r\n");
    answer.head = raw.substr(0, end == std::string::npos ? raw.size() : end + 2);
    answer.body = end == std::string::npos ? std::string() : raw.substr(end + 4);
    if (raw.compare(0, 5, "HTTP/") == 0 && raw.size() > 12)
        answer.status = std::atoi(raw.c_str() + 9);
    if (answer.Field("Transfer-Encoding") == "chunked")
        answer.body = Dechunked(answer.body);
    return answer;
}

// "Range: <value>\r\n", or nothing for the case without a header.
inline std::string Header(const RangeCase& c) { return c.range.empty() ? std::string() : "Range: " + c.range + "\r\n"; }

// The answer to case `c` of a path whose whole body is `whole`. With
// `exact` false only the length of the bytes is checked (a body made anew
// for each request: a converted song).
inline void Check(const RangeCase& c, const Received& answer, const std::string& whole, const std::string& where,
                  bool exact = true) {
    const std::string what = where + ": " + c.what + " (" + c.range + ")";
    EXPECT_EQ(answer.status, c.status) << what << "\n" << answer.head;
    EXPECT_EQ(answer.Field("Content-Range"), c.contentRange) << what;
    if (c.status == 416) {
        // A failure says what failed, in a body of the length it announces.
        EXPECT_FALSE(answer.body.empty()) << what;
        EXPECT_EQ(answer.Field("Content-Length"), std::to_string(answer.body.size())) << what;
        return;
    }
    EXPECT_EQ(answer.Field("Content-Length"), std::to_string(c.length)) << what;
    ASSERT_EQ(answer.body.size(), c.length) << what;
    if (exact) {
        EXPECT_TRUE(answer.body == whole.substr(c.first, c.length)) << what;
    }
}

// The answer to case `c` of a path whose bytes are not known before they
// are sent: whatever the range, the whole body, whose length the answer
// does not state (close-delimited or chunked).
inline void CheckIgnored(const RangeCase& c, const Received& answer, const std::string& whole,
                         const std::string& where) {
    const std::string what = where + ": " + c.what + " (" + c.range + ")";
    EXPECT_EQ(answer.status, 200) << what << "\n" << answer.head;
    EXPECT_EQ(answer.Field("Content-Range"), "") << what;
    EXPECT_EQ(answer.Field("Content-Length"), "") << what;
    EXPECT_TRUE(answer.body == whole) << what << ": " << answer.body.size() << " bytes, " << whole.size() << " whole";
}

}  // namespace rangetest
