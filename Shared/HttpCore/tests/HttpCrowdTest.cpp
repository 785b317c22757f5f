// The HTTP core against crowds larger than a server keeps: clients that
// trickle their requests and reconnect the moment they are closed, new
// connections offered faster than the server answers, and connections the
// system has no thread for.

#include "DescriptorBudget.h"
#include "HttpCrowds.h"
#include "HttpTestSupport.h"
#include "ThreadSyncHelpers.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <fstream>
#include <thread>

using namespace httptest;

namespace {

// Clients that send their request one byte every `trickle` and connect
// again at once whenever the server closes them (a 503 included).
class TricklingCrowd {
public:
    TricklingCrowd(uint16_t port, size_t clients, std::chrono::milliseconds trickle)
        : _port(port), _trickle(trickle), _clients(clients) {
        for (Client& client : _clients)
            connect(client);
        _thread = std::thread([this] { run(); });
    }
    ~TricklingCrowd() {
        _stop = true;
        _thread.join();
        for (Client& client : _clients)
            if (client.fd >= 0)
                close(client.fd);
    }
    size_t Reconnects() const { return _reconnects; }

private:
    using Clock = std::chrono::steady_clock;
    struct Client {
        int fd = -1;
        size_t sent = 0;
        Clock::time_point next;
    };

    void connect(Client& client) {
        client.fd = ConnectLoopback(_port);
        client.sent = 0;
        client.next = Clock::now();
    }

    void run() {
        const std::string request = Get("/trickled") + std::string(1000, ' ');
        std::vector<pollfd> fds(_clients.size());
        while (!_stop) {
            const Clock::time_point now = Clock::now();
            for (size_t i = 0; i < _clients.size(); ++i) {
                Client& client = _clients[i];
                if (client.fd >= 0 && now >= client.next && client.sent < request.size()) {
                    if (send(client.fd, request.data() + client.sent, 1, MSG_NOSIGNAL) == 1)
                        ++client.sent;
                    client.next = now + _trickle;
                }
                fds[i] = {client.fd, POLLIN, 0};
            }
            poll(fds.data(), fds.size(), 20);
            for (size_t i = 0; i < _clients.size(); ++i) {
                Client& client = _clients[i];
                char buffer[1024];
                const bool ended = client.fd < 0 ||
                                   (fds[i].revents != 0 && recv(client.fd, buffer, sizeof(buffer), MSG_DONTWAIT) <= 0);
                if (!ended)
                    continue;
                if (client.fd >= 0)
                    close(client.fd);
                connect(client);
                ++_reconnects;
            }
        }
    }

    const uint16_t _port;
    const std::chrono::milliseconds _trickle;
    std::vector<Client> _clients;
    std::atomic<bool> _stop{false};
    std::atomic<size_t> _reconnects{0};
    std::thread _thread;
};

// The sockets of this process the server holds: accepted on its port.
size_t ServerSockets(uint16_t port) {
    size_t held = 0;
    DIR* folder = opendir("/proc/self/fd");
    if (!folder)
        return 0;
    while (dirent* entry = readdir(folder)) {
        const int fd = atoi(entry->d_name);
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        int listening = 0;
        socklen_t size = sizeof(listening);
        if (entry->d_name[0] == '.' || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            address.sin_family != AF_INET || ntohs(address.sin_port) != port ||
            getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening)
            continue;
        ++held;
    }
    closedir(folder);
    return held;
}

size_t ProcessThreads() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return static_cast<size_t>(std::stoul(line.substr(8)));
    return 0;
}

