// A hundred photo viewers long-polling "/xml/getpeers" at once over
// 127.0.0.1: what holding them costs the process in CPU. Each poll sleeps in
// the shutdown-aware way of the real wait, with its 5 s step scaled down to
// kStep so that a run takes seconds; after kSteps steps of every poll a
// friend's revision changes and all of them answer.
//
// Counters: "threads_held" (threads added while the polls sleep),
// "hold_cpu_percent" (the process's CPU time over the wall time while they
// sleep, in percent of one core, and "hold_cpu_percent_at_5s", the same
// for the real step, as the polls look once a step), "cpu_us_per_check" (the process's CPU time
// of the whole run over every look at the friends' signature) and
// "cpu_ms_per_poll".

#include "../../peer/Core/tests/ClientCacheDeltaSupport.h"
#include "HttpAppServer.h"
#include "HttpXmlRequestHandlers.h"
#include "LoopbackSockets.h"
#include "StreamingTestSupport.h"
#include "ThreadSyncHelpers.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <unistd.h>

using namespace streamtest;

namespace {

constexpr size_t kPolls = 100;
constexpr size_t kSteps = 20;
constexpr std::chrono::milliseconds kStep(50);

double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// The polls' wait: counts the steps and sleeps until the step is over or
// the run ends.
class SteppedWait {
public:
    void Step() {
        std::unique_lock<std::mutex> lock(_mutex);
        ++_steps;
        _changed.notify_all();
        _changed.wait_for(lock, kStep, [this] { return _ended; });
    }
    void Begin() {
        std::lock_guard<std::mutex> lock(_mutex);
        _steps = 0;
        _ended = false;
    }
    void End() {
        std::lock_guard<std::mutex> lock(_mutex);
        _ended = true;
        _changed.notify_all();
    }
    // False when the steps did not come within a minute (a broken server).
    bool WaitForSteps(size_t steps) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::minutes(1), [&] { return _steps >= steps; });
    }
    size_t Steps() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _steps;
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    size_t _steps = 0;
    bool _ended = false;
};

// The friend bob with photos in a real catalogue cache, and the web API over it.
class PhotoFriend {
public:
    PhotoFriend() {
        AccountManager::_sInstance = &_account;
        _cache = std::make_unique<StreamingCache>(_link, VekFilePath(_folder.Path()));
        _ok = _cache->Initialize();
        ListBob(*_cache);
        std::vector<XFile> photos;
        for (uint32_t id = 1; id <= 50; ++id)
            photos.push_back(clientcachetest::Photo(id));
        _revision = 5;
        _cache->ReceiveXFileSetDelta(_bob, clientcachetest::MakeDelta(_bob, 77, 0, _revision, clientcachetest::Adding(photos)));
        _app = std::make_unique<HttpAppServer>(*_cache, *_cache->GetClientContentCache(), 0);
        _ok = _ok && _app->InitializeHttpServer();
    }
    ~PhotoFriend() {
        _app.reset();
        _cache.reset();
        AccountManager::_sInstance = nullptr;
    }
    bool Ok() const { return _ok; }
    uint16_t Port() const { return _app->GetPort(); }
    std::string Signature() { return HttpXmlGetPeersRequestHandler::Signature(*_cache); }
    // One more photo: bob's revision moves on.
    void Change() {
        const int32_t from = _revision++;
        _cache->ReceiveXFileSetDelta(_bob, clientcachetest::MakeDelta(_bob, 77, from, _revision,
                                                                      clientcachetest::Adding({clientcachetest::Photo(100 + _revision)})));
    }

private:
    ScopedTestConfig _config;
    AccountManager _account;
    TempFolder _folder{"halvane-longpoll-bench"};
    FriendLink _link;
    std::unique_ptr<StreamingCache> _cache;
    std::unique_ptr<HttpAppServer> _app;
    const Peer _bob{"bob", "Den"};
    int32_t _revision = 0;
    bool _ok = false;
};

void BM_HundredLongPolls(benchmark::State& state) {
    PhotoFriend peers;
    if (!peers.Ok()) {
        state.SkipWithError("the catalogue cache or the server could not be started");
        return;
    }
    SteppedWait wait;
    HttpXmlGetPeersRequestHandler::SetWaitForTest([&](ClientCache&, long) { wait.Step(); });
    double holdCpu = 0, holdWall = 0, runCpu = 0;
    long held = 0;
    size_t checks = 0;
    for (auto _ : state) {
        wait.Begin();
        const long before = ProcessThreadCount();
        const double cpuStart = ProcessCpuSeconds();
        const std::string request = "GET /xml/getpeers?peerArraySignature=" + peers.Signature() +
                                    "&changeWait=120 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        std::vector<int> sockets;
        for (size_t i = 0; i < kPolls; ++i) {
            const int fd = ConnectLoopback(peers.Port());
            if (fd >= 0 && SendAllBytes(fd, request))
                sockets.push_back(fd);
            else if (fd >= 0)
                close(fd);
        }
        bool ok = sockets.size() == kPolls && wait.WaitForSteps(kPolls);
        const double holdCpuStart = ProcessCpuSeconds();
        const auto holdStart = std::chrono::steady_clock::now();
        held = std::max(held, ProcessThreadCount() - before);
        ok = ok && wait.WaitForSteps(kPolls * kSteps);
        holdCpu += ProcessCpuSeconds() - holdCpuStart;
        holdWall += std::chrono::duration<double>(std::chrono::steady_clock::now() - holdStart).count();
        peers.Change();
        const size_t steps = wait.Steps();
        wait.End();
        size_t answered = 0;
        for (int fd : sockets) {
            const std::string answer = ReadUntilClosed(fd, 60000);
            answered += answer.compare(0, 15, "HTTP/1.1 200 OK") == 0 ? 1 : 0;
            close(fd);
        }
        runCpu += ProcessCpuSeconds() - cpuStart;
        // Each poll looks once more than it waited.
        checks += steps + kPolls;
        if (!ok || answered != kPolls)
            state.SkipWithError("a long poll was not held or not answered");
    }
    HttpXmlGetPeersRequestHandler::SetWaitForTest(nullptr);
    state.counters["threads_held"] = static_cast<double>(held);
    state.counters["hold_cpu_percent"] = holdWall > 0 ? 100.0 * holdCpu / holdWall : 0;
    const double scale = std::chrono::duration<double>(kStep).count() / 5.0;
    state.counters["hold_cpu_percent_at_5s"] = holdWall > 0 ? scale * 100.0 * holdCpu / holdWall : 0;
    state.counters["cpu_us_per_check"] = checks ? 1e6 * runCpu / static_cast<double>(checks) : 0;
    state.counters["cpu_ms_per_poll"] = 1e3 * runCpu / static_cast<double>(state.iterations() * kPolls);
}
BENCHMARK(BM_HundredLongPolls)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

// Its own main: the test support it borrows brings a test runner's.
BENCHMARK_MAIN();
