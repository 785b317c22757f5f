// The rendezvous payload: the id big-endian, two texts each ended by one zero
// byte, and nothing after the second.

#include "RendezVousPayload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Passes the size explicitly because the payload contains zero bytes, at which a plain C string
// would end.
std::string bytesOf(const RendezVousPayload& payload) {
    return std::string(reinterpret_cast<const char*>(payload.GetBuffer()), payload.GetBufferSize());
}

// Four id bytes and one ending zero for each empty text make the shortest valid payload, 6 bytes.
TEST(RendezVousPayload, EmptyTextsMakeSixZeroBytes) {
    const RendezVousPayload built("", "", 0);
    EXPECT_TRUE(built.IsValid());
    EXPECT_EQ(bytesOf(built), std::string(6, '\0'));
    const RendezVousPayload parsed(built.GetBuffer(), built.GetBufferSize());
    EXPECT_TRUE(parsed.IsValid());
    EXPECT_EQ(parsed.GetId(), 0u);
    EXPECT_EQ(parsed.GetLocation(), "");
    EXPECT_EQ(parsed.GetPeerName(), "");
}

TEST(RendezVousPayload, BuiltBytesRoundTrip) {
    const RendezVousPayload built("Kitchen", "alice", 0xDEADBEEF);
    const std::string bytes = bytesOf(built);
    // The length 18 is 4 for the id, 7 + 1 for the location and 5 + 1 for the name. Without it the
    // string would stop at the zero after "Kitchen".
    EXPECT_EQ(bytes, std::string("\xDE\xAD\xBE\xEF" "Kitchen\0alice\0", 18));
    EXPECT_EQ(bytes.size(), 6u + 7u + 5u);
    const RendezVousPayload parsed(bytes.data(), bytes.size());
    ASSERT_TRUE(parsed.IsValid());
    EXPECT_EQ(parsed.GetId(), 0xDEADBEEFu);
    EXPECT_EQ(parsed.GetLocation(), "Kitchen");
    EXPECT_EQ(parsed.GetPeerName(), "alice");
    // A parsed payload must give back the very bytes it was read from, not only equal fields.
    EXPECT_EQ(bytesOf(parsed), bytes);
}

TEST(RendezVousPayload, NullTextsCountAsEmpty) {
    const RendezVousPayload built(nullptr, nullptr, 7);
    // The id 7 stands in the last of its four bytes, which pins the big-endian order.
    EXPECT_EQ(bytesOf(built), std::string("\0\0\0\x07\0\0", 6));
}

TEST(RendezVousPayload, ParsingTable) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
        uint32_t id;
        const char* location;
        const char* peerName;
    };
    // The rows circle the limit of 6 bytes: seven zeros fail although the extra byte is itself
    // zero, and four fail because both endings are absent. In the last row, 4 + 4 + 1 + 1 + 1 = 11
    // bytes, and the texts need not be valid UTF-8.
    const Case cases[] = {
        {"six zero bytes", std::string(6, '\0'), true, 0, "", ""},
        {"one byte after the second zero byte", std::string(6, '\0') + "x", false, 0, "", ""},
        {"a zero byte after the second zero byte", std::string(7, '\0'), false, 0, "", ""},
        {"three bytes", std::string(3, '\0'), false, 0, "", ""},
        {"empty", std::string(), false, 0, "", ""},
        {"the id alone", std::string(4, '\0'), false, 0, "", ""},
        {"the location not ended", std::string("\0\0\0\1home", 8), false, 0, "", ""},
        {"second zero byte missing", std::string("\0\0\0\1home\0bob", 12), false, 0, "", ""},
        {"texts with any other bytes", std::string("\x01\x02\x03\x04\xC3\xA9t\xE9\0\xFF\0", 11),
         true, 0x01020304, "\xC3\xA9t\xE9", "\xFF"},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since the checks below are shared by all rows.
        SCOPED_TRACE(c.name);
        // An exact-size copy, so a read past the end is caught by the sanitizer.
        const std::vector<char> exact(c.bytes.begin(), c.bytes.end());
        const RendezVousPayload parsed(exact.data(), exact.size());
        EXPECT_EQ(parsed.IsValid(), c.valid);
        // In rows marked invalid, the id and text columns are only fillers and are not compared.
        if (!c.valid)
            continue;
        EXPECT_EQ(parsed.GetId(), c.id);
        EXPECT_EQ(parsed.GetLocation(), c.location);
        EXPECT_EQ(parsed.GetPeerName(), c.peerName);
    }
}

}  // namespace
