// Pages made on the server with a style sheet: sheets of the folder with
// what they include, each compiled once; nothing read outside the folder,
// nothing fetched from the network, a runaway sheet stopped; and the
// shipped sheets' song sizes and photo order.

#include "AppServerTestSupport.h"
#include "HttpPageRenderer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

using namespace appservertest;

const char kDocument[] = "<?xml version=\"1.0\"?>\n<List><Item>one</Item><Item>two</Item></List>\n";

// The body is pasted unescaped into the root template, so it may close that template and open
// another. What must stand at the top level of a sheet, such as xsl:include, goes in the second
// argument.
std::string Sheet(const std::string& body, const std::string& top = "") {
    return "<?xml version=\"1.0\"?>\n<xsl:stylesheet version=\"1.0\" "
           "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n" +
           top + "<xsl:output method=\"html\"/>\n<xsl:template match=\"/\">" + body +
           "</xsl:template>\n</xsl:stylesheet>\n";
}

// Each test gets a temporary folder with a "Styles" folder in it, the one given to the renderer.
// The word "outside" lies in secret.xml beside it and "inside" in a file within, so a page's text
// tells which of them was read.
class PageRenderer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir(_styles.c_str(), 0700), 0);
        ASSERT_TRUE(WriteTextFile(_folder.File("secret.xml"), "<Secret>outside</Secret>"));
        ASSERT_TRUE(WriteTextFile(_styles + "/inside.xml", "<Secret>inside</Secret>"));
        // By its path this file lies within the folder; only following the link shows that it
        // leads out.
        ASSERT_EQ(symlink(_folder.File("secret.xml").c_str(), (_styles + "/link.xml").c_str()), 0);
    }
    // A failed write ends this helper but not the test that called it, which goes on with its
    // failure recorded.
    void Write(const std::string& name, const std::string& text) { ASSERT_TRUE(WriteTextFile(_styles + "/" + name, text)); }

    // Must stay declared before the next member, whose initial value is made from it.
    TempFolder _folder{"halvane-renderer"};
    const std::string _styles = _folder.File("Styles");
};

TEST_F(PageRenderer, SheetWithItsIncludeCompiledOnce) {
    Write("common.xsl", "<?xml version=\"1.0\"?>\n<xsl:stylesheet version=\"1.0\" "
                        "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"><xsl:template match=\"Item\">"
                        "<li><xsl:value-of select=\".\"/></li></xsl:template></xsl:stylesheet>\n");
    // The "li" template exists only in the included sheet. Without it XSLT's built-in rules would
    // give the items' bare text, so the tags in the page show that the include was found beside
    // the sheet and applied.
    Write("page.xsl", Sheet("<ul><xsl:apply-templates select=\"List/Item\"/></ul>",
                            "<xsl:include href=\"common.xsl\"/>"));
    HttpPageRenderer renderer(_styles);
    const std::optional<std::string> page = renderer.Render("page.xsl", kDocument);
    ASSERT_TRUE(page);
    // The line breaks come from the html output method, which indents by default.
    EXPECT_NE(page->find("<ul>\n<li>one</li>\n<li>two</li>\n</ul>"), std::string::npos) << *page;
    // Changed on disk, the sheet already compiled stays the one applied.
    Write("page.xsl", Sheet("<p>changed</p>"));
    // Compares whole pages: had the file been read again, this one would say "changed".
    EXPECT_EQ(renderer.Render("page.xsl", kDocument), page);
    // A new renderer loads it anew.
    HttpPageRenderer fresh(_styles);
    // A failed rendering becomes empty text here, so the search fails as an expectation instead of
    // reading an empty optional.
    EXPECT_NE(fresh.Render("page.xsl", kDocument).value_or("").find("changed"), std::string::npos);
}

