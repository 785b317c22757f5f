// The connection base: the state machine with CLOSED final, the activity
// time, the new-stream announcements and ZdpConnection::WaitForNewStream,
// on the in-memory test transport.

#include "ExpectAssertion.h"
#include "ThreadSyncHelpers.h"
#include "TraceCapture.h"
#include "ZdpTestConnection.h"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>
#include <vector>

namespace {

using State = ZdpConnection::State;

// A connection that went through the rendezvous.
struct ConnectedConnection : TestZdpConnection {
    // EXPECT is used because the ASSERT macros return from the function, which GoogleTest does not
    // allow in a constructor. A failed rendezvous is therefore reported, but the test body still
    // runs.
    ConnectedConnection() {
        sockaddr_in nowhere{};
        EXPECT_EQ(RendezVousWithPeer(-1, nowhere, CONNECT_DIRECT, "here", "peer", 1, 15000),
                  Zdp::E_OK);
    }
};

// Each row replays its steps on a new connection and checks the state left at the end. DEAD can be
// left again, as DEAD then CONNECTED ends in CONNECTED, while the three rows that go on from
// CLOSED stay there.
TEST(ZdpConnectionState, TransitionTable) {
    struct Case {
        std::vector<State> steps;
        State expected;
    };
    const Case cases[] = {
        {{}, ZdpConnection::NOT_CONNECTED},
        {{ZdpConnection::CONNECTED}, ZdpConnection::CONNECTED},
        {{ZdpConnection::CONNECTED, ZdpConnection::DEAD}, ZdpConnection::DEAD},
        {{ZdpConnection::DEAD, ZdpConnection::CONNECTED}, ZdpConnection::CONNECTED},
        {{ZdpConnection::NOT_CONNECTED, ZdpConnection::CLOSED}, ZdpConnection::CLOSED},
        {{ZdpConnection::CLOSED, ZdpConnection::DEAD}, ZdpConnection::CLOSED},
        {{ZdpConnection::CLOSED, ZdpConnection::CONNECTED}, ZdpConnection::CLOSED},
        {{ZdpConnection::CLOSED, ZdpConnection::NOT_CONNECTED}, ZdpConnection::CLOSED},
    };
    for (const Case& c : cases) {
        // Built anew for each row, since a connection that reached CLOSED could not be used for
        // the next one.
        TestZdpConnection connection;
        for (State step : c.steps)
            connection.SetState(step);
        EXPECT_EQ(connection.GetState(), c.expected) << c.steps.size() << " steps";
        // NOT_CONNECTED does not count as stale, so the row without steps expects false here.
        EXPECT_EQ(connection.IsConnectionStale(),
                  c.expected == ZdpConnection::DEAD || c.expected == ZdpConnection::CLOSED);
    }
}

TEST(ZdpConnectionState, ActivityTimeIsWallClockSeconds) {
    const time_t before = time(nullptr);
    ConnectedConnection connection;
    const time_t after = time(nullptr);
    // The clock counts whole seconds, so both bounds allow equality: all three readings usually
    // fall in the same second.
    EXPECT_GE(connection.GetTimeOfLastApiActivity(), before);
    EXPECT_LE(connection.GetTimeOfLastApiActivity(), after);
    int streamId = -1;
    EXPECT_EQ(connection.WaitForNewStream(streamId, 0), Zdp::E_TIMEOUT);
    EXPECT_GE(connection.GetTimeOfLastApiActivity(), after);
}

TEST(ZdpConnectionState, IsStreamOpenedNeedsConnectedAndOpen) {
    ConnectedConnection connection;
    int open = -1;
    int closed = -1;
    ASSERT_EQ(connection.OpenStream(open), Zdp::E_OK);
    ASSERT_EQ(connection.OpenStream(closed), Zdp::E_OK);
    // Without this reference, the check of the closed id could pass merely because the stream was
    // no longer listed. Id 77, which was never opened, covers that other case.
    ZdpStream* held = connection.GetStreamRef(closed);  // keeps the closed stream listed
    ASSERT_EQ(connection.CloseStream(closed, false), Zdp::E_OK);
    EXPECT_TRUE(connection.IsStreamOpened(open));
    EXPECT_FALSE(connection.IsStreamOpened(closed));
    EXPECT_FALSE(connection.IsStreamOpened(77));
    connection.SetState(ZdpConnection::DEAD);
    // Only the connection's state has changed since the check that gave true; the stream itself
    // was not closed.
    EXPECT_FALSE(connection.IsStreamOpened(open));
    // The reference taken by the check was given back.
    ZdpStream* stream = connection.GetStreamRef(open);
    // One count is the reference just taken and the other was there before it. Had IsStreamOpened
    // kept its reference, the count would be higher than 2.
    EXPECT_EQ(stream->GetRefCount(), 2);
    connection.ReleaseStreamRef(stream, 1);
    connection.ReleaseStreamRef(held, 1);
    // ReleaseStreamRef clears the caller's pointer, so it must be given a variable and the pointer
    // cannot be used afterwards.
    EXPECT_EQ(held, nullptr);
}

// Each case: how the connection is set up, the time-out, and the two
// answers of one WaitForNewStream.
TEST(ZdpConnectionWaitForNewStream, AnswerTable) {
    struct Case {
        const char* name;
        std::function<void(TestZdpConnection&)> setUp;
        unsigned long timeout;
        int result;
        int streamId;
    };
    // Does the work of ConnectedConnection as a separate step, so that a row can also leave its
    // connection unconnected.
    const auto connect = [](TestZdpConnection& c) {
        sockaddr_in nowhere{};
        c.RendezVousWithPeer(-1, nowhere, ZdpConnection::CONNECT_DIRECT, "", "", 0, 0);
    };
    const Case cases[] = {
        {"not connected", [](TestZdpConnection&) {}, Zdp::kNoTimeLimit, Zdp::E_NOT_CONNECTED, -1},
        {"dead",
         [&](TestZdpConnection& c) {
             // Stream 3 is announced before the death, yet the row expects E_NOT_CONNECTED and -1:
             // a dead connection no longer hands out streams that were waiting.
             connect(c);
             c.PeerOpensStream(3);
             c.SetState(ZdpConnection::DEAD);
         },
         Zdp::kNoTimeLimit, Zdp::E_NOT_CONNECTED, -1},
        {"closed", [&](TestZdpConnection& c) { connect(c); c.CloseConnection(true); },
         Zdp::kNoTimeLimit, Zdp::E_NOT_CONNECTED, -1},
        {"time-out 0, nothing waiting", connect, 0, Zdp::E_TIMEOUT, -1},
        {"time-out 0, a stream waiting",
         [&](TestZdpConnection& c) {
             connect(c);
             c.PeerOpensStream(200);
         },
         0, Zdp::E_OK, 200},
        {"no limit, a stream waiting",
         [&](TestZdpConnection& c) {
             connect(c);
             // Id 0 is a valid stream, so a caller must tell success by the result or by comparing
             // with -1, not by testing the id for zero.
             c.PeerOpensStream(0);
         },
         Zdp::kNoTimeLimit, Zdp::E_OK, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestZdpConnection connection;
        c.setUp(connection);
        // Created after the set-up, so that the count below concerns the wait itself.
        TraceCapture capture;
        // No row expects 12345, so a wait that left the id untouched would fail, also on a
        // time-out or a missing connection.
        int streamId = 12345;
        EXPECT_EQ(connection.WaitForNewStream(streamId, c.timeout), c.result);
        EXPECT_EQ(streamId, c.streamId);
        // The trace is expected once when the state is not CONNECTED and not at all otherwise, so
        // a plain time-out must not write it.
        EXPECT_EQ(capture.Count("ZdpConnection::WaitForNewStream(): not connected", 3),
                  connection.GetState() == ZdpConnection::CONNECTED ? 0u : 1u);
    }
}

TEST(ZdpConnectionWaitForNewStream, StreamsComeBackOnePerCallInArrivalOrder) {
    ConnectedConnection connection;
    // 9 is announced before 4, so an answer sorted by id would fail.
    ASSERT_TRUE(connection.PeerOpensStream(9));
    ASSERT_TRUE(connection.PeerOpensStream(4));
    int streamId = -1;
    EXPECT_EQ(connection.WaitForNewStream(streamId, 1000), Zdp::E_OK);
    EXPECT_EQ(streamId, 9);
    EXPECT_EQ(connection.WaitForNewStream(streamId, 1000), Zdp::E_OK);
    EXPECT_EQ(streamId, 4);
    EXPECT_EQ(connection.WaitForNewStream(streamId, 0), Zdp::E_TIMEOUT);
    EXPECT_EQ(streamId, -1);
}

TEST(ZdpConnectionWaitForNewStream, StreamOpenedDuringTheWaitIsReturned) {
    ConnectedConnection connection;
    int streamId = -1;
    int result = -1;
    std::thread waiter([&] { result = connection.WaitForNewStream(streamId, Zdp::kNoTimeLimit); });
    // This may run before or after the waiter begins to wait; both orders must give 17. The
    // results are read only after the join, which makes the thread's writes visible here.
    connection.PeerOpensStream(17);
    waiter.join();
    EXPECT_EQ(result, Zdp::E_OK);
    EXPECT_EQ(streamId, 17);
}

// Whether the connection dies before the waiter registers or while it
// waits, the answer is the same: 20 and the id -1.
TEST(ZdpConnectionWaitForNewStream, ConnectionDyingDuringTheWaitAnswers20) {
    ConnectedConnection connection;
    int streamId = 0;
    int result = -1;
    Latch started;
    std::thread waiter([&] {
        // Opened before the call, so the latch proves only that the thread runs, not that it
        // already waits. The pause below makes the latter likely.
        started.Open();
        result = connection.WaitForNewStream(streamId, Zdp::kNoTimeLimit);
    });
    ASSERT_TRUE(started.Wait());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // most often inside the wait
    connection.SetState(ZdpConnection::DEAD);
    waiter.join();
    EXPECT_EQ(result, Zdp::E_NOT_CONNECTED);
    EXPECT_EQ(streamId, -1);
}

TEST(ZdpConnectionNewStreams, ConsumeMovesInOrderUpToTheLimit) {
    ConnectedConnection connection;
    for (int id : {5, 6, 7})
        connection.SignalNewStream(id);
    std::vector<ZdpConnection*> connections;
    std::vector<unsigned> ids;
    // A limit of 0 takes nothing, 2 takes 5 and 6, and -1 takes all that is left. The vectors are
    // appended to, not cleared, so the last call adds 7 behind the first two.
    connection.ConsumeNewStreams(connections, ids, 0);
    EXPECT_TRUE(ids.empty());
    connection.ConsumeNewStreams(connections, ids, 2);
    EXPECT_EQ(ids, (std::vector<unsigned>{5, 6}));
    connection.ConsumeNewStreams(connections, ids, -1);
    EXPECT_EQ(ids, (std::vector<unsigned>{5, 6, 7}));
    // The connection is repeated for each id, so that equal indexes in the two vectors form a
    // pair.
    EXPECT_EQ(connections, std::vector<ZdpConnection*>(3, &connection));
}

TEST(ZdpConnectionNewStreams, StaleConnectionGivesOnePairWithMinusOne) {
    ConnectedConnection connection;
    connection.SignalNewStream(5);
    connection.SetState(ZdpConnection::DEAD);  // announces -1 after 5
    std::vector<ZdpConnection*> connections;
    std::vector<unsigned> ids;
    connection.ConsumeNewStreams(connections, ids, -1);
    ASSERT_EQ(ids.size(), 1u);
    // The ids are unsigned, so -1 is stored as the largest unsigned value and must be cast back
    // before comparing.
    EXPECT_EQ(static_cast<int>(ids[0]), -1);
    EXPECT_EQ(connections[0], &connection);
    // What waited was dropped, but staleness is reported again.
    connection.ConsumeNewStreams(connections, ids, -1);
    EXPECT_EQ(ids.size(), 2u);
}

TEST(ZdpConnectionNewStreams, UnequalVectorsAreAnAssertion) {
    ConnectedConnection connection;
    std::vector<ZdpConnection*> connections(1, nullptr);
    std::vector<unsigned> ids;
    ExpectAssertion expected("connectionsAppendTo.size() == streamIdsAppendTo.size()");
    connection.ConsumeNewStreams(connections, ids, -1);
    // The sizes start as 1 and 0, and with no stream announced nothing is appended, so the same
    // condition fails both times.
    EXPECT_EQ(expected.Seen(), 2u);  // on entry and on exit
}

}  // namespace
