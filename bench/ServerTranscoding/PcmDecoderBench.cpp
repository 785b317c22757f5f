// How fast each PCM decoder turns a track into 16-bit PCM, as a multiple of
// real time ("x_realtime": seconds of audio decoded per second), on a 30 s
// stereo 44.1 kHz track made once with sox, flac, lame and ffmpeg. The
// streamer must stay well above 1 to feed a friend's player.

#include <benchmark/benchmark.h>

#include "PcmDecoder.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr double kTrackSeconds = 30;

// A private folder removed with the object.
class Folder {
public:
    Folder() {
        char pattern[] = "/tmp/halvane-bench-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            _path = pattern;
    }
    ~Folder() {
        if (!_path.empty())
            std::filesystem::remove_all(_path);
    }
    std::string File(const std::string& name) const { return _path + "/" + name; }

private:
    std::string _path;
};

// Runs a tool without a shell, its output dropped.
bool Run(const std::vector<std::string>& argv) {
    const pid_t child = fork();
    if (child == 0) {
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        if (freopen("/dev/null", "w", stdout) == nullptr || freopen("/dev/null", "w", stderr) == nullptr)
            _exit(126);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Tracks {
    Folder folder;
    bool made = false;
    Tracks() {
        const std::string wav = folder.File("t.wav");
        made = Run({"sox", "-r", "44100", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "30", "pinknoise",
                    "vol", "0.5"}) &&
               Run({"flac", "-s", "-f", wav, "-o", folder.File("t.flac")}) &&
               Run({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "alac", folder.File("t-alac.m4a")}) &&
               Run({"lame", "--quiet", "-b", "192", wav, folder.File("t.mp3")}) &&
               Run({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "aac", "-b:a", "192k", folder.File("t.m4a")});
    }
};

const Tracks& TheTracks() {
    static const Tracks tracks;
    return tracks;
}

void BM_Decode(benchmark::State& state, XFileType type, const char* name) {
    const Tracks& tracks = TheTracks();
    if (!tracks.made) {
        state.SkipWithError("the fixture tools failed");
        return;
    }
    const VekFilePath path(tracks.folder.File(name));
    for (auto _ : state) {
        std::unique_ptr<PcmDecoder> decoder = PcmDecoder::CreateDecoder(2, 44100, type);
        if (!decoder->Init(path, 0, 0)) {
            state.SkipWithError("Init failed");
            return;
        }
        uint64_t values = 0;
        while (decoder->WaitForUpdate() == 1) {
            uint32_t count = 0;
            benchmark::DoNotOptimize(decoder->GetPcmBuffer(count));
            values += count;
        }
        benchmark::DoNotOptimize(values);
    }
    state.counters["x_realtime"] =
        benchmark::Counter(kTrackSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_Decode, Flac, FILETYPE_FLAC, "t.flac")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode, AppleLossless, FILETYPE_ALAC, "t-alac.m4a")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode, Mp3, FILETYPE_MP3, "t.mp3")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode, Aac, FILETYPE_M4A, "t.m4a")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
