// Plays of friends' files served from the content cache's stores: throughput
// for one and for ten plays at once, and how long a second play waits to be
// accepted while the thread serving the stores is held by a stalled player
// (the stores are written to the player's stream under the cache mutex).

#include "ClientCache.h"
#include "ContentDeliveryTestSupport.h"
#include "TestConfig.h"
#include "VekClock.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace deliverytest;

namespace {

constexpr uint32_t kPeer = 7;
constexpr uint32_t kFileSize = 4 * 1024 * 1024;
constexpr int32_t kNow = 1700000000;

class BenchDelivery {
public:
    explicit BenchDelivery(uint32_t files) {
        char pattern[] = "/tmp/halvane-delivery-bench-XXXXXX";
        _folder = mkdtemp(pattern) ? pattern : "";
        TheTestClock().PinWall(kNow);
        _owner = std::make_unique<ClientCache>(_manager, VekFilePath(_folder.c_str()));
        _cache = std::make_unique<DeliveryCache>(_manager, *_owner, VekFilePath(_folder.c_str()), 4096);
        _cache->Initialize();
        _cache->ids = {{"friend", kPeer}};
        _cache->SetOnline(kPeer, true);
        const std::string track = Source(kFileSize);
        for (uint32_t file = 1; file <= files; ++file) {
            auto data = std::make_unique<uint8_t[]>(kFileSize);
            std::copy(track.begin(), track.end(), data.get());
            _cache->queueOrDropWriteRequest(std::make_unique<RawMusicCacheWriteRequest>(
                CACHE_WRITE_REQUEST_INSERT, 1, kPeer, file, kFileSize, 0, kFileSize, std::move(data)));
            while (_cache->processNextCacheWriteRequestInQueue()) {
            }
        }
    }
    ~BenchDelivery() {
        _cache.reset();
        _owner.reset();
        TheTestClock().ReleaseWall();
        std::error_code ignored;
        if (!_folder.empty())
            std::filesystem::remove_all(_folder, ignored);
    }
    std::shared_ptr<Sink> Play(uint32_t file) {
        auto sink = std::make_shared<Sink>();
        std::unique_ptr<CacheOutputStream> stream = std::make_unique<MemoryOutputStream>(sink);
        XFile record = MusicFile(file, kFileSize);
        if (!_cache->AsyncWriteXFileToOutputStream(stream, kPeer, _peer, record, false, _profile, 0, 0))
            return nullptr;
        return sink;
    }
    DeliveryCache& Cache() { return *_cache; }

private:
    ScopedTestConfig _config;
    FileRequestManager _manager;
    std::string _folder;
    std::unique_ptr<ClientCache> _owner;
    std::unique_ptr<DeliveryCache> _cache;
    const Peer _peer{"friend", "Study"};
    XMusicProfile _profile;
};

void BM_ServeFromStores(benchmark::State& state) {
    const auto plays = static_cast<uint32_t>(state.range(0));
    BenchDelivery bench(plays);
    for (auto _ : state) {
        std::vector<std::shared_ptr<Sink>> sinks;
        for (uint32_t file = 1; file <= plays; ++file)
            sinks.push_back(bench.Play(file));
        while (bench.Cache().processCacheReadRequests()) {
        }
        for (const auto& sink : sinks)
            if (!sink || sink->Bytes().size() != kFileSize)
                state.SkipWithError("a play was not served whole");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * plays * kFileSize);
}
BENCHMARK(BM_ServeFromStores)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// A second play's acceptance while the thread serving the stores is held
// inside a stalled player's write: the stores are written to the player's
// stream under the cache mutex, so the second play waits for the stall to
// end. The stall is ended 20 ms after the second play was started; only
// that call is timed, and only once the server is known to be held.
void BM_SecondPlayWhilePlayerStalled(benchmark::State& state) {
    constexpr auto kStall = std::chrono::milliseconds(20);
    BenchDelivery bench(2);
    for (auto _ : state) {
        std::shared_ptr<Sink> stalled = bench.Play(1);
        if (!stalled) {
            state.SkipWithError("first play refused");
            break;
        }
        stalled->Stall(true);
        std::thread server([&] {
            while (bench.Cache().processCacheReadRequests()) {
            }
        });
        stalled->WaitUntilBlocked();
        std::thread release([&] {
            std::this_thread::sleep_for(kStall);
            stalled->Stall(false);
        });
        const auto start = std::chrono::steady_clock::now();
        std::shared_ptr<Sink> second = bench.Play(2);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        release.join();
        server.join();
        while (bench.Cache().processCacheReadRequests()) {
        }
        if (!second || second->Bytes().size() != kFileSize || stalled->Bytes().size() != kFileSize)
            state.SkipWithError("a play was not served whole");
    }
}
BENCHMARK(BM_SecondPlayWhilePlayerStalled)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
