// The transport manager: its start-up trace and tuning record, one instance
// per process, the discovery socket (or none), connection creation's
// assertions, the discovery id and the packet pools it owns.

#include "ExpectAssertion.h"
#include "TraceCapture.h"
#include "VekClock.h"
#include "VekPortC.h"
#include "ZdpManager.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <set>
#include <vector>

namespace {

// Descriptors open in this process.
int openDescriptors() {
    // The count includes the descriptor opendir itself holds, so it is one too high in each call.
    // Only differences between two counts mean anything.
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(dir);
    }
    return count;
}

TEST(ZdpManager, StartUpTraceAndDefaultTuning) {
    {
        // The capture has to exist before the manager, whose constructor writes the trace.
        TraceCapture capture;
        ZdpManager manager(false, 5);
        EXPECT_EQ(capture.Count("ZdpManager::ZdpManager(): packetOut pool size: 434  - packetIn "
                                "pool size: 882",
                                1),
                  1u)
            << capture.Dump();
        EXPECT_EQ(ZdpManager::_theZdpManager, &manager);
        EXPECT_EQ(manager.GetName(), "ZdpManager");
        EXPECT_EQ(manager.GetUdpDiscoveryTimeout(), 5u);
        EXPECT_EQ(ZdpManager::GetZdpUdpVersion(), 2u);
        EXPECT_EQ(ZdpManager::GetZdpTcpVersion(), 2u);
        const ZdpUdpConfig& tuning = manager.GetUdpConfig();
        EXPECT_EQ(tuning._maxUnackedPacketsOut, 32);
        EXPECT_EQ(tuning._maxPendingPacketsIn, 256);
        EXPECT_DOUBLE_EQ(tuning._minRetransmitTimeout, 0.5);
        EXPECT_DOUBLE_EQ(tuning._maxRetransmitTimeout, 5.0);
        EXPECT_DOUBLE_EQ(tuning._rtoFactor, 1.3);
        EXPECT_EQ(tuning._retransmitScanPeriod, 25);
        EXPECT_EQ(tuning._receiveWaitTimeout, 25);
        EXPECT_EQ(tuning._ackSendPeriod, 25);
        EXPECT_EQ(tuning._connectionIdleTimeout, 15000);
        // Both limits fit 370 plus twice the window: 370 + 2 * 32 = 434 for outgoing packets and
        // 370 + 2 * 256 = 882 for incoming ones.
        EXPECT_EQ(manager.GetPacketOutPool().GetPoolMax(), 434);
        EXPECT_EQ(manager.GetPacketInPool().GetPoolMax(), 882);
        // The total is unlimited; the pool limit caps only how many free packets are kept for
        // reuse.
        EXPECT_EQ(manager.GetPacketOutPool().GetTotalMax(), INT_MAX);
        EXPECT_EQ(manager.GetPacketInPool().GetTotalMax(), INT_MAX);
    }
    EXPECT_EQ(ZdpManager::_theZdpManager, nullptr);
}

// Windows of 4 and 8 give 370 + 2 * 4 = 378 and 370 + 2 * 8 = 386. The changed idle time-out does
// not enter the sizes.
TEST(ZdpManager, OtherTuningSizesThePoolsFromItsWindows) {
    ZdpUdpConfig tuning;
    tuning._maxUnackedPacketsOut = 4;
    tuning._maxPendingPacketsIn = 8;
    tuning._connectionIdleTimeout = 300;
    TraceCapture capture;
    ZdpManager manager(false, 1, tuning);
    EXPECT_TRUE(capture.Contains("packetOut pool size: 378  - packetIn pool size: 386", 1));
    EXPECT_EQ(manager.GetUdpConfig()._connectionIdleTimeout, 300);
    EXPECT_EQ(manager.GetPacketOutPool().GetPoolMax(), 378);
}

// A second manager takes over the registration; destroying it clears it, so
// the first one's destruction finds none.
TEST(ZdpManager, OneInstancePerProcess) {
    ExpectAssertion second("NULL == _theZdpManager");
    ExpectAssertion gone("_theZdpManager != NULL");
    // Held by pointer so that it can be destroyed after the second manager is gone, while both
    // expectations are still in place.
    auto first = std::make_unique<ZdpManager>(false, 5);
    {
        ZdpManager other(false, 5);
        EXPECT_EQ(second.Seen(), 1u);
        EXPECT_EQ(ZdpManager::_theZdpManager, &other);
    }
    EXPECT_EQ(ZdpManager::_theZdpManager, nullptr);
    first.reset();
    EXPECT_EQ(gone.Seen(), 1u);
}

