// The web API's URL table as clients reach it, the answer to a request
// without a friend, and how the client side starts its servers.

#include "AppServerTestSupport.h"
#include "LoopbackSockets.h"
#include "TraceCapture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace appservertest;

using AppServerRouting = AppServerTest;

// Every path of the table reaches its handler: each answer shows which one
// (its document's root element, the title of its song list, or a playlist).
TEST_F(AppServerRouting, EveryPathReachesItsHandler) {
    struct Case {
        std::string target;
        uint32_t peerId;  // 0: none asked for
        std::string marker;
    };
    const std::string bobSongs = "<Songs PeerId=\"" + std::to_string(bobId) + "\" ScreenName=\"bob\"";
    const Case cases[] = {
        {"/Browse", 0, "<Peers>"},
        {"/Browse/Containers", bobId, "<Containers PeerId"},
        {"/Browse/Container/All%20Artists", bobId, "<Artists PeerId"},
        {"/Browse/Artist/Miles", bobId, "DisplayContainer=\"Miles\""},
        {"/Browse/Artists/X", bobId, "DisplayContainer=\"X\""},
        {"/Playlist/Artist/Miles?format=m3u", bobId, "#EXTINF:149,Miles - So What\r\n"},
        {"/Browse/Container/All%20Albums", bobId, "<Albums PeerId"},
        {"/Browse/Album/IV", bobId, "DisplayContainer=\"IV\""},
        {"/Playlist/Album/IV?format=m3u", bobId, "Zeppelin - Rock & Roll"},
        {"/Browse/Container/All%20Genres", bobId, "<Genres PeerId"},
        {"/Browse/Genre/Rock", bobId, "DisplayContainer=\"Rock\""},
        {"/Playlist/Genre/Jazz?format=m3u", bobId, "Miles - Freddie"},
        {"/Browse/Container/All%20Songs", bobId, "DisplayContainer=\"All Songs\""},
        {"/Playlist/Container/All%20Songs?format=m3u", bobId, "Miles - So What"},
        {"/Playlist/Container/All%20Albums?format=m3u", bobId, "Miles - So What"},
        {"/Playlist/Container/All%20Genres?format=m3u", bobId, "Miles - So What"},
        {"/Playlist/Container/All%20Artists?format=m3u", bobId, "Miles - So What"},
        {"/Browse/Container/Party%20Mix", carolId, "DisplayContainer=\"Party Mix\""},
        {"/Playlist/Container/Party%20Mix?format=m3u", carolId, "Band - Track 11"},
    };
    for (const Case& c : cases) {
        const Answer answer = Fetch(c.peerId ? With(c.target, c.peerId) : c.target);
        EXPECT_EQ(answer.statusLine, "HTTP/1.1 200 OK") << c.target;
        EXPECT_NE(answer.body.find(c.marker), std::string::npos) << c.target << "\n" << answer.raw;
    }
    // The songs of the by-container page are the list's, not all of them.
    const Answer mix = Fetch(With("/Browse/Container/Party%20Mix?format=xml", carolId));
    EXPECT_EQ(ElementTexts(mix.body, "DisplayTitle"), (std::vector<std::string>{"Track 10", "Track 11"}));
    // A trailing "/" matches no entry: the core's own 404.
    const Answer unknown = Fetch("/Browse/");
    EXPECT_EQ(unknown.statusLine, "HTTP/1.1 404 File Not Found") << unknown.raw;
}

