// A song list made into its page on the server, with the shipped style
// sheet: what a browser's request costs beyond the document, by the number
// of songs. The sheet is compiled at the first render and reused after it,
// as in the server. Counter: "songs_per_second".

#include "HttpPageRenderer.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string songsDocument(int count) {
    std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Songs PeerId=\"7\" ScreenName=\"bob\" "
                           "Location=\"Den\" DisplayContainer=\"All Songs\" Container=\"All%20Songs\">\n";
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        document += "  <Song>\n    <DisplayTitle>Song " + n + "</DisplayTitle>\n    <Title>Song%20" + n +
                    "</Title>\n    <DisplayArtist>Artist</DisplayArtist>\n    <Artist>Artist</Artist>\n"
                    "    <DisplayGenre>Jazz</DisplayGenre>\n    <Genre>Jazz</Genre>\n"
                    "    <DisplayAlbum>Album " + std::to_string(i / 10) + "</DisplayAlbum>\n    <Album>Album%20" +
                    std::to_string(i / 10) + "</Album>\n    <TrackNumber>" + std::to_string(i % 10 + 1) +
                    "</TrackNumber>\n    <Size>" + std::to_string(3000000 + i * 1000) + "</Size>\n    <Id>" + n +
                    "</Id>\n  </Song>\n";
    }
    return document + "</Songs>\n";
}

void BM_SongsPage(benchmark::State& state) {
    HttpPageRenderer renderer(HALVANE_STYLES_FOLDER);
    const std::string document = songsDocument(static_cast<int>(state.range(0)));
    if (!renderer.Render("Songs.xsl", document)) {
        state.SkipWithError("the shipped sheet does not render");
        return;
    }
    for (auto _ : state) {
        auto page = renderer.Render("Songs.xsl", document);
        benchmark::DoNotOptimize(page);
    }
    state.counters["songs_per_second"] =
        benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SongsPage)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
