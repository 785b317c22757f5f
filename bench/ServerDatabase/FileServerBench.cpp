// What a running file server costs while nothing changes: the process's
// processor time over one minute of its cycle, after its first scan of a
// generated library of 2000 songs (hard links to one real mp3 in folders of
// 100), with the change monitor watching the folders and with monitoring
// unavailable (the watch limit reached), when every rescan interval (30 s)
// brings a paced full pass. Reported as cpu_share (processor seconds per
// second) and the folder scans counted in the minute.

#include <benchmark/benchmark.h>

#include "ConfigManager.h"
#include "FileServer.h"
#include "FileSystemChangeMonitor.h"
#include "GeneratedFiles.h"
#include "UserPreferencesPList.h"

#include <chrono>
#include <cstdlib>
#include <ftw.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSongs = 2000;
constexpr int kMeasuredSeconds = 60;

using benchfiles::RemoveEntry;
using benchfiles::Run;

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A private home with the configuration sharing the library's folder (and
// no photos), the library and a database folder; all removed at the end.
class Setting {
public:
    Setting() {
        char name[] = "/tmp/halvane-serverbench.XXXXXX";
        _folder = mkdtemp(name) ? name : "";
        if (_folder.empty())
            return;
        setenv("HOME", _folder.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (_folder + "/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (_folder + "/.local/share").c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + _folder + "/no-bus").c_str(), 1);
        ConfigManager::StartupHooks hooks;
        hooks.createPreferenceStore = [] { return std::make_unique<UserPreferencesPList>(); };
        _config.SetStartupHooks(std::move(hooks));
        const char* argv[] = {"FileServerBench"};
        _ok = _config.Init(1, argv, true);
        TheConfig = &_config;
        const std::string wav = _folder + "/tone.wav", song = _folder + "/song.mp3", library = _folder + "/library";
        _ok = _ok && Run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "0.2", "sine", "440"}) &&
              Run({"lame", "--quiet", wav, song}) && mkdir(library.c_str(), 0700) == 0;
        for (int i = 0; _ok && i < kSongs; ++i) {
            const std::string album = library + "/album" + std::to_string(i / 100);
            if (i % 100 == 0)
                _ok = mkdir(album.c_str(), 0700) == 0;
            _ok = _ok && link(song.c_str(), (album + "/t" + std::to_string(i) + ".mp3").c_str()) == 0;
        }
        _ok = _ok && _config.SetMusicFileSharingType(ConfigManager::FileSharing_MusicFolders) &&
              _config.SetPhotoFileSharingType(ConfigManager::FileSharing_None) &&
              _config.SetMusicServerSharedFolders({VekFilePath(library)});
    }
    ~Setting() {
        TheConfig = nullptr;
        if (!_folder.empty())
            nftw(_folder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    bool Ok() const { return _ok; }
    // A new database folder for each run.
    std::string NewDatabaseFolder() {
        const std::string folder = _folder + "/db" + std::to_string(++_databases);
        mkdir(folder.c_str(), 0700);
        return folder;
    }
    ConfigManager& Config() { return _config; }

private:
    std::string _folder;
    ConfigManager _config;
    bool _ok = false;
    int _databases = 0;
};

Setting& TheSetting() {
    static Setting setting;
    return setting;
}

void BM_IdleFileServer(benchmark::State& state) {
    const bool monitored = state.range(0) != 0;
    Setting& setting = TheSetting();
    if (!setting.Ok()) {
        state.SkipWithError("the library or the configuration could not be made");
        return;
    }
    FileSystemChangeMonitor::SetWatchLimitForTest(monitored ? 0 : 1);
    double share = 0;
    int scans = 0;
    for (auto _ : state) {
        FileServer server(Peer("bench", "Bench"), VekFilePath(setting.NewDatabaseFolder()), 30, 256);
        setting.Config().SetFileCountEstimate(XMEDIA_TYPE_MUSIC, 0);
        if (!server.Startup(false)) {
            state.SkipWithError("the file server did not start");
            break;
        }
        // The first scan, not measured.
        while (setting.Config().GetFileCountEstimate(XMEDIA_TYPE_MUSIC) != kSongs)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const double cpuStart = ProcessCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        int lastStatus = setting.Config().GetLastFileScanStatus();
        while (std::chrono::steady_clock::now() - wallStart < std::chrono::seconds(kMeasuredSeconds)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int status = setting.Config().GetLastFileScanStatus();
            if (status != lastStatus && (status == ConfigManager::FileScan_initialScanStarted ||
                                         status == ConfigManager::FileScan_scanStartedWithoutMonitoring))
                ++scans;
            lastStatus = status;
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        share = (ProcessCpuSeconds() - cpuStart) / wall;
        server.Shutdown();
        server.WaitShutdownCompletion();
    }
    FileSystemChangeMonitor::SetWatchLimitForTest(0);
    state.counters["cpu_share"] = share;
    state.counters["folder_scans"] = scans;
}
BENCHMARK(BM_IdleFileServer)->ArgName("monitored")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
