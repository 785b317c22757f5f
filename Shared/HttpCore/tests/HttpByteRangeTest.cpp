// Byte ranges: the reading of a "Range" header, what it selects of a body,
// the "Content-Range" of an answer, and the HTTP core answering the ranges
// of bodies it knows whole (a memory body, a file) on 127.0.0.1.

#include "HttpByteRange.h"
#include "HttpTestSupport.h"
#include "RangeCases.h"
#include "ServiceProcess.h"

#include <gtest/gtest.h>

#include <memory>

using namespace httptest;

namespace {

// The rule's corners that the servers' table does not reach.
TEST(HttpByteRangeSelect, Corners) {
    using HttpByteRange::Outcome;
    // A row's `asked` is true only where the header was accepted and selects at least one byte,
    // even if that turns out to be the entire body: "bytes=0-0" of a one-byte body is kWhole with
    // `asked` true, while the malformed "bytes=-" is kWhole with `asked` false. Rows that cannot
    // be satisfied have it false as well.
    struct Case {
        const char* range;
        const char* ifRange;  // null: none
        uint64_t size;
        Outcome outcome;
        uint64_t first, last;
        bool asked;
    } cases[] = {
        // A validator the servers never gave cannot match: the whole body.
        {"bytes=0-99", "\"some-tag\"", 1000, Outcome::kWhole, 0, 999, false},
        {"bytes=5000-", "Wed, 21 Oct 2015 07:28:00 GMT", 1000, Outcome::kWhole, 0, 999, false},
        // An empty body has no byte to select or to miss.
        {"bytes=0-", nullptr, 0, Outcome::kWhole, 0, 0, false},
        {"bytes=-5", nullptr, 0, Outcome::kWhole, 0, 0, false},
        // Numbers past 64 bits saturate: past any body.
        {"bytes=0-99999999999999999999999", nullptr, 1000, Outcome::kWhole, 0, 999, true},
        {"bytes=99999999999999999999999-", nullptr, 1000, Outcome::kUnsatisfiable, 0, 999, false},
        {"bytes=-99999999999999999999999", nullptr, 1000, Outcome::kWhole, 0, 999, true},
        // Empty list elements are allowed; a list needs one range.
        {"bytes=, 3-4 ,", nullptr, 1000, Outcome::kPart, 3, 4, true},
        {"bytes=", nullptr, 1000, Outcome::kWhole, 0, 999, false},
        {"bytes= , ", nullptr, 1000, Outcome::kWhole, 0, 999, false},
        {"bytes=-", nullptr, 1000, Outcome::kWhole, 0, 999, false},
        {"bytes=1-2-3", nullptr, 1000, Outcome::kWhole, 0, 999, false},
        {"bytes=+1-2", nullptr, 1000, Outcome::kWhole, 0, 999, false},
        {"bytes 1-2", nullptr, 1000, Outcome::kWhole, 0, 999, false},
        {"bytesx=1-2", nullptr, 1000, Outcome::kWhole, 0, 999, false},
        {"bytes=0-0", nullptr, 1, Outcome::kWhole, 0, 0, true},
        {"bytes=1-", nullptr, 1, Outcome::kUnsatisfiable, 0, 0, false},
    };
    for (const Case& c : cases) {
        HttpHeaders headers;
        headers.Set("Range", c.range);
        // A null `ifRange` leaves the header out altogether, which is a different request from one
        // with an empty "If-Range".
        if (c.ifRange)
            headers.Set("If-Range", c.ifRange);
        const HttpByteRange::Selection s = HttpByteRange::Select(headers, c.size);
        EXPECT_EQ(s.outcome, c.outcome) << c.range;
        EXPECT_EQ(s.size, c.size) << c.range;
        EXPECT_EQ(s.asked, c.asked) << c.range;
        // An unsatisfiable range selects nothing, so the positions in those rows are fillers and
        // are not compared.
        if (c.outcome != Outcome::kUnsatisfiable) {
            EXPECT_EQ(s.first, c.first) << c.range;
            EXPECT_EQ(s.last, c.last) << c.range;
        }
    }
    // Without a "Range" header the outcome is the whole body too, the same as for a header that is
    // ignored.
    EXPECT_EQ(HttpByteRange::Select(HttpHeaders(), 10).outcome, Outcome::kWhole);
}

// The start of an answer's bytes, as the demo friend reads a host's 206.
TEST(HttpByteRangeContentRange, Parsed) {
    // Positions are inclusive and count from 0, so the last one must lie below the total: "7-7/8"
    // is the final byte of eight and passes, "0-1000/1000" is refused because byte 999 is the
    // last. An unknown total, written "*", is reported as -1.
    struct Case {
        const char* value;
        bool ok;
        uint64_t first, last;
        int64_t total;
    } cases[] = {
        {"bytes 0-99/1000", true, 0, 99, 1000},
        {"bytes 500-999/*", true, 500, 999, -1},
        {"Bytes 7-7/8", true, 7, 7, 8},
        {"bytes */1000", false, 0, 0, 0},
        {"bytes 10-5/1000", false, 0, 0, 0},
        {"bytes 0-1000/1000", false, 0, 0, 0},
        {"bytes 0-/1000", false, 0, 0, 0},
        {"bytes -5/1000", false, 0, 0, 0},
        {"items 0-9/10", false, 0, 0, 0},
        {"bytes 0-9", false, 0, 0, 0},
        {"bytes 0-9/ten", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // No accepted row expects 77, so a value the parser forgot to set shows up as a mismatch.
        uint64_t first = 77, last = 77;
        int64_t total = 77;
        EXPECT_EQ(HttpByteRange::ParseContentRange(c.value, first, last, total), c.ok) << c.value;
        // For a refused value only the return is checked; what the three outputs then hold is left
        // open.
        if (c.ok) {
            EXPECT_EQ(first, c.first) << c.value;
            EXPECT_EQ(last, c.last) << c.value;
            EXPECT_EQ(total, c.total) << c.value;
        }
    }
}

// One server offers the same 5000 bytes from memory, from a file and with a length stated by the
// handler, so a single table of cases can be held against all three. The fourth path gives answers
// whose status or body form the handler picks. Each test sends raw request text through Ask and
// looks at the split answer.
class CoreRanges : public ::testing::Test {
protected:
    void SetUp() override {
        // Steps of 7 run through all 26 letters before one repeats, and i / 26 shifts each
        // following run by one: byte 0 is 'a', byte 1 'h', byte 26 'b'. Neighbouring bytes always
        // differ, so a part cut one byte off does not compare equal.
        for (size_t i = 0; i < 5000; ++i)
            _bytes += static_cast<char>('a' + (i * 7 + i / 26) % 26);
        // Written before the server starts, since the "/file" handler opens it by name when a
        // request comes in.
        WriteTextFile(_folder.File("body.bin"), _bytes);
        _server->AddRequestHandler(&_memory, "/memory");
        _server->AddRequestHandler(&_file, "/file");
        _server->AddRequestHandler(&_declared, "/declared");
        _server->AddRequestHandler(&_other, "/other");
        ASSERT_EQ(_server->Start(), 0);
    }
    // `headers` must be complete lines, each with its own "\r\n", because the "\r\n" added after
    // them is the empty line that ends the request head. An empty string is fine and sends no
    // further header.
    rangetest::Received Ask(const std::string& method, const std::string& path, const std::string& headers) {
        return rangetest::Split(Exchange(_server->GetPort(), method + " " + path +
                                                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: "
                                                                 "close\r\n" +
                                                                 headers + "\r\n"));
    }

    std::string _bytes;
    TempFolder _folder{"halvane-ranges"};
    std::unique_ptr<HttpServerCore> _server = std::make_unique<HttpServerCore>(0, true, true, false, 0, false, false);
    // Reads `_bytes` when a request arrives, not when the member is built, so it sees the content
    // that SetUp fills in later.
    FunctionHandler _memory{[this](HttpRequest&, const HttpRequestContext&, HttpResponse& response) {
        response.SetBody(_bytes);
        return HttpResult::kSuccess;
    }};
    // Opens the file anew for each request, so no answer shares a read position with another.
    FunctionHandler _file{[this](HttpRequest&, const HttpRequestContext&, HttpResponse& response) {
        response.SetBody(HttpFileBody::Open(_folder.File("body.bin")));
        return HttpResult::kSuccess;
    }};
    // A handler that states the length of its body itself.
    FunctionHandler _declared{[this](HttpRequest&, const HttpRequestContext&, HttpResponse& response) {
        // States 5000 whether or not the request has a range. For a part of the body that figure
        // would be wrong, so this path shows whether the core replaces a length it did not set
        // itself.
        response.Headers().Set("Content-Length", std::to_string(_bytes.size()));
        response.SetBody(_bytes);
        return HttpResult::kSuccess;
    }};
    // Answers the handler chose itself are left alone.
    FunctionHandler _other{[this](HttpRequest& request, const HttpRequestContext&, HttpResponse& response) {
        // The query is used as a bare word, not as a name=value pair: "/other?error" gives
        // "error".
        const std::string kind = request.url.query;
        if (kind == "error") {
            response.SetStatus(404, "Not Found");
            response.SetBody("no such thing");
        } else if (kind == "partial") {
            response.SetStatus(206, "Partial Content");
            // Deliberately another range than the "bytes=0-1" the test asks for, so that a core
            // applying the request's range on top would be noticed.
            response.Headers().Set("Content-Range", "bytes 1-3/5000");
            response.SetBody(_bytes.substr(1, 3));
        } else if (kind == "stream") {
            // Filled and closed before it is handed over, so reading ends after 100 bytes without
            // a second thread to feed it. The handler states no length.
            auto ring = std::make_shared<HttpRingBuffer>();
            ring->WriteFully(_bytes.data(), 100);
            ring->Close();
            response.SetBody(std::make_unique<HttpRingBufferBody>(ring));
        }
        return HttpResult::kSuccess;
    }};
};

TEST_F(CoreRanges, TheTableOnBodiesKnownWhole) {
    for (const rangetest::RangeCase& c : rangetest::Cases(_bytes.size()))
        for (const char* path : {"/memory", "/file", "/declared"})
            rangetest::Check(c, Ask("GET", path, rangetest::Header(c)), _bytes, path);
}

TEST_F(CoreRanges, HeadStatesWhatGetWouldSend) {
    const rangetest::Received part = Ask("HEAD", "/memory", "Range: bytes=100-199\r\n");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.Field("Content-Range"), "bytes 100-199/5000");
    EXPECT_EQ(part.Field("Content-Length"), "100");
    EXPECT_EQ(part.body, "");
    const rangetest::Received none = Ask("HEAD", "/memory", "Range: bytes=5000-\r\n");
    EXPECT_EQ(none.status, 416);
    EXPECT_EQ(none.Field("Content-Range"), "bytes */5000");
    // Another method has no ranges.
    EXPECT_EQ(Ask("POST", "/memory", "Content-Length: 0\r\nRange: bytes=0-9\r\n").status, 200);
}

// The requests all ask for bytes 0-1, so a core that cut these answers would return two bytes
// instead of the 13, 3 and 100 expected here.
TEST_F(CoreRanges, AnswersTheHandlerChoseAreLeftAlone) {
    const rangetest::Received error = Ask("GET", "/other?error", "Range: bytes=0-1\r\n");
    EXPECT_EQ(error.status, 404);
    EXPECT_EQ(error.body, "no such thing");
    const rangetest::Received partial = Ask("GET", "/other?partial", "Range: bytes=0-1\r\n");
    EXPECT_EQ(partial.status, 206);
    EXPECT_EQ(partial.Field("Content-Range"), "bytes 1-3/5000");
    EXPECT_EQ(partial.body, _bytes.substr(1, 3));
    // A body of unknown length is sent whole, ended by the connection.
    const rangetest::Received stream = Ask("GET", "/other?stream", "Range: bytes=0-1\r\n");
    EXPECT_EQ(stream.status, 200);
    EXPECT_EQ(stream.Field("Content-Range"), "");
    EXPECT_EQ(stream.body, _bytes.substr(0, 100));
}

}  // namespace
