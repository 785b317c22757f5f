// The device's media paths: a friend's song, the album art of a song and a
// photo (or its thumbnail), streamed from the friend through the content
// cache into a ring the client's connection reads at its own pace.

#include "ClientCache.h"
#include "HttpOutcome.h"
#include "HttpRequestIds.h"
#include "HttpResults.h"
#include "HttpServerBase.h"
#include "HttpStreams.h"
#include "HttpUPnPServer.h"
#include "Peer.h"
#include "StringUtils.h"
#include "VekTrace.h"
#include "XFile.h"

#include <cstdlib>
#include <strings.h>

namespace {

// The album-art variant of a song, or the thumbnail of a photo.
constexpr uint32_t kVariantBit = 1u << 30;

void notFound(HttpResponse& response) { HttpAnswerOutcome(response, HttpOutcome::kNotFound); }

// The size test comes first, so a path shorter than the prefix never matches. Case is ignored only
// within the prefix; what follows it is left to the caller.
bool startsWithIgnoringCase(const std::string& path, const char* prefix) {
    const size_t length = std::char_traits<char>::length(prefix);
    return path.size() >= length && strncasecmp(path.c_str(), prefix, length) == 0;
}

std::vector<std::string> pathPieces(const std::string& path) {
    std::vector<std::string> pieces;
    if (!path.empty())
        StringUtils::TokenizeString(pieces, path.c_str(), '/');
    return pieces;
}

}  // namespace

// On failure the 404 is already in the response, so a caller only has to return. On success `peer`
// is filled for the streaming call.
bool HttpUPnPServer::friendOf(HttpResponse& response, Peer& peer) const {
    if (!_cache.GetPeerServerNameById(_peerServerId, peer)) {
        VEK_ERROR("HTTP PARSE DIR REQUEST: INVALID PEER ID");
        notFound(response);
        return false;
    }
    VEK_ASSERT(peer.screenName.length() > 0);
    return true;
}

// Has the streaming server send the friend's file into a new ring and then makes that ring the
// answer's body. The return code and the response's status are separate results, and
// ProcessFileRequest looks at both for a song.
int HttpUPnPServer::stream(const HttpRequest& request, const HttpRequestContext& context, HttpResponse& response,
                           const Peer& peer, const XFile& file, bool albumArt) {
    if (!_streamingBase) {
        notFound(response);
        return HttpResult::kFailure;
    }
    // The same ring goes to the sender here and to the response body below, which is what joins
    // the friend's data to the client's connection.
    auto ring = _streamingBase->MakeStreamRing();
    const int rc =
        albumArt ? _streamingBase->SendRemoteAlbumArtFile(request, response, context, ring, _peerServerId, peer, file)
                 : _streamingBase->SendRemoteFile(request, response, context, ring, _peerServerId, peer, file);
    // An answer with a body of its own (a probe's, an error's) keeps it.
    const int status = response.GetStatus();
    // Only 200 and 206 carry file bytes, so a 416 returned with rc 0, for example, gets no ring.
    if (rc == 0 && (status == 200 || status == 206) && (!response.GetBody() || response.GetBody()->Length() == 0))
        response.SetBody(std::make_unique<HttpRingBufferBody>(ring));
    return rc;
}

// Serves art only for an id with the variant bit set: 1073741841 is 2^30 + 17, so song 17 is
// looked up, while a plain 17 gets a 404 without a lookup.
int HttpUPnPServer::sendAlbumArt(const HttpRequest& request, const HttpRequestContext& context,
                                 HttpResponse& response, const Peer& peer, uint32_t id) {
    std::unique_ptr<XFile> song =
        (id & kVariantBit) ? _cache.GetMusicXFileById(_peerServerId, id & ~kVariantBit, _updateId) : nullptr;
    if (!song) {
        notFound(response);
        return HttpResult::kSuccess;
    }
    // The lookup needed the plain id; the bit goes back on so that the file handed to the
    // streaming call carries the id the client asked for.
    song->id |= kVariantBit;
    stream(request, context, response, peer, *song, true);
    return HttpResult::kSuccess;
}

// Success here means the response has been filled in, even with an error. Failure is returned only
// for a path that does not split into three pieces.
int HttpUPnPServer::ProcessFileRequest(HttpRequest& request, const HttpRequestContext& context,
                                       HttpResponse& response) {
    response.Headers().Set("Accept-Ranges", "bytes");
    if (request.method != "GET" && request.method != "HEAD") {
        HttpAnswerOutcome(response, HttpOutcome::kInternalError);
        return HttpResult::kSuccess;
    }
    const std::string& path = request.path;
    Peer peer;
    if (!friendOf(response, peer))
        return HttpResult::kSuccess;
    const std::vector<std::string> pieces = pathPieces(path);
    if (pieces.size() != 3)
        return HttpResult::kFailure;
    uint32_t id = 0;
    if (!ParseLeadingRequestId(pieces[2], id)) {
        notFound(response);
        return HttpResult::kSuccess;
    }

    // Only the play path of the current mode is recognised as a song request.
    if (startsWithIgnoringCase(path, _emulate ? kEmulatedPlayPath : kPlayPath)) {
        std::unique_ptr<XFile> song = _cache.GetMusicXFileById(_peerServerId, id, _updateId);
        if (!song) {
            notFound(response);
            return HttpResult::kSuccess;
        }
        const int rc = stream(request, context, response, peer, *song, false);
        // What the player asked wrongly (a range past the end, a malformed
        // range, a transfer mode) is told as such; other failures are 404.
        const int status = response.GetStatus();
        const bool askedWrongly = status == 400 || status == 406 || status == 416;
        // A non-zero rc turns even a 200 or a 416 into a 404.
        if (rc != 0 || (status != 200 && status != 206 && !askedWrongly))
            notFound(response);
        return HttpResult::kSuccess;
    }
    if (startsWithIgnoringCase(path, kAlbumArtPath))
        return sendAlbumArt(request, context, response, peer, id);

    // Whatever matched neither prefix is taken as a photo. The bit is masked off because a
    // thumbnail is looked up as its photo: 1073741829 finds photo 5.
    std::unique_ptr<XFile> photo = _cache.GetPhotoXFileById(_peerServerId, id & ~kVariantBit, _updateId);
    if (!photo) {
        notFound(response);
        return HttpResult::kSuccess;
    }
    if (id & kVariantBit)
        photo->id |= kVariantBit;
    stream(request, context, response, peer, *photo, false);
    return HttpResult::kSuccess;
}

int HttpUPnPServer::OnAlbumArtRequest(HttpRequest& request, const HttpRequestContext& context,
                                      HttpResponse& response, const std::string& path) {
    Peer peer;
    if (!friendOf(response, peer))
        return HttpResult::kSuccess;
    const std::vector<std::string> pieces = pathPieces(path);
    uint32_t id = 0;
    // The id is the second piece here, not the third as in ProcessFileRequest, and further pieces
    // are ignored.
    if (pieces.size() < 2 || !ParseLeadingRequestId(pieces[1], id)) {
        notFound(response);
        return HttpResult::kSuccess;
    }
    return sendAlbumArt(request, context, response, peer, id);
}
