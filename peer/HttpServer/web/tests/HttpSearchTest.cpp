// "/Search": a friend's songs by album, artist or title text.

#include "AppServerTestSupport.h"

namespace {

using namespace appservertest;

// Gives each test a running server and one friend, frank, with six songs whose texts overlap in
// chosen ways. Search sends a query for that friend over HTTP, and Attribute picks single values
// out of the returned document.
class SearchTest : public AppServerTest {
protected:
    void SetUp() override {
        Start();
        Merge({Listed("bob", "Den", 1), Listed("carol", "Loft", 1), Listed("dave", "Barn", 1),
               Listed("erin", "Attic", 1), Listed("frank", "Cellar", 1)});
        // The songs are built to tell the sort keys apart. Opener has the higher id but the lower
        // track number on "Live at Home", so it must come before Intro. "the band" and "The Band"
        // match the same search but sort differently, and "Alive" and "The Bandits" hold the
        // search texts inside longer words.
        Send(MakeDelta(frank, kSignature, 0, 5,
                       Adding({Track(1, "Intro", "The Band", "Live at Home", "Rock", 2),
                               Track(2, "Opener", "the band", "Live at Home", "Rock", 1),
                               Track(3, "Studio Cut", "The Band", "Studio", "Rock", 1),
                               Track(4, "Cover", "Other Band", "Live Again", "Rock", 1),
                               Track(5, "Encore", "The Bandits", "Alive", "Rock", 1),
                               Track(6, "Anthem", "Choir", "Live, Loud", "Rock", 3)})));
    }
    // The friend's id goes in front, so the query may hold several fields of its own. A second
    // peerId in it changes nothing, because the first one counts.
    Answer Search(const std::string& query, const std::string& headers = "Host: 127.0.0.1:8087\r\n") {
        return Fetch("/Search?peerId=" + std::to_string(frankId) + "&" + query, headers);
    }
    // The leading space in the key keeps "Container" from matching the end of "DisplayContainer".
    // The value is returned as written, with its escapes still in place, and "(none)" tells a
    // missing attribute from an empty one.
    static std::string Attribute(const std::string& document, const std::string& name) {
        const std::string key = " " + name + "=\"";
        const size_t at = document.find(key);
        if (at == std::string::npos)
            return "(none)";
        const size_t from = at + key.size();
        return document.substr(from, document.find('"', from) - from);
    }

