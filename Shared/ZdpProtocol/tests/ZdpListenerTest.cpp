// The two listeners: new streams over several connections (pending
// connections, limits, staleness, registration rules) and the ready reports
// of watched streams (types, the sticky error, what is ignored).

#include "ExpectAssertion.h"
#include "TraceCapture.h"
#include "ZdpNewStreamListener.h"
#include "ZdpReadWriteStreamListener.h"
#include "ZdpTestConnection.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The descriptor is -1 and the address all zero, so no real socket stands behind this connection.
// Tests drive it by calls such as PeerOpensStream and SetState.
struct ConnectedConnection : TestZdpConnection {
    ConnectedConnection() {
        sockaddr_in nowhere{};
        RendezVousWithPeer(-1, nowhere, CONNECT_DIRECT, "", "", 0, 0);
    }
};

using Pairs = std::vector<std::pair<ZdpConnection*, int>>;

// Ids come back unsigned, so a dead connection's id arrives as 4294967295; the cast turns it into
// the -1 the tests compare with. Pairing stops at the shorter list, so lists of unequal length are
// not noticed here.
Pairs pairsOf(const std::vector<ZdpConnection*>& connections, const std::vector<unsigned>& ids) {
    Pairs pairs;
    for (size_t i = 0; i < connections.size() && i < ids.size(); ++i)
        pairs.emplace_back(connections[i], static_cast<int>(ids[i]));
    return pairs;
}

class NewStreamListenerTest : public testing::Test {
protected:
    // One wait; the pairs it returned.
    int wait(unsigned long timeout, int maxReturned, Pairs& pairs) {
        // Both lists start with a stale entry on purpose: a wait that left them alone would yield
        // the pair {&a, 99} and fail the tests that expect no pairs after a time-out.
        std::vector<ZdpConnection*> connections{&a};  // cleared by the wait
        std::vector<unsigned> ids{99};
        const int result = listener.WaitForNewStream(connections, ids, timeout, maxReturned);
        pairs = pairsOf(connections, ids);
        return result;
    }

    ConnectedConnection a;
    ConnectedConnection b;
    // Declared last, so it is destroyed first and can still unregister from a and b while they
    // exist.
    ZdpNewStreamListener listener;
};

// The result is grouped by connection in the order they were added, not by arrival: streams 1, 2,
// 3 arrive in turn, but a's 1 and 3 come before b's 2. The second wait times out because the first
// took everything.
TEST_F(NewStreamListenerTest, CollectsFromEveryWatchedConnection) {
    listener.AddConnection(&a);
    listener.AddConnection(&b);
    a.PeerOpensStream(1);
    b.PeerOpensStream(2);
    a.PeerOpensStream(3);
    Pairs pairs;
    EXPECT_EQ(wait(0, -1, pairs), Zdp::E_OK);
    EXPECT_EQ(pairs, (Pairs{{&a, 1}, {&a, 3}, {&b, 2}}));
    EXPECT_EQ(wait(0, -1, pairs), Zdp::E_TIMEOUT);
    EXPECT_TRUE(pairs.empty());
}

// Three streams against a limit of 2 give 4 and 5, then 6. Nothing new is announced between the
// waits, so a connection that was only partly emptied has to stay pending, or stream 6 would be
// stuck until the next signal.
TEST_F(NewStreamListenerTest, LimitLeavesTheRestForTheNextWait) {
    listener.AddConnection(&a);
    for (int id : {4, 5, 6})
        a.PeerOpensStream(id);
    Pairs pairs;
    EXPECT_EQ(wait(0, 2, pairs), Zdp::E_OK);
    EXPECT_EQ(pairs, (Pairs{{&a, 4}, {&a, 5}}));
    EXPECT_EQ(wait(0, 2, pairs), Zdp::E_OK);
    EXPECT_EQ(pairs, (Pairs{{&a, 6}}));
}

// Stream 8 and the death of b both precede AddConnection, so no later event would report them;
// registration itself has to pick up the state it finds. A dead connection is reported with -1 in
// place of a stream id.
TEST_F(NewStreamListenerTest, RegisteringAfterAnnouncementsSignalsAtOnce) {
    a.PeerOpensStream(8);
    b.SetState(ZdpConnection::DEAD);
    listener.AddConnection(&a);
    listener.AddConnection(&b);
    Pairs pairs;
    EXPECT_EQ(wait(0, -1, pairs), Zdp::E_OK);
    EXPECT_EQ(pairs, (Pairs{{&a, 8}, {&b, -1}}));
}

