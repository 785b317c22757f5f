/*
 * Keeps three maps, keyed by a friend's display name, in step with the online list of the cache.
 * Process runs a pass, which first drops entries for names no longer listed and then creates what
 * is missing for each listed peer. DMAP servers linger until they report enough inactivity, while
 * UPnP devices go at once. One mutex guards the maps, and the private helpers that touch them rely
 * on their caller holding it. The UPnP stack may be absent, in which case no devices are made.
 */
#include "HttpPeerServerManager.h"

#include "ClientCache.h"
#include "ConfigManager.h"
#include "DaapServerList.h"
#include "HttpDaapServer.h"
#include "HttpDpapServer.h"
#include "HttpUPnPServer.h"
#include "UpnpHost.h"
#include "VekTrace.h"

#include <algorithm>
#include <ctime>

namespace {

// Bits of the media types value in the peer's properties, tested with &, so a peer may have both
// set.
constexpr int32_t kSharesMusic = 1;
constexpr int32_t kSharesPhotos = 2;

// Falls back to a default-constructed configuration while TheConfig is null. The fallback is
// static because a reference to it is returned.
const ClientConfigClass& clientConfig() {
    static const ClientConfigClass kBuiltIn;
    return TheConfig ? TheConfig->GetXmlDefaults().ClientConfig : kBuiltIn;
}

bool bonjourBroadcast() { return TheConfig && TheConfig->GetBonjourBroadcast(); }

// The preference, and the configuration file's switch that can keep a
// machine without SSDP whatever the user chose.
bool upnpEnabled() { return clientConfig().UPnPEnabled && (!TheConfig || TheConfig->UPnPEnabled()); }

bool emulateWindowsMediaConnect() { return !TheConfig || TheConfig->EmulateWindowsMediaConnect(); }

}  // namespace

HttpPeerServerManager::HttpPeerServerManager(ClientCache& cache, ClientContentCache& content)
    : ClientPeerServerManager("HttpPeerServerManager", 1), _cache(cache), _content(content) {
    // The registration comes first because the DMAP servers made later are told, through
    // HoldsProxyRegistration, whether it is held.
    VEK_DEBUG("Creating connection for proxy registration");
    DnssdClientProcessor::RegisterProxyWithMdnsResponder(_unregisterProxy, _proxyRegistration);
    if (!upnpEnabled())
        return;
    _upnp = std::make_unique<UpnpHost>();
    // A stack that fails to start is stopped and dropped, not treated as fatal: _upnp stays null
    // and the DMAP servers work without it.
    if (_upnp->Start() != 0) {
        VEK_ERROR("Failed to start UPnP");
        _upnp->Stop();
        _upnp.reset();
    }
}

HttpPeerServerManager::~HttpPeerServerManager() {
    // The lock is held throughout, so a name or port query can't walk the maps during teardown.
    std::lock_guard<std::mutex> lock(_mutex);
    for (Servers* servers : {&_daapServers, &_dpapServers}) {
        for (auto& entry : *servers) {
            // Each server is stopped, waited for and unregistered before clear() destroys it, so
            // the parent keeps no reference to a dead sub-processor.
            entry.second->Shutdown();
            entry.second->WaitShutdownCompletion();
            UnRegisterSubProcessor(*entry.second);
        }
        servers->clear();
    }
    DnssdClientProcessor::UnRegisterProxyWithMdnsResponder(_proxyRegistration);
    if (_upnp) {
        // Devices leave the stack while both still exist. The device objects are destroyed only
        // after the stack has stopped.
        for (auto& entry : _upnpDevices)
            _upnp->RemoveDevice(*entry.second);
        _upnp->Stop();
        _upnp.reset();
    }
    _upnpDevices.clear();
}

bool HttpPeerServerManager::Process(int threadIndex) {
    VEK_ASSERT(0 == threadIndex);
    VEK_ASSERT(IsInitialized());
    while (!MustShutdown()) {
        const time_t start = std::time(nullptr);
        RunPass();
        // The pass's own time counts towards the period: after a pass of 2 seconds the wait is 3,
        // and after one of 5 or more the next pass starts at once. The wait also ends early on
        // shutdown.
        const long elapsed = static_cast<long>(std::time(nullptr) - start);
        if (elapsed < kPassSeconds && WaitMustShutdownOrTimeout(kPassSeconds - elapsed))
            break;
    }
    return true;
}

void HttpPeerServerManager::RunPass() {
    std::vector<uint32_t> ids;
    std::vector<Peer> peers;
    // The two vectors run in parallel: ids[i] belongs to peers[i]. The loop below checks both
    // sizes, and checks for shutdown before each peer, since creating servers can take a while.
    _cache.GetOnlinePeerServerIds(ids, peers, true);
    deleteServersNotInList(peers, false);
    for (size_t i = 0; i < peers.size() && i < ids.size() && !MustShutdown(); ++i)
        createIfNeeded(peers[i], ids[i]);
}

