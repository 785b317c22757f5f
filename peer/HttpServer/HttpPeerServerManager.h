#pragma once
// One set of local media servers per online friend: a DAAP server for the
// friend's music, a DPAP server for the friend's photos and a UPnP media
// server device on the UPnP stack the manager owns. Every 5 seconds
// a pass asks the catalogue cache who is online, removes the servers of
// friends gone long enough and makes the missing ones.

#include "ClientLocalServers.h"
#include "DnssdClientProcessor.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ClientCache;
class ClientContentCache;
class HttpDmapServer;
class HttpUPnPServer;
class Peer;
class UpnpHost;

class HttpPeerServerManager : public ClientPeerServerManager {
public:
    static constexpr long kPassSeconds = 5;

    // Both caches outlive the manager and the servers it makes (see
    // HttpServerBase).
    HttpPeerServerManager(ClientCache& cache, ClientContentCache& content);
    ~HttpPeerServerManager() override;

    bool Process(int threadIndex) override;
    // Empty while "Bonjour Broadcast" is on; else every DAAP server, ordered
    // by the friend's display name.
    DaapServerList* GetDaapServerList() override;
    // Whether the loopback host record is held, so that the DMAP servers are
    // announced under it.
    bool HoldsProxyRegistration() const { return _proxyRegistration != nullptr; }

    // One pass of the loop.
    void RunPass();
    // The friends (display names) that have a server of that kind.
    std::vector<std::string> DaapServerNames();
    std::vector<std::string> DpapServerNames();
    std::vector<std::string> UpnpDeviceNames();
    // The port the friend's device listens on (0 without a device).
    uint16_t UpnpDevicePort(const std::string& displayName);
    // Whether the UPnP stack runs (off, or failed to start, it never does).
    bool HasUpnpStack() const { return _upnp != nullptr; }

private:
    using Servers = std::map<std::string, std::unique_ptr<HttpDmapServer>>;

    void deleteServersNotInList(const std::vector<Peer>& online, bool addLocal);
    void deleteInactive(Servers& servers, const std::vector<std::string>& keep, const char* kind);
    bool createIfNeeded(const Peer& peer, uint32_t peerServerId);
    // Marks an existing server's friend online, or makes and starts the
    // server when `wanted`; true when one was made.
    template <class Server>
    bool ensureServer(Servers& servers, const Peer& peer, const std::string& name, uint32_t peerServerId,
                      bool wanted, const char* kind);
    void deleteUpnpDevicesNotIn(const std::vector<std::string>& keep);
    bool createUpnpDeviceIfNeeded(const Peer& peer, const std::string& name, uint32_t peerServerId, bool local,
                                  const std::string& uuid, int32_t upnpPort);
    template <class Map>
    static std::vector<std::string> namesOf(const Map& servers);

    ClientCache& _cache;
    ClientContentCache& _content;
    std::mutex _mutex;  // the maps
    Servers _daapServers;
    Servers _dpapServers;
    std::map<std::string, std::unique_ptr<HttpUPnPServer>> _upnpDevices;
    std::unique_ptr<UpnpHost> _upnp;  // none when UPnP is off or failed to start
    std::atomic<bool> _unregisterProxy{false};
    DnssdClientProcessor::ServiceRef _proxyRegistration = nullptr;
};
