/*
 * Builds a web server from one table of paths and starts one or two instances of it.
 * StartHttpAppServers makes the control token, then the main server and, when the configuration
 * asks for it, a second one with the same routes and token. Each constructor walks the table,
 * makes its own handlers and registers them in table order. The servers are handed a plain pointer
 * to the token, so the token has to outlive them.
 */
#include "HttpAppServer.h"

#include "ConfigManager.h"
#include "HttpBrowseRequestHandlers.h"
#include "HttpControlToken.h"
#include "HttpMediaRequestHandlers.h"
#include "HttpStatusRequestHandlers.h"
#include "HttpXmlRequestHandlers.h"
#include "VekTrace.h"

#include <type_traits>


namespace {


// Chooses the constructor at compile time: a handler that can be built from the server and a
// control token gets the server's token, any other gets the server alone. The branch not taken is
// never instantiated, so a handler needs just one of the two constructors. One that gains the
// token parameter is picked up here with no change to the table.
template <class Handler>
std::unique_ptr<HttpRequestHandler> make(HttpAppServer& server) {
    if constexpr (std::is_constructible_v<Handler, HttpServerBase&, const HttpControlToken*>)
        return std::make_unique<Handler>(server, server.ControlToken());
    else
        return std::make_unique<Handler>(server);
}

// create is a plain function pointer, so one constant table serves every server while each makes
// its own handlers from it. A handler type may stand in several entries: /View, /Play and
// /WMPNSSv4 give three separate HttpPlayRequestHandler objects.
struct AppRoute {
    const char* path;
    bool prefix;
    std::unique_ptr<HttpRequestHandler> (*create)(HttpAppServer&);
};

// The first entry that matches answers. The exact "All ..." containers come
// before the "/Browse/Container" and "/Playlist/Container" prefixes, and
// every "/Playlist..." prefix before "/Play", which would catch them.
// "/View" precedes the container prefixes as it always did; nothing else
// begins with it. "/" alone is the friends page, where a person who types
// the address starts.
const AppRoute kRoutes[] = {
    {"/", false, make<HttpBrowseRootRequestHandler>},
    {"/Browse", false, make<HttpBrowseRootRequestHandler>},
    {"/Browse/Containers", false, make<HttpBrowsePlaylistsRequestHandler>},
    {"/Browse/Container/All Artists", false, make<HttpBrowseArtistsRequestHandler>},
    {"/Browse/Artist", true, make<HttpBrowseByArtistRequestHandler>},
    {"/Playlist/Artist", true, make<HttpBrowseByArtistRequestHandler>},
    {"/Browse/Container/All Albums", false, make<HttpBrowseAlbumsRequestHandler>},
    {"/Browse/Album", true, make<HttpBrowseByAlbumRequestHandler>},
    {"/Playlist/Album", true, make<HttpBrowseByAlbumRequestHandler>},
    {"/Browse/Container/All Genres", false, make<HttpBrowseGenresRequestHandler>},
    {"/Browse/Genre", true, make<HttpBrowseByGenreRequestHandler>},
    {"/Playlist/Genre", true, make<HttpBrowseByGenreRequestHandler>},
    {"/Browse/Container/All Songs", false, make<HttpBrowseSongsRequestHandler>},
    {"/Playlist/Container/All Songs", false, make<HttpBrowseSongsRequestHandler>},
    {"/Playlist/Container/All Albums", false, make<HttpBrowseSongsRequestHandler>},
    {"/Playlist/Container/All Genres", false, make<HttpBrowseSongsRequestHandler>},
    {"/Playlist/Container/All Artists", false, make<HttpBrowseSongsRequestHandler>},
    {"/Browse/Container/All Photos", false, make<HttpBrowsePhotosRequestHandler>},
    {"/Browse/Photos", true, make<HttpBrowsePhotosRequestHandler>},
    {"/View", true, make<HttpPlayRequestHandler>},
    {"/Browse/Container", true, make<HttpBrowseByContainerRequestHandler>},
    {"/Playlist/Container", true, make<HttpBrowseByContainerRequestHandler>},
    {"/Play", true, make<HttpPlayRequestHandler>},
    {"/WMPNSSv4", true, make<HttpPlayRequestHandler>},
    {"/Status", false, make<HttpStatusRequestHandler>},
    {"/Search", false, make<HttpSearchRequestHandler>},
    {"/Styles", true, make<HttpFileRequestHandler>},
    {"/Images", true, make<HttpFileRequestHandler>},
    {"/Scripts", true, make<HttpFileRequestHandler>},
    {"/Shutdown", true, make<HttpCommandRequestHandler>},
    {"/Restart", true, make<HttpCommandRequestHandler>},
    {"/Options", true, make<HttpCommandRequestHandler>},
    {"/daapservers", true, make<HttpDaapServersRequestHandler>},
    {"/xml/getpeers", false, make<HttpXmlGetPeersRequestHandler>},
    {"/xml/getfolders", true, make<HttpXmlGetFoldersRequestHandler>},
    {"/xml/getphotos", true, make<HttpXmlGetPhotosRequestHandler>},
    {"/xml/getcontent", false, make<HttpXmlGetContentRequestHandler>},
};

// Gives null if the server does not initialize; it is destroyed here, so a caller need only test
// the pointer.
std::unique_ptr<HttpAppServer> startServer(ClientCache& cache, ClientContentCache& content, int port,
                                           const HttpControlToken* token) {
    auto server = std::make_unique<HttpAppServer>(cache, content, port, token);
    if (!server->InitializeHttpServer())
        server.reset();
    return server;
}

}  // namespace

