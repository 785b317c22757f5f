#pragma once
// A UDP relay between two peers on loopback, playing the network between
// them: each side is told one of the relay's ports as its peer's address,
// and what arrives there goes on to the other side. By seed it drops,
// duplicates and holds back (reorders) datagrams; by rule it acts on chosen
// datagrams ("drop the first ACK that acknowledges packet 10 of stream 0").
// It can present a side from a new port or address (a NAT that changed the
// port, a multi-homed peer), can listen on a whole sweep of ports, and counts
// what it passed, dropped and duplicated, per direction and datagram type.
//
// A side's real address is learnt from the first datagram it sends. Nothing
// here measures or depends on time: held datagrams go on after the next one
// in their direction, or once the relay has had nothing to do for a moment.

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
    enum Side { kA = 0, kB = 1 };

    // What a datagram of the transport looks like to the rules.
    struct Datagram {
        int type = -1;
        int flags = 0;
        int streamId = -1;
        int packetNumber = -1;
        int retransmitCounter = -1;
        std::vector<std::pair<int, int>> acked;  // (stream id, packet number) of an ACK
    };

    enum class Action { kDrop, kDuplicate, kHold };

    // Acts on the datagrams from `from` that `matches` accepts: skips the
    // first `skip` of them, then acts on `times` (all when negative).
    struct Rule {
        Side from;
        std::function<bool(const Datagram&)> matches;
        Action action = Action::kDrop;
        int times = 1;
        int skip = 0;
    };

    // Rule predicates for the usual cases.
    static std::function<bool(const Datagram&)> OfType(int type);
    static std::function<bool(const Datagram&)> AckOf(int streamId, int packetNumber);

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

    static Datagram Parse(const uint8_t* bytes, size_t size);

private:
    struct Face {
        int fd = -1;
        Side towards;
        bool forwards = true;
        int sweepIndex = -1;
    };
    struct Counts {
        uint64_t passed = 0, dropped = 0, duplicated = 0;
    };
    struct Held {
        std::vector<uint8_t> bytes;
        Side to;
    };

    int openFace(Side towards, const char* address, uint16_t port, bool forwards,
                 int sweepIndex, uint16_t& boundPort);
    void run();
    void onDatagram(const Face& face, const uint8_t* bytes, size_t size, const sockaddr_in& from);
    Action decide(Side from, const Datagram& datagram, bool& act);
    void deliver(Side to, const std::vector<uint8_t>& bytes);
    void releaseHeld(Side to);
    void wake();
    uint64_t count(Side from, int type, uint64_t Counts::*field) const;

    mutable std::mutex _mutex;
    std::vector<Face> _faces;
    int _sendFace[2] = {-1, -1};  // index in _faces of the socket each side hears us from
    uint16_t _firstPort[2] = {0, 0};
    bool _known[2] = {false, false};
    sockaddr_in _endpoint[2] = {};
    std::vector<int> _sweepHits[2];
    std::vector<Rule> _rules;
    std::vector<int> _ruleSeen;
    std::mt19937 _random{1};
    double _drop = 0, _duplicate = 0, _hold = 0;
    std::vector<Held> _held;
    std::map<int, Counts> _counts[2];

    int _wakeFd = -1;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};
