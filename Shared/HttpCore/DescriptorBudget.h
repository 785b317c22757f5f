#pragma once
// The descriptors the local servers' connections may hold between them.
//
// Each local server caps its own connections, but the program runs many
// servers at once (the web API and three per friend online), so their caps
// together pass any usual open-file limit. The budget keeps a reserve of
// the process's descriptors out of the connections' reach: the databases,
// the files being served, the friends' links and the network scan need
// them, and must not fail because players and browsers hold every one.
// It is sized from the limit the process actually has, not the one asked for.
//
// The reserve is a quarter of the limit, and never less than what the
// program holds itself (its databases, links, listening sockets and wake
// pipes, counted as it runs) plus kLeastReserve for what it opens next: at
// a low limit a program with several friends online holds more than a
// quarter before any client comes.
//
// A slot is one open descriptor: a connection gives it back only once its
// descriptor is closed, a connection closed to make room for a newcomer
// included. The newcomer takes its slot from the last 1/kReplacementShare
// of the budget, kept for that, so that connections on their way out and
// the ones replacing them never pass the budget together.

#include <chrono>
#include <cstddef>
#include <mutex>

class DescriptorBudget {
public:
    // The reserve is a quarter of the limit, at least this many, and never
    // more than half the limit; and at least what the program holds itself
    // plus this many.
    static constexpr unsigned long kLeastReserve = 64;
    static unsigned long ReserveFor(unsigned long limit);
    // The share of the budget only connections replacing idle ones may take.
    static constexpr unsigned long kReplacementShare = 8;
    // How often, at most, the program's own descriptors are counted again.
    static constexpr std::chrono::milliseconds kRecountInterval{250};

    // The budget every server of the process shares. Unless sized before,
    // the first slot taken sizes it from the open-file limit of that moment.
    static DescriptorBudget& Process();

    // Raises the process's soft open-file limit to its hard limit, and sizes
    // the process's budget from the limit it has then. 0, or the system
    // error that kept the limit where it was.
    static int RaiseOpenFileLimitAndSize();

    // The limit less its reserve, and less what the program holds itself
    // (see above).
    void SizeFromLimit(unsigned long limit);
    // A fixed number of connections, whatever the program holds.
    void SetCapacity(unsigned long connections);
    // What the connections may hold now, the program's own descriptors
    // counted afresh.
    unsigned long Capacity();
    // What they may hold at most: the limit less its quarter.
    unsigned long MostCapacity();
    unsigned long Held() const;

    // One connection's descriptor, given back when the slot goes (or is
    // released); an empty slot is no descriptor.
    class Slot {
    public:
        Slot() = default;
        ~Slot() { Release(); }
        Slot(Slot&& other) noexcept : _budget(other._budget) { other._budget = nullptr; }
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        explicit operator bool() const { return _budget != nullptr; }
        void Release();

    private:
        friend class DescriptorBudget;
        explicit Slot(DescriptorBudget* budget) : _budget(budget) {}
        DescriptorBudget* _budget = nullptr;
    };
    // An empty slot when the connections hold the budget less its
    // replacement share.
    Slot TryTake();
    // For a connection that replaces an idle one (which keeps its slot until
    // its descriptor is closed): the replacement share may be used too.
    Slot TryTakeReplacing();

private:
    void give();
    void sizeFromCurrentLimitLocked();
    Slot takeLocked(bool replacing);
    unsigned long capacityLocked(bool recount);

    mutable std::mutex _mutex;
    bool _sized = false;
    unsigned long _limit = 0;     // 0: a fixed capacity
    unsigned long _capacity = 0;  // the limit less its quarter, or the fixed capacity
    unsigned long _held = 0;
    unsigned long _own = 0;       // the program's descriptors beside the slots, when last counted
    std::chrono::steady_clock::time_point _counted;
};
