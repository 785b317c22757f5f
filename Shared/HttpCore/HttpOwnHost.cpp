/*
 * Decides whether a Host value means this computer, without looking any name up in the DNS. Names
 * has SplitName cut off port and brackets, then tries the rest as an IPv6 literal if it was
 * bracketed, otherwise as IPv4 and last as a name. Addresses are compared with loopback, the
 * connection's own end and the interfaces, in that order. Nothing is cached: interfaces and host
 * name are read anew when a comparison gets that far, so a changed address counts from the next
 * request.
 */
#include "HttpOwnHost.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <climits>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The name as the host name lists compare it: lower case, no final dot.
std::string normalName(const std::string& name) {
    std::string result = lower(name);
    // Just one dot goes: "localhost.." keeps its other dot and does not match "localhost".
    if (!result.empty() && result.back() == '.')
        result.pop_back();
    return result;
}

bool validPort(const std::string& port) {
    // Five digits at most keep std::stoul from throwing on overflow: 99999 is the largest value it
    // sees, and 65536 is refused by the comparison below. An empty port, as in "host:", is
    // malformed.
    if (port.empty() || port.size() > 5)
        return false;
    for (char c : port)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return std::stoul(port) <= 65535;
}

// The family decides how the address is read: an in_addr for AF_INET, otherwise an in6_addr, both
// in network byte order. If the interfaces cannot be listed the answer is false, so the host is
// refused.
bool isOwnInterfaceAddress(int family, const void* address) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (const ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
        // An interface may have no address at all, and the family must match before the casts
        // below are valid.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != family)
            continue;
        if (family == AF_INET)
            found = std::memcmp(&reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, address,
                                sizeof(in_addr)) == 0;
        else
            found = std::memcmp(&reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr, address,
                                sizeof(in6_addr)) == 0;
    }
    freeifaddrs(list);
    return found;
}

bool ownIPv4(const in_addr& address, const std::string& localAddress) {
    if ((ntohl(address.s_addr) >> 24) == 127)
        return true;
    in_addr local{};
    if (inet_pton(AF_INET, localAddress.c_str(), &local) == 1 && local.s_addr == address.s_addr)
        return true;
    return isOwnInterfaceAddress(AF_INET, &address);
}

bool ownIPv6(const in6_addr& address, const std::string& localAddress) {
    if (IN6_IS_ADDR_LOOPBACK(&address))
        return true;
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
        in_addr mapped{};
        std::memcpy(&mapped, address.s6_addr + 12, sizeof(mapped));
        return ownIPv4(mapped, localAddress);
    }
    in6_addr local{};
    if (inet_pton(AF_INET6, localAddress.c_str(), &local) == 1 && std::memcmp(&local, &address, sizeof(local)) == 0)
        return true;
    return isOwnInterfaceAddress(AF_INET6, &address);
}

bool ownName(const std::string& name, const std::vector<std::string>& extraNames) {
    if (name == "localhost")
        return true;
    for (const std::string& extra : extraNames)
        if (!extra.empty() && normalName(extra) == name)
            return true;
    // The last byte stays zero whatever gethostname writes, since a truncated name may come
    // without its terminator.
    char buffer[HOST_NAME_MAX + 1] = {};
    if (gethostname(buffer, sizeof(buffer) - 1) != 0 || buffer[0] == '\0')
        return false;
    const std::string full = normalName(buffer);
    // A host called "box.lan" answers to "box.lan", "box", "box.lan.local" and "box.local";
    // without a dot, both strings are the same.
    const std::string label = full.substr(0, full.find('.'));
    for (const std::string& own : {full, label})
        if (name == own || name == own + ".local")
            return true;
    return false;
}

}  // namespace

bool HttpOwnHost::SplitName(const std::string& host, std::string& name, bool& ipv6) {
    name.clear();
    ipv6 = false;
    std::string port;
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos)
            return false;
        // For "[::1]:8080" the bracket closes at index 4, which leaves "::1" as the name and
        // ":8080" as the rest.
        name = host.substr(1, close - 1);
        const std::string rest = host.substr(close + 1);
        if (!rest.empty() && (rest[0] != ':' || !validPort(rest.substr(1))))
            return false;
        // Only what an IPv6 literal holds: the address is read as a C
        // string, and "[::1<NUL>anything]" read as ::1.
        if (name.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
            return false;
        ipv6 = true;
        return !name.empty();
    }
    const size_t colon = host.find(':');
    if (colon != std::string::npos) {
        if (!validPort(host.substr(colon + 1)))
            return false;  // a second colon (an IPv6 address without brackets) lands here too
        name = host.substr(0, colon);
    } else {
        name = host;
    }
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_'))
            return false;
    name = normalName(name);
    return !name.empty();
}

bool HttpOwnHost::Names(const std::string& host, const std::string& localAddress,
                        const std::vector<std::string>& extraNames) {
    std::string name;
    bool ipv6 = false;
    if (!SplitName(host, name, ipv6))
        return false;
    if (ipv6) {
        in6_addr address{};
        return inet_pton(AF_INET6, name.c_str(), &address) == 1 && ownIPv6(address, localAddress);
    }
    in_addr address{};
    // A dotted IPv4 address passes SplitName as an ordinary name, so it is tried as an address
    // before the name lists.
    if (inet_pton(AF_INET, name.c_str(), &address) == 1)
        return ownIPv4(address, localAddress);
    return ownName(name, extraNames);
}
