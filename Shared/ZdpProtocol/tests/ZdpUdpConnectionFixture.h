#pragma once
// What the UDP connection's tests share: a transport manager with chosen
// tuning, a connection whose socket calls and thread creation a test may
// replace, and the ways two peers meet (by hand, or two connections through
// the loss relay).

#include "HandUdpPeer.h"
#include "UdpLossRelay.h"
#include "ZdpManager.h"
#include "ZdpUdpConnection.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

constexpr char kLocation[] = "home";
constexpr char kPeerName[] = "friend";
constexpr uint32_t kRendezVousId = 4711;

inline sockaddr_in LoopbackUdpAddress(uint16_t port, const char* address = "127.0.0.1") {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

// A connection with its socket calls open to the test.
class TestableUdpConnection : public ZdpUdpConnection {
public:
    using SendHook = std::function<ssize_t(int socket, const void* data, size_t size,
                                           const sockaddr_in& to)>;
    using ThreadHook = std::function<bool(int index)>;  // false: creation fails

    explicit TestableUdpConnection(int version = 2) : ZdpUdpConnection(version) {}
    // The overrides below must not be called once this part is gone.
    ~TestableUdpConnection() override { CloseConnection(true); }

    // Replaces the sends made from the thread that set it (the rendezvous).
    void HookSends(SendHook hook) {
        _hookThread = std::this_thread::get_id();
        _sendHook = std::move(hook);
    }
    void HookThreads(ThreadHook hook) { _threadHook = std::move(hook); }
    // Receive calls made on the rendezvous' thread (after HookSends/CountReads).
    int CallerReads() const { return _callerReads.load(); }
    void CountReads() { _hookThread = std::this_thread::get_id(); }
    // Thread bodies that have returned.
    int EndedThreads() const { return _endedThreads.load(); }

protected:
    ssize_t sendDatagram(int socket, const void* data, size_t size,
                         const sockaddr_in& to) override {
        if (_sendHook && std::this_thread::get_id() == _hookThread)
            return _sendHook(socket, data, size, to);
        return ZdpUdpConnection::sendDatagram(socket, data, size, to);
    }
    ssize_t receiveDatagram(int socket, void* buffer, size_t size, sockaddr_in& from) override {
        if (std::this_thread::get_id() == _hookThread)
            ++_callerReads;
        return ZdpUdpConnection::receiveDatagram(socket, buffer, size, from);
    }
    bool createThread(std::thread& thread, std::function<void()> body) override {
        const int index = _threadsAsked++;
        if (_threadHook && !_threadHook(index))
            return false;
        return ZdpUdpConnection::createThread(thread, [this, body] {
            body();
            ++_endedThreads;
        });
    }

private:
    std::thread::id _hookThread;
    SendHook _sendHook;
    ThreadHook _threadHook;
    std::atomic<int> _callerReads{0};
    std::atomic<int> _threadsAsked{0};
    std::atomic<int> _endedThreads{0};
};

class ZdpUdpConnectionFixture : public testing::Test {
protected:
    // Tests that need other tuning call this first.
    void MakeManager(const ZdpUdpConfig& tuning) {
        _manager.reset();
        _manager = std::make_unique<ZdpManager>(false, 5, tuning);
    }
    void SetUp() override {
        if (!_manager)
            MakeManager(ZdpUdpConfig());
    }

    // A socket on 127.0.0.1 for a connection to meet its peer from; the
    // connection owns it once connected (else closed here at the end).
    int NewSocket(uint16_t& port, const char* address = "127.0.0.1") {
        const int fd = BindLoopbackUdp(address, 0, port);
        _sockets.push_back(fd);
        return fd;
    }

    void TearDown() override {
        for (int fd : _sockets)
            if (fd >= 0 && !IsAdopted(fd))
                close(fd);
    }

    // Connects `connection` to the hand peer: the peer's PING_ACK is waiting
    // before the rendezvous starts, so one PING_ACK of ours finishes it.
    int MeetHandPeer(ZdpUdpConnection& connection, HandUdpPeer& peer, int& socket) {
        uint16_t port = 0;
        socket = NewSocket(port);
        peer.SendRaw(peer.Build(ZdpUdpPacket::PACKET_TYPE_PING_ACK, 0, 0, 0, 0,
                                HandUdpPeer::Probe(kLocation, kPeerName, kRendezVousId)),
                     port);
        sockaddr_in address = peer.Address();
        const int result = connection.RendezVousWithPeer(socket, address,
                                                         ZdpConnection::CONNECT_DIRECT, kLocation,
                                                         kPeerName, kRendezVousId, 5000);
        if (result == Zdp::E_OK)
            _adopted.push_back(socket);
        return result;
    }

    struct Meeting {
        int resultA = -1, resultB = -1;
        sockaddr_in peerOfA{}, peerOfB{};
    };

    // Both connections meet through the relay: A on its own thread, B here.
    // `onAConnected` runs on A's thread as soon as A has met B.
    Meeting MeetThroughRelay(ZdpUdpConnection& a, ZdpUdpConnection& b, UdpLossRelay& relay,
                             sockaddr_in peerOfA, int behaviourA = ZdpConnection::CONNECT_DIRECT,
                             std::function<void()> onAConnected = nullptr,
                             unsigned timeoutMilliSeconds = 10000) {
        Meeting meeting;
        uint16_t portA = 0, portB = 0;
        const int socketA = NewSocket(portA);
        const int socketB = NewSocket(portB);
        meeting.peerOfA = peerOfA;
        meeting.peerOfB = LoopbackUdpAddress(relay.PortFor(UdpLossRelay::kB));
        std::thread sideA([&] {
            meeting.resultA = a.RendezVousWithPeer(
                socketA, meeting.peerOfA, static_cast<ZdpConnection::TraversalBehavior>(behaviourA),
                kLocation, kPeerName, kRendezVousId, timeoutMilliSeconds);
            if (meeting.resultA == Zdp::E_OK && onAConnected)
                onAConnected();
        });
        meeting.resultB = b.RendezVousWithPeer(socketB, meeting.peerOfB,
                                               ZdpConnection::CONNECT_DIRECT, kLocation,
                                               kPeerName, kRendezVousId, timeoutMilliSeconds);
        sideA.join();
        if (meeting.resultA == Zdp::E_OK)
            _adopted.push_back(socketA);
        if (meeting.resultB == Zdp::E_OK)
            _adopted.push_back(socketB);
        return meeting;
    }

    Meeting MeetThroughRelay(ZdpUdpConnection& a, ZdpUdpConnection& b, UdpLossRelay& relay) {
        return MeetThroughRelay(a, b, relay, LoopbackUdpAddress(relay.PortFor(UdpLossRelay::kA)));
    }

    bool IsAdopted(int fd) const {
        for (int a : _adopted)
            if (a == fd)
                return true;
        return false;
    }

    std::unique_ptr<ZdpManager> _manager;
    std::vector<int> _sockets;
    std::vector<int> _adopted;
};

// Sends `bytes` on a new stream of `from` and closes it gracefully; the
// stream's id, or -1.
inline int SendWholeStream(ZdpConnection& from, const std::string& bytes) {
    int id = -1;
    if (from.OpenStream(id) != Zdp::E_OK)
        return -1;
    if (!bytes.empty() && from.Send(id, bytes.data(), bytes.size()) != Zdp::E_OK)
        return -1;
    return from.CloseStream(id, false) == Zdp::E_OK ? id : -1;
}

// Reads a stream to its end; the bytes, and the last result in `result`.
inline std::string ReadWholeStream(ZdpConnection& on, int id, int& result,
                                   int timeoutMilliSeconds = 20000) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        unsigned long received = 0;
        result = on.Recv(id, buffer, sizeof(buffer), received, timeoutMilliSeconds);
        bytes.append(buffer, received);
        if (result != Zdp::E_OK && result != Zdp::E_END_OF_SEGMENT)
            return bytes;
    }
}

// `from` sends `bytes` on a new stream and closes it; `to` reads it whole.
inline void ExpectStreamCarried(ZdpConnection& from, ZdpConnection& to, const std::string& bytes) {
    std::thread sender([&] { EXPECT_GE(SendWholeStream(from, bytes), 0); });
    int id = -1;
    EXPECT_EQ(to.WaitForNewStream(id, 10000), Zdp::E_OK);
    int result = 0;
    if (id >= 0) {
        EXPECT_EQ(ReadWholeStream(to, id, result), bytes);
        EXPECT_EQ(result, Zdp::E_END_OF_STREAM);
    }
    sender.join();
}
