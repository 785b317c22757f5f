// The serving side's registrations against the connection-server stand-in
// on 127.0.0.1, with the engine's millisecond clock frozen: how long a
// registration waits for work (by catalogue revision), what ends the wait
// early (a media-database reset, not a new revision), the wait instead of a
// connection while nothing is shared, and what the accept command announces;
// then a friend's rendezvous served on a transient thread, end to end.

#include "Accounts.h"
#include "ExpectAssertion.h"
#include "LoopbackSockets.h"
#include "FileServer.h"
#include "OwnRegistration.h"
#include "PeerCounters.h"
#include "RendezVousSupport.h"
#include "ServerProcessor.h"
#include "ThreadSyncHelpers.h"
#include "VekClock.h"
#include "VekPortC.h"
#include "XFileSetDelta.h"
#include "XRequests.h"
#include "XmlCommand.h"
#include "XmlSerialize.h"
#include "ZdpUtils.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace rendezvoustest {
namespace {

using namespace enginetest;

constexpr uint32_t kStart = 1000000;

// Only a hang takes this long.
bool WaitFor(const std::function<bool()>& condition) {
    return WaitUntil(condition, std::chrono::milliseconds(kHangMilliSeconds));
}

// Carries one connection to the stand-in and counts the connections made
// to it.
class CountingRelay {
public:
    explicit CountingRelay(uint16_t standInPort)
        : _server([this, standInPort](int fd) { relay(fd, standInPort); }) {}
    uint16_t Port() const { return _server.Port(); }
    int Connections() const { return _connections; }

private:
    void relay(int client, uint16_t standInPort) {
        ++_connections;
        const int server = ConnectLoopback(standInPort);
        pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        char buffer[16384];
        while (server != -1 && poll(ends, 2, -1) > 0) {
            const int from = (ends[0].revents != 0) ? 0 : 1;
            const ssize_t count = read(ends[from].fd, buffer, sizeof buffer);
            if (count <= 0 ||
                !SendAllBytes(ends[1 - from].fd, std::string(buffer, static_cast<size_t>(count))))
                break;
        }
        if (server != -1)
            close(server);
    }

    std::atomic<int> _connections{0};
    LoopbackServer _server;
};

// The real serving side with the catalogue's signature and revision set by
// the test; it counts how often they are read (the waiting read's abort hook
// reads the signature at every poll) and keeps the last accept command.
class TestServerProcessor : public ServerProcessor {
public:
    TestServerProcessor() : ServerProcessor(LocalPeer()) {}

    std::atomic<int32_t> signature{7};
    // The connection server's TCP port in place of the configured one.
    std::atomic<uint16_t> serverPort{0};
    std::atomic<unsigned> revision{0};
    std::atomic<uint64_t> reads{0};

    std::unique_ptr<XmlCommand> LastAccept() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _lastAccept.empty() ? nullptr : Command::ParseCommand(_lastAccept);
    }
    // Waits until the read loop polled its abort hook twice more: it has
    // then looked at the clock at least once since the caller changed it.
    bool WaitForTwoPolls() {
        const uint64_t seen = reads;
        return WaitFor([&] { return reads >= seen + 2; });
    }

    bool GetRendezVousServerCommand(CommandMessage& out, uint16_t tcpPortN, uint16_t udpPortN,
                                    uint32_t timeout) override {
        const bool shortRead =
            ServerProcessor::GetRendezVousServerCommand(out, tcpPortN, udpPortN, timeout);
        std::lock_guard<std::mutex> lock(_mutex);
        _lastAccept = out.Bytes();
        return shortRead;
    }

    bool GetConnectionServerAddress(uint32_t& addressN, uint16_t& tcpPortN,
                                    uint16_t& udpPortN) override {
        ServerProcessor::GetConnectionServerAddress(addressN, tcpPortN, udpPortN);
        if (serverPort != 0)
            tcpPortN = htons(serverPort);
        return true;
    }

protected:
    void readDatabaseState(int32_t& currentSignature, unsigned& currentRevision) override {
        ++reads;
        currentSignature = signature;
        currentRevision = revision;
    }

private:
    std::mutex _mutex;
    std::string _lastAccept;
};

