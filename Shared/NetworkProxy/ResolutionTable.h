#pragma once
// Host names handed out as fake IPv4 addresses while the network proxy is on:
// a name's index in the table, read as an address in host byte order, lies in
// 0.0.0.0/8, which no real destination uses. The proxy resolves the name when
// the connection is made. Names are never removed.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class ResolutionTable {
public:
    // 2^24 entries: the highest index is 0.255.255.255.
    static constexpr size_t kMaxEntries = 16777216;

    // Entry 0 is reserved, so index 0 is never handed out. `maxEntries` lets
    // tests reach the limit without 16 million names.
    explicit ResolutionTable(size_t maxEntries = kMaxEntries);

    // The name's index, adding the name when it is new; -1 when the table is full.
    int GetIp(const std::string& name);
    // True, with the name, for an index above 0 and below the number of entries.
    bool GetHostname(uint32_t index, std::string& name) const;

private:
    // Appends the name; called with the mutex held.
    int GenerateFakeIp(const std::string& name);

    std::vector<std::string> _names;
    std::map<std::string, int> _indices;
    mutable std::mutex _mutex;
    size_t _maxEntries;
};

// The process-wide table, created on first use.
ResolutionTable& GetResolutionTable();
