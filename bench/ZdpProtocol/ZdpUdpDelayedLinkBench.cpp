// One UDP stream over a link with a 40 ms round trip, without loss and with
// 1 % of the datagrams dropped both ways, against the window's bound: 32
// packets of 1428 bytes (45 696 bytes) per round trip plus the receiver's
// 25 ms of acknowledgement batching. The link is a relay on loopback that
// holds every datagram 20 ms each way and drops by a fixed seed.
// Reported, not asserted.
//
// The relay also reads each datagram's header, so that a run tells where a
// loss costs time: data and acknowledgement datagrams dropped, data packets
// sent again (and how many of those the receiver already had), and the
// stalls, gaps of more than 100 ms in the data the sender passes on.

#include <benchmark/benchmark.h>

#include "StreamThroughput.h"
#include "ZdpManager.h"
#include "ZdpUdpConnection.h"
#include "ZdpUdpPacket.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kWindowBytes = 32 * 1428;
constexpr double kAckDelaySeconds = 0.025;
constexpr auto kOneWay = std::chrono::milliseconds(20);
constexpr auto kStallGap = std::chrono::milliseconds(100);

// Header offsets of the transport's datagrams (the packet class keeps its
// own private).
constexpr size_t kHeaderSize = ZDP_HEADER_SIZE;
constexpr size_t kTypeOffset = 2;
constexpr size_t kNumberOffset = 4;
constexpr size_t kCounterOffset = 7;
constexpr char kDataType = ZdpUdpPacket::PACKET_TYPE_DATA;
constexpr char kAckType = ZdpUdpPacket::PACKET_TYPE_ACK;

// What the relay saw of the data going from A to B and the acknowledgements
// coming back, for the benchmark's counters. Read after the transfer.
struct LinkCounts {
    int dataSent = 0;          // data datagrams from A
    int dataDropped = 0;
    int acksSent = 0;          // acknowledgement datagrams from B
    int acksDropped = 0;
    int ackEntriesDropped = 0;
    int resent = 0;            // data datagrams with a retransmission counter above 0
    int resentDelivered = 0;   // ... of a packet a copy of which B already got
    int stalls = 0;            // gaps of more than kStallGap in A's data
    double stallSeconds = 0;   // their summed length
    double longestStallSeconds = 0;
};

int boundSocket(sockaddr_in& address) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // Room for a whole window in flight both ways, so the relay itself
    // never drops.
    const int size = 4 * 1048576;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    return fd;
}

// Datagrams reaching `face[0]` go on to B from `face[1]` and the other way
// round, each after the one-way delay, unless the seeded draw drops it.
class DelayRelay {
public:
    DelayRelay(const sockaddr_in& a, const sockaddr_in& b) : _to{b, a} {
        for (int i = 0; i < 2; ++i)
            _fd[i] = boundSocket(_face[i]);
        _thread = std::thread([this] { run(); });
    }
    ~DelayRelay() {
        _stop = true;
        _thread.join();
        for (int fd : _fd)
            close(fd);
    }
    // The address side A (0) or B (1) is told as its peer's.
    const sockaddr_in& FaceFor(int side) const { return _face[side]; }
    void SetLossPercent(double percent) { _lossPercent = percent; }
    // Starts counting afresh; the relay thread counts only while on.
    void StartCounting() {
        std::lock_guard<std::mutex> lock(_countsMutex);
        _counts = LinkCounts{};
        _delivered.clear();
        _lastData = Clock::time_point{};
        _counting = true;
    }
    LinkCounts StopCounting() {
        std::lock_guard<std::mutex> lock(_countsMutex);
        _counting = false;
        return _counts;
    }

private:
    struct Held {
        Clock::time_point due;
        int from;
        std::vector<char> bytes;
    };

