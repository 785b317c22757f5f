// Browsing a large cached catalogue: artist, album and genre listings and
// counts over 50 000 songs, and map cells over 20 000 photos.

#include "ClientCacheBenchSupport.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using namespace clientcachetest;

// 50 000 songs by 2 000 artists, each album of 10 songs, 40 genres.
std::unique_ptr<XFileSetDelta> Library(const Peer& server) {
    DeltaParts parts;
    for (uint32_t id = 1; id <= 50000; ++id) {
        XFile song = Song(id);
        // Both spellings occur for each number, since 2000 is no multiple of 3: song 3 is by "The
        // Artist 3", song 2003 by "Artist 3".
        song.music->artist = (id % 3 == 0 ? "The Artist " : "Artist ") + std::to_string(id % 2000);
        // Integer division puts ids 10 to 19 in "Album 1". Ids start at 1, so "Album 0" gets nine
        // songs and "Album 5000" just the last one. The songs of one album all have different
        // artists.
        song.music->album = "Album " + std::to_string(id / 10);
        song.music->genre = "Genre " + std::to_string(id % 40);
        parts.files.push_back(std::move(song));
    }
    return MakeDelta(server, 77, 0, 1, parts);
}

// 20 000 photos spread over the globe, a tenth without a position.
std::unique_ptr<XFileSetDelta> Photos(const Peer& server) {
    DeltaParts parts;
    for (uint32_t id = 1; id <= 20000; ++id) {
        XFile photo = Photo(id);
        const bool placed = id % 10 != 0;
        // The remainder is cast to signed before the offset is subtracted, so the result can go
        // negative: photo 1 gets -84992081, about -85 degrees. No product reaches 170000000 here,
        // so latitude climbs steadily with the id to about 73 degrees.
        photo.photo->latitude = placed ? static_cast<int32_t>((id * 7919u) % 170000000u) - 85000000 : -1;
        // These products do pass 360000000, so longitude circles the globe several times; the
        // largest, about 2.09 billion, still fits in 32 unsigned bits.
        photo.photo->longitude = placed ? static_cast<int32_t>((id * 104729u) % 360000000u) - 180000000 : -1;
        parts.files.push_back(std::move(photo));
    }
    return MakeDelta(server, 77, 0, 1, parts);
}

class MusicLibrary : public benchmark::Fixture {
public:
    // Runs before each run of a benchmark, outside its timed loop, so applying the 50 000-song
    // delta is not measured.
    void SetUp(const benchmark::State&) override {
        bench = std::make_unique<BenchCache>();
        bench->Cache().ReceiveXFileSetDelta(bench->bob, Library(bench->bob));
    }
    // The old cache must be gone before the next SetUp: BenchCache's destructor clears the global
    // AccountManager instance, which would otherwise wipe the one a newer BenchCache had just set.
    void TearDown(const benchmark::State&) override { bench.reset(); }
    std::unique_ptr<BenchCache> bench;
    const DatabaseSearchCriteria none;
    const XPageRequest page{50, 0};
};

BENCHMARK_DEFINE_F(MusicLibrary, Artists)(benchmark::State& state) {
    // The page limits the request to the first 50 entries, whereas the count benchmarks pass none.
    // DoNotOptimize keeps the call from being optimised away.
    for (auto _ : state)
        benchmark::DoNotOptimize(bench->Cache().GetMusicArtists(bench->PeerId(), none, 1, g_DefaultMusicProfile, &page));
}
BENCHMARK_DEFINE_F(MusicLibrary, ArtistsCount)(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(bench->Cache().GetMusicArtistsCount(bench->PeerId(), none, 1, g_DefaultMusicProfile));
}
BENCHMARK_DEFINE_F(MusicLibrary, Albums)(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(bench->Cache().GetMusicAlbums(bench->PeerId(), none, 1, g_DefaultMusicProfile, &page));
}
BENCHMARK_DEFINE_F(MusicLibrary, AlbumsCount)(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(bench->Cache().GetMusicAlbumsCount(bench->PeerId(), none, 1, g_DefaultMusicProfile));
}
BENCHMARK_DEFINE_F(MusicLibrary, Genres)(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(bench->Cache().GetMusicGenres(bench->PeerId(), none, 1, g_DefaultMusicProfile, &page));
}
BENCHMARK_DEFINE_F(MusicLibrary, GenresCount)(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(bench->Cache().GetMusicGenresCount(bench->PeerId(), 1, g_DefaultMusicProfile));
}
BENCHMARK_REGISTER_F(MusicLibrary, Artists)->Unit(benchmark::kMillisecond);
BENCHMARK_REGISTER_F(MusicLibrary, ArtistsCount)->Unit(benchmark::kMillisecond);
BENCHMARK_REGISTER_F(MusicLibrary, Albums)->Unit(benchmark::kMillisecond);
BENCHMARK_REGISTER_F(MusicLibrary, AlbumsCount)->Unit(benchmark::kMillisecond);
BENCHMARK_REGISTER_F(MusicLibrary, Genres)->Unit(benchmark::kMillisecond);
BENCHMARK_REGISTER_F(MusicLibrary, GenresCount)->Unit(benchmark::kMillisecond);

// Cells of `range(0)` millionths of a degree over the whole globe.
void BM_GeoClusters(benchmark::State& state) {
    BenchCache bench;
    bench.Cache().ReceiveXFileSetDelta(bench.bob, Photos(bench.bob));
    const XPhotoProfile& profile = g_DefaultPhotoProfile[XPHOTO_LARGE_IMAGE];
    size_t cells = 0;
    for (auto _ : state) {
        // The box spans the whole globe in millionths of a degree. The -1 of unplaced photos lies
        // inside it too, so the bounds alone do not leave those out.
        auto clusters = bench.Cache().GetPhotoGeoClusters(bench.PeerId(), 1, profile, -90000000, -180000000,
                                                          90000000, 180000000, static_cast<int>(state.range(0)));
        // A null result counts as no cells. The catalogue does not change between iterations, so
        // the last count stands for the run.
        cells = clusters ? clusters->size() : 0;
    }
    state.counters["cells"] = static_cast<double>(cells);
}
BENCHMARK(BM_GeoClusters)->Arg(0)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);

}  // namespace
