// A friend's media-server device on 127.0.0.1 for clients outside the
// process: bench/anchors/run.py browses it over HTTP with the same client,
// the same requests and the same songs as the anchor server it compares it
// with. The catalogue is the anchors' fixture as tags describe it: song i
// titled "Title i" by "Artist i % 200" on "Album i / 10", track i % 10 + 1,
// 2020, "Rock".
//
//     UPnPBrowseServer SONGS
//
// Prints "port N" once the device answers, and serves until its standard
// input closes.

#include "ClientCacheBenchSupport.h"
#include "HttpUPnPServer.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using namespace clientcachetest;

std::unique_ptr<XFileSetDelta> FixtureLibrary(const Peer& server, uint32_t songs) {
    DeltaParts parts;
    for (uint32_t i = 0; i < songs; ++i) {
        XFile song = Song(i + 1);
        song.music->name = "Title " + std::to_string(i);
        song.music->artist = "Artist " + std::to_string(i % 200);
        song.music->album = "Album " + std::to_string(i / 10);
        song.music->tracknumber = static_cast<uint16_t>(i % 10 + 1);
        song.music->year = 2020;
        song.music->genre = "Rock";
        parts.files.push_back(std::move(song));
    }
    return MakeDelta(server, 77, 0, 1, parts);
}

}  // namespace

int main(int argc, char** argv) {
    const long songs = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (songs <= 0 || songs > 1000000) {
        std::fprintf(stderr, "usage: %s SONGS\n", argv[0]);
        return 2;
    }
    int status = 0;
    {
        BenchCache bench;
        bench.Cache().ReceiveXFileSetDelta(bench.bob, FixtureLibrary(bench.bob, static_cast<uint32_t>(songs)));
        HttpUPnPServer device(bench.Cache(), bench.Content(), bench.PeerId(), "Den: bob:Den", false, "", 0, true);
        if (device.Start() != 0) {
            std::fprintf(stderr, "the device did not start\n");
            status = 1;
        } else {
            std::printf("port %u\n", static_cast<unsigned>(device.GetPort()));
            std::fflush(stdout);
            char byte;
            while (read(STDIN_FILENO, &byte, 1) > 0) {
            }
            device.Stop();
        }
    }
    return status;
}
