#include "DnssdClientProcessor.h"

#include "ConfigManager.h"
#include "VekTrace.h"

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dns_sd.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <set>
#include <utility>
#include <vector>

namespace {

constexpr int kReplyWaitMilliSeconds = 1000;
constexpr int kProxyReplyWaitMilliSeconds = 5000;
// Withdrawing from the network: how long the daemon may take to list the
// service there at all, and then to drop it once it is withdrawn (its
// cache keeps a withdrawn record one second). Generous, for a busy
// computer: the setting changes seldom, and the wait is the announcer's own.
constexpr int kListedWaitMilliSeconds = 5000;
constexpr int kWithdrawnWaitMilliSeconds = 5000;
constexpr uint32_t kProxyTimeToLive = 240;

bool bonjourBroadcast() { return TheConfig && TheConfig->GetBonjourBroadcast(); }
uint32_t localIp() { return TheConfig ? TheConfig->GetLocalIp() : 0; }

// poll rather than select: a process with many sockets hands out
// descriptors past what an fd_set holds. 1 readable, 0 time-out, -1 failed.
int waitReadable(int fd, int milliSeconds) {
    pollfd entry{fd, POLLIN, 0};
    const int result = poll(&entry, 1, milliSeconds);
    if (result < 0 && errno != EINTR) {
        const int error = errno;
        VEK_ERROR("select() returned %d errno %d %s", result, error, std::strerror(error));
        return -1;
    }
    return result > 0 ? 1 : 0;
}

struct TxtEntry {
    const char* key;
    std::string value;
};

}  // namespace

DnssdClientProcessor::DnssdClientProcessor(const Peer& peer, uint16_t port, bool proxyHost,
                                           DmapProtocolType protocol)
    : Processor("DnssdClientProcessor", 1), _peer(peer), _port(port), _proxyHost(proxyHost), _protocol(protocol) {}

DnssdClientProcessor::~DnssdClientProcessor() {
    // Process releases it; this covers a thread that never got that far.
    if (_ref)
        DNSServiceRefDeallocate(_ref);
}

std::string DnssdClientProcessor::DatabaseId(uint16_t port) {
    char text[48];
    std::snprintf(text, sizeof(text), "%d%X01234567", static_cast<int>(port), static_cast<unsigned>(port));
    return std::string(text).substr(0, 8);
}

std::string DnssdClientProcessor::MachineId(uint32_t localIp) {
    char text[64];
    std::snprintf(text, sizeof(text), "%ld%X0123456789AB", static_cast<long>(static_cast<int32_t>(localIp)),
                  static_cast<unsigned>(localIp));
    return std::string(text).substr(0, 12);
}

std::string DnssdClientProcessor::TxtRecord(DmapProtocolType protocol, uint16_t port,
                                            const std::string& machineName, uint32_t localIp) {
    std::vector<TxtEntry> entries;
    if (protocol == DMAP_PROTOCOL_DPAP) {
        entries = {{"txtvers", "1"},
                   {"Version", "65537"},
                   {"iPSh Version", "131072"},
                   {"Machine ID", MachineId(localIp)},
                   {"Machine Name", machineName},
                   {"Password", "false"}};
    } else {
        entries = {{"txtvers", "1"},
                   {"Version", "196608"},
                   {"Database ID", DatabaseId(port)},
                   {"Machine Name", machineName},
                   {"Password", "false"},
                   {"Media Kinds Shared", "1"},
                   {"Machine ID", MachineId(localIp)}};
    }
    char buffer[kTxtRecordBufferSize];
    TXTRecordRef txt;
    TXTRecordCreate(&txt, sizeof(buffer), buffer);
    for (const TxtEntry& entry : entries) {
        // One TXT string holds at most 255 bytes of "key=value": a longer
        // one is left out rather than cut.
        const bool fits = std::strlen(entry.key) + 1 + entry.value.size() <= 255;
        if (!fits || TXTRecordSetValue(&txt, entry.key, static_cast<uint8_t>(entry.value.size()),
                                       entry.value.data()) != kDNSServiceErr_NoError)
            VEK_ERROR("TXT record: %s left out", entry.key);
    }
    std::string bytes(static_cast<const char*>(TXTRecordGetBytesPtr(&txt)), TXTRecordGetLength(&txt));
    TXTRecordDeallocate(&txt);
    return bytes;
}