TEST(ZdpManager, DiscoveryOffOpensNoSocket) {
    // Counted before the manager exists, so a descriptor opened by its constructor or by Startup
    // would show.
    const int before = openDescriptors();
    ZdpManager manager(false, 5);
    ASSERT_TRUE(manager.Startup(false));
    EXPECT_EQ(manager.GetUdpDiscoveryPort(), 0);
    EXPECT_EQ(openDescriptors(), before);
    TraceCapture capture;
    manager.Shutdown();
    EXPECT_TRUE(manager.WaitShutdownCompletion());
    // Without a socket Process has nothing to serve, and its trace differs from the one the next
    // test expects of a manager that had one.
    EXPECT_TRUE(capture.Contains("ZdpManager::Process() immidiatley returned.", 1));
}

TEST(ZdpManager, DiscoveryOnHoldsOneSocketUntilShutdown) {
    const int before = openDescriptors();
    ZdpManager manager(true, 5);
    ASSERT_TRUE(manager.Startup(false));
    EXPECT_NE(manager.GetUdpDiscoveryPort(), 0);
    EXPECT_EQ(openDescriptors(), before + 1);
    TraceCapture capture;
    manager.Shutdown();
    EXPECT_TRUE(manager.WaitShutdownCompletion());
    EXPECT_TRUE(capture.Contains("ZdpManager::Process() returned.", 1));
    // The manager still exists here, so it is the shutdown, not the destructor, that must have
    // closed the socket.
    EXPECT_EQ(openDescriptors(), before);
}

