// The browse pages over a real catalogue cache: the friends, a friend's
// containers, the lists, the song lists with their order and page window,
// and the shipped style sheets applied to each document.

#include "AppServerTestSupport.h"

#include <algorithm>

namespace {

using namespace appservertest;

using BrowsePages = AppServerTest;

// The "Peer" element of the friend in the friends page.
std::string PeerElement(const std::string& page, const std::string& screenName) {
    const size_t name = page.find("<ScreenName>" + screenName + "</ScreenName>");
    if (name == std::string::npos)
        return std::string();
    const size_t start = page.rfind("<Peer>", name);
    return page.substr(start, page.find("</Peer>", name) - start);
}

TEST_F(BrowsePages, FriendsWithTheirCountsAndCompletion) {
    const Answer answer = Fetch("/Browse?format=xml");
    ASSERT_EQ(answer.statusLine, "HTTP/1.1 200 OK");
    EXPECT_NE(answer.head.find("Content-Type: text/xml; charset=\"utf-8\"\r\n"), std::string::npos) << answer.head;
    EXPECT_EQ(answer.head.find("Content-Encoding"), std::string::npos) << answer.head;
    // By screen name.
    const std::vector<std::string> names = ElementTexts(answer.body, "ScreenName");
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << answer.body;
    struct Case {
        const char* name;
        uint32_t id;
        const char* location;
        int songs;
        const char* completion;
    } cases[] = {
        {"bob", bobId, "Den", 4, "100"},     // advertises nothing
        {"carol", carolId, "Loft", 4, "100"},
        {"dave", daveId, "Barn", 0, "100"},
        {"erin", erinId, "Attic", 100, "25"},  // 100 of the 400 advertised
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PeerElement(answer.body, c.name),
                  "<Peer>\n    <Id>" + std::to_string(c.id) + "</Id>\n    <ScreenName>" + c.name +
                      "</ScreenName>\n    <Location>" + c.location + "</Location>\n    <SongCount>" +
                      std::to_string(c.songs) + "</SongCount>\n    <PhotoCount>0</PhotoCount>\n    <Completion>" +
                      c.completion + "</Completion>\n  ")
            << answer.body;
    }
}

TEST_F(BrowsePages, ContainersOfAFriend) {
    struct Case {
        uint32_t peerId;
        std::vector<std::string> displayNames;
        std::vector<std::string> names;
        std::vector<std::string> counts;
    } cases[] = {
        // The first list in name order (Chill) is not offered.
        {bobId,
         {"All Albums", "All Artists", "All Genres", "All Songs", "All Photos", "Jazz", "Rock"},
         {"All Albums", "All Artists", "All Genres", "All Songs", "All Photos", "Jazz", "Rock"},
         {"2", "2", "2", "4", "0", "2", "2"}},
        // A name with "/" and a space: the URL form keeps the "/".
        {carolId,
         {"All Albums", "All Artists", "All Genres", "All Songs", "All Photos", "Party Mix", "Road/Trip"},
         {"All Albums", "All Artists", "All Genres", "All Songs", "All Photos", "Party%20Mix", "Road/Trip"},
         {"1", "1", "1", "4", "0", "2", "2"}},
        {daveId,
         {"All Albums", "All Artists", "All Genres", "All Songs", "All Photos"},
         {"All Albums", "All Artists", "All Genres", "All Songs", "All Photos"},
         {"0", "0", "0", "0", "0"}},
    };
    for (const Case& c : cases) {
        const Answer answer = Fetch(With("/Browse/Containers?format=xml", c.peerId));
        EXPECT_EQ(ElementTexts(answer.body, "DisplayName"), c.displayNames) << answer.body;
        EXPECT_EQ(ElementTexts(answer.body, "Name"), c.names) << answer.body;
        EXPECT_EQ(ElementTexts(answer.body, "Count"), c.counts) << answer.body;
        const std::vector<std::string> types = ElementTexts(answer.body, "ContainerType");
        ASSERT_GE(types.size(), 5u);
        EXPECT_EQ(std::vector<std::string>(types.begin(), types.begin() + 5),
                  (std::vector<std::string>{"Albums", "Artists", "Genres", "Songs", "Photos"}));
        EXPECT_TRUE(std::all_of(types.begin() + 5, types.end(), [](const std::string& t) { return t == "Songs"; }));
    }
    // The list's name as given finds it again: the path's pieces are rejoined.
    const Answer trip = Fetch(With("/Browse/Container/Road/Trip?format=xml", carolId));
    EXPECT_NE(trip.body.find("DisplayContainer=\"Road/Trip\" Container=\"Road/Trip\""), std::string::npos)
        << trip.body;
    EXPECT_EQ(ElementTexts(trip.body, "DisplayTitle"), (std::vector<std::string>{"Track 12", "Track 13"}));
}

