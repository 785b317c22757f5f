// The content cache's cleanup bringing a cache back under its limit, and the
// write queue's throughput, on a real database file in a temporary folder.

#include "ClientCache.h"
#include "ClientContentCache.h"
#include "FriendLinkRequests.h"
#include "TestConfig.h"
#include "VekClock.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

constexpr uint32_t kPeer = 7;
constexpr uint32_t kBlock = 64 * 1024;
constexpr int32_t kNow = 1700000000;
constexpr int32_t kDay = 86400;

// The pattern depends on the index alone and repeats after 256 bytes, so blocks of equal size have
// equal content.
std::unique_ptr<uint8_t[]> Bytes(uint32_t size) {
    auto data = std::make_unique<uint8_t[]>(size);
    for (uint32_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(i * 31 + 7);
    return data;
}

// An opened content cache in a folder of its own, removed afterwards, on a
// pinned clock.
class BenchContentCache {
public:
    explicit BenchContentCache(unsigned long limitMB) {
        char pattern[] = "/tmp/halvane-content-bench-XXXXXX";
        // mkdtemp writes the final name into the array. On failure the name stays empty, and the
        // destructor then removes nothing.
        _folder = mkdtemp(pattern) ? pattern : "";
        TheTestClock().PinWall(kNow);
        // The content cache is given a reference to this one, so it is built second and destroyed
        // first.
        _owner = std::make_unique<ClientCache>(_manager, VekFilePath(_folder.c_str()));
        _cache = std::make_unique<ClientContentCache>(_manager, *_owner, VekFilePath(_folder.c_str()), limitMB);
        _cache->Initialize();
    }
    ~BenchContentCache() {
        // Members would outlive the destructor's body, so both caches are destroyed here, before
        // their folder is deleted.
        _cache.reset();
        _owner.reset();
        TheTestClock().ReleaseWall();
        std::error_code ignored;
        if (!_folder.empty())
            std::filesystem::remove_all(_folder, ignored);
    }
    ClientContentCache& Cache() { return *_cache; }
    // Drains the queue before returning, so the request is handled on this thread while the clock
    // still shows the day the caller pinned.
    void Store(std::unique_ptr<CacheWriteRequest> request) {
        _cache->queueOrDropWriteRequest(std::move(request));
        while (_cache->processNextCacheWriteRequestInQueue()) {
        }
    }

private:
    ScopedTestConfig _config;
    FriendLinkRequests _manager;
    std::string _folder;
    std::unique_ptr<ClientCache> _owner;
    std::unique_ptr<ClientContentCache> _cache;
};

// Raw files of 1 MiB and transcoded files of 512 KiB, used between 2 and 400
// days ago, until the music cache holds 120 % of its limit.
void FillTo120Percent(BenchContentCache& bench, unsigned long limitMB) {
    // Multiplying before dividing keeps the fraction: a limit of 16 gives 20132659 bytes, which
    // the loop passes at file 23 with 19.5 MiB stored.
    const uint64_t target = limitMB * 1024 * 1024 * 12 / 10;
    uint64_t stored = 0;
    for (uint32_t file = 1; stored < target; ++file) {
        // The remainder runs from 0 to 398, giving ages of 2 to 400 days that do not follow the
        // file number: file 10 is 372 days old, file 11 only 10. 37 and 399 share no factor, so no
        // age repeats within 399 files.
        TheTestClock().PinWall(kNow - static_cast<int32_t>(2 + file * 37 % 399) * kDay);
        const bool raw = file % 3 != 0;
        const uint32_t blocks = raw ? 16 : 8;
        for (uint32_t b = 0; b < blocks; ++b) {
            if (raw)
                bench.Store(std::make_unique<RawMusicCacheWriteRequest>(CACHE_WRITE_REQUEST_INSERT, 1, kPeer, file,
                                                                        blocks * kBlock, b * kBlock, kBlock,
                                                                        Bytes(kBlock)));
            else
                bench.Store(std::make_unique<TranscodedMusicCacheWriteRequest>(
                    CACHE_WRITE_REQUEST_INSERT, 2, kPeer, file, 0, b * kBlock, kBlock, Bytes(kBlock)));
        }
        // Each raw block carries the whole file's size, but transcoded blocks do not; their total,
        // 524288, comes with this closing request, which has no data and follows the last block.
        if (!raw)
            bench.Store(std::make_unique<TranscodedMusicCacheWriteRequest>(CACHE_WRITE_REQUEST_CLOSE, 2, kPeer, file,
                                                                           0, 0, blocks * kBlock, nullptr));
        stored += uint64_t{blocks} * kBlock;
    }
    // Without this the clock would stay at the last file's day, and files used more recently would
    // lie in the future.
    TheTestClock().PinWall(kNow);
}

// Cleanup steps, without the 15-second gate, until the music cache is under
// its limit again.
void BM_CleanupFrom120Percent(benchmark::State& state) {
    const auto limitMB = static_cast<unsigned long>(state.range(0));
    int64_t steps = 0;
    std::unique_ptr<BenchContentCache> bench;
    for (auto _ : state) {
        state.PauseTiming();
        // Assigning alone would build the new bench first and then run the old destructor,
        // releasing the global clock the new one had just pinned.
        bench.reset();
        bench = std::make_unique<BenchContentCache>(limitMB);
        FillTo120Percent(*bench, limitMB);
        ClientContentCache& cache = bench->Cache();
        state.ResumeTiming();
        // The cap on steps ends the loop even if cleanup stops making progress; the check after it
        // then reports the failure. The size is in KiB, hence the limit times 1024.
        for (int i = 0; i < 100000 && cache.GetCacheKBytes(XMEDIA_TYPE_MUSIC) >= limitMB * 1024; ++i) {
            cache.RunCleanupStep(XMEDIA_TYPE_MUSIC);
            ++steps;
        }
        if (cache.GetCacheKBytes(XMEDIA_TYPE_MUSIC) >= limitMB * 1024)
            state.SkipWithError("the cleanup did not bring the cache under its limit");
    }
    // Steps add up over all iterations, and kAvgIterations divides them back to a mean per
    // cleanup.
    state.counters["steps"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CleanupFrom120Percent)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3);

// Raw blocks of one file queued and stored one after the other.
void BM_WriteQueueThroughput(benchmark::State& state) {
    const auto blockSize = static_cast<uint32_t>(state.range(0));
    constexpr uint32_t kBlocksPerFile = 64;
    BenchContentCache bench(1024);
    uint32_t file = 0;
    for (auto _ : state) {
        // The cache is kept across iterations, so a fresh file number makes each block a new
        // insert rather than a repeat of a stored one.
        ++file;
        // All 64 requests are queued before any is processed, unlike in Store. Nothing is paused,
        // so the time includes generating the bytes.
        for (uint32_t b = 0; b < kBlocksPerFile; ++b) {
            bench.Cache().queueOrDropWriteRequest(std::make_unique<RawMusicCacheWriteRequest>(
                CACHE_WRITE_REQUEST_INSERT, 1, kPeer, file, kBlocksPerFile * blockSize, b * blockSize, blockSize,
                Bytes(blockSize)));
        }
        while (bench.Cache().processNextCacheWriteRequestInQueue()) {
        }
    }
    // The cast comes first so that the product is computed in 64 bits: at 4 MiB per iteration,
    // 1024 iterations would already overflow 32.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlocksPerFile * blockSize);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlocksPerFile);
}
BENCHMARK(BM_WriteQueueThroughput)->Arg(4096)->Arg(64 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace
