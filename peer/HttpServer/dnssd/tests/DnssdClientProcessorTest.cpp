// The announcement's TXT records byte for byte, and what happens without a
// DNS Service Discovery daemon (the test programs' system bus leads nowhere).

#include "DnssdClientProcessor.h"
#include "MdnsNamespace.h"
#include "PeerServerManagerFixture.h"
#include "TraceCapture.h"
#include "VekTrace.h"

#include <chrono>
#include <dns_sd.h>
#include <thread>

namespace {

// One TXT string: its length byte, then "key=value".
std::string txt(const std::string& entry) { return static_cast<char>(entry.size()) + entry; }

std::string txt(std::initializer_list<const char*> entries) {
    std::string bytes;
    for (const char* entry : entries)
        bytes += txt(entry);
    return bytes;
}

TEST(DnssdTxtRecord, IdentifiersTakeTheirLeadingCharacters) {
    const struct {
        uint16_t port;
        const char* databaseId;
    } ports[] = {{3689, "3689E690"}, {80, "80500123"}, {65535, "65535FFF"}, {1, "11012345"}};
    for (const auto& c : ports)
        EXPECT_EQ(DnssdClientProcessor::DatabaseId(c.port), c.databaseId) << c.port;

    const struct {
        uint32_t address;
        const char* machineId;
    } addresses[] = {
        {0, "000123456789"},
        {0x0100007F, "16777343100007F"},  // 127.0.0.1 as stored (network order)
        {0xC0A80001, "-1062731775C"},     // decimal as a signed number
    };
    for (const auto& c : addresses)
        EXPECT_EQ(DnssdClientProcessor::MachineId(c.address), std::string(c.machineId).substr(0, 12))
            << c.address;
}

TEST(DnssdTxtRecord, KeysComeInThePlayersOrder) {
    EXPECT_EQ(DnssdClientProcessor::TxtRecord(DMAP_PROTOCOL_DAAP, 3689, "bob - Den", 0),
              txt({"txtvers=1", "Version=196608", "Database ID=3689E690", "Machine Name=bob - Den",
                   "Password=false", "Media Kinds Shared=1", "Machine ID=000123456789"}));
    // No database id and no media kinds for photos.
    EXPECT_EQ(DnssdClientProcessor::TxtRecord(DMAP_PROTOCOL_DPAP, 3689, "bob - Den", 0),
              txt({"txtvers=1", "Version=65537", "iPSh Version=131072", "Machine ID=000123456789",
                   "Machine Name=bob - Den", "Password=false"}));
}

TEST(DnssdTxtRecord, ANameTooLongForOneStringIsLeftOutNotCut) {
    TraceCapture traces;
    const std::string name(250, 'n');
    const std::string record = DnssdClientProcessor::TxtRecord(DMAP_PROTOCOL_DAAP, 3689, name, 0);
    EXPECT_EQ(record, txt({"txtvers=1", "Version=196608", "Database ID=3689E690", "Password=false",
                           "Media Kinds Shared=1", "Machine ID=000123456789"}));
    EXPECT_TRUE(traces.Contains("TXT record: Machine Name left out")) << traces.Dump();
    // The longest that fits is kept whole.
    const std::string longest(255 - std::string("Machine Name=").size(), 'n');
    EXPECT_NE(DnssdClientProcessor::TxtRecord(DMAP_PROTOCOL_DAAP, 3689, longest, 0).find(txt("Machine Name=" + longest)),
              std::string::npos);
}

// A computer without the discovery daemon is warned about once, not an
// error: the servers run on for players given their address.
TEST(DnssdWithoutDaemon, TheRegistrationIsRefusedAndTheServerRunsOn) {
    TraceCapture traces;
    DnssdClientProcessor processor(Peer("bob", "Den"), 3689, false, DMAP_PROTOCOL_DAAP);
    ASSERT_TRUE(processor.Startup(false));
    const std::string noDaemon = "The DNS service discovery daemon cannot be reached: friends' shares are not announced";
    EXPECT_TRUE(WaitForTrace(traces, noDaemon)) << traces.Dump();
    processor.Shutdown();
    EXPECT_FALSE(processor.WaitShutdownCompletion());
    EXPECT_TRUE(traces.Contains("DnssdClientProcessor:Process() starts for host <bob - Den>"));
    // "Bonjour Broadcast" is off: the loopback interface alone.
    const uint32_t loopback = DnssdClientProcessor::LoopbackInterfaceIndex();
    ASSERT_NE(loopback, 0u);
    EXPECT_TRUE(traces.Contains("_DNSServiceRegister_proc interfaceIndex=" + std::to_string(loopback)))
        << traces.Dump();
    EXPECT_TRUE(traces.Contains(noDaemon, VekTrace::kWarning));
    EXPECT_EQ(traces.Count("", VekTrace::kError), 0u) << traces.Dump();
    EXPECT_TRUE(traces.Contains("DnssdClientProcessor::Shutdown() returns"));
    EXPECT_FALSE(traces.Contains("DnssdClientProcessor Process() returns"));
}

// A daemon that refuses the loopback interface gets nothing announced, and
// never the whole network: said once, for every server, with where this
// computer's players find the shares instead. The setting turned on then
// asks for every interface. The client library refuses the local-only index
// before it looks for the daemon, so that index stands in for a refused one.
class DnssdLoopbackRefused : public ClientCacheTest {
protected:
    void SetUp() override { StartConfig(); }
};

TEST_F(DnssdLoopbackRefused, NothingIsAnnouncedAndOneWarningNamesTheServerList) {
    TraceCapture traces;
    DnssdClientProcessor::OverrideLoopbackIndexForTest(kDNSServiceInterfaceIndexLocalOnly);
    const struct Restore {
        ~Restore() { DnssdClientProcessor::OverrideLoopbackIndexForTest(0); }
    } restore;
    DnssdClientProcessor daap(Peer("bob", "Den"), 3689, false, DMAP_PROTOCOL_DAAP);
    DnssdClientProcessor dpap(Peer("bob", "Den"), 8770, false, DMAP_PROTOCOL_DPAP);
    ASSERT_TRUE(daap.Startup(false));
    ASSERT_TRUE(dpap.Startup(false));
    const std::string refused = "refuses services on the loopback interface (-65544): friends' shares are not "
                                "announced; this computer's players find them in /daapservers";
    EXPECT_TRUE(WaitForTrace(traces, refused)) << traces.Dump();
    EXPECT_TRUE(WaitForTrace(traces, "DnssdClientProcessor:Process() starts for host <bob - Den>"));
    // Both processors ran their registration: one refusal each.
    const std::string tried = "_DNSServiceRegister_proc interfaceIndex=" +
                              std::to_string(static_cast<int>(kDNSServiceInterfaceIndexLocalOnly));
    ASSERT_TRUE(WaitForTrace(traces, tried));
    for (int i = 0; i < 100 && traces.Count(tried) < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(traces.Count(tried), 2u) << traces.Dump();
    EXPECT_EQ(traces.Count(refused, VekTrace::kWarning), 1u) << traces.Dump();
    EXPECT_EQ(traces.Count("", VekTrace::kError), 0u) << traces.Dump();
    EXPECT_FALSE(traces.Contains("_DNSServiceRegister_proc interfaceIndex=0"));

    // Still watching the setting: on, every interface is asked for (and
    // refused here, where no daemon runs).
    ASSERT_TRUE(Config().SetBonjourBroadcast(true));
    EXPECT_TRUE(WaitForTrace(traces, "_DNSServiceRegister_proc interfaceIndex=0")) << traces.Dump();
    daap.Shutdown();
    dpap.Shutdown();
    daap.WaitShutdownCompletion();
    dpap.WaitShutdownCompletion();
}

// The loopback host record cannot be registered on the reference the
// manager holds, so the servers are announced under the computer's name.
TEST_F(PeerServerManagerTest, TheLoopbackHostRecordIsRefusedAndTraced) {
    TraceCapture traces;
    _manager = std::make_unique<HttpPeerServerManager>(*_cache, Content());
    EXPECT_TRUE(traces.Contains("Creating connection for proxy registration"));
    EXPECT_TRUE(traces.Contains("Registering proxy record"));
    // The daemon here does not register single records: said at info, once
    // in the process (the fixture's own manager may have said it already).
    EXPECT_LE(traces.Count("DNSServiceRegisterRecord is not available here (-65544)", VekTrace::kInfo), 1u);
    EXPECT_EQ(traces.Count("", VekTrace::kError), 0u) << traces.Dump();
    EXPECT_FALSE(_manager->HoldsProxyRegistration());
    Online({Listed("bob", "Den", 1, 77)});
    Pass(0);
    ASSERT_EQ(_manager->DaapServerNames(), Names{"bob - Den"});
}

}  // namespace
