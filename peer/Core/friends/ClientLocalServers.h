#pragma once
// The local servers the client side owns besides the friends' links: the web
// API server(s) and the manager of the per-friend media servers. They live
// in a higher folder, which implements these shapes; the program hands the
// client side a factory of them (ClientLocalServerFactory) when it makes it.
// Without a factory the client side runs with no local server.
//
// The servers get the catalogue cache and its content cache, both by
// reference: the client side owns the catalogue cache (which owns the
// content cache) and deletes the servers before it.

#include "DaapServerListSource.h"
#include "Processor.h"

#include <memory>

class ClientCache;
class ClientContentCache;

// The running web API server(s); deleting the object stops them.
class ClientWebServers {
public:
    virtual ~ClientWebServers() = default;
};

// The manager of the per-friend media servers: a processor of its own that
// also lists the DAAP servers it publishes.
class ClientPeerServerManager : public Processor, public DaapServerListSource {
public:
    using Processor::Processor;
};

class ClientLocalServerFactory {
public:
    virtual ~ClientLocalServerFactory() = default;
    // Starts the web API server on the configured HTTP port (on any free
    // port when that one is taken) and stores the port it obtained, then the
    // media-connect emulation's server when the settings ask for it (its
    // failure is traced and ignored). None, traced, when no web API server
    // could be started or its port not stored.
    virtual std::unique_ptr<ClientWebServers> StartWebServers(ClientCache& cache, ClientContentCache& content) = 0;
    // The per-friend server manager over the cache, not yet initialised;
    // none while the program has none to offer.
    virtual std::unique_ptr<ClientPeerServerManager> CreatePeerServerManager(ClientCache& cache,
                                                                             ClientContentCache& content) = 0;
};
