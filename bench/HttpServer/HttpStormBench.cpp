// A local server past its capacity: the most "/Status" answers per second
// that 50 clients (or as many as the server keeps, when fewer) asking one
// after another get (closed loop, each request on
// a new connection), then new connections offered at a fixed rate above
// that (open loop, 1.2 and 2 times the closed-loop figure) for the same
// time; once with the usual connection limit, once with 8 connections whose
// answers take 50 ms (a capacity of 160 per second on any machine). A server that holds answers near its maximum and refuses the rest
// at once; one that collapses answers far fewer, and late.
//
// Counters: "closed_loop_per_s" (answers per second of the closed loop),
// "offered_per_s", "answered_per_s", "refused_per_s" (503), "closed" and
// "hung" (connections ended without an answer, or not within 30 s),
// "answered_share_of_max" (answered_per_s over closed_loop_per_s) and
// "p50_ms"/"p99_ms" of the answered requests.

#include "HttpCrowds.h"
#include "HttpTestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace httptest;

namespace {

constexpr size_t kClosedLoopClients = 50;
constexpr auto kRun = std::chrono::seconds(5);

double Percentile(std::vector<double> values, double share) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(share * static_cast<double>(values.size())))];
}

// "/Status" answered at once by a server of the usual limit, or after a
// wait of its own by a server of a few connections, whose capacity is then
// its limit over that wait whatever the machine's load.
struct StatusServer {
    StatusServer(unsigned connectionLimit, std::chrono::milliseconds wait)
        : server(0, true, true, false, connectionLimit, false, true),
          status([wait](HttpRequest&, const HttpRequestContext&, HttpResponse& response) {
              std::this_thread::sleep_for(wait);
              response.SetBody("{\"status\":\"ok\"}");
              return HttpResult::kSuccess;
          }) {
        server.AddRequestHandler(&status, "/Status");
        server.Start();
    }
    HttpServerCore server;
    FunctionHandler status;
};

// Clients asking one after another, no more than the server keeps at once.
double ClosedLoopPerSecond(uint16_t port, size_t clientCount) {
    std::atomic<size_t> answered{0};
    const auto end = std::chrono::steady_clock::now() + kRun;
    std::vector<std::thread> clients;
    for (size_t i = 0; i < clientCount; ++i)
        clients.emplace_back([&] {
            while (std::chrono::steady_clock::now() < end)
                if (Exchange(port, Get("/Status")).rfind("HTTP/1.1 200 OK", 0) == 0)
                    ++answered;
        });
    for (std::thread& client : clients)
        client.join();
    return static_cast<double>(answered) / std::chrono::duration<double>(kRun).count();
}

// Arguments: the offered rate in tenths of the closed-loop figure, the
// connection limit (0: the usual one) and the wait of each answer in ms.
void BM_StatusStormPastCapacity(benchmark::State& state) {
    DescriptorLimit limit(65536);
    const double overload = static_cast<double>(state.range(0)) / 10.0;
    StatusServer served(static_cast<unsigned>(state.range(1)), std::chrono::milliseconds(state.range(2)));
    const uint16_t port = served.server.GetPort();
    for (auto _ : state) {
        const double maximum =
            ClosedLoopPerSecond(port, std::min<size_t>(kClosedLoopClients, served.server.GetConnectionLimit()));
        const double offered = overload * maximum;
        const size_t count = static_cast<size_t>(offered * std::chrono::duration<double>(kRun).count());
        const StormOutcome storm = OpenLoopStorm(port, Get("/Status"), offered, count, std::chrono::seconds(30));
        const double seconds = std::max(storm.seconds, std::chrono::duration<double>(kRun).count());
        state.counters["closed_loop_per_s"] = maximum;
        state.counters["offered_per_s"] = offered;
        state.counters["answered_per_s"] = static_cast<double>(storm.answered) / seconds;
        state.counters["refused_per_s"] = static_cast<double>(storm.refused) / seconds;
        state.counters["closed"] = static_cast<double>(storm.closed);
        state.counters["hung"] = static_cast<double>(storm.hung);
        state.counters["answered_share_of_max"] = static_cast<double>(storm.answered) / seconds / maximum;
        state.counters["p50_ms"] = Percentile(storm.answeredMilliSeconds, 0.5);
        state.counters["p99_ms"] = Percentile(storm.answeredMilliSeconds, 0.99);
    }
}
BENCHMARK(BM_StatusStormPastCapacity)
    ->Args({12, 0, 0})
    ->Args({20, 0, 0})
    ->Args({12, 8, 50})
    ->Args({20, 8, 50})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

// Its own entry point: the test support it borrows the loopback helpers from
// brings the test programs' one.
BENCHMARK_MAIN();
