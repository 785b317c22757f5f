/*
 * Measures bulk transfer between two connections supplied by the caller. In each iteration Run
 * starts one sending and one receiving thread per stream and joins them all before it reads the
 * process's CPU time again. That time adds up over the iterations and is divided by the total data
 * only after the loop.
 */
#pragma once
// What the connection benchmarks share: `streams` streams opened by `a`,
// each carrying `bytesPerStream` bytes to `b` in parallel, per iteration,
// with the process's CPU time per MB and the throughput per stream.

#include <benchmark/benchmark.h>

#include "ZdpConnection.h"

#include <sys/resource.h>
#include <thread>
#include <vector>

namespace streamthroughput {

// User plus system time of all the process's threads, so both ends of the transfer count together;
// 1 s and 250000 us make 1.25.
inline double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline void Run(benchmark::State& state, ZdpConnection& a, ZdpConnection& b, int streams,
                size_t bytesPerStream) {
    const std::vector<char> chunk(64 * 1024, 'd');
    double cpu = 0;
    for (auto _ : state) {
        const double cpuStart = CpuSeconds();
        std::vector<std::thread> threads;
        for (int i = 0; i < streams; ++i) {
            threads.emplace_back([&] {
                int id = -1;
                a.OpenStream(id);
                for (size_t sent = 0; sent < bytesPerStream; sent += chunk.size())
                    a.Send(id, chunk.data(), chunk.size());
                a.CloseStream(id, false);
            });
            threads.emplace_back([&] {
                int id = -1;
                b.WaitForNewStream(id, 30000);
                std::vector<char> buffer(64 * 1024);
                unsigned long received = 0;
                // The data is dropped. The first result other than E_OK ends the loop, and the
                // join below waits for that.
                while (b.Recv(id, buffer.data(), buffer.size(), received, -1) == Zdp::E_OK) {
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        cpu += CpuSeconds() - cpuStart;
    }
    // Two iterations of 4 streams at 1048576 bytes give 8 here and 2 per stream, which kIsRate
    // then divides by the measured time.
    const double megaBytes =
        static_cast<double>(state.iterations()) * streams * bytesPerStream / 1048576.0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * streams * bytesPerStream);
    state.counters["cpu_s_per_MB"] = cpu / megaBytes;
    state.counters["stream_MBps"] =
        benchmark::Counter(megaBytes / streams, benchmark::Counter::kIsRate);
}

}  // namespace streamthroughput
