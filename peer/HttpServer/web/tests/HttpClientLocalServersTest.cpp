// The web API as the engine's client side starts it: through the local
// servers this folder offers it.

#include "AppServerTestSupport.h"
#include "ClientProcessorManager.h"
#include "HttpClientLocalServers.h"
#include "TraceCapture.h"

namespace {

using namespace appservertest;

class ClientSideWebApi : public ClientCacheTest {
protected:
    void SetUp() override { StartConfig(); }
};

TEST_F(ClientSideWebApi, TheClientSideServesTheWebApiOnTheStoredPort) {
    ASSERT_TRUE(Config().SetEmulateWindowsMediaConnect(false));
    // No SSDP on this machine's interfaces: the devices are tested in network namespaces.
    ASSERT_TRUE(Config().SetUPnPEnabled(false));
    TraceCapture traces;
    HttpClientLocalServers servers;
    ClientProcessorManager manager(&servers);
    ASSERT_TRUE(manager.Initialize()) << traces.Dump();
    const int port = Config().GetHttpPort();
    EXPECT_TRUE(traces.Contains("HttpAppServer::HttpAppServer() port="));
    const Answer answer = SplitAnswer(httptest::Exchange(static_cast<uint16_t>(port), httptest::Get("/Browse")));
    EXPECT_EQ(answer.statusLine, "HTTP/1.1 200 OK") << answer.raw;
    // The per-friend server manager comes with them.
    EXPECT_NE(manager.GetHttpPeerServerManager(), nullptr);
    EXPECT_FALSE(traces.Contains("no per-friend server manager wired in"));
}

}  // namespace
