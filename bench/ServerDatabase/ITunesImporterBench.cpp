// The music library import's parse of a large library: a generated library
// file of 10 000 and 50 000 tracks (every track on one real file, 50
// playlists of 1000 items) parsed with the importer's own handler.
//
// - BM_ParseLibrary: the parse without its pacing (the millisecond clock is
//   frozen, so the pacer never sleeps); reports tracks per second and the
//   peak resident size during the parses (not the file's generation), whose
//   growth from 10 000 to 50 000 tracks is the results': the document itself
//   is never held in memory.
// - BM_ParseLibraryPaced: the same parse as the file server runs it, paced
//   from 20 % of a processor rising to 70 %.
// - BM_ShutdownDuringParse: how long a paced parse goes on after the file
//   server is asked to shut down (manual time: the latency alone).

#include <benchmark/benchmark.h>

#include "../PeakResidentSize.h"
#include "ConfigManager.h"
#include "ITunesImporter.h"
#include "ITunesLibraryFile.h"
#include "LocalFileDatabase.h"
#include "Processor.h"
#include "VekClock.h"
#include "VekPortC.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

XercesLibraryScope g_xerces;

// The generated files, removed at exit.
class Library {
public:
    static const std::string& File(int tracks) {
        static Library library;
        auto found = library._files.find(tracks);
        if (found != library._files.end())
            return found->second;
        std::vector<itunes::Track> trackList;
        for (int id = 1; id <= tracks; ++id)
            trackList.push_back({id, "file://localhost" + library._media});
        std::vector<itunes::Playlist> playlists;
        for (int p = 0; p < 50; ++p) {
            itunes::Playlist playlist{itunes::Name("List " + std::to_string(p)), {}};
            for (int i = 0; i < 1000; ++i)
                playlist.items.push_back(1 + (p * 1000 + i) % tracks);
            playlists.push_back(playlist);
        }
        const std::string path = library._folder + "/library-" + std::to_string(tracks) + ".xml";
        std::ofstream(path) << itunes::LibraryXml(trackList, playlists);
        return library._files[tracks] = path;
    }

private:
    Library() {
        char name[] = "/tmp/halvane-bench.XXXXXX";
        _folder = mkdtemp(name) ? name : "/tmp";
        _media = _folder + "/song.mp3";
        std::ofstream(_media) << "audio";
    }
    ~Library() {
        for (const auto& file : _files)
            unlink(file.second.c_str());
        unlink(_media.c_str());
        rmdir(_folder.c_str());
    }
    std::string _folder;
    std::string _media;
    std::map<int, std::string> _files;
};

// The importer's handler on a database owned by a file server that is never
// started: its shutdown flag is the one the parse polls.
class LibraryParser : public AppleXmlParser {
public:
    LibraryParser()
        : _database(&fileServer, Peer("bench", "Bench"), VekFilePath("/tmp"), 30, 3600, 256, 0) {}
    AppleXmlHandler* CreateHandler() override {
        return new ITunesFilesAndPlaylistsHandler(true, _database, files, playlists);
    }
    Processor fileServer{"FileServer", 1};
    MusicImporter::Files files;
    MusicImporter::Playlists playlists;

private:
    LocalFileDatabase _database;
};

ConfigManager* Config() {
    static ConfigManager config;
    TheConfig = &config;
    return TheConfig;
}

void BM_ParseLibrary(benchmark::State& state) {
    Config();
    const std::string& file = Library::File(static_cast<int>(state.range(0)));
    // The peak from here on: not the generation of the file.
    StartNewResidentPeak();
    TheTestClock().FreezeSteadyAt(1000);
    for (auto _ : state) {
        LibraryParser parser;
        if (!parser.Scan(VekFilePath(file)) || parser.files.size() != static_cast<size_t>(state.range(0)))
            state.SkipWithError("the parse failed");
    }
    TheTestClock().ReleaseSteady();
    state.counters["tracks/s"] = benchmark::Counter(static_cast<double>(state.range(0) * state.iterations()),
                                                    benchmark::Counter::kIsRate);
    state.counters["peak_rss_kb"] = static_cast<double>(PeakResidentKb());
}
BENCHMARK(BM_ParseLibrary)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_ParseLibraryPaced(benchmark::State& state) {
    Config();
    const std::string& file = Library::File(50000);
    for (auto _ : state) {
        LibraryParser parser;
        if (!parser.Scan(VekFilePath(file)))
            state.SkipWithError("the parse failed");
    }
}
BENCHMARK(BM_ParseLibraryPaced)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ShutdownDuringParse(benchmark::State& state) {
    Config();
    const std::string& file = Library::File(50000);
    for (auto _ : state) {
        LibraryParser parser;
        std::atomic<bool> done{false};
        std::chrono::steady_clock::time_point end;
        std::thread parse([&] {
            parser.Scan(VekFilePath(file));
            end = std::chrono::steady_clock::now();
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto asked = std::chrono::steady_clock::now();
        parser.fileServer.Shutdown();
        parse.join();
        if (!done)
            state.SkipWithError("the parse did not end");
        state.SetIterationTime(std::chrono::duration<double>(end - asked).count());
    }
}
BENCHMARK(BM_ShutdownDuringParse)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
