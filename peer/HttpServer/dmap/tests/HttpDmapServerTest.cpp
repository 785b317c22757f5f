// The per-friend DMAP server over real sockets on 127.0.0.1, on a real
// catalogue cache holding a friend's catalogue at known revisions.

#include "ClientCacheDeltaSupport.h"
#include "ClientCacheTestSupport.h"
#include "DaapServerList.h"
#include "HttpDmapServer.h"
#include "HttpTestSupport.h"
#include "TraceCapture.h"
#include "VekClock.h"
#include "VekPortC.h"

#include <condition_variable>
#include <chrono>
#include <future>
#include <set>
#include <thread>

namespace {

using namespace clientcachetest;
using namespace httptest;

// Takes what follows the first blank line, and gives an empty string when there is none, so a
// broken answer fails the caller's comparison instead of throwing.
std::string bodyOf(const std::string& answer) {
    const size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

// Writes the number as four bytes, highest first: 200 becomes 00 00 00 C8.
std::string u32(uint32_t value) {
    return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                       static_cast<char>(value)};
}

// Builds the whole expected "/update" body. The outer length 24 counts two inner tags of 12 bytes
// each: a four-byte code, a four-byte length and a four-byte value.
std::string mupd(uint32_t revision) {
    return "mupd" + u32(24) + "mstt" + u32(4) + u32(200) + "musr" + u32(4) + u32(revision);
}

// Holds every wait between two questions to the idle handler until the test
// lets them go, and counts the connections waiting.
class IdleGate {
public:
    // The hook is static and the lambda holds `this`, so the destructor has to take it out again
    // before the gate's memory goes.
    IdleGate() {
        HttpServerCore::SetIdleWaitForTest([this](unsigned, const std::function<bool()>& stopping) {
            std::unique_lock<std::mutex> lock(_mutex);
            ++_waiting;
            _changed.notify_all();
            // Remembering the round on entry ties a waiter to the next Release(); a wait that
            // begins after that one holds until the one following.
            const unsigned round = _round;
            // Nothing signals the condition when the server stops, so the wait wakes every 50 ms
            // to ask stopping() again.
            while (_round == round && !stopping())
                _changed.wait_for(lock, std::chrono::milliseconds(50));
            --_waiting;
            return !stopping();
        });
    }
    ~IdleGate() {
        Release();
        HttpServerCore::SetIdleWaitForTest({});
    }
    void WaitForWaiting(int count) {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [&] { return _waiting >= count; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_round;
        _changed.notify_all();
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    int _waiting = 0;
    unsigned _round = 0;
};

// bob's catalogue: one song per revision from 1 to 10.
class DmapServerTest : public ClientCacheTest {
protected:
    // Deltas build on one another, so the revisions are raised in order; bob ends at 10 with songs
    // 101 to 110.
    void SetUp() override {
        StartConfig();
        Open();
        Merge({Listed("bob", "Den", 3, 77, 10)});
        for (uint32_t r = 1; r <= 10; ++r)
            Raise(r);
        ASSERT_EQ(_cache->GetRevisionByPeerId(bobId), 10);
    }
    void TearDown() override {
        if (server) {
            server->Shutdown();
            server->WaitShutdownCompletion();
            server.reset();
        }
    }
    // Raise(5) sends the step from 4 to 5 with song 105, so the cache must stand at `to - 1`
    // beforehand.
    void Raise(uint32_t to) {
        auto delta = MakeDelta(bob, 77, to - 1, to, Adding({Song(100 + to)}));
        _cache->ReceiveXFileSetDelta(bob, std::move(delta));
    }
    // Port 0 lets the system pick a free port; Ask() reads the real one back through GetPort().
    void Start(int port = 0) {
        server =
            std::make_unique<HttpDmapServer>(*_cache, Content(), port, bob, bobId, false, DMAP_PROTOCOL_DAAP, false);
        ASSERT_TRUE(server->Startup(false));
    }
    std::string Ask(const std::string& path) { return Exchange(server->GetPort(), Get(path)); }

    const Peer bob{"bob", "Den"};
    const uint32_t bobId = Id("bob", "Den");
    std::unique_ptr<HttpDmapServer> server;
};

TEST_F(DmapServerTest, LoginAnswerIsTheThirtyTwoBytes) {
    Start();
    const std::string answer = Ask("/login");
    EXPECT_NE(answer.find("Content-Type: application/x-dmap-tagged"), std::string::npos) << answer;
    EXPECT_NE(answer.find("DAAP-Server: Halvane Media"), std::string::npos) << answer;
    const std::string body = bodyOf(answer);
    // An 8-byte "mlog" header, 12 bytes of "mstt" and 12 of "mlid" make 32; the session id fills
    // the last four, from offset 28.
    ASSERT_EQ(body.size(), 32u);
    EXPECT_EQ(body.substr(0, 20), "mlog" + u32(24) + "mstt" + u32(4) + u32(200));
    EXPECT_EQ(body.substr(20, 8), "mlid" + u32(4));
    EXPECT_EQ(server->GetSessions().Count(), 1u);
}

// Bytes too short give an empty string, which the thread test below leaves out of its set, so a
// failed login shows as fewer than 1000 ids.
std::string u32At(const std::string& bytes, size_t at) { return bytes.size() >= at + 4 ? bytes.substr(at, 4) : ""; }

// Logins on many connections at once all get ids of their own.
TEST_F(DmapServerTest, ThousandLoginsFromEightThreadsGetDistinctIds) {
    Start();
    std::vector<std::vector<std::string>> perThread(8);
    std::vector<std::thread> threads;
    // Each thread appends to its own vector and the results are read after the joins, so no lock
    // is needed. 8 threads with 125 logins each make 1000.
    for (auto& ids : perThread)
        threads.emplace_back([this, &ids] {
            for (int i = 0; i < 125; ++i)
                ids.push_back(u32At(bodyOf(Ask("/login")), 28));
        });
    for (auto& thread : threads)
        thread.join();
    std::set<std::string> all;
    for (const auto& ids : perThread)
        for (const std::string& id : ids)
            if (id.size() == 4)
                all.insert(id);
    EXPECT_EQ(all.size(), 1000u);
    EXPECT_EQ(server->GetSessions().Count(), 1000u);
}

TEST_F(DmapServerTest, LogoutRemovesTheSession) {
    Start();
    const std::string body = bodyOf(Ask("/login"));
    ASSERT_EQ(body.size(), 32u);
    // Each byte goes through uint8_t first: a char of 0x80 or more may be negative and would
    // otherwise spread ones over the higher bits.
    const uint32_t id = (uint32_t(uint8_t(body[28])) << 24) | (uint32_t(uint8_t(body[29])) << 16) |
                        (uint32_t(uint8_t(body[30])) << 8) | uint8_t(body[31]);
    // Without a session id: the default answer, nothing removed.
    EXPECT_EQ(Ask("/logout").substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(server->GetSessions().Count(), 1u);
    TraceCapture traces;
    const std::string answer = Ask("/logout?sessionId=" + std::to_string(id));
    EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 204 OK") << answer;
    EXPECT_EQ(server->GetSessions().Count(), 0u);
    EXPECT_TRUE(traces.Contains("DAAP LOGOUT: session " + std::to_string(id) + " normally logout"));
}

TEST_F(DmapServerTest, UpdateStepsThePlayerThenWaits) {
    IdleGate gate;
    Start();
    // With the cache at 10 a player at 5 is taken to 9 first, and only its next question brings it
    // to 10.
    EXPECT_EQ(bodyOf(Ask("/update?revision-number=5")), mupd(9));
    EXPECT_EQ(bodyOf(Ask("/update?revision-number=9")), mupd(10));

    // Two players at 10 wait; one answered at once meanwhile does not stop them.
    auto first = std::async(std::launch::async, [&] { return Ask("/update?revision-number=10"); });
    auto second = std::async(std::launch::async, [&] { return Ask("/update?revision-number=10"); });
    // Both questions must be held before the catalogue changes; otherwise one could be answered at
    // once and the wait would go untested.
    gate.WaitForWaiting(2);
    EXPECT_EQ(bodyOf(Ask("/update?revision-number=3")), mupd(9));
    // Both revisions arrive before the release, so the waiting players go from 10 straight to 12.
    Raise(11);
    Raise(12);
    gate.Release();
    EXPECT_EQ(bodyOf(first.get()), mupd(12));
    EXPECT_EQ(bodyOf(second.get()), mupd(12));
}

// A player that holds nothing yet (no revision, or 1) is given the whole
// library at once, however many songs the latest revisions added; one that
// holds a revision is still moved on in steps.
TEST_F(DmapServerTest, FirstUpdateGivesTheWholeLibrary) {
    // Revision 11 alone adds 44 songs more than AdditionMax().
    std::vector<XFile> many;
    for (uint32_t id = 1000; id < 1000 + HttpDmapServer::AdditionMax() + 44; ++id)
        many.push_back(Song(id));
    _cache->ReceiveXFileSetDelta(bob, MakeDelta(bob, 77, 10, 11, Adding(many)));
    Raise(12);
    ASSERT_EQ(_cache->GetRevisionByPeerId(bobId), 12);
    Start();
    for (const char* first : {"/update", "/update?revision-number=1", "/update?revision-number=0"})
        EXPECT_EQ(bodyOf(Ask(first)), mupd(12)) << first;
    // The step from 5 ends at 10, the revision just before the large one.
    EXPECT_EQ(bodyOf(Ask("/update?revision-number=5")), mupd(10));
}

TEST_F(DmapServerTest, OfflineGrace) {
    Start();
    // The first question starts the offline period at 1000. At 16000 exactly 15000 have passed,
    // which is not yet enough; 16001 is the first value beyond it.
    TheTestClock().FreezeSteadyAt(1000);
    EXPECT_FALSE(server->WasInactiveLongEnoughToShutdown());
    TheTestClock().FreezeSteadyAt(16000);
    EXPECT_FALSE(server->WasInactiveLongEnoughToShutdown());
    TheTestClock().FreezeSteadyAt(16001);
    EXPECT_TRUE(server->WasInactiveLongEnoughToShutdown());
    // Back online: the next offline period counts anew.
    TraceCapture traces;
    server->SetPeerIsOnline();
    EXPECT_TRUE(traces.Contains("Peer went back online before HttpDmapServer has shutdown."));
    // This question starts a new period at 16001, so 31001 is again exactly 15000 later and still
    // within the grace.
    EXPECT_FALSE(server->WasInactiveLongEnoughToShutdown());
    TheTestClock().FreezeSteadyAt(31001);
    EXPECT_FALSE(server->WasInactiveLongEnoughToShutdown());
    TheTestClock().ReleaseSteady();
}

TEST_F(DmapServerTest, TakenPortRetriesOnAnyAndLocation) {
    Start();
    const uint16_t taken = server->GetPort();
    TraceCapture traces;
    HttpDmapServer other(*_cache, Content(), taken, bob, bobId, true, DMAP_PROTOCOL_DPAP, true);
    ASSERT_TRUE(other.Startup(false));
    EXPECT_TRUE(traces.Contains("Could not initialize HttpDmapServer using pre-determined port, re-trying"));
    EXPECT_NE(other.GetPort(), taken);
    ASSERT_NE(other.GetDnssdClientProcessor(), nullptr);
    EXPECT_EQ(other.GetDnssdClientProcessor()->GetPort(), other.GetPort());
    EXPECT_EQ(other.GetDnssdClientProcessor()->GetProtocol(), DMAP_PROTOCOL_DPAP);
    DaapServer location;
    other.GetDaapServerLocation(location);
    EXPECT_EQ(location.name, "bob - Den");
    EXPECT_EQ(location.host, "127.0.0.1");
    EXPECT_EQ(location.port, other.GetPort());
    EXPECT_EQ(other.GetClientRule(), HttpClientRule::kOwnAddress);
    // TearDown() knows only the fixture's server, so this local one is stopped here, before its
    // destructor runs.
    other.Shutdown();
    other.WaitShutdownCompletion();
}

}  // namespace
