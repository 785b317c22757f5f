#pragma once
// The client side's local servers as this folder makes them, for the program
// to hand to the engine's client side: the web API servers (HttpAppServer,
// started by StartHttpAppServers) and the per-friend server manager
// (HttpPeerServerManager).

#include "ClientLocalServers.h"

class HttpClientLocalServers : public ClientLocalServerFactory {
public:
    std::unique_ptr<ClientWebServers> StartWebServers(ClientCache& cache, ClientContentCache& content) override;
    std::unique_ptr<ClientPeerServerManager> CreatePeerServerManager(ClientCache& cache,
                                                                     ClientContentCache& content) override;
};
