// The folder scan's rate over generated libraries of 10 000 and 50 000 files
// (hard links to one real mp3 spread over folders of 500).
//
// - BM_FirstScan: the scan of a new, empty database, which runs unpaced;
//   files per second.
// - BM_Rescan: the scan of the unchanged library on the same database, paced
//   to a tenth of a processor; files per second and the share of one
//   processor the scan used (cpu_share, to compare with the pacer's 0.10).

#include <benchmark/benchmark.h>

#include "ConfigManager.h"
#include "FileScanner.h"
#include "GeneratedFiles.h"
#include "LocalFileDatabase.h"

#include <chrono>
#include <ctime>
#include <ftw.h>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using benchfiles::RemoveEntry;
using benchfiles::Run;

// The generated libraries, removed at exit.
class Libraries {
public:
    static const std::string& Root(int files) {
        static Libraries libraries;
        auto found = libraries._roots.find(files);
        if (found != libraries._roots.end())
            return found->second;
        const std::string root = libraries._folder + "/library-" + std::to_string(files);
        mkdir(root.c_str(), 0700);
        for (int i = 0; i < files; ++i) {
            const std::string folder = root + "/album" + std::to_string(i / 500);
            if (i % 500 == 0)
                mkdir(folder.c_str(), 0700);
            link(libraries._song.c_str(), (folder + "/track" + std::to_string(i) + ".mp3").c_str());
        }
        return libraries._roots[files] = root;
    }
    static std::string NewDatabaseFolder() {
        static int count = 0;
        const std::string folder = Root(0) + "-db" + std::to_string(++count);
        mkdir(folder.c_str(), 0700);
        return folder;
    }

private:
    Libraries() {
        char name[] = "/tmp/halvane-bench.XXXXXX";
        _folder = mkdtemp(name) ? name : "/tmp";
        const std::string wav = _folder + "/tone.wav";
        _song = _folder + "/song.mp3";
        if (!Run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "0.2", "sine", "440"}) ||
            !Run({"lame", "--quiet", wav, _song}))
            _song.clear();
    }
    ~Libraries() { nftw(_folder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }
    std::string _folder;
    std::string _song;
    std::map<int, std::string> _roots;
};

ConfigManager* Config() {
    static ConfigManager config;
    TheConfig = &config;
    return TheConfig;
}

// A database with the library as its one music root.
struct Library {
    explicit Library(int files)
        : root(Libraries::Root(files)),
          database(nullptr, Peer("bench", "Bench"), VekFilePath(Libraries::NewDatabaseFolder()), 30, 3600, 256, 0) {
        bool undeleted = false;
        ok = database.Initialize() &&
             database.AddRootDirectory(SharedRoot(ROOT_TYPE_MUSIC, VekFilePath(root)), undeleted);
    }
    // One full update; the files the scanner counted.
    unsigned Scan() {
        bool isNewEmpty = false;
        if (!database.BeginFullUpdate(true, false, false, isNewEmpty))
            return 0;
        FileScanner scanner(&database, isNewEmpty);
        const unsigned id = database.GetRootIdByDirectory(SharedRoot(ROOT_TYPE_MUSIC, VekFilePath(root)));
        const bool scanned = scanner.Scan(id, false, VekFilePath(root), ROOT_TYPE_MUSIC, "library", false);
        return scanned && database.EndFullUpdate() ? scanner.GetFilesScanned() : 0;
    }
    std::string root;
    LocalFileDatabase database;
    bool ok = false;
};

void BM_FirstScan(benchmark::State& state) {
    Config();
    const int files = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto library = std::make_unique<Library>(files);
        state.ResumeTiming();
        if (!library->ok || library->Scan() != static_cast<unsigned>(files))
            state.SkipWithError("the scan failed");
        state.PauseTiming();
        library.reset();
        state.ResumeTiming();
    }
    state.counters["files/s"] =
        benchmark::Counter(static_cast<double>(files) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FirstScan)->Arg(10000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Rescan(benchmark::State& state) {
    Config();
    const int files = static_cast<int>(state.range(0));
    Library library(files);
    if (!library.ok || library.Scan() != static_cast<unsigned>(files)) {
        state.SkipWithError("the first scan failed");
        return;
    }
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const std::clock_t cpuStart = std::clock();
        const auto wallStart = std::chrono::steady_clock::now();
        if (library.Scan() != static_cast<unsigned>(files))
            state.SkipWithError("the rescan failed");
        cpu += static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    }
    state.counters["files/s"] =
        benchmark::Counter(static_cast<double>(files) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["cpu_share"] = wall > 0 ? cpu / wall : 0;
}
BENCHMARK(BM_Rescan)->Arg(10000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
