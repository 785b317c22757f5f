// "/Status" as XML and as a page's script, the scan states it reports, and
// the list of re-published DAAP servers.

#include "AppServerTestSupport.h"
#include "ExpectAssertion.h"
#include "HttpStatusRequestHandlers.h"
#include "StatsRecords.h"
#include "TraceCapture.h"

#include <arpa/inet.h>

namespace {

using namespace appservertest;

// The fixture's answers all come from a server with a fixed LAN address in its settings, so the
// tests can spell out the root URL in full.
class StatusTest : public AppServerTest {
protected:
    // The address is set after Start, on a server that is already up. The expected roots therefore
    // also show that it is read from the settings later than that.
    void SetUp() override {
        Start();
        in_addr address{};
        // inet_pton leaves the address in network byte order, and s_addr is handed over in that
        // order without a swap.
        inet_pton(AF_INET, "192.168.7.20", &address);
        ASSERT_TRUE(Config().SetLocalIp(address.s_addr));
    }
    // The friends' files the cache holds, as the answer must count them.
    uint32_t Received() {
        // Computed from the cache the server answers from, so the expected count follows the
        // fixture's data and needs no edit when that data changes.
        Stats stats;
        _cache->ComputeStats(stats);
        return stats.localTotalStats.musicFiles + stats.localTotalStats.photoFiles + stats.localTotalStats.videoFiles;
    }
    // The Host header names port 8087 whatever port the server really listens on. That is why the
    // expected documents below can carry a constant root.
    Answer Status(const std::string& query) {
        return Fetch("/Status" + query, "Host: 127.0.0.1:8087\r\n");
    }
    // A plain text search that tells three outcomes apart: the element is missing, the attribute
    // is missing, or the value is returned. An attribute that is present but empty gives "", which
    // the user cases rely on.
    static std::string Attribute(const std::string& document, const std::string& element, const std::string& name) {
        // The trailing space keeps "client" from matching "<clientdb received=...".
        const size_t at = document.find("<" + element + " ");
        if (at == std::string::npos)
            return "(no element)";
        const size_t end = document.find('>', at);
        const std::string key = " " + name + "=\"";
        // The search runs on past the element, so a hit behind its closing '>' belongs to a later
        // element and counts as "(none)".
        const size_t value = document.find(key, at);
        if (value == std::string::npos || value > end)
            return "(none)";
        const size_t from = value + key.size();
        return document.substr(from, document.find('"', from) - from);
    }
};

TEST_F(StatusTest, XmlDocument) {
    // Shared music folders together with FileScan_FilesFound make the scan status 6 in the
    // expected document.
    ASSERT_TRUE(Config().SetMusicFileSharingType(ConfigManager::FileSharing_MusicFolders));
    ASSERT_TRUE(Config().SetLastFileScanStatus(ConfigManager::FileScan_FilesFound));
    const Answer answer = Status("?user=alice");
    EXPECT_EQ(answer.statusLine, "HTTP/1.1 200 OK");
    EXPECT_NE(answer.head.find("Content-Type: text/xml; charset=\"utf-8\"\r\n"), std::string::npos) << answer.raw;
    EXPECT_EQ(answer.head.find("Content-Encoding"), std::string::npos) << answer.raw;
    // Compared as a whole, so element order, indentation and the final line feed are all fixed.
    // Only the received count is filled in at run time.
    const std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<status>\n"
                                 "  <client version=\"1810\" root=\"http://192.168.7.20:8087/\"/>\n"
                                 "  <service name=\"xmpp.halvane-media.invalid\" port=\"443\"/>\n"
                                 "  <user id=\"alice\" enabled=\"true\" loggedIn=\"true\"/>\n"
                                 "  <scan status=\"6\"/>\n"
                                 "  <clientdb received=\"" +
                                 std::to_string(Received()) + "\"/>\n</status>\n";
    EXPECT_EQ(answer.body, expected);
    EXPECT_EQ(XmlLint(answer.body), "");
    EXPECT_EQ(answer.body.find("xml-stylesheet"), std::string::npos);
}

// Whether the given user is the signed-in account: byte for byte.
TEST_F(StatusTest, UserCases) {
    // The account is stored as the screen name and the query is sent as written. The other three
    // are the expected attributes of the user element, "(none)" meaning that loggedIn must be left
    // out, not be "false".
    struct Case {
        std::string account;
        std::string query;
        std::string id, enabled, loggedIn;
    };
    // A missing user parameter counts as the empty name: it fails against "alice" but matches an
    // empty account. "Alice" fails on case alone. In the last row %C3%BC must be decoded to the
    // two bytes C3 BC before the comparison can succeed.
    const Case cases[] = {
        {"alice", "?user=alice", "alice", "true", "true"},
        {"alice", "?user=bob", "bob", "false", "(none)"},
        {"alice", "?user=Alice", "Alice", "false", "(none)"},
        {"alice", "", "", "false", "(none)"},
        {"", "", "", "true", "true"},
        {"", "?user=", "", "true", "true"},
        {"", "?user=x", "x", "false", "(none)"},
        {"J\xC3\xBCrgen", "?user=J%C3%BCrgen", "J\xC3\xBCrgen", "true", "true"},
    };
    for (const Case& c : cases) {
        // The server keeps running between the cases, so each answer must take the screen name
        // from the settings at the time of the request.
        ASSERT_TRUE(Config().SetScreenName(VekUtf8String(c.account)));
        const Answer answer = Status(c.query);
        EXPECT_EQ(Attribute(answer.body, "user", "id"), c.id) << c.account << c.query;
        EXPECT_EQ(Attribute(answer.body, "user", "enabled"), c.enabled) << c.account << c.query;
        EXPECT_EQ(Attribute(answer.body, "user", "loggedIn"), c.loggedIn) << c.account << c.query;
    }
}

// The page's script: "var agentStatus = ", the compact document with its
// members in ascending order, a line feed, ";".
TEST_F(StatusTest, JsonScript) {
    // For bob the loggedIn member is absent, as in the XML form.
    for (const bool signedIn : {true, false}) {
        const Answer answer = Status(std::string("?format=json&user=") + (signedIn ? "alice" : "bob"));
        EXPECT_EQ(answer.statusLine, "HTTP/1.1 200 OK");
        EXPECT_NE(answer.head.find("Content-Type: application/json\r\n"), std::string::npos) << answer.raw;
        EXPECT_EQ(answer.head.find("Content-Encoding"), std::string::npos) << answer.raw;
        const std::string prefix = "var agentStatus = ";
        ASSERT_EQ(answer.body.compare(0, prefix.size(), prefix), 0) << answer.body;
        // Guards the unsigned arithmetic below: with fewer than two bytes after the prefix, the
        // length of the document would wrap around.
        ASSERT_GE(answer.body.size(), prefix.size() + 2);
        EXPECT_EQ(answer.body.substr(answer.body.size() - 2), "\n;");
        // Drops the 18 bytes of the prefix in front and the line feed and semicolon at the end,
        // which leaves pure JSON for jq.
        const std::string document = answer.body.substr(prefix.size(), answer.body.size() - prefix.size() - 2);
        const std::string received = std::to_string(Received());
        // Numbers travel as strings, while enabled and loggedIn are real booleans. No sharing type
        // is set in this test, so the scan status is 2, the value the table below gives for
        // sharing that is off or not configured.
        const std::string expected =
            "{\"client\":{\"root\":\"http://192.168.7.20:8087/\",\"version\":\"1810\"},"
            "\"clientdb\":{\"received\":\"" + received + "\"},\"scan\":{\"status\":\"2\"},"
            "\"service\":{\"name\":\"xmpp.halvane-media.invalid\",\"port\":\"443\"},"
            "\"user\":{" + (signedIn ? "\"enabled\":true,\"id\":\"alice\",\"loggedIn\":true"
                                     : "\"enabled\":false,\"id\":\"bob\"") + "}}";
        EXPECT_EQ(document, expected);
        // jq reads it and keeps the members' order: they were sorted already.
        std::string compact;
        ASSERT_EQ(RunProgram({"jq", "-c", "."}, document, &compact), 0) << compact;
        EXPECT_EQ(compact, expected + "\n");
        std::string sorted;
        // -S sorts the keys of nested objects too, so equal output proves the ascending order at
        // both levels.
        ASSERT_EQ(RunProgram({"jq", "-c", "-S", "."}, document, &sorted), 0);
        EXPECT_EQ(sorted, compact);
    }
}

// Calls the mapping directly, without a request, so that combinations are covered that would be
// awkward to reach through the settings.
TEST_F(StatusTest, ScanStatusTable) {
    using C = ConfigManager;
    struct Case {
        bool runServer;
        int32_t sharing;
        int32_t scan;
        int status;
    };
    // The rows show the precedence. A server that is not run gives 1 even with the unknown scan
    // value 99; next, sharing that is off or not configured gives 2 even when files were found.
    // Only after that does the scan value decide, with three different stages of a running scan
    // sharing status 4.
    const Case cases[] = {
        {false, C::FileSharing_MusicFolders, C::FileScan_FilesFound, 1},
        {false, C::FileSharing_None, 99, 1},
        {true, C::FileSharing_NotConfigured, C::FileScan_FilesFound, 2},
        {true, C::FileSharing_None, C::FileScan_FilesFound, 2},
        {true, C::iTunesLibrary, C::FileScan_serverStarted, 3},
        {true, C::FileSharing_MusicFolders, C::FileScan_NoFileFound, 5},
        {true, C::FileSharing_DefaultFolder, C::FileScan_FilesFound, 6},
        {true, C::FileSharing_MusicFolders, C::FileScan_initialScanStarted, 4},
        {true, C::FileSharing_MusicFolders, C::FileScan_readingLibraryFile, 4},
        {true, C::FileSharing_MusicFolders, C::FileScan_importingLibraryFiles, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HttpStatusRequestHandler::ScanStatus(c.runServer, c.sharing, c.scan), c.status)
            << c.runServer << " " << c.sharing << " " << c.scan;
    // Values the mapping has no case for: each must raise one assertion, leave a trace and still
    // return 0.
    for (const int32_t scan : {0, 1, 8, 9, -1}) {
        // Created anew for each value, so the count of 1 belongs to this call alone.
        ExpectAssertion expected("false");
        TraceCapture traces;
        EXPECT_EQ(HttpStatusRequestHandler::ScanStatus(true, C::FileSharing_MusicFolders, scan), 0) << scan;
        EXPECT_EQ(expected.Seen(), 1u) << scan;
        EXPECT_TRUE(traces.Contains("Enumeration not handled in switch", 3)) << scan;
    }
}

// The settings as the answer reads them: the configuration file's RunServer
// wins over the preferences.
TEST_F(StatusTest, ScanStatusFromTheSettings) {
    ASSERT_TRUE(Config().SetMusicFileSharingType(ConfigManager::FileSharing_MusicFolders));
    ASSERT_TRUE(Config().SetLastFileScanStatus(ConfigManager::FileScan_NoFileFound));
    EXPECT_EQ(Attribute(Status("").body, "scan", "status"), "5");
    // The server was built on the cache and the old settings, so it goes before the configuration
    // is started again and a new one is built.
    _server.reset();
    StartConfig("", "<RunServer>false</RunServer>");
    _server = std::make_unique<HttpAppServer>(*_cache, Content(), 0);
    ASSERT_TRUE(_server->InitializeHttpServer());
    // The same two preferences as before, so the change from 5 to 1 can come only from RunServer.
    ASSERT_TRUE(Config().SetMusicFileSharingType(ConfigManager::FileSharing_MusicFolders));
    ASSERT_TRUE(Config().SetLastFileScanStatus(ConfigManager::FileScan_NoFileFound));
    EXPECT_EQ(Attribute(Status("").body, "scan", "status"), "1");
}

// The root's port is the one the client addressed; without a Host header,
// the connection's.
TEST_F(StatusTest, RootNamesTheAddressedPort) {
    // The request still goes to the test server's own port; 9001 appears only in the header. The
    // header's host name is not used either: the root keeps the configured address.
    EXPECT_EQ(Attribute(Fetch("/Status", "Host: localhost:9001\r\n").body, "client", "root"),
              "http://192.168.7.20:9001/");
    EXPECT_EQ(Attribute(Fetch("/Status", "").body, "client", "root"),
              "http://192.168.7.20:" + std::to_string(_server->GetPort()) + "/");
}

using DaapServerListTest = AppServerTest;

// With broadcasting on, the answer is still a complete document, only without server entries. The
// longer path must give the same.
TEST_F(DaapServerListTest, BroadcastOnListsNoServer) {
    ASSERT_TRUE(Config().SetBonjourBroadcast(true));
    for (const char* target : {"/daapservers", "/daapservers/any"}) {
        const Answer answer = Fetch(target);
        EXPECT_EQ(answer.statusLine, "HTTP/1.1 200 OK");
        EXPECT_EQ(answer.head.find("Content-Type"), std::string::npos) << answer.raw;
        // Must stop the test here, since back() on an empty body is undefined and size() - 1 would
        // wrap around.
        ASSERT_FALSE(answer.body.empty());
        EXPECT_EQ(answer.body.back(), '\0');
        // The first NUL is also the last byte, so there is exactly one. The Content-Length below
        // counts it.
        EXPECT_EQ(answer.body.find('\0'), answer.body.size() - 1);
        EXPECT_NE(answer.head.find("Content-Length: " + std::to_string(answer.body.size()) + "\r\n"),
                  std::string::npos)
            << answer.raw;
        // The terminating NUL is no legal XML character, so it is cut off before parsing.
        const std::string document = answer.body.substr(0, answer.body.size() - 1);
        // Well-formed (its "xsi:type" is the peers' own form, without a namespace declaration).
        std::string parsed;
        // ParserCreate without a separator leaves namespace processing off, which is why the
        // undeclared prefix passes. A parse error raises an exception and makes python3 exit with
        // a non-zero code.
        EXPECT_EQ(RunProgram({"python3", "-c",
                              "import sys, xml.parsers.expat; xml.parsers.expat.ParserCreate().Parse(sys.stdin.buffer.read(), True)"},
                             document, &parsed),
                  0)
            << parsed;
        EXPECT_NE(document.find("<DaapServerList"), std::string::npos) << document;
        EXPECT_NE(document.find("DaapServerList</xml-message-name>"), std::string::npos) << document;
        EXPECT_EQ(document.find("<servers"), std::string::npos) << document;
    }
}

}  // namespace