TEST_F(PageRenderer, ReadsOnlyInsideItsFolder) {
    struct Case {
        std::string target;
        bool shown;
    } cases[] = {
        {_styles + "/inside.xml", true},
        {_folder.File("secret.xml"), false},
        {_styles + "/../secret.xml", false},
        {_styles + "/link.xml", false},  // a link inside that leads out
        {"file://" + _folder.File("secret.xml"), false},
    };
    // Every case has a sheet name and a renderer of its own, read0.xsl to read4.xsl, so nothing
    // compiled or loaded for one case can answer for the next.
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "read" + std::to_string(n++) + ".xsl";
        Write(name, Sheet("<p><xsl:value-of select=\"document('" + c.target + "')/Secret\"/></p>"));
        HttpPageRenderer renderer(_styles);
        // A refused document() may fail the whole rendering or just leave the paragraph empty;
        // value_or accepts both, since what counts is whether the text shows.
        const std::string page = renderer.Render(name, kDocument).value_or("");
        EXPECT_EQ(page.find("inside") != std::string::npos, c.shown) << c.target << "\n" << page;
        EXPECT_EQ(page.find("outside"), std::string::npos) << c.target << "\n" << page;
    }
    // Nor does an include from outside the folder compile.
    Write("outer.xsl", Sheet("<p/>", "<xsl:include href=\"" + _folder.File("evil.xsl") + "\"/>"));
    // The included file is a complete sheet and is there before Render is called, so its place
    // outside the folder is what makes the include fail.
    ASSERT_TRUE(WriteTextFile(_folder.File("evil.xsl"), Sheet("<p>evil</p>")));
    EXPECT_FALSE(HttpPageRenderer(_styles).Render("outer.xsl", kDocument));
}

TEST_F(PageRenderer, NothingFromTheNetwork) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    // The port stays 0, so the system picks a free one; getsockname reads it back for the address
    // in the sheets.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Nothing ever accepts. The system completes a loopback connection by itself and queues it, so
    // even a connection closed again by the renderer would leave its trace on this socket.
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x.xml";
    Write("net.xsl", Sheet("<p><xsl:value-of select=\"document('" + url + "')\"/></p>"));
    Write("netinclude.xsl", Sheet("<p/>", "<xsl:include href=\"" + url + "\"/>"));
    HttpPageRenderer renderer(_styles);
    // The result is ignored: whether the page is made without the document doesn't matter here,
    // only that no connection is opened. An include that cannot be loaded must fail the sheet, as
    // the next line checks.
    renderer.Render("net.xsl", kDocument);
    EXPECT_FALSE(renderer.Render("netinclude.xsl", kDocument));
    // The rendering is over: a connection it made would be waiting.
    pollfd waiting{listener, POLLIN, 0};
    // A timeout of 0 asks for the state at this moment, without waiting; a result of 0 means that
    // nothing is queued.
    EXPECT_EQ(poll(&waiting, 1, 0), 0) << "the renderer connected to " << url;
    close(listener);
}

TEST_F(PageRenderer, RefusedSheetsAndDocuments) {
    // The body closes the root template and opens "again", which calls itself without end; the
    // closing tag that Sheet adds ends this second template.
    Write("loop.xsl", Sheet("<xsl:call-template name=\"again\"/></xsl:template>"
                            "<xsl:template name=\"again\"><xsl:call-template name=\"again\"/>"));
    Write("broken.xsl", "<xsl:stylesheet");
    Write("good.xsl", Sheet("<p>good</p>"));
    HttpPageRenderer renderer(_styles);
    EXPECT_FALSE(renderer.Render("loop.xsl", kDocument));  // stopped, not run away
    EXPECT_FALSE(renderer.Render("broken.xsl", kDocument));
    EXPECT_FALSE(renderer.Render("missing.xsl", kDocument));
    // This path leads back to good.xsl in the very same folder, so it is the form of the name that
    // is refused, not the place it reaches.
    EXPECT_FALSE(renderer.Render("../Styles/good.xsl", kDocument));
    EXPECT_FALSE(renderer.Render("good.xsl", "<List><Item>"));
    // The same renderer still works after the five refusals, and the cut-off document before it
    // did not spoil the sheet.
    EXPECT_TRUE(renderer.Render("good.xsl", kDocument));
    // A folder not there yet is found once it is.
    HttpPageRenderer later(_folder.File("later"));
    // This failure must not be remembered, or the same renderer could not find the sheet once the
    // folder is made.
    EXPECT_FALSE(later.Render("good.xsl", kDocument));
    ASSERT_EQ(mkdir(_folder.File("later").c_str(), 0700), 0);
    ASSERT_TRUE(WriteTextFile(_folder.File("later/good.xsl"), Sheet("<p>later</p>")));
    EXPECT_NE(later.Render("good.xsl", kDocument).value_or("").find("later"), std::string::npos);
}

