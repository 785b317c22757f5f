#pragma once
// A UDP relay between two peers on loopback, playing the network between
// them: each side is told one of the relay's ports as its peer's address,
// and what arrives there goes on to the other side. DatagramFates decides,
// by seed and by rule, which datagrams it drops, duplicates and holds back.
// It can present a side from a new port or address (a NAT that changed the
// port, a multi-homed peer), can listen on a whole sweep of ports, and counts
// what it passed, dropped and duplicated, per direction and datagram type.
//
// A side's real address is learnt from the first datagram it sends. Nothing
// here measures or depends on time: held datagrams go on after the next one
// in their direction, or once the relay has had nothing to do for a moment.

#include "DatagramFates.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

// A UDP socket bound to `address` (127.0.0.0/8) and `port` (0: any); -1
// when it cannot be bound.
int BindLoopbackUdp(const char* address, uint16_t port, uint16_t& boundPort);

class UdpLossRelay {
public:
    using Side = DatagramFates::Side;
    static constexpr Side kA = DatagramFates::kA;
    static constexpr Side kB = DatagramFates::kB;
    using Datagram = DatagramFates::Datagram;
    using Action = DatagramFates::Action;
    using Rule = DatagramFates::Rule;
    static std::function<bool(const Datagram&)> OfType(int type) {
        return DatagramFates::OfType(type);
    }
    static std::function<bool(const Datagram&)> AckOf(int streamId, int packetNumber) {
        return DatagramFates::AckOf(streamId, packetNumber);
    }
    static Datagram Parse(const uint8_t* bytes, size_t size) {
        return DatagramFates::Parse(bytes, size);
    }

    UdpLossRelay();
    ~UdpLossRelay();
    UdpLossRelay(const UdpLossRelay&) = delete;
    UdpLossRelay& operator=(const UdpLossRelay&) = delete;

    // The port (on 127.0.0.1) a side is told as its peer's.
    uint16_t PortFor(Side side) const { return _firstPort[side]; }
    // Replaces the port `side` reaches the relay at by 50 consecutive ports,
    // of which only the one at `offset` forwards; the first of them. The
    // others only count what reaches them (SweepHits).
    uint16_t ListenOnSweep(Side side, int offset);
    std::vector<int> SweepHits(Side side) const;

    // From now on the datagrams to `side` leave from a new socket on
    // `address` (127.0.0.0/8), as if the other side's NAT had moved; its port.
    // Datagrams reaching any earlier socket still go on.
    uint16_t PresentFromNewFace(Side side, const char* address = "127.0.0.1");

    // Random fates, by seed, for every datagram from now on (percentages).
    void SetRandom(uint32_t seed, double dropPercent, double duplicatePercent,
                   double holdPercent);
    void AddRule(const Rule& rule);
    void ClearRules();

    // Counts of datagrams from `from` (of `type`, or all when negative).
    uint64_t Passed(Side from, int type = -1) const;
    uint64_t Dropped(Side from, int type = -1) const;
    uint64_t Duplicated(Side from, int type = -1) const;

    // From now on keeps every datagram that reaches the relay from a side
    // (whatever its fate), for tests that look at what crossed the wire.
    void KeepBytes();
    // The kept datagrams from `from`, joined in arrival order.
    std::string Bytes(Side from) const;

private:
    struct Face {
        int fd = -1;
        Side towards;
        bool forwards = true;
        int sweepIndex = -1;
    };
    struct Held {
        std::vector<uint8_t> bytes;
        Side to;
    };

    int openFace(Side towards, const char* address, uint16_t port, bool forwards,
                 int sweepIndex, uint16_t& boundPort);
    void run();
    void onDatagram(const Face& face, const uint8_t* bytes, size_t size, const sockaddr_in& from);
    void deliver(Side to, const std::vector<uint8_t>& bytes);
    void releaseHeld(Side to);
    void wake();

    mutable std::mutex _mutex;
    std::vector<Face> _faces;
    int _sendFace[2] = {-1, -1};  // index in _faces of the socket each side hears us from
    uint16_t _firstPort[2] = {0, 0};
    bool _known[2] = {false, false};
    sockaddr_in _endpoint[2] = {};
    std::vector<int> _sweepHits[2];
    DatagramFates _fates;
    std::vector<Held> _held;
    bool _keepBytes = false;
    std::string _kept[2];

    int _wakeFd = -1;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};