class ServerProcessorTest : public RendezVousTest {
protected:
    void TearDown() override {
        if (_processor) {
            EXPECT_TRUE(StopProcessor(*_processor));
            _processor.reset();
        }
        _relay.reset();
        RendezVousTest::TearDown();
        TheTestClock().ReleaseSteady();
    }

    void StartProcessor(unsigned revision, uint16_t serverPort = 0) {
        _processor = std::make_unique<TestServerProcessor>();
        _processor->revision = revision;
        _processor->serverPort = serverPort;
        ASSERT_TRUE(_processor->Startup(false)) << _capture.Dump();
    }
    // The stand-in, and the engine sharing music from no folder: the file
    // server then has nothing to scan.
    void StartStandIn() {
        StartServer();
        ASSERT_TRUE(TheConfig->SetMusicServerSharedFolders({}));
        ASSERT_TRUE(TheConfig->SetMusicFileSharingType(ConfigManager::FileSharing_MusicFolders));
        ASSERT_TRUE(TheConfig->SetPhotoFileSharingType(ConfigManager::FileSharing_None));
    }
    // Until the wait while nothing is shared has read the clock it counts
    // from: a clock stepped before that would be its start, and the wait
    // would never end.
    bool WaitForTheNothingSharedWait() {
        return WaitFor([&] { return _capture.Contains("60000 ms left before the next registration"); });
    }
    uint64_t Registrations() const { return _server->Counters().registrations; }
    size_t TimedOutReads() const {
        return _capture.Count("Timed out waiting for response from RdV server ");
    }
    size_t Connects() const { return _capture.Count("Peer is going to send/connect to RdV server"); }

    std::unique_ptr<TestServerProcessor> _processor;
    // Goes after the processor, whose connection its session carries.
    std::unique_ptr<CountingRelay> _relay;
};

TEST_F(ServerProcessorTest, TheWaitForWorkFollowsTheCatalogueRevision) {
    const struct {
        unsigned revision;
        uint32_t limit;
    } cases[] = {{0, 30000}, {1, 30000}, {2, 60000}, {9, 60000}};
    StartStandIn();
    for (const auto& c : cases) {
        SCOPED_TRACE("revision " + std::to_string(c.revision));
        TheTestClock().FreezeSteadyAt(kStart);
        const uint64_t before = Registrations();
        const size_t timedOut = TimedOutReads();
        StartProcessor(c.revision);
        ASSERT_TRUE(_server->WaitForRegistrations(before + 1));
        ASSERT_TRUE(_processor->WaitForTwoPolls());

        TheTestClock().FreezeSteadyAt(kStart + c.limit - 1);
        ASSERT_TRUE(_processor->WaitForTwoPolls());
        EXPECT_EQ(TimedOutReads(), timedOut);
        EXPECT_EQ(Registrations(), before + 1);

        TheTestClock().FreezeSteadyAt(kStart + c.limit);
        ASSERT_TRUE(WaitFor([&] { return TimedOutReads() == timedOut + 1; })) << _capture.Dump();
        // The next pass registers again at once.
        ASSERT_TRUE(_server->WaitForRegistrations(before + 2));
        EXPECT_TRUE(StopProcessor(*_processor));
        _processor.reset();
    }
}

TEST_F(ServerProcessorTest, ADatabaseResetEndsTheWaitAndIsAnnouncedANewRevisionIsNot) {
    TheTestClock().FreezeSteadyAt(kStart);
    StartStandIn();
    StartProcessor(5);
    ASSERT_TRUE(_server->WaitForRegistrations(1));
    std::unique_ptr<XmlCommand> accept = _processor->LastAccept();
    ASSERT_TRUE(accept);
    EXPECT_EQ(accept->peerServerState.databaseSignature, 7);
    EXPECT_EQ(accept->peerServerState.databaseRevision, 5u);

    _processor->revision = 6;
    ASSERT_TRUE(_processor->WaitForTwoPolls());
    EXPECT_EQ(_capture.Count("Read is aborted when waiting for response from RdV server "), 0u);
    EXPECT_EQ(Registrations(), 1u);

    _processor->signature = 8;
    ASSERT_TRUE(_server->WaitForRegistrations(2)) << _capture.Dump();
    EXPECT_EQ(_capture.Count("Read is aborted when waiting for response from RdV server "), 1u);
    accept = _processor->LastAccept();
    ASSERT_TRUE(accept);
    EXPECT_EQ(accept->peerServerState.databaseSignature, 8);
    EXPECT_EQ(accept->peerServerState.databaseRevision, 6u);
}

