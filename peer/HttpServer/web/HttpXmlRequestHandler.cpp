// The photo viewer's XML API: the checks every friend request shares, the
// friends' long poll and the photo content.

#include "HttpXmlRequestHandlers.h"

#include "ClientCache.h"
#include "HttpRequestPath.h"
#include "HttpServerBase.h"
#include "HttpXmlElement.h"
#include "Peer.h"
#include "StatsRecords.h"
#include "VekPortC.h"
#include "VekTrace.h"
#include "XFile.h"

#include <algorithm>
#include <mutex>

namespace {

constexpr const char* kXmlContentType = "text/xml; charset=\"utf-8\"";

// The long poll's bounds and step, in seconds.
constexpr uint32_t kShortestWait = 5;
constexpr uint32_t kLongestWait = 120;
// Equal to the upper bound, so a client that names no wait gets the longest one.
constexpr uint32_t kDefaultWait = 120;
constexpr long kWaitStep = 5;

// Guards gWait, which SetWaitForTest may replace while a poll is running.
std::mutex gWaitMutex;
HttpXmlGetPeersRequestHandler::Wait gWait;

// Copies the hook under the lock and calls it after releasing it, so that a sleeping poll blocks
// neither other polls nor SetWaitForTest.
void waitStep(ClientCache& cache) {
    HttpXmlGetPeersRequestHandler::Wait wait;
    {
        std::lock_guard<std::mutex> lock(gWaitMutex);
        wait = gWait;
    }
    if (wait)
        wait(cache, kWaitStep);
    else
        cache.WaitMustShutdownOrTimeout(kWaitStep);
}

}  // namespace

// The outputs are complete only when this returns true; on a refusal some may already be set. The
// online check comes before the revision is read from the cache.
bool HttpXmlRequestHandler::GetAndCheckParameters(const HttpRequest& request, const HttpRequestContext&,
                                                  HttpResponse& response, uint32_t& peerId, int32_t& currentRevision,
                                                  int32_t& revision, std::vector<std::string>& components) {
    ClientCache& cache = GetClientCache();
    peerId = GetUParameter(request, "peerId", 0);
    if (peerId == 0) {
        VEK_TRACE(0, "Http xml: no peerId parameter specified");
        AnswerNotFound(response);
        return false;
    }
    if (!cache.IsPeerServerOnline(peerId)) {
        VEK_TRACE(2, "Http xml: peer (%d) is not online", static_cast<int>(peerId));
        AnswerNotFound(response);
        return false;
    }
    revision = GetParameter(request, "revision", -1);
    // With a cached revision of 12, a client at 9 keeps 9 and can get a delta. A client at 15 is
    // ahead of the cache, so its number is useless as a starting point and becomes -1, as do 0 and
    // negative values.
    currentRevision = cache.GetRevisionByPeerId(peerId);
    // -1 never equals a cached revision: it asks for everything.
    if (currentRevision < revision || revision <= 0)
        revision = -1;
    components = SplitRequestPath(request.path);
    // The erase below needs two names to remove; with fewer it would run past the end of the
    // vector.
    if (components.size() < 2) {
        VEK_ASSERT(false);
        AnswerNotFound(response);
        return false;
    }
    // Drops the handler's own two names: /xml/getphotos/Trips/Rome leaves Trips and Rome, and
    // /xml/getphotos leaves nothing.
    components.erase(components.begin(), components.begin() + 2);
    return true;
}

const XPhotoProfile& HttpXmlRequestHandler::ViewerProfile() {
    return GetClientCache().GetXPhotoProfile(kViewerProfile, nullptr);
}

bool HttpXmlRequestHandler::ShutdownPending() { return GetClientCache().MustShutdown(); }

void HttpXmlRequestHandler::MarkShutdown(HttpXmlElement& root) {
    if (ShutdownPending())
        root.SetAttribute("MustShutdown", "1");
}