namespace {

// Whether this is the first time in the process the given condition of the
// discovery service is met: a computer without the daemon, or whose daemon
// cannot register host records, says so once, not for every server of every
// friend.
bool FirstTime(std::atomic<bool>& seen) { return !seen.exchange(true); }

std::atomic<bool> gNoDaemonSeen{false};
std::atomic<bool> gNoRecordsSeen{false};

void reportNameConflict(DNSServiceErrorType errorCode) {
    VEK_ERROR("mDNS client: name in use, please choose another");
    VEK_ASSERT(!(errorCode == kDNSServiceErr_NameConflict));
}

void DNSSD_API mDNSreplyCallback(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType errorCode, const char* name,
                                 const char* type, const char* domain, void* context) {
    VEK_INFO("mDNS client got a reply for %s.%s%s: ", name ? name : "", type ? type : "", domain ? domain : "");
    if (errorCode == kDNSServiceErr_NoError) {
        VEK_INFO("mDNS client: name now registered and active");
    } else if (errorCode == kDNSServiceErr_NameConflict) {
        reportNameConflict(errorCode);
    } else {
        VEK_ERROR("mDNS client Error %d", static_cast<int>(errorCode));
    }
    static_cast<DnssdClientProcessor*>(context)->onReply(errorCode);
}

void DNSSD_API MyRegisterRecordCallback(DNSServiceRef, DNSRecordRef, DNSServiceFlags, DNSServiceErrorType errorCode,
                                        void* context) {
    auto* refused = static_cast<std::atomic<bool>*>(context);
    if (errorCode == kDNSServiceErr_NameConflict) {
        // An earlier instance's record serves as well.
        VEK_ERROR("Proxy was already registered.");
    } else if (errorCode == kDNSServiceErr_NoError) {
        VEK_DEBUG("Proxy registration successful.");
    } else {
        *refused = true;
        VEK_ERROR("Proxy registration failed. Error %d", static_cast<int>(errorCode));
    }
}

}  // namespace

uint32_t DnssdClientProcessor::LoopbackInterfaceIndex() {
    // By its flag rather than by name: the loopback interface is "lo" on
    // Linux, but nothing here needs to know that.
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0)
        return 0;
    uint32_t index = 0;
    for (const ifaddrs* entry = interfaces; entry && index == 0; entry = entry->ifa_next) {
        if (entry->ifa_name && (entry->ifa_flags & IFF_LOOPBACK))
            index = if_nametoindex(entry->ifa_name);
    }
    freeifaddrs(interfaces);
    return index;
}

void DnssdClientProcessor::onReply(int32_t errorCode) {
    if (errorCode == kDNSServiceErr_NoError || errorCode == kDNSServiceErr_NameConflict || _broadcast)
        return;
    // The daemon took the loopback registration and then failed it: as
    // refused at once.
    _loopbackRefusal = errorCode;
}

namespace {

std::atomic<uint32_t> gLoopbackIndexOverride{0};

uint32_t loopbackIndex() {
    return gLoopbackIndexOverride ? gLoopbackIndexOverride.load() : DnssdClientProcessor::LoopbackInterfaceIndex();
}

// The interfaces other than loopback on which the daemon lists one service
// name, as its browser reports them.
struct NetworkListing {
    std::string name;
    uint32_t loopback = 0;
    std::set<uint32_t> interfaces;
    bool seen = false;
};

void DNSSD_API listingReply(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                            DNSServiceErrorType errorCode, const char* name, const char*, const char*, void* context) {
    auto& listing = *static_cast<NetworkListing*>(context);
    if (errorCode != kDNSServiceErr_NoError || !name || listing.name != name || interfaceIndex == listing.loopback)
        return;
    if (flags & kDNSServiceFlagsAdd) {
        listing.interfaces.insert(interfaceIndex);
        listing.seen = true;
    } else {
        listing.interfaces.erase(interfaceIndex);
    }
}

// A registration on the loopback interface the daemon would not take: the
// shares stay unannounced rather than announced to the whole network, and
// this computer's players find them in the web API's list instead.
void warnLoopbackRefused(DNSServiceErrorType error) {
    static std::atomic<bool> seen{false};
    if (FirstTime(seen))
        VEK_WARNING("The DNS service discovery daemon refuses services on the loopback interface (%d): friends' "
                    "shares are not announced; this computer's players find them in /daapservers",
                    static_cast<int>(error));
}

}  // namespace

void DnssdClientProcessor::OverrideLoopbackIndexForTest(uint32_t index) { gLoopbackIndexOverride = index; }

