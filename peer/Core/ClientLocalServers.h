#pragma once
// The local servers the client side owns besides the friends' links: the web
// API server (and a second one for the media-connect emulation) and the
// manager of the per-friend media servers. They live in a higher folder,
// which implements these shapes; the program hands the client side a
// factory of them (ClientLocalServerFactory) when it makes it. Without a
// factory the client side runs with no local server.

#include "DaapServerListSource.h"
#include "Processor.h"

#include <memory>

class ClientCache;

// One web API server on a port.
class ClientWebServer {
public:
    virtual ~ClientWebServer() = default;
    // Starts listening; false when the port cannot be had.
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    // The port it listens on (the one taken when it was made with port 0).
    virtual int GetPort() const = 0;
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
    // A web API server over the catalogue cache on `port` (0: any free port).
    virtual std::unique_ptr<ClientWebServer> CreateWebServer(ClientCache& cache, int port) = 0;
    virtual std::unique_ptr<ClientPeerServerManager> CreatePeerServerManager(ClientCache& cache) = 0;
};
