/*
 * Puts a whole rendezvous on loopback: a connection server, the engine's configuration pointed at
 * it, and one processor for each role. StartServer must come first, because the configuration
 * needs the ports the server got and StartServing reads its registration counter. Pause hooks and
 * overridden methods let tests count pauses, fake the transport or probes and read the serving
 * side's result. The processors work on threads of their own, so what they share with a test is
 * atomic or behind a mutex. StopAll ends the processors before the server, and TearDown then
 * releases the rest.
 */
#include "RendezVousSupport.h"

#include "Accounts.h"
#include "PeerConfigManager.h"
#include "SessionKey.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

namespace rendezvoustest {

using namespace enginetest;

// The account file, the accept command and alice's configuration all take the password from here,
// so "bob" gives "bob-rendezvous-pw" on both ends and a change stays consistent.
std::string PasswordOf(const std::string& name) { return name + "-rendezvous-pw"; }

const Peer& FriendPeer() {
    static const Peer peer("bob", "Attic");
    return peer;
}

ClientProcessorManager& UnstartedManager() {
    static ClientProcessorManager manager;
    return manager;
}

const Peer& LocalPeer() {
    static const Peer peer("alice", "Den");
    return peer;
}

PeerProcessor::Pause PauseRecorder::Hook(Processor& owner) {
    // The hook keeps references to the recorder and the owner, so both must outlive the
    // processor's loop. The fixture ensures this by stopping each processor before destroying it.
    return [this, &owner](unsigned seconds) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _pauses.push_back(seconds);
        }
        // Yields, so a loop that keeps failing does not spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Read after the sleep, so a shutdown asked for during the pause is already seen here.
        return owner.MustShutdown().load();
    };
}

size_t PauseRecorder::Count(unsigned seconds) const {
    std::lock_guard<std::mutex> lock(_mutex);
    size_t count = 0;
    // Matches the exact length only. A pause of 5 is not counted when 4 is asked for.
    for (unsigned pause : _pauses)
        count += pause == seconds ? 1 : 0;
    return count;
}

ServingProcessor::ServingProcessor(const Peer& self, unsigned revision)
    : PeerProcessor("TestServingProcessor", true, self, 1), _self(self), _revision(revision) {}

ServingProcessor::~ServingProcessor() {
    if (_connection)
        _connection->CloseConnection(true);
}

bool ServingProcessor::GetRendezVousServerCommand(CommandMessage& out, uint16_t localTcpPortN,
                                                  uint16_t localUdpPortN, uint32_t timeout) {
    PeerState state;
    state.databaseRevision = _revision;
    // Only "alice" is listed as a buddy, matching the account the fixture configures for the
    // engine.
    Command::FormatAcceptCommand(out.Encoded(), _self, PasswordOf(_self.screenName), {"alice"},
                                 LocalEnd(localTcpPortN, localUdpPortN), timeout, state);
    return false;
}

bool ServingProcessor::GetConnectionServerAddress(uint32_t& addressN, uint16_t& tcpPortN,
                                                  uint16_t& udpPortN) {
    // The address was stored in network order by StartServer and is passed on as it is, while the
    // configured ports are in host order and need htons.
    addressN = TheConfig->GetConnectionServerResolvedIp();
    const auto& server = TheConfig->GetXmlDefaults().CommonConfig.ConnectionServer;
    tcpPortN = htons(static_cast<uint16_t>(server.TcpPort));
    // Port 9 (discard) on loopback: nothing there reads a probe.
    udpPortN = htons(misdirectProbes ? 9 : static_cast<uint16_t>(server.UdpPort));
    return true;
}

// Works in two locked steps. The count and key are published first, and the lock is free during
// the transport attempt, so Key and Rendezvous can be called while a meeting is still in progress.
void ServingProcessor::ProcessRendezVousResponse(std::unique_ptr<PeerRendezVous> rendezVous) {
    VekCrypto::Key key{0u};
    const bool decoded = DecodeSessionKey(rendezVous->GetSessionKey(), true, key);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_rendezvous;
        if (decoded)
            _key = key;
    }
    _changed.notify_all();
    // With `meet` off the rendezvous still counts and its key is kept, but no result is ever
    // stored, so WaitForResult would run to its limit.
    if (!decoded || !meet)
        return;
    std::unique_ptr<ZdpConnection> connection;
    const int result = rendezVous->AttemptPeerToPeerConnection(connection);
    // Done on success only. After a failed attempt the rendezvous keeps its socket.
    if (result == 0)
        rendezVous->ForgetSocket();
    std::lock_guard<std::mutex> lock(_mutex);
    // The first result stays, since -1 marks that none has come. A failure followed by a success
    // still reports the failure.
    if (_result == -1)
        _result = result;
    // Independent of `_result`: the first successful connection is kept for the destructor to
    // close, and a later one ends with this call.
    if (result == 0 && !_connection)
        _connection = std::move(connection);
    _changed.notify_all();
}

int ServingProcessor::WaitForResult() {
    std::unique_lock<std::mutex> lock(_mutex);
    // The predicate is tested before the first wait, so a result that came earlier returns at
    // once.
    _changed.wait_for(lock, std::chrono::milliseconds(kHangMilliSeconds),
                      [&] { return _result != -1; });
    return _result;
}

VekCrypto::Key ServingProcessor::Key() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _key;
}

size_t ServingProcessor::Rendezvous() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _rendezvous;
}

