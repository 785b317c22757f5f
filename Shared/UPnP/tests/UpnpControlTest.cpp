// SOAP control on 127.0.0.1: actions reach the device's handlers with their
// arguments and both addresses; refused envelopes and failed actions come
// back as SOAP faults with their UPnP error.

#include "UpnpTestSupport.h"

#include <gtest/gtest.h>

using namespace upnptest;

namespace {

// Service types are used as exact strings: before the # of the SOAPACTION header, as the namespace
// in the request body, and again as the namespace expected in the answer.
const std::string kDirectory = "urn:schemas-upnp-org:service:ContentDirectory:1";
const std::string kConnections = "urn:schemas-upnp-org:service:ConnectionManager:1";
const std::string kRegistrar = "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1";

// A full argument set for Browse, where only the values under test vary. The id goes in unescaped,
// so a caller can pass markup such as the entity reference "&b;" and has to escape anything meant
// literally.
std::string BrowseArgs(const std::string& id, const std::string& flag = "BrowseDirectChildren",
                       const std::string& start = "0") {
    return "<ObjectID>" + id + "</ObjectID><BrowseFlag>" + flag + "</BrowseFlag><Filter>*</Filter><StartingIndex>" +
           start + "</StartingIndex><RequestedCount>10</RequestedCount><SortCriteria></SortCriteria>";
}

// Each test gets its own fixture and so its own server, which is why the tests can check the exact
// number of recorded calls.
class Control : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test talks to a server that did
    // not start.
    void SetUp() override { ASSERT_EQ(_server.Start(), 0); }
    // Takes path, header and body separately so that a test can make them contradict each other.
    // Each extra header line brings its own CRLF, and the SOAPACTION value is sent in quotes.
    std::string Post(const std::string& path, const std::string& soapAction, const std::string& body) {
        return Exchange("127.0.0.1", _server.GetPort(),
                        Request("POST", path,
                                "Content-Type: text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"" + soapAction + "\"\r\n",
                                body));
    }
    // The consistent request: the path, the header and the body all name the same service and
    // action. Tests of a mismatch have to use Post instead.
    std::string Call(const std::string& service, const std::string& shortName, const std::string& action,
                     const std::string& args) {
        return Post("/" + shortName + "/control", service + "#" + action, Envelope(service, action, args));
    }
    // Cuts out the text between the tag and the next '<'. The 11 is the length of "<errorCode>",
    // so "<errorCode>401</errorCode>" gives "401". Without the tag it returns "(none)", which
    // equals no expected code and shows up readably in a failure.
    static std::string ErrorCode(const std::string& answer) {
        const std::string body = Body(answer);
        const size_t at = body.find("<errorCode>");
        return at == std::string::npos ? "(none)" : body.substr(at + 11, body.find('<', at + 11) - at - 11);
    }
    TestServer _server;
};

TEST_F(Control, ActionReachesTheHandlerWithArgumentsAndAddresses) {
    const std::string answer = Call(kDirectory, "ContentDirectory", "Browse", BrowseArgs("0"));
    ASSERT_EQ(StatusLine(answer), "HTTP/1.1 200 OK") << answer;
    // The listing is itself XML but travels as text inside Result, so its first bracket must
    // arrive as &lt;.
    EXPECT_NE(Body(answer).find("<u:BrowseResponse xmlns:u=\"" + kDirectory + "\"><Result>&lt;DIDL-Lite"),
              std::string::npos);
    // One search string over three neighbouring elements also pins their order and that nothing
    // stands between them.
    EXPECT_NE(Body(answer).find("<NumberReturned>0</NumberReturned><TotalMatches>0</TotalMatches><UpdateID>0</UpdateID>"),
              std::string::npos);
    // A copy of the record as it stands after one call; the second call below needs a fresh look
    // at the server.
    const auto calls = _server.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].action, "Browse");
    EXPECT_EQ(calls[0].objectId, "0");
    EXPECT_EQ(calls[0].local, "127.0.0.1");
    EXPECT_EQ(calls[0].remote, "127.0.0.1");
    // Entities in an argument arrive decoded.
    Call(kRegistrar, "X_MS_MediaReceiverRegistrar", "IsAuthorized", "<DeviceID>a&amp;b&lt;c</DeviceID>");
    ASSERT_EQ(_server.Calls().size(), 2u);
    // The record keeps the DeviceID of this action in the same objectId field that holds the
    // ObjectID of a Browse.
    EXPECT_EQ(_server.Calls()[1].objectId, "a&b<c");
}

