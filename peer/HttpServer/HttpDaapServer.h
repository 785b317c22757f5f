#pragma once
// The per-friend DAAP server: the friend's music as one database of songs
// and playlists, at the revision the catalogue cache holds.

#include "HttpDmapServer.h"

#include <memory>

class HttpDaapServer : public HttpDmapServer {
public:
    HttpDaapServer(ClientCache& cache, int port, const Peer& peer, uint32_t peerServerId, bool proxyHost);
    ~HttpDaapServer() override;

private:
    class ServerInfoHandler;
    class ContentCodesHandler;
    class DatabasesHandler;

    std::unique_ptr<ServerInfoHandler> _serverInfo;
    std::unique_ptr<ContentCodesHandler> _contentCodes;
    std::unique_ptr<DatabasesHandler> _databases;
};
