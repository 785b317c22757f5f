#pragma once
// The base of the local HTTP servers (the web API server, the per-friend
// DMAP servers, the UPnP device's streaming side): the HTTP core with the
// switches each server chooses, the header fields common to every answer,
// the content type of a file, and the early start of a friend's link.

#include "HttpServerCore.h"

#include <cstdint>
#include <ctime>

class ClientCache;
class Peer;
class XFile;

class HttpServerBase : public HttpServerCore {
public:
    static constexpr const char* kServerName = "Halvane Media";

    // Never a random port when the given one is taken (the caller decides),
    // and no limit of connections.
    HttpServerBase(ClientCache& clientCache, uint16_t port, bool localOnly, bool keepAlive, bool waitOnReadTimeout,
                   bool reuseAddress);
    ~HttpServerBase() override;

    // Starts the server; true when it listens.
    bool InitializeHttpServer();
    // Has the friend's link built while the client still browses.
    bool PreCreateClientConnection(const Peer& peer);

    static void SetCommonResponse(HttpResponse& response, bool keepAlive);
    static void SetContentTypeBasedOnExtension(HttpResponse& response, const XFile& file);

    // Test seam: the "Date" header shows this time (0: the real clock again).
    static void SetNowForTest(time_t now);

protected:
    ClientCache& _clientCache;
};
