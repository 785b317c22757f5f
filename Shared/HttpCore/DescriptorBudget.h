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

#include <cstddef>
#include <mutex>

class DescriptorBudget {
public:
    // The reserve is a quarter of the limit, at least this many, and never
    // more than half the limit.
    static constexpr unsigned long kLeastReserve = 64;
    static unsigned long ReserveFor(unsigned long limit);

    // The budget every server of the process shares. Unless sized before,
    // the first slot taken sizes it from the open-file limit of that moment.
    static DescriptorBudget& Process();

    // Raises the process's soft open-file limit to its hard limit, and sizes
    // the process's budget from the limit it has then. 0, or the system
    // error that kept the limit where it was.
    static int RaiseOpenFileLimitAndSize();

    // The limit less its reserve.
    void SizeFromLimit(unsigned long limit);
    void SetCapacity(unsigned long connections);
    unsigned long Capacity();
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
    // An empty slot when the connections hold the whole budget.
    Slot TryTake();

private:
    void give();
    void sizeFromCurrentLimitLocked();

    mutable std::mutex _mutex;
    bool _sized = false;
    unsigned long _capacity = 0;
    unsigned long _held = 0;
};
