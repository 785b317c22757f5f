// The client side's bookkeeping of friend links: which processor a friend
// gets, how activity is counted, and which links the retirement rules drop.
// Processors here serve no link (their threads only wait), and the seconds
// clock of the activity times is pinned and stepped.

#include "ClientCache.h"
#include "ClientProcessorManager.h"
#include "EngineTestSupport.h"
#include "ExpectAssertion.h"
#include "IdleLinks.h"
#include "RecordingAnswerSink.h"
#include "TraceCapture.h"
#include "VekClock.h"
#include "VekPortC.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace {

using enginetest::ClientSection;
using enginetest::CommonSection;

// Tests give times as seconds after this moment, so a link expected to be active until 30 is
// compared with kStart + 30.
constexpr time_t kStart = 1800000000;

// Friend(0) is "friend0" on "Den". Deleted() looks for the same spelling in the traces.
Peer Friend(int index) { return Peer(("friend" + std::to_string(index)).c_str(), "Den"); }

// Tests create links at chosen seconds, move the pinned clock on and call the retirement rules
// directly, so that idle times are exact to the second. What was dropped is read from the link
// count and the traces.
class ClientLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        CommonSection common;
        // No TLS context (no authority file): nothing here talks to the connection server.
        _setup.Init(common.Xml() + ClientSection(_setup.Folder().File("absent-ca.pem")));
        ASSERT_NE(TheConfig, nullptr);
        TheTestClock().PinWall(kStart);
    }
    void TearDown() override {
        // The links go first, while the clock is still pinned and the configuration still loaded.
        _links.reset();
        TheTestClock().ReleaseWall();
        // Needed for the test that freezes the millisecond clock, so that later tests do not
        // inherit a clock that stands still.
        TheTestClock().ReleaseSteady();
        PeerCleanup();
    }
    // Sets the offset from kStart and does not add up: At(10) followed by At(20) stands at 20. It
    // can also move the clock back.
    void At(time_t seconds) { TheTestClock().PinWall(kStart + seconds); }
    // Makes friend `index`'s link at `seconds`.
    void MakeAt(int index, time_t seconds) {
        // The clock is set before the link is made, because the time of creation decides how long
        // the link counts as active. It stays there afterwards.
        At(seconds);
        ASSERT_TRUE(_links->PreCreateClientProcessor(Friend(index)));
    }
    bool Deleted(int index) const {
        // The comma and device after the number keep friend 1 from matching a trace about friend
        // 10.
        return _capture.Contains("peer <friend" + std::to_string(index) + ",Den> is inactive beyond");
    }

    enginetest::EngineSetup _setup;
    TraceCapture _capture;
    // Built together with the fixture, thus before SetUp() loads the configuration and pins the
    // clock.
    std::unique_ptr<IdleLinks> _links = std::make_unique<IdleLinks>();
};

TEST_F(ClientLinksTest, NewLinkCountsAsActiveTwentySecondsAhead) {
    MakeAt(0, 0);
    At(10);
    // Made at 10, so its last activity is given as 10 + 20 = 30, which still lies ahead when it is
    // read at 20.
    IdleClientProcessor processor(*_links, Friend(9));
    At(20);
    EXPECT_EQ(processor.GetLastActivityTime(), kStart + 30);
    EXPECT_FALSE(processor.IsConnectionAlive());
    // Starts with an entry that does not belong there, so the empty result shows that the call
    // clears the list as well as adding no link without a live connection.
    std::vector<Peer> alive{Friend(7)};
    _links->GetAliveClientProcessors(alive);
    EXPECT_TRUE(alive.empty());
}