TEST_F(ServerProcessorTest, ARegistrationIsAnnouncedToTheClientSideNothingSharedIsNot) {
    std::atomic<int> announced{0};
    OwnRegistration::Listen([&] { ++announced; });
    TheTestClock().FreezeSteadyAt(kStart);
    StartStandIn();
    ASSERT_TRUE(TheConfig->SetMusicFileSharingType(ConfigManager::FileSharing_None));
    StartProcessor(5);
    ASSERT_TRUE(WaitForTheNothingSharedWait());
    EXPECT_EQ(announced.load(), 0);
    ASSERT_TRUE(TheConfig->SetMusicFileSharingType(ConfigManager::FileSharing_MusicFolders));
    TheTestClock().FreezeSteadyAt(kStart + 60000);
    ASSERT_TRUE(_server->WaitForRegistrations(1)) << _capture.Dump();
    EXPECT_TRUE(WaitFor([&] { return announced.load() == 1; }));
    EXPECT_TRUE(StopProcessor(*_processor));
    _processor.reset();
    OwnRegistration::Listen(nullptr);
}

TEST_F(ServerProcessorTest, NothingSharedWaitsInsteadOfConnecting) {
    TheTestClock().FreezeSteadyAt(kStart);
    StartStandIn();
    ASSERT_TRUE(TheConfig->SetMusicFileSharingType(ConfigManager::FileSharing_None));
    ASSERT_TRUE(TheConfig->SetPhotoFileSharingType(ConfigManager::FileSharing_None));
    _relay = std::make_unique<CountingRelay>(_server->TcpPort());
    StartProcessor(3, _relay->Port());
    const char* const waiting = "ServerProcessor: nothing is shared; registering again in 60 s";
    ASSERT_TRUE(WaitForTheNothingSharedWait());

    // Sharing comes back: the next try, 60 s after the last one, registers.
    ASSERT_TRUE(TheConfig->SetMusicFileSharingType(ConfigManager::FileSharing_MusicFolders));
    TheTestClock().FreezeSteadyAt(kStart + 59999);
    // The wait looked at the clock once more and went on waiting.
    ASSERT_TRUE(WaitFor([&] { return _capture.Contains("1 ms left before the next registration"); }));
    EXPECT_EQ(_capture.Count(waiting), 1u);
    EXPECT_EQ(_relay->Connections(), 0);
    EXPECT_EQ(Registrations(), 0u);
    TheTestClock().FreezeSteadyAt(kStart + 60000);
    ASSERT_TRUE(_server->WaitForRegistrations(1)) << _capture.Dump();
    EXPECT_EQ(_relay->Connections(), 1);
    std::unique_ptr<XmlCommand> accept = _processor->LastAccept();
    ASSERT_TRUE(accept);
    EXPECT_EQ(accept->commandType, XML_COMMAND_ACCEPT);
    EXPECT_EQ(accept->peerServerState.mediaTypes, static_cast<uint32_t>(XMEDIA_TYPE_MUSIC));
}

TEST_F(ServerProcessorTest, AShutdownEndsTheNothingSharedWaitAtOnce) {
    TheTestClock().FreezeSteadyAt(kStart);
    StartStandIn();
    ASSERT_TRUE(TheConfig->SetMusicFileSharingType(ConfigManager::FileSharing_None));
    ASSERT_TRUE(TheConfig->SetPhotoFileSharingType(ConfigManager::FileSharing_None));
    StartProcessor(3);
    ASSERT_TRUE(WaitFor([&] { return _capture.Contains("nothing is shared"); }));
    // The clock never moves: only the shutdown can end the wait.
    EXPECT_TRUE(StopProcessor(*_processor));
    _processor.reset();
    EXPECT_EQ(Connects(), 0u);
    EXPECT_EQ(Registrations(), 0u);
}