// The tree is turned into text here, so changes made to the root afterwards do not reach the
// response. Callers therefore finish the root first, MarkShutdown included.
void HttpXmlRequestHandler::SetDocument(HttpResponse& response, const HttpXmlElement& root) {
    response.SetBody(root.Serialize());
    response.SetContentType(kXmlContentType);
}

// ---- "/xml/getpeers" ----

void HttpXmlGetPeersRequestHandler::SetWaitForTest(Wait wait) {
    std::lock_guard<std::mutex> lock(gWaitMutex);
    gWait = std::move(wait);
}

// Friend 12 at revision 3 followed by friend 40 at revision 7 gives "123407". The text is only
// compared as a whole, never taken apart, and it depends on the order in which the cache lists the
// ids.
std::string HttpXmlGetPeersRequestHandler::Signature(ClientCache& cache) {
    std::vector<uint32_t> ids;
    cache.GetOnlinePeerServerIds(ids, true);
    std::string signature;
    for (uint32_t id : ids)
        signature += std::to_string(id) + std::to_string(cache.GetRevisionByPeerId(id));
    return signature;
}

// Holds the request until the friends' signature differs from the client's, the wait runs out or a
// shutdown begins. Only a change brings Peer elements; a timeout returns the same signature with
// no children.
int HttpXmlGetPeersRequestHandler::SetupResponse(HttpRequest& request, const HttpRequestContext&,
                                                 HttpResponse& response) {
    VEK_TRACE(0, "HttpXmlGetPeers: url request: %s", request.target.c_str());
    ClientCache& cache = GetClientCache();
    const std::string known = GetParameter(request, "peerArraySignature");
    // Clamped to the bounds: changeWait=1 becomes 5 and 600 becomes 120.
    const uint32_t wait = std::min(kLongestWait, std::max(kShortestWait, GetUParameter(request, "changeWait", kDefaultWait)));
    // Elapsed time is an unsigned difference, which survives the clock's wrap: a start of
    // 4294967000 and a reading of 704 give 1000 milliseconds.
    const uint32_t start = _Port_GetMilliSeconds();

    std::string signature;
    bool changed = false;
    while (!cache.MustShutdown()) {
        // Compared before the first sleep, so a client with an outdated signature is answered at
        // once.
        signature = Signature(cache);
        if (signature != known) {
            changed = true;
            break;
        }
        // Whole seconds, as the client counts them; the clock may wrap.
        if ((_Port_GetMilliSeconds() - start) / 1000 > wait)
            break;
        // Changes are noticed only between steps. With a wait of 5 and full steps, the check after
        // the first sleep sees 5, which is not above 5, so the timeout comes after the second.
        waitStep(cache);
    }

    HttpXmlElement root("Peers");
    root.SetAttribute("PeerArraySignature", signature);
    if (changed && !cache.MustShutdown()) {
        Stats stats;
        if (!cache.ComputeStats(stats)) {
            VEK_TRACE(0, "Http xml: must shutdown");
            AnswerNotFound(response);
            return 0;
        }
        const XPhotoProfile& profile = ViewerProfile();
        if (stats.peerStats) {
            for (const PeerStats& entry : *stats.peerStats) {
                const MediaStats& local = entry.localStats;
                // A friend without photos or videos gets no element, yet still counts in the
                // signature if online, so a change there also ends the poll.
                if (local.photoFiles == 0 && local.videoFiles == 0)
                    continue;
                const uint32_t id = entry.peerId;
                const int32_t revision = cache.GetRevisionByPeerId(id);
                HttpXmlElement& peer = root.AddChild("Peer");
                peer.SetAttribute("PeerId", std::to_string(id));
                peer.SetAttribute("Revision", std::to_string(revision));
                peer.SetAttribute("DatabaseSignature", std::to_string(cache.GetDatabaseSignatureByPeerId(id)));
                peer.SetAttribute("MediaTypes", std::to_string(entry.remoteStats.mediaTypes));
                peer.SetAttribute("PhotoFiles", std::to_string(local.photoFiles));
                peer.SetAttribute("PhotoCollectionFiles", std::to_string(local.photoCollectionFiles));
                peer.SetAttribute("HasGeoLocatedPhoto", cache.HasGeoLocatedPhoto(id, revision, profile) ? "1" : "0");
                peer.SetAttribute("VideoFiles", std::to_string(local.videoFiles));
                peer.SetAttribute("VideoCollectionFiles", std::to_string(local.videoCollectionFiles));
                // AddText returns the peer element, so both texts become its direct children.
                peer.AddText("ScreenName", entry.peer.screenName).AddText("Location", entry.peer.location);
            }
        }
    }
    MarkShutdown(root);
    SetDocument(response, root);
    return 0;
}