// Each row is a valid call whose answer must contain the expected piece. The pieces hold
// neighbouring elements, so values and order are both checked, and an empty argument must still be
// written as an open and close tag.
TEST_F(Control, StandardActionsTheDeviceDoesNotOverride) {
    const struct {
        std::string service, shortName, action, args, expected;
    } cases[] = {
        {kConnections, "ConnectionManager", "GetProtocolInfo", "", "<Source></Source><Sink></Sink>"},
        {kConnections, "ConnectionManager", "GetCurrentConnectionIDs", "", "<ConnectionIDs>0</ConnectionIDs>"},
        {kConnections, "ConnectionManager", "GetCurrentConnectionInfo", "<ConnectionID>0</ConnectionID>",
         "<RcsID>-1</RcsID><AVTransportID>-1</AVTransportID><ProtocolInfo></ProtocolInfo>"
         "<PeerConnectionManager></PeerConnectionManager><PeerConnectionID>-1</PeerConnectionID>"
         "<Direction>Output</Direction><Status>OK</Status>"},
        {kDirectory, "ContentDirectory", "GetSearchCapabilities", "", "<SearchCaps>dc:title</SearchCaps>"},
        {kDirectory, "ContentDirectory", "GetSortCapabilities", "", "<SortCaps></SortCaps>"},
        {kDirectory, "ContentDirectory", "GetSystemUpdateID", "", "<Id>0</Id>"},
        {kDirectory, "ContentDirectory", "Browse", BrowseArgs("0", "BrowseMetadata"),
         "<NumberReturned>1</NumberReturned><TotalMatches>1</TotalMatches>"},
        {kRegistrar, "X_MS_MediaReceiverRegistrar", "IsValidated", "<DeviceID></DeviceID>", "<Result>1</Result>"},
        {kRegistrar, "X_MS_MediaReceiverRegistrar", "RegisterDevice", "<RegistrationReqMsg>x</RegistrationReqMsg>",
         "<RegistrationRespMsg></RegistrationRespMsg>"},
    };
    for (const auto& c : cases) {
        const std::string answer = Call(c.service, c.shortName, c.action, c.args);
        EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK") << c.action << answer;
        EXPECT_NE(Body(answer).find(c.expected), std::string::npos) << c.action << Body(answer);
    }
}

TEST_F(Control, RefusedEnvelopesAndFailedActionsAreSoapFaults) {
    // The entity b stands for five times a, thus 5 * 10 = 50 characters, and is used as the
    // ObjectID. The expected 401 means the document type alone gets the request refused.
    // substr(21) drops as many characters as the declaration written here has, because a second
    // declaration after the DOCTYPE would make the document malformed for another reason.
    const std::string doctype =
        "<?xml version=\"1.0\"?><!DOCTYPE s [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>" +
        Envelope(kDirectory, "Browse", BrowseArgs("&b;")).substr(21);
    const std::string browse = kDirectory + "#Browse";
    // The rows go from unreadable envelopes through wrong actions (401) and wrong argument sets
    // (402) to bad values (600) and errors of the handler itself. Each should be wrong in one
    // respect only, or its code no longer shows which check refused it. The two handler rows must
    // keep their order for the checks after the loop.
    const struct {
        const char* what;
        std::string path, soapAction, body, code;
    } cases[] = {
        {"malformed", "/ContentDirectory/control", browse, "<s:Envelope><s:Body>", "401"},
        {"not an envelope", "/ContentDirectory/control", browse, "<a><b/></a>", "401"},
        {"document type", "/ContentDirectory/control", browse, doctype, "401"},
        {"oversized", "/ContentDirectory/control", browse,
         Envelope(kDirectory, "Browse", BrowseArgs(std::string(70000, 'x'))), "401"},
        {"unknown action", "/ContentDirectory/control", kDirectory + "#Destroy", Envelope(kDirectory, "Destroy", ""),
         "401"},
        {"header and body disagree", "/ContentDirectory/control", kDirectory + "#Search",
         Envelope(kDirectory, "Browse", BrowseArgs("0")), "401"},
        {"other service's action", "/ConnectionManager/control", browse,
         Envelope(kDirectory, "Browse", BrowseArgs("0")), "401"},
        {"missing argument", "/ContentDirectory/control", browse,
         Envelope(kDirectory, "Browse", "<ObjectID>0</ObjectID>"), "402"},
        {"unknown argument", "/ContentDirectory/control", browse,
         Envelope(kDirectory, "Browse", BrowseArgs("0") + "<Extra>1</Extra>"), "402"},
        {"not a number", "/ContentDirectory/control", browse,
         Envelope(kDirectory, "Browse", BrowseArgs("0", "BrowseDirectChildren", "-1")), "600"},
        {"not an allowed value", "/ContentDirectory/control", browse,
         Envelope(kDirectory, "Browse", BrowseArgs("0", "BrowseAll")), "600"},
        {"handler's own error", "/ContentDirectory/control", browse,
         Envelope(kDirectory, "Browse", BrowseArgs("fail")), "800"},
        {"no such object", "/ContentDirectory/control", browse, Envelope(kDirectory, "Browse", BrowseArgs("7")),
         "701"},
    };
    // Status, fault code and fault string are the same for every row, so only the errorCode tells
    // one refusal from another.
    for (const auto& c : cases) {
        const std::string answer = Post(c.path, c.soapAction, c.body);
        EXPECT_EQ(StatusLine(answer), "HTTP/1.1 500 Internal Server Error") << c.what;
        EXPECT_NE(Body(answer).find("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"),
                  std::string::npos)
            << c.what;
        EXPECT_EQ(ErrorCode(answer), c.code) << c.what;
    }
    // Only the two well-formed calls with valid arguments reached the handler.
    ASSERT_EQ(_server.Calls().size(), 2u);
    // Calls are recorded in the order of the rows, and all rows share one server. A refused row
    // that slipped through to the handler would raise the count or shift these entries.
    EXPECT_EQ(_server.Calls()[0].objectId, "fail");
    EXPECT_EQ(_server.Calls()[1].objectId, "7");
}

}  // namespace
