/*
 * Works out how a NAT treats UDP by sending STUN requests from two sockets and comparing the
 * addresses and ports that come back. AnalyzeNatType resolves the servers, has NatDiagnostics fill
 * one record per test, and then reduces the records to a category. Tests 1 to 3 decide the mapping
 * half, tests 4 and 5 the filtering half, and tests 1 and 6 supply the two public endpoints for
 * the hairpin test. An unanswered test keeps a mapped address and port of 0, and the
 * classification relies on that.
 */
#include "NatDiag.h"

#include "SocketUtils.h"
#include "StunClient.h"
#include "VekPortC.h"
#include "VekTrace.h"

#include <arpa/inet.h>
#include <map>

namespace {

// The six tests: which client asks, what kind of request, where it goes, and
// what is traced when no matching answer came.
struct NatTestRow {
    int client;  // 1 or 2
    StunClient::MSG_Reply kind;
    bool toServer2Address;
    bool toServer2Port;
    const char* noAnswerTrace;
};

// Row i fills tests[i], and the helpers below pick tests by index, so reordering rows changes what
// they measure. Tests 1 to 3 vary the destination from one socket; tests 4 to 6 keep one
// destination and vary what is asked of the server.
const NatTestRow kNatTests[kNatTestCount] = {
    {1, StunClient::MSG_Ping, false, false, "UDP may be blocked: stunClient1.SendMsg() failed."},
    {1, StunClient::MSG_Ping, false, true,
     "NAT may restrict follow on packets to different ports: stunClient1.SendMsg() failed."},
    {1, StunClient::MSG_Ping, true, false,
     "NAT may restrict follow on packets to different IP addresses: stunClient1.SendMsg() failed."},
    {2, StunClient::MSG_ChangePortChangeIP, true, true, "Test 4: stunClient2.SendMsg() failed."},
    {2, StunClient::MSG_ChangePort, true, true, "Test 5: stunClient2.SendMsg() failed."},
    {2, StunClient::MSG_Ping, true, true, "Test 6: stunClient2.SendMsg() failed."},
};

bool mustAbort(AbortCallback* abortCallback) {
    return abortCallback != nullptr && abortCallback->MustAbort();
}

// The first of the host's IPv4 addresses in random order (host order), or 0.
uint32_t resolveRandomly(const char* name, unsigned short port) {
    std::map<int, int> order;
    if (!SocketUtilities::GetRandomizedHostResolution(name, port, order) || order.empty())
        return 0;
    // The map is sorted by key, so its first entry is the random pick. The conversion to host
    // order lets the caller do arithmetic on the address.
    return ntohl(static_cast<uint32_t>(order.begin()->second));
}

bool isComplete(const tagNatTest& test) {
    // One zero field is enough to make a test unusable.
    return test.localPort != 0 && test.mappedAddress != 0 && test.mappedPort != 0 &&
           test.sourceAddress != 0 && test.sourcePort != 0;
}

// Every test saw this host's own address and port: nothing translates.
bool noNat(const tagNatTest tests[kNatTestCount], unsigned localAddress) {
    for (int i = 0; i < kNatTestCount; ++i) {
        const tagNatTest& test = tests[i];
        // An unanswered test has mapped address 0 and so fails the comparison with the first test.
        // A host without NAT whose firewall drops the answers to test 4 or 5 is therefore
        // classified by mapping and filtering instead.
        if (test.mappedAddress != tests[0].mappedAddress || test.mappedAddress != localAddress ||
            test.mappedPort != test.localPort || (i >= 3 && test.mappedPort == 0))
            return false;
    }
    return true;
}

// Takes the public ports of tests 1 to 3. Ports 40000, 40000, 40000 give the cone code; 40000,
// 40000, 40001 give small steps, as only the new server address changed the port; 40000, 40010,
// 40020 give large steps. Both differences must exceed 9, so 40000, 40009, 40030 still counts as
// small.
uint16_t mappingCode(uint32_t m1, uint32_t m2, uint32_t m3) {
    if (m2 == m1)
        return m3 == m2 ? kNatMappingCone : kNatMappingSmallSteps;
    // Unsigned differences: a port below the one before counts as a large step.
    return (m2 - m1 > 9 && m3 - m2 > 9) ? kNatMappingLargeSteps : kNatMappingSmallSteps;
}

uint16_t filteringBit(const tagNatTest tests[kNatTestCount]) {
    // The more permissive result is checked first: an answer from another address and port settles
    // the matter, whatever test 5 found.
    if (tests[3].mappedPort != 0)
        return kNatFilterOpen;
    if (tests[4].mappedPort != 0)
        return kNatFilterAddress;
    return kNatFilterClosed;
}

}  // namespace