DnssdClientProcessor::Outcome DnssdClientProcessor::registerService(const std::string& name, const std::string& txt) {
    // While "Bonjour Broadcast" is off the service is this computer's only:
    // registered on the loopback interface, which the daemon answers for
    // this computer's players and never on the network. Its special
    // local-only index is refused by the daemon, and every interface would
    // tell the whole network the names of the user's friends.
    const uint32_t loopback = loopbackIndex();
    const uint32_t interfaceIndex = _broadcast ? kDNSServiceInterfaceIndexAny : loopback;
    const char* host = (!_broadcast && _proxyHost) ? PROXY_HOST_NAME : nullptr;
    _loopbackRefusal = kDNSServiceErr_NoError;
    if (!_broadcast && interfaceIndex == 0) {
        warnLoopbackRefused(kDNSServiceErr_BadInterfaceIndex);
        return Outcome::kLoopbackRefused;
    }

    VEK_DEBUG("_DNSServiceRegister_proc interfaceIndex=%d", static_cast<int>(interfaceIndex));
    const DNSServiceErrorType registered =
        DNSServiceRegister(&_ref, 0, interfaceIndex, name.c_str(), serviceType(), "", host, htons(_port),
                           static_cast<uint16_t>(txt.size()), txt.data(), mDNSreplyCallback, this);
    if (registered == kDNSServiceErr_NoError)
        return Outcome::kRegistered;
    _ref = nullptr;
    VEK_DEBUG("DNSServiceRegister returned %d", static_cast<int>(registered));
    // Without the daemon (the client library then answers "unknown")
    // nothing can be announced: the servers work all the same for players
    // that are given their address, so this is a warning about the
    // computer, not an error of the program.
    if (registered == kDNSServiceErr_Unknown) {
        if (FirstTime(gNoDaemonSeen))
            VEK_WARNING("The DNS service discovery daemon cannot be reached: friends' shares are not announced");
        return Outcome::kFailed;
    }
    // A name this computer's daemon already holds is refused at once
    // rather than in a reply: the same conflict.
    if (registered == kDNSServiceErr_NameConflict) {
        VEK_ERROR("_DNSServiceRegister_proc failed");
        reportNameConflict(registered);
        return Outcome::kFailed;
    }
    if (!_broadcast) {
        warnLoopbackRefused(registered);
        return Outcome::kLoopbackRefused;
    }
    VEK_ERROR("_DNSServiceRegister_proc failed");
    return Outcome::kFailed;
}

const char* DnssdClientProcessor::serviceType() const {
    return _protocol == DMAP_PROTOCOL_DPAP ? "_dpap._tcp" : "_daap._tcp";
}

void DnssdClientProcessor::withdrawFromNetwork(const std::string& name) {
    // The daemon keeps its own announcements in its cache, as it hears them
    // back, and ignores a goodbye for a record it still publishes. The
    // loopback registration publishes the same records: made before the
    // goodbyes of this one come back, it would leave the service in the
    // cache of every network interface for over an hour, and this computer's
    // players' queries would carry the friend's name out on the network.
    // So the service is withdrawn first, and the new registration waits
    // until the daemon no longer lists it there.
    const auto start = std::chrono::steady_clock::now();
    NetworkListing listing{name, loopbackIndex(), {}, false};
    DNSServiceRef browser = nullptr;
    if (DNSServiceBrowse(&browser, 0, 0, serviceType(), "", listingReply, &listing) != kDNSServiceErr_NoError)
        browser = nullptr;
    const auto waitUntil = [&](const auto& done, int milliSeconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliSeconds);
        while (browser && !done() && !MustShutdown()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0)
                return;
            const int ready = waitReadable(DNSServiceRefSockFD(browser),
                                           static_cast<int>(std::min<long long>(left, kReplyWaitMilliSeconds)));
            if (ready < 0 || (ready == 1 && DNSServiceProcessResult(browser) != kDNSServiceErr_NoError))
                DNSServiceRefDeallocate(std::exchange(browser, nullptr));
        }
    };
    // Listed before the withdrawal, so that its end can be seen; a service
    // that never reached the network has nothing to wait for.
    waitUntil([&] { return listing.seen; }, kListedWaitMilliSeconds);
    DNSServiceRefDeallocate(std::exchange(_ref, nullptr));
    if (listing.seen)
        waitUntil([&] { return listing.interfaces.empty(); }, kWithdrawnWaitMilliSeconds);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (!listing.interfaces.empty() && !MustShutdown())
        VEK_WARNING("The DNS service discovery daemon still lists <%s> on the network after %lld ms", name.c_str(),
                    static_cast<long long>(took.count()));
    else
        VEK_INFO("<%s> withdrawn from the network (%s there) in %lld ms", name.c_str(),
                 listing.seen ? "listed" : "never listed", static_cast<long long>(took.count()));
    if (browser)
        DNSServiceRefDeallocate(browser);
}

