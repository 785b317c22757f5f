// The local-network probes against real sockets: loopback listeners for the
// reachability tests, and two network namespaces joined by a veth pair for the
// interface and neighbour-table tests, so no probe ever leaves this machine.

#include "ExpectAssertion.h"
#include "LoopbackSockets.h"
#include "NetworkNamespaces.h"
#include "ServiceProcess.h"
#include "SocketUtils.h"
#include "TestConfig.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const uint32_t kLoopbackN = htonl(INADDR_LOOPBACK);
// Sentinels that show a value was left alone.
const uint32_t kUntouchedAddressN = htonl(0x0A0B0C0D);
const std::string kUntouchedMac = "untouched";

// The result is in network order. Text that inet_addr cannot parse gives all ones, the same value
// as 255.255.255.255.
uint32_t AddressN(const char* dotted) { return inet_addr(dotted); }

// A descriptor closed with the object.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : _fd(fd) {}
    ~Fd() { Reset(-1); }
    // A copy would close the same descriptor a second time, perhaps after its number had been
    // given to another file.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Closes the held descriptor before storing the new one, so the two must differ. Passing -1
    // just closes.
    void Reset(int fd) {
        if (_fd >= 0)
            close(_fd);
        _fd = fd;
    }
    int Get() const { return _fd; }

private:
    // Negative means none; 0 is a valid descriptor, which is why Reset tests for >= 0.
    int _fd = -1;
};

// A TCP socket bound to a local address and port; listening on request.
// Without listening, a connection to its port is refused at once.
int BoundTcpSocket(uint32_t addressN, bool listening, uint16_t& portH) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Port 0 makes the kernel pick a free port at bind; getsockname then overwrites this same
    // structure with the port chosen.
    sockaddr_in address = SocketUtilities::GetSocketAddressN(addressN, 0);
    socklen_t length = sizeof(address);
    // The steps run in order and stop at the first failure. The port is written only when all have
    // succeeded, so on -1 the caller's value is unchanged.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        (listening && listen(fd, 16) != 0) ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    portH = ntohs(address.sin_port);
    return fd;
}

std::string Upper(std::string text) {
    // The lambda takes unsigned char because std::toupper is undefined for negative values other
    // than EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// ---------------------------------------------------------------------------
// Loopback

class SocketUtilitiesProbesLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GT(_listener.Port(), 0);
        // The socket stays bound for the whole test, so no other process can be given the port and
        // start answering where a refusal is expected.
        _closed.Reset(BoundTcpSocket(kLoopbackN, false, _closedPort));
        ASSERT_GE(_closed.Get(), 0);
    }

    ScopedTestConfig _config;  // proxy off
    LoopbackListener _listener;
    Fd _closed;
    uint16_t _closedPort = 0;
};

TEST_F(SocketUtilitiesProbesLoopback, TestTcpConnectionByHostName) {
    struct Case {
        const char* host;
        bool toListener;
        bool expected;
    } const cases[] = {
        {"127.0.0.1", true, true},
        {"localhost", true, true},
        {"127.0.0.1", false, false},
        {"localhost", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + (c.toListener ? " listener" : " closed port"));
        TraceCapture capture;
        // This form takes the port in host order, while the form that takes a numeric address
        // wants network order.
        EXPECT_EQ(SocketUtilities::TestTcpConnection(c.host, c.toListener ? _listener.Port()
                                                                       : _closedPort,
                                                  5000),
                  c.expected);
        EXPECT_TRUE(capture.Contains("SocketUtilities::TestTcpConnection()", 0)) << capture.Dump();
    }
}