bool NatDiagnostics(unsigned long localAddress, unsigned long server1Address,
                    unsigned short server1Port, unsigned long server2Address,
                    unsigned short server2Port, tagNatTest tests[kNatTestCount], bool& hairpin,
                    AbortCallback* abortCallback) {
    // These early returns leave hairpin and tests untouched, so a caller must not read them after
    // a false result unless it set them itself.
    if (server1Address == 0 || server1Port == 0 || server2Address == 0 || server2Port == 0) {
        VEK_ERROR("Invalid parameters used to call NatDiagnostics()");
        return false;
    }
    if (mustAbort(abortCallback))
        return false;
    hairpin = false;
    StunClient stunClient1(abortCallback);
    // The second client has sent nothing before test 4, so the filtering tests are not influenced
    // by the openings that tests 1 to 3 made for the first client's port.
    StunClient stunClient2(abortCallback);
    unsigned short port1 = 0;
    unsigned short port2 = 0;
    if (!stunClient1.Bind(localAddress, port1)) {
        VEK_ERROR("NatDiagnostics::DoTests: stunClient1.Bind() failed");
        return false;
    }
    if (!stunClient2.Bind(localAddress, port2)) {
        VEK_ERROR("NatDiagnostics::DoTests: stunClient2.Bind() failed");
        return false;
    }
    VEK_INFO("NatDiagnostics::DoTests: stunClient2.Bind() succeeded.");

    // The records are cleared before any request goes out, since a mapped port left from earlier
    // use would read as an answer. The local ports are recorded here because noNat compares them
    // with the mapped ones.
    for (int i = 0; i < kNatTestCount; ++i) {
        tests[i] = tagNatTest{};
        tests[i].testNumber = static_cast<uint32_t>(i + 1);
        tests[i].localAddress = static_cast<uint32_t>(localAddress);
        tests[i].localPort = kNatTests[i].client == 1 ? port1 : port2;
    }
    for (int i = 0; i < kNatTestCount; ++i) {
        const NatTestRow& row = kNatTests[i];
        StunClient& client = row.client == 1 ? stunClient1 : stunClient2;
        StunMessage answer;
        unsigned long sent = 0;
        const bool answered =
            client.SendMsg(row.kind, row.toServer2Address ? server2Address : server1Address,
                           row.toServer2Port ? server2Port : server1Port,
                           static_cast<unsigned char>(i + 1), answer, kNatTestWaitMilliSeconds,
                           kNatTestTotalMilliSeconds, sent);
        tagNatTest& test = tests[i];
        // An answer without a mapped address leaves the zeros in place, so the classification
        // treats it like no answer.
        if (answered && answer.hasMappedAddress) {
            test.mappedAddress = answer.mappedAddress.ipv4.addr;
            test.mappedPort = answer.mappedAddress.ipv4.port;
        }
        // Filled in even when nothing was answered, so a source address alone does not show that a
        // test succeeded; the mapped fields do.
        test.sourceAddress = client.GetServerAddress().addr;
        test.sourcePort = client.GetServerAddress().port;
        test.requestsSent = static_cast<uint32_t>(sent);
        if (!answered)
            VEK_INFO("%s", row.noAnswerTrace);
    }

    const tagNatTest& first = tests[0];
    const tagNatTest& last = tests[5];
    // The hairpin test needs a public endpoint for each client: test 1 gives the first client's,
    // test 6 the second's. Without both, hairpin stays false.
    if (first.mappedAddress != 0 && first.mappedPort != 0 && last.mappedAddress != 0 &&
        last.mappedPort != 0)
        hairpin = StunClient::TestHairPin(
            stunClient1, first.mappedAddress, static_cast<unsigned short>(first.mappedPort),
            stunClient2, last.mappedAddress, static_cast<unsigned short>(last.mappedPort),
            kNatTestWaitMilliSeconds, kNatTestTotalMilliSeconds, abortCallback);
    return true;
}