// ---- "/xml/getcontent" ----

void HttpXmlGetContentRequestHandler::GetPhotoContentUrlPrototypes(const std::string& host, uint16_t port,
                                                                   uint32_t peerId, std::string& small,
                                                                   std::string& medium, std::string& large,
                                                                   std::string& custom) {
    // Each row pairs an output string with its size name, so one loop fills all four and they
    // differ only in imageSize.
    const struct {
        std::string* url;
        const char* size;
    } kSizes[] = {{&small, "smallImage"}, {&medium, "mediumImage"}, {&large, "largeImage"}, {&custom, "customImage"}};
    for (const auto& row : kSizes) {
        HttpUrl url;
        url.scheme = "http";
        url.host = host;
        url.port = port;
        url.path = "/xml/getcontent";
        // The id comes last so that the client can append it: for friend 42 the small query is
        // imageSize=smallImage&peerId=42&id= and the photo's number follows.
        url.query = std::string("imageSize=") + row.size + "&peerId=" + std::to_string(peerId) + "&id=";
        *row.url = url.ToString();
    }
}

int HttpXmlGetContentRequestHandler::SetupResponse(HttpRequest& request, const HttpRequestContext& context,
                                                   HttpResponse& response) {
    // This handler sends no XML root that could carry the shutdown mark, so a pending shutdown is
    // answered as not found.
    if (ShutdownPending()) {
        AnswerNotFound(response);
        return 0;
    }
    FriendRequest checked;
    if (!CheckFriend(request, context, response, checked))
        return 0;
    const uint32_t peerId = checked.peerId;
    const int32_t currentRevision = checked.currentRevision;
    const std::string mediaType = GetParameter(request, "mediaType");
    // Unlike the folder request, a missing media type is accepted here; the URL prototypes do not
    // include one.
    if (!mediaType.empty() && mediaType != "PHOTO") {
        VEK_TRACE(0, "xml/getcontent: unsupported media type <%s>", mediaType.c_str());
        AnswerNotFound(response);
        return 0;
    }
    ClientCache& cache = GetClientCache();
    const uint32_t id = GetUParameter(request, "id", 0);
    std::unique_ptr<XFile> photo = cache.GetPhotoXFileById(peerId, id, currentRevision);
    // Also a music file's id: the viewer asked for something it was never listed.
    if (!photo) {
        VEK_TRACE(0, "Http xml: no photo %u of peer (%u)", id, peerId);
        AnswerNotFound(response);
        return 0;
    }
    Peer peer;
    // The transfer needs the friend's Peer record besides the id, so the request ends here when
    // the cache cannot supply it.
    if (!cache.GetPeerServerNameById(peerId, peer)) {
        AnswerNotFound(response);
        return 0;
    }
    // The streaming side picks the viewer's profile for the size asked.
    request.headers.Set("User-Agent", kViewerProfile);
    // The ring is made first because both calls share it: SendRemoteFile receives it for the
    // transfer, and AnswerFromRing builds the response from it and that call's result.
    auto ring = _server.MakeStreamRing();
    AnswerFromRing(SendRemoteFile(request, response, context, ring, peerId, peer, *photo), response, ring);
    return 0;
}
