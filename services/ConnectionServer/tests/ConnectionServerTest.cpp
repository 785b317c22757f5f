/*
 * Exercises the running server through its sockets, with the tests playing both peers. Most
 * pairing tests follow one path: bob registers, alice asks to connect, both receive a probe
 * request, both answer by UDP, and both then receive the rendezvous or see the connection close.
 * Other tests cover lists, reports, session resumption and the relay. The last ones take
 * descriptors or threads away from the process, which the server shares with the test, and check
 * that it recovers.
 */
#include "ConnectionServerFixture.h"

#include <arpa/inet.h>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "ConfigManager.h"
#include "LoopbackSockets.h"
#include "ServerLog.h"
#include "ThreadSyncHelpers.h"
#include "XmlCommandReport.h"

namespace {

// Null stands for a connection that ended as well as for a message that does not parse.
std::unique_ptr<XmlCommand> ReadCommand(TestPeerLink& link) {
    std::string message;
    if (!link.Read(message))
        return nullptr;
    return Command::ParseCommand(message);
}

// Name and location must both match, since one account may have several peers. A refused list
// carries no peers at all and counts as not listing.
bool Lists(const XmlCommandListResponse& response, const Peer& peer) {
    if (!response.activePeers)
        return false;
    for (const auto& entry : *response.activePeers)
        if (entry.peer.screenName == peer.screenName && entry.peer.location == peer.location)
            return true;
    return false;
}

// Both sides of a pairing up to their probe requests.
struct Pairing {
    // The serving side is the registered peer that accepts, the asking side the one that sends the
    // connect. Both links must stay alive while the pairing is used, as destroying one closes its
    // connection.
    std::unique_ptr<TestPeerLink> serving, asking;
    std::unique_ptr<XmlCommand> servingOrder, askingOrder;
};

}  // namespace

class ConnectionServerTest : public ConnectionServerFixture {
protected:
    // Bob names alice and alice names bob, because a pairing needs both. Register returns only
    // after bob is registered, so alice's connect finds him waiting. The NAT category applies to
    // bob alone; alice keeps the default of 1.
    Pairing StartPairing(uint32_t connectionId, uint32_t natCategory = 1) {
        Pairing pairing;
        pairing.serving = Register(PeerOf("bob"), {"alice"}, natCategory);
        pairing.asking = Open();
        EXPECT_TRUE(pairing.asking->Send(
            ConnectCommand(PeerOf("alice"), PeerOf("bob"), {"bob"}, connectionId)));
        pairing.servingOrder = ReadCommand(*pairing.serving);
        pairing.askingOrder = ReadCommand(*pairing.asking);
        return pairing;
    }
};

TEST_F(ConnectionServerTest, ListsOwnPeersAndMutualBuddiesOnly) {
    ServerOptions options;
    options.announceAddress = "192.0.2.7";
    StartServer(options);
    auto bob = Register(PeerOf("bob"), {"alice"});
    auto carol = Register(PeerOf("carol"), {});  // nobody's buddy
    auto dave = Register(PeerOf("dave"), {"carol"});
    // Alice's other peer names nobody, yet she must see it because it belongs to her own account.
    auto aliceLaptop = Register(PeerOf("alice", "laptop"), {});

    auto asker = Open();
    auto seen = List(*asker, PeerOf("alice"), PasswordOf("alice"), {"bob", "carol", "dave"});
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->errorCode, XML_ERROR_OK);
    EXPECT_TRUE(Lists(*seen, PeerOf("bob")));
    EXPECT_TRUE(Lists(*seen, PeerOf("alice", "laptop")));
    EXPECT_FALSE(Lists(*seen, PeerOf("carol")));
    EXPECT_FALSE(Lists(*seen, PeerOf("dave")));  // dave does not name alice
    // Only bob and the laptop: the asking peer "desk" has sent no accept yet and so is not in the
    // list.
    ASSERT_EQ(seen->activePeers->size(), 2u);
    for (const auto& entry : *seen->activePeers) {
        // Address and ports are expected in network byte order, hence inet_addr and htons on the
        // expected side.
        EXPECT_EQ(static_cast<uint32_t>(entry.peerState.connectionServerIP), inet_addr("192.0.2.7"));
        EXPECT_EQ(entry.peerState.connectionServerTCPPort, htons(_server->TcpPort()));
        EXPECT_EQ(entry.peerState.connectionServerUDPPort, htons(_server->UdpPort()));
        // The value that Register put into the peer's state, passed through unchanged.
        EXPECT_EQ(entry.peerState.databaseRevision, 7u);
    }

    // The same connection answers the next request: bob, who names alice,
    // sees none of alice's peers until she names him.
    auto bobAsks = List(*asker, PeerOf("bob", "phone"), PasswordOf("bob"), {"alice"});
    ASSERT_TRUE(bobAsks);
    EXPECT_TRUE(Lists(*bobAsks, PeerOf("bob")));
    EXPECT_FALSE(Lists(*bobAsks, PeerOf("alice", "laptop")));
    // The desk now names bob while the laptop still names nobody, so only the desk becomes visible
    // to him: the buddy list of each peer decides, not one for the whole account.
    auto aliceNamesBob = Register(PeerOf("alice", "desk"), {"bob"});
    bobAsks = List(*asker, PeerOf("bob", "phone"), PasswordOf("bob"), {"alice"});
    ASSERT_TRUE(bobAsks);
    EXPECT_TRUE(Lists(*bobAsks, PeerOf("alice", "desk")));
    EXPECT_FALSE(Lists(*bobAsks, PeerOf("alice", "laptop")));
}

