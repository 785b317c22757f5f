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
#include <algorithm>
#include <functional>
#include <ostream>
#include <tuple>

namespace {

using namespace httptest;

// "/server-info" from the calling thread's namespace.
std::string ServerInfo(const std::string& destination, uint16_t port) {
    return ExchangeFrom("", destination, port, Get("/server-info"));
}

bool Served(const std::string& answer) { return answer.rfind("HTTP/1.1 200", 0) == 0; }

class MdnsAnnouncementTest : public PeerServerManagerTest {
protected:
    void SetUp() override {
        _mdns = std::make_unique<MdnsNamespace>();
        if (!_mdns->SkipReason().empty())
            GTEST_SKIP() << _mdns->SkipReason();
        ASSERT_TRUE(_mdns->SetupError().empty()) << _mdns->SetupError();
        PeerServerManagerTest::SetUp();
        // 10.0.0.1 as stored.
        ASSERT_TRUE(Config().SetLocalIp(htonl(0x0A000001)));
    }
    void TearDown() override {
        for (auto& server : _servers) {
            server->Shutdown();
            server->WaitShutdownCompletion();
        }
        _servers.clear();
        PeerServerManagerTest::TearDown();
        _mdns.reset();
    }
    void InA(const std::function<void()>& work) {
        std::string error;
        ASSERT_TRUE(RunInNamespace(_mdns->Net().A(), work, error)) << error;
    }
    // A server of the test's own, started in namespace A on a given port.
    template <class Server>
    HttpDmapServer& StartServer(const Peer& peer, uint16_t port, uint32_t id) {
        _servers.push_back(std::make_unique<Server>(*_cache, Content(), port, peer, id, false));
        HttpDmapServer& server = *_servers.back();
        InA([&] { EXPECT_TRUE(server.Startup(false)); });
        return server;
    }
    // Resolved from B (the next host), or from A (this computer).
    MdnsNamespace::Found Browse(const std::string& type, const std::string& name, bool fromB = true) {
        MdnsNamespace::Found found;
        std::string error;
        EXPECT_TRUE(fromB ? _mdns->BrowseFromB(type, name, found, error) : _mdns->BrowseFromA(type, name, found, error))
            << error;
        return found;
    }
    MdnsNamespace::Found BrowseFromA(const std::string& type, const std::string& name) {
        return Browse(type, name, false);
    }
    Names ListFromB(const std::string& type) {
        Names names;
        std::string error;
        EXPECT_TRUE(_mdns->ListFromB(type, names, error)) << error;
        return names;
    }
    // What avahi-browse in A resolves, in its order (by name).
    struct Resolved {
        std::string interface, name, address, port;
        bool operator==(const Resolved& other) const {
            return std::tie(interface, name, address, port) ==
                   std::tie(other.interface, other.name, other.address, other.port);
        }
        friend std::ostream& operator<<(std::ostream& out, const Resolved& r) {
            return out << r.interface << ";" << r.name << ";" << r.address << ";" << r.port;
        }
    };
    std::vector<Resolved> AvahiBrowse(const std::string& type) {
        std::vector<std::vector<std::string>> lines;
        std::string error;
        EXPECT_TRUE(_mdns->AvahiBrowseInA(type, lines, error)) << error;
        std::vector<Resolved> resolved;
        for (const auto& fields : lines) {
            if (fields.size() >= 9)
                resolved.push_back({fields[1], fields[3], fields[7], fields[8]});
        }
        std::sort(resolved.begin(), resolved.end(), [](const Resolved& a, const Resolved& b) {
            return std::tie(a.name, a.interface) < std::tie(b.name, b.interface);
        });
        return resolved;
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
    EXPECT_EQ(daap.txt, (std::vector<std::string>{"txtvers=1", "Version=196608", "Database ID=3689E690",
                                                  "Machine Name=bob - Den", "Password=false",
                                                  "Media Kinds Shared=1", machineId}));

    const MdnsNamespace::Found dpap = Browse("_dpap._tcp", "bob - Den");
    EXPECT_EQ(dpap.port, 8770);
    EXPECT_EQ(dpap.txt, (std::vector<std::string>{"txtvers=1", "Version=65537", "iPSh Version=131072", machineId,
                                                  "Machine Name=bob - Den", "Password=false"}));
}

TEST_F(MdnsAnnouncementTest, BroadcastOffOnlyThisComputerSeesAndReachesTheShares) {
    TraceCapture traces;
    Online({Listed("zoe", "Attic", 1, 77), Listed("bob", "Den", 1, 78)});
    InA([&] { Pass(0); });
    // The list the web API shows this computer's players (its order and
    // host are the manager tests' concern).
    std::unique_ptr<DaapServerList> list(_manager->GetDaapServerList());
    ASSERT_TRUE(list->servers);
    ASSERT_EQ(list->servers->size(), 2u);
    for (const DaapServer& server : *list->servers) {
        // A player of this computer with its own multicast DNS stack. The
        // computer's name stands for each of its own addresses, one of
        // which it may hear first; each leads to the share.
        const MdnsNamespace::Found found = BrowseFromA("_daap._tcp", server.name);
        EXPECT_EQ(found.port, server.port) << server.name;
        EXPECT_FALSE(found.addresses.empty()) << server.name;
        for (const std::string& address : found.addresses) {
            EXPECT_TRUE(address == "127.0.0.1" || address == MdnsNamespace::kAddressA) << address;
            InA([&] { EXPECT_TRUE(Served(ServerInfo(address, server.port))) << server.name << " at " << address; });
        }
        std::string fromB;
        std::string error;
        ASSERT_TRUE(RunInNamespace(
            _mdns->Net().B(), [&] { fromB = ServerInfo(MdnsNamespace::kAddressA, server.port); }, error))
            << error;
        EXPECT_EQ(fromB, "") << server.name;
        InA([&] { EXPECT_TRUE(Served(ServerInfo("127.0.0.1", server.port))) << server.name; });
    }
    // A player of this computer going through the daemon: on the loopback
    // interface only, at 127.0.0.1.
    const std::string bobPort = std::to_string(list->servers->at(0).port);
    const std::string zoePort = std::to_string(list->servers->at(1).port);
    EXPECT_EQ(AvahiBrowse("_daap._tcp"), (std::vector<Resolved>{{"lo", "bob\\032-\\032Den", "127.0.0.1", bobPort},
                                                                {"lo", "zoe\\032-\\032Attic", "127.0.0.1", zoePort}}));
    // The next host on the link hears of no share at all.
    EXPECT_EQ(ListFromB("_daap._tcp"), Names{});
    EXPECT_TRUE(traces.Contains("mDNS client: name now registered and active")) << traces.Dump();
    EXPECT_FALSE(traces.Contains("refuses services on the loopback interface")) << traces.Dump();
}

TEST_F(MdnsAnnouncementTest, SwitchingBroadcastReRegistersTheShares) {
    TraceCapture traces;
    const std::string active = "mDNS client: name now registered and active";
    Online({Listed("bob", "Den", 3, 77)});
    InA([&] { Pass(0); });
    const uint16_t daapPort = Browse("_daap._tcp", "bob - Den", false).port;
    const uint16_t dpapPort = Browse("_dpap._tcp", "bob - Den", false).port;
    ASSERT_NE(daapPort, 0);
    ASSERT_NE(dpapPort, 0);
    EXPECT_EQ(ListFromB("_daap._tcp"), Names{});

    ASSERT_TRUE(Config().SetBonjourBroadcast(true));
    EXPECT_EQ(Browse("_daap._tcp", "bob - Den").port, daapPort);
    EXPECT_EQ(Browse("_dpap._tcp", "bob - Den").port, dpapPort);
    ASSERT_TRUE(WaitForTrace(traces, active, 4)) << traces.Dump();

    // Off again: once both shares are registered anew, the daemon lists
    // them on the loopback interface alone. The one it announced on the
    // network is gone from its own cache too: else this computer's players
    // would still see it there, and ask the network about it.
    const std::string daemonLog = _mdns->Folder().File("avahi.log");
    const size_t logBefore = ReadTextFile(daemonLog).size();
    ASSERT_TRUE(Config().SetBonjourBroadcast(false));
    ASSERT_TRUE(WaitForTrace(traces, active, 6)) << traces.Dump();
    EXPECT_EQ(AvahiBrowse("_daap._tcp"),
              (std::vector<Resolved>{{"lo", "bob\\032-\\032Den", "127.0.0.1", std::to_string(daapPort)}}));
    EXPECT_EQ(ListFromB("_daap._tcp"), Names{});
    EXPECT_EQ(ListFromB("_dpap._tcp"), Names{});
    // That is: no goodbye of the withdrawn registration came back to the
    // daemon after it held the same records again, which it would ignore.
    const std::string logSince = ReadTextFile(daemonLog).substr(logBefore);
    EXPECT_EQ(logSince.find("Received goodbye record for one of our records"), std::string::npos) << logSince;
    EXPECT_EQ(traces.Count("<bob - Den> withdrawn from the network (listed there)"), 2u) << traces.Dump();
}

TEST_F(MdnsAnnouncementTest, AStoppedServerWithdrawsItsService) {
    ServiceProcess browser;
    const std::string log = _mdns->Folder().File("browse.log");
    std::string error;
    ASSERT_TRUE(_mdns->StartInA(browser, {"avahi-browse", "-pk", "_daap._tcp"}, log, error)) << error;
    Online({Listed("bob", "Den", 1, 77)});
    InA([&] { Pass(0); });
    ASSERT_TRUE(MdnsNamespace::WaitForText(log, ";IPv4;bob\\032-\\032Den;_daap._tcp;local")) << ReadTextFile(log);
    EXPECT_EQ(ReadTextFile(log).find("-;"), std::string::npos);
    // Gone for longer than the grace: the server stops and its service goes.
    Online({});
    Pass(5000);
    Pass(15001);
    ASSERT_TRUE(_manager->DaapServerNames().empty());
    EXPECT_TRUE(MdnsNamespace::WaitForText(log, "-;lo;IPv4;bob\\032-\\032Den;_daap._tcp;local"))
        << ReadTextFile(log);
    browser.Stop();
}

TEST_F(MdnsAnnouncementTest, ANameAlreadyPublishedIsTracedAsAConflict) {
    ServiceProcess publisher;
    const std::string log = _mdns->Folder().File("publish.log");
    std::string error;
    ASSERT_TRUE(_mdns->StartInA(publisher, {"avahi-publish-service", "bob - Den", "_daap._tcp", "9999"}, log, error))
        << error;
    ASSERT_TRUE(MdnsNamespace::WaitForText(log, "Established")) << ReadTextFile(log);
    TraceCapture traces;
    ExpectAssertion expected("!(errorCode == kDNSServiceErr_NameConflict)");
    HttpDmapServer& server = StartServer<HttpDaapServer>(Peer("bob", "Den"), 0, 77);
    EXPECT_TRUE(WaitForTrace(traces, "mDNS client: name in use, please choose another")) << traces.Dump();
    EXPECT_EQ(expected.Seen(), 1u);
    // The server itself goes on.
    InA([&] { EXPECT_TRUE(Served(ServerInfo("127.0.0.1", server.GetPort()))); });
    // The earlier publication is the one the network sees.
    EXPECT_EQ(Browse("_daap._tcp", "bob - Den").port, 9999);
    publisher.Stop();
}

}  // namespace
