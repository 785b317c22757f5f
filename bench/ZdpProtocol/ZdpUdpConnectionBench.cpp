// The UDP connection on loopback without loss: per-stream throughput for 1
// and 4 streams, against the window's bound (32 packets of 1428 bytes, 45 696
// bytes, per round trip plus up to 25 ms of acknowledgement delay), with the
// process's CPU time per MB; and the CPU that 50 idle open connections use.
// Reported, not asserted.

#include <benchmark/benchmark.h>

#include "StreamThroughput.h"
#include "ZdpManager.h"
#include "ZdpUdpConnection.h"

#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kWindowBytes = 32 * 1428;
constexpr double kAckDelaySeconds = 0.025;

int boundSocket(sockaddr_in& address) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return fd;
}

// Two connections that met each other directly on loopback.
struct Pair {
    std::unique_ptr<ZdpConnection> a, b;
    bool connected = false;

    explicit Pair(ZdpManager& manager)
        : a(manager.CreateConnection(Zdp::UDP, 2)), b(manager.CreateConnection(Zdp::UDP, 2)) {
        sockaddr_in addressA{}, addressB{};
        const int socketA = boundSocket(addressA), socketB = boundSocket(addressB);
        int resultA = -1;
        std::thread sideA([&] {
            resultA = a->RendezVousWithPeer(socketA, addressB, ZdpConnection::CONNECT_DIRECT,
                                            "bench", "peer", 1, 10000);
        });
        const int resultB = b->RendezVousWithPeer(socketB, addressA, ZdpConnection::CONNECT_DIRECT,
                                                  "bench", "peer", 1, 10000);
        sideA.join();
        connected = resultA == Zdp::E_OK && resultB == Zdp::E_OK;
        if (resultA != Zdp::E_OK)
            close(socketA);
        if (resultB != Zdp::E_OK)
            close(socketB);
    }
};

void BM_LoopbackStreams(benchmark::State& state) {
    const int streams = static_cast<int>(state.range(0));
    constexpr size_t kBytesPerStream = 4 * 1048576;
    ZdpManager manager(false, 5);
    Pair pair(manager);
    if (!pair.connected) {
        state.SkipWithError("the connections did not meet");
        return;
    }
    streamthroughput::Run(state, *pair.a, *pair.b, streams, kBytesPerStream);
    // The window's bound with a negligible loopback round trip.
    state.counters["bound_MBps"] = kWindowBytes / kAckDelaySeconds / 1048576.0;
}
BENCHMARK(BM_LoopbackStreams)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_IdleConnectionsCpu(benchmark::State& state) {
    constexpr int kPairs = 25;  // 50 open connections
    constexpr auto kIdle = std::chrono::seconds(3);
    ZdpManager manager(false, 5);
    std::vector<std::unique_ptr<Pair>> pairs;
    for (int i = 0; i < kPairs; ++i) {
        pairs.push_back(std::make_unique<Pair>(manager));
        if (!pairs.back()->connected) {
            state.SkipWithError("the connections did not meet");
            return;
        }
    }
    double share = 0;
    for (auto _ : state) {
        const double start = streamthroughput::CpuSeconds();
        std::this_thread::sleep_for(kIdle);
        share += (streamthroughput::CpuSeconds() - start) / std::chrono::duration<double>(kIdle).count();
    }
    state.counters["cpu_share_of_one_core"] = share / static_cast<double>(state.iterations());
}
BENCHMARK(BM_IdleConnectionsCpu)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
