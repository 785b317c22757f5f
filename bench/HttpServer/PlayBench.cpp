// The web API's "/Play" of songs held whole in the content cache, over
// 127.0.0.1: one play beside nginx serving the same bytes from a file in the
// same run (the project aims at half of nginx's throughput or more; the
// ratio is the counter "play_vs_nginx"), and 20 players at once (total
// throughput, the process's threads and its resident-size growth). A song of
// 100 MB is fetched through "/Play", DAAP and the media-server device beside
// nginx, each by a client reading large blocks, with the time to the first
// byte of the body and the CPU time each path costs (this process's for the
// project's paths, nginx's own plus this client's for nginx), the figure
// that holds when the machine is busy with other work. The paths take turns
// at going first: the first fetch after the friend list's refresh pays for
// what that refresh set going.

#include "../../peer/Core/tests/ClientCacheDeltaSupport.h"
#include "HttpAppServer.h"
#include "HttpDaapServer.h"
#include "HttpUPnPServer.h"
#include "PeakResidentSize.h"
#include "StreamingTestSupport.h"
#include "ThreadSyncHelpers.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace streamtest;

namespace {

// The figures are in bytes: 4 MiB for the lone player, and 1 MiB for each of the 20 players, so
// the shared run moves 20 MiB per iteration.
constexpr uint32_t kSongSize = 4 * 1024 * 1024;
constexpr uint32_t kPlayers = 20;
constexpr uint32_t kPlayerSongSize = 1024 * 1024;

// The friend bob's songs in a real catalogue and content cache, the web API
// over them, and every song played once so that the content cache holds it.
class CachedSongs {
public:
    // Builds everything in dependency order and folds each step's result into _ok. A caller must
    // test Ok() before playing, and Why() then names the stage that failed.
    CachedSongs(uint32_t songs, uint32_t size) {
        // The account is installed as a global pointer that the destructor clears, so two of these
        // objects, or one beside a BigCachedSong, must not be alive at the same time. Each
        // benchmark keeps a single one as a local variable.
        AccountManager::_sInstance = &_account;
        _cache = std::make_unique<StreamingCache>(_link, VekFilePath(_folder.Path()));
        _ok = _cache->Initialize();
        ListBob(*_cache);
        std::vector<XFile> files;
        for (uint32_t id = 1; id <= songs; ++id) {
            XFile file = Song(id, FILETYPE_MP3, 128, 1000, size);
            // The checks below expect a body of exactly `size` bytes, so the song is marked as
            // needing no transcoding.
            file.Music()->transcodingtype = XFILE_NO_TRANSCODING;
            files.push_back(file);
            _link.files[id] = {deliverytest::Source(size, id), "", ""};
        }
        // The catalogue must list the songs before the web API is asked for them, and its ids 1 to
        // `songs` are the same keys under which the link holds their bytes.
        _cache->ReceiveXFileSetDelta(_bob, clientcachetest::MakeDelta(_bob, 77, 0, 5, clientcachetest::Adding(files)));
        _ok = _ok && _cache->GetClientContentCache()->Startup(false);
        _app = std::make_unique<HttpAppServer>(*_cache, *_cache->GetClientContentCache(), 0);
        _ok = _ok && _app->InitializeHttpServer();
        // Port 0 was given to the server, so Play asks it for the port in use. The loop stops at
        // the first song whose body has the wrong length, because _ok is part of its condition.
        for (uint32_t id = 1; _ok && id <= songs; ++id)
            _ok = Play(id) == size;
        _link.Join();
        // The content cache's thread stores what the plays queued.
        ClientContentCache& content = *_cache->GetClientContentCache();
        // Gives up after about 30 s of sleeping (3000 sleeps of 10 ms) and reports nothing itself.
        // A song still missing from the cache by then shows up in the replay that follows.
        for (int waited = 0; content.GetWriteQueueLength() > 0 && waited < 30000; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Held whole: playing again asks the friend for nothing.
        const size_t asked = _link.Requests().size();
        // Only song 1 is replayed. If the link's request count grows during this play, some of the
        // bytes came from the friend and the benchmark would be timing a transfer instead of the
        // cache.
        const size_t again = _ok ? Play(1) : 0;
        // _ok also carries the results of the initialisation and startup steps, so the first
        // message stands for a failure in any of them. An empty text means success, and the next
        // line derives the final _ok from it.
        _why = !_ok ? "a first play failed" : again != size ? "a play from the cache failed"
               : _link.Requests().size() != asked ? "the song was not held whole" : "";
        _ok = _why.empty();
    }
    ~CachedSongs() {
        // The server goes first because it was built on references to the cache and its content
        // cache. The link's work is joined next, then the content cache's thread is stopped and
        // waited for, and only then is the cache itself destroyed.
        _app.reset();
        _link.Join();
        if (_cache) {
            _cache->GetClientContentCache()->Shutdown();
            _cache->GetClientContentCache()->WaitShutdownCompletion();
        }
        _cache.reset();
        AccountManager::_sInstance = nullptr;
    }
    bool Ok() const { return _ok; }
    const std::string& Why() const { return _why; }
    // The first path element is the friend's hashed peer id, the second the song's id in the
    // catalogue. Example: id 7 ends the path in "/7.mp3".
    std::string Target(uint32_t id) const { return "/Play/" + std::to_string(ClientCache::HashPeer(_bob)) + "/" + std::to_string(id) + ".mp3"; }
    // The body's length of one play (0 when it failed).
    size_t Play(uint32_t id) const { return BodyLength(_app->GetPort(), Target(id), "User-Agent: Plain/1.0\r\n"); }

    // Static and free of any cache state so that nginx is timed with the very same client code as
    // "/Play". The whole answer is held in memory as one string before it is measured.
    static size_t BodyLength(uint16_t port, const std::string& target, const std::string& headers) {
        const std::string answer = httptest::Exchange(
            port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "Connection: close\r\n\r\n");
        const size_t end = answer.find("\r\n\r\n");
        // The first 12 characters cover the protocol and the status, so a 206 or a 404 counts as
        // failure. Example: a header end found at 150 in an answer of 4194458 bytes leaves 4194458
        // - 150 - 4 = 4194304, the 4 being the blank line's own characters.
        return answer.compare(0, 12, "HTTP/1.1 200") == 0 && end != std::string::npos ? answer.size() - end - 4 : 0;
    }

private:
    ScopedTestConfig _config;
    AccountManager _account;
    TempFolder _folder{"halvane-play-bench"};
    // The cache is constructed with this link and with the folder's path, so both are declared
    // before it: members are built in this order and destroyed in the reverse one.
    FriendLink _link;
    std::unique_ptr<StreamingCache> _cache;
    std::unique_ptr<HttpAppServer> _app;
    const Peer _bob{"bob", "Den"};
    bool _ok = false;
    std::string _why;
};

// nginx in the foreground on 127.0.0.1, serving one file of these bytes.
class NginxFile {
public:
    explicit NginxFile(const std::string& bytes) {
        // Both folders must exist before nginx starts, since the configuration names one as its
        // root and puts the error log in the other.
        mkdir(_folder.File("www").c_str(), 0700);
        mkdir(_folder.File("logs").c_str(), 0700);
        WriteTextFile(_folder.File("www/song.mp3"), bytes);
        std::string error;
        _ok = _nginx.StartListening(
            [&](uint16_t port, std::string&) {
                // The configuration is written inside the callback because the port is known only
                // there. With "daemon off" and "master_process off" nginx stays one single
                // process, so the pid held by _nginx is the one that does the serving and its CPU
                // time is the whole of nginx's.
                WriteTextFile(_folder.File("nginx.conf"),
                              "daemon off;\nmaster_process off;\nworker_processes 1;\npid nginx.pid;\n"
                              "error_log logs/error.log;\nevents { worker_connections 64; }\n"
                              "http {\n  access_log off;\n  client_body_temp_path tmp-body;\n"
                              "  proxy_temp_path tmp-proxy;\n  fastcgi_temp_path tmp-fastcgi;\n"
                              "  uwsgi_temp_path tmp-uwsgi;\n  scgi_temp_path tmp-scgi;\n"
                              "  types { audio/mpeg mp3; }\n  server {\n    listen 127.0.0.1:" +
                                  std::to_string(port) + ";\n    root " + _folder.File("www") + ";\n  }\n}\n");
                // The -p prefix makes the relative names in the configuration (the pid file, the
                // log and the temporary folders) resolve inside the temporary folder, not in the
                // system's nginx directories.
                return std::vector<std::string>{"nginx", "-p", _folder.Path(), "-e", _folder.File("logs/error.log"),
                                                "-c", _folder.File("nginx.conf")};
            },
            _folder.File("nginx.out"), error);
    }
    // Stops nginx while the folder it serves from still exists, as members are destroyed only
    // after this body has run.
    ~NginxFile() { _nginx.Stop(); }
    bool Ok() const { return _ok; }
    uint16_t Port() const { return _nginx.Port(); }
    pid_t Pid() const { return _nginx.Pid(); }

private:
    TempFolder _folder{"halvane-nginx-bench"};
    ServiceProcess _nginx;
    bool _ok = false;
};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// User and system time of this process so far, in seconds.
double ProcessCpuSeconds() {
    rusage usage{};
    // RUSAGE_SELF sums all threads, so it takes in the project's server threads as well as the
    // client that reads from them.
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// User and system time of another process so far, in seconds (0 when it
// cannot be read).
double OtherProcessCpuSeconds(pid_t pid) {
    FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!file)
        return 0;
    char text[1024] = {};
    const size_t length = std::fread(text, 1, sizeof(text) - 1, file);
    std::fclose(file);
    // The fields after the command's name, which may hold spaces.
    const char* rest = std::strrchr(text, ')');
    if (!rest || length == 0)
        return 0;
    unsigned long user = 0, system = 0;
    // Skips the state letter and ten numbers to reach fields 14 and 15 of the stat line, the user
    // and system time in clock ticks. Example: 150 and 50 ticks at 100 ticks a second give 2.0 s.
    // The figure moves in whole ticks, so a short transfer is measured coarsely.
    if (std::sscanf(rest + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2)
        return 0;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One GET as a player makes it, read in large blocks: the seconds to the
// first byte of the body and to its end, and whether the body was `expected`.
struct Fetched {
    // The defaults describe a failed fetch: an early return leaves `whole` false and the times at
    // 0, and `firstByte` stays 0 when no body byte arrives.
    bool whole = false;
    double firstByte = 0;
    double total = 0;
};

// Compares the body with `expected` piece by piece as it arrives instead of collecting it, so a
// 100 MB song needs no second copy here. The clock starts before connecting, so both times include
// the connection.
Fetched Fetch(uint16_t port, const std::string& target, const std::string& expected) {
    Fetched result;
    const auto start = std::chrono::steady_clock::now();
    // One limit for the whole transfer, not for each read; the poll below gets only what remains
    // of it.
    const auto deadline = start + std::chrono::seconds(120);
    const int fd = ConnectLoopback(port);
    if (fd < 0)
        return result;
    SendAllBytes(fd, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Plain/1.0\r\n"
                     "Connection: close\r\n\r\n");
    // Reads of up to 1 MiB keep the number of system calls low, and with it the client's share of
    // the CPU time being measured.
    std::vector<char> buffer(1 << 20);
    std::string head;
    bool inBody = false;
    size_t body = 0;
    bool same = true;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        pollfd p{fd, POLLIN, 0};
        const int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
        if (::poll(&p, 1, wait) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        // The request asks for "Connection: close", so the server closing is the normal end of the
        // body. An error ends the loop in the same way and is told apart by the length check at
        // the end.
        if (n <= 0)
            break;
        size_t from = 0;
        if (!inBody) {
            // The header is gathered across reads, so a blank line split between two of them is
            // still found. These bytes may already include the start of the body.
            head.append(buffer.data(), static_cast<size_t>(n));
            const size_t end = head.find("\r\n\r\n");
            if (end == std::string::npos)
                continue;
            inBody = true;
            // Finds where the body starts within this read. Example: 100 header bytes from earlier
            // and a read of 500 make 600; with the blank line at 300 the body has 600 - 300 - 4 =
            // 296 bytes here, so `from` is 204.
            from = static_cast<size_t>(n) - (head.size() - end - 4);
            if (head.compare(0, 12, "HTTP/1.1 200") != 0)
                break;
        }
        const size_t count = static_cast<size_t>(n) - from;
        // A read that ends exactly with the header has a count of 0, so the time is taken at the
        // next read that brings body bytes, and only once.
        if (count > 0 && body == 0)
            result.firstByte = Seconds(std::chrono::steady_clock::now() - start);
        // The length test comes before memcmp and shields it from reading past the end of
        // `expected`. After a mismatch the rest is still read and counted, but `same` can't become
        // true again.
        same = same && body + count <= expected.size() &&
               std::memcmp(buffer.data() + from, expected.data() + body, count) == 0;
        body += count;
    }
    result.total = Seconds(std::chrono::steady_clock::now() - start);
    close(fd);
    result.whole = inBody && same && body == expected.size() && head.compare(0, 12, "HTTP/1.1 200") == 0;
    return result;
}

void BM_PlayBesideNginx(benchmark::State& state) {
    CachedSongs songs(1, kSongSize);
    // Made with the same size and number as song 1 in CachedSongs, so both servers send the same
    // bytes.
    NginxFile nginx(deliverytest::Source(kSongSize, 1));
    if (!songs.Ok() || !nginx.Ok()) {
        state.SkipWithError(!songs.Ok() ? songs.Why().c_str() : "nginx could not be started");
        return;
    }
    double playSeconds = 0, nginxSeconds = 0;
    for (auto _ : state) {
        // Each side has its own clock, since the benchmark's own time covers both transfers
        // together.
        auto start = std::chrono::steady_clock::now();
        const size_t played = songs.Play(1);
        playSeconds += Seconds(std::chrono::steady_clock::now() - start);
        start = std::chrono::steady_clock::now();
        const size_t served = CachedSongs::BodyLength(nginx.Port(), "/song.mp3", "");
        nginxSeconds += Seconds(std::chrono::steady_clock::now() - start);
        if (played != kSongSize || served != kSongSize)
            state.SkipWithError("a transfer was not whole");
    }
    const double megabytes = static_cast<double>(state.iterations()) * kSongSize / (1024.0 * 1024.0);
    state.counters["play_MBps"] = megabytes / playSeconds;
    state.counters["nginx_MBps"] = megabytes / nginxSeconds;
    // Both sides moved the same amount, so the ratio of throughputs is the inverse ratio of times.
    // Example: 0.2 s for nginx and 0.4 s for the plays give 0.5, half of nginx's throughput.
    state.counters["play_vs_nginx"] = nginxSeconds / playSeconds;
}
BENCHMARK(BM_PlayBesideNginx)->Unit(benchmark::kMillisecond)->Iterations(20);

// A song of 100 MB held whole in the content cache, its segments stored
// directly as a finished transfer would have stored them, behind the web
// API, DAAP and the media-server device.
class BigCachedSong {
public:
    static constexpr uint32_t kId = 1;

    // Fills the content cache without using the friend link, then starts the three servers over
    // that one cache and proves with a full fetch that the song is served from it.
    explicit BigCachedSong(uint32_t size) : _bytes(deliverytest::Source(size, 3)) {
        AccountManager::_sInstance = &_account;
        _ok = _config.Config().SetUPnPLocalOnly(true);
        _cache = std::make_unique<StreamingCache>(_link, VekFilePath(_folder.Path()));
        _ok = _ok && _cache->Initialize();
        ListBob(*_cache);
        XFile file = Song(kId, FILETYPE_MP3, 128, 1000, size);
        file.Music()->transcodingtype = XFILE_NO_TRANSCODING;
        _cache->ReceiveXFileSetDelta(_bob, clientcachetest::MakeDelta(_bob, 77, 0, 5, clientcachetest::Adding({file})));
        _bobId = _cache->GetPeerServerIdByName(_bob);
        ClientContentCache& content = *_cache->GetClientContentCache();
        _ok = _ok && content.Startup(false);
        RawMusicCacheReadRequest request(_bobId, kId, size, 0);
        constexpr uint32_t kBlock = 131072;
        // Cuts the song into blocks of 128 KiB, 800 of them for 100 MiB; std::min shortens the
        // last one when the size is not a multiple.
        for (uint32_t at = 0; _ok && at < size; at += kBlock) {
            const uint32_t count = std::min(kBlock, size - at);
            auto data = std::make_unique<uint8_t[]>(count);
            std::memcpy(data.get(), _bytes.data() + at, count);
            // Holds back while more than 32 blocks (4 MiB) are waiting, so that the loop doesn't
            // outrun the storing thread. A block that is refused ends the loop through _ok, as a
            // song with a gap would be useless here.
            for (int waited = 0; content.GetWriteQueueLength() > 32 && waited < 60000; waited += 5)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            _ok = content.queueOrDropWriteRequest(
                request.MakeWriteRequest(CACHE_WRITE_REQUEST_INSERT, size, at, count, std::move(data)));
        }
        // The servers are checked only after the queue has drained, or the first fetch could ask
        // for blocks not stored yet.
        for (int waited = 0; content.GetWriteQueueLength() > 0 && waited < 60000; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        _app = std::make_unique<HttpAppServer>(*_cache, content, 0);
        _ok = _ok && _app->InitializeHttpServer();
        _daap = std::make_unique<HttpDaapServer>(*_cache, content, 0, _bob, _bobId, false);
        _ok = _ok && _daap->Startup(false);
        _device = std::make_unique<HttpUPnPServer>(*_cache, content, _bobId, "Den: bob:Den", false,
                                                   "5a1e0000-0000-4000-8000-00000000b0b0", 0, false);
        _ok = _ok && _device->Start() == 0;
        // Held whole: a play asks the friend for nothing.
        _ok = _ok && Fetch(_app->GetPort(), PlayTarget(), _bytes).whole && _link.Requests().empty();
    }
    ~BigCachedSong() {
        // The three servers share the cache by reference, so all of them are gone before it is
        // shut down and destroyed.
        _device.reset();
        if (_daap) {
            _daap->Shutdown();
            _daap->WaitShutdownCompletion();
        }
        _daap.reset();
        _app.reset();
        _link.Join();
        if (_cache) {
            _cache->GetClientContentCache()->Shutdown();
            _cache->GetClientContentCache()->WaitShutdownCompletion();
        }
        _cache.reset();
        AccountManager::_sInstance = nullptr;
    }
    bool Ok() const { return _ok; }
    const std::string& Bytes() const { return _bytes; }
    std::string PlayTarget() const { return "/Play/" + std::to_string(_bobId) + "/" + std::to_string(kId) + ".mp3"; }
    Fetched Play() const { return Fetch(_app->GetPort(), PlayTarget(), _bytes); }
    Fetched Daap() const { return Fetch(_daap->GetPort(), "/databases/1/items/1.mp3", _bytes); }
    // The device is asked for the same "/Play" path as the web API, only on its own port.
    Fetched UPnP() const { return Fetch(_device->GetPort(), PlayTarget(), _bytes); }
    // DAAP plays only from a friend seen online lately.
    void SeeOnline() { ListBob(*_cache); }

private:
    ScopedTestConfig _config;
    AccountManager _account;
    TempFolder _folder{"halvane-big-song-bench"};
    FriendLink _link;
    std::unique_ptr<StreamingCache> _cache;
    std::unique_ptr<HttpAppServer> _app;
    std::unique_ptr<HttpDaapServer> _daap;
    std::unique_ptr<HttpUPnPServer> _device;
    const Peer _bob{"bob", "Den"};
    uint32_t _bobId = 0;
    std::string _bytes;
    bool _ok = false;
};

void BM_HundredMegabyteSongBesideNginx(benchmark::State& state) {
    constexpr uint32_t kBigSong = 100 * 1024 * 1024;
    BigCachedSong song(kBigSong);
    NginxFile nginx(song.Bytes());
    if (!song.Ok() || !nginx.Ok()) {
        state.SkipWithError(!song.Ok() ? "the song is not served whole from the content cache"
                                       : "nginx could not be started");
        return;
    }
    struct Path {
        Path(const char* n, std::function<Fetched()> f, pid_t server = 0)
            : name(n), fetch(std::move(f)), serverPid(server) {}
        const char* name;
        std::function<Fetched()> fetch;
        pid_t serverPid;  // a server outside this process, whose CPU time counts too
        double seconds = 0;
        double cpuSeconds = 0;
        std::vector<double> firstBytes;
    };
    // nginx must stay last, because the summary takes its time from paths.back(). It is also the
    // only entry with a pid; for the others the CPU time of this process already includes the
    // server.
    std::vector<Path> paths = {{"play", [&] { return song.Play(); }},
                               {"daap", [&] { return song.Daap(); }},
                               {"upnp", [&] { return song.UPnP(); }},
                               {"nginx", [&] { return Fetch(nginx.Port(), "/song.mp3", song.Bytes()); }, nginx.Pid()}};
    size_t round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Repeated before every round because DAAP depends on it, and kept out of the benchmark's
        // timing.
        song.SeeOnline();
        state.ResumeTiming();
        for (size_t turn = 0; turn < paths.size(); ++turn) {
            // Shifts the starting path by one each round: play, daap, upnp, nginx, then daap,
            // upnp, nginx, play. Over the 8 iterations each of the four goes first twice.
            Path& path = paths[(round + turn) % paths.size()];
            const double cpuBefore =
                ProcessCpuSeconds() + (path.serverPid > 0 ? OtherProcessCpuSeconds(path.serverPid) : 0);
            const Fetched fetched = path.fetch();
            path.cpuSeconds += ProcessCpuSeconds() + (path.serverPid > 0 ? OtherProcessCpuSeconds(path.serverPid) : 0) -
                               cpuBefore;
            if (!fetched.whole)
                state.SkipWithError("a transfer was not whole");
            path.seconds += fetched.total;
            path.firstBytes.push_back(fetched.firstByte);
        }
        ++round;
    }
    const double megabytes = static_cast<double>(state.iterations()) * kBigSong / (1024.0 * 1024.0);
    const double nginxSeconds = paths.back().seconds;
    for (const Path& path : paths) {
        const std::string name = path.name;
        state.counters[name + "_MBps"] = megabytes / path.seconds;
        state.counters[name + "_cpu_ms_per_song"] = path.cpuSeconds * 1000.0 / static_cast<double>(state.iterations());
        std::vector<double> sorted = path.firstBytes;
        std::sort(sorted.begin(), sorted.end());
        if (!sorted.empty()) {
            // With 8 rounds this is index 4, the fifth smallest value, so the upper of the two
            // middle ones. The maximum beside it shows what the median hides, such as a slow first
            // fetch.
            state.counters[name + "_first_byte_ms_median"] = sorted[sorted.size() / 2] * 1000.0;
            state.counters[name + "_first_byte_ms_max"] = sorted.back() * 1000.0;
        }
        if (name != "nginx")
            state.counters[name + "_vs_nginx"] = nginxSeconds / path.seconds;
    }
}
// Wall time is used because much of the work happens on server threads and in nginx, which the CPU
// time of the benchmark's own thread would miss.
BENCHMARK(BM_HundredMegabyteSongBesideNginx)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

void BM_TwentyPlayers(benchmark::State& state) {
    CachedSongs songs(kPlayers, kPlayerSongSize);
    if (!songs.Ok()) {
        state.SkipWithError(songs.Why().c_str());
        return;
    }
    long maxThreads = 0;
    // Called after the songs are cached, so memory used while filling the cache doesn't count as
    // growth. The next line reads the fresh peak as the starting point.
    StartNewResidentPeak();
    const long before = PeakResidentKb();
    for (auto _ : state) {
        std::atomic<bool> running{true};
        std::atomic<long> peakThreads{0};
        // Samples the thread count about every millisecond, so a shorter peak can be missed. The
        // count includes this thread and the 20 player threads, not just the server's. No other
        // thread writes peakThreads, so a separate load and store are enough.
        std::thread watch([&] {
            while (running) {
                peakThreads = std::max(peakThreads.load(), ProcessThreadCount());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        std::atomic<uint32_t> whole{0};
        std::vector<std::thread> players;
        for (uint32_t id = 1; id <= kPlayers; ++id)
            players.emplace_back([&, id] { whole += songs.Play(id) == kPlayerSongSize ? 1 : 0; });
        for (auto& player : players)
            player.join();
        // Cleared only after all players have been joined, so the sampling covers every play; the
        // watcher must then be joined before the atomics it refers to go out of scope.
        running = false;
        watch.join();
        maxThreads = std::max(maxThreads, peakThreads.load());
        if (whole != kPlayers)
            state.SkipWithError("a play was not whole");
    }
    // The cast makes the whole product 64 bits wide. Five iterations of 20 songs of 1 MiB give
    // 104857600 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPlayers * kPlayerSongSize);
    state.counters["peak_threads"] = static_cast<double>(maxThreads);
    // The players run in this process and each holds its whole answer in memory, so the growth
    // includes up to 20 such copies besides what the server needs.
    state.counters["peak_rss_growth_kb"] = static_cast<double>(PeakResidentKb() - before);
}
// The benchmark's thread mostly waits in join, so its CPU time would make the byte rate far too
// high; wall time gives the players' real total throughput.
BENCHMARK(BM_TwentyPlayers)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

// Its own main: the test support it borrows brings a test runner's.
BENCHMARK_MAIN();
