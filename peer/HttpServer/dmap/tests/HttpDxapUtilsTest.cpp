/*
 * Pins down the exact bytes, masks, ids and traces that the DMAP helpers give, most of them
 * through tables of cases run in a loop. The message tests write tags through TagMessage and
 * compare the result as hex text, while the parser tests feed in query strings and check both the
 * return value and the output argument. A failed row prints its own label or input, since a loop
 * would otherwise hide which one broke. The session test is the only one with threads; it shares
 * one Sessions object between them and checks the ids after they have joined.
 */
#include "HttpDxapUtils.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

namespace {

std::string hex(const std::string& bytes) {
    static const char* const kDigits = "0123456789ABCDEF";
    std::string out;
    // Unsigned matters here: where char is signed, a byte such as 0xC8 would be negative and index
    // outside the digits.
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

TEST(TagMessage, LoginAnswerIsThirtyTwoBytes) {
    TagMessage msg;
    // The ends close the innermost open tag first, so the last one closes mlog. Each inner tag
    // takes 4 code + 4 length + 4 value = 12 bytes, which gives mlog a length of 24 (0x18) and the
    // message 8 + 24 = 32 bytes.
    msg << TagName("mlog") << TagName("mstt") << 200u << end << TagName("mlid") << 7u << end << end;
    EXPECT_TRUE(msg.IsComplete());
    // The explicit lengths keep the zero bytes; built from a bare literal, each of these strings
    // would stop at its first zero.
    const std::string expected = std::string("mlog") + std::string("\0\0\0\x18", 4) + "mstt" +
                                 std::string("\0\0\0\x04\0\0\0\xC8", 8) + "mlid" +
                                 std::string("\0\0\0\x04\0\0\0\x07", 8);
    ASSERT_EQ(msg.Size(), 32u);
    EXPECT_EQ(hex(msg.Bytes()), hex(expected));
}

TEST(TagMessage, ValueKindsAndLengths) {
    struct Case {
        const char* what;
        std::function<void(TagMessage&)> write;
        std::string hexValue;
    };
    const Case cases[] = {
        {"empty container", [](TagMessage&) {}, ""},
        {"byte", [](TagMessage& m) { m << static_cast<unsigned char>(2); }, "02"},
        {"u16", [](TagMessage& m) { m << static_cast<unsigned short>(0x1234); }, "1234"},
        {"u32", [](TagMessage& m) { m << 0x01020304u; }, "01020304"},
        {"version", [](TagMessage& m) { m << Version{3, 2}; }, "00030002"},
        {"empty text", [](TagMessage& m) { m << std::string(); }, ""},
        // Byte length, not character count.
        {"multibyte text", [](TagMessage& m) { m << "Bj\xC3\xB6rk"; }, "426AC3B6726B"},
    };
    for (const Case& c : cases) {
        TagMessage msg;
        msg << TagName("test");
        c.write(msg);
        msg.endTag();
        char length[17];
        // Two hex digits stand for one byte: "426AC3B6726B" has 12 digits, so the expected length
        // is 00000006, though the text has five characters.
        std::snprintf(length, sizeof(length), "%08X", static_cast<unsigned>(c.hexValue.size() / 2));
        EXPECT_EQ(hex(msg.Bytes()), hex("test") + length + c.hexValue) << c.what;
    }
}

TEST(TagMessage, SetSizePatchesAnyPosition) {
    TagMessage msg;
    msg << TagName("mlcl") << end;
    // Offset 4 is the length field, just after the four-byte code. The value is written as given,
    // even though the container is empty.
    msg.setSize(4, 0xA0B0C0D0u);
    EXPECT_EQ(hex(msg.Bytes()), hex("mlcl") + "A0B0C0D0");
}

TEST(DaapContentCodes, TableShape) {
    std::set<std::string> codes;
    for (const DaapContentCode& row : DaapContentCodes::kRows) {
        EXPECT_EQ(std::strlen(row.code), 4u) << row.name;
        codes.insert(row.code);
    }
    // The set drops duplicates, so a code used twice would make it smaller than the table.
    EXPECT_EQ(codes.size(), DaapContentCodes::kCount);
    EXPECT_STREQ(DaapContentCodes::kRows[0].code, "miid");
    EXPECT_STREQ(DaapContentCodes::kRows[3].name, "dmap.persistentid");
    EXPECT_EQ(DaapContentCodes::kRows[3].type, 7);
    EXPECT_STREQ(DaapContentCodes::kRows[84].code, "aeSP");
    EXPECT_EQ(DaapContentCodes::kRows[84].type, 1);
}

TEST(ParseMeta, Cases) {
    struct Case {
        const char* text;
        uint64_t start;
        uint64_t expected;
    };
    // Names match exactly: a space after the comma or a change of case sets no bit, and unknown
    // names are passed over. Bits 36 and 49 need a 64-bit one to shift.
    const Case cases[] = {
        {"dmap.itemid,daap.songalbum,bogus", 0, (1u << 1) | (1u << 5)},
        {"dmap.itemid, daap.songalbum", 0, 1u << 1},
        {"", 0, 0},
        {"DMAP.ITEMID", 0, 0},
        {"daap.songalbumartist,dpap.imagelargefilesize", 0, (uint64_t(1) << 36) | (uint64_t(1) << 49)},
        // Only ever added to.
        {"dmap.itemname", 1u << 1, (1u << 1) | (1u << 2)},
    };
    for (const Case& c : cases) {
        uint64_t mask = c.start;
        EXPECT_EQ(ParseMeta(mask, c.text), c.expected) << c.text;
        EXPECT_EQ(mask, c.expected) << c.text;
    }
}

TEST(ParseDmapIdsQuery, Cases) {
    struct Case {
        const char* text;
        int result;
        std::vector<int> ids;
        const char* trace;
    };
    // Ids read before an error stay in the vector, as the row that returns -1 with 12 shows. An
    // empty pair of parentheses is a success without ids.
    const Case cases[] = {
        {"('dmap.itemid:12','dmap.itemid:57')", 0, {12, 57}, "ParseDmapIdsQuery(): Parsed id: 57"},
        {"'dmap.itemid:42'", 0, {42}, "ParseDmapIdsQuery(): Parsed id: 42"},
        {"('dmap.itemid:12',dmap.itemid:57)", -1, {12}, "ParseDmapIdsQuery() Failed to strip single quotes"},
        {"()", 0, {}, nullptr},
        {"('dmap.other:3')", -1, {}, "ParseDmapIdsQuery() Failed to strip id header: \"dmap.other:3\""},
        {"dmap.itemid:5", -1, {},
         "ParseDmapIdsQuery(): Failed to strip parentheses or find item \"dmap.itemid:5\""},
        {nullptr, -1, {}, "ParseDmapIdsQuery(): input string is NULL"},
    };
    for (const Case& c : cases) {
        TraceCapture traces;
        std::vector<int> ids;
        EXPECT_EQ(ParseDmapIdsQuery(ids, c.text), c.result) << (c.text ? c.text : "null");
        EXPECT_EQ(ids, c.ids) << (c.text ? c.text : "null");
        if (c.trace) {
            EXPECT_TRUE(traces.Contains(c.trace)) << traces.Dump();
        }
    }
}

TEST(GetParameter, Cases) {
    struct Case {
        const char* target;
        int expected;
    };
    // The default of -7 comes back only when the parameter is absent; a value without leading
    // digits gives 0, and "12x" gives 12.
    const Case cases[] = {
        {"/update?revision-number=9", 9},     {"/update?revision-number=abc", 0},
        {"/update?revision-number=12x", 12},  {"/update", -7},
        {"/update?delta=3&revision-number=4", 4},
    };
    for (const Case& c : cases) {
        HttpRequest request;
        ASSERT_TRUE(request.url.Parse(c.target));
        EXPECT_EQ(HttpDmapRequestHandler::GetParameter(request, "revision-number", -7), c.expected) << c.target;
    }
}

TEST(SendTag, ContentTypeAndBody) {
    HttpRequest request;
    HttpResponse response(200, "OK", "HTTP/1.1");
    // The length of 8 keeps the four trailing zeros in the body.
    HttpDmapRequestHandler::SendTag(request, response, std::string("mstt\0\0\0\0", 8));
    EXPECT_EQ(response.Headers().GetOr("Content-Type", ""), "application/x-dmap-tagged");
    ASSERT_NE(response.GetBody(), nullptr);
    EXPECT_EQ(response.GetBody()->Length(), 8);
}

// Two logins in one millisecond and concurrent logins all get ids of their own.
TEST(Sessions, IdsAreUniqueAcrossThreads) {
    Sessions sessions;
    // Sized before any thread starts, so the references stay valid and each thread appends to its
    // own vector without a lock.
    std::vector<std::vector<uint32_t>> perThread(8);
    std::vector<std::thread> threads;
    for (auto& ids : perThread)
        threads.emplace_back([&sessions, &ids] {
            for (int i = 0; i < 125; ++i)
                ids.push_back(sessions.createNewSession());
        });
    for (auto& thread : threads)
        thread.join();
    // 8 threads with 125 logins each make 1000 ids; any id handed out twice would leave fewer in
    // the set.
    std::set<uint32_t> all;
    for (const auto& ids : perThread)
        all.insert(ids.begin(), ids.end());
    EXPECT_EQ(all.size(), 1000u);
    EXPECT_EQ(sessions.Count(), 1000u);

    const uint32_t first = *all.begin();
    sessions.deleteSession(first);
    EXPECT_EQ(sessions.Count(), 999u);
    sessions.deleteSession(first);  // not in the list: nothing changes
    EXPECT_EQ(sessions.Count(), 999u);
}

}  // namespace
