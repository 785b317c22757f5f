// The DAAP server's largest answers over 127.0.0.1 for a friend catalogue of
// 50 000 songs: the song listing with every field a player can ask for (time
// and peak resident size), the time to its first byte, the longest wait of
// another request while it is being made, and the container listing after
// the server was idle, whose time is mostly the pacer's wait (reported, not
// judged). Then the listing a desktop player asks for first (23 fields, as
// tests/e2e/daap_first_look.py asks) of a friend's 10 000 songs: the time to
// its first body byte and to its whole (the anchors' "its listing, 23 fields"
// rows, without the friends' world they need root for).

#include "ClientCacheBenchSupport.h"
#include "HttpDaapServer.h"
#include "HttpTestSupport.h"
#include "PeakResidentSize.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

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

// A friend's catalogue in a cache of its own and the friend's DAAP server
// over it; each fixture fills the catalogue before the server starts.
class DaapServerFixture : public benchmark::Fixture {
public:
    void TearDown(const benchmark::State&) override {
        server->Shutdown();
        server->WaitShutdownCompletion();
        server.reset();
        bench.reset();
    }

protected:
    void StartServer() {
        server =
            std::make_unique<HttpDaapServer>(bench->Cache(), bench->Content(), 0, bench->bob, bench->PeerId(), false);
        server->Startup(false);
    }

    std::unique_ptr<BenchCache> bench;
    std::unique_ptr<HttpDaapServer> server;
};

class FriendCatalogue : public DaapServerFixture {
public:
    void SetUp(const benchmark::State&) override {
        bench = std::make_unique<BenchCache>();
        bench->Cache().ReceiveXFileSetDelta(bench->bob, Library(bench->bob));
        StartServer();
    }
    std::string Ask(const std::string& path) {
        return httptest::Exchange(server->GetPort(), httptest::Get(path), 600000);
    }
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

// The time from the request to the first byte of the answer (manual time),
// the rest read and dropped.
BENCHMARK_DEFINE_F(FriendCatalogue, SongsFirstByte)(benchmark::State& state) {
    const std::string request =
        httptest::Get(std::string("/databases/1/items?revision-number=1&meta=") + kAllSongFields);
    for (auto _ : state) {
        const int fd = ConnectLoopback(server->GetPort());
        if (fd < 0) {
            state.SkipWithError("no connection");
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        SendAllBytes(fd, request);
        pollfd readable{fd, POLLIN, 0};
        const bool answered = poll(&readable, 1, 600000) == 1;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        const size_t bytes = ReadUntilClosed(fd, 600000).size();
        close(fd);
        if (!answered || bytes == 0)
            state.SkipWithError("no answer");
    }
}
BENCHMARK_REGISTER_F(FriendCatalogue, SongsFirstByte)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// "/server-info" asked while another connection's whole song listing is being
// made: the longest of its answers (manual time), to compare with the idle
// server's.
BENCHMARK_DEFINE_F(FriendCatalogue, OtherRequestDuringSongs)(benchmark::State& state) {
    const std::string listing = std::string("/databases/1/items?revision-number=1&meta=") + kAllSongFields;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::thread big([&] {
            Ask(listing);
            done = true;
        });
        double longest = 0;
        int asked = 0;
        // Bounded in count; the listing is over long before the bound.
        while (!done && asked < 1000) {
            const auto start = std::chrono::steady_clock::now();
            const std::string answer = Ask("/server-info");
            longest = std::max(longest,
                               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            ++asked;
            if (answer.compare(0, 12, "HTTP/1.1 200") != 0)
                state.SkipWithError("server-info was not answered");
        }
        big.join();
        state.SetIterationTime(longest);
        state.counters["asked"] = asked;
    }
}
BENCHMARK_REGISTER_F(FriendCatalogue, OtherRequestDuringSongs)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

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

constexpr uint32_t kPlayerSongs = 10000;

// The fields a desktop player asks for in its song listing
// (tests/e2e/daap_first_look.py).
const char* const kDesktopPlayerFields =
    "dmap.itemkind,dmap.itemid,dmap.itemname,dmap.persistentid,daap.songalbum,daap.songartist,"
    "daap.songalbumartist,daap.songbitrate,daap.songcompilation,daap.songcomposer,daap.songdateadded,"
    "daap.songdatemodified,daap.songdisccount,daap.songdiscnumber,daap.songformat,daap.songgenre,"
    "daap.songsamplerate,daap.songsize,daap.songtime,daap.songtrackcount,daap.songtracknumber,"
    "daap.songyear,daap.songdatakind";

// A library as players see them: albums of 10 songs, artists, album artists,
// composers and genres repeated, some names beyond ASCII, a few songs the
// player needs converted; delivered in 20 deltas of 500 songs.
class PlayerLibrary : public DaapServerFixture {
public:
    void SetUp(const benchmark::State&) override {
        bench = std::make_unique<BenchCache>();
        static const char* const kArtists[] = {"Sigur Rós", "Beyoncé", "Mötley Crüe", "Björk", "Radiohead",
                                               "坂本龍一", "The National", "Ólafur Arnalds"};
        constexpr uint32_t kPerDelta = 500;
        for (uint32_t revision = 0; revision < kPlayerSongs / kPerDelta; ++revision) {
            DeltaParts parts;
            for (uint32_t id = revision * kPerDelta + 1; id <= (revision + 1) * kPerDelta; ++id) {
                XFile song = id % 50 == 0 ? Song(id, FILETYPE_FLAC, 900, XFILE_TRANSCODING_EXPECTED) : Song(id);
                XMusic& music = *song.music;
                const std::string artist = std::string(kArtists[id % 8]) + " " + std::to_string(id % 700);
                music.name = "Track " + std::to_string(id) + " of the album";
                music.album = "Album " + std::to_string(id / 10);
                music.artist = artist;
                music.albumartist = id % 3 == 0 ? artist : std::string();
                music.composer = id % 4 == 0 ? "Composer " + std::to_string(id % 300) : std::string();
                music.genre = "Genre " + std::to_string(id % 40);
                music.samplerate = 44100;
                music.year = static_cast<uint16_t>(1960 + id % 60);
                music.tracknumber = static_cast<uint16_t>(id % 10 + 1);
                music.trackcount = 10;
                parts.files.push_back(std::move(song));
            }
            bench->Cache().ReceiveXFileSetDelta(bench->bob,
                                                MakeDelta(bench->bob, 77, revision, revision + 1, parts));
        }
        StartServer();
    }
};

double Milliseconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One whole answer of a keep-alive connection, read by its Content-Length.
bool ReadAnswer(int fd, std::string& answer) {
    answer.clear();
    char buffer[65536];
    size_t end = std::string::npos;
    size_t length = 0;
    for (;;) {
        if (end == std::string::npos) {
            end = answer.find("\r\n\r\n");
            if (end != std::string::npos) {
                const size_t at = answer.find("Content-Length: ");
                if (at == std::string::npos || at > end)
                    return false;
                length = std::stoul(answer.substr(at + 16));
            }
        }
        if (end != std::string::npos && answer.size() >= end + 4 + length)
            return true;
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, 60000) != 1)
            return false;
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        answer.append(buffer, static_cast<size_t>(got));
    }
}

