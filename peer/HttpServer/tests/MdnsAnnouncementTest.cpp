// The DMAP servers announced by multicast DNS across a veth pair: the
// servers and avahi-daemon in namespace A, a browser in namespace B (see
// MdnsNamespace.h; root only, skipped otherwise).

#include "DaapServerList.h"
#include "ExpectAssertion.h"
#include "HttpDaapServer.h"
#include "HttpDpapServer.h"
#include "HttpTestSupport.h"
#include "MdnsNamespace.h"
#include "PeerServerManagerFixture.h"
#include "TraceCapture.h"

#include <arpa/inet.h>
#include <functional>

namespace {

using namespace httptest;

// "/server-info" from the calling thread's namespace.
std::string ServerInfo(const std::string& destination, uint16_t port) {
    return ExchangeFrom("", destination, port, Get("/server-info"));
}

// With a start position of 0, rfind can match only at the very beginning, so this is a prefix
// test. An empty answer, which is what a failed exchange gives, counts as not served.
bool Served(const std::string& answer) { return answer.rfind("HTTP/1.1 200", 0) == 0; }

// A server belongs to the network namespace of the thread that opens its sockets, so the tests
// start servers through InA, either directly with StartServer or by running a manager pass there.
// Browse then looks from the other side of the link.
class MdnsAnnouncementTest : public PeerServerManagerTest {
protected:
    // GTEST_SKIP and a failed ASSERT_TRUE both return from here before the manager exists, yet
    // googletest still calls TearDown, which therefore has to work with no servers and a null
    // _manager.
    void SetUp() override {
        _mdns = std::make_unique<MdnsNamespace>();
        if (!_mdns->SkipReason().empty())
            GTEST_SKIP() << _mdns->SkipReason();
        ASSERT_TRUE(_mdns->SetupError().empty()) << _mdns->SetupError();
        PeerServerManagerTest::SetUp();
        // 10.0.0.1 as stored.
        ASSERT_TRUE(Config().SetLocalIp(htonl(0x0A000001)));
    }
    // Order matters: the servers hold references to the cache and its content, so they finish
    // before the base fixture is taken down, and the namespaces they run in go last.
    void TearDown() override {
        for (auto& server : _servers) {
            server->Shutdown();
            server->WaitShutdownCompletion();
        }
        _servers.clear();
        PeerServerManagerTest::TearDown();
        _mdns.reset();
    }
    // A failed assertion leaves only this method, so the calling test carries on after it.
    void InA(const std::function<void()>& work) {
        std::string error;
        ASSERT_TRUE(RunInNamespace(_mdns->Net().A(), work, error)) << error;
    }
    // A server of the test's own, started in namespace A on a given port.
    template <class Server>
    HttpDmapServer& StartServer(const Peer& peer, uint16_t port, uint32_t id) {
        // The vector owns the server through a pointer, so the returned reference stays good when
        // later calls make the vector grow.
        _servers.push_back(std::make_unique<Server>(*_cache, Content(), port, peer, id, false));
        HttpDmapServer& server = *_servers.back();
        InA([&] { EXPECT_TRUE(server.Startup(false)); });
        return server;
    }
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed browse is
    // recorded and the caller still gets `found` to compare.
    MdnsNamespace::Found Browse(const std::string& type, const std::string& name) {
        MdnsNamespace::Found found;
        std::string error;
        EXPECT_TRUE(_mdns->BrowseFromB(type, name, found, error)) << error;
        return found;
    }

