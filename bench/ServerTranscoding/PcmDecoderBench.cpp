// How fast each PCM decoder turns a track into 16-bit PCM, as a multiple of
// real time ("x_realtime": seconds of audio decoded per second), on a 30 s
// stereo 44.1 kHz track made once with sox, flac, lame and ffmpeg. The
// streamer must stay well above 1 to feed a friend's player.

#include <benchmark/benchmark.h>

#include "BenchTracks.h"
#include "PcmDecoder.h"

namespace {

using namespace benchtracks;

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