TEST_F(BrowsePages, ArtistsAlbumsAndGenres) {
    const Answer artists = Fetch(With("/Browse/Container/All%20Artists?format=xml", bobId));
    EXPECT_EQ(ElementTexts(artists.body, "DisplayName"), (std::vector<std::string>{"Miles", "Zeppelin"}))
        << artists.body;
    EXPECT_EQ(ElementTexts(artists.body, "Count"), (std::vector<std::string>{"2", "2"}));
    const Answer albums = Fetch(With("/Browse/Container/All%20Albums?format=xml", bobId));
    EXPECT_NE(albums.body.find("<Album>\n    <DisplayArtist>Miles</DisplayArtist>\n    <Artist>Miles</Artist>\n"
                               "    <DisplayTitle>Kind</DisplayTitle>\n    <Title>Kind</Title>\n"
                               "    <Count>2</Count>\n  </Album>"),
              std::string::npos)
        << albums.body;
    const Answer genres = Fetch(With("/Browse/Container/All%20Genres?format=xml", carolId));
    EXPECT_NE(genres.body.find("<Genres PeerId=\"" + std::to_string(carolId) +
                               "\" ScreenName=\"carol\" Location=\"Loft\">\n  <Genre>\n    <DisplayName>Pop"
                               "</DisplayName>\n    <Name>Pop</Name>\n    <Count>4</Count>\n  </Genre>\n</Genres>"),
              std::string::npos)
        << genres.body;
}

TEST_F(BrowsePages, SongDocument) {
    const Answer answer = Fetch(With("/Browse/Artist/Zeppelin?format=xml", bobId));
    // By album, then track number.
    EXPECT_EQ(ElementTexts(answer.body, "Id"), (std::vector<std::string>{"4", "3"})) << answer.body;
    EXPECT_NE(answer.body.find("<Songs PeerId=\"" + std::to_string(bobId) +
                               "\" ScreenName=\"bob\" Location=\"Den\" DisplayContainer=\"Zeppelin\" "
                               "Container=\"Zeppelin\">\n"),
              std::string::npos)
        << answer.body;
    EXPECT_NE(answer.body.find("  <Song>\n    <DisplayTitle>Caf\xC3\xA9 &lt;Noir&gt;</DisplayTitle>\n"
                               "    <Title>Caf%c3%a9%20%3cNoir%3e</Title>\n"
                               "    <DisplayArtist>Zeppelin</DisplayArtist>\n    <Artist>Zeppelin</Artist>\n"
                               "    <DisplayGenre>Rock</DisplayGenre>\n    <Genre>Rock</Genre>\n"
                               "    <DisplayAlbum>IV</DisplayAlbum>\n    <Album>IV</Album>\n"
                               "    <TrackNumber>2</TrackNumber>\n    <Size>4000004</Size>\n    <Id>4</Id>\n"
                               "  </Song>\n"),
              std::string::npos)
        << answer.body;
    // A title with a space in its URL form.
    const Answer mix = Fetch(With("/Browse/Container/Party%20Mix?format=xml", carolId));
    EXPECT_NE(mix.body.find("DisplayContainer=\"Party Mix\" Container=\"Party%20Mix\""), std::string::npos);
}

