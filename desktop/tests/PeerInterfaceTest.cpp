// The bridge to the peer engine, against the engine stand-in: the control
// requests with their signals, traces and database reset, their order on
// the bridge's own thread, and the two cache reads over a real catalogue
// cache.
#include "PeerInterface.h"

#include "DesktopTestSupport.h"
#include "EngineStub.h"
#include "ExpectAssertion.h"
#include "TraceCapture.h"
#include "../../peer/Core/tests/ClientCacheTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <future>
#include <sys/stat.h>

namespace {

// The bridge's two result signals as one ordered list, however they arrive.
struct ResultLog : QObject {
    // The log is the context object of each connection. A signal emitted on the log's own thread
    // is recorded at once; one emitted on the bridge's thread is queued and recorded only when the
    // log's thread runs its event loop. So entries is changed on one thread only and needs no
    // lock, and the connections end with the log.
    explicit ResultLog(PeerInterface* peer) {
        connect(peer, &PeerInterface::peerStarted, this,
                [this](bool ok) { entries.push_back(std::string("started ") + (ok ? "true" : "false")); });
        connect(peer, &PeerInterface::peerStopped, this,
                [this](bool ok) { entries.push_back(std::string("stopped ") + (ok ? "true" : "false")); });
        // The result is dropped and only the arrival noted. No expected list below contains
        // "reset", so a peerReset signal would make those exact comparisons fail.
        connect(peer, &PeerInterface::peerReset, this, [this](bool) { entries.push_back("reset"); });
    }
    std::vector<std::string> entries;
};

using Entries = std::vector<std::string>;

class PeerInterfaceControl : public ::testing::Test {
protected:
    PeerInterfaceControl() { enginestub::Reset(); }
    ~PeerInterfaceControl() override {
        enginestub::Reset();
        // Removes every connection made to the signals of the shared instance, so that no receiver
        // of this test is called in a later one.
        QObject::disconnect(PeerInterface::GetInstance(), nullptr, nullptr, nullptr);
    }

    // The database folder of the configuration, with one file per database
    // the engine keeps.
    void MakeDatabases() {
        // The configuration has to point at the temporary folder before a stop or reset with
        // deletion runs, because that is where the tests look for the files afterwards.
        _config.Config().SetDatabaseFolder(VekFilePath(_databases.Path()));
        for (const char* name : {"ClientDatabase.db", "ClientDatabase.db-wal", "ServerDatabase.db"})
            ASSERT_TRUE(WriteTextFile(_databases.File(name), "x"));
    }
    // True for a folder as well as for a file, which matters once ServerDatabase.db has been
    // replaced by a folder. Any failure of stat counts as absent.
    bool Exists(const char* name) const {
        struct stat info;
        return stat(_databases.File(name).c_str(), &info) == 0;
    }

    DesktopTestConfig _config{1, 1};
    TempFolder _databases{"halvane-peer-db"};
    TraceCapture _traces;
};

TEST_F(PeerInterfaceControl, ResetWithTrueStopsDeletesClearsTheAddressAndStarts) {
    MakeDatabases();
    // A nonzero address is stored first; otherwise the check for zero after the reset would prove
    // nothing.
    ASSERT_TRUE(_config.Config().SetLocalIp(0x0100007f));
    PeerInterface* peer = PeerInterface::GetInstance();
    ASSERT_EQ(peer->StartPeer(), true);
    // The start above has already left its own traces. Without clearing them, StartPeer's texts
    // would be counted twice and the checks for exactly one would fail. The log is created after
    // that start for the same reason.
    _traces.Clear();
    ResultLog log(peer);
    EXPECT_TRUE(peer->ResetPeer(true));
    // A reset is a stop followed by a start, each with its own signal, and the list comparison
    // fixes both the order and the number.
    EXPECT_EQ(log.entries, (Entries{"stopped true", "started true"}));
    EXPECT_FALSE(Exists("ClientDatabase.db"));
    EXPECT_FALSE(Exists("ClientDatabase.db-wal"));
    EXPECT_FALSE(Exists("ServerDatabase.db"));
    EXPECT_EQ(_config.Config().GetLocalIp(), 0u);
    EXPECT_TRUE(enginestub::Running());
    for (const char* text : {"PeerInterface::ResetPeer() called", "PeerInterface::StopPeer() called",
                             "DB files deleted", "Exiting PeerInterface::StopPeer()",
                             "PeerInterface::StartPeer() called", "Exiting PeerInterface::StartPeer()",
                             "Exiting PeerInterface::ResetPeer()"})
        EXPECT_EQ(_traces.Count(text, 1), 1u) << text << "\n" << _traces.Dump();
    EXPECT_EQ(_traces.Count("PeerCallback::Started()", 0), 1u);
    EXPECT_EQ(_traces.Count("PeerCallback::Stopped()", 0), 1u);
}

TEST_F(PeerInterfaceControl, StopReportsSuccessWhateverHappenedToTheDatabases) {
    struct Case {
        const char* name;
        bool engineRunning;
        bool resetDb;
        bool databaseIsAFolder;  // cannot be unlinked
        const char* trace;       // the database trace expected, if any
        int traceLevel;
    };
    // The order of the rows matters because they share one folder. The first two keep the files,
    // the third deletes them, and the fourth puts a folder in place of the server database.
    // ClientDatabase.db is already gone by then, so the last check of the loop also holds for the
    // fourth row.
    const Case cases[] = {
        {"no engine, no reset", false, false, false, nullptr, 0},
        {"running, no reset", true, false, false, nullptr, 0},
        {"running, reset", true, true, false, "DB files deleted", 1},
        {"no engine, reset that fails", false, true, true, "Could not delete DB files", 3},
    };
    MakeDatabases();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        enginestub::Reset();
        _traces.Clear();
        if (c.databaseIsAFolder) {
            // The result is ignored on purpose: the preceding row has already deleted the file,
            // and mkdir below needs only that the name is free.
            unlink(_databases.File("ServerDatabase.db").c_str());
            ASSERT_EQ(mkdir(_databases.File("ServerDatabase.db").c_str(), 0700), 0);
            // With a file inside, the folder cannot be removed by rmdir or remove either, so the
            // deletion fails whichever call is used.
            ASSERT_TRUE(WriteTextFile(_databases.File("ServerDatabase.db/inside"), "x"));
        }
        PeerInterface* peer = PeerInterface::GetInstance();
        if (c.engineRunning) {
            ASSERT_TRUE(peer->StartPeer());
        }
        ResultLog log(peer);
        EXPECT_TRUE(peer->StopPeer(c.resetDb));
        // The signal says true even in the row whose deletion fails; that failure shows only in
        // the trace at level 3.
        EXPECT_EQ(log.entries, Entries{"stopped true"});
        EXPECT_FALSE(enginestub::Running());
        // Stopping without an engine leaves this trace once and still counts as success; with an
        // engine it must not appear.
        EXPECT_EQ(_traces.Count("The App processor is not created but shutdown was called."),
                  c.engineRunning ? 0u : 1u);
        // Only the third row has a trace at level 1, so the success text is expected there and
        // must be absent from the other three, including the failed deletion.
        EXPECT_EQ(_traces.Contains("DB files deleted"), c.trace && c.traceLevel == 1);
        if (c.trace) {
            EXPECT_TRUE(_traces.Contains(c.trace, c.traceLevel)) << _traces.Dump();
        }
        EXPECT_EQ(Exists("ClientDatabase.db"), !c.resetDb);
    }
}