TEST_F(SocketUtilitiesProbesLoopback, TestTcpConnectionByAddressGivesTheLocalAddress) {
    struct Case {
        const char* what;
        uint16_t portH;
        bool expected;
        const char* trace;  // nullptr: nothing at all is traced
        int level;
    } const cases[] = {
        {"listener", _listener.Port(), true, "Socket test successful.", 1},
        {"closed port", _closedPort, false, "Failed to create a test socket", 3},
        {"port 0", 0, false, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TraceCapture capture;
        uint32_t local = kUntouchedAddressN;
        EXPECT_EQ(SocketUtilities::TestTcpConnection(kLoopbackN, htons(c.portH), local), c.expected);
        EXPECT_EQ(local, c.expected ? kLoopbackN : kUntouchedAddressN);
        // Port 0 is turned down silently, whereas a refused connection is traced at level 3.
        if (c.trace)
            EXPECT_TRUE(capture.Contains(c.trace, c.level)) << capture.Dump();
        else
            EXPECT_TRUE(capture.Records().empty()) << capture.Dump();
    }
}

TEST_F(SocketUtilitiesProbesLoopback, LoopbackInterfaceHasNoEthernetAddress) {
    TraceCapture capture;
    uint32_t local = 0;
    std::string mac = kUntouchedMac;
    // Finding the local address is enough for success. The loopback interface has no ethernet
    // address, so the call returns true, fills in local and leaves mac alone.
    EXPECT_TRUE(SocketUtilities::GetLocalInterfaceToReachHost(kLoopbackN, htons(_listener.Port()),
                                                           local, mac));
    EXPECT_EQ(local, kLoopbackN);
    EXPECT_EQ(mac, kUntouchedMac);
    EXPECT_TRUE(capture.Contains("Skipping non-ethernet address for interface lo", 2))
        << capture.Dump();
    EXPECT_TRUE(
        capture.Contains("Could not find appropriate link-level address for interface lo", 2));
    EXPECT_TRUE(capture.Contains("Could not link-level address.", 2));

    // An address no interface of this machine carries (a documentation address).
    capture.Clear();
    in_addr foreign;
    foreign.s_addr = AddressN("192.0.2.1");
    EXPECT_FALSE(SocketUtilities::GetLinkLevelAddressFromLocalIpAddress(mac, foreign));
    EXPECT_EQ(mac, kUntouchedMac);
    EXPECT_TRUE(capture.Contains(
        "Could not find network interface associated with local ip address 192.0.2.1", 3))
        << capture.Dump();
}

TEST_F(SocketUtilitiesProbesLoopback, LocalInterfaceWithPortZeroAssertsAndFails) {
    ExpectAssertion expectedAssertion("<destPortN>");
    TraceCapture capture;
    uint32_t local = kUntouchedAddressN;
    std::string mac = kUntouchedMac;
    EXPECT_FALSE(SocketUtilities::GetLocalInterfaceToReachHost(kLoopbackN, 0, local, mac));
    // The local address is set to zero even though the call fails, while the hardware address
    // keeps its sentinel.
    EXPECT_EQ(local, 0u);
    EXPECT_EQ(mac, kUntouchedMac);
    EXPECT_TRUE(capture.Contains("Assertion failure <destPortN>", 3)) << capture.Dump();
}

TEST_F(SocketUtilitiesProbesLoopback, LocalInterfaceToHostGivenAsText) {
    struct Case {
        const char* host;
        bool toListener;
        bool expected;
        uint32_t destination;
        uint32_t local;
    } const cases[] = {
        {"localhost", true, true, kLoopbackN, kLoopbackN},
        {"127.0.0.1", true, true, kLoopbackN, kLoopbackN},
        // A name whose addresses all fail leaves nothing behind.
        {"localhost", false, false, 0, 0},
        // Dotted text names the one address that was tried.
        {"127.0.0.1", false, false, kLoopbackN, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + (c.toListener ? " listener" : " closed port"));
        uint32_t destination = kUntouchedAddressN;
        uint32_t local = kUntouchedAddressN;
        std::string mac = kUntouchedMac;
        EXPECT_EQ(SocketUtilities::GetLocalInterfaceToReachHost(
                      c.host, c.toListener ? _listener.Port() : _closedPort, destination, local,
                      mac),
                  c.expected);
        EXPECT_EQ(destination, c.destination);
        EXPECT_EQ(local, c.local);
        EXPECT_EQ(mac, kUntouchedMac);
    }
}

TEST_F(SocketUtilitiesProbesLoopback, ThroughTheProxyOnlyReachabilityIsReported) {
    // The proxy is a closed port: only 127.0.0.1 itself is reached without it.
    ProxyConfig proxy;
    proxy.SetSocks5(VekUtf8String(), kLoopbackN, htons(_closedPort));
    ASSERT_TRUE(_config.Config().SetProxyConfig(proxy));
    ASSERT_TRUE(_config.Config().SetNetworkProxyEnabled(true));
    struct Case {
        const char* destination;
        bool expected;
    } const cases[] = {
        {"127.0.0.1", true},
        {"127.0.0.2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        uint32_t local = kUntouchedAddressN;
        std::string mac = kUntouchedMac;
        EXPECT_EQ(SocketUtilities::GetLocalInterfaceToReachHost(
                      AddressN(c.destination), htons(_listener.Port()), local, mac),
                  c.expected);
        // Holds for the successful row as well: with the proxy on, true says that the host is
        // reachable and nothing about the local interface.
        EXPECT_EQ(local, kUntouchedAddressN);
        EXPECT_EQ(mac, kUntouchedMac);
    }
}

TEST(SocketUtilitiesProbes, IsMacOnSubnetOverLoopback) {
    // Loopback keeps no neighbour entries: only equal texts can give true.
    struct Case {
        const char* own;
        const char* peer;
        uint32_t peerAddressN;
        bool expected;
    } const cases[] = {
        {"00:1B:63:0A:FF:01", "00:1B:63:0A:FF:01", kLoopbackN, true},
        {"00:1B:63:0A:FF:02", "00:1B:63:0A:FF:01", kLoopbackN, false},
        {"00:1B:63:0A:FF:01", "", kLoopbackN, false},
        {"", "", kLoopbackN, false},
        {"00:1B:63:0A:FF:01", "00:1B:63:0A:FF:01", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.own) + " / " + c.peer);
        TraceCapture capture;
        // Equal texts are not enough by themselves: two empty texts give false, and so does a
        // matching pair when the peer address is 0.
        EXPECT_EQ(SocketUtilities::IsMacOnSubnet(c.own, c.peer, c.peerAddressN), c.expected);
        EXPECT_EQ(capture.Count("", 3), 0u) << capture.Dump();
    }
}

// ---------------------------------------------------------------------------
// Two network namespaces

const char kLocalAddress[] = "10.200.0.1";
const char kPeerAddress[] = "10.200.0.2";
const char kAbsentAddress[] = "10.200.0.3";     // on the link, but no host answers
const char kLabelAddress[] = "10.201.0.1";      // on a second label of the local end
const char kOffLinkAddress[] = "10.99.0.1";     // reached only through the gateway
// Lower case, as handed to the ip tool; the functions under test report the same address in upper
// case.
const char kLocalMacSet[] = "02:ab:cd:ef:00:01";
// Written in upper case, the form in which IsMacOnSubnet has to match it; the lower-case spelling
// is a failing row below.
const char kPeerMac[] = "00:1B:63:0A:FF:01";
const char kNamespacePrefix[] = "hvprobe-";

int Ip(const std::vector<std::string>& arguments, std::string* output = nullptr) {
    return RunIp(arguments, output);
}

// Two network namespaces joined by a veth pair: A holds 10.200.0.1/24 (and
// 10.201.0.1/24 on a second label) with a default route through B, which
// holds 10.200.0.2/24 and the hardware address 00:1B:63:0A:FF:01. Every
// address exists only inside the namespaces. Deleted with the object.
std::unique_ptr<NamespacePair> MakeProbeNamespaces() {
    auto net = std::make_unique<NamespacePair>(kNamespacePrefix);
    // The pair is returned unconfigured, and the fixture reads the reason from it and skips.
    if (!net->SkipReason().empty())
        return net;
    const std::string& a = net->A();
    const std::string& b = net->B();
    net->Configure({
        {"-n", a, "link", "set", "dev", net->VethA(), "address", kLocalMacSet},
        {"-n", b, "link", "set", "dev", net->VethB(), "address", "00:1b:63:0a:ff:01"},
        {"-n", a, "addr", "add", std::string(kLocalAddress) + "/24", "dev", net->VethA()},
        {"-n", a, "addr", "add", std::string(kLabelAddress) + "/24", "dev", net->VethA(), "label",
         net->VethA() + ":1"},
        {"-n", b, "addr", "add", std::string(kPeerAddress) + "/24", "dev", net->VethB()},
        {"-n", a, "route", "add", "default", "via", kPeerAddress},
    });
    return net;
}

// UDP datagrams sent so far from the calling thread's network namespace; -1
// when the counters cannot be read.
long UdpOutDatagrams() {
    // A thread can be in a different network namespace from the rest of its process, so the path
    // has to name the thread; /proc/self would show the main thread's counters.
    std::ifstream snmp("/proc/thread-self/net/snmp");
    std::string header;
    std::string line;
    while (std::getline(snmp, line)) {
        // The colon matters: it keeps out the UdpLite lines. The first line that matches holds the
        // column names and the second the values.
        if (line.compare(0, 4, "Udp:") != 0)
            continue;
        if (header.empty()) {
            header = line;
            continue;
        }
        std::istringstream names(header);
        std::istringstream values(line);
        std::string name;
        std::string value;
        // Names and values are read in step, starting with the "Udp:" label on both lines. With
        // names "Udp: InDatagrams NoPorts InErrors OutDatagrams" and values "Udp: 9 0 0 4", the
        // fifth pair matches and gives 4.
        while (names >> name && values >> value)
            if (name == "OutDatagrams")
                return std::stol(value);
        return -1;
    }
    // Reached when the file could not be opened or lacks the pair of lines.
    return -1;
}

// Puts the peer's sockets into namespace B once per test and leaves the test body in its own
// namespace. Calls under test go through RunLocally, which runs them in A, so their traffic
// crosses the veth pair and can be read back with ReceiveProbes.
class SocketUtilitiesProbesNamespace : public ::testing::Test {
protected:
    void SetUp() override {
        _net = MakeProbeNamespaces();
        if (!_net->SkipReason().empty())
            GTEST_SKIP() << _net->SkipReason();
        ASSERT_TRUE(_net->SetupError().empty()) << _net->SetupError();
        std::string error;
        // A socket belongs to the namespace in which it was created, so descriptors opened inside
        // B go on serving it after the callback has returned.
        bool joined = RunInNamespace(
            _net->B(),
            [this] {
                _listener.Reset(BoundTcpSocket(AddressN(kPeerAddress), true, _listenerPort));
                int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                sockaddr_in any = SocketUtilities::GetSocketAddressH(
                    INADDR_ANY, SocketUtilities::kSubnetProbePortH);
                // A failed bind is turned into -1, so that the assertion after the callback
                // reports it.
                if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0) {
                    close(fd);
                    fd = -1;
                }
                _probeReceiver.Reset(fd);
            },
            error);
        if (!joined)
            GTEST_SKIP() << "this machine does not let a thread join a network namespace: "
                         << error;
        ASSERT_GE(_listener.Get(), 0);
        ASSERT_GE(_probeReceiver.Get(), 0);
    }

    // Runs `work` inside namespace A, the local side.
    void RunLocally(const std::function<void()>& work) {
        std::string error;
        // A failing ASSERT leaves only this helper, not the test that called it. Callers therefore
        // start their captured results at values that fail the later checks.
        ASSERT_TRUE(RunInNamespace(_net->A(), work, error)) << error;
    }

    // Up to `count` probe datagrams that reached the peer within the time, as
    // (sender address, payload).
    std::vector<std::pair<std::string, std::string>> ReceiveProbes(size_t count,
                                                                   int timeoutMilliSeconds) {
        std::vector<std::pair<std::string, std::string>> probes;
        pollfd entry{_probeReceiver.Get(), POLLIN, 0};
        // The timeout starts afresh for each datagram, so it bounds the silence and not the total:
        // three probes at 2000 ms may take almost six seconds. The loop ends early once `count`
        // have arrived.
        while (probes.size() < count && poll(&entry, 1, timeoutMilliSeconds) > 0) {
            char data[64];
            sockaddr_in from{};
            socklen_t length = sizeof(from);
            ssize_t size = recvfrom(_probeReceiver.Get(), data, sizeof(data), 0,
                                    reinterpret_cast<sockaddr*>(&from), &length);
            if (size < 0)
                break;
            // inet_ntoa returns a static buffer that the next call overwrites, so the text is
            // copied at once. The payload is built with its length, so a trailing zero byte would
            // show up in a comparison.
            probes.emplace_back(inet_ntoa(from.sin_addr), std::string(data, size));
        }
        return probes;
    }

    std::unique_ptr<NamespacePair> _net;  // deleted after the sockets below
    Fd _listener;                         // TCP on the peer's address
    uint16_t _listenerPort = 0;
    Fd _probeReceiver;                    // UDP on the probe port, in the peer's namespace
};

