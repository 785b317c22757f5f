#include "HttpPeerServerManager.h"

#include "ClientCache.h"
#include "ConfigManager.h"
#include "DaapServerList.h"
#include "HttpDaapServer.h"
#include "HttpDpapServer.h"
#include "VekTrace.h"

#include <algorithm>
#include <ctime>

namespace {

constexpr int32_t kSharesMusic = 1;
constexpr int32_t kSharesPhotos = 2;

const ClientConfigClass& clientConfig() {
    static const ClientConfigClass kBuiltIn;
    return TheConfig ? TheConfig->GetXmlDefaults().ClientConfig : kBuiltIn;
}

bool bonjourBroadcast() { return TheConfig && TheConfig->GetBonjourBroadcast(); }

}  // namespace

HttpPeerServerManager::HttpPeerServerManager(ClientCache& cache)
    : ClientPeerServerManager("HttpPeerServerManager", 1), _cache(cache) {
    VEK_DEBUG("Creating connection for proxy registration");
    DnssdClientProcessor::RegisterProxyWithMdnsResponder(*this, _proxyRegistration);
}

HttpPeerServerManager::~HttpPeerServerManager() {
    std::lock_guard<std::mutex> lock(_mutex);
    for (Servers* servers : {&_daapServers, &_dpapServers}) {
        for (auto& entry : *servers) {
            entry.second->Shutdown();
            entry.second->WaitShutdownCompletion();
            UnRegisterSubProcessor(*entry.second);
        }
        servers->clear();
    }
    DnssdClientProcessor::UnRegisterProxyWithMdnsResponder(_proxyRegistration);
}

bool HttpPeerServerManager::Process(int threadIndex) {
    VEK_ASSERT(0 == threadIndex);
    VEK_ASSERT(IsInitialized());
    while (!MustShutdown()) {
        const time_t start = std::time(nullptr);
        RunPass();
        const long elapsed = static_cast<long>(std::time(nullptr) - start);
        if (elapsed < kPassSeconds && WaitMustShutdownOrTimeout(kPassSeconds - elapsed))
            break;
    }
    return true;
}

void HttpPeerServerManager::RunPass() {
    std::vector<uint32_t> ids;
    std::vector<Peer> peers;
    _cache.GetOnlinePeerServerIds(ids, peers, true);
    deleteServersNotInList(peers, false);
    for (size_t i = 0; i < peers.size() && i < ids.size() && !MustShutdown(); ++i)
        createIfNeeded(peers[i], ids[i]);
}

void HttpPeerServerManager::deleteServersNotInList(const std::vector<Peer>& online, bool addLocal) {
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
}

void HttpPeerServerManager::deleteInactive(Servers& servers, const std::vector<std::string>& keep,
                                           const char* kind) {
    for (auto it = servers.begin(); it != servers.end();) {
        HttpDmapServer& server = *it->second;
        if (std::find(keep.begin(), keep.end(), it->first) != keep.end() ||
            !server.WasInactiveLongEnoughToShutdown()) {
            ++it;
            continue;
        }
        VEK_INFO("%s <%s> starts shutdown", kind, it->first.c_str());
        server.Shutdown();
        server.WaitShutdownCompletion();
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
    const auto found = servers.find(name);
    if (found != servers.end()) {
        found->second->SetPeerIsOnline();
        return false;
    }
    if (!wanted)
        return false;
    auto server = std::make_unique<Server>(_cache, 0, peer, peerServerId, HoldsProxyRegistration());
    if (MustShutdown()) {
        VEK_INFO("%s <%s> *not* created as shutting down", kind, name.c_str());
        return false;
    }
    if (!server->Startup(false)) {
        VEK_ERROR("%s failed to Process()", kind);
        return false;
    }
    RegisterSubProcessor(*server);
    servers[name] = std::move(server);
    VEK_INFO("%s <%s> created", kind, name.c_str());
    return true;
}

bool HttpPeerServerManager::createIfNeeded(const Peer& peer, uint32_t peerServerId) {
    std::string name;
    peer.GetDisplayName(name);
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
        const bool wanted = (clientConfig().DAAPShowsLocalPeerServer || !local) && (mediaTypes & kSharesMusic);
        created |= ensureServer<HttpDaapServer>(_daapServers, peer, name, peerServerId, wanted, "HttpDaapServer");
    }
    created |= ensureServer<HttpDpapServer>(_dpapServers, peer, name, peerServerId,
                                            (mediaTypes & kSharesPhotos) != 0, "HttpDpapServer");
    return created;
}

DaapServerList* HttpPeerServerManager::GetDaapServerList() {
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

std::vector<std::string> HttpPeerServerManager::namesOf(const Servers& servers) {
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