TEST_F(PeerInterfaceControl, AFailedThreadCreationIsReportedAndEndsTheReset) {
    // EAGAIN is the error pthread_create returns when resources for a thread are lacking. The
    // setting stays in force for the direct start and for the one inside ResetPeer below.
    enginestub::SetStartResult(EAGAIN);
    PeerInterface* peer = PeerInterface::GetInstance();
    ResultLog log(peer);
    EXPECT_FALSE(peer->StartPeer());
    EXPECT_EQ(log.entries, Entries{"started false"});
    EXPECT_TRUE(_traces.Contains("Thread creation failed with error " + std::to_string(EAGAIN), 3));
    // A failed start leaves early, before its closing trace; the same is checked for ResetPeer at
    // the end.
    EXPECT_FALSE(_traces.Contains("Exiting PeerInterface::StartPeer()"));

    log.entries.clear();
    EXPECT_FALSE(peer->ResetPeer(false));
    // No engine is running, yet the stop half still reports true. Only the start half fails, and
    // its result becomes the result of the reset.
    EXPECT_EQ(log.entries, (Entries{"stopped true", "started false"}));
    EXPECT_TRUE(_traces.Contains("PeerInterface::ResetPeer() failed to start peer.", 3));
    EXPECT_FALSE(_traces.Contains("Exiting PeerInterface::ResetPeer()"));
}

TEST_F(PeerInterfaceControl, ScanNetworkNeedsARunningEngine) {
    PeerInterface* peer = PeerInterface::GetInstance();
    // The refused call returns before its "called" trace, which is why the trace appears only
    // after the engine has been started.
    EXPECT_FALSE(peer->ScanNetwork());
    EXPECT_FALSE(_traces.Contains("PeerInterface::ScanNetwork() called"));
    ASSERT_TRUE(peer->StartPeer());
    EXPECT_TRUE(peer->ScanNetwork());
    EXPECT_TRUE(_traces.Contains("PeerInterface::ScanNetwork() called", 1));
}

TEST_F(PeerInterfaceControl, RequestsQueuedBehindASlowStartRunInOrderOnTheBridgeThread) {
    PeerInterface* peer = PeerInterface::GetInstance();
    // The bridge is a thread object that by default belongs to the thread that created it. Queued
    // calls run on the thread an object belongs to, so without this move they would run on the GUI
    // thread and block it. The move has to be made from the owning thread.
    peer->moveToThread(peer);
    peer->start();
    ResultLog log(peer);
    // Has to be set before StartPeer is queued; the bridge's thread is already running and could
    // otherwise finish the start before the hold takes effect.
    enginestub::HoldStart(true);
    QMetaObject::invokeMethod(peer, "StartPeer", Qt::QueuedConnection);
    // Qt delivers events queued for one receiver in the order they were posted, so this stop
    // cannot overtake the start that is being held.
    QMetaObject::invokeMethod(peer, "StopPeer", Qt::QueuedConnection, Q_ARG(bool, false));
    QMetaObject::invokeMethod(peer, "ResetPeer", Qt::QueuedConnection, Q_ARG(bool, false));
    ASSERT_TRUE(enginestub::WaitUntilStartHeld());

    // The GUI thread goes on while the bridge's thread waits in the engine.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // A timer of 0 ms fires whenever the event loop has nothing else to do, so five ticks show
    // that the GUI loop keeps turning.
    timer.start(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 5; }, 60000));
    EXPECT_TRUE(log.entries.empty());
    // The last engine call is still the held start, so neither the stop nor the reset has reached
    // the engine.
    EXPECT_EQ(enginestub::Calls().back().name, "PeerStart");
    timer.stop();

    enginestub::HoldStart(false);
    // Four entries are awaited from three requests: one from the start, one from the stop, and two
    // from the reset. The signals come from another thread, so they arrive only while qWaitFor
    // runs the event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.entries.size() >= 4; }, 60000));
    EXPECT_EQ(log.entries, (Entries{"started true", "stopped true", "stopped true", "started true"}));

    std::vector<std::string> names;
    const unsigned long gui = static_cast<unsigned long>(pthread_self());
    unsigned long bridge = 0;
    for (const auto& call : enginestub::Calls()) {
        // Setting the callback is left out of both the thread check and the expected list of
        // calls.
        if (call.name == "PeerSetCallback")
            continue;
        names.push_back(call.name);
        EXPECT_NE(call.thread, gui) << call.name;
        // The first call recorded fixes the expected thread, and every later one has to match it.
        if (bridge == 0)
            bridge = call.thread;
        EXPECT_EQ(call.thread, bridge) << call.name;
    }
    EXPECT_EQ(names, (Entries{"PeerStart", "PeerShutdown", "PeerShutdown", "PeerStart"}));
    peer->quit();
    peer->wait();
}

