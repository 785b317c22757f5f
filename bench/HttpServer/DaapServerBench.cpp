// The DAAP server's largest answers over 127.0.0.1 for a friend catalogue of
// 50 000 songs: the song listing with every field a player can ask for (time
// and peak resident size), and the container listing after the server was
// idle, whose time is mostly the pacer's wait (reported, not judged).

#include "ClientCacheBenchSupport.h"
#include "HttpDaapServer.h"
#include "HttpTestSupport.h"
#include "PeakResidentSize.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace clientcachetest;

constexpr uint32_t kSongs = 50000;

const char* const kAllSongFields =
    "dmap.itemkind,daap.songdatakind,dmap.itemname,dmap.itemid,daap.songalbum,daap.songartist,"
    "daap.songalbumartist,daap.songbitrate,daap.songbeatsperminute,daap.songcomment,daap.songcompilation,"
    "daap.songcomposer,daap.songdateadded,daap.songdatemodified,daap.songdisccount,daap.songdiscnumber,"
    "daap.songdisabled,daap.songformat,daap.songgenre,daap.songdescription,daap.songrelativevolume,"
    "daap.songsamplerate,daap.songsize,daap.songstarttime,daap.songstoptime,daap.songtime,daap.songtrackcount,"
    "daap.songtracknumber,daap.songuserrating,daap.songyear,daap.songdataurl";

std::unique_ptr<XFileSetDelta> Library(const Peer& server) {
    DeltaParts parts;
    for (uint32_t id = 1; id <= kSongs; ++id) {
        XFile song = Song(id);
        song.music->artist = "Artist " + std::to_string(id % 2000);
        song.music->album = "Album " + std::to_string(id / 10);
        song.music->genre = "Genre " + std::to_string(id % 40);
        parts.files.push_back(std::move(song));
    }
    return MakeDelta(server, 77, 0, 1, parts);
}

class FriendCatalogue : public benchmark::Fixture {
public:
    void SetUp(const benchmark::State&) override {
        bench = std::make_unique<BenchCache>();
        bench->Cache().ReceiveXFileSetDelta(bench->bob, Library(bench->bob));
        server = std::make_unique<HttpDaapServer>(bench->Cache(), 0, bench->bob, bench->PeerId(), false);
        server->Startup(false);
    }
    void TearDown(const benchmark::State&) override {
        server->Shutdown();
        server->WaitShutdownCompletion();
        server.reset();
        bench.reset();
    }
    std::string Ask(const std::string& path) {
        return httptest::Exchange(server->GetPort(), httptest::Get(path), 600000);
    }

    std::unique_ptr<BenchCache> bench;
    std::unique_ptr<HttpDaapServer> server;
};

BENCHMARK_DEFINE_F(FriendCatalogue, SongsWithEveryField)(benchmark::State& state) {
    const std::string path = std::string("/databases/1/items?revision-number=1&meta=") + kAllSongFields;
    size_t bytes = 0;
    StartNewResidentPeak();
    const long before = PeakResidentKb();
    for (auto _ : state)
        bytes = Ask(path).size();
    state.counters["answer_bytes"] = static_cast<double>(bytes);
    state.counters["peak_rss_kb"] = static_cast<double>(PeakResidentKb());
    state.counters["peak_rss_growth_kb"] = static_cast<double>(PeakResidentKb() - before);
}
BENCHMARK_REGISTER_F(FriendCatalogue, SongsWithEveryField)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_DEFINE_F(FriendCatalogue, SongsWithTheIdOnly)(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(Ask("/databases/1/items?revision-number=1&meta=dmap.itemid"));
}
BENCHMARK_REGISTER_F(FriendCatalogue, SongsWithTheIdOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

// Each iteration first leaves the server idle for 200 ms (not timed): the
// pacer then holds the answer for up to a second.
BENCHMARK_DEFINE_F(FriendCatalogue, ContainersAfterAnIdleMoment)(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        state.ResumeTiming();
        benchmark::DoNotOptimize(Ask("/databases/1/containers?revision-number=1"));
    }
}
BENCHMARK_REGISTER_F(FriendCatalogue, ContainersAfterAnIdleMoment)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// Its own main: the test support it borrows brings a test runner's.
BENCHMARK_MAIN();
