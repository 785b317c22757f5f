// The rendezvous loop of both roles against the connection-server stand-in
// on 127.0.0.1: a meeting of a serving-role and a client-role processor,
// the messages each side drops (and the loop that goes on after the pause),
// the session-key forms, the local-network shortcut with its probes faked,
// and the ends of a pass (server closing, shutdown during the long read).

#include "ExpectAssertion.h"
#include "PeerMain.h"
#include "RendezVousSupport.h"
#include "SessionKey.h"
#include "XmlSerialize.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <set>

namespace rendezvoustest {
namespace {

using namespace enginetest;

// Most of these tests watch running processors from outside: WaitFor and WaitForText poll counters
// and the captured trace until a condition holds or the hang limit passes, so success never
// depends on one fixed delay. Faults are injected after StartServer and before the processors
// start, so that the first rendezvous meets them. Other tests run no loop: RendezVousText builds a
// message and Deliver hands it to a client on the test's own thread, where counts can be compared
// at once. The session-key test calls the decoder directly, without server or fixture.
bool WaitFor(const std::function<bool()>& condition) {
    const auto limit =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMilliSeconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string Repeat(const std::string& text, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

// The signal can come from a processor's thread while the test reads, so both methods lock, and
// Codes returns a copy that can be walked without the lock.
struct CriticalErrorListener {
    void OnCriticalError(const struct PeerSignals::CriticalError& error) {
        std::lock_guard<std::mutex> lock(mutex);
        codes.push_back(error.code);
    }
    std::vector<int> Codes() {
        std::lock_guard<std::mutex> lock(mutex);
        return codes;
    }
    std::mutex mutex;
    std::vector<int> codes;
};

TEST_F(RendezVousTest, ServingAndClientRolesMeetAndShareTheLinkKey) {
    StartServer();
    StartServing();
    StartClient();
    ASSERT_EQ(_serving->WaitForResult(), 0) << _capture.Dump();
    ASSERT_TRUE(WaitForText([&] { return _capture.Dump(); }, "******** RdV established"));

    // Exactly UdpPacketsToSend probe datagrams from each side, each with its token.
    const auto probes = _server->ProbeCounts();
    // One entry for each side. A repeated pass would show up as further entries or higher counts.
    ASSERT_EQ(probes.size(), 2u);
    for (const auto& probe : probes)
        EXPECT_EQ(probe.second, 10u) << probe.first;

    // The two keys are compared by use: what the client's key seals, the serving side's key must
    // open to the same text. A difference in key or IV would break the round trip.
    VekCrypto::Key clientKey = _client->GetLinkKey();
    VekCrypto::Key servingKey = _serving->Key();
    EXPECT_EQ(clientKey.GetSizeInBytes(), 32u);
    EXPECT_EQ(clientKey.GetIVSizeInBytes(), 16u);
    const std::string request = "<XRequestDatabase revision=\"12\"/>";
    // PadEncrypt and PadDecrypt hand back arrays that the caller frees with delete[].
    unsigned char* sealed = nullptr;
    unsigned sealedSize = 0;
    ASSERT_TRUE(clientKey.PadEncrypt(reinterpret_cast<const unsigned char*>(request.data()),
                                     static_cast<unsigned>(request.size()), &sealed, &sealedSize));
    unsigned char* opened = nullptr;
    unsigned openedSize = 0;
    ASSERT_TRUE(servingKey.PadDecrypt(sealed, sealedSize, &opened, &openedSize));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(opened), openedSize), request);
    delete[] sealed;
    delete[] opened;

    // Both loops have ended after this, so the trace read below holds their shutdown lines as
    // well.
    StopAll();
    EXPECT_TRUE(_capture.Contains("returns for shutdown", 1));
    const std::vector<std::string> keys = HandedOutKeys();
    // A single key shows that the meeting succeeded on the first rendezvous.
    ASSERT_EQ(keys.size(), 1u);
    const std::string log = _capture.Dump();
    // Neither the whole text nor its first 64 characters, which are the AES key part of the
    // 128-character form, may be in the trace. Only the length is written there.
    EXPECT_EQ(log.find(keys[0]), std::string::npos);
    EXPECT_EQ(log.find(keys[0].substr(0, 64)), std::string::npos);
    EXPECT_TRUE(_capture.Contains("Client Connection Key <128 characters>", 0));
}

// One fault with the trace it must leave. `name` becomes part of the test's name, so it may hold
// only letters and digits.
struct Rejection {
    const char* name;
    PairingFault fault;
    const char* trace;
    bool assertion;  // the profiles' failure traces the assertion "false"
};

class RendezVousRejection : public RendezVousTest,
                            public ::testing::WithParamInterface<Rejection> {};

TEST_P(RendezVousRejection, IsDroppedAndTheNextPassFollowsThePause) {
    const Rejection& row = GetParam();
    // Created before anything starts, so that it is in place when the loop's thread raises the
    // assertion, and kept to the end of the test so that Seen can be read after StopAll.
    std::unique_ptr<ExpectAssertion> expected;
    if (row.assertion)
        expected = std::make_unique<ExpectAssertion>("false");
    StartServer();
    _server->InjectPairingFault(row.fault);
    StartServing();
    // Neither side needs a real connection here. The serving side only records, and the client's
    // faked failure still raises `attempts`, which proves that a message passed all the checks.
    _serving->meet = false;
    StartClient();
    _client->fakeResult = Zdp::E_NOT_CONNECTED;
    ASSERT_TRUE(WaitForText([&] { return _capture.Dump(); }, row.trace));
    // The loop goes on: after the pause a new pass gets the next (clean)
    // rendezvous through to the completion.
    ASSERT_TRUE(WaitFor([&] { return _client->attempts >= 1; })) << _capture.Dump();
    // The server counts the second rendezvous when it has sent it, which
    // may come after the client's attempt has begun.
    EXPECT_TRUE(WaitFor([&] { return _server->Counters().rendezvous >= 2u; }))
        << _server->Counters().rendezvous;
    // At least one, not exactly one: the faked transport failure can lead to further passes and
    // pauses before the client is stopped.
    EXPECT_GE(_clientPauses.Count(PeerProcessor::kReconnectPauseSeconds), 1u);
    StopAll();
    EXPECT_TRUE(_capture.Contains("PeerProcessor::Process() is returning", 1));
    // Checked after StopAll, when no loop can add to the count.
    if (expected) {
        EXPECT_GE(expected->Seen(), 1u);
    }
    // The keys of refused rendezvous are included. HandedOutKeys skips blank lines, which matters
    // because searching for an empty string would match at position 0.
    const std::string log = _capture.Dump();
    for (const std::string& key : HandedOutKeys())
        EXPECT_EQ(log.find(key), std::string::npos) << key.size();
}

// The length in the key rows is that of the decoded bytes: 16 hex characters give 8, 32 give 16,
// and an odd count cannot be decoded and gives 0.
INSTANTIATE_TEST_SUITE_P(
    Faults, RendezVousRejection,
    ::testing::Values(
        Rejection{"ScreenNameInOtherCase", PairingFault::kOtherScreenName,
                  "Unexpected RdV message with screenName mismatch", false},
        Rejection{"OtherConnectionId", PairingFault::kOtherConnectionId,
                  "Unexpected RdV message with connectionId mismatch", false},
        Rejection{"UnparsableProfiles", PairingFault::kUnparsableProfiles,
                  "Fail to parse Client and/or Server Profiles", true},
        Rejection{"UnparsableRendezvous", PairingFault::kMalformedRendezvous,
                  "Fail to parse Xml message", false},
        Rejection{"Key16Characters", PairingFault::kShortKey16, "SESSION KEY (len=8)", false},
        Rejection{"Key32Characters", PairingFault::kShortKey32, "SESSION KEY (len=16)", false},
        Rejection{"KeyOddLength", PairingFault::kOddKey, "SESSION KEY (len=0)", false}),
    [](const ::testing::TestParamInfo<Rejection>& info) { return std::string(info.param.name); });

TEST_F(RendezVousTest, ShutdownOrderReachesTheCriticalErrorListener) {
    // Declared before the connector, so it is destroyed after it. The StopAll at the end of the
    // body also ends the processors while the listener still exists.
    CriticalErrorListener listener;
    auto connector = PeerSignals::_gSignals.CriticalError.NewConnector(
        listener, &CriticalErrorListener::OnCriticalError, nullptr);
    StartServer();
    _server->InjectPairingFault(PairingFault::kShutdownOrder);
    StartServing();
    StartClient();
    ASSERT_TRUE(WaitForText([&] { return _capture.Dump(); },
                            "PEER SHUTTING DOWN on Connection Server instruction"));
    // Two codes are awaited because two processors are running. The trace alone could come from
    // the first one.
    ASSERT_TRUE(WaitFor([&] { return listener.Codes().size() >= 2; }));
    for (int code : listener.Codes())
        EXPECT_EQ(code, PeerSignals::CriticalError::kShutdownOrdered);
    StopAll();
}

TEST_F(RendezVousTest, ServerClosingAfterTheProbesStartsANewPassOnAResumedSession) {
    StartServer();
    _server->InjectPairingFault(PairingFault::kCloseBeforeRendezvous);
    StartServing();
    _serving->meet = false;
    StartClient();
    // A completed attempt is the sign that the second pass got its rendezvous, so a real transport
    // is not needed.
    _client->fakeResult = Zdp::E_NOT_CONNECTED;
    ASSERT_TRUE(WaitForText([&] { return _capture.Dump(); },
                            "Socket is closed when waiting for response from RdV server "));
    // The next pass: a new connection, resumed, and the next rendezvous.
    ASSERT_TRUE(WaitFor([&] { return _client->attempts >= 1; })) << _capture.Dump();
    // Read after the second pass has reached its attempt, by which time its connection to the
    // server has been made.
    EXPECT_GE(_server->Counters().resumedSessions, 1u);
    EXPECT_TRUE(_capture.Contains("ClientConnection::doTlsHandshake - Session Reused", 0));
    StopAll();
}

TEST_F(RendezVousTest, ShutdownDuringTheLongReadEndsAtTheNextPoll) {
    // The long probe wait keeps the server from ending the exchange itself, so the client is still
    // reading when it is told to stop.
    StartServer(600);
    StartServing();
    _serving->misdirectProbes = true;  // the stand-in waits for them
    StartClient();
    // The client's probes arrived: it now waits for the rendezvous.
    ASSERT_TRUE(WaitFor([&] {
        // A count of 10 can be the client's only, since the serving side's probes go to a port the
        // server does not read.
        for (const auto& probe : _server->ProbeCounts())
            if (probe.second == 10)
                return true;
        return false;
    }));
    // The probes can arrive before the sender has traced its success, so this line is awaited as
    // well before the shutdown.
    ASSERT_TRUE(WaitForText([&] { return _capture.Dump(); }, "processRequestUdp sent successfully!"));
    // The time limit in StopProcessor is the real check: a read that ignored the shutdown would go
    // past it and return false. StopAll stops the same client once more, so a repeated shutdown
    // must work too.
    EXPECT_TRUE(StopProcessor(*_client));
    EXPECT_TRUE(_capture.Contains("Read is aborted when waiting for response from RdV server ", 1));
    EXPECT_TRUE(_capture.Contains("PeerProcessor::Process() is returning", 1));
    StopAll();
}

// A rendezvous message as the stand-in would send it to this engine's
// client processor, with two profiles at the given local addresses.
std::string RendezVousText(uint32_t connectionId, uint32_t transportType,
                           const std::string& clientIp, const std::string& serverIp,
                           bool discovery) {
    // Both profiles have the same ports and differ in address and MAC. Without `discovery` the
    // third address is 0:0, so the profile offers no discovery endpoint.
    auto profile = [&](const std::string& ip, const char* mac) {
        // inet_addr gives network order, while XmlSockAddr is filled in host order here, as with
        // 0x7F000001 below.
        const uint32_t address = ntohl(inet_addr(ip.c_str()));
        PeerProfile p(XmlSockAddr(address, 5000), XmlSockAddr(address, 5001),
                      XmlSockAddr(discovery ? address : 0, discovery ? 5002 : 0), 77, mac, 0x1011,
                      1810, 2, 2);
        return p.GetXml();
    };
    XmlCommand rendezvous;
    rendezvous.commandType = XML_COMMAND_RDV;
    rendezvous.aPeer = FriendPeer();
    rendezvous.me = LocalPeer();
    rendezvous.peerServerSockAddr = XmlSockAddr(0x7F000001, 6000);
    rendezvous.peerClientSockAddr = XmlSockAddr(0x7F000001, 6001);
    rendezvous.peerServerProfile = profile(serverIp, "aa:bb:cc:dd:ee:01");
    rendezvous.peerClientProfile = profile(clientIp, "aa:bb:cc:dd:ee:02");
    // Must be the id of the client that will receive the text, otherwise the message is dropped as
    // a mismatch before any probe or attempt.
    rendezvous.connectionId = connectionId;
    rendezvous.transportType = transportType;
    rendezvous.traversalBehavior = transportType == Zdp::UDP ? 1 : 3;
    // 16 characters times 8 make 128, the longer of the two accepted key forms, so the message is
    // not refused for its key.
    rendezvous.sessionKey = Repeat("0123456789abcdef", 8);
    CommandMessage message;
    EXPECT_TRUE(XmlSerialize(rendezvous, message.Encoded(), 0));
    return message.Bytes();
}

// Hands the text to the client processor as its loop would, on fresh sockets.
void Deliver(TestClientProcessor& client, const std::string& text) {
    // Sockets that are never connected are enough, because the callers replace the transport with
    // a fake result.
    int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    client.processResponseFromRendezVousServer(text, tcp, udp);
    // Looked at again after the call: a socket is closed only if its variable is not -1, which
    // also covers a socket() that failed.
    if (tcp != -1)
        ::close(tcp);
    if (udp != -1)
        ::close(udp);
}

// The inputs of one delivery, then what it must cause: the calls to each probe and the transport
// the attempt finally used.
struct ShortcutCase {
    const char* what;
    bool useDiscovery;
    uint32_t transportType;
    const char* clientIp;
    const char* serverIp;
    bool probeAnswer;
    int discoveryProbes;
    int subnetProbes;
    int usedTransport;
};

TEST_F(RendezVousTest, LocalNetworkShortcutAsksTheRightProbe) {
    const std::vector<ShortcutCase> cases = {
        {"same /16, relay, discovery off, on the subnet", false, Zdp::TCP, "192.168.1.10",
         "192.168.7.20", true, 0, 1, Zdp::UDP},
        {"same /16, relay, discovery off, not on the subnet", false, Zdp::TCP, "192.168.1.10",
         "192.168.7.20", false, 0, 1, Zdp::TCP},
        {"same /16, relay, discovery on, discovered", true, Zdp::TCP, "192.168.1.10",
         "192.168.7.20", true, 1, 0, Zdp::UDP},
        {"same /16, relay, discovery on, not discovered", true, Zdp::TCP, "192.168.1.10",
         "192.168.7.20", false, 1, 0, Zdp::TCP},
        {"different /16", false, Zdp::TCP, "10.0.1.5", "10.1.1.5", true, 0, 0, Zdp::TCP},
        {"same /16 but UDP", false, Zdp::UDP, "192.168.1.10", "192.168.7.20", true, 0, 0,
         Zdp::UDP},
    };
    // Discovery is part of the configuration StartServer writes, so the cases run in two groups,
    // each with a server of its own.
    for (bool discoveryOn : {false, true}) {
        StartServer(10, discoveryOn);
        for (const ShortcutCase& c : cases) {
            if (c.useDiscovery != discoveryOn)
                continue;
            SCOPED_TRACE(c.what);
            // A new client for each case, never started: its counters begin at zero, and Deliver
            // returns only when the message has been handled.
            TestClientProcessor client;
            client.fakeResult = Zdp::E_NOT_CONNECTED;
            client.probeAnswer = c.probeAnswer;
            // The discovery address is present in every case, so the configured setting alone
            // decides which probe is asked.
            Deliver(client, RendezVousText(client.GetConnectionId(), c.transportType, c.clientIp,
                                           c.serverIp, true));
            EXPECT_EQ(client.discoveryProbes, c.discoveryProbes);
            EXPECT_EQ(client.subnetProbes, c.subnetProbes);
            EXPECT_EQ(client.attempts, 1);
            EXPECT_EQ(client.lastTransport, c.usedTransport);
        }
        // Clears away what this round built, because the next StartServer call creates the server
        // and the manager again.
        _manager.reset();
        _server.reset();
        PeerCleanup();
    }
}

// The flag switches the shortcut off for one delivery. The first time-out sets it, the second
// delivery skips the probe and its time-out clears it, and the third probes again, so the probe
// count runs 1, 1, 2.
TEST_F(RendezVousTest, TwoTimeOutsSetAndThenClearTheFailureFlag) {
    StartServer();
    TestClientProcessor client;
    client.fakeResult = Zdp::E_TIMEOUT;
    // Discovery is off, so the subnet probe is the one to count. It answers no by default, which
    // leaves the transport at TCP throughout.
    const std::string text =
        RendezVousText(client.GetConnectionId(), Zdp::TCP, "192.168.1.10", "192.168.7.20", false);
    Deliver(client, text);
    EXPECT_EQ(client.subnetProbes, 1);
    EXPECT_TRUE(client.GetRendezVousFailure());
    Deliver(client, text);  // the shortcut is skipped
    EXPECT_EQ(client.subnetProbes, 1);
    EXPECT_FALSE(client.GetRendezVousFailure());
    Deliver(client, text);  // and tried again
    EXPECT_EQ(client.subnetProbes, 2);
    // One line for each delivery, so the attempt was made each time, with or without the shortcut.
    EXPECT_EQ(_capture.Count("rdv failed with error 21", 3), 3u);
}

// Calls the methods the loop would use on a client that is never started, and checks their results
// against the values StartServer configured.
TEST_F(RendezVousTest, ClientRoleOperations) {
    StartServer();
    TestClientProcessor client;
    EXPECT_EQ(client.GetTcpReadRendezVousTimeout(), 180);
    EXPECT_TRUE(client.ResetConnectionServerAddress());
    // No catalogue cache is published: the configured server.
    uint32_t addressN = 0;
    uint16_t tcpPortN = 0, udpPortN = 0;
    ASSERT_TRUE(client.GetConnectionServerAddress(addressN, tcpPortN, udpPortN));
    EXPECT_EQ(addressN, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(tcpPortN, htons(_server->TcpPort()));
    EXPECT_EQ(udpPortN, htons(_server->UdpPort()));

    CommandMessage command;
    // The ports go in in network order, and the profile read back below must hold 4001 and 4002 in
    // host order. A missing or doubled conversion would show there.
    EXPECT_FALSE(client.GetRendezVousServerCommand(command, htons(4001), htons(4002), 90));
    auto parsed = Command::ParseCommand(command.Bytes());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->commandType, XML_COMMAND_CONNECT);
    EXPECT_EQ(parsed->me.screenName, LocalPeer().screenName);
    EXPECT_EQ(parsed->me.location, LocalPeer().location);
    EXPECT_EQ(parsed->aPeer.screenName, FriendPeer().screenName);
    EXPECT_EQ(parsed->aPeer.location, FriendPeer().location);
    EXPECT_EQ(parsed->password, PasswordOf("alice"));
    EXPECT_EQ(parsed->buddies, std::vector<std::string>{"bob"});
    EXPECT_EQ(parsed->connectionId, client.GetConnectionId());
    EXPECT_EQ(parsed->timeout, 90u);
    PeerProfile profile;
    ASSERT_TRUE(profile.XmlDeserialize(parsed->peerClientProfile));
    // Compared without htonl, since the profile keeps addresses in host order.
    EXPECT_EQ(profile.peerLocalSockAddr.ip, INADDR_LOOPBACK);
    EXPECT_EQ(profile.peerLocalSockAddr.port, 4001);
    EXPECT_EQ(profile.peerLocalUdpAddr.port, 4002);
}

TEST_F(RendezVousTest, ProcessorsMadeTogetherHaveTheirOwnConnectionIds) {
    StartServer();
    std::vector<std::unique_ptr<TestClientProcessor>> processors;
    // All 64 stay alive together and are made in quick succession, so ids taken from a coarse
    // clock, for example, would collide.
    for (int i = 0; i < 64; ++i)
        processors.push_back(std::make_unique<TestClientProcessor>());
    std::set<uint32_t> ids;
    for (const auto& processor : processors)
        ids.insert(processor->GetConnectionId());
    // A set drops duplicates, so one shared id would make it smaller than 64.
    EXPECT_EQ(ids.size(), processors.size());
}

}  // namespace

TEST(SessionKeyTest, TheTwoAesFormsGiveTheirSlicesOthersAreRefused) {
    TraceCapture capture;
    // 32 characters times 4 give 128. Every row but the last is a prefix of this text, so those
    // rows differ in length alone.
    const std::string hex128 = Repeat("00112233445566778899aabbccddeeff", 4);
    struct Row {
        std::string text;
        bool accepted;
        unsigned keyBytes;
        std::string keyHex;  // expected key and IV as hex
        std::string ivHex;
        // The number of bytes that the refusal trace reports, 0 where the text is not valid hex.
        // Accepted rows do not use it.
        int traceLength;
    };
    // With 128 characters, the first 64 are the key and the next 32 the IV, and the last 32 belong
    // to neither. With 64, each half is 32 characters, so key and IV are 16 bytes each. 16
    // characters are valid hex but only 8 bytes, and "zz" has the right length but no hex digits.
    const std::vector<Row> rows = {
        {hex128, true, 32, hex128.substr(0, 64), hex128.substr(64, 32), 0},
        {hex128.substr(0, 64), true, 16, hex128.substr(0, 32), hex128.substr(32, 32), 0},
        {hex128.substr(0, 16), false, 0, "", "", 8},
        {hex128.substr(0, 32), false, 0, "", "", 16},
        {hex128.substr(0, 127), false, 0, "", "", 0},
        {"", false, 0, "", "", 0},
        {Repeat("zz", 64), false, 0, "", "", 0},
    };
    auto hexOf = [](const unsigned char* bytes, unsigned size) {
        static const char digits[] = "0123456789abcdef";
        std::string text;
        for (unsigned i = 0; i < size; ++i) {
            // High half first: the byte 0xAB becomes "ab", in lower case like the expected text.
            text += digits[bytes[i] >> 4];
            text += digits[bytes[i] & 15];
        }
        return text;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.size());
        // Empties the trace, so a line left by an earlier row cannot satisfy this one.
        capture.Clear();
        // Starts with size 0, so a refused text must leave it that way.
        VekCrypto::Key key{0u};
        ASSERT_EQ(DecodeSessionKey(row.text, false, key), row.accepted);
        if (!row.accepted) {
            EXPECT_EQ(key.GetSizeInBytes(), 0u);
            EXPECT_TRUE(capture.Contains("FAILED TO DECODE SESSION KEY (len=" +
                                             std::to_string(row.traceLength) + ")",
                                         3));
            continue;
        }
        ASSERT_EQ(key.GetSizeInBytes(), row.keyBytes);
        EXPECT_EQ(hexOf(key.GetKeyBytes(), key.GetSizeInBytes()), row.keyHex);
        // A second key built from the expected slices. The key bytes are compared directly above,
        // while the IV is checked by encrypting the same text with both: a different IV would give
        // different output.
        VekCrypto::Key ivOnly(row.keyHex.c_str(), row.ivHex.c_str());
        ASSERT_EQ(ivOnly.GetIVSizeInBytes(), 16u);
        // Same key and IV: the same cipher text.
        const std::string plain = "catalogue request";
        unsigned char *a = nullptr, *b = nullptr;
        unsigned aSize = 0, bSize = 0;
        ASSERT_TRUE(key.PadEncrypt(reinterpret_cast<const unsigned char*>(plain.data()),
                                   static_cast<unsigned>(plain.size()), &a, &aSize));
        ASSERT_TRUE(ivOnly.PadEncrypt(reinterpret_cast<const unsigned char*>(plain.data()),
                                      static_cast<unsigned>(plain.size()), &b, &bSize));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(a), aSize),
                  std::string(reinterpret_cast<char*>(b), bSize));
        delete[] a;
        delete[] b;
        EXPECT_TRUE(capture.Contains(
            "Client Connection Key <" + std::to_string(row.text.size()) + " characters>", 0));
        // Only accepted rows get here, so the text is never empty, which would match any trace.
        EXPECT_EQ(capture.Dump().find(row.text), std::string::npos);
    }
    // The flag changes the wording of the trace from Client to Server. The same text is accepted
    // for both roles.
    VekCrypto::Key serverKey{0u};
    ASSERT_TRUE(DecodeSessionKey(hex128, true, serverKey));
    EXPECT_TRUE(capture.Contains("Server Connection Key <128 characters>", 0));
}

}  // namespace rendezvoustest
