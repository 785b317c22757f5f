// What the folder scan spends per file on reading a song's or a photo's
// properties: processor time per MP3 of four minutes (constant and variable
// bit rate, with and without the encoder's header) and per JPEG of 12
// megapixels carrying EXIF. The fixtures are made by sox, lame and
// ImageMagick once per run and removed at exit.

#include <benchmark/benchmark.h>

#include "GeneratedFiles.h"
#include "MediaFileParser.h"
#include "XFile.h"

#include <ftw.h>
#include <string>
#include <sys/stat.h>

namespace {

using benchfiles::RemoveEntry;
using benchfiles::Run;

// Built by the first call of Get and shared by the benchmarks here, so each tool runs once however
// many benchmarks use its file. Nothing in it is valid unless ok is true.
class Fixtures {
public:
    static const Fixtures& Get() {
        static Fixtures fixtures;
        return fixtures;
    }
    std::string cbr, vbr, vbrNoHeader, photo;
    bool ok = false;

private:
    Fixtures() {
        char name[] = "/tmp/halvane-bench.XXXXXX";
        // An early return leaves ok false and _folder empty, and the empty _folder keeps the
        // destructor from walking any path.
        if (mkdtemp(name) == nullptr)
            return;
        // Set before the tools run, so the files of a half-made set are removed too.
        _folder = name;
        const std::string wav = _folder + "/tone.wav";
        cbr = _folder + "/cbr.mp3";
        vbr = _folder + "/vbr.mp3";
        vbrNoHeader = _folder + "/vbr-noheader.mp3";
        photo = _folder + "/photo.jpg";
        // The order matters: the three lame runs read the wav that sox writes. The first failure
        // stops the chain and leaves ok false. The 240 seconds are the four minutes; -t keeps lame
        // from writing its header into the third song.
        ok = Run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "240", "pinknoise", "vol", "0.3"}) &&
             Run({"lame", "--quiet", "-b", "192", "--tt", "Title", "--ta", "Artist", wav, cbr}) &&
             Run({"lame", "--quiet", "-V", "2", "--tt", "Title", "--ta", "Artist", wav, vbr}) &&
             Run({"lame", "--quiet", "-V", "2", "-t", "--tt", "Title", "--ta", "Artist", wav, vbrNoHeader}) &&
             Run({"convert", "-size", "4000x3000", "plasma:fractal", "-quality", "90", "-orient", "RightTop",
                  "-set", "comment", "bench", photo});
        // The wav is needed by lame alone, and it is large: 240 s x 44100 samples x 4 bytes is
        // about 42 MB.
        remove(wav.c_str());
    }
    ~Fixtures() {
        if (!_folder.empty())
            nftw(_folder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    std::string _folder;
};

// The member pointer picks the song. The fixtures are made before the timed loop, so their cost is
// not in the result.
void ParseSong(benchmark::State& state, std::string Fixtures::*which) {
    const Fixtures& fixtures = Fixtures::Get();
    if (!fixtures.ok) {
        state.SkipWithError("the fixtures could not be made");
        return;
    }
    const VekFilePath path(fixtures.*which);
    uint32_t duration = 0;
    for (auto _ : state) {
        // A new record for each parse, so no value of the previous one is there to be reused.
        XFile record;
        record.fileType = FILETYPE_MP3;
        record.displayName = "song.mp3";
        if (!MediaFileParser::ParseMp3(record, path, true)) {
            state.SkipWithError("the song was refused");
            return;
        }
        // Kept from the last parse, to be reported next to the times: the three songs come from
        // one wav, so their durations can be compared.
        duration = record.Music()->stoptime;
    }
    state.counters["duration_ms"] = duration;
}

void BM_Mp3Cbr(benchmark::State& state) { ParseSong(state, &Fixtures::cbr); }
void BM_Mp3Vbr(benchmark::State& state) { ParseSong(state, &Fixtures::vbr); }
void BM_Mp3VbrWithoutHeader(benchmark::State& state) { ParseSong(state, &Fixtures::vbrNoHeader); }
BENCHMARK(BM_Mp3Cbr)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mp3Vbr)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mp3VbrWithoutHeader)->Unit(benchmark::kMicrosecond);

// The image is 4000 x 3000, 12 million pixels. The photo parser is initialised once outside the
// loop, and only if the fixtures exist, so its set-up is not timed.
void BM_Photo12Mp(benchmark::State& state) {
    const Fixtures& fixtures = Fixtures::Get();
    if (!fixtures.ok || !MediaFileParser::InitializePhotoParser()) {
        state.SkipWithError("the fixtures could not be made");
        return;
    }
    const VekFilePath path(fixtures.photo);
    for (auto _ : state) {
        XFile record;
        record.fileType = FILETYPE_JPEG;
        record.displayName = "photo.jpg";
        if (!MediaFileParser::ParsePhoto(record, path, true)) {
            state.SkipWithError("the photo was refused");
            return;
        }
        // Uses the result, so that the compiler cannot drop work whose outcome is otherwise
        // unread.
        benchmark::DoNotOptimize(record.Photo()->width);
    }
    MediaFileParser::CleanupPhotoParser();
}
BENCHMARK(BM_Photo12Mp)->Unit(benchmark::kMillisecond);

}  // namespace
