// A UDP stream's own cost, without a socket: messages cut into packets,
// carried by a user-space relay, acknowledged and read back in order; and
// how long a Recv with a time-out waits when nothing arrives.

#include <benchmark/benchmark.h>

#include <string>

#include "ZdpManager.h"
#include "ZdpUdpTestConnection.h"

namespace {

void BM_StreamThroughRelay(benchmark::State& state) {
    ZdpManager manager(false, 0);
    TestUdpConnection connection;
    TestUdpConnection peer;
    ZdpUdpStream* sender = connection.CreateStream(true);
    ZdpUdpStream* receiver = peer.CreateStream(false, sender->GetStreamId());
    UdpStreamRelay relay(*sender, *receiver);
    const std::string message(static_cast<size_t>(state.range(0)), 'm');
    std::string buffer(message.size(), '\0');
    for (auto _ : state) {
        // Within the window, so that Send never waits for the relay.
        sender->Send(message.data(), message.size());
        relay.Pump();
        unsigned long received = 0;
        receiver->Recv(&buffer[0], buffer.size(), received, 0);
        benchmark::DoNotOptimize(received);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    ZdpStream* senderRef = sender;
    ZdpStream* receiverRef = receiver;
    connection.ReleaseStreamRef(senderRef, 1);
    peer.ReleaseStreamRef(receiverRef, 1);
}
BENCHMARK(BM_StreamThroughRelay)->Arg(100)->Arg(1428)->Arg(16 * 1428)->Arg(32 * 1428);

void BM_RecvTimeOut(benchmark::State& state) {
    ZdpManager manager(false, 0);
    TestUdpConnection connection;
    ZdpUdpStream* stream = connection.CreateStream(false, 1);
    char buffer[16];
    for (auto _ : state) {
        unsigned long received = 0;
        benchmark::DoNotOptimize(
            stream->Recv(buffer, sizeof buffer, received, static_cast<int>(state.range(0))));
    }
    ZdpStream* ref = stream;
    connection.ReleaseStreamRef(ref, 1);
}
BENCHMARK(BM_RecvTimeOut)->Arg(50)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
