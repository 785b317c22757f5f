/*
 * Exercises HttpServerBase from construction to deletion: the traces it leaves, the ports it
 * takes, how long connections last as seen by a real curl run on the loopback address, and the
 * header fields it puts into answers. The fixture holds the caches and a shared page handler, and
 * the tests build their servers through Make, where port 0 leaves the choice to the server. Tests
 * that compare the Date field pin the shared test clock first.
 */
#include "ClientCache.h"
#include "ClientContentCache.h"
#include "FriendLinkRequests.h"
#include "HttpServerBase.h"
#include "HttpTestSupport.h"
#include "Peer.h"
#include "TestConfig.h"
#include "TraceCapture.h"
#include "VekClock.h"
#include "XFile.h"

#include <gtest/gtest.h>

#include <memory>

using namespace httptest;

namespace {

class HttpServerBaseTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT ends a test early, so a pinned time does not carry over into the
    // next test.
    ~HttpServerBaseTest() override { TheTestClock().ReleaseWall(); }
    std::unique_ptr<HttpServerBase> Make(uint16_t port, bool localOnly, bool keepAlive, bool wait, bool reuse) {
        return std::make_unique<HttpServerBase>(_cache, _content, port, localOnly, keepAlive, wait, reuse);
    }

    // The order of these members matters: the caches are built from the manager and the folder's
    // path, and destruction runs in reverse, so both outlive the caches.
    ScopedTestConfig _config;
    FriendLinkRequests _manager;
    TempFolder _folder{"halvane-httpbase"};
    ClientCache _cache{_manager, VekFilePath(_folder.Path())};
    // Never started: these servers read no friend's file.
    ClientContentCache _content{_manager, _cache, VekFilePath(_folder.Path()), 1};
    // Answers with the common header fields, keep-alive as the request asks.
    FunctionHandler _common{[](HttpRequest& request, const HttpRequestContext&, HttpResponse& response) {
        HttpServerBase::SetCommonResponse(response, request.keepAlive);
        response.SetBody("page");
        return 0;
    }};
};

TEST_F(HttpServerBaseTest, LifecycleTraces) {
    TraceCapture traces;
    // Only constructed and not initialized, so the trace has to come from the constructor.
    auto fixed = Make(1234, true, false, false, false);
    EXPECT_TRUE(traces.Contains("Creating HttpServer object on port 1234"));
    auto server = Make(0, true, false, false, false);
    EXPECT_TRUE(traces.Contains("Creating HttpServer object on port to be determined by server"));
    ASSERT_TRUE(server->InitializeHttpServer());
    EXPECT_TRUE(traces.Contains("Initializing HttpServer"));
    const uint16_t port = server->GetPort();
    EXPECT_GE(port, 50000);
    // A taken fixed port: no fallback, the caller decides.
    auto second = Make(port, true, false, false, true);
    // The first server must still be alive here, since it is what holds the port. The second one
    // is made with reuse on, and that must not let it share the port.
    EXPECT_FALSE(second->InitializeHttpServer());
    EXPECT_EQ(second->GetPort(), port);
    // `second` has the same port number but is still alive, so the trace can only come from this
    // server.
    server.reset();
    EXPECT_TRUE(traces.Contains("Deleting HttpServer object on port " + std::to_string(port))) << traces.Dump();
}

// curl fetching two URLs in one run: the web API's switches close every
// connection after its answer, the DAAP server's keep it for the next
// request. Every answer carries the common header fields.
TEST_F(HttpServerBaseTest, KeepAliveSwitchesSeenByCurl) {
    TheTestClock().PinWall(1267798029);  // 2010-03-05 14:07:09 UTC
    struct Case {
        const char* server;
        bool keepAlive, wait, reuse;
        // Connections curl opens for its two requests: 2 when the first is closed after its
        // answer, 1 when it is kept. The rows show that keepAlive decides this, as wait and reuse
        // vary without changing the count.
        size_t connections;
    } cases[] = {{"web API", false, true, true, 2}, {"DAAP", true, false, false, 1}, {"DPAP", true, true, false, 1}};
    for (const Case& c : cases) {
        auto server = Make(0, true, c.keepAlive, c.wait, c.reuse);
        server->AddRequestHandler(&_common, "/", true);
        ASSERT_TRUE(server->InitializeHttpServer());
        const std::string base = "http://127.0.0.1:" + std::to_string(server->GetPort());
        const std::string output = Curl({base + "/one", base + "/two"});
        EXPECT_EQ(CountOf(output, "* Connected to"), c.connections) << c.server << "\n" << output;
        // The count runs over curl's whole verbose output, so the body has to be a word that
        // occurs in neither the URLs nor the header fields.
        EXPECT_EQ(CountOf(output, "page"), 2u) << output;
        EXPECT_EQ(CountOf(output, "< DAAP-Server: Halvane Media"), 2u) << output;
        EXPECT_EQ(CountOf(output, "< Server: Halvane Media"), 2u) << output;
        EXPECT_EQ(CountOf(output, "< Accept-Ranges: bytes"), 2u) << output;
        EXPECT_EQ(CountOf(output, "< Date: Fri, 05 Mar 2010 14:07:09 GMT"), 2u) << output;
        // The handler sets this field from the request's wish, not from the server's switch, so it
        // is expected even from the server that closes each connection.
        EXPECT_EQ(CountOf(output, "< Keep-Alive: timeout=5, max=100"), 2u) << output;
    }
}

TEST_F(HttpServerBaseTest, CommonResponseReplacesAndAdds) {
    TheTestClock().PinWall(1267798029);
    HttpResponse response(200, "OK", "HTTP/1.0");
    response.Headers().Set("Server", "other");
    HttpServerBase::SetCommonResponse(response, false);
    // The version is the request's, not the common fields' to choose.
    EXPECT_EQ(response.GetProtocol(), "HTTP/1.0");
    EXPECT_EQ(response.Headers().GetOr("Server"), "Halvane Media");
    EXPECT_EQ(response.Headers().GetOr("Date"), "Fri, 05 Mar 2010 14:07:09 GMT");
    EXPECT_FALSE(response.Headers().Has("Keep-Alive"));
    size_t servers = 0;
    for (const auto& field : response.Headers().Fields())
        servers += field.first == "Server";
    // Reading one value would not reveal a second Server field beside the preset one; counting
    // does.
    EXPECT_EQ(servers, 1u);
}

TEST_F(HttpServerBaseTest, ContentTypeOfAFile) {
    struct Case {
        XFileType type;
        const char* contentType;
    } cases[] = {{FILETYPE_MP3, "audio/mpeg"}, {FILETYPE_JPEG, "image/jpeg"}};
    for (const Case& c : cases) {
        XFile file;
        // Only the type is filled in, so the answer has to come from it and not from a file name.
        file.fileType = c.type;
        HttpResponse response(200, "OK", "HTTP/1.1");
        HttpServerBase::SetContentTypeBasedOnExtension(response, file);
        EXPECT_EQ(response.Headers().GetOr("Content-Type"), c.contentType);
    }
}

// Before the catalogue cache has its content cache, no link can be started.
TEST_F(HttpServerBaseTest, PreCreateClientConnectionWithoutContentCache) {
    auto server = Make(0, true, false, false, false);
    // Capturing begins after the server is made, so the traces are those of the call alone.
    TraceCapture traces;
    EXPECT_FALSE(server->PreCreateClientConnection(Peer("bob", "Den")));
    EXPECT_TRUE(traces.Contains("PreCreateClientConnection: could not start client processor", 3));
}

}  // namespace
