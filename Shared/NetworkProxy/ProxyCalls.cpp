// vek_connect, vek_getaddrinfo, vek_freeaddrinfo and vek_gethostbyname, and
// the plain system calls beside them.

#include "NetworkProxy.h"
#include "ProxySecrets.h"
#include "SharedConfiguration.h"
#include "SocketCalls.h"
#include "SocketUtils.h"
#include "VekTrace.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace {

const char* const kProxyConnectName = "proxy_connect()";
// Longest time allowed to reach the proxy itself, or a loopback destination.
constexpr unsigned long kProxyConnectTimeoutMilliSeconds = 5000;
constexpr int kProxyReceiveTimeoutSeconds = 10;

bool proxyEnabled() { return SharedConfiguration::NetworkProxyOn(); }

// Fails a proxied connect. The callers wrap vek_connect in ConnectWithTimeout,
// which would take "in progress" codes for a connection still being made.
// ETIMEDOUT and ECANCELED tell the caller its own limits ended the set-up.
int failConnect(int error) {
    if (error == 0 || error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS ||
        error == EALREADY || error == EINTR)
        error = ECONNREFUSED;
    errno = error;
    return -1;
}

// The proxy entry tunnels go through: the SOCKS proxy, or a web proxy's
// HTTPS entry.
struct TunnelEntry {
    std::string host;
    uint32_t addressN = 0;
    uint16_t portN = 0;
};

TunnelEntry tunnelEntry(const ProxyConfig& config) {
    TunnelEntry entry;
    if (config.type == ProxyConfig::WEB)
        entry = {config.httpsHost.ToStdString(), config.httpsAddress,
                 static_cast<uint16_t>(config.httpsPort)};
    else if (config.type == ProxyConfig::SOCKS5)
        entry = {config.host.ToStdString(), config.address, static_cast<uint16_t>(config.port)};
    else
        VEK_ERROR("Assertion failure <%s>",
                  "proxyConfig.GetNetworkProxyType() == ProxyConfig::SOCKS5");
    return entry;
}

// The address of the configured proxy; resolves its name, without the proxy,
// when only a name was given.
bool findProxyAddress(const ProxyConfig& config, sockaddr_in& proxy) {
    const TunnelEntry entry = tunnelEntry(config);
    if (entry.addressN != 0) {
        proxy = SocketUtilities::GetSocketAddressN(entry.addressN, entry.portN);
        return true;
    }
    if (!SocketUtilities::GetHostResolution(entry.host.c_str(), ntohs(entry.portN), proxy,
                                            noproxy_getaddrinfo, noproxy_freeaddrinfo)) {
        VEK_ERROR("%s: Failed to resolve proxy name: %s", kProxyConnectName, entry.host.c_str());
        return false;
    }
    return true;
}

// The tunnel's destination: the name behind a fake address, or the address itself.
HostAddress tunnelDestination(const sockaddr_in& destination) {
    HostAddress target;
    target.address = destination;
    target.port = ntohs(destination.sin_port);
    const uint32_t addressH = ntohl(destination.sin_addr.s_addr);
    if (GetResolutionTable().GetHostname(addressH, target.hostName)) {
        target.kind = HostAddress::kHostName;
    } else {
        VEK_WARNING("%s: Failed to find hostname for address %#x. Will try to use it as real IP",
                    kProxyConnectName, addressH);
        target.kind = HostAddress::kAddress;
    }
    return target;
}

// Connects without the proxy, within the tunnel's limits.
int connectDirectly(int socket, const sockaddr_in& address, const TunnelLimits& limits) {
    return SocketUtilities::ConnectWithTimeout(
        socket, &address, limits.callback,
        std::min(kProxyConnectTimeoutMilliSeconds, limits.Remaining()), noproxy_connect);
}