int TestClientProcessor::attemptPeerToPeerConnection(PeerRendezVous& rendezVous,
                                                     std::unique_ptr<ZdpConnection>& connection) {
    ++attempts;
    lastTransport = rendezVous.GetTransportType();
    // With a fake result, `connection` is left untouched and nothing is sent; the attempt and its
    // transport are recorded either way.
    if (fakeResult == -1)
        return ClientProcessor::attemptPeerToPeerConnection(rendezVous, connection);
    return fakeResult;
}

bool TestClientProcessor::tryUdpDiscovery(uint32_t, uint16_t, int) {
    ++discoveryProbes;
    return probeAnswer;
}

bool TestClientProcessor::isMacOnSubnet(const std::string&, const std::string&, uint32_t) {
    ++subnetProbes;
    return probeAnswer;
}

bool StopProcessor(Processor& processor) {
    processor.Shutdown();
    std::atomic<bool> done{false};
    // The completion wait has no time limit of its own, so it runs on a second thread while this
    // one watches the clock.
    std::thread waiter([&] {
        processor.WaitShutdownCompletion();
        done = true;
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMilliSeconds);
    while (!done && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The waiter uses the processor, so it is joined whatever happens: a
    // shutdown that hangs then hangs the test until its time-out, and the
    // log says where.
    const bool inTime = done;
    if (!inTime)
        fprintf(stderr, "StopProcessor: no shutdown within %d ms; still waiting\n", kHangMilliSeconds);
    waiter.join();
    return inTime;
}

// A fatal failure here keeps the test body from running, so tests can rely on the certificates and
// both accounts.
void RendezVousTest::SetUp() {
    ASSERT_TRUE(_folder.Valid());
    std::string error;
    ASSERT_TRUE(_pki.Create(_folder.Path(), error)) << error;
    Accounts accounts;
    for (const char* name : {"alice", "bob"})
        ASSERT_TRUE(accounts.Set(_folder.File("accounts"), name, PasswordOf(name), error)) << error;
}

void RendezVousTest::StartServer(int probeWaitSeconds, bool useUdpDiscovery, unsigned listIntervalSeconds) {
    ServerOptions options = ServerOptions::Loopback(_pki.serverCertificate, _pki.serverKey, _folder.File("accounts"));
    options.recordKeysFile = _folder.File("keys");
    options.probeWaitSeconds = probeWaitSeconds;
    options.transport = TransportChoice::kUdp;
    _server = std::make_unique<ConnectionServer>(options);
    std::string error;
    ASSERT_TRUE(_server->Start(error)) << error;

    // Filled in after Start, because the ports are read back from the running server.
    CommonSection common;
    common.serverName = TestPki::kServerName;
    common.tcpPort = _server->TcpPort();
    common.udpPort = _server->UdpPort();
    // Zero leaves the element out altogether, so the engine falls back to its default. 30 would
    // give "<PeerListUpdateInterval>30</PeerListUpdateInterval>".
    const std::string interval =
        listIntervalSeconds == 0
            ? std::string()
            : "<PeerListUpdateInterval>" + std::to_string(listIntervalSeconds) + "</PeerListUpdateInterval>";
    ASSERT_TRUE(_setup.Init(common.Xml() + ClientSection(RelativeToResourceFolder(_pki.caCertificate),
                                                         useUdpDiscovery, interval)))
        << _capture.Dump();
    _setup.SetAccount(LocalPeer().screenName, LocalPeer().location);
    ASSERT_TRUE(TheConfig->SetPassword(VekUtf8String(PasswordOf("alice").c_str())));
    ASSERT_TRUE(TheConfig->SetConnectionServerResolvedIp(htonl(INADDR_LOOPBACK)));
    ASSERT_TRUE(TheConfig->SetLocalIp(htonl(INADDR_LOOPBACK)));
    BuddyList buddies;
    Buddy bob;
    bob.name = "bob";
    buddies.buddies.push_back(bob);
    ASSERT_TRUE(TheConfig->SetBuddyList(buddies));
    _manager = std::make_unique<ZdpManager>(false, 5);
}

void RendezVousTest::StartServing(const Peer& self, unsigned revision) {
    _serving = std::make_unique<ServingProcessor>(self, revision);
    _serving->SetPauseForTest(_servingPauses.Hook(*_serving));
    // Read before Startup, so a registration that completes at once still counts. Waiting for
    // `before + 1` means the friend is known to the server before a test starts the client.
    const uint64_t before = _server->Counters().registrations;
    ASSERT_TRUE(_serving->Startup(false));
    ASSERT_TRUE(_server->WaitForRegistrations(before + 1));
}

void RendezVousTest::StartClient() {
    _client = std::make_unique<TestClientProcessor>();
    _client->SetPauseForTest(_clientPauses.Hook(*_client));
    ASSERT_TRUE(_client->Startup(false));
}

// May run twice, in the test and again in TearDown: the processors are reset after the first run
// and skipped in the second. The server object stays, so its counters can still be read.
void RendezVousTest::StopAll() {
    if (_client) {
        EXPECT_TRUE(StopProcessor(*_client));
    }
    if (_serving) {
        EXPECT_TRUE(StopProcessor(*_serving));
    }
    _client.reset();
    _serving.reset();
    if (_server)
        _server->Stop();
}

void RendezVousTest::TearDown() {
    StopAll();
    _server.reset();
    _manager.reset();
    PeerCleanup();
}

std::vector<std::string> RendezVousTest::HandedOutKeys() const {
    std::vector<std::string> keys;
    std::ifstream in(_folder.File("keys"));
    // One key per line. Blank lines are dropped, and a file that cannot be opened gives an empty
    // list.
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            keys.push_back(line);
    return keys;
}

}  // namespace rendezvoustest