TEST_F(ClientLinksTest, FriendsDifferingOnlyInLetterCaseShareOneLink) {
    ASSERT_TRUE(_links->PreCreateClientProcessor(Peer("Alice", "Den")));
    // Name and device both differ in case alone. The call still succeeds, but finds the existing
    // link instead of making a second one.
    ASSERT_TRUE(_links->PreCreateClientProcessor(Peer("aLICE", "dEN")));
    EXPECT_EQ(_links->getClientProcessorsCount(), 1);
    ASSERT_TRUE(_links->PreCreateClientProcessor(Peer("alice", "Attic")));
    ASSERT_TRUE(_links->PreCreateClientProcessor(Peer("alicia", "Den")));
    // Another device of the same friend and another name each get a link of their own: 1 + 1 + 1 =
    // 3.
    EXPECT_EQ(_links->getClientProcessorsCount(), 3);
}

TEST_F(ClientLinksTest, IdleLinksGoAfterFourMinutes) {
    // Made at 0, a link counts as active until 20.
    struct Row {
        time_t idle;
        int remaining;
    };
    // The limit itself counts as over: at 20 + 239 = 259 the link stays, at 20 + 240 = 260 it
    // goes.
    for (const Row& row : {Row{239, 1}, Row{240, 0}}) {
        SCOPED_TRACE(row.idle);
        MakeAt(0, 0);
        At(20 + row.idle);
        _links->deleteInactiveClientProcessorsBeyondMaxLifetime();
        EXPECT_EQ(_links->getClientProcessorsCount(), row.remaining);
        // Clears the link that the first row keeps. Both rows use friend 0, and the second needs a
        // link newly made at 0.
        _links->RefreshConnections();
        ASSERT_EQ(_links->getClientProcessorsCount(), 0);
    }
}

// Five links may stay. Friends 1 to 4, made at 5, count as active until 25 and are 16 s idle at
// 41, friend 5 is active until 61, so friend 0 with its 21 s is the one that can be dropped.
TEST_F(ClientLinksTest, ASixthLinkPushesOutTheOldestOnceItIsIdleOverTwentySeconds) {
    MakeAt(0, 0);
    for (int index = 1; index < 5; ++index)
        MakeAt(index, 5);
    // The oldest was last active at 20: 21 s idle at 41.
    MakeAt(5, 41);
    ASSERT_EQ(_links->getClientProcessorsCount(), 6);
    // One turn of the retirement loop (it checks at once, then every 10 s).
    TheTestClock().FreezeSteadyAt(1000);
    // The loop runs on its own thread because it returns only after a shutdown. With the
    // millisecond clock frozen its 10 s pause does not run out, so there is just the one check.
    std::thread retirement([&] { _links->processInactiveClientProcessors(); });
    ASSERT_TRUE(enginetest::WaitForText([&] { return _capture.Dump(); }, "BeyondMinLifetime(). Count is now 5"));
    // Ends the loop's pause; without it the join would wait for a clock that stands still.
    _links->Shutdown();
    retirement.join();
    EXPECT_EQ(_links->getClientProcessorsCount(), 5);
    EXPECT_TRUE(Deleted(0));
    for (int index = 1; index <= 5; ++index)
        EXPECT_FALSE(Deleted(index)) << index;
}

// The twenty seconds must be exceeded, unlike the four minutes, which need only be reached. At 41
// friend 0 has been idle for 21 s, while friends 1 to 5, active until 21, are at exactly 20 and
// stay.
TEST_F(ClientLinksTest, SixRecentlyActiveLinksAreAllKept) {
    MakeAt(0, 0);
    for (int index = 1; index < 6; ++index)
        MakeAt(index, 1);
    // The oldest was last active at 20: exactly 20 s idle at 40 is not enough.
    At(40);
    EXPECT_FALSE(_links->deleteLeastRecentlyActiveClientProcessorBeyondMinLifetime());
    // The other rule leaves them alone too: 20 s idle is far from 240.
    _links->deleteInactiveClientProcessorsBeyondMaxLifetime();
    EXPECT_EQ(_links->getClientProcessorsCount(), 6);
    At(41);
    EXPECT_TRUE(_links->deleteLeastRecentlyActiveClientProcessorBeyondMinLifetime());
    EXPECT_TRUE(Deleted(0));
}

