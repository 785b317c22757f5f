// Song lists as PLS, M3U and XSPF playlists: their exact texts, the play
// URLs as the player addressed the server, the type a song is served in,
// and the content types of the answers.

#include "AppServerTestSupport.h"
#include "HttpBrowseRequestHandlers.h"

namespace {

using namespace appservertest;

using SongPlaylists = AppServerTest;

// Entries are numbered from 1, the count comes before them and the version after them, and each
// line ends in "\r\n". The play URLs repeat the host and port of the request's Host header, not
// the port the test server listens on.
TEST_F(SongPlaylists, TwoSongsAsPls) {
    const Answer answer =
        Fetch(With("/Playlist/Artist/Miles?format=pls", bobId), "Host: localhost:8087\r\n");
    const std::string play = "http://localhost:8087/Play/" + std::to_string(bobId) + "/";
    EXPECT_EQ(answer.body, "[playlist]\r\n"
                           "NumberOfEntries=2\r\n"
                           "\r\n"
                           "File1=" + play + "1.mp3\r\n"
                           "Title1=So What\r\n"
                           "Length1=149\r\n"
                           "\r\n"
                           "File2=" + play + "2.mp3\r\n"
                           "Title2=Freddie\r\n"
                           "Length2=200\r\n"
                           "\r\n"
                           "Version=2\r\n");
    EXPECT_NE(answer.head.find("Content-Type: audio/x-scpls; charset=\"utf-8\"\r\n"), std::string::npos) << answer.head;
    EXPECT_NE(answer.head.find("Content-Disposition: inline; filename=playlist.pls\r\n"), std::string::npos);
}

TEST_F(SongPlaylists, OneSongInEachFormWithHostAndPort) {
    struct Case {
        const char* format;
        const char* host;  // the Host header's value
        std::string expected;
    };
    const std::string id = std::to_string(bobId);
    // The same song in three forms. Its 149999 milliseconds become 149 seconds in PLS and M3U, cut
    // off and not rounded, while XSPF keeps the milliseconds. A Host without a port gets ":80"
    // written out. M3U puts the artist before the title; PLS has the title alone. The XSPF lines
    // end in "\n", the others in "\r\n".
    const Case cases[] = {
        {"pls", "127.0.0.1",
         "[playlist]\r\nNumberOfEntries=1\r\n\r\nFile1=http://127.0.0.1:80/Play/" + id +
             "/1.mp3\r\nTitle1=So What\r\nLength1=149\r\n\r\nVersion=2\r\n"},
        {"m3u", "127.0.0.1:80",
         "#EXTM3U\r\n#EXTINF:149,Miles - So What\r\nhttp://127.0.0.1:80/Play/" + id + "/1.mp3\r\n"},
        {"xspf", "localhost:8087",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">\n"
         "  <trackList>\n"
         "    <track>\n"
         "      <title>So What</title>\n"
         "      <location>http://localhost:8087/Play/" + id + "/1.mp3</location>\n"
         "      <creator>Miles</creator>\n"
         "      <album>Kind</album>\n"
         "      <duration>149999</duration>\n"
         "      <trackNum>1</trackNum>\n"
         "    </track>\n"
         "  </trackList>\n"
         "</playlist>\n"},
    };
    for (const Case& c : cases) {
        const Answer answer = Fetch(With(std::string("/Playlist/Container/Chill?format=") + c.format, bobId),
                                    std::string("Host: ") + c.host + "\r\n");
        EXPECT_EQ(answer.body, c.expected) << c.format;
    }
    // No Host header (HTTP/1.0): the address the connection reached.
    const Answer old = SplitAnswer(httptest::Exchange(
        _server->GetPort(), "GET " + With("/Playlist/Container/Chill?format=m3u", bobId) + " HTTP/1.0\r\n\r\n"));
    // The port is read from the running server, so the check holds whichever port that is. Falling
    // back to 80 here would give the player a URL that does not reach this server.
    EXPECT_NE(old.body.find("http://127.0.0.1:" + std::to_string(_server->GetPort()) + "/Play/"),
              std::string::npos)
        << old.raw;
}

// A genre that matches no song still gets a complete playlist and not an error: PLS keeps its zero
// count and version, M3U its first line, and XSPF an empty trackList.
TEST_F(SongPlaylists, EmptyListInEachForm) {
    struct Case {
        const char* format;
        const char* expected;
    } cases[] = {
        {"pls", "[playlist]\r\nNumberOfEntries=0\r\n\r\nVersion=2\r\n"},
        {"m3u", "#EXTM3U\r\n"},
        {"xspf", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">\n  <trackList/>\n</playlist>\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Fetch(With(std::string("/Playlist/Genre/Nothing?format=") + c.format, bobId)).body, c.expected)
            << c.format;
}

// Python's own XML parser reads the tracks in the XSPF namespace.
TEST_F(SongPlaylists, XspfReadsInItsNamespace) {
    // No format is given, so this also covers XSPF as the default.
    const Answer answer = Fetch(With("/Playlist/Album/IV", bobId));
    EXPECT_NE(answer.head.find("Content-Type: application/xspf+xml; charset=\"utf-8\"\r\n"), std::string::npos);
    // A failed assert ends the script with a nonzero exit code, which the check on RunProgram
    // catches. The lookups name the namespace, so a track written outside it would be missing from
    // the output instead of raising an error.
    const char* script =
        "import sys, xml.etree.ElementTree as ET\n"
        "ns = {'x': 'http://xspf.org/ns/0/'}\n"
        "root = ET.fromstring(sys.stdin.buffer.read())\n"
        "assert root.tag == '{http://xspf.org/ns/0/}playlist' and root.get('version') == '1'\n"
        "for t in root.findall('x:trackList/x:track', ns):\n"
        "    print(t.find('x:title', ns).text, t.find('x:trackNum', ns).text, t.find('x:duration', ns).text)\n";
    std::string output;
    EXPECT_EQ(RunProgram({"python3", "-c", script}, answer.body, &output), 0) << output;
    // The parser has undone the escapes, so the titles appear as the friend wrote them. The songs
    // come in track order, 2 before 4.
    EXPECT_EQ(output, "Caf\xC3\xA9 <Noir> 2 200000\nRock & Roll 4 200000\n");
}

// Each entry names the type the player will get the song in: its own when
// the player's profile takes it, else the profile's first type.
TEST_F(SongPlaylists, ExtensionOfTheServedType) {
    // The server is taken down before the song is added, and a new one is then built over the same
    // cache. The cache has to outlive both servers, which hold on to it by reference.
    _server.reset();
    Send(MakeDelta(bob, kSignature, 5, 6, Adding({Track(5, "Wma Song", "Wim", "W", "Jazz", 1, 1000, FILETYPE_WMA,
                                                                XFILE_TRANSCODING_EXPECTED)})));
    _server = std::make_unique<HttpAppServer>(*_cache, Content(), 0);
    // This must be an ASSERT: the requests below make no sense without a running server.
    ASSERT_TRUE(_server->InitializeHttpServer());
    // The song and the request stay the same and only the User-Agent changes, so any difference in
    // the extension comes from the player's profile. The first two agents take WMA as it is; the
    // third is offered MP3. The line end in each expected text makes sure that the extension is
    // complete.
    struct Case {
        const char* agent;
        const char* url;
    } cases[] = {
        {"Windows-Media-Player/12.0", "/5.wma\r\n"},
        {"Xbox/2.0", "/5.wma\r\n"},
        {"iTunes/10.1 (Macintosh)", "/5.mp3\r\n"},
    };
    for (const Case& c : cases) {
        const Answer answer = Fetch(With("/Playlist/Artist/Wim?format=m3u", bobId),
                                    std::string("Host: 127.0.0.1\r\nUser-Agent: ") + c.agent + "\r\n");
        EXPECT_NE(answer.body.find(c.url), std::string::npos) << c.agent << "\n" << answer.body;
    }
}

TEST_F(SongPlaylists, ContentTypeAskedFor) {
    const Answer asked = Fetch(With("/Playlist/Album/Kind?ctype=text/xspf%2Bxml", bobId));
    EXPECT_NE(asked.head.find("Content-Type: text/xspf+xml; charset=\"utf-8\"\r\n"), std::string::npos)
        << asked.head;
    // A type holding a line break adds no header: the answer's head carries
    // the default type and nothing else of the query.
    const Answer injected =
        Fetch(With("/Playlist/Album/Kind?ctype=text/plain%0d%0aX-Injected:%20yes%0d%0a", bobId));
    // Searches the raw answer, so the name may appear in neither the head nor the body.
    EXPECT_EQ(injected.raw.find("X-Injected"), std::string::npos) << injected.raw;
    EXPECT_NE(injected.head.find("Content-Type: application/xspf+xml; charset=\"utf-8\"\r\n"), std::string::npos)
        << injected.head;
    EXPECT_EQ(injected.head.find("text/plain"), std::string::npos) << injected.head;
}

// A friend's text with a line break cannot add an entry to a playlist.
TEST_F(SongPlaylists, FriendTextsStayOnTheirLine) {
    // The server is replaced around the new song as in ExtensionOfTheServedType. The song is alone
    // on its album, so the M3U answer can be compared whole.
    _server.reset();
    Send(MakeDelta(bob, kSignature, 5, 6,
                   Adding({Track(6, "Evil\r\nhttp://elsewhere.test/x.mp3", "Eve\nhttp://elsewhere.test/y.mp3", "E",
                                 "Jazz", 1)})));
    _server = std::make_unique<HttpAppServer>(*_cache, Content(), 0);
    ASSERT_TRUE(_server->InitializeHttpServer());
    const Answer m3u = Fetch(With("/Playlist/Album/E?format=m3u", bobId));
    // Each line break character becomes one space: "\r\n" in the title leaves two, "\n" in the
    // artist leaves one. The foreign address may stay visible, since a player takes an entry only
    // from a line of its own.
    EXPECT_EQ(m3u.body, "#EXTM3U\r\n#EXTINF:200,Eve http://elsewhere.test/y.mp3 - Evil  http://elsewhere.test/x.mp3\r\n"
                        "http://127.0.0.1:80/Play/" + std::to_string(bobId) + "/6.mp3\r\n");
    const Answer pls = Fetch(With("/Playlist/Album/E?format=pls", bobId));
    EXPECT_NE(pls.body.find("Title1=Evil  http://elsewhere.test/x.mp3\r\n"), std::string::npos) << pls.body;
}

// The song document a search answers with names the term as typed.
TEST_F(SongPlaylists, SearchDocumentCarriesTheTerm) {
    // The handler is called directly, with no HTTP request, so the list can hold files that are
    // not in the friend's catalogue.
    HttpBrowseSongsRequestHandler handler(*_server);
    XFileList files;
    files.push_back(std::make_unique<XFile>(Track(1, "So What", "Miles", "Kind", "Jazz", 1)));
    files.push_back(std::make_unique<XFile>(Photo(20)));  // only music is listed
    // Title and term are passed by pointer, so both strings must live until the call returns.
    const std::string title = "Search Songs";
    const std::string term = "so & \"what\"";
    const std::string document = handler.FormatSongResponse(bobId, files, &title, &term);
    // The title appears twice: as plain text in DisplayContainer and in URL form in Container,
    // where the space becomes "%20". The term is only escaped for XML, so a parser gives back
    // exactly what was typed.
    EXPECT_NE(document.find("<Songs PeerId=\"" + std::to_string(bobId) +
                            "\" ScreenName=\"bob\" Location=\"Den\" DisplayContainer=\"Search Songs\" "
                            "Container=\"Search%20Songs\" SearchTerm=\"so &amp; &quot;what&quot;\">"),
              std::string::npos)
        << document;
    // Only id 1 is left, which shows that the photo with id 20 was skipped.
    EXPECT_EQ(ElementTexts(document, "Id"), (std::vector<std::string>{"1"}));
    EXPECT_EQ(XmlLint(document), "");
}

}  // namespace
