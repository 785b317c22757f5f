// The photo browse pages over the photo friend: the folder view one level at
// a time, the all-photos page with its date filters, paging, the image URLs
// on the "/View" path and the shipped style sheets.

#include "PhotoApiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace appservertest;

using PhotoBrowseTest = PhotoApiTest;

// Fetches the photo browse pages of the friend bob and checks the XML that comes back: which
// folders and photos it names, in what order, and where its links lead. The fixture supplies the
// server, the friend's library and the Fetch and With helpers. ElementTexts and AttributeValues
// pick values out of the raw text, so ampersands stay escaped in what is compared. Some tests go a
// step further: they follow the image links, add photos by a delta or run the answers through
// xsltproc.
const std::string kBrowser = "Host: 127.0.0.1\r\nUser-Agent: Mozilla/5.0\r\n";

// Sorts the ids as text, not as numbers. The two agree here because the ids compared all have two
// digits; with mixed lengths "9" would come after "10".
std::vector<std::string> SortedIds(const std::string& document) {
    std::vector<std::string> ids = AttributeValues(document, "Id");
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST_F(PhotoBrowseTest, FolderViewListsOneLevel) {
    const Answer answer = Fetch(With("/Browse/Photos/2009", bobId), kBrowser);
    ASSERT_EQ("HTTP/1.1 200 OK", answer.statusLine);
    const std::string& document = answer.body;
    // Only folders carry a URL element. The space of "Summer Trip" is percent-encoded in the link
    // but stays a plain space in the DisplayName checked next.
    EXPECT_EQ((std::vector<std::string>{"http://127.0.0.1/Browse/Photos/2009/Summer%20Trip",
                                        "http://127.0.0.1/Browse/Photos/2009/Winter"}),
              ElementTexts(document, "URL"))
        << document;
    // Folders and photos share the DisplayName element, so this one list also fixes their order:
    // subfolders first, then the photos of the level.
    EXPECT_EQ((std::vector<std::string>{"Summer Trip", "Winter", "a.jpg", "e.gif"}), ElementTexts(document, "DisplayName"));
    EXPECT_EQ((std::vector<std::string>{"10", "14"}), SortedIds(document));
    EXPECT_NE(std::string::npos, document.find("<Photos PeerId=\"" + std::to_string(bobId) +
                                               "\" ScreenName=\"bob\" Location=\"Den\">"));
    EXPECT_EQ("", XmlLint(document));

    const std::string top = Fetch(With("/Browse/Photos", bobId), kBrowser).body;
    EXPECT_EQ((std::vector<std::string>{"2009", "2010"}), ElementTexts(top, "DisplayName")) << top;
    // The space after the name matters: without it the search would also hit the "<Photos" root.
    EXPECT_EQ(std::string::npos, top.find("<Photo "));
}

TEST_F(PhotoBrowseTest, ImageUrlsAskForTheBrowserProfile) {
    const std::string document = Fetch(With("/Browse/Photos/2009", bobId), kBrowser).body;
    const std::string view = "http://127.0.0.1/View/" + std::to_string(bobId);
    // The GIF is converted: the browsers' photo profile does not list it.
    const struct {
        const char* element;
        const char* size;
    } kSizes[] = {{"LargeImageURL", "largeImage"}, {"MediumImageURL", "mediumImage"}, {"SmallImageURL", "smallImage"}};
    for (const auto& row : kSizes) {
        SCOPED_TRACE(row.element);
        // The ampersand is escaped because the text is compared as it stands in the XML. Both ids
        // get the .jpg ending, also 14, whose file is a GIF.
        const std::string query = std::string(".jpg?clientProfile=Default&amp;imageSize=") + row.size;
        EXPECT_EQ((std::vector<std::string>{view + "/10" + query, view + "/14" + query}),
                  ElementTexts(document, row.element))
            << document;
    }
}

TEST_F(PhotoBrowseTest, EveryImageUrlStreamsAnImage) {
    ServePhotos();
    const std::string host = "http://127.0.0.1";
    size_t urls = 0;
    for (const std::string& page : {With("/Browse/Photos/2009", bobId), With("/Browse/Container/All%20Photos", bobId)}) {
        const std::string document = Fetch(page, kBrowser).body;
        for (const char* element : {"LargeImageURL", "MediumImageURL", "SmallImageURL"}) {
            // Each url is a copy, since the loop below unescapes it in place.
            for (std::string url : ElementTexts(document, element)) {
                SCOPED_TRACE(url);
                ++urls;
                // A search from the end that may start only at position 0 is a prefix test. It has
                // to stop the test on failure, as the host's length is cut off blindly for the
                // request.
                ASSERT_EQ(0u, url.rfind(host, 0));
                // Turns the XML text back into a usable URL. After a replacement a plain ampersand
                // stands at the position, so the search goes on one character later.
                for (size_t at = url.find("&amp;"); at != std::string::npos; at = url.find("&amp;", at + 1))
                    url.replace(at, 5, "&");
                const Answer answer = Fetch(url.substr(host.size()), kBrowser);
                EXPECT_EQ("HTTP/1.1 200 OK", answer.statusLine);
                EXPECT_EQ("JPEG", servingfriend::Identify(answer.body).format) << answer.body.size() << " bytes";
            }
        }
    }
    // Two photos in 2009, five in all, three sizes each.
    EXPECT_EQ(21u, urls);
}

TEST_F(PhotoBrowseTest, AllPhotosDateFiltersTakeTheFirstThatApplies) {
    const struct {
        // The second case shows the precedence: LastYear alone gives four ids, but with LastWeek=1
        // beside it only the week's two are left. In the third, LastWeek=0 does not count as set,
        // so LastMonth decides. Photo 15 is older than a year and shows up only without a filter.
        const char* query;
        std::vector<std::string> ids;
    } kCases[] = {
        {"", {"10", "11", "12", "14", "15"}},
        {"LastWeek=1&LastYear=1", {"10", "14"}},
        {"LastWeek=0&LastMonth=1", {"10", "11", "14"}},
        {"LastYear=1", {"10", "11", "12", "14"}},
        // Not a number: no filter.
        {"LastWeek=%27)%20or%201=1--", {"10", "11", "12", "14", "15"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.query);
        const Answer answer = Fetch(With(std::string("/Browse/Container/All%20Photos?") + c.query, bobId), kBrowser);
        ASSERT_EQ("HTTP/1.1 200 OK", answer.statusLine);
        EXPECT_EQ(c.ids, SortedIds(answer.body)) << answer.body;
        // This page is flat: the photos of all folders are listed together, with no folder entries
        // between them.
        EXPECT_EQ(std::string::npos, answer.body.find("<PhotoFolder"));
    }
}

TEST_F(PhotoBrowseTest, PagingCountsPhotosNotFolders) {
    std::vector<XFile> many;
    // Sixty photos join the two already in 2009, which makes 62. Pages of 20 from 40 and from 60
    // then hold 20 and 2 photos. If the two subfolders took up places as well, the last page would
    // hold a different number.
    for (uint32_t id = 200; id < 260; ++id) {
        many.push_back(Picture(id, {"2009"}, 1300000000));
        many.back().displayName = "p" + std::to_string(id) + ".jpg";
    }
    Send(MakeDelta(bob, kSignature, 7, 8, Adding(many)));
    const std::string document = Fetch(With("/Browse/Photos/2009?count=20&start=40", bobId), kBrowser).body;
    // Both subfolders are listed even on a page that starts at photo 40.
    EXPECT_EQ(2u, ElementTexts(document, "URL").size()) << document;
    EXPECT_EQ(20u, AttributeValues(document, "Id").size()) << document;
    const std::string last = Fetch(With("/Browse/Photos/2009?count=20&start=60", bobId), kBrowser).body;
    EXPECT_EQ(2u, AttributeValues(last, "Id").size()) << last;
}

TEST_F(PhotoBrowseTest, StyleSheetLineByFormat) {
    const struct {
        const char* format;
        bool sheet;
    } kCases[] = {{"", true}, {"&format=html", true}, {"&format=xml", false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.format);
        // The x=1 is a filler that opens the query, so that each format can be appended with an
        // ampersand, or left out.
        const std::string body = Fetch(With(std::string("/Browse/Photos/2009?x=1") + c.format, bobId)).body;
        EXPECT_EQ(c.sheet, body.find("<?xml-stylesheet type=\"text/xsl\" href=\"/Styles/PhotoFolder.xsl\"?>") !=
                               std::string::npos)
            << body;
    }
    // Without a peer id in the query there is no friend to browse.
    EXPECT_EQ("HTTP/1.1 404 File Not Found", Fetch("/Browse/Photos/2009").statusLine);
}

TEST_F(PhotoBrowseTest, DocumentsRenderWithTheirStyleSheets) {
    const struct {
        std::string target;
        const char* sheet;
        // Pieces of text looked for in the finished HTML. Ampersands are still escaped there,
        // because the links end up in HTML output.
        std::vector<std::string> shown;
    } kCases[] = {
        {With("/Browse/Container/All%20Photos", bobId), "Photos.xsl",
         {"bob", "a.jpg", "/View/" + std::to_string(bobId) + "/10.jpg?clientProfile=Default&amp;imageSize=smallImage"}},
        {With("/Browse/Photos/2009", bobId), "PhotoFolder.xsl",
         {"href=\"http://127.0.0.1/Browse/Photos/2009/Summer%20Trip?peerId=" + std::to_string(bobId) + "\"",
          "Summer Trip", "imageSize=largeImage"}},
    };
    TempFolder folder("halvane-photosheets");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.sheet);
        const Answer answer = Fetch(c.target, kBrowser);
        const std::string document = folder.File("page.xml");
        ASSERT_TRUE(WriteTextFile(document, answer.body));
        std::string html;
        // The sheet is named on the command line, so this does not depend on the link inside the
        // document, and --nonet keeps xsltproc from loading anything over the network.
        EXPECT_EQ(0, RunProgram({"xsltproc", "--nonet", StyleSheet(c.sheet), document}, "", &html)) << html;
        for (const std::string& text : c.shown)
            EXPECT_NE(std::string::npos, html.find(text)) << text << "\n" << html;
    }
}

}  // namespace
