// Applying friends' catalogue deltas and paging through a large cached
// catalogue, on a real database file in a temporary folder.

#include "ClientCacheBenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

using namespace clientcachetest;

constexpr uint32_t kMaxScanDelta = 256;  // the owner's largest delta while catching up

std::unique_ptr<XFileSetDelta> Songs(const Peer& server, uint32_t from, uint32_t to, uint32_t firstId,
                                     uint32_t count, uint32_t current) {
    DeltaParts parts;
    parts.files.reserve(count);
    for (uint32_t id = firstId; id < firstId + count; ++id)
        parts.files.push_back(Song(id));
    return MakeDelta(server, 77, from, to, parts, current);
}

// One delta of `range(0)` songs onto an empty catalogue.
void BM_ApplyOneDelta(benchmark::State& state) {
    const auto count = static_cast<uint32_t>(state.range(0));
    std::unique_ptr<BenchCache> bench;
    for (auto _ : state) {
        state.PauseTiming();
        bench = std::make_unique<BenchCache>();  // the previous one goes untimed
        std::unique_ptr<XFileSetDelta> delta = Songs(bench->bob, 0, 1, 1, count, 1);
        state.ResumeTiming();
        bench->Cache().ReceiveXFileSetDelta(bench->bob, std::move(delta));
    }
    bench.reset();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}
BENCHMARK(BM_ApplyOneDelta)->Arg(256)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

// 100 000 songs fetched as the owner sends them while a friend catches up.
void BM_CatchUpInScanDeltas(benchmark::State& state) {
    constexpr uint32_t kTotal = 100000;
    constexpr uint32_t kDeltas = (kTotal + kMaxScanDelta - 1) / kMaxScanDelta;
    std::unique_ptr<BenchCache> bench;
    for (auto _ : state) {
        state.PauseTiming();
        bench = std::make_unique<BenchCache>();
        state.ResumeTiming();
        for (uint32_t revision = 0; revision < kDeltas; ++revision) {
            state.PauseTiming();
            const uint32_t first = revision * kMaxScanDelta + 1;
            const uint32_t count = std::min(kMaxScanDelta, kTotal + 1 - first);
            std::unique_ptr<XFileSetDelta> delta = Songs(bench->bob, revision, revision + 1, first, count, kDeltas);
            state.ResumeTiming();
            bench->Cache().ReceiveXFileSetDelta(bench->bob, std::move(delta));
        }
    }
    bench.reset();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
}
BENCHMARK(BM_CatchUpInScanDeltas)->Unit(benchmark::kMillisecond)->Iterations(1);

// A page of 20 songs at offset 10 000 of a friend with 50 000.
void BM_PageOfTwentyAtOffsetTenThousand(benchmark::State& state) {
    BenchCache bench;
    bench.Cache().ReceiveXFileSetDelta(bench.bob, Songs(bench.bob, 0, 1, 1, 50000, 1));
    const XPageRequest page(20, 10000);
    XFileList files;
    for (auto _ : state) {
        bench.Cache().GetXFiles(XMEDIA_TYPE_MUSIC, bench.PeerId(), -1, 1, DatabaseSearchCriteria(), files,
                                g_DefaultMusicProfile, &page, "MusicName");
        benchmark::DoNotOptimize(files.size());
        ClientCache::FreeXFileResult(files);
    }
}
BENCHMARK(BM_PageOfTwentyAtOffsetTenThousand)->Unit(benchmark::kMillisecond);

}  // namespace