// Every page is well-formed; the default form has the style-sheet line just
// before the root's start tag, and the shipped sheet renders it naming the
// friend and what it lists.
TEST_F(BrowsePages, EveryDocumentRendersWithItsStyleSheet) {
    struct Case {
        std::string target;
        std::string root;
        std::string sheet;
        std::vector<std::string> shown;
    } cases[] = {
        {"/Browse", "Peers", "Peers.xsl", {"bob", "carol", "erin", "Attic"}},
        {With("/Browse/Containers", carolId), "Containers", "Containers.xsl",
         {"carol", "All Albums", "Party Mix", "Road/Trip", "/Browse/Container/Road/Trip?peerId="}},
        {With("/Browse/Container/All%20Artists", bobId), "Artists", "Artists.xsl", {"bob", "Miles", "Zeppelin"}},
        {With("/Browse/Container/All%20Albums", bobId), "Albums", "Albums.xsl", {"bob", "Kind", "IV"}},
        {With("/Browse/Container/All%20Genres", bobId), "Genres", "Genres.xsl", {"bob", "Jazz", "Rock"}},
        {With("/Browse/Container/All%20Songs", bobId), "Songs", "Songs.xsl",
         {"bob", "So What", "Rock &amp; Roll", "Caf\xC3\xA9 &lt;Noir&gt;"}},
        {With("/Browse/Artist/Miles", bobId), "Songs", "ArtistSongs.xsl", {"bob", "So What", "Freddie"}},
        {With("/Browse/Album/IV", bobId), "Songs", "Album.xsl", {"bob", "Rock &amp; Roll"}},
        {With("/Browse/Genre/Jazz", bobId), "Songs", "GenreSongs.xsl", {"bob", "So What", "Freddie"}},
        {With("/Browse/Container/Road/Trip", carolId), "Songs", "ContainerSongs.xsl",
         {"carol", "Track 12", "Track 13", "/Playlist/Container/Road/Trip?peerId="}},
    };
    TempFolder folder("halvane-appsheets");
    for (const Case& c : cases) {
        const Answer answer = Fetch(c.target);
        EXPECT_EQ(XmlLint(answer.body), "") << c.target << "\n" << answer.body;
        const std::string line = "<?xml-stylesheet type=\"text/xsl\" href=\"/Styles/" + c.sheet + "\"?>\r\n<" + c.root;
        EXPECT_EQ(answer.body.find(line), answer.body.find('\n') + 1) << c.target << "\n" << answer.body;
        const std::string document = folder.File("page.xml");
        ASSERT_TRUE(WriteTextFile(document, answer.body));
        std::string html;
        const int status = RunProgram({"xsltproc", "--nonet", StyleSheet(c.sheet), document}, "", &html);
        EXPECT_EQ(status, 0) << c.sheet << "\n" << html;
        for (const std::string& text : c.shown)
            EXPECT_NE(html.find(text), std::string::npos) << c.sheet << " lacks " << text << "\n" << html;
    }
}

TEST_F(BrowsePages, ScriptsBaseFromTheConfiguration) {
    _server.reset();
    Close();
    Start("<HttpServerScriptsBase>/Skin</HttpServerScriptsBase>");
    const Answer answer = Fetch("/Browse");
    EXPECT_NE(answer.body.find("<?xml-stylesheet type=\"text/xsl\" href=\"/Skin/Peers.xsl\"?>\r\n<Peers"),
              std::string::npos)
        << answer.body;
    // Sheets of another base are not this program's to apply: a browser
    // gets the same document.
    const Answer browser = Fetch("/Browse", "Host: 127.0.0.1\r\nAccept: text/html\r\n");
    EXPECT_EQ(browser.body, answer.body);
}

// The "All Albums" playlist in album and track order, or shuffled.
TEST_F(BrowsePages, ShuffleOrAlbumOrder) {
    auto titles = [&](const std::string& query) {
        return ElementTexts(Fetch(With("/Playlist/Container/All%20Albums?format=xspf" + query, erinId)).body,
                            "title");
    };
    std::vector<std::string> expected;
    for (uint32_t i = 0; i < 100; ++i)
        expected.push_back("Song " + std::to_string(100 + (i * 37) % 100));
    EXPECT_EQ(titles(""), expected);
    EXPECT_EQ(titles("&shuffle=0"), expected);
    // Each shuffled list holds every song; 100 songs in album order by
    // chance twice in a row does not happen.
    std::vector<std::string> first = titles("&shuffle=1");
    std::vector<std::string> second = titles("&shuffle=1");
    EXPECT_TRUE(first != expected || second != expected);
    std::sort(first.begin(), first.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(first, expected);
}

TEST_F(BrowsePages, PageWindow) {
    struct Case {
        const char* query;
        std::vector<std::string> ids;
    } cases[] = {
        {"&count=2", {"4", "2"}},                // by name: Caf..., Freddie, Rock..., So What
        {"&count=2&start=1", {"2", "3"}},
        {"&count=0&start=1", {"4", "2", "3", "1"}},  // no window at all
        {"&count=-3", {"4", "2", "3", "1"}},
        {"&count=10&start=3", {"1"}},
    };
    for (const Case& c : cases) {
        const Answer answer = Fetch(With(std::string("/Browse/Container/All%20Songs?format=xml") + c.query, bobId));
        EXPECT_EQ(ElementTexts(answer.body, "Id"), c.ids) << c.query;
    }
}

// Answers without a list: an unknown friend, a list nobody has and a path
// without a name are not found; the all-songs playlist of a friend with no
// songs is empty.
TEST_F(BrowsePages, EmptyAnswers) {
    {
        const Answer answer = Fetch("/Browse/Containers?format=xml&peerId=12345");
        EXPECT_EQ(answer.statusLine, "HTTP/1.1 404 File Not Found") << answer.body;
        EXPECT_EQ(answer.body.find("<Containers"), std::string::npos) << answer.body;
    }
    const char* unknownTargets[] = {"/Browse/Container/Unknown", "/Playlist/Container/Unknown", "/Browse/Artist",
                                    "/Browse/Artists", "/Playlist/Genre/"};
    for (const char* target : unknownTargets) {
        const Answer answer = Fetch(With(target, bobId));
        EXPECT_EQ(answer.statusLine, "HTTP/1.1 404 File Not Found") << target;
        EXPECT_EQ(answer.body, HttpOutcomeOf(HttpOutcome::kNotFound).body) << target;
    }
    const Answer noSongs = Fetch(With("/Playlist/Container/All%20Songs?format=m3u", daveId));
    EXPECT_EQ(noSongs.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(noSongs.body, "");
    const Answer nobody = Fetch(With("/Playlist/Artist/Nobody?format=m3u", bobId));
    EXPECT_EQ(nobody.body, "#EXTM3U\r\n");
}

// What a browser sends first; programs and players send "*/*" or nothing.
const char kBrowserAccept[] =
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,*/*;q=0.8\r\n";

// A browser gets each page made on the server from the same document and
// sheet: HTML, the friend and the page's rows, no style-sheet line left.
TEST_F(BrowsePages, BrowsersGetHtmlPages) {
    struct Case {
        std::string target;
        std::vector<std::string> shown;
    } cases[] = {
        {"/", {"<title>Friends - Halvane Media</title>", ">bob</a>", ">carol</a>", ">erin</a>"}},
        {"/Browse", {"<title>Friends - Halvane Media</title>", "/Browse/Containers?peerId=" + std::to_string(bobId)}},
        {With("/Browse/Containers", carolId), {">Party Mix", "/Browse/Container/Road/Trip?peerId="}},
        {With("/Browse/Container/All%20Artists", bobId), {">Miles</a>", ">Zeppelin</a>"}},
        {With("/Browse/Container/All%20Songs", bobId),
         {"Rock &amp; Roll", "Caf\xC3\xA9 &lt;Noir&gt;", "href=\"/Play/" + std::to_string(bobId) + "/4\"", "3.8 MB"}},
        {With("/Browse/Album/IV", bobId), {"Rock &amp; Roll"}},
        {With("/Search?album=Kind", bobId), {"So What", "Freddie"}},
    };
    for (const Case& c : cases) {
        const Answer answer = Fetch(c.target, std::string("Host: 127.0.0.1\r\n") + kBrowserAccept);
        EXPECT_EQ(answer.statusLine, "HTTP/1.1 200 OK") << c.target;
        EXPECT_NE(answer.head.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos) << answer.head;
        EXPECT_NE(answer.head.find("Vary: Accept\r\n"), std::string::npos) << answer.head;
        EXPECT_EQ(answer.body.rfind("<!DOCTYPE html", 0), 0u) << c.target << "\n" << answer.body;
        EXPECT_EQ(answer.body.find("xml-stylesheet"), std::string::npos) << answer.body;
        for (const std::string& text : c.shown)
            EXPECT_NE(answer.body.find(text), std::string::npos) << c.target << " lacks " << text << "\n" << answer.body;
    }
}

// Whoever does not ask for HTML, or asks for the XML by name, gets the
// documents exactly as programs always did.
TEST_F(BrowsePages, ProgramsGetTheDocuments) {
    const std::string targets[] = {"/Browse", With("/Browse/Containers", bobId),
                                   With("/Browse/Container/All%20Songs", bobId), With("/Browse/Artist/Miles", bobId)};
    for (const std::string& target : targets) {
        const Answer plain = Fetch(target);
        const Answer any = Fetch(target, "Host: 127.0.0.1\r\nAccept: */*\r\n");
        const Answer refused = Fetch(target, "Host: 127.0.0.1\r\nAccept: text/html;q=0, text/xml\r\n");
        EXPECT_EQ(plain.body.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?xml-stylesheet"), 0u) << plain.body;
        EXPECT_EQ(any.body, plain.body) << target;
        EXPECT_EQ(refused.body, plain.body) << target;
        EXPECT_NE(plain.head.find("Content-Type: text/xml; charset=\"utf-8\"\r\n"), std::string::npos);
        const std::string xml = target + (target.find('?') == std::string::npos ? "?" : "&") + "format=xml";
        const Answer asked = Fetch(xml, std::string("Host: 127.0.0.1\r\n") + kBrowserAccept);
        const Answer program = Fetch(xml);
        EXPECT_EQ(asked.body, program.body) << xml;
        EXPECT_NE(asked.head.find("Content-Type: text/xml; charset=\"utf-8\"\r\n"), std::string::npos);
        EXPECT_EQ(asked.head.find("Vary"), std::string::npos) << asked.head;
        EXPECT_EQ(asked.body.find("xml-stylesheet"), std::string::npos);
        // curl, as a person tries the API by hand, gets the same bytes.
        std::string curled;
        ASSERT_EQ(RunProgram({"curl", "-sS", "--max-time", "120", "http://127.0.0.1:" +
                                  std::to_string(_server->GetPort()) + xml},
                             "", &curled, ProgramErrors::Passed),
                  0);
        EXPECT_EQ(curled, program.body) << xml;
    }
}

// A friend the cache does not know: a person gets a short page saying so,
// a program a bare 404.
TEST_F(BrowsePages, NoSuchFriend) {
    const std::string targets[] = {"/Browse/Containers?peerId=999", "/Browse/Container/All%20Songs?peerId=999",
                                   "/Browse/Container/All%20Artists?peerId=999", "/Browse/Photos?peerId=999",
                                   "/Search?peerId=999&song=x"};
    for (const std::string& target : targets) {
        const Answer page = Fetch(target, std::string("Host: 127.0.0.1\r\n") + kBrowserAccept);
        EXPECT_EQ(page.statusLine, "HTTP/1.1 404 File Not Found") << target;
        EXPECT_NE(page.head.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos) << page.head;
        EXPECT_NE(page.body.find("No such friend"), std::string::npos) << page.body;
    }
    for (const std::string& target : targets) {
        const Answer document = Fetch(target);
        EXPECT_EQ(document.statusLine, "HTTP/1.1 404 File Not Found") << target;
        EXPECT_EQ(document.body.find("PeerId=\"999\""), std::string::npos) << document.body;
    }
}

}  // namespace
