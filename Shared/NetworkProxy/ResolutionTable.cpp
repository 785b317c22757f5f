#include "ResolutionTable.h"

#include "VekTrace.h"

namespace {

// Made during static initialisation, so two threads never create two tables.
std::mutex g_mutexGetResolutionTable;

}  // namespace

ResolutionTable::ResolutionTable(size_t maxEntries) : _maxEntries(maxEntries) {
    _names.push_back("reserved");
}

int ResolutionTable::GetIp(const std::string& name) {
    std::lock_guard<std::mutex> lock(_mutex);
    VEK_DEBUG("%s", "ResolutionTable::GetIp()");
    auto known = _indices.find(name);
    if (known != _indices.end())
        return known->second;
    VEK_DEBUG("%s: Need to generate fake IP for hostname %s", "ResolutionTable::GetIp()",
              name.c_str());
    return GenerateFakeIp(name);
}

int ResolutionTable::GenerateFakeIp(const std::string& name) {
    if (_names.size() >= _maxEntries) {
        VEK_ERROR("%s: Internal host resulution table is full. Failed to add host %s",
                  "ResolutionTable::GetIp()", name.c_str());
        return -1;
    }
    int index = static_cast<int>(_names.size());
    _names.push_back(name);
    _indices.emplace(name, index);
    return index;
}

bool ResolutionTable::GetHostname(uint32_t index, std::string& name) const {
    std::lock_guard<std::mutex> lock(_mutex);
    if (index == 0 || index >= _names.size())
        return false;
    name = _names[index];
    return true;
}

ResolutionTable& GetResolutionTable() {
    static ResolutionTable* table = nullptr;
    std::lock_guard<std::mutex> lock(g_mutexGetResolutionTable);
    if (!table)
        table = new ResolutionTable();  // lives until the process ends
    return *table;
}