TEST(PeerInterfaceInstance, TwoThreadsAskingAtOnceGetTheSameInstance) {
    std::promise<void> go;
    std::shared_future<void> ready = go.get_future().share();
    // The shared future is captured by copy, so each thread waits on its own copy, and set_value
    // releases both together.
    auto ask = [ready] {
        ready.wait();
        return PeerInterface::GetInstance();
    };
    // The async policy forces a real thread. The default policy may defer the work until get is
    // called, and then both calls could run one after the other on this thread.
    auto first = std::async(std::launch::async, ask);
    auto second = std::async(std::launch::async, ask);
    go.set_value();
    PeerInterface* a = first.get();
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(a, second.get());
    EXPECT_EQ(a, PeerInterface::GetInstance());
}

class PeerInterfaceCache : public clientcachetest::ClientCacheTest {
protected:
    PeerInterfaceCache() { enginestub::Reset(); }
    ~PeerInterfaceCache() override { enginestub::Reset(); }
};

TEST_F(PeerInterfaceCache, ReadsAnswerFalseWithoutARunningEngine) {
    StartConfig();
    Open();
    enginestub::PublishClientCache(_cache.get());  // published, but no engine runs
    // Starts with two items, so the empty list afterwards shows that a refused read clears what
    // the caller passed in.
    std::vector<PeerItem> list(2);
    Stats stats;
    EXPECT_FALSE(PeerInterface::GetInstance()->GetOnlinePeerList(list));
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(PeerInterface::GetInstance()->GetPeerStats(stats));
}

TEST_F(PeerInterfaceCache, TheOnlineListHoldsTheOwnComputerInNameOrder) {
    StartConfig();
    Open();
    // Merged out of alphabetical order, so the sorted result cannot come from the order of
    // insertion. Only alice gets "Study"; the other two get "Den".
    for (const char* name : {"carol", "alice", "bob"})
        Merge({Listed(name, name[0] == 'a' ? "Study" : "Den", 1, 77, 9)});
    // There is no where clause, so all rows get the same 9 and 77 that were passed to Listed.
    Sql("update PEERS set DatabaseRevision = 9, DatabaseSignature = 77");
    enginestub::PublishClientCache(_cache.get());
    ASSERT_TRUE(PeerInterface::GetInstance()->StartPeer());

    // One stale item is put in first; a read that appended instead of replacing would give four
    // entries, not three.
    std::vector<PeerItem> list(1);
    ASSERT_TRUE(PeerInterface::GetInstance()->GetOnlinePeerList(list));
    ASSERT_EQ(list.size(), 3u);
    const std::pair<const char*, const char*> expected[] = {{"alice", "Study"}, {"bob", "Den"}, {"carol", "Den"}};
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i].Id, Id(expected[i].first, expected[i].second));
        EXPECT_EQ(list[i].ScreenName, expected[i].first);
        EXPECT_EQ(list[i].Location, expected[i].second);
        // The cast compares the count as a signed number: 32 bits all set read as -1. The photo
        // and video counts are plain zero instead.
        EXPECT_EQ(static_cast<int32_t>(list[i].SongCount), -1);
        EXPECT_EQ(list[i].PhotoCount, 0u);
        EXPECT_EQ(list[i].VideoCount, 0u);
        EXPECT_EQ(list[i].Completion, 0u);
    }
    Stats stats;
    EXPECT_TRUE(PeerInterface::GetInstance()->GetPeerStats(stats));
}

}  // namespace
