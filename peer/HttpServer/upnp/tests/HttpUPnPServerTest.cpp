// A friend's media-server device on 127.0.0.1 over a real catalogue cache:
// its description per client (read by curl, checked by xmllint), its icons
// and images, the routing of its media paths, its actions and its events.

#include "HttpTestSupport.h"
#include "RangeCases.h"
#include "ServiceProcess.h"
#include "TraceCapture.h"
#include "UPnPServerTestSupport.h"
#include "UpnpTestSupport.h"
#include "VekClock.h"
#include "VekPortC.h"

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace {

using namespace upnpservertest;

// The descriptions below are expected to show this friend as "Den: nightowl:Den", and the SQL of
// the first test finds the row by the same name, so changing either string here means changing
// those too.
const Peer kNightowl("nightowl", "Den");
// Call puts these strings both into the SOAPACTION field and into the envelope, so the two always
// agree within one request.
constexpr const char* kManagerType = "urn:schemas-upnp-org:service:ConnectionManager:1";
constexpr const char* kDirectoryType = "urn:schemas-upnp-org:service:ContentDirectory:1";
constexpr const char* kRegistrarType = "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1";

// Reads in binary mode so that images compare byte for byte with an HTTP body. A file that cannot
// be opened gives an empty string and no error, which is why a caller should check the size before
// relying on a comparison.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The text between <name> and </name> ("(missing)" when absent).
std::string ElementText(const std::string& xml, const std::string& name) {
    // Both searches take the first occurrence and want the bare tag: an element written with
    // attributes, or as a self-closing tag, counts as absent.
    const size_t start = xml.find("<" + name + ">");
    const size_t end = xml.find("</" + name + ">");
    if (start == std::string::npos || end == std::string::npos)
        return "(missing)";
    // The 2 stands for the angle brackets of the opening tag. In <UDN>x</UDN> start is 0 and end
    // is 6, so the text begins at 0 + 3 + 2 = 5 and is 6 - 0 - 3 - 2 = 1 character long. An
    // element that is present but empty gives "", which differs from "(missing)".
    return xml.substr(start + name.size() + 2, end - start - name.size() - 2);
}

// Holds one device at a time for the tests and offers three ways to talk to it: Description and
// Call go through curl, while Raw writes the request itself.
class UPnPServer : public UPnPServerTest {
protected:
    // The tests start from nightowl being online with update id 5, the number that the browse,
    // housekeeping and event tests expect. A test that needs a second friend calls Online again
    // with both.
    void SetUp() override {
        StartUser();
        Online({kNightowl});
    }
    // Runs even when an ASSERT has ended the test early, so a clock frozen by the event test does
    // not stay frozen for the next one. The device goes first, while the clock is still as the
    // test left it.
    void TearDown() override {
        _device.reset();
        TheTestClock().ReleaseSteady();
    }
    // The friend's device, started without SSDP.
    RecordingDevice& Start(bool emulate = true, bool showIp = false) {
        // NewDevice takes the two switches in the opposite order to Start. The assignment destroys
        // any earlier device before the new one is started, so a reference returned by a previous
        // call must not be used after this.
        _device = NewDevice(kNightowl, showIp, emulate);
        EXPECT_EQ(_device->Start(), 0);
        return *_device;
    }
    // Needs a device in _device, and the path must begin with a slash.
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(_device->GetPort()) + path;
    }
    // curl's answer body for the description with these header fields.
    std::string Description(const std::vector<std::string>& headers) {
        // Without a User-Agent among the headers curl sends its own. A header given as
        // "User-Agent:" with nothing after the colon makes curl leave the field out altogether,
        // which one case of the description test depends on.
        std::vector<std::string> argv = {"curl", "-s", "--max-time", "60"};
        for (const std::string& header : headers)
            argv.insert(argv.end(), {"-H", header});
        argv.push_back(Url("/DeviceDescription.xml"));
        std::string output;
        // Without -f curl also exits with 0 on an HTTP error status, so this catches only a failed
        // transfer. A refused description shows up later, as elements that are missing.
        EXPECT_EQ(RunProgram(argv, "", &output), 0);
        return output;
    }
    // A SOAP call by curl; the answer's body.
    std::string Call(const std::string& serviceType, const std::string& shortName, const std::string& action,
                     const std::string& arguments = "") {
        std::string output;
        // The exit code is not checked: a call that fails leaves a body without the expected
        // element, and the caller's comparison reports it. curl prints the body whatever the
        // status is, so the error code of a SOAP fault can be read as well.
        RunProgram({"curl", "-s", "--max-time", "60", "-X", "POST", "-H", "Content-Type: text/xml; charset=\"utf-8\"",
                    "-H", "SOAPACTION: \"" + serviceType + "#" + action + "\"", "--data-binary",
                    upnptest::Envelope(serviceType, action, arguments), Url("/" + shortName + "/control")},
                   "", &output);
        return output;
    }
    // Returns the whole answer with status line and headers. The path goes out as written, without
    // curl's tidying of dots, and each extra header field must bring its own CRLF.
    std::string Raw(const std::string& method, const std::string& path, const std::string& headers = "") {
        return upnptest::Exchange("127.0.0.1", _device->GetPort(), upnptest::Request(method, path, headers));
    }
    std::string Resources() const { return TheConfig->GetResourceFolder().ToStdString(); }

    // Null until Start or a test fills it; Url and Raw use it unchecked.
    std::unique_ptr<RecordingDevice> _device;
};