// The whole set-up, from reaching the proxy to the end of its answer, keeps
// within the limits of the caller's ConnectWithTimeout and stops on its abort
// callback.
int proxyConnect(int socket, const sockaddr_in& destination) {
    const TunnelLimits limits = TunnelLimits::ForThisConnect();
    std::string destinationText;
    SocketUtilities::GetAddressAndPortString(destinationText, destination);
    if (destination.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) {
        VEK_DEBUG("%s: Loopback interface. Don't use the proxy at %s\n", kProxyConnectName,
                  destinationText.c_str());
        return connectDirectly(socket, destination, limits);
    }
    // The configuration may be gone since vek_connect looked (the process ending).
    const ProxySettings* settings = SharedConfiguration::Get().proxy;
    if (settings == nullptr)
        return failConnect(ECONNREFUSED);
    const ProxyConfig config = settings->CurrentNetworkProxy();
    VEK_DEBUG("%s: ProxyType=%d", kProxyConnectName, static_cast<int>(config.type));
    sockaddr_in proxy{};
    if (!findProxyAddress(config, proxy))
        return failConnect(EHOSTUNREACH);

    VekUtf8String passwordText;
    VekUtf8String usernameText;
    settings->NetworkProxyCredentials(usernameText, passwordText);
    std::string password = passwordText.ToStdString();
    const std::string username = usernameText.ToStdString();
    std::string proxyText;
    SocketUtilities::GetAddressAndPortString(proxyText, proxy);
    VEK_DEBUG("%s: Using the  proxy at %s\n", kProxyConnectName, proxyText.c_str());

    SocketUtilities::SetSocketReceiveTimeoutInSeconds(socket, kProxyReceiveTimeoutSeconds);
    int result = connectDirectly(socket, proxy, limits);
    int error = errno;
    const HostAddress target = tunnelDestination(destination);
    if (result == 0) {
        if (config.type == ProxyConfig::SOCKS5) {
            result = NetworkProxy::Socks5Connect(socket, target, username, password, limits);
        } else if (config.type == ProxyConfig::WEB) {
            result = NetworkProxy::HttpTunnelConnect(socket, target, username, password, limits);
        } else {
            VEK_ERROR("%s Unknown proxy type", kProxyConnectName);
            errno = ECONNREFUSED;
            result = -1;
        }
        error = errno;
    }
    wipeSecret(password);
    return result == 0 ? 0 : failConnect(error);
}

// A fake-address answer of vek_getaddrinfo: the entry and its address in one
// allocation. The registry tells these apart from the system resolver's lists.
struct FakeAddrInfo {
    addrinfo info;
    sockaddr_in address;
};

std::mutex& fakeEntriesMutex() {
    static std::mutex mutex;
    return mutex;
}

std::set<const addrinfo*>& fakeEntries() {
    static std::set<const addrinfo*> entries;
    return entries;
}

addrinfo* newFakeAddrInfo(uint32_t addressH, uint16_t portH) {
    auto* fake = new FakeAddrInfo;
    memset(fake, 0, sizeof(*fake));
    fake->address.sin_family = AF_INET;
    fake->address.sin_addr.s_addr = htonl(addressH);
    fake->address.sin_port = htons(portH);
    fake->info.ai_family = AF_INET;
    fake->info.ai_socktype = SOCK_STREAM;
    fake->info.ai_protocol = IPPROTO_TCP;
    fake->info.ai_addrlen = sizeof(sockaddr_in);
    fake->info.ai_addr = reinterpret_cast<sockaddr*>(&fake->address);
    std::lock_guard<std::mutex> lock(fakeEntriesMutex());
    fakeEntries().insert(&fake->info);
    return &fake->info;
}

// True, after releasing it, when the entry was one of ours.
bool releaseFakeAddrInfo(addrinfo* entry) {
    {
        std::lock_guard<std::mutex> lock(fakeEntriesMutex());
        if (fakeEntries().erase(entry) == 0)
            return false;
    }
    delete reinterpret_cast<FakeAddrInfo*>(entry);
    return true;
}

// The shared host entry of vek_gethostbyname.
struct SharedHostEntry {
    std::mutex mutex;
    hostent entry{};
    std::string name;
    in_addr address{};
    char* addresses[2] = {nullptr, nullptr};
    char* aliases[1] = {nullptr};
};

SharedHostEntry& sharedHostEntry() {
    static SharedHostEntry shared;
    return shared;
}

}  // namespace

void NetworkProxy::InstallSocketCalls() {
    static const SocketCalls::Table kProxyAwareCalls = {vek_connect, vek_getaddrinfo,
                                                        vek_freeaddrinfo};
    SocketCalls::Install(&kProxyAwareCalls);
}