TEST_F(ServerProcessorTest, TheAcceptCommandAnnouncesLoadSharesAndCatalogue) {
    StartStandIn();
    TestServerProcessor processor;  // not started: its command is built directly
    processor.revision = 1;
    ASSERT_TRUE(TheConfig->SetFileCountEstimate(XMEDIA_TYPE_MUSIC, 3000));
    ASSERT_TRUE(TheConfig->SetFileCountEstimate(XMEDIA_TYPE_PHOTO, 40));
    ASSERT_TRUE(TheConfig->SetCollectionCountEstimate(XMEDIA_TYPE_PHOTO, 4));
    const struct {
        int served, received;
        uint8_t load;
    } loads[] = {{0, 0, 0}, {1, 0, 40}, {0, 1, 20}, {2, 1, 100}, {3, 0, 100}, {2, 3, 100}};
    PeerCounters& counters = PeerCounters::_gInstance;
    for (const auto& c : loads) {
        SCOPED_TRACE(std::to_string(c.served) + " served, " + std::to_string(c.received) +
                     " received");
        counters.UpdateCounter(PeerCounters::kServedFileRequests, c.served);
        counters.UpdateCounter(PeerCounters::kReceivedFiles, c.received);
        CommandMessage out;
        EXPECT_TRUE(processor.GetRendezVousServerCommand(out, htons(1), htons(2), 90));
        counters.UpdateCounter(PeerCounters::kServedFileRequests, -c.served);
        counters.UpdateCounter(PeerCounters::kReceivedFiles, -c.received);
        std::unique_ptr<XmlCommand> accept = Command::ParseCommand(out.Bytes());
        ASSERT_TRUE(accept);
        EXPECT_EQ(accept->peerServerState.peerLoad, PeerState::ComputePeerLoad(c.load, 3000));
        EXPECT_EQ(accept->peerServerState.peerLoad & 0x7Fu, c.load);
    }

    // No music count known: the load alone.
    ASSERT_TRUE(TheConfig->SetFileCountEstimate(XMEDIA_TYPE_MUSIC, -1));
    counters.UpdateCounter(PeerCounters::kReceivedFiles, 1);
    CommandMessage loadOnly;
    processor.GetRendezVousServerCommand(loadOnly, htons(1), htons(2), 90);
    counters.UpdateCounter(PeerCounters::kReceivedFiles, -1);
    std::unique_ptr<XmlCommand> accept = Command::ParseCommand(loadOnly.Bytes());
    ASSERT_TRUE(accept);
    EXPECT_EQ(accept->peerServerState.peerLoad, 20u);

    // What is shared, and the short first answer up to revision 1 only.
    const struct {
        ConfigManager::FileSharingType music, photo;
        unsigned revision;
        uint32_t mediaTypes;  // 0: no command
        bool shortRead;
    } shares[] = {
        {ConfigManager::FileSharing_MusicFolders, ConfigManager::FileSharing_None, 0, 1, true},
        {ConfigManager::FileSharing_None, ConfigManager::FileSharing_PhotoFolders, 2, 2, false},
        {ConfigManager::iTunesLibrary, ConfigManager::FileSharing_PhotoFolders, 1, 3, true},
        {ConfigManager::FileSharing_None, ConfigManager::FileSharing_None, 0, 0, false},
    };
    for (const auto& c : shares) {
        SCOPED_TRACE("media types " + std::to_string(c.mediaTypes) + ", revision " +
                     std::to_string(c.revision));
        ASSERT_TRUE(TheConfig->SetMusicFileSharingType(c.music));
        ASSERT_TRUE(TheConfig->SetPhotoFileSharingType(c.photo));
        processor.revision = c.revision;
        CommandMessage out;
        EXPECT_EQ(processor.GetRendezVousServerCommand(out, htons(1), htons(2), 90), c.shortRead);
        if (c.mediaTypes == 0) {
            EXPECT_EQ(out.Length(), 0u);
            continue;
        }
        std::unique_ptr<XmlCommand> command = Command::ParseCommand(out.Bytes());
        ASSERT_TRUE(command);
        const PeerState& state = command->peerServerState;
        EXPECT_EQ(state.mediaTypes, c.mediaTypes);
        EXPECT_EQ(state.databaseRevision, c.revision);
        EXPECT_EQ(state.photoFiles, (c.mediaTypes & 2) ? 40u : 0u);
        EXPECT_EQ(state.photoCollectionFiles, (c.mediaTypes & 2) ? 4u : 0u);
        EXPECT_EQ(command->me.screenName, LocalPeer().screenName);
        EXPECT_EQ(command->password, PasswordOf("alice"));
        EXPECT_EQ(command->timeout, 90u);
    }
}