TEST_F(ConnectionServerTest, ListRefusalsCarryTheirErrorCodes) {
    ServerOptions options;
    // Demands a build one above the one this test program reports, so that every request from here
    // is too old.
    options.minimumBuildNumber = ConfigManager::kBuildNumber + 1;
    StartServer(options);
    auto link = Open();
    // Both the password and the build are wrong here; the expected code shows that the password is
    // judged first.
    auto wrong = List(*link, PeerOf("alice"), "not-the-password", {});
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->errorCode, XML_AUTHENTICATION_ERROR);
    EXPECT_FALSE(wrong->activePeers);
    auto old = List(*link, PeerOf("alice"), PasswordOf("alice"), {});
    ASSERT_TRUE(old);
    EXPECT_EQ(old->errorCode, XML_INVALID_PEER_VERSION);
}

TEST_F(ConnectionServerTest, TestHookMakesTheNextListFail) {
    StartServer();
    auto link = Open();
    for (int code : {1, 2}) {
        // The hook covers a single list, so it is set again for each code, and the list after the
        // loop must succeed.
        _server->FailNextListWith(code);
        auto answer = List(*link, PeerOf("alice"), PasswordOf("alice"), {});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->errorCode, code);
    }
    auto normal = List(*link, PeerOf("alice"), PasswordOf("alice"), {});
    ASSERT_TRUE(normal);
    EXPECT_EQ(normal->errorCode, XML_ERROR_OK);
}

