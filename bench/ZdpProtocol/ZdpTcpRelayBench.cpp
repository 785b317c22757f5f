// The TCP relay connection through the tests' pairing relay on loopback:
// throughput per stream with 1 and 4 streams, against the credit bound of
// 65 536 bytes per window-update cycle of at most 200 ms (one stream can
// never pass more than about 0.31 MB/s), with the process's CPU time per MB.
// Reported, not asserted.

#include <benchmark/benchmark.h>

#include "StreamThroughput.h"
#include "TcpPairingRelay.h"
#include "ZdpTcpConnection.h"

#include <arpa/inet.h>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Two version-2 connections that met through the relay.
struct Pair {
    ZdpTcpConnection a{2}, b{2};
    bool connected = false;

    explicit Pair(TcpPairingRelay& relay) {
        const int socketA = relay.Connect("bench"), socketB = relay.Connect("bench");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(relay.Port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sockaddr_in addressB = address;
        int resultA = -1;
        std::thread sideA([&] {
            resultA = a.RendezVousWithPeer(socketA, address, ZdpConnection::CONNECT_TO_TURNSERVER,
                                           "bench", "peer", 1, 10000);
        });
        const int resultB = b.RendezVousWithPeer(
            socketB, addressB, ZdpConnection::CONNECT_TO_TURNSERVER, "bench", "peer", 1, 10000);
        sideA.join();
        connected = resultA == Zdp::E_OK && resultB == Zdp::E_OK;
        if (resultA != Zdp::E_OK)
            close(socketA);
        if (resultB != Zdp::E_OK)
            close(socketB);
    }
};

void BM_RelayStreams(benchmark::State& state) {
    const int streams = static_cast<int>(state.range(0));
    constexpr size_t kBytesPerStream = 2 * 1048576;
    TcpPairingRelay relay;
    Pair pair(relay);
    if (!pair.connected) {
        state.SkipWithError("the connections did not meet");
        return;
    }
    streamthroughput::Run(state, pair.a, pair.b, streams, kBytesPerStream);
    state.counters["bound_MBps"] =
        ZdpTcpStream::kInitialWindow / (ZdpTcpConnection::kWindowUpdateMilliSeconds / 1000.0) /
        1048576.0;
}
BENCHMARK(BM_RelayStreams)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
