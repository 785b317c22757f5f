// The request handlers' shared conventions: query parameters, the URL form
// of names, the document writer, the style-sheet line and the content types
// of playlists.

#include "AppServerTestSupport.h"
#include "HttpRequestHandler.h"
#include "HttpXmlElement.h"
#include "TestConfig.h"

namespace {

using namespace appservertest;
using namespace std::string_literals;

// Builds a request by parsing nothing but a URL, since the tests here need only its url field. The
// query goes in still percent-encoded, so the rows below exercise the decoding as well as the
// lookup. An empty query leaves a bare "/Browse?".
HttpRequest RequestWithQuery(const std::string& query) {
    HttpRequest request;
    request.url.Parse("/Browse?" + query);
    return request;
}

// Each query is read three ways. The defaults 99 and -99 differ from each other and from the
// parsed results, so a fallback shows at once: "peerId=" falls back to them, while "peerId=abc" is
// present but holds no number and gives 0. Digits before other text still count, so "7x" is 7.
TEST(HttpRequestHandlerParameters, QueryFieldsAsTextAndNumbers) {
    struct Case {
        const char* query;
        const char* name;
        const char* text;  // GetParameter
        // No sign is accepted here: "-5" and a decoded "+5" both give 0. A value too large for 32
        // bits stops at 4294967295 instead of wrapping round.
        uint32_t unsignedValue;  // GetUParameter with the default 99
        // Takes a sign and stops at both ends of the range: 99999999999 gives 2147483647 and
        // -99999999999 gives the smallest int32_t. That smallest value is written as -2147483647 -
        // 1 because 2147483648 does not fit an int before the minus is applied.
        int32_t signedValue;     // GetParameter with the default -99
    } cases[] = {
        {"peerId=12", "peerId", "12", 12, 12},
        {"peerId=abc", "peerId", "abc", 0, 0},
        {"peerId=7x", "peerId", "7x", 7, 7},
        {"peerId=", "peerId", "", 99, -99},          // an empty value is no field
        {"=5&peerId=3", "peerId", "3", 3, 3},        // nor is an empty name
        {"PeerId=3", "peerId", "", 99, -99},         // names are case-sensitive
        {"a=1&a=2", "a", "1", 1, 1},                 // the first one counts
        {"format=&format=pls", "format", "pls", 0, 0},
        {"q=a+b%2Bc%26d", "q", "a b+c&d", 0, 0},     // decoded
        {"x=a=b", "x", "a=b", 0, 0},                 // a later "=" stays in the value
        {"count=-5", "count", "-5", 0, -5},
        {"count=%2B5", "count", "+5", 0, 5},
        {"count=+5", "count", " 5", 5, 5},        // "+" is a space
        {"n=99999999999", "n", "99999999999", 4294967295u, 2147483647},
        {"n=-99999999999", "n", "-99999999999", 0, -2147483647 - 1},
        {"", "peerId", "", 99, -99},
    };
    for (const Case& c : cases) {
        const HttpRequest request = RequestWithQuery(c.query);
        EXPECT_EQ(HttpRequestHandler::GetParameter(request, c.name), c.text) << c.query;
        EXPECT_EQ(HttpRequestHandler::GetUParameter(request, c.name, 99), c.unsignedValue) << c.query;
        EXPECT_EQ(HttpRequestHandler::GetParameter(request, c.name, -99), c.signedValue) << c.query;
    }
}

// Escaping works on bytes with lower-case hex digits, so the two UTF-8 bytes of an accented letter
// become "%c3%a9". A "/" stays, as do "&" and "+". The result therefore does not suit a query
// value, where "&" would end the field and "+" would be read as a space.
TEST(HttpRequestHandlerNames, UrlFormOfNames) {
    struct Case {
        std::string name;
        std::string encoded;
    } cases[] = {
        {"Road Trip", "Road%20Trip"},
        {"AC/DC", "AC/DC"},
        {"100%", "100%25"},
        {"a\"b<c>d\\e", "a%22b%3cc%3ed%5ce"},
        {"!?#[]{}|^`", "%21%3f%23%5b%5d%7b%7d%7c%5e%60"},
        {"&+=-._~'()*,;:@$", "&+=-._~'()*,;:@$"},
        {"Caf\xC3\xA9", "Caf%c3%a9"},
        {std::string("\t\x1f\x7f", 3), "%09%1f%7f"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HttpRequestHandler::EncodeName(c.name), c.encoded) << c.name;
}

// Nesting adds two spaces a level. An element with neither text nor children takes the short form,
// so an empty Title looks just like a bare Empty, while an empty attribute is still written out. A
// ">" is escaped in element text but stays as it is in an attribute value.
TEST(HttpXmlElementWriter, DeclarationIndentationAndShortEmptyElements) {
    HttpXmlElement root("Songs");
    root.SetAttribute("PeerId", "7");
    root.SetAttribute("ScreenName", "a\"b&c<d>");
    root.SetAttribute("Location", "");
    // AddChild returns the new child and AddText returns the element it was called on, so the
    // whole chain fills Song and nothing lands on root.
    root.AddChild("Song").AddText("DisplayTitle", "Rock & Roll <live>").AddText("Title", "").AddNumber("Id", 3);
    root.AddChild("Empty");
    // The text is compared whole, which also fixes the order of attributes and children and the
    // line break at the end.
    EXPECT_EQ(root.Serialize(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<Songs PeerId=\"7\" ScreenName=\"a&quot;b&amp;c&lt;d>\" Location=\"\">\n"
              "  <Song>\n"
              "    <DisplayTitle>Rock &amp; Roll &lt;live&gt;</DisplayTitle>\n"
              "    <Title/>\n"
              "    <Id>3</Id>\n"
              "  </Song>\n"
              "  <Empty/>\n"
              "</Songs>\n");
    HttpXmlElement alone("Peers");
    EXPECT_EQ(alone.Serialize(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Peers/>\n");
}

// A friend's texts may hold anything; the document stays well-formed and
// keeps what XML can carry.
TEST(HttpXmlElementWriter, TextsXmlCannotCarryDoNotBreakTheDocument) {
    HttpXmlElement root("Songs");
    // Tab and line feed are legal in XML, but a parser turns them into spaces inside an attribute
    // unless they are written as character references. The bell character is not allowed in XML
    // 1.0 even as a reference, so it has to be replaced.
    root.SetAttribute("ScreenName", "tab\tline\nbell\x07"s);
    // The s suffix keeps the literal's full length; without it the string would end at the NUL.
    // After the two control characters come a UTF-8 lead byte with no continuation, a byte UTF-8
    // never uses and a five-byte form it does not allow. The last two sequences are valid and must
    // come through unchanged.
    root.AddText("A", "nul\0 esc\x1b broken\xC3 \xFF over\xF8\x88\x80\x80\x80 caf\xC3\xA9 \xF0\x9F\x8E\xB5"s);
    const std::string text = root.Serialize();
    // Being well-formed is not enough, because a writer that dropped the texts would pass too. The
    // searches below pin what must be left of them.
    EXPECT_EQ(XmlLint(text), "") << text;
    // The bytes EF BF BD are U+FFFD, the replacement character. The quote after them shows that
    // nothing else follows the bell in the attribute.
    EXPECT_NE(text.find("tab&#x9;line&#xA;bell\xEF\xBF\xBD\""), std::string::npos) << text;
    EXPECT_NE(text.find("nul\xEF\xBF\xBD esc\xEF\xBF\xBD broken"), std::string::npos) << text;
    EXPECT_NE(text.find("caf\xC3\xA9 \xF0\x9F\x8E\xB5"), std::string::npos) << text;
    // The lone lead byte is replaced by itself: the space after it survives, and the bad byte
    // after that gets its own replacement.
    EXPECT_NE(text.find("broken\xEF\xBF\xBD \xEF\xBF\xBD"), std::string::npos) << text;
}

// A missing, empty or "html" format counts as the HTML form. The comparison is case-sensitive, so
// "HTML" leaves the document untouched, just as "xml" does.
TEST(HttpRequestHandlerStyleSheet, LineOnlyForTheHtmlForm) {
    const std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Peers>\n  <Peer/>\n</Peers>\n";
    // The line goes between the XML declaration and the root element, since a declaration must
    // come first in a document. It ends in "\r\n" although the rest of the document uses "\n".
    const std::string withLine = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<?xml-stylesheet type=\"text/xsl\" href=\"/Styles/Peers.xsl\"?>\r\n"
                                 "<Peers>\n  <Peer/>\n</Peers>\n";
    ScopedTestConfig config;
    struct Case {
        const char* query;
        bool line;
    } cases[] = {{"", true},          {"format=", true},     {"format=html", true}, {"format=xml", false},
                 {"format=pls", false}, {"format=json", false}, {"format=HTML", false}};
    for (const Case& c : cases) {
        const std::string result =
            HttpRequestHandler::WithStyleSheet(RequestWithQuery(c.query), document, "Peers", "Peers.xsl");
        EXPECT_EQ(result, c.line ? withLine : document) << c.query;
    }
}

// "format" is matched in lower case only and decides first: with "pls" or "m3u" a "ctype" has no
// effect. Otherwise "ctype" may replace the XSPF type, but the file name stays playlist.xspf. A
// value that is not a plain type/subtype is dropped whole, not trimmed: "text/html;charset=latin1"
// gives the default, not "text/html". A bare "+" and "%2B" must give the same type, although
// GetParameter reads a bare "+" as a space.
TEST(HttpRequestHandlerMimeTypes, PlaylistAnswers) {
    struct Case {
        const char* query;
        const char* type;
        const char* disposition;
    } cases[] = {
        {"format=pls", "audio/x-scpls; charset=\"utf-8\"", "inline; filename=playlist.pls"},
        {"format=m3u", "audio/x-mpegurl; charset=\"utf-8\"", "inline; filename=playlist.m3u"},
        {"", "application/xspf+xml; charset=\"utf-8\"", "inline; filename=playlist.xspf"},
        {"format=xspf", "application/xspf+xml; charset=\"utf-8\"", "inline; filename=playlist.xspf"},
        {"format=PLS", "application/xspf+xml; charset=\"utf-8\"", "inline; filename=playlist.xspf"},
        {"ctype=text/xspf+xml", "text/xspf+xml; charset=\"utf-8\"", "inline; filename=playlist.xspf"},
        {"ctype=text/xspf%2Bxml", "text/xspf+xml; charset=\"utf-8\"", "inline; filename=playlist.xspf"},
        {"format=pls&ctype=application/xspf+xml", "audio/x-scpls; charset=\"utf-8\"", "inline; filename=playlist.pls"},
        // Only a plain type/subtype is taken.
        {"ctype=text/plain%0d%0aX-Evil:%201", "application/xspf+xml; charset=\"utf-8\"", "inline; filename=playlist.xspf"},
        {"ctype=text/html;charset=latin1", "application/xspf+xml; charset=\"utf-8\"", "inline; filename=playlist.xspf"},
        {"ctype=a/b/c", "application/xspf+xml; charset=\"utf-8\"", "inline; filename=playlist.xspf"},
        {"ctype=/xml", "application/xspf+xml; charset=\"utf-8\"", "inline; filename=playlist.xspf"},
        {"ctype=text/", "application/xspf+xml; charset=\"utf-8\"", "inline; filename=playlist.xspf"},
        {"ctype=caf%C3%A9/x", "application/xspf+xml; charset=\"utf-8\"", "inline; filename=playlist.xspf"},
        {"ctype=audio/x-ms_wax.v1!%23$%26^", "audio/x-ms_wax.v1!#$&^; charset=\"utf-8\"",
         "inline; filename=playlist.xspf"},
    };
    for (const Case& c : cases) {
        // Each row gets a fresh response, so a header set for one row cannot satisfy the checks of
        // the next.
        HttpResponse response(200, "OK", "HTTP/1.1");
        HttpRequestHandler::SetResponseMimeType(RequestWithQuery(c.query), response);
        EXPECT_EQ(response.Headers().GetOr("Content-Type"), c.type) << c.query;
        EXPECT_FALSE(response.Headers().Has("Content-Encoding")) << c.query;
        EXPECT_EQ(response.Headers().GetOr("Content-Disposition"), c.disposition) << c.query;
    }
}

}  // namespace