uint16_t AnalyzeNatType(unsigned localAddress, const char* server1Name, unsigned short server1Port,
                        const char* server2Name, unsigned short server2Port, bool& hairpin,
                        AbortCallback* abortCallback) {
    hairpin = false;
    // The second server's name may be missing, but its port may not, because the fallback address
    // is used with that port.
    if (server1Name == nullptr || *server1Name == '\0' || server1Port == 0 || server2Port == 0) {
        VEK_ASSERT(false);
        return kNatNotTested;
    }
    const uint32_t server1 = resolveRandomly(server1Name, server1Port);
    if (server1 == 0) {
        VEK_ERROR("Unable to resolve IP for Stun 1: <%s>", server1Name);
        return kNatNotTested;
    }
    VEK_INFO("Successfully resolved IP %s for Stun 1: <%s>", vek_htoa(server1).c_str(), server1Name);

    // Adding 1 works on the last octet because the address is in host order: one ending in .10
    // becomes .11. This value stays in use when the second name is absent or does not resolve.
    uint32_t server2 = server1 + 1;
    const bool named2 = server2Name != nullptr && *server2Name != '\0';
    if (!named2) {
        VEK_INFO("Second Stun server not specified, assuming first Stun IP + 1: %s",
                 vek_htoa(server2).c_str());
    } else if (const uint32_t resolved = resolveRandomly(server2Name, server2Port)) {
        server2 = resolved;
        VEK_INFO("Successfully resolved IP %s for Stun 2: <%s>", vek_htoa(server2).c_str(),
                 server2Name);
    } else {
        VEK_ERROR("Unable to resolve IP for Stun 2: <%s> using first Stun IP + 1: %s", server2Name,
                  vek_htoa(server2).c_str());
    }

    tagNatTest tests[kNatTestCount];
    if (!NatDiagnostics(localAddress, server1, server1Port, server2, server2Port, tests, hairpin,
                        abortCallback)) {
        VEK_ERROR("Unable to Test NAT against STUN servers <%s> & <%s> at port %d & %d",
                  server1Name, named2 ? server2Name : "", server1Port, server2Port);
        return kNatNotTested;
    }
    // Only the mapping tests must be complete. Silence in tests 4 to 6 is not an error: for 4 and
    // 5 it is the filtering result itself.
    for (int i = 0; i < 3; ++i) {
        if (!isComplete(tests[i])) {
            VEK_ERROR("NAT test %d failed with NAT Address %ld:%d", i,
                      static_cast<long>(tests[i].mappedAddress),
                      static_cast<int>(tests[i].mappedPort));
            return kNatMappingTestFailed;
        }
    }
    // kNatNone has the same value as cone mapping with open filtering, 0x1001 | 0x10 = 0x1011, so
    // callers cannot tell the two apart by the code; only the trace differs.
    if (noNat(tests, localAddress)) {
        VEK_INFO("No NAT detected when testing against STUN servers <%s> & <%s> at port %d & %d",
                 server1Name, named2 ? server2Name : "", server1Port, server2Port);
        return kNatNone;
    }
    // The mapping and filtering codes share no bits, so neither disturbs the other: small steps
    // with closed filtering give 0x2101 | 0x40 = 0x2141.
    return static_cast<uint16_t>(
        mappingCode(tests[0].mappedPort, tests[1].mappedPort, tests[2].mappedPort) |
        filteringBit(tests));
}