// Initialize opens the socket, but without Startup there is no Process run to close it, so this
// falls to the destructor.
TEST(ZdpManager, SocketOfAManagerThatNeverRanIsClosed) {
    const int before = openDescriptors();
    {
        ZdpManager manager(true, 5);
        ASSERT_TRUE(manager.Initialize());
        const uint16_t port = manager.GetUdpDiscoveryPort();
        ExpectAssertion again("!_initialized");
        // The second call trips the assertion but must keep the first socket: the port stays the
        // same and the descriptor count is still only one higher.
        manager.Initialize();
        EXPECT_EQ(again.Seen(), 1u);
        EXPECT_EQ(manager.GetUdpDiscoveryPort(), port);
        EXPECT_EQ(openDescriptors(), before + 1);
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST(ZdpManager, CreateConnectionAssertionsTable) {
    struct Case {
        // A plain int, so that the table can hold values such as 3 and -1 that are meant to be no
        // transport; it is cast at the call.
        int type;
        unsigned version;
        std::vector<const char*> assertions;
    };
    // The undefined type trips two assertions, its own check and then the "false" that the other
    // unknown types reach. Versions 1 and 2 are accepted for both transports, 0 and 3 lie just
    // outside.
    const Case cases[] = {
        {Zdp::UNDEFINED_TRANSPORT, 1, {"transportType != Zdp::UNDEFINED_TRANSPORT", "false"}},
        {3, 1, {"false"}},
        {-1, 2, {"false"}},
        {Zdp::UDP, 0, {"protocolVersion >= 1"}},
        {Zdp::TCP, 0, {"protocolVersion >= 1"}},
        {Zdp::UDP, 3, {"protocolVersion <= GetZdpUdpVersion()"}},
        {Zdp::TCP, 3, {"protocolVersion <= GetZdpTcpVersion()"}},
        {Zdp::UDP, 1, {}},
        {Zdp::UDP, 2, {}},
        {Zdp::TCP, 1, {}},
        {Zdp::TCP, 2, {}},
    };
    ZdpManager manager(false, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " version " << c.version);
        // The number of expectations differs by row, so they are built in a list and live until
        // the row ends.
        std::vector<std::unique_ptr<ExpectAssertion>> expected;
        for (const char* text : c.assertions)
            expected.push_back(std::make_unique<ExpectAssertion>(text));
        TraceCapture capture;
        std::unique_ptr<ZdpConnection> connection =
            manager.CreateConnection(static_cast<Zdp::TransportType>(c.type), c.version);
        // The total must match as well, so an assertion the row does not list fails the test too.
        EXPECT_EQ(capture.Count("Assertion failure"), c.assertions.size()) << capture.Dump();
        for (const auto& e : expected)
            EXPECT_GE(e->Seen(), 1u);
        // Unknown types must yield no connection. What a known type with a bad version returns is
        // left unchecked.
        if (c.type != Zdp::UDP && c.type != Zdp::TCP) {
            EXPECT_EQ(connection, nullptr);
        }
        if (c.type == Zdp::UDP && c.assertions.empty()) {
            ASSERT_NE(connection, nullptr);
            EXPECT_EQ(connection->GetState(), ZdpConnection::NOT_CONNECTED);
        }
    }
}

// The id is the generator's first value after seeding with the clock.
TEST(ZdpManager, DiscoveryIdIsDrawnFromTheClockSeed) {
    constexpr uint32_t kClock = 4242;
    std::set<int> possible;  // the clock moves on by the test's own run time
    // Computes the id for each of 1000 possible seeds, 4242 to 5241, so a clock that has moved on
    // a little still gives a listed value.
    for (uint32_t now = kClock; now < kClock + 1000; ++now) {
        srandom(now);
        possible.insert(static_cast<int>(random()));
    }
    TheTestClock().ShiftSteadyTo(kClock);
    const int id = ZdpManager::InitId();
    // The clock has run on since the first shift, so it is set back before the constructor draws
    // its own id.
    TheTestClock().ShiftSteadyTo(kClock);
    ZdpManager manager(false, 5);
    // The test clock is shared by the process, so it is released as soon as both ids are drawn.
    TheTestClock().ReleaseSteady();
    EXPECT_EQ(possible.count(id), 1u);
    EXPECT_EQ(possible.count(manager.GetUdpDiscoveryId()), 1u);
    // random() yields 0 to 2^31 - 1, which fits an int without turning negative.
    EXPECT_GE(id, 0);
}

TEST(ZdpManager, PoolsKeepAtMostTheirLimitsFree) {
    ZdpManager manager(false, 5);
    AllocationPool<UdpPacketOut>& out = manager.GetPacketOutPool();
    AllocationPool<UdpPacketIn>& in = manager.GetPacketInPool();
    std::vector<UdpPacketOut*> outgoing;
    std::vector<UdpPacketIn*> incoming;
    // Both requests exceed the pool limits and are still met in full, since the limits apply to
    // free packets and not to those in use.
    EXPECT_EQ(out.GetVector(outgoing, 500), 500);
    EXPECT_EQ(in.GetVector(incoming, 900), 900);
    EXPECT_EQ(out.GetObjectCount(), 500);
    out.ReleaseVector(outgoing);
    in.ReleaseVector(incoming);
    // Of 500 released packets 434 are kept and 66 deleted; of 900 incoming ones 882 are kept and
    // 18 deleted. The object count drops with them.
    EXPECT_EQ(out.GetFreeCount(), 434);
    EXPECT_EQ(out.GetObjectCount(), 434);
    EXPECT_EQ(in.GetFreeCount(), 882);
    EXPECT_EQ(in.GetObjectCount(), 882);
}

TEST(ZdpManager, ForeignAndFreePacketsAreRefused) {
    ZdpManager manager(false, 5);
    AllocationPool<UdpPacketOut>& pool = manager.GetPacketOutPool();
    // This packet lives on the stack, so the pool must neither delete it nor put it on its free
    // list.
    UdpPacketOut foreign;
    UdpPacketOut* foreignPointer = &foreign;
    {
        ExpectAssertion expected("((Object *) object)->IsValid()");
        pool.Release(foreignPointer);
        EXPECT_EQ(expected.Seen(), 1u);
    }
    // A refused release leaves the caller's pointer as it was, while a successful one sets it to
    // null, as the next steps show.
    EXPECT_EQ(foreignPointer, &foreign);
    EXPECT_EQ(pool.GetObjectCount(), 0);
    EXPECT_EQ(pool.GetFreeCount(), 0);

    UdpPacketOut* packet = pool.Get();
    // Release clears the pointer it is given, so a second one is needed to try releasing the same
    // packet again. The packet itself still exists, on the free list.
    UdpPacketOut* copy = packet;
    pool.Release(packet);
    EXPECT_EQ(packet, nullptr);
    {
        ExpectAssertion expected("!((Object *) object)->IsInFreePool()");
        pool.Release(copy);
        EXPECT_EQ(expected.Seen(), 1u);
    }
    EXPECT_EQ(pool.GetObjectCount(), 1);
    // Still one entry: a packet listed twice could later be handed to two holders at once.
    EXPECT_EQ(pool.GetFreeCount(), 1);
}

TEST(ZdpManager, DestroyingWithPacketsInUseIsTraced) {
    auto manager = std::make_unique<ZdpManager>(false, 5);
    UdpPacketIn* inUse = manager->GetPacketInPool().Get();
    ASSERT_NE(inUse, nullptr);
    {
        // One packet exists and none is free, so the counts differ when the pool is destroyed.
        ExpectAssertion expected("(size_t) _objectCount == _free.size()");
        manager.reset();
        EXPECT_EQ(expected.Seen(), 1u);
    }
    delete inUse;  // the pool left it to its holder
}

}  // namespace