void HttpPeerServerManager::deleteServersNotInList(const std::vector<Peer>& online, bool addLocal) {
    // The names are built the same way as the map keys, through GetDisplayName, since the
    // deletions compare them as plain strings. This happens before the lock is taken.
    std::vector<std::string> keep;
    for (const Peer& peer : online) {
        keep.emplace_back();
        peer.GetDisplayName(keep.back());
    }
    if (addLocal && TheConfig) {
        VekUtf8String screen, location;
        TheConfig->GetScreenName(screen);
        TheConfig->GetLocation(location);
        keep.emplace_back();
        Peer(screen.GetText(), location.GetText()).GetDisplayName(keep.back());
    }
    std::lock_guard<std::mutex> lock(_mutex);
    if (clientConfig().DAAPEnabled)
        deleteInactive(_daapServers, keep, "HttpDaapServer");
    deleteInactive(_dpapServers, keep, "HttpDpapServer");
    if (upnpEnabled())
        deleteUpnpDevicesNotIn(keep);
}

// A device goes at once: a player must not list a friend who is offline.
void HttpPeerServerManager::deleteUpnpDevicesNotIn(const std::vector<std::string>& keep) {
    // erase returns the next valid iterator, so the loop advances by hand. The stack must let go
    // of the device before erase destroys it.
    for (auto it = _upnpDevices.begin(); it != _upnpDevices.end();) {
        if (std::find(keep.begin(), keep.end(), it->first) != keep.end()) {
            ++it;
            continue;
        }
        if (_upnp)
            _upnp->RemoveDevice(*it->second);
        it = _upnpDevices.erase(it);
    }
}

void HttpPeerServerManager::deleteInactive(Servers& servers, const std::vector<std::string>& keep,
                                           const char* kind) {
    for (auto it = servers.begin(); it != servers.end();) {
        HttpDmapServer& server = *it->second;
        // A server stays if its friend is listed or if it hasn't been inactive long enough. A
        // short absence therefore doesn't cost a restart.
        if (std::find(keep.begin(), keep.end(), it->first) != keep.end() ||
            !server.WasInactiveLongEnoughToShutdown()) {
            ++it;
            continue;
        }
        VEK_INFO("%s <%s> starts shutdown", kind, it->first.c_str());
        server.Shutdown();
        server.WaitShutdownCompletion();
        // If the parent can't unregister the server, the entry stays in the map and a later pass
        // can try again. Erasing it here would destroy an object that is still registered.
        if (!UnRegisterSubProcessor(server)) {
            ++it;
            continue;
        }
        it = servers.erase(it);
        VEK_DEBUG("%s deleted", kind);
    }
}

template <class Server>
bool HttpPeerServerManager::ensureServer(Servers& servers, const Peer& peer, const std::string& name,
                                         uint32_t peerServerId, bool wanted, const char* kind) {
    // An existing server is only marked online, even when `wanted` is false: that flag decides
    // creation, not removal. Marking it here is how a returning friend's waiting server learns of
    // the return.
    const auto found = servers.find(name);
    if (found != servers.end()) {
        found->second->SetPeerIsOnline();
        return false;
    }
    if (!wanted)
        return false;
    auto server = std::make_unique<Server>(_cache, _content, 0, peer, peerServerId, HoldsProxyRegistration());
    // Construction may overlap a shutdown request, so it is checked again before starting. On this
    // and the next early return the unique_ptr destroys the server, which was never registered or
    // put in the map.
    if (MustShutdown()) {
        VEK_INFO("%s <%s> *not* created as shutting down", kind, name.c_str());
        return false;
    }
    if (!server->Startup(false)) {
        VEK_ERROR("%s failed to Process()", kind);
        return false;
    }
    // Registration needs the pointer before it is moved into the map; `server` is null afterwards.
    RegisterSubProcessor(*server);
    servers[name] = std::move(server);
    VEK_INFO("%s <%s> created", kind, name.c_str());
    return true;
}