    void run() {
        std::mt19937 random(97);
        std::uniform_real_distribution<double> draw(0, 100);
        std::deque<Held> held;
        std::vector<char> buffer(2048);
        while (!_stop) {
            int wait = 5;
            if (!held.empty()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    held.front().due - Clock::now());
                wait = std::max(0, std::min(5, static_cast<int>(left.count())));
            }
            pollfd watched[2] = {{_fd[0], POLLIN, 0}, {_fd[1], POLLIN, 0}};
            if (poll(watched, 2, wait) > 0) {
                for (int i = 0; i < 2; ++i) {
                    if (!(watched[i].revents & POLLIN))
                        continue;
                    const ssize_t got = recv(_fd[i], buffer.data(), buffer.size(), 0);
                    if (got <= 0)
                        continue;
                    const bool dropped = draw(random) < _lossPercent.load();
                    count(i, buffer.data(), static_cast<size_t>(got), dropped);
                    if (dropped)
                        continue;
                    held.push_back({Clock::now() + kOneWay, i,
                                    std::vector<char>(buffer.begin(), buffer.begin() + got)});
                }
            }
            const auto now = Clock::now();
            while (!held.empty() && held.front().due <= now) {
                const Held& h = held.front();
                const int out = 1 - h.from;
                sendto(_fd[out], h.bytes.data(), h.bytes.size(), 0,
                       reinterpret_cast<const sockaddr*>(&_to[h.from]), sizeof(sockaddr_in));
                held.pop_front();
            }
        }
    }

    // Side A (0) sends the data, side B (1) the acknowledgements.
    void count(int from, const char* bytes, size_t size, bool dropped) {
        if (size < kHeaderSize)
            return;
        std::lock_guard<std::mutex> lock(_countsMutex);
        if (!_counting)
            return;
        const char type = bytes[kTypeOffset];
        if (from == 0 && type == kDataType) {
            const auto now = Clock::now();
            if (_lastData != Clock::time_point{} && now - _lastData > kStallGap) {
                const double gap = std::chrono::duration<double>(now - _lastData).count();
                ++_counts.stalls;
                _counts.stallSeconds += gap;
                _counts.longestStallSeconds = std::max(_counts.longestStallSeconds, gap);
            }
            _lastData = now;
            const int number = (static_cast<unsigned char>(bytes[kNumberOffset]) << 8) |
                               static_cast<unsigned char>(bytes[kNumberOffset + 1]);
            ++_counts.dataSent;
            if (bytes[kCounterOffset] != 0) {
                ++_counts.resent;
                // Numbers wrap after 1024 packets, far more than a window:
                // a copy got within the last second is this packet's.
                const auto got = _delivered.find(number);
                if (got != _delivered.end() && now - got->second < std::chrono::seconds(1))
                    ++_counts.resentDelivered;
            }
            if (dropped)
                ++_counts.dataDropped;
            else
                _delivered[number] = now;
        } else if (from == 1 && type == kAckType) {
            ++_counts.acksSent;
            if (dropped) {
                ++_counts.acksDropped;
                _counts.ackEntriesDropped += static_cast<int>((size - kHeaderSize) / ZdpUdpPacket::kAckEntrySize);
            }
        }
    }

    std::mutex _countsMutex;
    bool _counting = false;
    LinkCounts _counts;
    std::map<int, Clock::time_point> _delivered;
    Clock::time_point _lastData;

    sockaddr_in _to[2];
    sockaddr_in _face[2]{};
    int _fd[2] = {-1, -1};
    std::atomic<bool> _stop{false};
    std::atomic<double> _lossPercent{0};
    std::thread _thread;
};

void BM_OneStreamOver40MsRoundTrip(benchmark::State& state) {
    const double lossPercent = static_cast<double>(state.range(0));
    constexpr size_t kBytes = 3 * 1048576;
    ZdpManager manager(false, 5);
    std::unique_ptr<ZdpConnection> a(manager.CreateConnection(Zdp::UDP, 2));
    std::unique_ptr<ZdpConnection> b(manager.CreateConnection(Zdp::UDP, 2));
    sockaddr_in addressA{}, addressB{};
    const int socketA = boundSocket(addressA), socketB = boundSocket(addressB);
    DelayRelay relay(addressA, addressB);
    sockaddr_in peerOfA = relay.FaceFor(0), peerOfB = relay.FaceFor(1);
    int resultA = -1;
    std::thread sideA([&] {
        resultA = a->RendezVousWithPeer(socketA, peerOfA, ZdpConnection::CONNECT_DIRECT, "bench",
                                        "peer", 1, 10000);
    });
    const int resultB = b->RendezVousWithPeer(socketB, peerOfB, ZdpConnection::CONNECT_DIRECT,
                                              "bench", "peer", 1, 10000);
    sideA.join();
    if (resultA != Zdp::E_OK || resultB != Zdp::E_OK) {
        if (resultA != Zdp::E_OK)
            close(socketA);
        if (resultB != Zdp::E_OK)
            close(socketB);
        state.SkipWithError("the connections did not meet");
        return;
    }
    relay.SetLossPercent(lossPercent);
    relay.StartCounting();
    streamthroughput::Run(state, *a, *b, 1, kBytes);
    const LinkCounts counts = relay.StopCounting();
    const double runs = static_cast<double>(state.iterations());
    state.counters["data_dropped"] = counts.dataDropped / runs;
    state.counters["acks_dropped"] = counts.acksDropped / runs;
    state.counters["ack_entries_dropped"] = counts.ackEntriesDropped / runs;
    state.counters["resent"] = counts.resent / runs;
    state.counters["resent_delivered"] = counts.resentDelivered / runs;
    state.counters["stalls"] = counts.stalls / runs;
    state.counters["stall_s"] = counts.stallSeconds / runs;
    state.counters["longest_stall_s"] = counts.longestStallSeconds;
    const double roundTrip = 2 * std::chrono::duration<double>(kOneWay).count();
    const double boundMBps = kWindowBytes / (roundTrip + kAckDelaySeconds) / 1048576.0;
    state.counters["bound_MBps"] = boundMBps;
    state.counters["share_of_bound"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBytes / 1048576.0 / boundMBps,
        benchmark::Counter::kIsRate);
    a->CloseConnection(true);
    b->CloseConnection(true);
}
BENCHMARK(BM_OneStreamOver40MsRoundTrip)
    ->ArgName("loss_percent")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace
