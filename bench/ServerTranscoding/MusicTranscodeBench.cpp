// How fast the music streamers re-encode a track for a friend's player, as
// a multiple of real time ("x_realtime": seconds of audio encoded per
// second) on one core, and how long a friend waits for the first byte
// (decoder and encoder set up, first block encoded). FLAC, Apple Lossless
// and AAC sources to MP3 at 160 kbit/s and to Ogg Vorbis at 128 kbit/s.

#include <benchmark/benchmark.h>

#include "BenchTracks.h"
#include "MusicTranscoder.h"
#include "XProfile.h"

#include <sched.h>

namespace {

using namespace benchtracks;

// The serving side encodes on the request's one thread; the decoders'
// helper threads, if any, share its core.
void PinToOneCore() {
    cpu_set_t one;
    CPU_ZERO(&one);
    const int cpu = sched_getcpu();
    CPU_SET(cpu < 0 ? 0 : cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
}

XMusicProfile Profile(XFileType target) {
    XMusicProfile profile;
    profile.fileFormatsSupported = {target};
    profile.requestedBitRate = target == FILETYPE_MP3 ? 160 : 128;
    profile.vbrSupported = true;
    return profile;
}

std::unique_ptr<MediaTranscoder> Open(benchmark::State& state, const XMusicProfile& profile, XFileType type,
                                      const char* name) {
    std::unique_ptr<MediaTranscoder> streamer = MusicTranscoder::CreateNewTranscoder(
        VekFilePath(TheTracks().folder.File(name)), type, profile, 0, 0, 2, 44100, nullptr, 0);
    if (!streamer->Init()) {
        state.SkipWithError("Init failed");
        return nullptr;
    }
    return streamer;
}

void BM_Transcode(benchmark::State& state, XFileType type, const char* name, XFileType target) {
    if (!TheTracks().made) {
        state.SkipWithError("the fixture tools failed");
        return;
    }
    PinToOneCore();
    const XMusicProfile profile = Profile(target);
    for (auto _ : state) {
        const std::unique_ptr<MediaTranscoder> streamer = Open(state, profile, type, name);
        if (!streamer)
            return;
        int64_t bytes = 0;
        int length = 0;
        while (streamer->GetNextBuffer(length))
            bytes += length;
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["x_realtime"] =
        benchmark::Counter(kTrackSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FirstByte(benchmark::State& state, XFileType type, const char* name, XFileType target) {
    if (!TheTracks().made) {
        state.SkipWithError("the fixture tools failed");
        return;
    }
    PinToOneCore();
    const XMusicProfile profile = Profile(target);
    for (auto _ : state) {
        const std::unique_ptr<MediaTranscoder> streamer = Open(state, profile, type, name);
        if (!streamer)
            return;
        int length = 0;
        benchmark::DoNotOptimize(streamer->GetNextBuffer(length));
    }
}

#define TRANSCODE(name, type, file, target) \
    BENCHMARK_CAPTURE(BM_Transcode, name, type, file, target)->Unit(benchmark::kMillisecond)->UseRealTime()

TRANSCODE(FlacToMp3, FILETYPE_FLAC, "t.flac", FILETYPE_MP3);
TRANSCODE(AppleLosslessToMp3, FILETYPE_ALAC, "t-alac.m4a", FILETYPE_MP3);
TRANSCODE(AacToMp3, FILETYPE_M4A, "t.m4a", FILETYPE_MP3);
TRANSCODE(FlacToOgg, FILETYPE_FLAC, "t.flac", FILETYPE_OGGVORBIS);
TRANSCODE(AppleLosslessToOgg, FILETYPE_ALAC, "t-alac.m4a", FILETYPE_OGGVORBIS);
TRANSCODE(AacToOgg, FILETYPE_M4A, "t.m4a", FILETYPE_OGGVORBIS);

BENCHMARK_CAPTURE(BM_FirstByte, FlacToMp3, FILETYPE_FLAC, "t.flac", FILETYPE_MP3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FirstByte, FlacToOgg, FILETYPE_FLAC, "t.flac", FILETYPE_OGGVORBIS)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FirstByte, AacToMp3, FILETYPE_M4A, "t.m4a", FILETYPE_MP3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
