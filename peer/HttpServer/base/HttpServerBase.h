#pragma once
// The base of the local HTTP servers (the web API server, the per-friend
// DMAP servers, the UPnP device's streaming side): the HTTP core with the
// switches each server chooses, the header fields common to every answer,
// the content type of a file, the early start of a friend's link, and the
// answers that stream a friend's song, photo or album art to a player.

#include "FriendPlayback.h"
#include "HttpServerCore.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>

class ClientCache;
class ClientContentCache;
class HttpRingBuffer;
class Peer;
class XFile;
class XPhotoProfile;

class HttpServerBase : public HttpServerCore {
public:
    static constexpr const char* kServerName = "Halvane Media";
    // The ring between the content cache and a player's connection when it
    // cannot live in the cache's folder: room for two of the cache's
    // segments, so the connection sends large writes.
    static constexpr size_t kStreamRingSize = 256 * 1024;

    // Never a random port when the given one is taken (the caller decides),
    // and no limit of connections. Both caches are the engine's, not the
    // server's: the catalogue cache owns the content cache, and the client
    // side that owns them both stops and deletes its servers first.
    HttpServerBase(ClientCache& clientCache, ClientContentCache& contentCache, uint16_t port, bool localOnly,
                   bool keepAlive, bool waitOnReadTimeout, bool reuseAddress);
    ~HttpServerBase() override;

    // Starts the server; true when it listens.
    bool InitializeHttpServer();
    // Has the friend's link built while the client still browses.
    bool PreCreateClientConnection(const Peer& peer);

    ClientCache& GetClientCache() { return _clientCache; }
    ClientContentCache& GetContentCache() { return _contentCache; }

    static void SetCommonResponse(HttpResponse& response, bool keepAlive);
    static void SetContentTypeBasedOnExtension(HttpResponse& response, const XFile& file);
    // Whether a photo goes to a player of this profile converted (a format
    // it does not take, or larger than its box) rather than as stored.
    static bool PhotoIsConverted(const XPhotoProfile& profile, const XFile& photo);

    // The ring a friend's file goes through to a player's connection. A
    // player that pauses or reads slowly must not hold back the friend's
    // answer (that would stall the friend link and every stream on it), so
    // the ring is an unnamed file in the content cache's folder, as large as
    // the cache may grow: the friend's bytes come in at the link's pace and
    // the player takes them at its own. With the cache turned off (nothing
    // of a friend's media is to be kept on disk), or no file to be had
    // there, it is a ring of kStreamRingSize bytes in memory.
    std::shared_ptr<HttpRingBuffer> MakeStreamRing();

    // Streaming a friend's file: each one sets the answer's status and
    // header fields and, unless the answer is complete already (an error, a
    // probe answered here, HEAD), hands `body` (the writing side of the
    // stream the caller sends as the answer's body) to the content cache,
    // which writes the file into it and closes it. Errors are answered, not
    // returned. SendRemoteFile picks the music or the photo answer by the
    // file's media type (-1 for any other); the others return 0.
    // SendRemoteAlbumArtFile takes the song's record with bit 30 set in its id.
    int SendRemoteFile(const HttpRequest& request, HttpResponse& response, const HttpRequestContext& context,
                       const std::shared_ptr<HttpOutputStream>& body, uint32_t peerId, const Peer& peer,
                       const XFile& file);
    int SendRemoteMusicFile(const HttpRequest& request, HttpResponse& response, const HttpRequestContext& context,
                            const std::shared_ptr<HttpOutputStream>& body, uint32_t peerId, const Peer& peer,
                            const XFile& file);
    int SendRemotePhotoFile(const HttpRequest& request, HttpResponse& response, const HttpRequestContext& context,
                            const std::shared_ptr<HttpOutputStream>& body, uint32_t peerId, const Peer& peer,
                            const XFile& file);
    int SendRemoteAlbumArtFile(const HttpRequest& request, HttpResponse& response, const HttpRequestContext& context,
                               const std::shared_ptr<HttpOutputStream>& body, uint32_t peerId, const Peer& peer,
                               const XFile& file);

protected:
    ClientCache& _clientCache;
    ClientContentCache& _contentCache;
    // What playing a friend's song decides and starts: the music answer
    // asks it once per song and keeps to HTTP.
    FriendPlayback _playback;
};
