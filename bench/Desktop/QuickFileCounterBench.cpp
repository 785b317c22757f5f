// The quick counter's two large cases, in entries per second:
//
// - BM_FolderCount: the walk of a generated tree of 100 000 files (1000
//   folders of 100; nine in ten files large enough to count, the others too
//   small), which reads only directory entries and file status.
// - BM_LibraryCount: the music library file of 50 000 tracks (every
//   location on one of 100 real files), read as one stream. The peak
//   resident size is reported beside the rate: it does not follow the
//   file's size, since the document is never held whole.
//
// The configuration runs with its preference store in a private HOME and
// XDG folders, removed at exit with the generated files.

#include <benchmark/benchmark.h>

#include "../PeakResidentSize.h"
#include "ConfigManager.h"
#include "ITunesLibraryFile.h"
#include "QuickFileCounter.h"
#include "UserPreferencesPList.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;
constexpr int kTracks = 50000;
constexpr int kSongs = 100;

// A file of `size` bytes without writing them.
bool MakeFile(const std::string& path, off_t size) {
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    const bool made = fd >= 0 && ftruncate(fd, size) == 0;
    if (fd >= 0)
        close(fd);
    return made;
}

class Fixture {
public:
    static Fixture& Get() {
        static Fixture fixture;
        return fixture;
    }
    bool Ready() const { return _ready; }
    const std::string& Tree() const { return _tree; }
    int CountedFiles() const { return _counted; }

private:
    Fixture() {
        char name[] = "/tmp/halvane-bench.XXXXXX";
        if (mkdtemp(name) == nullptr)
            return;
        _root = name;
        for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
            const std::string folder = _root + "/" + variable;
            std::filesystem::create_directories(folder);
            setenv(variable, folder.c_str(), 1);
        }
        ConfigManager::StartupHooks hooks;
        hooks.createPreferenceStore = [] { return std::make_unique<UserPreferencesPList>(); };
        _config.SetStartupHooks(std::move(hooks));
        const std::string program = _root + "/bench";
        const char* argv[] = {program.c_str()};
        if (!_config.Init(1, argv, true))
            return;
        TheConfig = &_config;
        _ready = makeTree() && makeLibrary();
    }
    ~Fixture() {
        if (TheConfig == &_config)
            TheConfig = nullptr;
        std::error_code error;
        if (!_root.empty())
            std::filesystem::remove_all(_root, error);
    }

    bool makeTree() {
        _tree = _root + "/tree";
        for (int f = 0; f < kFolders; ++f) {
            const std::string folder = _tree + "/artist" + std::to_string(f / 10) + "/album" + std::to_string(f % 10);
            std::filesystem::create_directories(folder);
            for (int i = 0; i < kFilesPerFolder; ++i) {
                const bool large = i % 10 != 0;
                if (!MakeFile(folder + "/track" + std::to_string(i) + ".mp3", large ? 4096 : 64))
                    return false;
                _counted += large ? 1 : 0;
            }
        }
        return true;
    }

    bool makeLibrary() {
        const std::string media = _root + "/media";
        std::filesystem::create_directories(media);
        for (int i = 0; i < kSongs; ++i)
            if (!MakeFile(media + "/song" + std::to_string(i) + ".mp3", 4096))
                return false;
        std::vector<itunes::Track> tracks;
        for (int id = 1; id <= kTracks; ++id)
            tracks.push_back({id, "file://localhost" + media + "/song" + std::to_string(id % kSongs) + ".mp3"});
        const std::string library = _root + "/library.xml";
        std::ofstream(library) << itunes::LibraryXml(tracks, {});
        return _config.SetITunesLibraryPath(VekUtf8String(library));
    }

    ConfigManager _config;
    std::string _root, _tree;
    int _counted = 0;
    bool _ready = false;
};

void BM_FolderCount(benchmark::State& state) {
    Fixture& fixture = Fixture::Get();
    if (!fixture.Ready()) {
        state.SkipWithError("the tree could not be made");
        return;
    }
    const std::vector<VekFilePath> folders{VekFilePath(fixture.Tree())};
    for (auto _ : state) {
        QuickFileCounter counter;
        if (counter.GetFolderTotal(folders, FileTypeUtils::MEDIA_CLASS_MUSIC) != fixture.CountedFiles())
            state.SkipWithError("wrong count");
    }
    state.counters["entries/s"] = benchmark::Counter(
        static_cast<double>(kFolders * kFilesPerFolder) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FolderCount)->Unit(benchmark::kMillisecond);

void BM_LibraryCount(benchmark::State& state) {
    Fixture& fixture = Fixture::Get();
    if (!fixture.Ready()) {
        state.SkipWithError("the library could not be made");
        return;
    }
    // The peak from here on: not the generation of the file.
    StartNewResidentPeak();
    for (auto _ : state) {
        QuickFileCounter counter;
        if (counter.GetITunesTotal() != kTracks)
            state.SkipWithError("wrong count");
    }
    state.counters["entries/s"] = benchmark::Counter(static_cast<double>(kTracks) * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
    state.counters["peak_rss_kb"] = static_cast<double>(PeakResidentKb());
}
BENCHMARK(BM_LibraryCount)->Unit(benchmark::kMillisecond);

}  // namespace