// Whatever a page or a program asks that names nothing, or asks wrongly, is
// refused with a 4xx and a line of text in the request's version, and
// writes no ERROR line into the log: any page the user opens can send such
// requests.
TEST_F(AppServerRouting, UnknownPathsAndBadRequestsAreRefused) {
    const std::string bob = "peerId=" + std::to_string(bobId);
    TraceCapture traces;
    const std::vector<httptest::RefusalCase> cases = {
        {"GET", "/Nothing/here", 404},
        {"GET", "/Browse/", 404},
        {"GET", "/Browse/Containers", 404},
        {"GET", "/Browse/Containers?peerId=12345", 404},
        {"GET", "/Browse/Container/Nothing?" + bob, 404},
        {"GET", "/Playlist/Container/Nothing?format=m3u&" + bob, 404},
        {"GET", "/Browse/Container?" + bob, 404},
        {"GET", "/Browse/Artist/?" + bob, 404},
        {"GET", "/Browse/Album/?" + bob, 404},
        {"GET", "/Browse/Genre/?" + bob, 404},
        {"GET", "/Browse/Artists?" + bob, 404},
        {"GET", "/Playlist/Genre/?format=m3u&" + bob, 404},
        {"GET", "/Search?" + bob, 400},
        {"GET", "/Search?format=json&album=Kind&" + bob, 400},
        {"GET", "/Search?album=Kind", 404},
        {"GET", "/Playlists/a/b", 404},
        {"GET", "/Player/1/2", 404},
        {"GET", "/Viewer/1/2", 404},
        {"GET", "/Play/abc.mp3", 404},
        {"POST", "/Play/" + std::to_string(bobId) + "/1.mp3", 404},
        {"GET", "/Styles/../config.xml", 404},
        {"GET", "/xml/getcontent?id=999&" + bob, 404},
        {"GET", "/Shutdown", 403},
    };
    EXPECT_EQ(httptest::RefusalFaults(_server->GetPort(), cases), "");
    EXPECT_EQ(traces.Count("", 3), 0u) << traces.Dump();
}

// Every text answer is UTF-8 and says so in its type; none names a content
// coding, so a client that accepts compressed answers reads each as it is.
TEST_F(AppServerRouting, TextAnswersNameTheirCharsetAndNoContentCoding) {
    struct Case {
        std::string target;
        std::string type;
    };
    const std::string xml = "text/xml; charset=\"utf-8\"";
    const Case cases[] = {
        {"/Status", xml},
        {"/Status?format=json", "application/json"},
        {"/Browse?format=xml", xml},
        {With("/Browse/Artist/Miles?format=xml", bobId), xml},
        {With("/xml/getfolders?mediaType=PHOTO", bobId), xml},
        {With("/Playlist/Artist/Miles?format=m3u", bobId), "audio/x-mpegurl; charset=\"utf-8\""},
        {With("/Playlist/Artist/Miles?format=pls", bobId), "audio/x-scpls; charset=\"utf-8\""},
        {With("/Playlist/Artist/Miles?format=xspf", bobId), "application/xspf+xml; charset=\"utf-8\""},
    };
    const std::string origin = "127.0.0.1:" + std::to_string(_server->GetPort());
    for (const Case& c : cases) {
        const Answer answer = Fetch(c.target, "Host: " + origin + "\r\n");
        EXPECT_EQ(answer.statusLine, "HTTP/1.1 200 OK") << c.target;
        EXPECT_NE(answer.head.find("\r\nContent-Type: " + c.type + "\r\n"), std::string::npos)
            << c.target << "\n" << answer.head;
        EXPECT_EQ(answer.head.find("Content-Encoding"), std::string::npos) << c.target << "\n" << answer.head;
        std::string body;
        EXPECT_EQ(RunProgram({"curl", "--silent", "--show-error", "--compressed", "--noproxy", "*", "--max-time",
                              "20", "http://" + origin + c.target},
                             "", &body),
                  0)
            << c.target << "\n" << body;
        EXPECT_EQ(body, answer.body) << c.target;
    }
}