// Stops a started processor when the test leaves, also early.
struct StopOnExit {
    ~StopOnExit() { EXPECT_TRUE(StopProcessor(processor)); }
    Processor& processor;
};

// The friend's side of the link: on its first link one catalogue request
// with the link key, after which it leaves the link; later links are kept
// until shutdown.
class AskingClient : public TestClientProcessor {
public:
    std::atomic<bool> answered{false};
    std::atomic<int32_t> signature{-1};

protected:
    void processLink(ZdpConnection& connection) override {
        if (answered) {
            while (!WaitMustShutdownOrTimeout(1)) {
            }
            return;
        }
        VekCrypto::Key key = GetLinkKey();
        XRequestDatabase request;
        request.mediaTypes = 3;
        VekXmlEncoded encoded{nullptr, 0, true};
        int streamId = -1;
        if (XmlEncryptAndSerialize(request, key, encoded) && connection.OpenStream(streamId) == 0 &&
            ZdpUtils::WriteSizedBuffer(&connection, streamId, encoded.data, encoded.length) == 0) {
            std::unique_ptr<char[]> buffer;
            uint32_t size = 0;
            unsigned char* plain = nullptr;
            unsigned plainSize = 0;
            XFileSetDelta* delta = nullptr;
            if (ZdpUtils::AllocAndReadSizedBuffer(&connection, streamId, buffer, size,
                                                  kHangMilliSeconds) == 0 &&
                key.PadDecrypt(reinterpret_cast<unsigned char*>(buffer.get()), size, &plain,
                               &plainSize) &&
                XmlAllocateAndDeserialize(reinterpret_cast<char*>(plain), plainSize, &delta, 0)) {
                signature = delta->databaseSignature;
                answered = true;
            }
            delete[] plain;
            delete delta;
        }
        delete[] encoded.data;
        // Returning closes the link: the serving side notices it went stale.
    }
};

TEST_F(ServerProcessorTest, AFriendsRendezvousIsServedOnATransientThread) {
    // The serving processor stands for bob, signed in with the engine's
    // (alice's) password; each lists the other.
    std::string error;
    Accounts accounts;
    for (const char* name : {"alice", "bob"})
        ASSERT_TRUE(accounts.Set(_folder.File("accounts"), name, PasswordOf("alice"), error))
            << error;
    StartStandIn();
    BuddyList buddies;
    for (const char* name : {"alice", "bob"}) {
        Buddy buddy;
        buddy.name = name;
        buddy.groups = {"Music"};
        buddies.buddies.push_back(buddy);
    }
    ASSERT_TRUE(TheConfig->SetBuddyList(buddies));
    ServerProcessor serving(FriendPeer());
    StopOnExit stopServing{serving};
    ASSERT_TRUE(serving.Startup(false)) << _capture.Dump();
    ASSERT_TRUE(_server->WaitForRegistrations(1));

    AskingClient client;
    StopOnExit stopClient{client};
    client.SetPauseForTest(_clientPauses.Hook(client));
    ASSERT_TRUE(client.Startup(false));
    ASSERT_TRUE(WaitFor([&] { return client.answered.load(); })) << _capture.Dump();
    EXPECT_EQ(client.signature, serving.CurrentDatabaseSignature());
    EXPECT_TRUE(_capture.Contains("ServerProcessor transient thread for connection processing has started"));
    EXPECT_TRUE(_capture.Contains("ServerConnectionProcessor started up"));
    EXPECT_FALSE(serving.GetRendezVousFailure());

    // The client left the link: the transient thread sees it stale and
    // shuts the connection's processor down.
    EXPECT_TRUE(WaitFor([&] { return _capture.Contains("ServerConnectionProcessor has shutdown"); }))
        << _capture.Dump();
}

}  // namespace
}  // namespace rendezvoustest