// The listener is registered before the wait starts, so the connection dies
// while the waiter waits.
TEST_F(NewStreamListenerTest, ConnectionDyingWakesTheWaiter) {
    listener.AddConnection(&a);
    Pairs pairs;
    int result = -1;
    // There is no time limit, so a lost signal shows as a hanging join rather than a failed check.
    // The thread writes result and pairs, which may be read only after the join.
    std::thread waiter([&] { result = wait(Zdp::kNoTimeLimit, 1, pairs); });
    // This may run before the thread has entered its wait. The outcome is the same, since the
    // listener keeps the signal until a wait takes it.
    a.SetState(ZdpConnection::DEAD);
    waiter.join();
    EXPECT_EQ(result, Zdp::E_OK);
    EXPECT_EQ(pairs, (Pairs{{&a, -1}}));
}

// Removal has two effects: it drops the signal already pending for stream 1, and it keeps the
// announcement of stream 2 from reaching the listener.
TEST_F(NewStreamListenerTest, RemovedConnectionIsNoLongerHeard) {
    listener.AddConnection(&a);
    a.PeerOpensStream(1);
    listener.RemoveConnection(&a);
    a.PeerOpensStream(2);
    Pairs pairs;
    EXPECT_EQ(wait(0, -1, pairs), Zdp::E_TIMEOUT);
}

TEST_F(NewStreamListenerTest, DestroyedListenerUnregisters) {
    // Held by pointer so that it can be destroyed in mid-test, while both connections live on and
    // can still signal.
    auto temporary = std::make_unique<ZdpNewStreamListener>();
    temporary->AddConnection(&a);
    temporary->AddConnection(&b);
    temporary.reset();
    // Would reach the freed listener if it were still registered.
    a.PeerOpensStream(1);
    // The other way a connection signals: a state change, where the line before used a new stream.
    b.SetState(ZdpConnection::CLOSED);
}

// Each misuse has its own block, so each assertion text is expected for one call only. The calls
// return after the assertion, and the listener must still work afterwards.
TEST_F(NewStreamListenerTest, MisuseIsTraced) {
    {
        ExpectAssertion expected("zdpConnection");
        listener.AddConnection(nullptr);
        EXPECT_EQ(expected.Seen(), 1u);
    }
    listener.AddConnection(&a);
    {
        ExpectAssertion expected("!found");
        listener.AddConnection(&a);
        EXPECT_EQ(expected.Seen(), 1u);
    }
    {
        ExpectAssertion expected("maxReturned != 0");
        Pairs pairs;
        // A limit of 0 gives E_OK with empty lists, not a time-out, so a caller cannot take E_OK
        // alone as proof that a pair came back.
        EXPECT_EQ(wait(0, 0, pairs), Zdp::E_OK);
        EXPECT_EQ(expected.Seen(), 1u);
        EXPECT_TRUE(pairs.empty());
    }
    {
        ExpectAssertion expected(
            "find(_connections.begin(), _connections.end(), zdpConnection) != _connections.end()");
        // Connection b was never added here; the final wait checks that its signal left nothing
        // pending.
        listener.SignalNewStream(&b);
        EXPECT_EQ(expected.Seen(), 1u);
    }
    Pairs pairs;
    EXPECT_EQ(wait(0, -1, pairs), Zdp::E_TIMEOUT);  // the stray signal was not taken up
}

class ReadWriteListenerTest : public testing::Test {
protected:
    // The stream has to be open before it can be watched. Watching only makes the listener accept
    // reports; the stream sends them once a test calls RegisterReadWriteStreamListener on it.
    void SetUp() override {
        ASSERT_EQ(connection.OpenStream(id), Zdp::E_OK);
        stream = static_cast<TestZdpStream*>(connection.GetStreamRef(id));
        listener.WatchStream(&connection, static_cast<unsigned>(id));
    }
    // Gives back the reference SetUp took with GetStreamRef, also in the tests that have closed
    // the stream by then.
    void TearDown() override {
        ZdpStream* own = stream;
        connection.ReleaseStreamRef(own, 1);
    }

