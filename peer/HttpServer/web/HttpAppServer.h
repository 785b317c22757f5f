#pragma once
// The web API of the client side: browse pages and playlists of the online
// friends' music, reachable from the local /24 network and 127.0.0.1 only.
// It owns one handler object per entry of its URL table. Its remote-control
// commands need the per-run token; a server without one refuses them all.

#include "HttpControlToken.h"
#include "HttpServerBase.h"

#include <memory>
#include <vector>

class ConfigManager;
class HttpRequestHandler;

class HttpAppServer : public HttpServerBase {
public:
    // The token, when given, outlives the server; so do both caches (see
    // HttpServerBase).
    HttpAppServer(ClientCache& cache, ClientContentCache& content, int port, const HttpControlToken* token = nullptr);
    ~HttpAppServer() override;

    const HttpControlToken* ControlToken() const { return _token; }

private:
    const HttpControlToken* const _token;
    std::vector<std::unique_ptr<HttpRequestHandler>> _handlers;
};

// The client side's web API servers: the one on the configured HTTP port
// and, while Windows Media Connect is emulated, the one on its port.
struct HttpAppServers {
    static constexpr int kMediaConnectPort = 10243;

    // Made before the servers and gone after them.
    std::unique_ptr<HttpControlToken> token;
    std::unique_ptr<HttpAppServer> main;
    std::unique_ptr<HttpAppServer> mediaConnect;
};

// Makes this run's remote-control token (traced and left out when it cannot
// be written: the commands are then refused), starts the server on the
// configured HTTP port, on any free port when that
// one cannot be had, and stores the port it obtained; then the emulation's
// server when the setting asks for it (its failure is traced and ignored).
// False, with nothing left running, when there is no web API server.
bool StartHttpAppServers(ClientCache& cache, ClientContentCache& content, ConfigManager& config,
                         HttpAppServers& servers, int mediaConnectPort = HttpAppServers::kMediaConnectPort);
