#pragma once
// The kernel's IPv4 neighbour (ARP) table of the calling thread's network
// namespace, read through rtnetlink: the entries that hold a 6-byte hardware
// address, in the kernel's order. Incomplete and failed entries hold none
// and are left out.

#include <array>
#include <cstdint>
#include <vector>

namespace vek_neighbour_table {

struct Neighbour {
    uint32_t addressN = 0;                    // IPv4, network byte order
    std::array<unsigned char, 6> hardware{};  // Ethernet address
};

enum class ReadResult {
    kOk,
    kRequestFailed,  // no netlink socket, or the dump request could not be sent
    kReadFailed,     // the dump could not be read to its end
};

ReadResult ReadNeighbourTable(std::vector<Neighbour>& entries);

}  // namespace vek_neighbour_table