// The shipped sheets: sizes as a person reads them, each title playing its
// song, photos oldest first and by name.
TEST(ShippedSheets, SongSizesAndLinksPhotoOrder) {
    HttpPageRenderer renderer(StyleSheet(""));
    std::string songs = "<?xml version=\"1.0\"?>\n<Songs PeerId=\"7\" ScreenName=\"bob\" Location=\"Den\" "
                        "DisplayContainer=\"All Songs\" Container=\"All%20Songs\">";
    // Units are of 1024: 33792 is exactly 33 KB, 34000 is 33.2 and shows as 33, 1048576 is the
    // first size in MB, and 4000004 / 1048576 is 3.81, shown as 3.8.
    const std::pair<const char*, const char*> sizes[] = {
        {"500", "500 bytes"}, {"33792", "33 KB"}, {"34000", "33 KB"}, {"1048576", "1.0 MB"}, {"4000004", "3.8 MB"}};
    int id = 1;
    for (const auto& size : sizes) {
        const std::string number = std::to_string(id++);
        songs += "<Song><DisplayTitle>T" + number + "</DisplayTitle><Title>T</Title><DisplayArtist/>"
                 "<Artist/><DisplayGenre/><Genre/><DisplayAlbum/><Album/><TrackNumber>1</TrackNumber><Size>" +
                 size.first + "</Size><Id>" + number + "</Id></Song>";
    }
    songs += "</Songs>\n";
    const std::string page = renderer.Render("Songs.xsl", songs).value_or("");
    // Starts again at 1 so that each size meets the id and title it was given above.
    id = 1;
    for (const auto& size : sizes) {
        EXPECT_NE(page.find(std::string(">") + size.second + "<"), std::string::npos) << size.second << "\n" << page;
        const std::string link = "<a class=\"song\" href=\"/Play/7/" + std::to_string(id) + "\">T" +
                                 std::to_string(id) + "</a>";
        EXPECT_NE(page.find(link), std::string::npos) << link << "\n" << page;
        ++id;
    }
    // The first " MB<" in the page must be the one three characters into "1.0 MB<", so no smaller
    // size before it is shown in MB. Were that text missing, npos + 3 would wrap around to 2 and
    // the check would still fail.
    EXPECT_EQ(page.find(" MB<"), page.find("1.0 MB<") + 3) << page;

    std::string photos = "<?xml version=\"1.0\"?>\n<Photos PeerId=\"7\" ScreenName=\"bob\" Location=\"Den\">";
    // As text "2000" would come before "300", so c.jpg comes last only if dates are compared as
    // numbers. The two photos of 300 are given as d, then a, so keeping the document's order would
    // not pass either.
    const std::pair<const char*, const char*> taken[] = {
        {"d.jpg", "300"}, {"b.jpg", "100"}, {"c.jpg", "2000"}, {"a.jpg", "300"}};
    for (const auto& photo : taken)
        photos += std::string("<Photo Id=\"1\"><LargeImageURL>l</LargeImageURL><MediumImageURL>m</MediumImageURL>"
                              "<SmallImageURL>s</SmallImageURL><DisplayName>") +
                  photo.first + "</DisplayName><Width>1</Width><Height>1</Height><DateTaken>" + photo.second +
                  "</DateTaken></Photo>";
    photos += "</Photos>\n";
    const std::string photoPage = renderer.Render("Photos.xsl", photos).value_or("");
    std::vector<size_t> at;
    for (const char* name : {"b.jpg", "a.jpg", "d.jpg", "c.jpg"})
        at.push_back(photoPage.find(std::string("alt=\"") + name + "\""));
    // A photo not found has position npos, the largest value, which breaks the order anywhere but
    // at the end; the second condition covers the end.
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()) && at.back() != std::string::npos) << photoPage;
}

