// The device's HTTP side on 127.0.0.1: descriptions (checked by xmllint),
// the per-client pose, icons, paths left to the device, port re-binding.

#include "HttpOutcome.h"
#include "ServiceProcess.h"
#include "UpnpTestSupport.h"

#include <gtest/gtest.h>

using namespace upnptest;

namespace {

// A device with two icons, one backed by a file and one whose file is never written. The second
// must still be listed in the description, while asking for it gives 404.
class DeviceOnLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_folder.Valid());
        ASSERT_TRUE(WriteTextFile(_folder.File("icon48.png"), "PNG-BYTES"));
        // The file holds nine bytes of plain text rather than a picture, which lets the tests
        // compare the body as a string and expect a Content-Length of 9.
        _server.AddIcon({"image/png", 48, 48, 24, "/Images/icon_48px.png"}, _folder.File("icon48.png"));
        _server.AddIcon({"image/jpeg", 120, 120, 24, "/Images/icon_120px.jpg"}, _folder.File("missing.jpg"));
        ASSERT_EQ(_server.Start(), 0);
    }
    std::string Ask(const std::string& request) { return Exchange("127.0.0.1", _server.GetPort(), request); }
    // Runs the external xmllint, which must be installed for these tests to pass. --noout leaves
    // only its messages in output, and --nonet keeps it from fetching anything over the network.
    // Each call overwrites the same doc.xml.
    bool Xmllint(const std::string& xml, std::string& output) {
        const std::string path = _folder.File("doc.xml");
        WriteTextFile(path, xml);
        return RunProgram({"xmllint", "--noout", "--nonet", path}, "", &output) == 0;
    }

    // Declared before the server and so destroyed after it: the icon file is still there for as
    // long as the server exists.
    TempFolder _folder{"upnp-test"};
    TestServer _server;
};

TEST_F(DeviceOnLoopback, DescriptionsAreWellFormedAndComplete) {
    const std::string answer = Ask(Request("GET", "/DeviceDescription.xml"));
    ASSERT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
    EXPECT_EQ(HeaderOf(answer, "Content-Type"), "text/xml; charset=\"utf-8\"");
    const std::string description = Body(answer);
    std::string lint;
    EXPECT_TRUE(Xmllint(description, lint)) << lint;
    // Pieces are searched for one by one, so a failure names the piece that is gone. The
    // image/jpeg piece belongs to the icon without a file.
    for (const char* part :
         {"<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>", "<friendlyName>Test Friend</friendlyName>",
          "<manufacturer>Halvane Media</manufacturer>", "<dlna:X_DLNADOC>DMS-1.50</dlna:X_DLNADOC>",
          "<UDN>uuid:2fac1234-31f8-11b4-a222-08002b34c003</UDN>", "<url>/Images/icon_48px.png</url>",
          "<mimetype>image/jpeg</mimetype><width>120</width>", "<SCPDURL>/ContentDirectory/scpd.xml</SCPDURL>",
          "<controlURL>/ConnectionManager/control</controlURL>",
          "<eventSubURL>/X_MS_MediaReceiverRegistrar/event</eventSubURL>",
          "<serviceId>urn:microsoft.com:serviceId:X_MS_MediaReceiverRegistrar</serviceId>"})
        EXPECT_NE(description.find(part), std::string::npos) << part;
    // Every URL is relative: the client resolves it on the address it asked.
    EXPECT_EQ(description.find("<URLBase>"), std::string::npos);

    // These paths start with the short name of each service, the same segment that leads its
    // control and event URLs.
    for (const char* path :
         {"/ContentDirectory/scpd.xml", "/ConnectionManager/scpd.xml", "/X_MS_MediaReceiverRegistrar/scpd.xml"}) {
        const std::string scpd = Ask(Request("GET", path));
        ASSERT_EQ(StatusLine(scpd), "HTTP/1.1 200 OK") << path;
        EXPECT_TRUE(Xmllint(Body(scpd), lint)) << path << lint;
        EXPECT_NE(Body(scpd).find("<actionList>"), std::string::npos);
    }
    const std::string directory = Body(Ask(Request("GET", "/ContentDirectory/scpd.xml")));
    // The flag, the name and the type are checked as one string, which ties sendEvents="yes" to
    // this variable and not to some other one in the table.
    EXPECT_NE(directory.find("<stateVariable sendEvents=\"yes\"><name>SystemUpdateID</name><dataType>ui4</dataType>"),
              std::string::npos);
    EXPECT_NE(directory.find("<allowedValue>BrowseDirectChildren</allowedValue>"), std::string::npos);
}

