#pragma once
// The per-friend DPAP server: the friend's photos as one database whose
// containers are the friend's albums, faces and events (or the photo
// folders, when there are named ones), with thumbnails and full-size images
// fetched from the friend through the content cache.

#include "HttpDmapServer.h"

class HttpDpapServer : public HttpDmapServer {
public:
    HttpDpapServer(ClientCache& cache, ClientContentCache& content, int port, const Peer& peer,
                   uint32_t peerServerId, bool proxyHost);

    // Seconds a photo data request waits for full-size images and for
    // thumbnails; the batch's first photo decides.
    static constexpr long kFullSizeTimeout = 60;
    static constexpr long kThumbnailTimeout = 80;

private:
    class HttpDpapServerInfoRequestHandler;
    class HttpDpapDatabasesRequestHandler;
};
