#include "HttpUrl.h"

#include <gtest/gtest.h>

namespace {

TEST(HttpUrlCoding, DecodesEscapesAndKeepsBrokenOnes) {
    struct Case {
        const char* in;
        bool plus;
        const char* out;
    } cases[] = {
        {"/a%20b", false, "/a b"},      {"%2Fx%2f", false, "/x/"},  {"a+b", false, "a+b"},
        {"a+b", true, "a b"},           {"%", false, "%"},          {"%4", false, "%4"},
        {"%zz%41", false, "%zzA"},
        {"caf%C3%A9", false, "café"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HttpUrlCoding::PercentDecode(c.in, c.plus), std::string(c.out)) << c.in;
    EXPECT_EQ(HttpUrlCoding::PercentDecode("%00x"), std::string("\0x", 2));
}

TEST(HttpUrlCoding, EncodesAllButUnreservedAndKept) {
    EXPECT_EQ(HttpUrlCoding::PercentEncode("a b/c~d_e.f-g&é"), "a%20b%2Fc~d_e.f-g%26%C3%A9");
    EXPECT_EQ(HttpUrlCoding::PercentEncode("/x y/z", "/"), "/x%20y/z");
}

TEST(HttpUrl, ParsesUrlsAndTargets) {
    struct Case {
        const char* in;
        bool ok;
        const char* host;
        uint16_t port;
        const char* path;
        const char* query;
    } cases[] = {
        {"http://example.test/a/b?x=1&y=2", true, "example.test", 80, "/a/b", "x=1&y=2"},
        {"HTTP://127.0.0.1:8080", true, "127.0.0.1", 8080, "/", ""},
        {"http://h:65535?q", true, "h", 65535, "/", "q"},
        {"http://[::1]/ev", true, "[::1]", 80, "/ev", ""},
        {"http://[::1]:8080/ev", true, "[::1]", 8080, "/ev", ""},
        {"http://[::1]:/ev", false, "", 0, "/", ""},
        {"http://[::80/ev", false, "", 0, "/", ""},
        {"http://a:b:80/", false, "", 0, "/", ""},
        {"http://[a]]/", false, "", 0, "/", ""},
        {"/path%20x?a=b#frag", true, "", 0, "/path%20x", "a=b"},
        {"http://h:0/", false, "", 0, "/", ""},
        {"http://h:65536/", false, "", 0, "/", ""},
        {"http://h:12a/", false, "", 0, "/", ""},
        {"http:///x", false, "", 0, "/", ""},
        {"http://user@h/x", false, "", 0, "/", ""},
        {"ftp://h/x", false, "", 0, "/", ""},
        {"x/y", false, "", 0, "/", ""},
    };
    for (const Case& c : cases) {
        HttpUrl url;
        ASSERT_EQ(url.Parse(c.in), c.ok) << c.in;
        if (!c.ok)
            continue;
        EXPECT_EQ(url.host, c.host) << c.in;
        EXPECT_EQ(url.port, c.port) << c.in;
        EXPECT_EQ(url.path, c.path) << c.in;
        EXPECT_EQ(url.query, c.query) << c.in;
        // What is written reads back the same.
        HttpUrl again;
        EXPECT_TRUE(again.Parse(url.ToString())) << c.in;
        EXPECT_EQ(again.ToString(), url.ToString()) << c.in;
    }
    HttpUrl url;
    ASSERT_TRUE(url.Parse("http://h:81/p?q=1"));
    EXPECT_EQ(url.ToString(), "http://h:81/p?q=1");
    EXPECT_EQ(url.Target(), "/p?q=1");
}

TEST(HttpQuery, PairsInOrderDecoded) {
    HttpQuery query("peerId=12&name=a+b%26c&empty=&flag&&peerId=13&%3D=%3D");
    ASSERT_EQ(query.Fields().size(), 6u);
    EXPECT_EQ(query.GetOr("peerId"), "12");
    EXPECT_EQ(query.GetOr("name"), "a b&c");
    ASSERT_NE(query.Get("empty"), nullptr);
    EXPECT_EQ(*query.Get("empty"), "");
    ASSERT_NE(query.Get("flag"), nullptr);
    EXPECT_EQ(query.GetOr("="), "=");
    EXPECT_EQ(query.Get("missing"), nullptr);
    EXPECT_EQ(query.GetOr("missing", "fallback"), "fallback");
    EXPECT_EQ(HttpQuery(query.ToString()).Fields(), query.Fields());
}

}  // namespace