int noproxy_connect(int socket, const struct sockaddr* address, socklen_t length) {
    return connect(socket, address, length);
}

int noproxy_getaddrinfo(const char* host, const char* service, const struct addrinfo* hints,
                        struct addrinfo** result) {
    return getaddrinfo(host, service, hints, result);
}

void noproxy_freeaddrinfo(struct addrinfo* result) {
    if (result)
        freeaddrinfo(result);
}

struct hostent* noproxy_gethostbyname(const char* name) {
    return gethostbyname(name);
}

int vek_connect(int socket, const struct sockaddr* address, socklen_t length) {
    const bool ipv4 = address && length >= sizeof(sockaddr_in) && address->sa_family == AF_INET;
    sockaddr_in destination{};
    if (ipv4) {
        memcpy(&destination, address, sizeof(destination));
        std::string dotted;
        SocketUtilities::GetAddressString(dotted, destination.sin_addr);
        VEK_DEBUG("%s: (%s, %d)", "vek_connect()", dotted.c_str(),
                  static_cast<int>(ntohs(destination.sin_port)));
    }
    if (!proxyEnabled())
        return connect(socket, address, length);
    if (!ipv4) {
        VEK_ERROR("%s: only IPv4 destinations can go through the proxy", kProxyConnectName);
        errno = EAFNOSUPPORT;
        return -1;
    }
    return proxyConnect(socket, destination);
}

int vek_getaddrinfo(const char* host, const char* service, const struct addrinfo* hints,
                    struct addrinfo** result) {
    VEK_DEBUG("%s: %s", "vek_getaddrinfo()", host ? host : "");
    if (!proxyEnabled())
        return getaddrinfo(host, service, hints, result);
    static const char* const kName = "proxy_getaddrinfo()";
    if (!result) {
        errno = EINVAL;
        return EAI_SYSTEM;
    }
    *result = nullptr;
    if (!hints) {
        VEK_DEBUG("%s hints is NULL", kName);
    } else if (hints->ai_family != AF_INET || hints->ai_socktype != SOCK_STREAM ||
               (hints->ai_protocol != 0 && hints->ai_protocol != IPPROTO_TCP)) {
        VEK_ERROR("%s: Invalid hint specification.", kName);
        errno = EINVAL;
        return EAI_SYSTEM;
    }
    if (!host)
        return EAI_NONAME;  // the proxy resolves names; there is no local address to give
    int index = GetResolutionTable().GetIp(host);
    if (index < 0) {
        errno = ENOSPC;
        return EAI_SYSTEM;
    }
    VEK_DEBUG("%s: Using fake IP %d for host %s", kName, index, host);
    const int port = service ? atoi(service) : 0;
    *result = newFakeAddrInfo(static_cast<uint32_t>(index), static_cast<uint16_t>(port));
    return 0;
}

void vek_freeaddrinfo(struct addrinfo* result) {
    if (!result) {
        if (proxyEnabled())
            VEK_WARNING("%s: NULL pointer passed", "proxy_freeaddrinfo()");
        return;
    }
    // The kind of answer decides, not the setting, which may have changed since.
    if (!releaseFakeAddrInfo(result))
        freeaddrinfo(result);
}

struct hostent* vek_gethostbyname(const char* name) {
    if (!proxyEnabled())
        return gethostbyname(name);
    if (!name) {
        h_errno = HOST_NOT_FOUND;
        return nullptr;
    }
    int index = GetResolutionTable().GetIp(name);
    if (index < 0) {
        h_errno = NO_RECOVERY;
        return nullptr;
    }
    VEK_DEBUG("%s: Using fake IP %d for host %s", "proxy_gethostbyname()", index, name);
    SharedHostEntry& shared = sharedHostEntry();
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.name = name;
    shared.address.s_addr = htonl(static_cast<uint32_t>(index));
    shared.addresses[0] = reinterpret_cast<char*>(&shared.address);
    shared.addresses[1] = nullptr;
    shared.aliases[0] = nullptr;
    shared.entry.h_name = &shared.name[0];
    shared.entry.h_aliases = shared.aliases;
    shared.entry.h_addrtype = AF_INET;
    shared.entry.h_length = 4;
    shared.entry.h_addr_list = shared.addresses;
    return &shared.entry;
}
