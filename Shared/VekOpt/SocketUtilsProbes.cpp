// Reachability of a host, the local interface toward it, and whether a peer
// shares this machine's link.

#include "SocketUtils.h"

#include "SharedConfiguration.h"
#include "SocketCalls.h"
#include "SocketUtilsNeighbourTable.h"
#include "VekTrace.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <memory>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

std::mutex SocketUtilities::_socketUtilitiesLock;

namespace {

constexpr size_t kEthernetAddressLength = 6;
const char kProbeData[] = {'P', 'I', 'N', 'G'};

using InterfaceList = std::unique_ptr<ifaddrs, decltype(&freeifaddrs)>;

// An IPv4 address on a second label of an interface is listed under the label
// ("eth0:1"); the link-level entry carries the interface's own name. Interface
// names never hold ':', so the name is the label's part before it.
std::string interfaceOfLabel(const char* label) {
    std::string name = label ? label : "";
    return name.substr(0, name.find(':'));
}

bool isIpv4Address(const ifaddrs& entry, const in_addr& address) {
    if (!entry.ifa_addr || entry.ifa_addr->sa_family != AF_INET)
        return false;
    return reinterpret_cast<const sockaddr_in*>(entry.ifa_addr)->sin_addr.s_addr == address.s_addr;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A multicast group or the limited broadcast address names no single host, so
// no neighbour entry can speak for it and a probe would reach many machines.
bool isUnicastHost(uint32_t addressN) {
    const uint32_t addressH = ntohl(addressN);
    return !IN_MULTICAST(addressH) && addressH != INADDR_BROADCAST;
}

}  // namespace

bool SocketUtilities::TestTcpConnection(const char* host, uint16_t portH,
                                     unsigned long timeoutMilliSeconds) {
    static const char* const kName = "SocketUtilities::TestTcpConnection()";
    const char* hostText = host ? host : "";
    VEK_DEBUG("%s", kName);
    sockaddr_in destination;
    if (!GetHostResolution(hostText, portH, destination, SocketCalls::GetAddrInfo,
                           SocketCalls::FreeAddrInfo)) {
        VEK_ERROR("%s: Failed to resolve host %s.", kName, hostText);
        return false;
    }
    ScopedSocket socket(Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (socket.Fd() < 0) {
        VEK_ERROR("%s: Failed to create socket", kName);
        return false;
    }
    return ConnectWithTimeout(socket.Fd(), &destination, nullptr, timeoutMilliSeconds,
                              SocketCalls::Connect) == 0;
}

bool SocketUtilities::TestTcpConnection(uint32_t addressN, uint16_t portN, uint32_t& localAddressN) {
    if (portN == 0)
        return false;
    sockaddr_in local = GetSocketAddressN(localAddressN, 0);
    int socket = TcpConnect(addressN, portN, kTestConnectionTimeoutSeconds, local);
    if (socket == -1) {
        VEK_ERROR("Failed to create a test socket");
        return false;
    }
    localAddressN = local.sin_addr.s_addr;
    shutdown(socket, SHUT_RDWR);
    CloseSocket(socket);
    VEK_INFO("Socket test successful.");
    return true;
}

bool SocketUtilities::GetLinkLevelAddressFromLocalIpAddress(std::string& text,
                                                         const in_addr& address) {
    ifaddrs* first = nullptr;
    if (getifaddrs(&first) != 0) {
        VEK_ERROR("Failed to get the list of network interfaces. Error: %d", errno);
        return false;
    }
    InterfaceList list(first, freeifaddrs);
    std::string addressText;
    GetAddressString(addressText, address);

    const ifaddrs* owner = nullptr;
    for (const ifaddrs* entry = list.get(); entry && !owner; entry = entry->ifa_next)
        if (isIpv4Address(*entry, address))
            owner = entry;
    if (!owner) {
        VEK_ERROR("Could not find network interface associated with local ip address %s",
                  addressText.c_str());
        return false;
    }
    const std::string name = interfaceOfLabel(owner->ifa_name);
    VEK_INFO("Local ip address %s is associated with network interface %s", addressText.c_str(),
             name.c_str());

    for (const ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET || !entry->ifa_name ||
            name != entry->ifa_name)
            continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        if (link->sll_hatype != ARPHRD_ETHER) {
            VEK_WARNING("Skipping non-ethernet address for interface %s", name.c_str());
            continue;
        }
        if (link->sll_halen != kEthernetAddressLength) {
            VEK_ERROR("Unexpected length %d of ethernet address for interface %s",
                      static_cast<int>(link->sll_halen), name.c_str());
            continue;
        }
        GetLinkLevelAddressString(text, link->sll_addr, static_cast<int>(kEthernetAddressLength));
        VEK_INFO("Found link-level address %s for interface %s", text.c_str(), name.c_str());
        return true;
    }
    VEK_WARNING("Could not find appropriate link-level address for interface %s", name.c_str());
    return false;
}

bool SocketUtilities::GetLocalInterfaceToReachHost(uint32_t addressN, uint16_t destPortN,
                                                uint32_t& localAddressN,
                                                std::string& macAddress) {
    // Through a proxy the local address says nothing about the local network.
    if (SharedConfiguration::NetworkProxyOn()) {
        uint32_t unused = 0;
        return TestTcpConnection(addressN, destPortN, unused);
    }
    VEK_ASSERT(destPortN);
    localAddressN = 0;
    if (!TestTcpConnection(addressN, destPortN, localAddressN)) {
        localAddressN = 0;
        return false;
    }
    in_addr local;
    local.s_addr = localAddressN;
    if (!GetLinkLevelAddressFromLocalIpAddress(macAddress, local))
        VEK_WARNING("Could not link-level address.");
    return true;
}

bool SocketUtilities::GetLocalInterfaceToReachHost(const char* host, uint16_t portH,
                                                uint32_t& destinationN, uint32_t& localAddressN,
                                                std::string& macAddress) {
    const char* hostText = host ? host : "";
    destinationN = 0;
    localAddressN = 0;
    if (!isLetter(hostText[0])) {
        // Dotted text; an invalid one gives all ones, which nothing answers.
        destinationN = inet_addr(hostText);
        return GetLocalInterfaceToReachHost(destinationN, htons(portH), localAddressN, macAddress);
    }
    std::map<int, int> order;
    if (!GetRandomizedHostResolution(hostText, portH, order))
        return false;
    for (const auto& candidate : order) {
        destinationN = static_cast<uint32_t>(candidate.second);
        if (GetLocalInterfaceToReachHost(destinationN, htons(portH), localAddressN, macAddress))
            return true;
    }
    destinationN = 0;
    localAddressN = 0;
    return false;
}

bool SocketUtilities::IsMacOnSubnet(const std::string& ownMac, const std::string& peerMac,
                                 uint32_t peerAddressN) {
    if (peerMac.empty() || peerAddressN == 0)
        return false;
    // The peer reported this very interface.
    if (ownMac == peerMac)
        return true;
    std::string peerText;
    in_addr peer;
    peer.s_addr = peerAddressN;
    GetAddressString(peerText, peer);
    if (!isUnicastHost(peerAddressN)) {
        VEK_WARNING("IsMacOnSubnet(): %s is not the address of one host", peerText.c_str());
        return false;
    }

    std::lock_guard<std::mutex> lock(_socketUtilitiesLock);
    {
        ScopedSocket socket(Socket(AF_INET, SOCK_DGRAM, 0));
        if (socket.Fd() < 0) {
            VEK_ERROR("Could not create socket with errno=%d", errno);
            return false;
        }
        DisableSocketSigPipe(socket.Fd());
        // The datagram only makes the kernel resolve the peer's hardware
        // address; nothing listens for it. It must never leave the local
        // link: a peer that is not on a directly connected network cannot be
        // on this link, and the probe is not sent through a gateway.
        const sockaddr_in destination = GetSocketAddressN(peerAddressN, htons(kSubnetProbePortH));
        ssize_t sz = sendto(socket.Fd(), kProbeData, sizeof(kProbeData),
                            MSG_NOSIGNAL | MSG_DONTROUTE,
                            reinterpret_cast<const sockaddr*>(&destination), sizeof(destination));
        if (sz < 0 && errno == ENETUNREACH) {
            VEK_INFO("IsMacOnSubnet(): %s is not on a directly connected network",
                     peerText.c_str());
            return false;
        }
        VEK_ASSERT(sz == 4);
    }

    // At once, without waiting for an answer: an entry still being resolved
    // holds no hardware address and does not count.
    std::vector<vek_neighbour_table::Neighbour> table;
    switch (vek_neighbour_table::ReadNeighbourTable(table)) {
    case vek_neighbour_table::ReadResult::kRequestFailed:
        VEK_ERROR("route-sysctl-estimate");
        return false;
    case vek_neighbour_table::ReadResult::kReadFailed:
        VEK_ERROR("actual retrieval of routing table");
        return false;
    case vek_neighbour_table::ReadResult::kOk:
        break;
    }
    for (const auto& entry : table) {
        if (entry.addressN != peerAddressN)
            continue;
        std::string tableMac;
        GetLinkLevelAddressString(tableMac, entry.hardware.data(),
                                  static_cast<int>(entry.hardware.size()));
        return tableMac == peerMac;
    }
    return false;
}