TEST_F(DeviceOnLoopback, PoseChangesOneAnswerOnly) {
    // The posed client asks first on purpose: if its names were kept in the device instead of in
    // that one answer, the plain request that follows would show them.
    const std::string posed = Body(Ask(Request("GET", "/DeviceDescription.xml", "User-Agent: Posing-Client\r\n")));
    EXPECT_NE(posed.find("<modelName>Posed Model</modelName>"), std::string::npos);
    EXPECT_NE(posed.find("<manufacturer>Posed Maker</manufacturer>"), std::string::npos);
    const std::string plain = Body(Ask(Request("GET", "/DeviceDescription.xml", "User-Agent: Other\r\n")));
    EXPECT_NE(plain.find("<modelName>Halvane Media</modelName>"), std::string::npos);
    EXPECT_NE(plain.find("<manufacturer>Halvane Media</manufacturer>"), std::string::npos);
    // The host's own answers for two kinds of client.
    const std::string xbox = Body(Ask(Request("GET", "/DeviceDescription.xml", "User-Agent: Xbox/2.0\r\n")));
    EXPECT_NE(xbox.find("<modelName>Windows Media Player Sharing</modelName><modelNumber>3.0</modelNumber>"),
              std::string::npos);
    const std::string console =
        Body(Ask(Request("GET", "/DeviceDescription.xml", "X-AV-Client-Info: av=5.0; cn=\"Sony\"; mn=\"PLAYSTATION 3\"\r\n")));
    // The capability element must appear for the console and, as the next check shows, stay out of
    // the answer to an ordinary client.
    EXPECT_NE(console.find("<dlna:X_DLNACAP>av-upload,image-upload,audio-upload</dlna:X_DLNACAP>"), std::string::npos);
    EXPECT_EQ(plain.find("X_DLNACAP"), std::string::npos);
}

TEST_F(DeviceOnLoopback, IconsAndOtherPaths) {
    // Bodies come from the shared outcome table, so rewording them there does not break this test.
    // The status lines are literal and do pin their wording, "File Not Found" included.
    const std::string notFound = HttpOutcomeOf(HttpOutcome::kNotFound).body;
    const std::string notAllowed = HttpOutcomeOf(HttpOutcome::kMethodNotAllowed).body;
    // A known path with the wrong method gives 405, an unknown one 404. Icon paths have to match
    // whole: "/Images/icon_48px.png/x" is unknown although it begins with a known path. "/Play/1"
    // is a path the host leaves to the device, and here it ends in 404.
    const struct {
        std::string request;
        std::string status;
        std::string body;
    } cases[] = {
        {Request("GET", "/Images/icon_48px.png"), "HTTP/1.1 200 OK", "PNG-BYTES"},
        {Request("HEAD", "/Images/icon_48px.png"), "HTTP/1.1 200 OK", ""},
        {Request("POST", "/Images/icon_48px.png"), "HTTP/1.1 405 Method Not Allowed", notAllowed},
        {Request("GET", "/Images/icon_120px.jpg"), "HTTP/1.1 404 File Not Found", notFound},
        {Request("GET", "/Images/icon_48px.png/x"), "HTTP/1.1 404 File Not Found", notFound},
        {Request("POST", "/DeviceDescription.xml"), "HTTP/1.1 405 Method Not Allowed", notAllowed},
        {Request("GET", "/ContentDirectory/control"), "HTTP/1.1 405 Method Not Allowed", notAllowed},
        {Request("GET", "/ContentDirectory/event"), "HTTP/1.1 405 Method Not Allowed", notAllowed},
        {Request("GET", "/Play/1"), "HTTP/1.1 404 File Not Found", notFound},
    };
    for (const auto& c : cases) {
        const std::string answer = Ask(c.request);
        EXPECT_EQ(StatusLine(answer), c.status) << c.request;
        EXPECT_EQ(Body(answer), c.body) << c.request;
    }
    // HEAD sends no body but must announce what GET would send: "PNG-BYTES" has 9 bytes.
    const std::string head = Ask(Request("HEAD", "/Images/icon_48px.png"));
    EXPECT_EQ(HeaderOf(head, "Content-Length"), "9");
    EXPECT_EQ(HeaderOf(head, "Content-Type"), "image/png");
}

// A device asked for a port that another holds gets another and says which.
TEST(DevicePort, TakenPortIsReboundAndReadBack) {
    // Stays in scope to the end of the test, so its port remains taken while the second device
    // starts.
    TestServer first;
    ASSERT_EQ(first.Start(), 0);
    // Asks for the very port the first one holds, under a different device id.
    TestServer second(first.GetPort(), "1dac1234-31f8-11b4-a222-08002b34c003");
    ASSERT_EQ(second.Start(), 0);
    EXPECT_NE(second.GetPort(), first.GetPort());
    // A reported 0 would also differ from the first port, so it is ruled out separately. The
    // request below then shows that the device really answers on the port it reports.
    EXPECT_NE(second.GetPort(), 0);
    EXPECT_EQ(StatusLine(Exchange("127.0.0.1", second.GetPort(), Request("GET", "/DeviceDescription.xml"))),
              "HTTP/1.1 200 OK");
}

}  // namespace