// Every page of a friend refuses a request without a usable friend id with
// 404 "File Not Found" and a line of text, as a warning of the log.
TEST_F(AppServerRouting, PagesWithoutAFriendAreRefused) {
    const char* targets[] = {"/Browse/Containers", "/Browse/Container/All%20Artists", "/Browse/Artist/Miles",
                             "/Playlist/Album/IV", "/Browse/Container/All%20Genres", "/Browse/Container/All%20Albums",
                             "/Playlist/Container/All%20Songs", "/Browse/Container/Party%20Mix"};
    const char* queries[] = {"", "?peerId=abc", "?peerId=0", "?peerId=", "?peerid=" /* names are case-sensitive */};
    for (const char* target : targets) {
        for (const char* query : queries) {
            TraceCapture traces;
            const Answer answer = Fetch(std::string(target) + query);
            EXPECT_EQ(answer.statusLine, "HTTP/1.1 404 File Not Found") << target << query;
            EXPECT_EQ(answer.body, HttpOutcomeOf(HttpOutcome::kNotFound).body) << target << query;
            EXPECT_TRUE(traces.Contains("No peerId parameter specified", 2)) << target << query;
            EXPECT_EQ(traces.Count("", 3), 0u) << traces.Dump();
        }
    }
}

// A port nobody listens on now.
uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// A listener that holds a port on every address while it lives.
class HeldPort {
public:
    explicit HeldPort(uint16_t port = 0) {
        _fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        _bound = bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(_fd, 1) == 0;
        socklen_t length = sizeof(address);
        getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length);
        _port = ntohs(address.sin_port);
    }
    ~HeldPort() { close(_fd); }
    bool Bound() const { return _bound; }
    uint16_t Port() const { return _port; }

private:
    int _fd = -1;
    bool _bound = false;
    uint16_t _port = 0;
};

// Every answer of the web API needs a "Host" naming this computer, so that a
// page of another site rebound to 127.0.0.1 reads neither the friend list
// nor a friend's songs.
TEST_F(AppServerRouting, ForeignHostNamesAreRefused) {
    const uint16_t port = _server->GetPort();
    const std::string bobTarget = With("/Browse/Containers", bobId);
    for (const httptest::HostCase& c : httptest::HostCases(port)) {
        for (const std::string& path : {std::string("/Browse"), std::string("/Status"),
                                        std::string("/daapservers"), bobTarget}) {
            const std::string status = httptest::StatusWithHost(port, path, c.host);
            if (c.admitted)
                EXPECT_EQ(status, "HTTP/1.1 200 OK") << c.host << " " << path;
            else
                EXPECT_EQ(status, "HTTP/1.1 403 Forbidden") << c.host << " " << path;
        }
        if (!c.admitted) {
            EXPECT_EQ(httptest::StatusWithHost(port, "/Play/" + std::to_string(bobId) + "/1.mp3", c.host),
                      "HTTP/1.1 403 Forbidden")
                << c.host;
        }
    }
}

// Two thousand clients that connect and send nothing: a browser is still
// answered, and every idle connection is closed at the idle limit.
TEST_F(AppServerRouting, TwoThousandIdleClientsAreClosed) {
    DescriptorLimit limit(8192);
    if (!limit.Applied())
        GTEST_SKIP() << "the hard descriptor limit is below 8192";
    _server->SetIdleLimit(1000);
    // The browser's request waits behind the backlog of idle connections the
    // server works through one by one: on a slow machine (or under a thread
    // checker) that takes well over the usual 20 s.
    const std::string host = "Host: 127.0.0.1\r\n";
    const int wait = 180000;
    EXPECT_EQ(httptest::HoldIdleConnections(
                  _server->GetPort(), 2000,
                  [&] { return Fetch("/Browse", host, wait).statusLine == "HTTP/1.1 200 OK"; }),
              "");
    EXPECT_EQ(Fetch("/Browse", host, wait).statusLine, "HTTP/1.1 200 OK");
}