// The most of each figure seen while it runs.
class Peaks {
public:
    explicit Peaks(std::function<std::vector<size_t>()> sample) : _sample(std::move(sample)) {
        _thread = std::thread([this] {
            while (!_stop) {
                const std::vector<size_t> now = _sample();
                {
                    std::lock_guard<std::mutex> lock(_mutex);
                    _peaks.resize(now.size());
                    for (size_t i = 0; i < now.size(); ++i)
                        _peaks[i] = std::max(_peaks[i], now[i]);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~Peaks() { Stop(); }
    std::vector<size_t> Stop() {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
        std::lock_guard<std::mutex> lock(_mutex);
        return _peaks;
    }

private:
    std::function<std::vector<size_t>()> _sample;
    std::atomic<bool> _stop{false};
    std::mutex _mutex;
    std::vector<size_t> _peaks;
    std::thread _thread;
};

// Three hundred clients trickle their requests and reconnect the moment
// they are closed, three times as many as the server keeps: every normal
// request is still answered, and the server's threads and sockets stay
// within its limit (and the few that wait for room without a thread).
TEST(HttpCrowd, TricklingClientsThatReconnectAtOnceDoNotPushOutRequests) {
    DescriptorLimit limit(4096);
    if (!limit.Applied())
        GTEST_SKIP() << "the hard descriptor limit is below 4096";
    HttpServerCore server(0, true, true, false, 0, false, true);
    FunctionHandler browse(Text("browsed"));
    server.AddRequestHandler(&browse, "/Browse");
    ASSERT_EQ(server.Start(), 0);
    const unsigned connections = server.GetConnectionLimit();
    const size_t threadsBefore = ProcessThreads();

    size_t reconnects = 0;
    std::vector<size_t> peaks;
    std::vector<std::string> unanswered;
    {
        TricklingCrowd crowd(server.GetPort(), 3 * connections, std::chrono::seconds(5));
        Peaks sampled([&] {
            return std::vector<size_t>{server.ConnectionCount(), ServerSockets(server.GetPort()), ProcessThreads()};
        });
        // Until the crowd has been closed and come back a few times over.
        ASSERT_TRUE(WaitUntil([&] { return crowd.Reconnects() >= 3 * connections; }, std::chrono::seconds(60)));
        for (int i = 0; i < 20; ++i) {
            const std::string answer = Exchange(server.GetPort(), Get("/Browse"), 30000);
            if (answer.rfind("HTTP/1.1 200 OK", 0) != 0 || answer.find("browsed") == std::string::npos)
                unanswered.push_back(std::to_string(i) + ": " + answer.substr(0, 60));
        }
        peaks = sampled.Stop();
        reconnects = crowd.Reconnects();
    }
    EXPECT_EQ(unanswered, std::vector<std::string>{});
    ASSERT_EQ(peaks.size(), 3u);
    EXPECT_LE(peaks[0], connections);
    // And the one just accepted, until it waits or is refused. The count is
    // read from /proc/self/fd while the crowd comes and goes, a few thousand
    // connections a second: one read may see a descriptor closed during it
    // and the one that took its place, so a few are allowed for the reading.
    constexpr size_t kReadingSlack = 8;
    EXPECT_LE(peaks[1], connections + connections / HttpServerCore::kWaitingShare + 1 + kReadingSlack);
    // This test's own: the crowd and the sampler. The process's count also
    // shows threads the sanitizer runtime starts on its own, so two are
    // allowed for it; the server's connection threads are held to the cap
    // exactly above.
    constexpr size_t kRuntimeSlack = 2;
    EXPECT_LE(peaks[2], threadsBefore + 2 + connections + kRuntimeSlack);
    RecordProperty("reconnects", static_cast<int>(reconnects));
    RecordProperty("peak_connections", static_cast<int>(peaks[0]));
    RecordProperty("peak_sockets", static_cast<int>(peaks[1]));
    std::printf("churn: %zu reconnects; peaks: %zu connection threads, %zu server sockets, %zu threads "
                "(%zu before); %zu of 20 normal requests unanswered\n",
                reconnects, peaks[0], peaks[1], peaks[2], threadsBefore, unanswered.size());
}

// New connections offered far faster than the server answers them: each
// one is answered, or refused with a 503; none is left hanging.
TEST(HttpCrowd, AStormPastCapacityIsAnsweredOrRefusedNeverLeftHanging) {
    DescriptorLimit limit(4096);
    if (!limit.Applied())
        GTEST_SKIP() << "the hard descriptor limit is below 4096";
    HttpServerCore server(0, true, true, false, 8, false, true);
    // A request takes a while: eight at once answer far fewer than offered.
    FunctionHandler status([](HttpRequest&, const HttpRequestContext&, HttpResponse& response) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        response.SetBody("status");
        return HttpResult::kSuccess;
    });
    server.AddRequestHandler(&status, "/Status");
    ASSERT_EQ(server.Start(), 0);
    const StormOutcome storm =
        OpenLoopStorm(server.GetPort(), Get("/Status"), 500, 600, std::chrono::milliseconds(60000));
    EXPECT_EQ(storm.Total(), 600u);
    EXPECT_EQ(storm.hung, 0u);
    EXPECT_EQ(storm.closed, 0u);
    EXPECT_GE(storm.answered, 8u);
    EXPECT_GT(storm.refused, 0u);
    std::printf("storm: %zu answered, %zu refused, %zu closed, %zu hung in %.2f s\n", storm.answered, storm.refused,
                storm.closed, storm.hung, storm.seconds);
    // The server is whole afterwards.
    EXPECT_EQ(Exchange(server.GetPort(), Get("/Status")).rfind("HTTP/1.1 200 OK", 0), 0u);
}

// The system has no thread to give new connections (a thread cap reached,
// no memory for a stack): each is answered 503 and closed, gives its
// descriptor back, and the server answers again once threads can start.
TEST(HttpCrowd, ConnectionsThatGetNoThreadAreRefusedAndServingGoesOn) {
    HttpServerCore server(0, true, true, false, 0, false, true);
    FunctionHandler browse(Text("browsed"));
    server.AddRequestHandler(&browse, "/Browse");
    ASSERT_EQ(server.Start(), 0);
    const long descriptors = OpenDescriptorCount();
    const unsigned long held = DescriptorBudget::Process().Held();
    const std::string body = HttpOutcomeOf(HttpOutcome::kServiceUnavailable).body;
    {
        TraceCapture traces;
        ThreadStartsFail noThreads;
        ASSERT_TRUE(noThreads.Effective());
        for (int i = 0; i < 3; ++i) {
            const std::string refused = Exchange(server.GetPort(), Get("/Browse"), 60000);
            EXPECT_EQ(refused.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << i << ": " << refused;
            EXPECT_EQ(refused.substr(refused.size() - std::min(refused.size(), body.size())), body) << refused;
        }
        EXPECT_EQ(traces.Count("cannot serve the client", 3), 3u) << traces.Dump();
    }
    // The refused connection's descriptor is closed right after its answer.
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptorCount() == descriptors; }, std::chrono::seconds(60)))
        << OpenDescriptorCount() << " descriptors open, " << descriptors << " before";
    EXPECT_EQ(DescriptorBudget::Process().Held(), held);
    EXPECT_EQ(server.ConnectionCount(), 0u);
    const std::string answer = Exchange(server.GetPort(), Get("/Browse"), 60000);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << answer;
    EXPECT_NE(answer.find("browsed"), std::string::npos) << answer;
}

}  // namespace