bool DnssdClientProcessor::Process(int threadIndex) {
    VEK_ASSERT(0 == threadIndex);
    VEK_ASSERT(IsInitialized());
    std::string name;
    _peer.GetDisplayName(name);
    VEK_INFO("DnssdClientProcessor:Process() starts for host <%s>", name.c_str());
    const std::string txt = TxtRecord(_protocol, _port, name, localIp());

    // Registered again whenever "Bonjour Broadcast" changes, so that
    // turning it off withdraws the service from the network at once.
    bool registeredOnce = false;
    while (!MustShutdown()) {
        const bool broadcast = bonjourBroadcast();
        if (!registeredOnce || broadcast != _broadcast) {
            if (_ref && _broadcast && !broadcast)
                withdrawFromNetwork(name);
            if (_ref)
                DNSServiceRefDeallocate(std::exchange(_ref, nullptr));
            if (MustShutdown())
                break;
            _broadcast = broadcast;
            if (registerService(name, txt) == Outcome::kFailed)
                return false;
            registeredOnce = true;
        }
        if (!_ref) {
            // Nothing announced: only the setting is watched.
            poll(nullptr, 0, kReplyWaitMilliSeconds);
            continue;
        }
        const int fd = DNSServiceRefSockFD(_ref);
        if (waitReadable(fd, kReplyWaitMilliSeconds) != 1 || MustShutdown())
            continue;
        const DNSServiceErrorType processed = DNSServiceProcessResult(_ref);
        if (processed != kDNSServiceErr_NoError) {
            VEK_ERROR("_DNSServiceProcessResult_proc returned %d for host <%s>", static_cast<int>(processed),
                      name.c_str());
            break;
        }
        if (_loopbackRefusal != kDNSServiceErr_NoError) {
            warnLoopbackRefused(_loopbackRefusal);
            DNSServiceRefDeallocate(std::exchange(_ref, nullptr));
        }
    }
    if (_ref)
        DNSServiceRefDeallocate(std::exchange(_ref, nullptr));
    VEK_INFO("DnssdClientProcessor Process() returns for host <%s>", name.c_str());
    return true;
}

void DnssdClientProcessor::Shutdown() {
    VEK_INFO("DnssdClientProcessor::Shutdown() starts");
    Processor::Shutdown();
    VEK_INFO("DnssdClientProcessor::Shutdown() returns");
}

void DnssdClientProcessor::RegisterProxyWithMdnsResponder(std::atomic<bool>& refused, ServiceRef& ref) {
    VEK_DEBUG("Creating connection for proxy registration");
    VEK_DEBUG("Registering proxy record");
    const auto release = [&ref] { UnRegisterProxyWithMdnsResponder(ref); };
    const in_addr_t loopback = htonl(INADDR_LOOPBACK);
    DNSRecordRef record = nullptr;
    const DNSServiceErrorType error = DNSServiceRegisterRecord(
        ref, &record, kDNSServiceFlagsUnique, kDNSServiceInterfaceIndexLocalOnly, PROXY_HOST_NAME,
        kDNSServiceType_A, kDNSServiceClass_IN, sizeof(loopback), &loopback, kProxyTimeToLive,
        MyRegisterRecordCallback, &refused);
    if (error != kDNSServiceErr_NoError) {
        // Some daemons register services but not single records: the proxy
        // host name is then not announced and the servers go by address.
        if (error == kDNSServiceErr_Unsupported) {
            if (FirstTime(gNoRecordsSeen))
                VEK_INFO("DNSServiceRegisterRecord is not available here (%d): the proxy host name is not announced",
                         static_cast<int>(error));
        } else {
            VEK_ERROR("DNSServiceRegisterRecord failed. Error: %d", static_cast<int>(error));
        }
        release();
        return;
    }
    switch (waitReadable(DNSServiceRefSockFD(ref), kProxyReplyWaitMilliSeconds)) {
    case 1: {
        const DNSServiceErrorType processed = DNSServiceProcessResult(ref);
        if (processed != kDNSServiceErr_NoError) {
            VEK_ERROR("Failed to get respose for proxy registration. Error: %d", static_cast<int>(processed));
            release();
        }
        if (refused)
            release();
        break;
    }
    case 0:
        VEK_ERROR("select() timeout");
        release();
        break;
    default:
        release();
        break;
    }
}

void DnssdClientProcessor::UnRegisterProxyWithMdnsResponder(ServiceRef& ref) {
    if (ref)
        DNSServiceRefDeallocate(std::exchange(ref, nullptr));
}
