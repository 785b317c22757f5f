/*
 * Connects the engine's client side to the concrete web API servers and per-friend server manager,
 * handing each over as an owned object behind its interface.
 */
#include "HttpClientLocalServers.h"

#include "ConfigManager.h"
#include "HttpAppServer.h"
#include "HttpPeerServerManager.h"

namespace {

// Ties the servers' lifetime to the object the caller receives.
struct RunningAppServers : ClientWebServers {
    HttpAppServers servers;
};

}  // namespace

std::unique_ptr<ClientWebServers> HttpClientLocalServers::StartWebServers(ClientCache& cache,
                                                                         ClientContentCache& content) {
    auto running = std::make_unique<RunningAppServers>();
    // Without a configuration nothing is started.
    if (!TheConfig || !StartHttpAppServers(cache, content, *TheConfig, running->servers))
        return nullptr;
    return running;
}

std::unique_ptr<ClientPeerServerManager> HttpClientLocalServers::CreatePeerServerManager(
    ClientCache& cache, ClientContentCache& content) {
    return std::make_unique<HttpPeerServerManager>(cache, content);
}