bool HttpPeerServerManager::createIfNeeded(const Peer& peer, uint32_t peerServerId) {
    std::string name;
    peer.GetDisplayName(name);
    // Held across all three creations, including server start-up, so the queries wait meanwhile.
    // The mutex isn't recursive: nothing called from here may lock it again.
    std::lock_guard<std::mutex> lock(_mutex);
    const bool local = _cache.IsLocalPeerServer(peer);
    std::string uuid;
    int32_t upnpPort = 0;
    int32_t mediaTypes = 0;
    _cache.GetPeerProperties(peerServerId, uuid, upnpPort, mediaTypes);
    bool created = false;
    // Each kind on its own: a friend back after a short absence keeps the
    // servers that waited and gets the ones that went.
    if (clientConfig().DAAPEnabled) {
        // The local peer gets a DAAP server only if the configuration shows it, and any peer needs
        // the music bit.
        const bool wanted = (clientConfig().DAAPShowsLocalPeerServer || !local) && (mediaTypes & kSharesMusic);
        // The |= operator doesn't short-circuit, so the later kinds are still tried after an
        // earlier one was created.
        created |= ensureServer<HttpDaapServer>(_daapServers, peer, name, peerServerId, wanted, "HttpDaapServer");
    }
    created |= ensureServer<HttpDpapServer>(_dpapServers, peer, name, peerServerId,
                                            (mediaTypes & kSharesPhotos) != 0, "HttpDpapServer");
    created |= createUpnpDeviceIfNeeded(peer, name, peerServerId, local, uuid, upnpPort);
    return created;
}

// The friend's device asks for the port it had last time, so that players
// that remember the device find it again after a restart.
bool HttpPeerServerManager::createUpnpDeviceIfNeeded(const Peer& peer, const std::string& name,
                                                     uint32_t peerServerId, bool local, const std::string& uuid,
                                                     int32_t upnpPort) {
    // A name that already has a device needs no online mark, unlike the DMAP servers, because
    // devices have no grace period.
    if (!upnpEnabled() || !_upnp || _upnpDevices.count(name) != 0 ||
        (!clientConfig().UPnPShowsLocalPeerServer && local))
        return false;
    // Location "Home" and screen name "Ann" give "Home: Ann:Home".
    const std::string friendlyName = peer.location + ": " + peer.screenName + ":" + peer.location;
    // Values outside 1 to 65535 become 0 instead of being cut to 16 bits, where 70000 would turn
    // into port 4464.
    const uint16_t storedPort = (upnpPort > 0 && upnpPort <= 65535) ? static_cast<uint16_t>(upnpPort) : 0;
    auto device = std::make_unique<HttpUPnPServer>(_cache, _content, peerServerId, friendlyName, false, uuid,
                                                   storedPort, emulateWindowsMediaConnect());
    if (MustShutdown()) {
        VEK_INFO("UPnP Device <%s> *not* created as shutting down", name.c_str());
        return false;
    }
    // The device enters the map only once the stack has accepted it, so a failed one is destroyed
    // here and the next pass can try again.
    const int rc = _upnp->AddDevice(*device);
    if (rc != 0) {
        VEK_ERROR("UPnP Device <%s> failed to start: %d", name.c_str(), rc);
        return false;
    }
    // Read after AddDevice, when the port actually in use is known, and before the move empties
    // `device`. A port that differs from the stored one is saved for the next run.
    const uint16_t port = device->GetPort();
    _upnpDevices[name] = std::move(device);
    if (port == storedPort) {
        VEK_INFO("UPnP Device <%s> created - listening on port %d", name.c_str(), port);
    } else {
        VEK_INFO("UPnP Device <%s> created - changing port from %d to %d", name.c_str(), upnpPort, port);
        _cache.SetUPnPPort(peerServerId, port);
    }
    return true;
}

DaapServerList* HttpPeerServerManager::GetDaapServerList() {
    // The list is a new heap object and the manager keeps no pointer to it. `servers` is set up
    // before any return, so a list without servers still has an empty collection.
    auto* list = new DaapServerList();
    list->servers.emplace();
    std::lock_guard<std::mutex> lock(_mutex);
    if (bonjourBroadcast())
        return list;
    for (const auto& entry : _daapServers) {
        VEK_ASSERT(entry.second != NULL);
        if (!entry.second)
            continue;
        list->servers->emplace_back();
        entry.second->GetDaapServerLocation(list->servers->back());
    }
    return list;
}

template <class Map>
std::vector<std::string> HttpPeerServerManager::namesOf(const Map& servers) {
    // Takes no lock itself, so callers must hold _mutex. The names come out sorted, in map order.
    std::vector<std::string> names;
    for (const auto& entry : servers)
        names.push_back(entry.first);
    return names;
}

std::vector<std::string> HttpPeerServerManager::DaapServerNames() {
    std::lock_guard<std::mutex> lock(_mutex);
    return namesOf(_daapServers);
}

std::vector<std::string> HttpPeerServerManager::DpapServerNames() {
    std::lock_guard<std::mutex> lock(_mutex);
    return namesOf(_dpapServers);
}

std::vector<std::string> HttpPeerServerManager::UpnpDeviceNames() {
    std::lock_guard<std::mutex> lock(_mutex);
    return namesOf(_upnpDevices);
}

uint16_t HttpPeerServerManager::UpnpDevicePort(const std::string& displayName) {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _upnpDevices.find(displayName);
    return found == _upnpDevices.end() ? 0 : found->second->GetPort();
}
