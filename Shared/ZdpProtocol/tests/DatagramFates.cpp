/*
 * Turns raw datagram bytes into a fate and keeps the tallies. Decide parses the bytes, offers the
 * result to the rules in the order they were added, and falls back on one random roll when no rule
 * acts. It then files the outcome under the sending side and the parsed type, where the four
 * public counters find it. Rules keep a running count of their matches, so the order of calls
 * matters: the same seed, rules and datagram sequence give the same fates.
 */
#include "DatagramFates.h"

#include <algorithm>

namespace {
constexpr int kHeaderSize = 12;
constexpr int kAckType = 4;
}  // namespace

// Reads 16-bit fields high byte first. Fewer than 12 bytes leave the defaults, so such a datagram
// has type -1.
DatagramFates::Datagram DatagramFates::Parse(const uint8_t* bytes, size_t size) {
    Datagram d;
    if (size < kHeaderSize)
        return d;
    d.type = bytes[2];
    d.flags = bytes[3];
    d.packetNumber = (bytes[4] << 8) | bytes[5];
    d.streamId = bytes[6];
    d.retransmitCounter = bytes[7];
    // The length field is capped by the bytes really present, so a false length cannot lead the
    // loop past the buffer. An entry takes 4 bytes, of which the second is ignored; with a payload
    // of 10, entries are read at 12 and 16 and the last 2 bytes are left.
    const size_t payload = std::min<size_t>((bytes[8] << 8) | bytes[9], size - kHeaderSize);
    if (d.type == kAckType)
        for (size_t at = kHeaderSize; at + 4 <= kHeaderSize + payload; at += 4)
            d.acked.emplace_back(bytes[at], (bytes[at + 2] << 8) | bytes[at + 3]);
    return d;
}

std::function<bool(const DatagramFates::Datagram&)> DatagramFates::OfType(int type) {
    return [type](const Datagram& d) { return d.type == type; };
}

std::function<bool(const DatagramFates::Datagram&)> DatagramFates::AckOf(int streamId,
                                                                         int packetNumber) {
    // The values are captured by copy because the predicate outlives this call. One ACK may carry
    // several entries, and a single equal pair is enough.
    return [streamId, packetNumber](const Datagram& d) {
        return d.type == kAckType &&
               std::find(d.acked.begin(), d.acked.end(), std::make_pair(streamId, packetNumber)) !=
                   d.acked.end();
    };
}

void DatagramFates::SetRandom(uint32_t seed, double dropPercent, double duplicatePercent,
                              double holdPercent) {
    // Reseeding restarts the random sequence; rules and counts stay as they are.
    _random.seed(seed);
    _drop = dropPercent;
    _duplicate = duplicatePercent;
    _hold = holdPercent;
}

void DatagramFates::AddRule(const Rule& rule) {
    _rules.push_back(rule);
    // Runs parallel to _rules: the same index holds the number of matches that rule has seen.
    _ruleSeen.push_back(0);
}

void DatagramFates::ClearRules() {
    _rules.clear();
    _ruleSeen.clear();
}

DatagramFates::Action DatagramFates::Decide(Side from, const uint8_t* bytes, size_t size) {
    const Datagram datagram = Parse(bytes, size);
    Action action = Action::kPass;
    bool decided = false;
    for (size_t i = 0; i < _rules.size() && !decided; ++i) {
        const Rule& rule = _rules[i];
        if (rule.from != from || !rule.matches(datagram))
            continue;
        // Counts matches, including skipped ones. With skip 1 and times 2, match 0 goes on to
        // later rules, matches 1 and 2 act, and match 3 goes on again. A rule that acts ends the
        // loop, so later rules do not count that datagram.
        const int seen = _ruleSeen[i]++;
        if (seen >= rule.skip && (rule.times < 0 || seen < rule.skip + rule.times)) {
            action = rule.action;
            decided = true;
        }
    }
    // A rule that decided on kPass also shields the datagram from chance. No number is drawn then,
    // nor when all percentages are 0.
    if (!decided && _drop + _duplicate + _hold > 0) {
        // One roll is cut into adjoining bands: with 10, 5 and 20, below 10 drops, below 15
        // duplicates, below 35 holds, and the rest passes.
        const double roll = std::uniform_real_distribution<double>(0, 100)(_random);
        if (roll < _drop)
            action = Action::kDrop;
        else if (roll < _drop + _duplicate)
            action = Action::kDuplicate;
        else if (roll < _drop + _duplicate + _hold)
            action = Action::kHold;
    }
    Counts& counts = _counts[from][datagram.type];
    if (action == Action::kDrop) {
        ++counts.dropped;
    } else {
        ++counts.passed;
        if (action == Action::kDuplicate)
            ++counts.duplicated;
        if (action == Action::kHold)
            ++counts.held;
    }
    return action;
}

// The member pointer picks which counter to sum, so the four public counters share this loop.
uint64_t DatagramFates::count(Side from, int type, uint64_t Counts::*field) const {
    uint64_t total = 0;
    for (const auto& entry : _counts[from])
        if (type < 0 || entry.first == type)
            total += entry.second.*field;
    return total;
}

uint64_t DatagramFates::Passed(Side from, int type) const { return count(from, type, &Counts::passed); }
uint64_t DatagramFates::Dropped(Side from, int type) const {
    return count(from, type, &Counts::dropped);
}
uint64_t DatagramFates::Duplicated(Side from, int type) const {
    return count(from, type, &Counts::duplicated);
}
uint64_t DatagramFates::Held(Side from, int type) const { return count(from, type, &Counts::held); }