// On a computer whose interfaces have no hardware address (only loopback)
// every friend's device is announced with a whole UUID, the same after a
// restart; so is a friend whose row an earlier version gave a UUID without
// its node.
TEST_F(UPnPServer, WithoutAHardwareAddressTheUdnIsAWholeUuidKeptAcrossStarts) {
    const Peer lark("lark", "Attic");
    ASSERT_TRUE(Config().SetArpAddr(""));  // what the network scan stores then
    Online({kNightowl, lark});
    // The stored value stops after the fourth group and its hyphen, so the last twelve digits are
    // lacking. Lark's row is left alone, and the two friends thus cover both situations.
    Sql("update PEERS set UUID = '0aeb245c-b028-1b22-8003-' where Name = 'nightowl'");
    // Used with regex_match, which must fit the entire text: the value stored above fails because
    // no twelve digits follow the last hyphen. Only lower-case digits pass.
    const std::regex whole("uuid:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    std::map<std::string, std::string> first;
    for (int start = 0; start < 2; ++start) {
        // Round 0 records each UDN, and round 1 compares against it after closing and reopening.
        // The same id therefore has to outlive both the device and the Close.
        if (start > 0) {
            Close();
            Open();
        }
        for (const Peer& peer : {kNightowl, lark}) {
            // Made directly because Start serves nightowl only.
            _device = NewDevice(peer, false, true);
            ASSERT_EQ(_device->Start(), 0);
            const std::string udn = ElementText(Description({}), "UDN");
            // Destroyed as soon as its UDN is read, so that one device runs at a time and none is
            // alive when the next round calls Close.
            _device.reset();
            EXPECT_TRUE(std::regex_match(udn, whole)) << peer.screenName << ": " << udn;
            if (start == 0)
                first[peer.screenName] = udn;
            else
                EXPECT_EQ(udn, first[peer.screenName]) << peer.screenName;
        }
    }
}

TEST_F(UPnPServer, TheDescriptionIsValidAndPosesPerClient) {
    Start(false);
    const std::string plain = Description({});
    TempFolder folder("upnp-description");
    const std::string file = folder.File("description.xml");
    ASSERT_TRUE(WriteTextFile(file, plain));
    std::string lint;
    // Given no schema, xmllint checks only that the XML is well-formed, so the values are compared
    // one by one below.
    EXPECT_EQ(RunProgram({"xmllint", "--noout", file}, "", &lint), 0) << lint << plain;
    EXPECT_EQ(ElementText(plain, "dlna:X_DLNADOC"), "DMS-1.50");
    EXPECT_EQ(ElementText(plain, "friendlyName"), "Den: nightowl:Den");
    EXPECT_EQ(ElementText(plain, "deviceType"), "urn:schemas-upnp-org:device:MediaServer:1");
    EXPECT_EQ(ElementText(plain, "modelDescription"), "Media Server");
    EXPECT_EQ(ElementText(plain, "UDN"), "uuid:" + UuidOf(kNightowl));

    struct Case {
        bool emulate;
        std::vector<std::string> headers;
        const char* modelNumber;
        const char* manufacturer;
        const char* dlnaCap;
    };
    // Each row gives the switch, the request's header fields and the expected values; the pose is
    // "12.0" with "Microsoft". A Windows User-Agent gets it even with the switch off, while the
    // same Sonos string moves from "3.0" to "12.0" only when the switch is on. "(missing)" in the
    // last column demands that the element is absent, not merely empty.
    const Case cases[] = {
        {false, {}, "3.0", "Halvane Media", "(missing)"},
        {false, {"User-Agent: Microsoft-Windows/6.1 UPnP/1.0 Windows-Media-Player-DMS/12.0"}, "12.0", "Microsoft",
         "(missing)"},
        {true, {"User-Agent: microsoft-windows/6.1"}, "12.0", "Microsoft", "(missing)"},
        {false, {"User-Agent: Linux UPnP/1.0 Sonos/57.3-77280"}, "3.0", "Halvane Media", "(missing)"},
        {true, {"User-Agent: Linux UPnP/1.0 Sonos/57.3-77280"}, "12.0", "Microsoft", "(missing)"},
        {true, {"User-Agent: UPnP/1.0 DLNADOC/1.50", "X-AV-Client-Info: av=5.0; cn=\"Sony\"; mv=\"PLAYSTATION 3\""},
         "12.0", "Microsoft", "(missing)"},
        // No User-Agent: never the pose, the console's own answer instead.
        {true, {"User-Agent:", "X-AV-Client-Info: av=5.0; mv=\"PLAYSTATION 3\""}, "3.0", "Halvane Media",
         "av-upload,image-upload,audio-upload"},
        {false, {"User-Agent: Xbox/2.0.4548.0 UPnP/1.0 Xbox/2.0.4548.0"}, "3.0", "Halvane Media", "(missing)"},
    };
    for (const Case& item : cases) {
        // The switch is given when a device is made, so each row needs a new one.
        Start(item.emulate);
        const std::string xml = Description(item.headers);
        const std::string what = (item.headers.empty() ? std::string("none") : item.headers[0]) +
                                 (item.emulate ? " emulating" : "");
        EXPECT_EQ(ElementText(xml, "modelNumber"), item.modelNumber) << what;
        EXPECT_EQ(ElementText(xml, "manufacturer"), item.manufacturer) << what;
        EXPECT_EQ(ElementText(xml, "modelName"), "Windows Media Player Sharing") << what;
        EXPECT_EQ(ElementText(xml, "dlna:X_DLNACAP"), item.dlnaCap) << what;
        EXPECT_EQ(ElementText(xml, "dlna:X_DLNADOC"), "DMS-1.50") << what;
        // The pose is this answer's only.
        EXPECT_EQ(ElementText(Description({}), "manufacturer"), "Halvane Media") << what;
    }
}

// Control points reach the device by address; a page of another site whose
// name was rebound to this computer gets neither the description, nor the
// services, nor the media.
TEST_F(UPnPServer, ForeignHostNamesAreRefused) {
    Start(false);
    const uint16_t port = _device->GetPort();
    for (const httptest::HostCase& c : httptest::HostCases(port))
        for (const char* path : {"/DeviceDescription.xml", "/Images/Rire-Rovi_48px.jpg"}) {
            // The request is spelled out here so that the Host field can name any host while the
            // connection itself still goes to 127.0.0.1.
            const std::string answer = upnptest::Exchange(
                "127.0.0.1", port,
                std::string("GET ") + path + " HTTP/1.1\r\nHost: " + c.host + "\r\nConnection: close\r\n\r\n");
            // rfind with position 0 tests whether the answer starts with this text. An admitted
            // host may get any other status, so the check concerns the refusal alone.
            const bool refused = answer.rfind("HTTP/1.1 403 Forbidden", 0) == 0;
            EXPECT_EQ(refused, !c.admitted) << c.host << " " << path << "\n" << answer.substr(0, 200);
        }
}

TEST_F(UPnPServer, ShowingTheAddressNamesTheOneTheClientReached) {
    Start(true, true);
    EXPECT_EQ(ElementText(Description({}), "friendlyName"), "Den: nightowl:Den (127.0.0.1)");
}

TEST_F(UPnPServer, TheFourIconsAreListedAndServed) {
    Start();
    const std::string xml = Description({});
    const struct {
        const char* path;
        const char* type;
        int size;
    } icons[] = {{"/Images/Rire-Rovi_120px.jpg", "image/jpeg", 120},
                 {"/Images/Rire-Rovi_48px.jpg", "image/jpeg", 48},
                 {"/Images/Rire-Rovi_120px.png", "image/png", 120},
                 {"/Images/Rire-Rovi_48px.png", "image/png", 48}};
    // Each search begins where the previous icon was found, so the entries must also stand in this
    // order. An icon that is not found leaves the position as it was, and the remaining ones are
    // still checked.
    size_t at = 0;
    for (const auto& icon : icons) {
        // Matches the entry as one string, so whitespace between the elements or a different
        // element order would fail the test.
        const std::string listed = "<icon><mimetype>" + std::string(icon.type) + "</mimetype><width>" +
                                   std::to_string(icon.size) + "</width><height>" + std::to_string(icon.size) +
                                   "</height><depth>24</depth><url>" + icon.path + "</url></icon>";
        const size_t found = xml.find(listed, at);
        EXPECT_NE(found, std::string::npos) << listed << xml;
        at = found == std::string::npos ? at : found;
        const std::string answer = Raw("GET", icon.path);
        EXPECT_EQ(upnptest::StatusLine(answer), "HTTP/1.1 200 OK") << icon.path;
        EXPECT_EQ(upnptest::HeaderOf(answer, "Content-Type"), icon.type);
        const std::string file = Resources() + icon.path;
        EXPECT_EQ(upnptest::Body(answer), FileBytes(file)) << file;
        std::string identified;
        // Measures the picture itself, so the width and height in the description cannot drift
        // from the file: a size of 120 must come back as "120x120".
        EXPECT_EQ(RunProgram({"identify", "-format", "%wx%h", file}, "", &identified), 0);
        EXPECT_EQ(identified, std::to_string(icon.size) + "x" + std::to_string(icon.size));
    }
    EXPECT_EQ(upnptest::StatusLine(Raw("POST", icons[0].path)), "HTTP/1.1 405 Method Not Allowed");
}

TEST_F(UPnPServer, ImagesComeOnlyFromTheImagesFolder) {
    Start();
    const std::string logo = FileBytes(Resources() + "/Images/Logo.png");
    // FileBytes gives "" for an unreadable file, and an empty body would then compare equal; this
    // stops the test before that.
    ASSERT_GT(logo.size(), 100u);
    const std::string whole = Raw("GET", "/Images/Logo.png");
    EXPECT_EQ(upnptest::StatusLine(whole), "HTTP/1.1 200 OK");
    EXPECT_EQ(upnptest::HeaderOf(whole, "Content-Type"), "image/png");
    EXPECT_EQ(upnptest::Body(whole), logo);

    ASSERT_GE(logo.size(), 1000u);
    // The ranges are derived from the file's size, and each answer is checked against the bytes
    // read from disk.
    for (const rangetest::RangeCase& c : rangetest::Cases(logo.size()))
        rangetest::Check(c, rangetest::Split(Raw("GET", "/Images/Logo.png", rangetest::Header(c))), logo, "/Images");

    const std::string head = Raw("HEAD", "/Images/Logo.png");
    EXPECT_EQ(upnptest::StatusLine(head), "HTTP/1.1 200 OK");
    // HEAD must announce the length that GET would send, while its body stays empty.
    EXPECT_EQ(upnptest::HeaderOf(head, "Content-Length"), std::to_string(logo.size()));
    EXPECT_EQ(upnptest::Body(head), "");

    // The list covers plain and percent-encoded dots, an encoded slash, the bare folder, an absent
    // file, a longer name that merely begins with /Images, and an encoded zero byte. All get the
    // same 404.
    for (const char* path : {"/Images/../../etc/passwd", "/Images/%2e%2e/x", "/Images/%2e%2e/%2e%2e/etc/passwd",
                             "/Images/..%2fMusicClients.xml", "/Images/", "/Images/missing.png", "/ImagesX/Logo.png",
                             "/Images%00/Logo.png"}) {
        const std::string answer = Raw("GET", path);
        EXPECT_EQ(upnptest::StatusLine(answer), "HTTP/1.1 404 File Not Found") << path;
        // Text from the passwd file would contain "root:", so this also catches content sent along
        // with a 404.
        EXPECT_EQ(answer.find("root:"), std::string::npos) << path;
    }
    // curl sends the dots as they are with --path-as-is.
    std::string output;
    RunProgram({"curl", "-s", "--path-as-is", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "60",
                Url("/Images/../../etc/passwd")},
               "", &output);
    // The body is discarded and -w prints only the status, so the output is exactly these three
    // digits.
    EXPECT_EQ(output, "404");
}

TEST_F(UPnPServer, MediaPathsReachTheFileRequestsByTheEmulationSwitch) {
    struct Case {
        bool emulate;
        const char* fileBase;
        std::vector<std::string> reaching;
        std::vector<std::string> notReaching;
    };
    // The switch exchanges /Play for /WMPNSSv4 and leaves /View and /AlbumArt alone, so the prefix
    // served in one row is unknown in the other.
    const Case cases[] = {
        {false, "/Play", {"/Play/12.mp3", "/View/7.jpg", "/AlbumArt/3.jpg"}, {"/WMPNSSv4/12.mp3", "/Other"}},
        {true, "/WMPNSSv4", {"/WMPNSSv4/12.mp3", "/View/7.jpg", "/AlbumArt/3.jpg"}, {"/Play/12.mp3", "/Other"}},
    };
    for (const Case& item : cases) {
        RecordingDevice& device = Start(item.emulate);
        const std::string base = "http://127.0.0.1:" + std::to_string(device.GetPort());
        EXPECT_EQ(device.FileBaseUrl(), base + item.fileBase);
        EXPECT_EQ(device.AlbumArtBaseUrl(), base + "/AlbumArt");
        EXPECT_EQ(device.ImagesBaseUrl(), base + "/Images");
        EXPECT_EQ(device.ViewBaseUrl(), base + "/View");
        // Paths of two segments name no file of the friend.
        for (const std::string& path : item.reaching)
            EXPECT_EQ(upnptest::StatusLine(Raw("GET", path)), "HTTP/1.1 404 File Not Found") << path;
        for (const std::string& path : item.notReaching)
            EXPECT_EQ(upnptest::StatusLine(Raw("GET", path)), "HTTP/1.1 404 File Not Found") << path;
        // Both lists are answered with 404, so only the device's record tells them apart. It must
        // equal the first list in order; a path of the second list that got through would be an
        // extra entry at the end.
        EXPECT_EQ(device.FileRequests(), item.reaching) << item.fileBase;
    }
}

TEST_F(UPnPServer, CapabilitiesAndProtocolInfoAreExact) {
    Start();
    const std::string info = Call(kManagerType, "ConnectionManager", "GetProtocolInfo");
    EXPECT_EQ(ElementText(info, "Source"),
              "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=1;"
              "DNLA.ORG_FLAGS=21100000000000000000000000000000,"
              "http-get:*:audio/x-ms-wma:DLNA.ORG_PN=WMAFULL;DLNA.ORG_OP=01")
        << info;
    // An empty Sink says that the device takes in no media; it only gives it out.
    EXPECT_NE(info.find("<Sink></Sink>"), std::string::npos) << info;
    EXPECT_EQ(ElementText(Call(kDirectoryType, "ContentDirectory", "GetSearchCapabilities"), "SearchCaps"),
              "upnp:class,dc:title,upnp:artist,dc:creator,upnp:album,upnp:genre,res@protocolInfo,@refID");
    EXPECT_EQ(ElementText(Call(kDirectoryType, "ContentDirectory", "GetSortCapabilities"), "SortCaps"),
              "dc:title,upnp:artist,upnp:album");
}

TEST_F(UPnPServer, RegistrationActionsAnswerThisComputer) {
    Start();
    const std::string authorized =
        Call(kRegistrarType, "X_MS_MediaReceiverRegistrar", "IsAuthorized", "<DeviceID></DeviceID>");
    EXPECT_EQ(ElementText(authorized, "Result"), "1") << authorized;
    const std::string validated =
        Call(kRegistrarType, "X_MS_MediaReceiverRegistrar", "IsValidated", "<DeviceID>anything</DeviceID>");
    EXPECT_EQ(ElementText(validated, "Result"), "1") << validated;
    const std::string registered = Call(kRegistrarType, "X_MS_MediaReceiverRegistrar", "RegisterDevice",
                                        "<RegistrationReqMsg>abc</RegistrationReqMsg>");
    EXPECT_NE(registered.find("RegistrationRespMsg"), std::string::npos) << registered;
    // Expects the element to be there and empty, since an absent one would read "(missing)".
    EXPECT_EQ(ElementText(registered, "RegistrationRespMsg"), "");
}

// Until the containers come, an object nobody knows: metadata and searches
// get an empty list at the update id, direct children an error.
// Media paths that name no file of the friend, and paths the device does
// not have, are refused with a line of text in the request's version; none
// writes an ERROR line. A wrong method on a media path is the one 5xx.
TEST_F(UPnPServer, UnknownPathsAndMediaRequestsThatNameNoFileAreRefused) {
    RecordingDevice& device = Start(false);
    // Full media paths carry this hash as their second segment, before the file's id.
    const std::string peer = std::to_string(ClientCache::HashPeer(kNightowl));
    TraceCapture traces;
    // Ids come with and without bit 30: 12 | (1 << 30) is 1073741836. Either form is refused here,
    // as neither names a file of the friend.
    const std::vector<httptest::RefusalCase> media = {
        {"GET", "/AlbumArt/" + peer + "/12.jpg", 404},  // no bit 30
        {"GET", "/AlbumArt/" + peer + "/" + std::to_string(12 | (1 << 30)) + ".jpg", 404},
        {"POST", "/Play/" + peer + "/12.mp3", 500},
        {"GET", "/Play/" + peer + "/12.mp3", 404},
        {"GET", "/View/" + peer + "/99.jpg", 404},
        {"GET", "/View/" + peer + "/" + std::to_string(99 | (1 << 30)) + ".jpg", 404},
        {"GET", "/Play/12.mp3", 404},  // two segments
        {"GET", "/Play/" + peer + "/12/13.mp3", 404},
    };
    // These must be refused before they count as file requests. /WMPNSSv4 belongs here because the
    // switch is off, and the range starting at 99999 lies beyond the end of the logo, hence 416.
    const std::vector<httptest::RefusalCase> others = {
        {"GET", "/Nothing", 404},
        {"GET", "/WMPNSSv4/12.mp3", 404},
        {"GET", "/Images/missing.png", 404},
        {"GET", "/Images/Logo.png", 416, "Range: bytes=99999-\r\n"},
        {"POST", "/DeviceDescription.xml", 405},
        {"GET", "/ContentDirectory/control", 405},
    };
    EXPECT_EQ(httptest::RefusalFaults(device.GetPort(), media), "");
    EXPECT_EQ(httptest::RefusalFaults(device.GetPort(), others), "");
    // Each case is sent twice, so the 8 media cases make 16 recorded requests and the other list
    // adds none. The count must be taken before the next line, which sends one more.
    EXPECT_EQ(device.FileRequests().size(), 2 * media.size());
    EXPECT_EQ(upnptest::HeaderOf(Raw("GET", "/Play/" + peer + "/12.mp3"), "Accept-Ranges"), "bytes");
    EXPECT_EQ(traces.Count("", 3), 0u) << traces.Dump();

    // The stack's album-art hook reads the id from the second segment.
    for (const std::string& path : {std::string("/AlbumArt/12.jpg"), "/AlbumArt/" + std::to_string(12 | (1 << 30)),
                                    std::string("/AlbumArt")}) {
        // Calls the hook directly, without a connection. The response starts as 200, so a 404
        // afterwards was set by the hook, which still returns 0. The last path has no second
        // segment at all.
        HttpRequest request;
        request.method = "GET";
        HttpResponse response(200, "OK", "HTTP/1.1");
        EXPECT_EQ(device.OnAlbumArtRequest(request, HttpRequestContext{}, response, path), 0);
        EXPECT_EQ(response.GetStatus(), 404) << path;
        EXPECT_EQ(response.GetReason(), "File Not Found") << path;
    }
}

TEST_F(UPnPServer, BrowseAndSearchOfNoContainerGiveTheFallBacks) {
    Start();
    const std::string browse = "<ObjectID>%s</ObjectID><BrowseFlag>%s</BrowseFlag><Filter>*</Filter>"
                               "<StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount>"
                               "<SortCriteria></SortCriteria>";
    auto browseArgs = [&](const std::string& id, const std::string& flag) {
        std::string text = browse;
        // Each replace uses up the first remaining %s, so the id must go in before the flag, and
        // an id must not contain %s itself.
        text.replace(text.find("%s"), 2, id);
        text.replace(text.find("%s"), 2, flag);
        return text;
    };
    const std::string metadata = Call(kDirectoryType, "ContentDirectory", "Browse", browseArgs("Nothing/1", "BrowseMetadata"));
    EXPECT_EQ(ElementText(metadata, "NumberReturned"), "0") << metadata;
    EXPECT_EQ(ElementText(metadata, "TotalMatches"), "0");
    EXPECT_EQ(ElementText(metadata, "UpdateID"), "5");
    // Only the name is looked for, so this holds whether or not the list's markup is escaped
    // inside the answer.
    EXPECT_NE(ElementText(metadata, "Result").find("DIDL-Lite"), std::string::npos);

    const std::string children =
        Call(kDirectoryType, "ContentDirectory", "Browse", browseArgs("Nothing/1", "BrowseDirectChildren"));
    // Same unknown id as above: only the browse flag decides between an empty list and this error.
    EXPECT_EQ(ElementText(children, "errorCode"), "800") << children;

    // "0" is the root container in UPnP, so even a search from the root finds nothing.
    for (const char* container : {"0", "7"}) {
        const std::string search =
            Call(kDirectoryType, "ContentDirectory", "Search",
                 std::string("<ContainerID>") + container +
                     "</ContainerID><SearchCriteria>upnp:class exists true</SearchCriteria>"
                     "<Filter>*</Filter><StartingIndex>0</StartingIndex>"
                     "<RequestedCount>0</RequestedCount><SortCriteria></SortCriteria>");
        EXPECT_EQ(ElementText(search, "TotalMatches"), "0") << container << search;
        EXPECT_EQ(ElementText(search, "UpdateID"), "5") << container;
    }
}

TEST_F(UPnPServer, HousekeepingPublishesRisesOfAPositiveUpdateIdOnly) {
    TraceCapture traces;
    RecordingDevice& device = Start();
    EXPECT_EQ(device.GetUpdateId(), 5);
    Raise(kNightowl, 9);
    device.DoHouseKeeping();
    EXPECT_EQ(device.GetUpdateId(), 9);
    EXPECT_TRUE(traces.Contains("HttpUPnPServer::DoHouseKeeping(9) Update"));
    device.DoHouseKeeping();
    // The second pass found no rise, so the count stays at the one line written for 9.
    EXPECT_EQ(traces.Count("DoHouseKeeping("), 1u);

    // A friend without a catalogue when the device was made: 0 is never
    // raised by housekeeping, only by the next start.
    const Peer lark("lark", "Attic");
    Online({kNightowl, lark}, 0);
    // Built on the stack beside the fixture's device, which keeps running for nightowl.
    HttpUPnPServer empty(*_cache, Content(), ClientCache::HashPeer(lark), "Attic: lark:Attic", false, UuidOf(lark), 0,
                         true);
    EXPECT_EQ(empty.GetUpdateId(), 0);
    Raise(lark, 4);
    empty.DoHouseKeeping();
    EXPECT_EQ(empty.GetUpdateId(), 0);
    ASSERT_EQ(empty.Start(), 0);
    EXPECT_EQ(empty.GetUpdateId(), 4);
}

TEST_F(UPnPServer, EventsCarryTheRevisionAndRisesWithinTwoSecondsMakeOne) {
    RecordingDevice& device = Start();
    // Must exist before the subscription, because its address goes into the CALLBACK field.
    upnptest::NotifyReceiver receiver;
    const std::string subscribed =
        Raw("SUBSCRIBE", "/ContentDirectory/event", "CALLBACK: <" + receiver.Url() + ">\r\nNT: upnp:event\r\n");
    ASSERT_EQ(upnptest::StatusLine(subscribed), "HTTP/1.1 200 OK") << subscribed;
    std::vector<upnptest::NotifyReceiver::Event> events;
    // Subscribing alone brings a first event with the current values, so event 0 carries 5 without
    // any rise.
    ASSERT_TRUE(receiver.WaitFor(1, events));
    EXPECT_EQ(ElementText(events[0].body, "SystemUpdateID"), "5") << events[0].body;
    EXPECT_EQ(ElementText(events[0].body, "ContainerUpdateIDs"), "1,5");

    // On a stepped clock: a rise long after the last event goes at once;
    // two rises within 2 s after it make one event with the later revision.
    const uint32_t start = _Port_GetMilliSeconds();
    TheTestClock().FreezeSteadyAt(start + 3000);
    Raise(kNightowl, 7);
    device.DoHouseKeeping();
    ASSERT_TRUE(receiver.WaitFor(2, events));
    EXPECT_EQ(ElementText(events[1].body, "ContainerUpdateIDs"), "1,7") << events[1].body;
    EXPECT_EQ(ElementText(events[1].body, "SystemUpdateID"), "7");

    Raise(kNightowl, 8);
    device.DoHouseKeeping();
    TheTestClock().FreezeSteadyAt(start + 4000);
    Raise(kNightowl, 9);
    device.DoHouseKeeping();
    // Event 1 went out at 3000, so the rises at 3000 and 4000 fall within its two seconds and
    // wait. At 5100, 2100 ms have passed and the event is due. No housekeeping follows, so the
    // device has to send it by itself.
    TheTestClock().FreezeSteadyAt(start + 5100);
    ASSERT_TRUE(receiver.WaitFor(3, events));
    // Revision 8 was overtaken by 9 while waiting and gets no event of its own, which leaves three
    // in all.
    EXPECT_EQ(ElementText(events[2].body, "ContainerUpdateIDs"), "1,9") << events[2].body;
    EXPECT_EQ(ElementText(events[2].body, "SystemUpdateID"), "9");
    EXPECT_EQ(events.size(), 3u);
}

}  // namespace
