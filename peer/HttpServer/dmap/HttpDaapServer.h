#pragma once
// The per-friend DAAP server: the friend's music as one database of songs
// and playlists, at the revision the catalogue cache holds.

#include "HttpDmapServer.h"

class HttpDaapServer : public HttpDmapServer {
public:
    HttpDaapServer(ClientCache& cache, ClientContentCache& content, int port, const Peer& peer,
                   uint32_t peerServerId, bool proxyHost);

private:
    class HttpDaapServerInfoRequestHandler;
    class HttpDaapContentCodesRequestHandler;
    class HttpDaapDatabasesRequestHandler;
};