TEST_F(ClientLinksTest, RequestsAreQueuedNewestFirstAndTheCatalogueRequestOnlyForThreadZero) {
    IdleClientProcessor processor(*_links, Friend(1));
    ASSERT_TRUE(processor.Initialize());
    ASSERT_TRUE(processor.RequestFileDatabaseUpdate(3, 1, 1));
    // Two catalogue requests do not queue up. One comes out below, with the second call's revision
    // 7 and media types 3, and after it the queue is empty.
    ASSERT_TRUE(processor.RequestFileDatabaseUpdate(7, 1, 3));
    std::vector<std::shared_ptr<RecordingAnswerSink>> sinks;
    for (uint32_t id = 1; id <= 3; ++id) {
        sinks.push_back(std::make_shared<RecordingAnswerSink>());
        ASSERT_TRUE(processor.RequestFileWithProfile(XRequestFileWithProfile(id, 100 + id, 0, 0), sinks.back()));
    }
    // Counts down from 3, the order in which the newest request comes out first; the loop ends
    // when id reaches 0.
    for (uint32_t id = 3; id >= 1; --id) {
        // True leaves a waiting catalogue request where it is, as for the threads other than 0.
        auto dequeued = processor.dequeueRequest(true);
        const std::unique_ptr<VekXml>& request = dequeued.request;
        ASSERT_TRUE(request);
        // Checked before the cast below, which is valid only for a record of this type.
        ASSERT_STREQ(request->getName(), "XRequestFileWithProfile");
        EXPECT_EQ(static_cast<XRequestFileWithProfile&>(*request).requestId, id);
        // Each file request comes with the sink queued with it.
        EXPECT_EQ(dequeued.sink, sinks[id - 1]);
    }
    // Threads other than 0 never take the catalogue request.
    EXPECT_FALSE(processor.dequeueRequest(true).request);
    // The catalogue request outlasted the calls with true, including the one that found no file
    // request left.
    auto catalogueDequeued = processor.dequeueRequest(false);
    const std::unique_ptr<VekXml>& catalogue = catalogueDequeued.request;
    ASSERT_TRUE(catalogue);
    // Nobody waits at a sink for the catalogue, unlike for a file.
    EXPECT_FALSE(catalogueDequeued.sink);
    ASSERT_STREQ(catalogue->getName(), "XRequestDatabase");
    EXPECT_EQ(static_cast<XRequestDatabase&>(*catalogue).fromRevision, 7u);
    EXPECT_EQ(static_cast<XRequestDatabase&>(*catalogue).mediaTypes, 3u);
    EXPECT_FALSE(processor.dequeueRequest(false).request);
}

TEST_F(ClientLinksTest, RequestsNeedAnInitialisedProcessor) {
    IdleClientProcessor processor(*_links, Friend(1));
    // Never initialised and shut down besides, so both kinds of request are refused with false and
    // nothing is queued.
    processor.Shutdown();
    EXPECT_FALSE(processor.RequestFileWithProfile(XRequestFileWithProfile(1, 1, 0, 0),
                                                  std::make_shared<RecordingAnswerSink>()));
    EXPECT_FALSE(processor.RequestFileDatabaseUpdate(1, 1, 1));
    // Must exist before the call that trips the assertion. The second processor is initialised so
    // that its request gets as far as the check of the media types.
    ExpectAssertion expected("mediaTypes != 0");
    IdleClientProcessor other(*_links, Friend(2));
    ASSERT_TRUE(other.Initialize());
    other.RequestFileDatabaseUpdate(1, 1, 0);
    EXPECT_EQ(expected.Seen(), 1u);
}