class AppServerStart : public ClientCacheTest {
protected:
    void SetUp() override {
        StartConfig();
        Open();
        // The first question of a process is answered with the default port.
        Config().GetHttpPort();
    }
    // Both servers answer the friends page.
    static void ExpectServes(const HttpAppServer& server) {
        const Answer answer = SplitAnswer(httptest::Exchange(server.GetPort(), httptest::Get("/Browse")));
        EXPECT_EQ(answer.statusLine, "HTTP/1.1 200 OK") << answer.raw;
        EXPECT_NE(answer.body.find("<Peers"), std::string::npos) << answer.raw;
    }
    HttpAppServers _servers;
};

TEST_F(AppServerStart, ConfiguredPortIsUsedAndKept) {
    const uint16_t port = FreePort();
    ASSERT_TRUE(Config().SetHttpPort(port));
    ASSERT_TRUE(Config().SetEmulateWindowsMediaConnect(false));
    ASSERT_TRUE(StartHttpAppServers(*_cache, Content(), Config(), _servers));
    ASSERT_TRUE(_servers.main);
    EXPECT_EQ(_servers.main->GetPort(), port);
    EXPECT_EQ(Config().GetHttpPort(), port);
    EXPECT_FALSE(_servers.mediaConnect);
    ExpectServes(*_servers.main);
}

TEST_F(AppServerStart, TakenPortFallsBackToAFreeOneAndStoresIt) {
    HeldPort held;
    ASSERT_TRUE(held.Bound());
    ASSERT_TRUE(Config().SetHttpPort(held.Port()));
    ASSERT_TRUE(Config().SetEmulateWindowsMediaConnect(false));
    TraceCapture traces;
    ASSERT_TRUE(StartHttpAppServers(*_cache, Content(), Config(), _servers));
    EXPECT_TRUE(traces.Contains("HttpAppServer::HttpAppServer() port=" + std::to_string(held.Port())));
    EXPECT_TRUE(traces.Contains("Could not initialize() HttpAppServer using default port, re-trying"));
    EXPECT_TRUE(traces.Contains("HttpAppServer::HttpAppServer() port=0"));
    ASSERT_TRUE(_servers.main);
    EXPECT_NE(_servers.main->GetPort(), held.Port());
    EXPECT_GE(_servers.main->GetPort(), HttpServerCore::kRandomPortBase);
    EXPECT_EQ(Config().GetHttpPort(), _servers.main->GetPort());
    ExpectServes(*_servers.main);
}

TEST_F(AppServerStart, EmulationServerListensOnItsPort) {
    {
        HeldPort probe(HttpAppServers::kMediaConnectPort);
        if (!probe.Bound())
            GTEST_SKIP() << "port " << HttpAppServers::kMediaConnectPort << " is in use on this computer";
    }
    ASSERT_TRUE(Config().SetHttpPort(FreePort()));
    ASSERT_TRUE(Config().SetEmulateWindowsMediaConnect(true));
    ASSERT_TRUE(StartHttpAppServers(*_cache, Content(), Config(), _servers));
    ASSERT_TRUE(_servers.main);
    ASSERT_TRUE(_servers.mediaConnect);
    EXPECT_EQ(_servers.mediaConnect->GetPort(), HttpAppServers::kMediaConnectPort);
    ExpectServes(*_servers.main);
    ExpectServes(*_servers.mediaConnect);
}

// The emulation's server is optional: its port taken is traced and the
// web API runs on.
TEST_F(AppServerStart, EmulationPortTakenIsIgnored) {
    HeldPort held;
    ASSERT_TRUE(held.Bound());
    ASSERT_TRUE(Config().SetHttpPort(FreePort()));
    ASSERT_TRUE(Config().SetEmulateWindowsMediaConnect(true));
    TraceCapture traces;
    ASSERT_TRUE(StartHttpAppServers(*_cache, Content(), Config(), _servers, held.Port()));
    EXPECT_TRUE(traces.Contains("FAILURE: could not initialize() Windows Media Connect"));
    EXPECT_FALSE(_servers.mediaConnect);
    ASSERT_TRUE(_servers.main);
    ExpectServes(*_servers.main);
}

}  // namespace
