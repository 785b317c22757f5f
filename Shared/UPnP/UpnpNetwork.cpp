/*
 * Reads the system's IPv4 interfaces and answers questions about addresses. ListInterfaces asks
 * the system anew on every call and keeps nothing, and IsOwnAddress searches that fresh list, so a
 * changed address is seen at the next call. The other address tests work on the text alone.
 */
#include "UpnpNetwork.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/utsname.h>

namespace {

std::string dotted(const sockaddr* address) {
    if (!address || address->sa_family != AF_INET)
        return std::string();
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof(text));
    return text;
}

}  // namespace

namespace UpnpNetwork {

std::vector<UpnpInterface> ListInterfaces() {
    std::vector<UpnpInterface> result;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return result;
    // Frees the system's list on every way out; the loop's entries point into it.
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !(entry->ifa_flags & IFF_UP))
            continue;
        UpnpInterface item;
        item.name = entry->ifa_name ? entry->ifa_name : "";
        item.address = dotted(entry->ifa_addr);
        // The flag is tested first because the broadcast field can share its storage with a
        // point-to-point peer address.
        if ((entry->ifa_flags & IFF_BROADCAST) && entry->ifa_broadaddr)
            item.broadcast = dotted(entry->ifa_broadaddr);
        if (item.broadcast == "0.0.0.0")
            item.broadcast.clear();  // an address added without one
        // An alias such as "eth0:1" is looked up as "eth0"; a name without a colon is used whole.
        item.index = if_nametoindex(item.name.substr(0, item.name.find(':')).c_str());
        item.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        item.canMulticast = (entry->ifa_flags & IFF_MULTICAST) != 0;
        result.push_back(item);
    }
    return result;
}

bool IsDottedAddress(const std::string& text) {
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool IsLoopback(const std::string& address) {
    in_addr parsed{};
    return inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}

bool IsOwnAddress(const std::string& address) {
    if (IsLoopback(address))
        return true;
    if (!IsDottedAddress(address) || address == "0.0.0.0")
        return false;
    for (const UpnpInterface& item : ListInterfaces())
        if (item.address == address)
            return true;
    return false;
}

std::string ServerText() {
    utsname name{};
    uname(&name);
    return std::string(name.sysname) + "/" + name.release + " UPnP/1.0 HalvaneMedia/1.0";
}

// The dotted check keeps two equal but empty addresses from counting as local.
bool IsLocalClient(const std::string& localAddress, const std::string& remoteAddress) {
    return (IsDottedAddress(remoteAddress) && remoteAddress == localAddress) || IsLoopback(remoteAddress);
}

}  // namespace UpnpNetwork