// Local servers as the client side sees them, each step able to fail.
class ScriptedServers : public ClientLocalServerFactory {
public:
    struct Manager : ClientPeerServerManager {
        explicit Manager(bool failInitialize)
            : ClientPeerServerManager("HttpPeerServerManager", 1), fail(failInitialize) {}
        // With `fail` set the base class is not initialised at all. The name given to the
        // constructor is what the manager's failure trace prints.
        bool Initialize() override { return !fail && Processor::Initialize(); }
        bool Process(int) override {
            WaitMustShutdown();
            return true;
        }
        bool fail;
    };
    // The caches each kind of server was handed.
    struct Caches {
        ClientCache* catalogue = nullptr;
        ClientContentCache* content = nullptr;
    };
    std::unique_ptr<ClientWebServers> StartWebServers(ClientCache& cache, ClientContentCache& content) override {
        // Counts the attempt and records the caches before a failure is played, so rows that fail
        // can check them too.
        ++webStarts;
        webCaches = {&cache, &content};
        return webFails ? nullptr : std::make_unique<ClientWebServers>();
    }
    std::unique_ptr<ClientPeerServerManager> CreatePeerServerManager(ClientCache& cache,
                                                                     ClientContentCache& content) override {
        // Recorded before the decision to offer nothing, so the row without a manager still shows
        // which caches were handed over.
        managerCaches = {&cache, &content};
        if (!offerManager)
            return nullptr;
        auto made = std::make_unique<Manager>(managerFails);
        manager = made.get();
        return made;
    }
    bool webFails = false;
    bool offerManager = true;
    bool managerFails = false;
    int webStarts = 0;
    Caches webCaches;
    Caches managerCaches;
    Manager* manager = nullptr;
};

TEST_F(ClientLinksTest, InitializeStartsTheLocalServersAfterTheCache) {
    struct Row {
        const char* name;
        bool webFails, offerManager, managerFails, initialized;
        const char* trace;
    };
    // A factory that offers no manager is not an error and Initialize() still succeeds, whereas
    // one that offers a manager which cannot initialise makes it fail.
    const Row rows[] = {
        {"everything", false, true, false, true, "ClientProcessorManager::Initialize() done"},
        {"no web API", true, true, false, false, "ClientProcessorManager::Initialize() starts"},
        {"no server manager offered", false, false, false, true, "no per-friend server manager wired in"},
        {"server manager fails", false, true, true, false, "FAILURE: could not initialize() HttpPeerServerManager"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        _capture.Clear();
        // Declared before the manager, which keeps a pointer to it, and so destroyed after it.
        ScriptedServers servers;
        servers.webFails = row.webFails;
        servers.offerManager = row.offerManager;
        servers.managerFails = row.managerFails;
        ClientProcessorManager manager(&servers);
        EXPECT_EQ(manager.Initialize(), row.initialized) << _capture.Dump();
        EXPECT_TRUE(_capture.Contains(row.trace)) << _capture.Dump();
        EXPECT_EQ(servers.webStarts, 1);
        // Expected in every row, including those where Initialize() failed: the cache is made
        // before the servers are started.
        ClientCache* cache = manager.GetClientCache();
        ASSERT_NE(cache, nullptr);
        // A manager that failed to initialise is still held, so the last row expects one. When the
        // web servers fail there is none.
        EXPECT_EQ(manager.GetHttpPeerServerManager() != nullptr, row.offerManager && !row.webFails);
        // The servers read the catalogue cache's own content cache, not one of their own.
        ASSERT_NE(cache->GetClientContentCache(), nullptr);
        EXPECT_EQ(servers.webCaches.catalogue, cache);
        EXPECT_EQ(servers.webCaches.content, cache->GetClientContentCache());
        // Without web servers no manager is expected, so there are no caches of its own to
        // compare.
        if (!row.webFails) {
            EXPECT_EQ(servers.managerCaches.catalogue, cache);
            EXPECT_EQ(servers.managerCaches.content, cache->GetClientContentCache());
        }
    }
}

}  // namespace
