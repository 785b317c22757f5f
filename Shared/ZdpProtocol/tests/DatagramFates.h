#pragma once
// What the network does to each datagram of the transport between two sides:
// pass it, drop it, deliver it twice or hold it back behind later ones;
// decided by seed (percentages) and by rule ("drop the first ACK that
// acknowledges packet 10 of stream 0"), and counted per direction and type.
// Both relays of the tests decide with it: the loss relay between two UDP
// sockets, and the socket-less stream relay's lossy runs. Not thread-safe:
// its user serialises the calls.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <utility>
#include <vector>

class DatagramFates {
public:
    enum Side { kA = 0, kB = 1 };
    enum class Action { kPass, kDrop, kDuplicate, kHold };

    // A datagram of the transport as the rules see it.
    struct Datagram {
        int type = -1;
        int flags = 0;
        int streamId = -1;
        int packetNumber = -1;
        int retransmitCounter = -1;
        std::vector<std::pair<int, int>> acked;  // (stream id, packet number) of an ACK
    };
    static Datagram Parse(const uint8_t* bytes, size_t size);

    // Acts on the datagrams from `from` that `matches` accepts: skips the
    // first `skip` of them, then acts on `times` (all when negative). A rule
    // may also just watch, answering false.
    struct Rule {
        Side from;
        std::function<bool(const Datagram&)> matches;
        Action action = Action::kDrop;
        int times = 1;
        int skip = 0;
    };
    static std::function<bool(const Datagram&)> OfType(int type);
    static std::function<bool(const Datagram&)> AckOf(int streamId, int packetNumber);

    // Random fates for every datagram no rule acted on (percentages).
    void SetRandom(uint32_t seed, double dropPercent, double duplicatePercent,
                   double holdPercent);
    void AddRule(const Rule& rule);
    void ClearRules();

    // The fate of one datagram from `from`, counted.
    Action Decide(Side from, const uint8_t* bytes, size_t size);
    // A datagram dropped for a reason of the caller's (counted as dropped).
    void CountDropped(Side from, int type) { ++_counts[from][type].dropped; }

    // Counts of datagrams from `from` (of `type`, or all when negative); a
    // held datagram counts as passed.
    uint64_t Passed(Side from, int type = -1) const;
    uint64_t Dropped(Side from, int type = -1) const;
    uint64_t Duplicated(Side from, int type = -1) const;
    uint64_t Held(Side from, int type = -1) const;

private:
    struct Counts {
        uint64_t passed = 0, dropped = 0, duplicated = 0, held = 0;
    };
    uint64_t count(Side from, int type, uint64_t Counts::*field) const;

    std::vector<Rule> _rules;
    std::vector<int> _ruleSeen;
    std::mt19937 _random{1};
    double _drop = 0, _duplicate = 0, _hold = 0;
    std::map<int, Counts> _counts[2];
};
