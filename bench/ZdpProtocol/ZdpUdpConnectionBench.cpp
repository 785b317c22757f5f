// The UDP connection on loopback without loss: per-stream throughput for 1
// and 4 streams, against the window's bound (32 packets of 1428 bytes, 45 696
// bytes, per round trip plus up to 25 ms of acknowledgement delay), with the
// process's CPU time per MB; the CPU that 50 idle open connections use; and a
// reader that pauses one stream for six minutes while the link is otherwise
// idle (the link must live on and the stream complete after it).
// Reported, not asserted.

#include <benchmark/benchmark.h>

#include "StreamThroughput.h"
#include "ZdpManager.h"
#include "ZdpUdpConnection.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <string>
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

// B reads 1 MiB of a 4 MiB stream, pauses for the argument's seconds holding
// a full receive window, then reads on. Reported: whether both sides were
// still connected after the pause, how long the rest took once B read again
// (A's next retransmission finds room within the 5 s timeout cap), and
// whether the bytes arrived exactly.
void BM_PausedReader(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    constexpr size_t kBytes = 4 * 1048576, kBeforePause = 1048576;
    ZdpManager manager(false, 5);
    Pair pair(manager);
    if (!pair.connected) {
        state.SkipWithError("the connections did not meet");
        return;
    }
    std::string bytes(kBytes, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 4093) & 0xff);
    for (auto _ : state) {
        std::atomic<int> sent{-1};
        std::thread sender([&] {
            int id = -1;
            int result = pair.a->OpenStream(id);
            if (result == Zdp::E_OK)
                result = pair.a->Send(id, bytes.data(), bytes.size());
            if (result == Zdp::E_OK)
                result = pair.a->CloseStream(id, false);
            sent = result;
        });
        int id = -1;
        std::string got, buffer(65536, '\0');
        int result = pair.b->WaitForNewStream(id, 10000);
        while (result == Zdp::E_OK && got.size() < kBeforePause) {
            unsigned long received = 0;
            result = pair.b->Recv(id, &buffer[0], buffer.size(), received, 10000);
            got.append(buffer.data(), received);
        }
        std::this_thread::sleep_for(std::chrono::seconds(state.range(0)));
        const bool alive = pair.a->GetState() == ZdpConnection::CONNECTED &&
                           pair.b->GetState() == ZdpConnection::CONNECTED;
        const Clock::time_point resumed = Clock::now();
        while (result == Zdp::E_OK) {
            unsigned long received = 0;
            result = pair.b->Recv(id, &buffer[0], buffer.size(), received, 20000);
            got.append(buffer.data(), received);
        }
        const double rest = std::chrono::duration<double>(Clock::now() - resumed).count();
        sender.join();
        state.counters["alive_after_pause"] = alive ? 1 : 0;
        state.counters["rest_after_pause_s"] = rest;
        state.counters["bytes_exact"] = got == bytes && result == Zdp::E_END_OF_STREAM ? 1 : 0;
        state.counters["send_result"] = sent.load();
    }
}
BENCHMARK(BM_PausedReader)->Arg(360)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