    std::unique_ptr<MdnsNamespace> _mdns;
    std::vector<std::unique_ptr<HttpDmapServer>> _servers;
};

TEST_F(MdnsAnnouncementTest, BroadcastOnThePlayersOnTheNetworkSeeBothShares) {
    ASSERT_TRUE(Config().SetBonjourBroadcast(true));
    const std::string machineId = "Machine ID=" + DnssdClientProcessor::MachineId(htonl(0x0A000001));
    StartServer<HttpDaapServer>(Peer("bob", "Den"), 3689, 77);
    StartServer<HttpDpapServer>(Peer("bob", "Den"), 8770, 77);

    const MdnsNamespace::Found daap = Browse("_daap._tcp", "bob - Den");
    EXPECT_EQ(daap.port, 3689);
    EXPECT_EQ(daap.addresses, std::vector<std::string>{MdnsNamespace::kAddressA});
    // Vector equality also pins the order of the TXT entries: the machine ID comes last here but
    // fourth in the photo share's record.
    EXPECT_EQ(daap.txt, (std::vector<std::string>{"txtvers=1", "Version=196608", "Database ID=3689E690",
                                                  "Machine Name=bob - Den", "Password=false",
                                                  "Media Kinds Shared=1", machineId}));

    const MdnsNamespace::Found dpap = Browse("_dpap._tcp", "bob - Den");
    EXPECT_EQ(dpap.port, 8770);
    EXPECT_EQ(dpap.txt, (std::vector<std::string>{"txtvers=1", "Version=65537", "iPSh Version=131072", machineId,
                                                  "Machine Name=bob - Den", "Password=false"}));
}

TEST_F(MdnsAnnouncementTest, BroadcastOffTheNetworkSeesTheShareButOnlyThisComputerGetsIn) {
    TraceCapture traces;
    Online({Listed("zoe", "Attic", 1, 77), Listed("bob", "Den", 1, 78)});
    // Passing 0 leaves the frozen clock where it is; the pass itself starts the servers for the
    // friends now listed.
    InA([&] { Pass(0); });
    // The list the web API shows this computer's players (its order and
    // host are the manager tests' concern).
    std::unique_ptr<DaapServerList> list(_manager->GetDaapServerList());
    ASSERT_TRUE(list->servers);
    ASSERT_EQ(list->servers->size(), 2u);
    for (const DaapServer& server : *list->servers) {
        EXPECT_EQ(server.host, "127.0.0.1");
        EXPECT_EQ(Browse("_daap._tcp", server.name).port, server.port) << server.name;
        std::string fromB;
        std::string error;
        ASSERT_TRUE(RunInNamespace(
            _mdns->Net().B(), [&] { fromB = ServerInfo(MdnsNamespace::kAddressA, server.port); }, error))
            << error;
        EXPECT_EQ(fromB, "") << server.name;
        // The same address that gave B nothing must answer from within A. This shows that the
        // server does listen on the link's address and turns callers away by where they come from.
        InA([&] {
            EXPECT_TRUE(Served(ServerInfo(MdnsNamespace::kAddressA, server.port))) << server.name;
            EXPECT_TRUE(Served(ServerInfo("127.0.0.1", server.port))) << server.name;
        });
    }
    EXPECT_TRUE(traces.Contains("mDNS client: name now registered and active")) << traces.Dump();
}

TEST_F(MdnsAnnouncementTest, AStoppedServerWithdrawsItsService) {
    ServiceProcess browser;
    const std::string log = _mdns->Folder().File("browse.log");
    std::string error;
    // Browsing begins before the server exists, so one log records both the arrival and the
    // withdrawal. In avahi's parsable output a space in a name appears as \032, its decimal code.
    ASSERT_TRUE(_mdns->StartInA(browser, {"avahi-browse", "-pk", "_daap._tcp"}, log, error)) << error;
    Online({Listed("bob", "Den", 1, 77)});
    InA([&] { Pass(0); });
    ASSERT_TRUE(MdnsNamespace::WaitForText(log, ";IPv4;bob\\032-\\032Den;_daap._tcp;local")) << ReadTextFile(log);
    // No removal may be logged yet, or the wait at the end could match an earlier one.
    EXPECT_EQ(ReadTextFile(log).find("-;"), std::string::npos);
    // Gone for longer than the grace: the server stops and its service goes.
    Online({});
    // From 5000000 ms the clock goes to 5005000, where a pass first finds bob missing, then to
    // 5020001, which is 15001 ms after that. One long step would give the manager no earlier pass
    // to measure the absence from.
    Pass(5000);
    Pass(15001);
    ASSERT_TRUE(_manager->DaapServerNames().empty());
    EXPECT_TRUE(MdnsNamespace::WaitForText(log, "-;" + _mdns->Net().VethA() + ";IPv4;bob\\032-\\032Den;_daap._tcp;local"))
        << ReadTextFile(log);
    browser.Stop();
}

TEST_F(MdnsAnnouncementTest, ANameAlreadyPublishedIsTracedAsAConflict) {
    ServiceProcess publisher;
    const std::string log = _mdns->Folder().File("publish.log");
    std::string error;
    ASSERT_TRUE(_mdns->StartInA(publisher, {"avahi-publish-service", "bob - Den", "_daap._tcp", "9999"}, log, error))
        << error;
    // The name must be taken before the server asks for it, otherwise either side could win.
    ASSERT_TRUE(MdnsNamespace::WaitForText(log, "Established")) << ReadTextFile(log);
    TraceCapture traces;
    ExpectAssertion expected("!(errorCode == kDNSServiceErr_NameConflict)");
    HttpDmapServer& server = StartServer<HttpDaapServer>(Peer("bob", "Den"), 0, 77);
    // Registration is answered asynchronously, so the assertion count is read only after the trace
    // has appeared.
    EXPECT_TRUE(WaitForTrace(traces, "mDNS client: name in use, please choose another")) << traces.Dump();
    EXPECT_EQ(expected.Seen(), 1u);
    // The server itself goes on.
    InA([&] { EXPECT_TRUE(Served(ServerInfo("127.0.0.1", server.GetPort()))); });
    // The earlier publication is the one the network sees.
    EXPECT_EQ(Browse("_daap._tcp", "bob - Den").port, 9999);
    publisher.Stop();
}

}  // namespace