// The time to the first byte of the body (manual time), as a player's
// decoder first sees the listing; the whole answer's time and the time to
// its first byte (the head's) as counters, medians of the iterations. As a
// player asks: on a connection that already carried an answer (the system
// then acknowledges what arrives no longer at once, but later or with the
// next bytes the client sends).
BENCHMARK_DEFINE_F(PlayerLibrary, DesktopPlayerListing10000Songs)(benchmark::State& state) {
    const std::string request = httptest::Get(
        "/databases/1/items?revision-number=20&delta=0&type=music&meta=" + std::string(kDesktopPlayerFields),
        "User-Agent: VLC/3.0.18 LibVLC/3.0.18\r\nConnection: close\r\n");
    std::vector<double> heads, firsts, wholes;
    size_t bytes = 0;
    for (auto _ : state) {
        const int fd = ConnectLoopback(server->GetPort());
        if (fd < 0) {
            state.SkipWithError("no connection");
            return;
        }
        std::string answer;
        if (!SendAllBytes(fd, httptest::Get("/server-info", "Connection: keep-alive\r\n")) ||
            !ReadAnswer(fd, answer)) {
            close(fd);
            state.SkipWithError("no server information");
            return;
        }
        answer.clear();
        const auto start = std::chrono::steady_clock::now();
        SendAllBytes(fd, request);
        double head = 0, first = 0;
        size_t bodyAt = std::string::npos;
        char buffer[65536];
        for (;;) {
            pollfd readable{fd, POLLIN, 0};
            if (poll(&readable, 1, 60000) != 1)
                break;
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            if (answer.empty())
                head = Milliseconds(std::chrono::steady_clock::now() - start);
            answer.append(buffer, static_cast<size_t>(got));
            if (bodyAt == std::string::npos) {
                const size_t end = answer.find("\r\n\r\n");
                if (end != std::string::npos && answer.size() > end + 4) {
                    bodyAt = end + 4;
                    first = Milliseconds(std::chrono::steady_clock::now() - start);
                }
            }
        }
        const double whole = Milliseconds(std::chrono::steady_clock::now() - start);
        close(fd);
        state.SetIterationTime(first / 1000);
        if (bodyAt == std::string::npos || answer.compare(0, 12, "HTTP/1.1 200") != 0) {
            state.SkipWithError("no answer");
            return;
        }
        const size_t lengthAt = answer.find("Content-Length: ");
        if (lengthAt == std::string::npos || std::stoul(answer.substr(lengthAt + 16)) != answer.size() - bodyAt) {
            state.SkipWithError("the body is not its Content-Length");
            return;
        }
        bytes = answer.size() - bodyAt;
        heads.push_back(head);
        firsts.push_back(first);
        wholes.push_back(whole);
    }
    state.counters["answer_bytes"] = static_cast<double>(bytes);
    state.counters["head_ms_median"] = Median(heads);
    state.counters["first_body_byte_ms_median"] = Median(firsts);
    state.counters["whole_ms_median"] = Median(wholes);
    state.counters["whole_ms_min"] = wholes.empty() ? 0 : *std::min_element(wholes.begin(), wholes.end());
}
BENCHMARK_REGISTER_F(PlayerLibrary, DesktopPlayerListing10000Songs)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

}  // namespace

// Its own main: the test support it borrows brings a test runner's.
BENCHMARK_MAIN();
