// The announcement's TXT records byte for byte, and what happens without a
// DNS Service Discovery daemon (the test programs' system bus leads nowhere).

#include "DnssdClientProcessor.h"
#include "MdnsNamespace.h"
#include "PeerServerManagerFixture.h"
#include "TraceCapture.h"
#include "VekTrace.h"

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
    EXPECT_TRUE(traces.Contains("_DNSServiceRegister_proc interfaceIndex=0"));
    EXPECT_TRUE(traces.Contains(noDaemon, VekTrace::kWarning));
    EXPECT_EQ(traces.Count("", VekTrace::kError), 0u) << traces.Dump();
    EXPECT_TRUE(traces.Contains("DnssdClientProcessor::Shutdown() returns"));
    EXPECT_FALSE(traces.Contains("DnssdClientProcessor Process() returns"));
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
