#pragma once
// What the rendezvous tests share: the connection-server stand-in on
// 127.0.0.1 with a throw-away authority and the accounts "alice" (this
// engine's user) and "bob" (the friend), the engine configured against it,
// the transport manager, and the two roles: the real `ClientProcessor` and a
// small serving-role processor that plays the friend's peer server.

#include "ClientProcessor.h"
#include "ClientProcessorManager.h"
#include "ConnectionServer.h"
#include "EngineTestSupport.h"
#include "PeerProcessor.h"
#include "TlsTestSupport.h"
#include "ZdpManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rendezvoustest {

std::string PasswordOf(const std::string& name);
const Peer& FriendPeer();  // bob's peer server
const Peer& LocalPeer();   // alice's own peer
// The client side the client role belongs to: never started, no cache.
ClientProcessorManager& UnstartedManager();

// Counts the loop's pauses and ends them at once (the clock seam of the
// 5-second waits).
class PauseRecorder {
public:
    PeerProcessor::Pause Hook(Processor& owner);
    size_t Count(unsigned seconds) const;

private:
    mutable std::mutex _mutex;
    std::vector<unsigned> _pauses;
};

// The friend's peer server (or another one, such as this computer's own):
// registers with an accept command advertising `revision` and, when told
// to, meets the client through the transport with the decoded key.
class ServingProcessor : public PeerProcessor {
public:
    explicit ServingProcessor(const Peer& self = FriendPeer(), unsigned revision = 0);
    ~ServingProcessor() override;

    void ProcessRendezVousResponse(std::unique_ptr<PeerRendezVous> rendezVous) override;
    bool GetRendezVousServerCommand(CommandMessage& out, uint16_t localTcpPortN,
                                    uint16_t localUdpPortN, uint32_t timeout) override;
    bool GetConnectionServerAddress(uint32_t& addressN, uint16_t& tcpPortN,
                                    uint16_t& udpPortN) override;
    bool ResetConnectionServerAddress() override { return true; }
    int GetTcpReadRendezVousTimeout() override { return 60; }

    // Meet the client (otherwise the rendezvous is only recorded).
    std::atomic<bool> meet{true};
    // Send the probe answers where nobody listens.
    std::atomic<bool> misdirectProbes{false};

    // Waits for the first meeting's result (-1 after the hang limit).
    int WaitForResult();
    VekCrypto::Key Key() const;
    size_t Rendezvous() const;

    using PeerProcessor::processResponseFromRendezVousServer;

private:
    const Peer _self;
    const unsigned _revision;
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    int _result = -1;
    size_t _rendezvous = 0;
    VekCrypto::Key _key{0u};
    std::unique_ptr<ZdpConnection> _connection;
};

// The client role with its transport attempt replaced when `fakeResult`
// is set, and the local-network probes recorded and answered as told.
class TestClientProcessor : public ClientProcessor {
public:
    TestClientProcessor() : ClientProcessor(UnstartedManager(), FriendPeer()) {}

    std::atomic<int> fakeResult{-1};  // -1: the real transport
    std::atomic<int> attempts{0};
    std::atomic<int> discoveryProbes{0};
    std::atomic<int> subnetProbes{0};
    std::atomic<bool> probeAnswer{false};
    std::atomic<int> lastTransport{0};  // of the last rendezvous attempted

    using PeerProcessor::processResponseFromRendezVousServer;

protected:
    int attemptPeerToPeerConnection(PeerRendezVous& rendezVous,
                                    std::unique_ptr<ZdpConnection>& connection) override;
    bool tryUdpDiscovery(uint32_t, uint16_t, int) override;
    bool isMacOnSubnet(const std::string&, const std::string&, uint32_t) override;
};

class RendezVousTest : public ::testing::Test {
protected:
    RendezVousTest() : _setup(true) {}
    void SetUp() override;
    void TearDown() override;

    // Starts the stand-in (UDP rendezvous, keys recorded) and configures the
    // engine against it.
    // `listIntervalSeconds` (0: the default) is the configured
    // PeerListUpdateInterval.
    void StartServer(int probeWaitSeconds = 10, bool useUdpDiscovery = false, unsigned listIntervalSeconds = 0);
    // The friend's peer server (by default) registered at the stand-in.
    void StartServing(const Peer& self = FriendPeer(), unsigned revision = 0);
    void StartClient();
    // Stops both processors (bounded by the hang limit) and the stand-in.
    void StopAll();
    // The session keys the stand-in handed out.
    std::vector<std::string> HandedOutKeys() const;

    enginetest::EngineSetup _setup;
    TraceCapture _capture;
    TempFolder _folder{"halvane-rendezvous"};
    TestPki _pki;
    std::unique_ptr<ConnectionServer> _server;
    std::unique_ptr<ZdpManager> _manager;
    PauseRecorder _servingPauses;
    PauseRecorder _clientPauses;
    std::unique_ptr<ServingProcessor> _serving;
    std::unique_ptr<TestClientProcessor> _client;
};

// Stops a started processor; false when it hangs.
bool StopProcessor(Processor& processor);

}  // namespace rendezvoustest