TEST_F(SocketUtilitiesProbesNamespace, LocalInterfaceTowardThePeerIsTheLocalVethAndItsMac) {
    std::string shown;
    // The brief output is one line with the name, state and hardware address, which the stream
    // below splits at the spaces. Checking it first proves that the address was really set before
    // the probes are judged by it.
    ASSERT_EQ(Ip({"-n", _net->A(), "-br", "link", "show", "dev", _net->VethA()}, &shown), 0);
    std::istringstream fields(shown);
    std::string name, state, shownMac;
    fields >> name >> state >> shownMac;
    ASSERT_EQ(shownMac, kLocalMacSet) << shown;

    // Each starts at a value its check rejects, so a call that never ran or never wrote its result
    // is noticed. For instance, byBadText starts true and badLocal starts at 1, while false and 0
    // are expected.
    bool byAddress = false, byText = false, byLabel = false, byBadText = true;
    uint32_t local = 0, textLocal = 0, textDestination = 0, badLocal = 1, badDestination = 0;
    std::string mac, textMac, labelMac, badMac = kUntouchedMac;
    RunLocally([&] {
        byAddress = SocketUtilities::GetLocalInterfaceToReachHost(
            AddressN(kPeerAddress), htons(_listenerPort), local, mac);
        byText = SocketUtilities::GetLocalInterfaceToReachHost(kPeerAddress, _listenerPort,
                                                            textDestination, textLocal, textMac);
        in_addr labelled;
        // This address sits on the label ending in ":1", which is not a device of its own, so the
        // look-up has to arrive at the hardware address of the veth underneath.
        labelled.s_addr = AddressN(kLabelAddress);
        byLabel = SocketUtilities::GetLinkLevelAddressFromLocalIpAddress(labelMac, labelled);
        // 256 does not fit in one part of a dotted address, so the text is invalid.
        byBadText = SocketUtilities::GetLocalInterfaceToReachHost("10.200.0.256", _listenerPort,
                                                               badDestination, badLocal, badMac);
    });

    const std::string expectedMac = Upper(shownMac);
    EXPECT_EQ(expectedMac, "02:AB:CD:EF:00:01");
    EXPECT_TRUE(byAddress);
    EXPECT_EQ(local, AddressN(kLocalAddress));
    EXPECT_EQ(mac, expectedMac);
    EXPECT_TRUE(byText);
    EXPECT_EQ(textDestination, AddressN(kPeerAddress));
    EXPECT_EQ(textLocal, AddressN(kLocalAddress));
    EXPECT_EQ(textMac, expectedMac);
    EXPECT_TRUE(byLabel);
    EXPECT_EQ(labelMac, expectedMac);
    // Invalid dotted text is the all-ones address, which nothing answers.
    EXPECT_FALSE(byBadText);
    EXPECT_EQ(badDestination, 0xFFFFFFFFu);
    EXPECT_EQ(badLocal, 0u);
    EXPECT_EQ(badMac, kUntouchedMac);
}