    const Peer frank{"frank", "Cellar"};
    // Computed from frank, so it has to stay declared after it: members are initialized in the
    // order of their declaration.
    const uint32_t frankId = ClientCache::HashPeer(frank);
};

// Both texts must match. Encore passes because "The Bandits" contains "the band" and "Alive"
// contains "live"; Cover fails because "Other Band" does not contain "the band". The album key
// comes last, so it sets the order: Alive, then Live at Home by track number.
TEST_F(SearchTest, ArtistAndAlbumTogether) {
    const Answer answer = Search("artist=the%20band&album=live");
    EXPECT_EQ(answer.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(ElementTexts(answer.body, "DisplayTitle"), (std::vector<std::string>{"Encore", "Opener", "Intro"}))
        << answer.body;
    EXPECT_EQ(Attribute(answer.body, "SearchTerm"), "live");
    EXPECT_EQ(Attribute(answer.body, "DisplayContainer"), "Search Songs");
    EXPECT_NE(answer.body.find("<?xml-stylesheet type=\"text/xsl\" href=\"/Styles/Songs.xsl\"?>\r\n<Songs"),
              std::string::npos)
        << answer.body;
    EXPECT_EQ(XmlLint(answer.body), "");
}

// Each key's order and term; the last search key decides them.
TEST_F(SearchTest, KeysOrdersAndTerms) {
    struct Case {
        std::string query;
        std::vector<std::string> titles;
        std::string term;
    };
    // For "album=live" the byte order of the albums is Alive, Live Again, Live at Home, then
    // "Live, Loud": "A" sorts before "a", and a space before a comma. By artist, "The Band" and
    // "The Bandits" come before "the band" for the same reason. When "song" is given twice, the
    // term is the later one, unlike GetParameter, which takes the first. The quoted text in the
    // last row is looked up literally and finds nothing.
    const Case cases[] = {
        // The text matches in any case of ASCII letters; the order is by bytes.
        {"album=live", {"Encore", "Cover", "Opener", "Intro", "Anthem"}, "live"},
        {"album=live&artist=the+band", {"Intro", "Encore", "Opener"}, "the band"},
        {"artist=band", {"Cover", "Intro", "Studio Cut", "Encore", "Opener"}, "band"},
        {"song=o", {"Cover", "Encore", "Intro", "Opener", "Studio Cut"}, "o"},
        {"song=o&song=cut", {"Studio Cut"}, "cut"},
        {"album=Live%2C%20Loud", {"Anthem"}, "Live, Loud"},
        // Pieces that do not split into a key and a value count for nothing.
        {"album=live&artist==band&=x&song", {"Encore", "Cover", "Opener", "Intro", "Anthem"}, "live"},
        {"Album=live&album=alive", {"Encore"}, "alive"},
        {"album='%20or%201%3D1%20--", {}, "' or 1=1 --"},
    };
    for (const Case& c : cases) {
        const Answer answer = Search("format=xml&" + c.query);
        EXPECT_EQ(ElementTexts(answer.body, "DisplayTitle"), c.titles) << c.query;
        EXPECT_EQ(Attribute(answer.body, "SearchTerm"), c.term) << c.query;
        EXPECT_EQ(answer.body.find("xml-stylesheet"), std::string::npos) << c.query;
    }
}

// A search that names nothing to look for, or a form it does not write
// (JSON, a format in other letter case), is a bad request with a short text
// saying so, not an empty success.
TEST_F(SearchTest, FormatsAndRefusals) {
    struct Case {
        std::string query;
        std::string contentType;  // empty: refused
    };
    const Case cases[] = {
        {"format=json&album=live", ""},
        {"format=xml", ""},
        {"format=m3u&peerId=2", ""},
        {"format=XML&album=live", ""},
        {"format=html&album=live", "text/xml; charset=\"utf-8\""},
        {"format=m3u&album=live", "audio/x-mpegurl; charset=\"utf-8\""},
        {"format=pls&album=live", "audio/x-scpls; charset=\"utf-8\""},
        {"format=xspf&album=live", "application/xspf+xml; charset=\"utf-8\""},
    };
    for (const Case& c : cases) {
        const Answer answer = Search(c.query);
        if (c.contentType.empty()) {
            EXPECT_EQ(answer.statusLine, "HTTP/1.1 400 Bad Request") << c.query;
            // The expected text comes from HttpOutcomeOf, so rewording the message there does not
            // break this test.
            EXPECT_EQ(answer.body, HttpOutcomeOf(HttpOutcome::kBadRequest).body) << c.query;
            EXPECT_NE(answer.head.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos)
                << c.query << answer.raw;
        } else {
            EXPECT_EQ(answer.statusLine, "HTTP/1.1 200 OK") << c.query;
            EXPECT_NE(answer.head.find("Content-Type: " + c.contentType + "\r\n"), std::string::npos)
                << c.query << "\n" << answer.raw;
        }
    }
    const Answer m3u = Search("format=m3u&artist=the%20band&album=live");
    const std::string play = "http://127.0.0.1:8087/Play/" + std::to_string(frankId) + "/";
    // The same search as in ArtistAndAlbumTogether, so the playlist must hold the same three songs
    // in the same order: ids 5, 2 and 1.
    EXPECT_EQ(httptest::CountOf(m3u.body, play), 3u) << m3u.body;
    EXPECT_LT(m3u.body.find(play + "5"), m3u.body.find(play + "2")) << m3u.body;
    EXPECT_LT(m3u.body.find(play + "2"), m3u.body.find(play + "1")) << m3u.body;
}

TEST_F(SearchTest, PagesAndShuffle) {
    // start counts from zero. The full order begins Encore, Cover, Opener, so start=1 with count=2
    // skips Encore and returns the next two.
    Answer answer = Search("format=xml&album=live&start=1&count=2");
    EXPECT_EQ(ElementTexts(answer.body, "DisplayTitle"), (std::vector<std::string>{"Cover", "Opener"}));
    answer = Search("format=xml&album=live&shuffle=1");
    std::vector<std::string> titles = ElementTexts(answer.body, "DisplayTitle");
    // A shuffled order cannot be predicted, so the titles are sorted before comparing. This shows
    // that no song is lost or repeated, not that the order changed.
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"Anthem", "Cover", "Encore", "Intro", "Opener"}));
}

TEST_F(SearchTest, WithoutAFriendIsRefused) {
    // Calls Fetch directly because Search would add the peerId. A missing friend is answered with
    // 404, while a missing search key gives 400.
    const Answer answer = Fetch("/Search?album=live");
    EXPECT_EQ(answer.statusLine, "HTTP/1.1 404 File Not Found");
    EXPECT_EQ(answer.body, HttpOutcomeOf(HttpOutcome::kNotFound).body);
    // "/Search" is an exact entry.
    EXPECT_EQ(Fetch("/Search/x?album=live&peerId=" + std::to_string(frankId)).statusLine, "HTTP/1.1 404 File Not Found");
}

}  // namespace