// _token is set before the body runs because make asks the server for its token while the table is
// walked.
HttpAppServer::HttpAppServer(ClientCache& cache, ClientContentCache& content, int port,
                             const HttpControlToken* token)
    : HttpServerBase(cache, content, static_cast<uint16_t>(port), true, false, true, true), _token(token) {
    VEK_INFO("HttpAppServer::HttpAppServer() port=%d", port);
    for (const AppRoute& route : kRoutes) {
        _handlers.push_back(route.create(*this));
        // The server gets a raw pointer while _handlers keeps ownership. Growth of _handlers moves
        // the owning pointers and not the handlers themselves, so addresses registered earlier
        // stay valid.
        AddRequestHandler(_handlers.back().get(), route.path, route.prefix);
    }
}

// No connection may reach a handler while the handlers go.
HttpAppServer::~HttpAppServer() { Stop(); }

// True means the main server is up and its port saved; false leaves both main and token null.
bool StartHttpAppServers(ClientCache& cache, ClientContentCache& content, ConfigManager& config,
                         HttpAppServers& servers, int mediaConnectPort) {
    servers.token = HttpControlToken::Create();
    servers.main = startServer(cache, content, config.GetHttpPort(), servers.token.get());
    if (!servers.main) {
        VEK_WARNING("Could not initialize() HttpAppServer using default port, re-trying");
        // Port 0 lets the system pick a free port, so a configured port that is already taken does
        // not prevent the start.
        servers.main = startServer(cache, content, 0, servers.token.get());
        if (!servers.main) {
            VEK_ERROR("FAILURE: could not initialize() HttpAppServer");
            servers.token.reset();
            return false;
        }
    }
    // Saves the port really in use, which after the retry is not the configured one: if 8080 was
    // taken and the system gave 49200, 49200 is stored. A failed save undoes the start, and main
    // is destroyed before the token it points to.
    if (!config.SetHttpPort(servers.main->GetPort())) {
        VEK_ERROR("FAILURE: could not save HTTP Port");
        servers.main.reset();
        servers.token.reset();
        return false;
    }
    if (config.EmulateWindowsMediaConnect()) {
        // This second server is optional: if it fails, mediaConnect is null, the error is logged
        // and the function still returns true.
        servers.mediaConnect = startServer(cache, content, mediaConnectPort, servers.token.get());
        if (!servers.mediaConnect)
            VEK_ERROR("FAILURE: could not initialize() Windows Media Connect");
    }
    return true;
}
