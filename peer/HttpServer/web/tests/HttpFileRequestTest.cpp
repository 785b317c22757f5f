// The static files of the browser pages: only what lies inside the resource
// folder's "Styles", "Images" and "Scripts", with the content type of its
// extension. The test program's folder is its resource folder; the build
// put the shipped folders there, with "config.xml" beside them and a link
// "Images/escape.png" that leads to it.

#include "AppServerTestSupport.h"
#include "HttpMediaRequestHandlers.h"
#include "RangeCases.h"

namespace {

using namespace appservertest;

using StaticFiles = AppServerTest;

// The relative part is joined to the folder with nothing resolved or refused, so the tests can
// read config.xml and the escaping link straight from disk, which is what the server must not
// serve.
std::string ResourceFile(const std::string& relative) {
    return TheConfig->GetResourceFolder().ToStdString() + "/" + relative;
}

TEST_F(StaticFiles, PathsOutOfThePublicFoldersAreNotFound) {
    // Both files must exist and be readable first. Otherwise a 404 for them below could mean a
    // missing file and would prove nothing about refusal.
    ASSERT_FALSE(ReadTextFile(ResourceFile("config.xml")).empty());
    ASSERT_FALSE(ReadTextFile(ResourceFile("Images/escape.png")).empty());  // the link works
    // The same escape is tried plain and percent-encoded: "/Images/..%2fconfig.xml" decodes to
    // "/Images/../config.xml", the file just read. With "logo.PNG%00.xsl" a C string would end at
    // the NUL and name an existing image. "/Scripts/./Browse.js" leads to a shipped script, so a
    // dot segment is refused even when it stays inside.
    const char* targets[] = {
        "/Styles/../config.xml",        "/Styles/%2e%2e/config.xml", "/Images/..%2f..%2fetc/passwd",
        "/Images/..%2fconfig.xml",      "/Images/logo.PNG%00.xsl",   "/Images/%00",
        "/Images/escape.png",           "/Images/missing.png",       "/Styles",
        "/Images/",                     "/Styles/..%5cconfig.xml",   "/Scripts/./Browse.js",
        "/Stylesheets/../config.xml",   "/Images//../config.xml",
    };
    for (const char* target : targets) {
        const Answer answer = Fetch(target);
        EXPECT_EQ(answer.statusLine, "HTTP/1.1 404 File Not Found") << target << "\n" << answer.raw;
        // A refused path and a file that is simply missing get the same body, so the answer
        // doesn't tell a caller whether something exists outside the public folders.
        EXPECT_EQ(answer.body, HttpOutcomeOf(HttpOutcome::kNotFound).body) << target;
    }
}

TEST_F(StaticFiles, FilesWithTheirTypes) {
    struct Case {
        std::string target;
        std::string file;
        std::string type;
    };
    // The two logos differ in the case of their names: each is looked up exactly as written, while
    // its type ignores case. "/Styles/Album%2exsl" must be decoded before both the lookup and the
    // choice of type, or neither would see the ".xsl".
    const Case cases[] = {
        {"/Images/logo.PNG", "Images/logo.PNG", "image/png"},
        {"/Images/Logo.png", "Images/Logo.png", "image/png"},
        {"/Styles/Peers.xsl", "Styles/Peers.xsl", "application/xslt+xml"},
        {"/Styles/Browse.css", "Styles/Browse.css", "text/css"},
        {"/Scripts/Browse.js", "Scripts/Browse.js", "application/javascript"},
        {"/Styles/Album%2exsl", "Styles/Album.xsl", "application/xslt+xml"},
    };
    for (const Case& c : cases) {
        const Answer answer = Fetch(c.target);
        const std::string bytes = ReadTextFile(ResourceFile(c.file));
        // An absent file reads as empty text, which must not pass for the expected body.
        ASSERT_FALSE(bytes.empty()) << c.file;
        EXPECT_EQ(answer.statusLine, "HTTP/1.1 200 OK") << c.target;
        EXPECT_EQ(answer.body, bytes) << c.target;
        EXPECT_NE(answer.head.find("Content-Type: " + c.type + "\r\n"), std::string::npos) << answer.head;
        EXPECT_NE(answer.head.find("Content-Length: " + std::to_string(bytes.size()) + "\r\n"), std::string::npos)
            << answer.head;
    }
    // HEAD: the same header, no body.
    const std::string raw = httptest::Exchange(
        _server->GetPort(), "HEAD /Images/logo.PNG HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const Answer head = SplitAnswer(raw);
    EXPECT_NE(head.head.find("Content-Type: image/png\r\n"), std::string::npos) << raw;
    EXPECT_EQ(head.body, "");
}

// The web API answers the range table like every other server.
TEST_F(StaticFiles, RangesOfAFile) {
    // The range cases are computed from the image's size on disk, so the image may change as long
    // as it keeps at least 1000 bytes.
    const std::string bytes = ReadTextFile(ResourceFile("Images/Logo.png"));
    ASSERT_GE(bytes.size(), 1000u);
    for (const rangetest::RangeCase& c : rangetest::Cases(bytes.size()))
        rangetest::Check(c,
                         rangetest::Split(Fetch("/Images/Logo.png", "Host: 127.0.0.1\r\n" + rangetest::Header(c)).raw),
                         bytes, "web API");
}

// The type comes from the name alone, so no server runs and none of these files need exist. The
// text after the last dot decides: "a.tar.png" is a PNG and "a.png.gz" is not. A dot in a folder's
// name, as in "/Images.d/noext", doesn't count, and an empty or unknown extension gives
// "application/octet-stream".
TEST(StaticFileTypes, ExtensionTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"a.xml", "application/xml"}, {"a.htm", "text/html"},        {"a.HTML", "text/html"},
        {"a.gif", "image/gif"},      {"a.thm", "image/jpeg"},       {"a.jpg", "image/jpeg"},
        {"a.JPEG", "image/jpeg"},    {"a.jpe", "image/jpeg"},       {"a.jp2", "image/jp2"},
        {"a.png", "image/png"},      {"a.bmp", "image/bmp"},        {"a.tiff", "image/tiff"},
        {"a.css", "text/css"},       {"a.js", "application/javascript"}, {"a.mp3", "audio/mpeg"},
        {"a.m4a", "audio/mp4"},      {"a.wma", "audio/x-ms-wma"},   {"a.wav", "audio/x-wav"},
        {"a.avi", "video/avi"},      {"a.divx", "video/avi"},       {"a.xvid", "video/avi"},
        {"a.mov", "video/mp4"},      {"a.m4v", "video/mp4"},        {"a.mpg", "video/mpeg"},
        {"a.mpeg", "video/mpeg"},    {"a.ts", "video/mpeg"},        {"a.wmv", "video/x-ms-wmv"},
        {"a.asf", "video/x-ms-asf"}, {"a.xsl", "application/xslt+xml"}, {"a.XSLT", "application/xslt+xml"},
        {"a.xspf", "application/xspf+xml"}, {"a.svg", "image/svg+xml"}, {"a.ico", "image/vnd.microsoft.icon"},
        {"a.json", "application/json"}, {"a.ogg", "audio/ogg"}, {"a.flac", "audio/flac"},
        {"a.tif", "image/tiff"}, {"/Images/noext", "application/octet-stream"},
        {"/Images.d/noext", "application/octet-stream"}, {"a.unknown", "application/octet-stream"},
        {"a.tar.png", "image/png"},  {"a.png.gz", "application/octet-stream"}, {"a.", "application/octet-stream"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(HttpFileRequestHandler::ContentTypeOf(c.first), c.second) << c.first;
}

}  // namespace