TEST_F(SocketUtilitiesProbesNamespace, IsMacOnSubnetIsDecidedByTheNeighbourTable) {
    const std::string own = "02:AB:CD:EF:00:01";
    // The rows separate answers found without traffic from those that need the neighbour table.
    // Equal texts, an empty peer text, multicast, broadcast and an address behind the gateway are
    // settled with no datagram. The others send one, and only the exact upper-case text of the
    // peer's hardware address then gives true.
    struct Case {
        const char* what;
        std::string own;
        std::string peer;
        const char* address;
        bool expected;
        long probes;  // datagrams the call sends
    } const cases[] = {
        {"peer's text", own, kPeerMac, kPeerAddress, true, 1},
        {"lower case", own, "00:1b:63:0a:ff:01", kPeerAddress, false, 1},
        {"another hardware address", own, "00:1B:63:0A:FF:02", kPeerAddress, false, 1},
        {"equal texts", kPeerMac, kPeerMac, kPeerAddress, true, 0},
        {"empty peer text", own, "", kPeerAddress, false, 0},
        {"incomplete entry", own, kPeerMac, kAbsentAddress, false, 1},
        {"multicast", own, kPeerMac, "224.0.0.251", false, 0},
        {"broadcast", own, kPeerMac, "255.255.255.255", false, 0},
        {"beyond the gateway", own, kPeerMac, kOffLinkAddress, false, 0},
    };
    bool connected = false;
    std::vector<bool> results;
    std::vector<long> sent;
    RunLocally([&] {
        // A connection to the peer fills its neighbour entry.
        uint32_t local = 0;
        // TCP, so it adds nothing to the UDP counter that the loop below measures.
        connected = SocketUtilities::TestTcpConnection(AddressN(kPeerAddress), htons(_listenerPort),
                                                    local);
        for (const auto& c : cases) {
            // Both readings come from the thread that makes the call, inside namespace A, so the
            // difference is what that call sent. Unreadable counters would give -1 - -1 = 0 and
            // fail the rows that expect 1.
            const long before = UdpOutDatagrams();
            results.push_back(SocketUtilities::IsMacOnSubnet(c.own, c.peer, AddressN(c.address)));
            sent.push_back(UdpOutDatagrams() - before);
        }
    });
    ASSERT_TRUE(connected);
    // The loop below indexes results and sent by row, so a callback that never ran must stop the
    // test here.
    ASSERT_EQ(results.size(), std::size(cases));
    size_t toPeer = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(results[i], cases[i].expected);
        EXPECT_EQ(sent[i], cases[i].probes);
        // Probes to the absent address are left out because they never reach the peer. The first
        // three rows send one each and the two others for this address none, so toPeer ends at 3.
        if (strcmp(cases[i].address, kPeerAddress) == 0)
            toPeer += static_cast<size_t>(cases[i].probes);
    }

    // The entry of the absent address was left without a hardware address.
    std::string neighbour;
    ASSERT_EQ(Ip({"-n", _net->A(), "neigh", "show", kAbsentAddress}, &neighbour), 0);
    EXPECT_NE(neighbour.find(kAbsentAddress), std::string::npos) << neighbour;
    // The kernel prints "lladdr" only for an entry whose hardware address it knows. The probe thus
    // created an entry but got no answer, which is why that row must be false even with the peer's
    // own text.
    EXPECT_EQ(neighbour.find("lladdr"), std::string::npos) << neighbour;

    // Every probe toward the peer arrived there as "PING" from the local end,
    // and nothing else did.
    const auto probes = ReceiveProbes(toPeer, 2000);
    ASSERT_EQ(probes.size(), toPeer);
    for (const auto& probe : probes) {
        EXPECT_EQ(probe.first, kLocalAddress);
        EXPECT_EQ(probe.second, "PING");
    }
    // The expected probes have already been taken off the socket, so one more within 100 ms would
    // be a datagram that the table does not account for.
    EXPECT_TRUE(ReceiveProbes(1, 100).empty());
}

}  // namespace
