// Per-datagram costs of the UDP transport's hot path: the checksum of each
// protocol version on a full datagram (version 1 covers the header only,
// version 2 header and payload), the receiver's validity test, and a packet
// taken from and given back to a pool. Reports bytes per second where bytes
// are checked.

#include <benchmark/benchmark.h>

#include <vector>

#include "AllocationPool.h"
#include "UdpPacketOut.h"
#include "ZdpUdpPacket.h"

namespace {

ZdpUdpPacket fullPacket(int version) {
    std::vector<uint8_t> payload(ZDP_MAX_PAYLOAD_SIZE);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i * 31);
    ZdpUdpPacket packet;
    packet.Initialize(version, ZdpUdpPacket::PACKET_TYPE_DATA, payload.data(), ZDP_MAX_PAYLOAD_SIZE);
    packet.SetPacketNumber(500);
    return packet;
}

void BM_SetChecksum(benchmark::State& state) {
    const int version = static_cast<int>(state.range(0));
    ZdpUdpPacket packet = fullPacket(version);
    for (auto _ : state) {
        packet.SetChecksum();
        benchmark::DoNotOptimize(packet.GetChecksum());
    }
    const int covered = version == ZDP_PROTOCOL_VERSION_FULL_CRC ? ZDP_MAX_DATAGRAM_SIZE : ZDP_HEADER_SIZE;
    state.SetBytesProcessed(state.iterations() * covered);
}
BENCHMARK(BM_SetChecksum)->Arg(ZDP_PROTOCOL_VERSION_HEADER_CRC)->Arg(ZDP_PROTOCOL_VERSION_FULL_CRC);

void BM_IsValidPacket(benchmark::State& state) {
    const int version = static_cast<int>(state.range(0));
    ZdpUdpPacket packet = fullPacket(version);
    packet.SetChecksum();
    for (auto _ : state)
        benchmark::DoNotOptimize(packet.IsValidPacket(version));
    state.SetBytesProcessed(state.iterations() * ZDP_MAX_DATAGRAM_SIZE);
}
BENCHMARK(BM_IsValidPacket)->Arg(ZDP_PROTOCOL_VERSION_HEADER_CRC)->Arg(ZDP_PROTOCOL_VERSION_FULL_CRC);

// A window of packets taken and given back, as a send half does per Send.
void BM_PoolWindow(benchmark::State& state) {
    AllocationPool<UdpPacketOut> pool(434, 2147483647);
    std::vector<UdpPacketOut*> packets;
    const int window = static_cast<int>(state.range(0));
    for (auto _ : state) {
        pool.GetVector(packets, window);
        pool.ReleaseVector(packets);
    }
    state.SetItemsProcessed(state.iterations() * window);
}
BENCHMARK(BM_PoolWindow)->Arg(1)->Arg(32);

}  // namespace