    // The next report within no time, or -1.
    int nextReport() {
        // A successful wait takes the report away, so a second call shows whether another was
        // queued. The fixture watches a single stream, hence the fixed connection and id.
        ZdpReadWriteStreamListener::StreamEntry entry{};
        if (listener.WaitForReadyStream(entry, 0) != Zdp::E_OK)
            return -1;
        EXPECT_EQ(entry.connection, &connection);
        EXPECT_EQ(entry.streamId, static_cast<unsigned>(id));
        return entry.readyType;
    }

    // Outlives the connection, whose streams report their closing to it.
    ZdpReadWriteStreamListener listener;
    ConnectedConnection connection;
    int id = -1;
    TestZdpStream* stream = nullptr;
};

TEST_F(ReadWriteListenerTest, WriterIsToldAtOnceReaderWhenDataArrives) {
    // The flag picks the side: false registers a writer, true a reader. A writer is reported ready
    // at once, a reader only when data is there.
    stream->RegisterReadWriteStreamListener(&listener, false);
    EXPECT_EQ(nextReport(), ZdpConnection::READY_TO_WRITE);
    stream->RegisterReadWriteStreamListener(&listener, true);
    EXPECT_EQ(nextReport(), -1);
    stream->Deliver("x");
    stream->Deliver("y");  // same type again: one report
    EXPECT_EQ(nextReport(), ZdpConnection::READY_TO_READ);
    EXPECT_EQ(nextReport(), -1);
}

// Three signals fall on one entry: data, the error from closing, then data again. The error
// replaces the pending read report and is not overwritten by the later one, so exactly one
// READY_ERROR comes out.
TEST_F(ReadWriteListenerTest, ErrorSticksUntilTaken) {
    stream->RegisterReadWriteStreamListener(&listener, true);
    stream->Deliver("x");
    TraceCapture capture;
    ASSERT_EQ(connection.CloseStream(id, true), Zdp::E_OK);
    EXPECT_EQ(capture.Count("ZdpReadWriteStreamListener::SignalReadyStream(): signal error for stream " +
                                std::to_string(id) + " ",
                            3),
              1u);
    listener.SignalReadyStream(&connection, static_cast<unsigned>(id), ZdpConnection::READY_TO_READ);
    EXPECT_EQ(nextReport(), ZdpConnection::READY_ERROR);
    EXPECT_EQ(nextReport(), -1);
}

// The stream is closed before anyone listens, so registration has to report the error itself;
// otherwise a waiter would never learn of it.
TEST_F(ReadWriteListenerTest, ClosedStreamReportsErrorOnRegistration) {
    ASSERT_EQ(connection.CloseStream(id, false), Zdp::E_OK);
    stream->RegisterReadWriteStreamListener(&listener, true);
    EXPECT_EQ(nextReport(), ZdpConnection::READY_ERROR);
    stream->Deliver("late");  // not registered: nothing
    EXPECT_EQ(nextReport(), -1);
}

TEST_F(ReadWriteListenerTest, UnwatchedStreamsAreIgnored) {
    // Stream 200 was never watched, and a signal for it must not create an entry.
    listener.SignalReadyStream(&connection, 200, ZdpConnection::READY_TO_READ);
    EXPECT_EQ(nextReport(), -1);
    // Registering as a writer queues READY_TO_WRITE at once, which gives UnwatchStream a pending
    // report to drop.
    stream->RegisterReadWriteStreamListener(&listener, false);
    listener.UnwatchStream(&connection, static_cast<unsigned>(id));  // drops the pending report
    EXPECT_EQ(nextReport(), -1);
    stream->Deliver("x");
    EXPECT_EQ(nextReport(), -1);
}

TEST_F(ReadWriteListenerTest, WaiterIsWokenByAReport) {
    stream->RegisterReadWriteStreamListener(&listener, true);
    ZdpReadWriteStreamListener::StreamEntry entry{};
    int result = -1;
    // As with the other listener, data may arrive before or during the wait, and a missed wake-up
    // would hang the join. The entry is read only after it.
    std::thread waiter([&] { result = listener.WaitForReadyStream(entry, Zdp::kNoTimeLimit); });
    stream->Deliver("data");
    waiter.join();
    EXPECT_EQ(result, Zdp::E_OK);
    EXPECT_EQ(entry.readyType, ZdpConnection::READY_TO_READ);
}

}  // namespace
