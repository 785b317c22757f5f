// The media-server device's largest music answers for a friend catalogue of
// 50 000 songs: pages of 1000 songs of "All Music" at several offsets (one
// count and one page query each), and the union search of every container
// list with a window of 10 and of 1000; and "All Music" of a friend of 3000
// songs, whole and a page of 100.

#include "ClientCacheBenchSupport.h"
#include "HttpUPnPServer.h"
#include "UPnPActionSupport.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using namespace clientcachetest;
using upnpservertest::Action;

constexpr uint32_t kSongs = 50000;

std::unique_ptr<XFileSetDelta> Library(const Peer& server, uint32_t songs = kSongs) {
    DeltaParts parts;
    for (uint32_t id = 1; id <= songs; ++id) {
        XFile song = Song(id);
        song.music->artist = "Artist " + std::to_string(id % 2000);
        song.music->album = "Album " + std::to_string(id / 10);
        song.music->genre = "Genre " + std::to_string(id % 40);
        song.music->composer = "Composer " + std::to_string(id % 300);
        parts.files.push_back(std::move(song));
    }
    for (uint32_t list = 1; list <= 50; ++list)
        parts.lists.push_back(List(list, ("Playlist " + std::to_string(list)).c_str()));
    return MakeDelta(server, 77, 0, 1, parts);
}

// The device's actions, as its host hands them over.
class BenchDevice : public HttpUPnPServer {
public:
    using HttpUPnPServer::HttpUPnPServer;
    using HttpUPnPServer::OnBrowseDirectChildren;
    using HttpUPnPServer::OnSearch;
};

class FriendDevice : public benchmark::Fixture {
public:
    explicit FriendDevice(uint32_t songs = kSongs) : _songs(songs) {}
    void SetUp(const benchmark::State&) override {
        bench = std::make_unique<BenchCache>();
        bench->Cache().ReceiveXFileSetDelta(bench->bob, Library(bench->bob, _songs));
        device = std::make_unique<BenchDevice>(bench->Cache(), bench->Content(), bench->PeerId(), "Den: bob:Den",
                                               false, "", 0, true);
    }
    void TearDown(const benchmark::State&) override {
        device.reset();
        bench.reset();
    }

    std::unique_ptr<BenchCache> bench;
    std::unique_ptr<BenchDevice> device;

private:
    uint32_t _songs;
};

// A friend of 3000 songs, the size of a container a player browses whole.
class SmallFriendDevice : public FriendDevice {
public:
    SmallFriendDevice() : FriendDevice(3000) {}
};

// Runs the action made by `make` once per iteration and reports the size
// and the counts of the last answer.
template <class Make, class Answer>
void Measure(benchmark::State& state, Make make, Answer answer) {
    std::unique_ptr<Action> last;
    for (auto _ : state) {
        last = make();
        if (answer(**last) != 0)
            state.SkipWithError("the action failed");
    }
    if (!last)
        return;
    const auto number = [&](const char* name) {
        const std::string value = last->Out(name);
        return value.empty() ? 0.0 : std::stod(value);
    };
    state.counters["answer_bytes"] = static_cast<double>(last->Out("Result").size());
    state.counters["returned"] = number("NumberReturned");
    state.counters["total"] = number("TotalMatches");
}

BENCHMARK_DEFINE_F(FriendDevice, AllMusicPage)(benchmark::State& state) {
    const std::string offset = std::to_string(state.range(0));
    Measure(
        state,
        [&] {
            auto action = std::make_unique<Action>("Browse");
            action->In("ObjectID", "4").In("BrowseFlag", "BrowseDirectChildren").Window(offset, "1000");
            return action;
        },
        [&](UpnpAction& action) { return device->OnBrowseDirectChildren(action); });
}
BENCHMARK_REGISTER_F(FriendDevice, AllMusicPage)
    ->Arg(0)
    ->Arg(10000)
    ->Arg(25000)
    ->Arg(49000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// "All Music" of 3000 songs: whole (argument 0) and its first page of 100.
BENCHMARK_DEFINE_F(SmallFriendDevice, AllMusic)(benchmark::State& state) {
    const std::string count = std::to_string(state.range(0));
    Measure(
        state,
        [&] {
            auto action = std::make_unique<Action>("Browse");
            action->In("ObjectID", "4").In("BrowseFlag", "BrowseDirectChildren").Window("0", count);
            return action;
        },
        [&](UpnpAction& action) { return device->OnBrowseDirectChildren(action); });
}
BENCHMARK_REGISTER_F(SmallFriendDevice, AllMusic)->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_DEFINE_F(FriendDevice, UnionOfContainers)(benchmark::State& state) {
    const std::string count = std::to_string(state.range(0));
    Measure(
        state,
        [&] {
            auto action = std::make_unique<Action>("Search");
            action->In("ContainerID", "0").In("SearchCriteria", "upnp:class = \"object.container\"").Window("0", count);
            return action;
        },
        [&](UpnpAction& action) { return device->OnSearch(action); });
}
BENCHMARK_REGISTER_F(FriendDevice, UnionOfContainers)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

// Its own main: the test support it borrows brings a test runner's.
BENCHMARK_MAIN();