TEST_F(ConnectionServerTest, PairingProbesBothSidesThenSendsOneRendezvous) {
    const std::string keys = _folder.File("keys");
    ServerOptions options;
    // Fixes the transport, so that the rendezvous below must carry type 1 whatever the NAT
    // categories say.
    options.transport = TransportChoice::kUdp;
    options.recordKeysFile = keys;
    StartServer(options);
    Pairing pairing = StartPairing(4242);
    ASSERT_TRUE(pairing.servingOrder && pairing.askingOrder);
    EXPECT_EQ(pairing.servingOrder->commandType, XML_COMMAND_REQUEST_UDP);
    EXPECT_EQ(pairing.askingOrder->commandType, XML_COMMAND_REQUEST_UDP);
    EXPECT_FALSE(pairing.servingOrder->udpToken.empty());
    // The token tells the server which side a datagram belongs to, so the two must differ.
    EXPECT_NE(pairing.servingOrder->udpToken, pairing.askingOrder->udpToken);

    // Each side has its own socket and thus its own port, which lets the checks below tell the two
    // reported addresses apart.
    ProbeSocket servingUdp, askingUdp;
    ASSERT_TRUE(servingUdp.Answer(_server->UdpPort(), pairing.servingOrder->udpToken, true));
    ASSERT_TRUE(askingUdp.Answer(_server->UdpPort(), pairing.askingOrder->udpToken, false));
    std::string servingBytes, askingBytes;
    ASSERT_TRUE(pairing.serving->Read(servingBytes));
    ASSERT_TRUE(pairing.asking->Read(askingBytes));
    auto rendezvous = Command::ParseCommand(askingBytes);
    auto servingCopy = Command::ParseCommand(servingBytes);
    ASSERT_TRUE(rendezvous && servingCopy);
    EXPECT_EQ(rendezvous->commandType, XML_COMMAND_RDV);
    // Both sides must receive the same key and connection id, or they could not recognise each
    // other afterwards.
    EXPECT_EQ(rendezvous->sessionKey, servingCopy->sessionKey);
    EXPECT_EQ(rendezvous->connectionId, servingCopy->connectionId);
    EXPECT_EQ(rendezvous->connectionId, 4242u);
    // 128 lower-case hex digits, which stand for 64 bytes.
    ASSERT_EQ(rendezvous->sessionKey.size(), 128u);
    EXPECT_EQ(rendezvous->sessionKey.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(rendezvous->aPeer.screenName, "bob");
    EXPECT_EQ(rendezvous->me.screenName, "alice");
    EXPECT_EQ(rendezvous->transportType, 1u);
    EXPECT_EQ(rendezvous->traversalBehavior, static_cast<uint32_t>(ZdpConnectionTypes::CONNECT_DIRECT));
    // Unlike in the list, addresses and ports are compared in host byte order here, without htonl
    // or htons.
    EXPECT_EQ(rendezvous->peerServerSockAddr.ip, INADDR_LOOPBACK);
    EXPECT_EQ(rendezvous->peerServerSockAddr.port, servingUdp.Port());
    EXPECT_EQ(rendezvous->peerClientSockAddr.ip, INADDR_LOOPBACK);
    EXPECT_EQ(rendezvous->peerClientSockAddr.port, askingUdp.Port());
    EXPECT_FALSE(rendezvous->peerServerProfile.empty());
    EXPECT_FALSE(rendezvous->peerClientProfile.empty());
    // Alice's password came in with her connect and must not travel on to the other peer.
    EXPECT_TRUE(rendezvous->password.empty());
    EXPECT_EQ(_server->ProbesForToken(pairing.servingOrder->udpToken), 1u);
    // Comparing the whole map also shows that no other token was counted.
    const std::map<std::string, uint64_t> expected = {{pairing.servingOrder->udpToken, 1},
                                                      {pairing.askingOrder->udpToken, 1}};
    EXPECT_EQ(_server->ProbeCounts(), expected);
    // One pairing leaves exactly one line in the key file.
    EXPECT_EQ(ReadTextFile(keys), rendezvous->sessionKey + "\n");
}

TEST_F(ConnectionServerTest, MissingProbeClosesBothConnections) {
    ServerOptions options;
    // No waiting time for probes, so the test ends quickly.
    options.probeWaitSeconds = 0;
    StartServer(options);
    Pairing pairing = StartPairing(7);
    ASSERT_TRUE(pairing.servingOrder && pairing.askingOrder);
    ProbeSocket askingUdp;
    // Only the asking side answers. A pairing needs both probes, so the silent side must end the
    // connection for both.
    ASSERT_TRUE(askingUdp.Answer(_server->UdpPort(), pairing.askingOrder->udpToken, false));
    EXPECT_TRUE(pairing.serving->ReadsEnd());
    EXPECT_TRUE(pairing.asking->ReadsEnd());
}

TEST_F(ConnectionServerTest, ConnectToAPeerThatDoesNotNameTheAskerIsRefused) {
    StartServer();
    // Carol is registered but names nobody, so alice naming her is not enough.
    auto carol = Register(PeerOf("carol"), {});
    auto asking = Open();
    ASSERT_TRUE(asking->Send(ConnectCommand(PeerOf("alice"), PeerOf("carol"), {"carol"}, 1)));
    // The stand-in waits its pairing time for a matching registration, then closes.
    EXPECT_TRUE(asking->ReadsEnd());
}

struct FaultCase {
    // The fault to inject and how far the pairing still gets: without probes asked, nothing later
    // is checked, and without a rendezvous both links must end. The key length matters only for
    // the cases that reach the default branch of the test.
    PairingFault fault;
    bool probesAsked;     // the probe requests go out as usual
    bool rendezvousSent;  // a message follows the probes
    size_t keyLength = 128;
};

class PairingFaultTest : public ConnectionServerTest,
                         public ::testing::WithParamInterface<FaultCase> {};

TEST_P(PairingFaultTest, TheInjectedFaultReachesBothSides) {
    const FaultCase& c = GetParam();
    ServerOptions options;
    options.transport = TransportChoice::kUdp;
    StartServer(options);
    // Injected before the connect is sent, because the pairing starts as soon as that arrives.
    _server->InjectPairingFault(c.fault);
    Pairing pairing = StartPairing(99);
    ASSERT_TRUE(pairing.servingOrder && pairing.askingOrder);
    // Error commands come in place of the probe requests, so there is no probe to answer and the
    // test is finished.
    if (!c.probesAsked) {
        EXPECT_EQ(pairing.servingOrder->commandType, XML_COMMAND_ERROR);
        EXPECT_EQ(pairing.askingOrder->commandType, XML_COMMAND_ERROR);
        return;
    }
    ProbeSocket servingUdp, askingUdp;
    ASSERT_TRUE(servingUdp.Answer(_server->UdpPort(), pairing.servingOrder->udpToken, true));
    ASSERT_TRUE(askingUdp.Answer(_server->UdpPort(), pairing.askingOrder->udpToken, false));
    // Here the probes are answered as usual, and the connections close where the rendezvous would
    // have come.
    if (!c.rendezvousSent) {
        EXPECT_TRUE(pairing.serving->ReadsEnd());
        EXPECT_TRUE(pairing.asking->ReadsEnd());
        return;
    }
    std::string bytes;
    ASSERT_TRUE(pairing.asking->Read(bytes));
    auto rendezvous = Command::ParseCommand(bytes);
    switch (c.fault) {
    case PairingFault::kMalformedRendezvous:
        // The framing is intact, so Read succeeds; it is the message inside that must not parse.
        EXPECT_FALSE(rendezvous);
        break;
    case PairingFault::kOtherScreenName:
        ASSERT_TRUE(rendezvous);
        // Bob registered as "bob"; the name comes back differing only in case.
        EXPECT_EQ(rendezvous->aPeer.screenName, "BOB");
        break;
    case PairingFault::kUnparsableProfiles: {
        ASSERT_TRUE(rendezvous);
        PeerProfile profile;
        EXPECT_FALSE(profile.XmlDeserialize(rendezvous->peerServerProfile));
        EXPECT_FALSE(profile.XmlDeserialize(rendezvous->peerClientProfile));
        break;
    }
    case PairingFault::kOtherConnectionId:
        ASSERT_TRUE(rendezvous);
        // StartPairing asked with 99, so any other number shows the fault.
        EXPECT_NE(rendezvous->connectionId, 99u);
        break;
    // The key faults: the message is otherwise readable and only the length of the key differs.
    default:
        ASSERT_TRUE(rendezvous);
        EXPECT_EQ(rendezvous->sessionKey.size(), c.keyLength);
    }
}

// Gives each case a readable test name. The enum's number is the index, so this list must keep the
// order of PairingFault, with "None" in place 0; a fault added there needs its name at the same
// place here.
std::string FaultName(const ::testing::TestParamInfo<FaultCase>& info) {
    static const char* const kNames[] = {"None",
                                         "ShutdownOrder",
                                         "CloseBeforeRendezvous",
                                         "MalformedRendezvous",
                                         "OtherScreenName",
                                         "OtherConnectionId",
                                         "ShortKey16",
                                         "ShortKey32",
                                         "Key64",
                                         "OddKey",
                                         "UnparsableProfiles"};
    return kNames[static_cast<int>(info.param.fault)];
}

// Cases without a fourth value keep the length of 128. The 127 is odd on purpose: that many hex
// digits cannot make whole bytes.
INSTANTIATE_TEST_SUITE_P(
    Faults, PairingFaultTest,
    ::testing::Values(FaultCase{PairingFault::kShutdownOrder, false, false},
                      FaultCase{PairingFault::kCloseBeforeRendezvous, true, false},
                      FaultCase{PairingFault::kMalformedRendezvous, true, true},
                      FaultCase{PairingFault::kOtherScreenName, true, true},
                      FaultCase{PairingFault::kOtherConnectionId, true, true},
                      FaultCase{PairingFault::kShortKey16, true, true, 16},
                      FaultCase{PairingFault::kShortKey32, true, true, 32},
                      FaultCase{PairingFault::kKey64, true, true, 64},
                      FaultCase{PairingFault::kOddKey, true, true, 127},
                      FaultCase{PairingFault::kUnparsableProfiles, true, true}),
    FaultName);

namespace {

// Returns the 32 raw digest bytes, which are meant for comparing and not for printing.
std::string Sha256(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

// Produces repeatable bytes from a linear congruential generator; unsigned arithmetic wraps, which
// is well defined. Seed 1 becomes 0x41c67ea6, whose bits 16 to 23 give 0xc6 as the first byte.
// Different seeds make the two directions distinguishable.
std::string Pattern(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(seed >> 16);
    }
    return bytes;
}

// Writes `out` on the raw socket while reading `expected` bytes from it.
std::string Exchange(int fd, const std::string& out, size_t expected) {
    // Sends from a second thread, because both ends send far more than socket buffers hold; if
    // each wrote everything before reading, both could block for good.
    std::thread writer([&] {
        size_t sent = 0;
        while (sent < out.size()) {
            // Without this flag a closed connection would raise SIGPIPE; here send just fails and
            // the writer ends.
            ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<size_t>(n);
        }
    });
    std::string in;
    std::vector<char> buffer(65536);
    while (in.size() < expected) {
        // Whatever arrives is kept, even beyond the expected size, so that extra bytes show up in
        // the caller's size check. An end or time-out leaves the result short.
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        in.append(buffer.data(), static_cast<size_t>(n));
    }
    // The writer uses this function's arguments by reference, so it has to finish before the
    // return.
    writer.join();
    return in;
}

}  // namespace

TEST_F(ConnectionServerTest, RelayCarriesRawBytesBothWaysUnchanged) {
    StartServer();  // auto: a NAT category of 2 asks for the relay
    // The 2 goes only to bob's accept; one side with that category is enough to choose the relay.
    Pairing pairing = StartPairing(5, 2);
    ASSERT_TRUE(pairing.servingOrder && pairing.askingOrder);
    ProbeSocket servingUdp, askingUdp;
    ASSERT_TRUE(servingUdp.Answer(_server->UdpPort(), pairing.servingOrder->udpToken, true));
    ASSERT_TRUE(askingUdp.Answer(_server->UdpPort(), pairing.askingOrder->udpToken, false));
    auto servingRdv = ReadCommand(*pairing.serving);
    auto askingRdv = ReadCommand(*pairing.asking);
    ASSERT_TRUE(servingRdv && askingRdv);
    // Type 2 is what a relayed pairing carries, against type 1 in the UDP test.
    EXPECT_EQ(askingRdv->transportType, 2u);
    for (const auto* rdv : {&servingRdv, &askingRdv})
        EXPECT_EQ((*rdv)->traversalBehavior, static_cast<uint32_t>(ZdpConnectionTypes::CONNECT_TO_TURNSERVER));

    // From here on both sockets carry raw bytes: anything else the stand-in
    // wrote (a TLS record) would show up in what arrives.
    constexpr size_t kSize = 10 * 1024 * 1024;
    // Two seeds, so that bytes sent back to their own sender would not pass for the other side's.
    const std::string fromServing = Pattern(kSize, 1), fromAsking = Pattern(kSize, 2);
    std::string atAsking;
    // Both ends must exchange at the same time, since the relay can pass on data only as fast as
    // the other end reads it.
    std::thread asking([&] { atAsking = Exchange(pairing.asking->Socket(), fromAsking, kSize); });
    const std::string atServing = Exchange(pairing.serving->Socket(), fromServing, kSize);
    asking.join();
    EXPECT_EQ(atServing.size(), kSize);
    EXPECT_EQ(atAsking.size(), kSize);
    // Comparing digests inside EXPECT_TRUE keeps a failure from printing megabytes of binary data.
    EXPECT_TRUE(Sha256(atServing) == Sha256(fromAsking));
    EXPECT_TRUE(Sha256(atAsking) == Sha256(fromServing));

    // One side closes: the other reads the end, and nothing else.
    ::shutdown(pairing.asking->Socket(), SHUT_RDWR);
    char byte;
    // Zero is an orderly end; a stray byte would give 1 and the safety time-out -1.
    EXPECT_EQ(::recv(pairing.serving->Socket(), &byte, 1, 0), 0);
    // Counts both directions: 2 * 10485760 = 20971520 bytes.
    EXPECT_EQ(_server->Counters().relayedBytes, 2 * kSize);
}

TEST_F(ConnectionServerTest, ReportIsStoredWithoutPasswordAndSessionsResume) {
    const std::string log = _folder.File("server.log");
    // The most talkative level used here, so that the search for passwords at the end also covers
    // the debug lines. TearDown restores level and file.
    ServerLog::SetLevel(ServerLog::kDebug);
    ASSERT_TRUE(ServerLog::SetFile(log));
    StartServer();
    std::vector<Property> metrics(5);
    // Odd entries are numbers and even ones texts, so metric1 is 101 and metric4 is a text with
    // quotes around the 4, which the report file has to escape.
    for (int i = 0; i < 5; ++i) {
        metrics[i].name = "metric" + std::to_string(i);
        metrics[i].type = i % 2 ? NUMBER : STRING;
        metrics[i].numValue = i % 2 ? 100 + i : 0;
        metrics[i].strValue = i % 2 ? "" : "text \"" + std::to_string(i) + "\"";
    }
    CommandMessage report;
    Command::FormatReportCommand(report.Encoded(), PeerOf("alice"), PasswordOf("alice"), metrics);
    TestPeerLink first;
    ASSERT_TRUE(first.Connect(_server->TcpPort(), _client.get()));
    ASSERT_TRUE(first.Send(report.Bytes()));
    // The stand-in closes once the report is stored; the read also takes
    // the session tickets.
    EXPECT_TRUE(first.ReadsEnd());
    EXPECT_EQ(_server->Counters().reports, 1u);

    // Taken only after ReadsEnd, because TLS 1.3 sends its tickets after the handshake. This
    // reference belongs to the test; the second link holds its own, so freeing it after Connect is
    // fine.
    SSL_SESSION* session = first.Session();
    ASSERT_NE(session, nullptr);
    TestPeerLink second;
    ASSERT_TRUE(second.Connect(_server->TcpPort(), _client.get(), session));
    SSL_SESSION_free(session);
    EXPECT_TRUE(second.Resumed());
    CommandMessage wrong;
    // Sent over the resumed session: resumption must not replace the password check.
    Command::FormatReportCommand(wrong.Encoded(), PeerOf("bob"), "a-wrong-password", metrics);
    ASSERT_TRUE(second.Send(wrong.Bytes()));
    EXPECT_TRUE(second.ReadsEnd());
    EXPECT_EQ(_server->Counters().resumedSessions, 1u);
    // Stopped before the files are read, so that nothing is still being written to them.
    _server->Stop();

    const std::string stored = ReadTextFile(_folder.File("reports.jsonl"));
    // One line for two reports sent: the one with the wrong password was not stored.
    EXPECT_EQ(std::count(stored.begin(), stored.end(), '\n'), 1);
    EXPECT_NE(stored.find("\"screenName\":\"alice\""), std::string::npos);
    EXPECT_NE(stored.find("{\"name\":\"metric1\",\"value\":101}"), std::string::npos);
    EXPECT_NE(stored.find("{\"name\":\"metric4\",\"value\":\"text \\\"4\\\"\"}"), std::string::npos);
    const std::string logged = ReadTextFile(log);
    EXPECT_NE(logged.find("report of 5 properties"), std::string::npos);
    for (const std::string& text : {stored, logged}) {
        EXPECT_EQ(text.find(PasswordOf("alice")), std::string::npos);
        EXPECT_EQ(text.find("a-wrong-password"), std::string::npos);
    }
}

// A process out of descriptors: the stand-in's accept loop waits and tries
// again instead of spinning, and serves again once descriptors are free.
// Run in a child process of this program (the case below, which only runs
// when asked for): the lowered limit is the whole process's.
class ConnectionServerShortageChild : public ConnectionServerFixture {};

// The DISABLED_ prefix keeps googletest from running this with the others; the parent test below
// asks for it by name.
TEST_F(ConnectionServerShortageChild, DISABLED_Run) {
    const std::string log = _folder.File("server.log");
    ASSERT_TRUE(ServerLog::SetFile(log));
    // Opened while descriptors are still available, as the log has to be read during the shortage.
    // Reading with pread at offset 0 starts from the beginning each time and needs no new
    // descriptor.
    const int logReader = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(logReader, 0);
    auto logged = [logReader](const std::string& text) {
        std::string bytes(1 << 16, '\0');
        const ssize_t got = ::pread(logReader, &bytes[0], bytes.size(), 0);
        // The buffer is larger than what was read, so a match counts only when it starts within
        // the bytes received; a failed search gives a huge position and so false.
        return got > 0 && bytes.find(text) < static_cast<size_t>(got);
    };
    StartServer();
    // Opens a new connection for each call, so a true result shows that the server accepts and
    // answers again.
    auto listed = [this] {
        auto link = Open();
        auto response = List(*link, PeerOf("alice"), PasswordOf("alice"), {"bob"});
        return response && response->errorCode == XML_ERROR_OK;
    };
    ASSERT_TRUE(listed());

    const int highest = HighestOpenDescriptor();
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit lowered = original;
    // Leaves little room above the highest descriptor in use, so that the loop below fills it
    // quickly.
    lowered.rlim_cur = static_cast<rlim_t>(highest + 32);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // A client made while there is room waits in the backlog for a server
    // that has none left to accept it.
    const int waiting = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::vector<int> held;
    // Opens files until the limit refuses one; from then on neither the test nor the server can
    // get another descriptor.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        held.push_back(fd);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(_server->TcpPort());
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Succeeds although the server cannot accept, because the system completes the TCP connection
    // from the listen backlog.
    const bool connected = ::connect(waiting, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
    // The outcome is only stored at first: the descriptors have to be released before any check
    // reports.
    const bool shortageSeen = WaitUntil([&] { return logged("cannot accept for now"); }, std::chrono::seconds(60));
    for (int fd : held)
        ::close(fd);
    ::close(waiting);
    EXPECT_TRUE(connected);
    EXPECT_TRUE(shortageSeen);
    EXPECT_TRUE(listed());
    EXPECT_TRUE(WaitUntil([&] { return logged("accepts again"); }, std::chrono::seconds(60)));
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);
    ::close(logReader);
    _server->Stop();
    ServerLog::SetFile("");
    // The parent looks for this line, since a filter that matched no test could also end with
    // status 0.
    printf("\nCHILD DONE\n");
}

TEST(ConnectionServerShortage, TheStandInServesAgainOnceDescriptorsFree) {
    std::string output;
    const int status = RunTestChild("ConnectionServerShortageChild.DISABLED_Run", &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("CHILD DONE"), std::string::npos) << output;
}

// The system has no thread to give a new connection (a thread cap reached,
// no memory for a stack): that connection alone is closed at once and
// gives its descriptor back, accepting goes on, and connections are served
// again once threads can start.
TEST_F(ConnectionServerTest, AConnectionThatGetsNoThreadIsClosedAloneAndAcceptingGoesOn) {
    StartServer();
    // Counted after the start, so the server's own listeners are part of the base value.
    const long descriptors = OpenDescriptorCount();
    {
        // Thread starts fail for as long as this object lives; the closing brace allows them
        // again.
        ThreadStartsFail noThreads;
        ASSERT_TRUE(noThreads.Effective());
        for (int i = 0; i < 3; ++i) {
            TestPeerLink refused;
            // The TCP connection is made, but the server closes it before the TLS handshake, so
            // Connect returns false.
            EXPECT_FALSE(refused.Connect(_server->TcpPort(), _client.get())) << "connection " << i;
            // The end of the connection, not the client's safety time-out.
            char byte;
            EXPECT_EQ(::recv(refused.Socket(), &byte, 1, 0), 0) << "connection " << i;
        }
    }
    // The refused links are destroyed by now, so any surplus would be a descriptor the server
    // kept.
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    auto link = Open();
    auto answer = List(*link, PeerOf("alice"), PasswordOf("alice"), {});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->errorCode, XML_ERROR_OK);
}

// Without threads for its listeners the server does not start, says why,
// and holds no descriptor; it starts once threads can.
TEST_F(ConnectionServerTest, WithoutThreadsTheServerReportsItCannotStart) {
    // A server of its own, because StartServer would report the expected failure as an error.
    ConnectionServer server(BaseOptions());
    const long descriptors = OpenDescriptorCount();
    std::string error;
    {
        ThreadStartsFail noThreads;
        ASSERT_TRUE(noThreads.Effective());
        EXPECT_FALSE(server.Start(error));
    }
    EXPECT_NE(error.find("cannot start the listeners' threads"), std::string::npos) << error;
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    error.clear();
    // The same object has to start now, which shows that the failed attempt left nothing behind
    // that blocks a second one.
    EXPECT_TRUE(server.Start(error)) << error;
}