// A song, artist, album or genre without a name has no list of its own:
// the pages show the empty name without a link (nor playlists), which would
// lead to a path that names nothing; a name leads to its list.
TEST(ShippedSheets, EmptyNamesLinkNowhere) {
    HttpPageRenderer renderer(StyleSheet(""));
    const std::string root = " PeerId=\"7\" ScreenName=\"bob\" Location=\"Den\"";
    // Each document has one row with empty names and one with real ones, so a sheet that dropped
    // all links would fail as surely as one that linked the empty name.
    const struct {
        const char* sheet;
        std::string document;
        std::vector<std::string> links;
    } cases[] = {
        {"Songs.xsl",
         "<Songs" + root + " DisplayContainer=\"All Songs\" Container=\"All%20Songs\">"
         "<Song><DisplayTitle>T</DisplayTitle><Title>T</Title><DisplayArtist/><Artist/><DisplayGenre/><Genre/>"
         "<DisplayAlbum/><Album/><TrackNumber>1</TrackNumber><Size>1</Size><Id>1</Id></Song>"
         "<Song><DisplayTitle>U</DisplayTitle><Title>U</Title><DisplayArtist>Miles</DisplayArtist><Artist>Miles</Artist>"
         "<DisplayGenre>Jazz</DisplayGenre><Genre>Jazz</Genre><DisplayAlbum>Kind</DisplayAlbum><Album>Kind</Album>"
         "<TrackNumber>1</TrackNumber><Size>1</Size><Id>2</Id></Song></Songs>",
         {"/Browse/Artist/Miles?peerId=7", "/Browse/Album/Kind?peerId=7", "/Browse/Genre/Jazz?peerId=7"}},
        {"Artists.xsl",
         "<Artists" + root + "><Artist><DisplayName/><Name/><Count>1</Count></Artist>"
         "<Artist><DisplayName>Miles</DisplayName><Name>Miles</Name><Count>1</Count></Artist></Artists>",
         {"/Browse/Artist/Miles?peerId=7", "/Playlist/Artist/Miles?peerId=7"}},
        {"Albums.xsl",
         "<Albums" + root + "><Album><DisplayArtist/><Artist/><DisplayTitle/><Title/><Count>1</Count></Album>"
         "<Album><DisplayArtist>Miles</DisplayArtist><Artist>Miles</Artist><DisplayTitle>Kind</DisplayTitle>"
         "<Title>Kind</Title><Count>1</Count></Album></Albums>",
         {"/Browse/Album/Kind?peerId=7", "/Browse/Artist/Miles?peerId=7", "/Playlist/Album/Kind?peerId=7"}},
        {"Genres.xsl",
         "<Genres" + root + "><Genre><DisplayName/><Name/><Count>1</Count></Genre>"
         "<Genre><DisplayName>Jazz</DisplayName><Name>Jazz</Name><Count>1</Count></Genre></Genres>",
         {"/Browse/Genre/Jazz?peerId=7", "/Playlist/Genre/Jazz?peerId=7"}},
    };
    for (const auto& c : cases) {
        const std::string page = renderer.Render(c.sheet, "<?xml version=\"1.0\"?>\n" + c.document).value_or("");
        // Empty text would pass the search for unwanted links below, so a failed rendering stops
        // the test here.
        ASSERT_FALSE(page.empty()) << c.sheet;
        for (const std::string& link : c.links)
            EXPECT_NE(page.find("href=\"" + link), std::string::npos) << c.sheet << " " << link << "\n" << page;
        // An empty name would leave nothing between the last slash and the query, as in
        // "/Browse/Artist/?peerId=7". All six beginnings are searched in each page, whichever kind
        // the sheet lists.
        for (const char* kind : {"Artist", "Album", "Genre"})
            for (const char* base : {"/Browse/", "/Playlist/"})
                EXPECT_EQ(page.find(std::string(base) + kind + "/?"), std::string::npos)
                    << c.sheet << " " << base << kind << "\n" << page;
    }
}

}  // namespace
