// "/Play", "/WMPNSSv4" and "/View": one of a friend's songs, album-art
// pictures or photos, fetched through the content cache into a ring buffer
// that the player's connection reads at its own pace.

#include "HttpMediaRequestHandlers.h"

#include "ClientCache.h"
#include "HttpRequestPath.h"
#include "HttpServerBase.h"
#include "Peer.h"
#include "XFile.h"

namespace {

// An album-art file id is the song's id with this bit set.
constexpr uint32_t kAlbumArtBit = 0x40000000;

}  // namespace

int HttpPlayRequestHandler::SetupResponse(HttpRequest& request, const HttpRequestContext& context,
                                          HttpResponse& response) {
    if (request.method != "GET" && request.method != "HEAD") {
        AnswerNotFound(response);
        return 0;
    }
    const std::vector<std::string> pieces = SplitRequestPath(request.path);
    // A path that names no friend's file ("/Play/abc.mp3") is not found: an
    // empty success would play as a song that ends at once.
    if (pieces.size() < 3) {
        AnswerNotFound(response);
        return 0;
    }
    // "345.mp3" names file 345.
    const uint32_t peerId = ToUnsigned(pieces[1]);
    const uint32_t fileId = static_cast<uint32_t>(ToSigned(pieces[2]));
    ClientCache& cache = GetClientCache();
    const int32_t revision = FriendRevision(peerId);
    // The streaming side picks the player profile by this name.
    const std::string profile = GetParameter(request, "clientProfile");
    if (!profile.empty())
        request.headers.Set("User-Agent", profile);

    std::unique_ptr<XFile> file;
    bool albumArt = false;
    if (pieces[0] == "Play") {
        file = cache.GetMusicXFileById(peerId, fileId, revision);
    } else if (pieces[0] == "WMPNSSv4") {
        albumArt = GetParameter(request, "albumArt") == "true";
        file = cache.GetMusicXFileById(peerId, albumArt ? fileId & ~kAlbumArtBit : fileId, revision);
    } else if (pieces[0] == "View") {
        file = cache.GetPhotoXFileById(peerId, fileId, revision);
    } else {
        // A prefix entry let in a path of another kind ("/Playlists/a/b",
        // "/Viewer/1/2"): any page can ask for one, so it is merely not found.
        AnswerNotFound(response);
        return 0;
    }
    Peer peer;
    if (!file || !cache.GetPeerServerNameById(peerId, peer)) {
        AnswerNotFound(response);
        return 0;
    }

    auto ring = _server.MakeStreamRing();
    int rc;
    if (albumArt) {
        file->id |= kAlbumArtBit;
        rc = SendRemoteAlbumArtFile(request, response, context, ring, peerId, peer, *file);
    } else {
        rc = SendRemoteFile(request, response, context, ring, peerId, peer, *file);
    }
    AnswerFromRing(rc, response, ring);
    return 0;
}
