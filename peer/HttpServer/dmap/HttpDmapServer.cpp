/*
 * Runs the HTTP side of a friend's media server: login, logout, update polling, server info and
 * the "/databases" tree, answered as tagged binary messages from the catalogue cache. Requests
 * reach handlers registered by path; those handlers hold a reference to the server and must not be
 * called once it is being destroyed. The catalogue's revision number ties the pieces together: an
 * "/update" tells a player which revision to fetch, and the database requests then list a window
 * between two revisions. An update with nothing newer is deferred and answered later by the idle
 * handler. Initialize starts HTTP first and the DNS-SD announcement second, because the
 * announcement carries the port.
 */
#include "HttpDmapServer.h"

#include "ClientCache.h"
#include "CatalogueBrowseRows.h"
#include "ConfigManager.h"
#include "DaapServerList.h"
#include "HttpOutcome.h"
#include "HttpRequestIds.h"
#include "HttpResults.h"
#include "StringUtils.h"
#include "VekPortC.h"
#include "VekTrace.h"

namespace {

// Without a loaded configuration this is false, so the constructor then applies the stricter
// client rule.
bool bonjourBroadcast() { return TheConfig && TheConfig->GetBonjourBroadcast(); }

// Shared by the immediate answer and the idle handler, so a player reads the same message whether
// or not it had to wait. The two ends close "musr" and then "mupd".
void sendUpdate(const HttpRequest& request, HttpResponse& response, int revision) {
    TagMessage msg;
    msg << TagName("mupd") << TagName("mstt") << 200u << end << TagName("musr") << static_cast<unsigned>(revision)
        << end << end;
    HttpDmapRequestHandler::SendTag(request, response, msg.Bytes());
}

// The revision a player that holds no catalogue yet asks for (or none).
constexpr int kNoRevisionYet = 1;

// The revision an "/update" asks for: the player's own, 1 without one.
int requestedRevision(const HttpRequest& request) {
    // A request without the parameter counts as one from a player that holds nothing, which makes
    // "/update" offer the whole library at once.
    return HttpDmapRequestHandler::GetParameter(request, "revision-number", kNoRevisionYet);
}

}  // namespace

// Opens a new session for each login request and returns its id under "mlid"; nothing is looked
// up, so a player logging in twice gets two sessions.
class HttpDmapServer::HttpDmapLoginRequestHandler : public HttpDmapRequestHandler {
public:
    using HttpDmapRequestHandler::HttpDmapRequestHandler;
    int SetupResponse(HttpRequest& request, const HttpRequestContext&, HttpResponse& response) override {
        const uint32_t session = _server.GetSessions().createNewSession();
        TagMessage msg;
        msg << TagName("mlog") << TagName("mstt") << 200u << end << TagName("mlid") << session << end << end;
        HttpServerBase::SetCommonResponse(response, true);
        SendTag(request, response, msg.Bytes());
        return 0;
    }
};

class HttpDmapServer::HttpDmapLogoutRequestHandler : public HttpDmapRequestHandler {
public:
    using HttpDmapRequestHandler::HttpDmapRequestHandler;
    int SetupResponse(HttpRequest& request, const HttpRequestContext&, HttpResponse& response) override {
        // A missing id reads as -1 and takes the same early return as a negative one: no session
        // is touched and the response is left as it came in.
        const int id = GetParameter(request, "sessionId", -1);
        if (id < 0)
            return 0;
        VEK_INFO("DAAP LOGOUT: session %lu normally logout", static_cast<unsigned long>(id));
        _server.GetSessions().deleteSession(static_cast<uint32_t>(id));
        HttpServerBase::SetCommonResponse(response, true);
        response.SetStatus(204, "OK");
        return 0;
    }
};

// Each deferred "/update" keeps the revision it asked for in its own request,
// so every waiting player is answered once the catalogue passes it, and one
// answered at once leaves the waiting ones alone.
class HttpDmapServer::HttpDmapUpdateRequestHandler : public HttpDmapRequestHandler {
public:
    HttpDmapUpdateRequestHandler(HttpDmapServer& server, ClientCache& cache)
        : HttpDmapRequestHandler(server), _cache(cache) {}
    int SetupResponse(HttpRequest& request, const HttpRequestContext&, HttpResponse& response) override {
        const uint32_t peerServerId = _server.GetPeerServerId();
        // Read once, so the comparison, the stepping loop and the asserts below all work on the
        // same value even if the catalogue moves on meanwhile.
        const int current = _cache.GetRevisionByPeerId(peerServerId);
        const int requested = requestedRevision(request);
        // Nothing newer to offer: a player at 7 with the catalogue at 7 is kept waiting, and
        // HttpDmapIdleHandler answers it once the catalogue reaches 8.
        if (requested >= current) {
            VEK_INFO("DMAP REQUEST UPDATE: subscribing for revision %d", requested);
            return HttpResult::kDeferred;
        }
        const std::string* agent = request.headers.Get("User-Agent");
        const XMusicProfile& profile = _cache.GetXMusicProfile(agent ? agent->c_str() : nullptr);
        // Capped before the cast: a limit above INT32_MAX would otherwise turn negative, and every
        // count in the loop would exceed it.
        const int additionMax = static_cast<int>(std::min<uint32_t>(AdditionMax(), INT32_MAX));
        // At least one revision forward, whatever its size. The loop below can only raise this, so
        // a single revision with more songs than the limit is still sent and the player never gets
        // stuck.
        int revisionToSend = std::min(current, requested + 1);
        // A player that holds nothing yet is given the whole library at its
        // first "/update": the revisions a friend's catalogue arrived in, a
        // few hundred songs each, would otherwise cost it one round trip
        // each before it sees everything. A player that holds a revision is
        // moved on in steps of at most additionMax songs, as before.
        if (requested <= kNoRevisionYet)
            revisionToSend = current;
        // Each count runs from the player's own revision up to r, not from the previous step. For
        // a player at 5, the catalogue at 9 and a limit of 1000, counts of 400 up to 6, 900 up to
        // 7 and 1300 up to 8 stop the loop at 8, and 7 is sent. After the whole-library shortcut
        // above, r already equals current and the loop does not run.
        for (int r = revisionToSend; r < current; ++r) {
            const int count = _cache.GetXFileAddedIdsCount(XMEDIA_TYPE_MUSIC, peerServerId, requested, r, profile);
            if (count > additionMax)
                break;
            revisionToSend = r;
        }
        VEK_INFO("DMAP REQUEST UPDATE: send update for %d", revisionToSend);
        const int requestRevision = requested, currentRevision = current;
        // Holds because requested is below current here, so both ways of choosing give at least
        // requested + 1. Answering with the player's own revision would make it ask again at once,
        // without end.
        VEK_ASSERT(revisionToSend > requestRevision || revisionToSend <= 1);
        VEK_ASSERT(revisionToSend <= currentRevision);
        VEK_INFO(">> sendUpdate(%d) (mupd)", revisionToSend);
        HttpServerBase::SetCommonResponse(response, true);
        sendUpdate(request, response, revisionToSend);
        return 0;
    }

private:
    ClientCache& _cache;
};

// Looks again at a deferred "/update" and either answers it or defers it once more. It keeps no
// state per player: the awaited revision is read from the request each time, so one instance
// serves all the waiting connections.
class HttpDmapServer::HttpDmapIdleHandler : public NPT_HttpIdleHandler {
public:
    HttpDmapIdleHandler(ClientCache& cache, uint32_t peerServerId) : _cache(cache), _peerServerId(peerServerId) {}
    int SetupResponse(HttpRequest& request, const HttpRequestContext&, HttpResponse& response) override {
        const int current = _cache.GetRevisionByPeerId(_peerServerId);
        // No answer goes out while the cache has no positive revision for the friend, even to a
        // request carrying a negative number. A request without a number counts as 1 and is
        // therefore answered from revision 2 on.
        if (current <= 0 || requestedRevision(request) >= current)
            return HttpResult::kDeferred;
        VEK_INFO("HttpDmapServer: distributeUpdates(%d) (mupd)", current);
        // Goes straight to the current revision; the additionMax stepping of the "/update" handler
        // is not applied to a player that waited.
        sendUpdate(request, response, current);
        return 0;
    }

private:
    ClientCache& _cache;
    const uint32_t _peerServerId;
};

HttpDmapServer::HttpDmapServer(ClientCache& cache, ClientContentCache& content, int port, const Peer& peer,
                               uint32_t peerServerId, bool proxyHost, DmapProtocolType protocol,
                               bool waitOnReadTimeout)
    : Processor("HttpDmapServer", 1),
      HttpServerBase(cache, content, static_cast<uint16_t>(port), true, true, waitOnReadTimeout, false),
      _peer(peer),
      _peerServerId(peerServerId),
      _proxyHost(proxyHost),
      _protocol(protocol) {
    // The id is the key of the cache queries made for this friend, and 0 is not accepted as one.
    VEK_ASSERT(_peerServerId != 0);
    if (!bonjourBroadcast())
        SetClientRule(HttpClientRule::kOwnAddress);
    Serve("/login", std::make_unique<HttpDmapLoginRequestHandler>(*this));
    Serve("/logout", std::make_unique<HttpDmapLogoutRequestHandler>(*this));
    Serve("/update", std::make_unique<HttpDmapUpdateRequestHandler>(*this, cache));
    _idle = std::make_unique<HttpDmapIdleHandler>(cache, peerServerId);
    // Only a raw pointer is handed over; _idle keeps the ownership, so the handler lives as long
    // as the server does.
    SetIdleHandler(_idle.get());
}

// Registers the handler under the path and keeps it alive: the HTTP side gets a raw pointer, while
// _handlers owns the object. The registration must come before the move, which leaves the
// unique_ptr null.
void HttpDmapServer::Serve(const char* path, std::unique_ptr<HttpDmapRequestHandler> handler, bool children) {
    AddRequestHandler(handler.get(), path, children);
    _handlers.push_back(std::move(handler));
}

HttpDmapServer::~HttpDmapServer() {
    // No connection may reach a handler while the members go.
    Stop();
    // Nor may the announcement outlive its server, also one destroyed
    // without a shutdown.
    if (_dnssd) {
        // The wait matters as much as the request: _dnssd is freed right after this destructor's
        // body, and its processor must have finished by then. The pointer is null when Initialize
        // never got as far as creating it.
        _dnssd->Shutdown();
        _dnssd->WaitShutdownCompletion();
    }
}

// Brings up HTTP, then the announcement, then the processor itself; a repeated call after success
// changes nothing. When the announcement fails to start, _dnssd stays set and the destructor shuts
// it down.
bool HttpDmapServer::Initialize() {
    if (IsInitialized())
        return true;
    VEK_INFO("HttpDmapServer:Initialize() starts");
    if (!InitializeHttpServer()) {
        VEK_WARNING("Could not initialize HttpDmapServer using pre-determined port, re-trying");
        // Port 0 lets the system pick a free port, so a preferred port already in use does not
        // keep the server from starting.
        SetPort(0);
        if (!InitializeHttpServer()) {
            VEK_ERROR("FAILURE: could not initialize HttpDmapServer");
            return false;
        }
    }
    // Created only now because the port may have changed in the retry above; an announcement built
    // earlier could send players to the wrong one.
    _dnssd = std::make_unique<DnssdClientProcessor>(_peer, HttpServerBase::GetPort(), _proxyHost, _protocol);
    if (!_dnssd->Startup(false)) {
        VEK_ERROR("HttpDmapServer: fail to startup Dns-SD Client processor");
        return false;
    }
    RegisterSubProcessor(*_dnssd);
    VEK_INFO("HttpDmapServer:Initialize() done");
    return Processor::Initialize();
}

// Meant to be polled while the friend is offline, and not a plain query: the first call after an
// online period only marks the friend offline, starts the clock and returns false. If that call
// comes at 1000 ms, later ones return true once more than kOfflineGraceMilliSeconds have passed
// since 1000; exactly that many is not yet enough.
bool HttpDmapServer::WasInactiveLongEnoughToShutdown() {
    std::lock_guard<std::mutex> lock(_mutex);
    const uint32_t now = _Port_GetMilliSeconds();
    if (_online) {
        VEK_INFO("Peer went off line. Waiting a bit before allowing shutdown.");
        _online = false;
        _offlineTime = now;
        return false;
    }
    if (now - _offlineTime > kOfflineGraceMilliSeconds) {
        VEK_INFO("HttpDmapServer was inactive long enough to shutdown");
        return true;
    }
    VEK_INFO("HttpDmapServer was not inactive long enough to shutdown");
    return false;
}

// Cancels a running grace period: the next inactivity check finds _online set and starts the clock
// afresh. Takes the same mutex as that check, since both change _online.
void HttpDmapServer::SetPeerIsOnline() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_online) {
        VEK_INFO("Peer went back online before HttpDmapServer has shutdown.");
        _online = true;
    }
}

// Gives the loopback address, so the location is of use only to programs on this machine. The port
// is the one in effect now, which after a retry in Initialize differs from the one given to the
// constructor.
void HttpDmapServer::GetDaapServerLocation(DaapServer& out) const {
    _peer.GetDisplayName(out.name);
    out.host = "127.0.0.1";
    out.port = HttpServerBase::GetPort();
}

int HttpDmapRequestHandler::SendRemoteFile(const HttpRequest& request, HttpResponse& response,
                                           const HttpRequestContext& context,
                                           const std::shared_ptr<HttpOutputStream>& body, uint32_t peerServerId,
                                           const Peer& peer, const XFile& file) {
    // The server works on a copy that lasts until the call returns, independent of the object the
    // caller's reference points to.
    const Peer copy(peer);
    return _server.SendRemoteFile(request, response, context, body, peerServerId, copy, file);
}

uint32_t HttpDmapServer::AdditionMax() {
    // Evaluated on the first call and kept for the life of the process: later configuration
    // changes have no effect, and a first call made before TheConfig exists fixes the built-in
    // default.
    static const uint32_t kValue =
        TheConfig ? TheConfig->GetXmlDefaults().ServerConfig.MaxScanDelta : ServerConfigClass().MaxScanDelta;
    return kValue;
}

int HttpDmapServerInfoRequestHandler::SetupResponse(HttpRequest& request, const HttpRequestContext&,
                                                    HttpResponse& response) {
    VEK_INFO("%s REQUEST SERVER INFO", _info.protocol);
    // The fallback stays in place when the protocol has no version header, when the request lacks
    // it, or when no row equals its value exactly. Should several rows match, the last one wins,
    // as the loop does not stop at a match.
    DmapServerInfo::Versions chosen = _info.otherwise;
    if (const std::string* client = _info.versionHeader ? request.headers.Get(_info.versionHeader) : nullptr) {
        for (const DmapServerInfo::Versions& row : _info.versions)
            if (*client == row.client)
                chosen = row;
    }
    std::string name;
    _cache.GetPeerServerName(_server.GetPeerServerId(), name);
    TagMessage m;
    m << TagName("msrv");
    dmap::Leaf(m, "mstt", 200);
    m << TagName("mpro") << chosen.mpro << end << TagName(_info.ownVersionTag) << chosen.own << end;
    dmap::LeafText(m, "minm", name);
    // Written in table order, each with the width its row states; a player reads a value by its
    // length, so isByte must suit the tag.
    for (const DmapServerInfo::Field& field : _info.fields) {
        if (field.isByte)
            dmap::LeafByte(m, field.tag, static_cast<unsigned char>(field.value));
        else
            dmap::Leaf(m, field.tag, field.value);
    }
    m << end;
    SendMessage(request, response, m);
    return 0;
}

HttpDmapDatabasesRequestHandler::HttpDmapDatabasesRequestHandler(HttpDmapServer& server, ClientCache& cache,
                                                                 const char* protocol)
    : HttpDmapRequestHandler(server), _cache(cache), _peer(server.GetPeer()), _protocol(protocol), _pacer(10, 50) {}

uint32_t HttpDmapDatabasesRequestHandler::id() const { return _server.GetPeerServerId(); }

// Checks the revision, splits the path and hands over to one sender by the shape of the path.
// Errors are put into the response as a status, so the return value is 0 in each case.
int HttpDmapDatabasesRequestHandler::SetupResponse(HttpRequest& request, const HttpRequestContext& context,
                                                   HttpResponse& response) {
    const int currentRevision = _cache.GetRevisionByPeerId(id());
    const int requestRevision = GetParameter(request, "revision-number", defaultRevision(currentRevision));
    // Computed before the revision is checked, so window() must cope with a requested revision
    // that lies ahead of the current one.
    const Window w = window(request, GetParameter(request, "delta", 0), requestRevision, currentRevision);
    if (RevisionAhead(requestRevision, currentRevision)) {
        HttpAnswerOutcome(response, HttpOutcome::kBadRequest);
        return 0;
    }
    std::vector<std::string> pieces;
    // "/databases/1/containers/12/items" gives the five pieces databases, 1, containers, 12 and
    // items, which the tests below count and compare.
    if (!request.path.empty())
        StringUtils::TokenizeString(pieces, request.path.c_str(), '/');
    if (pieces.empty() || pieces[0] != "databases") {
        VEK_WARNING("HTTP PARSE DIR REQUEST: unexpected path %s", request.path.c_str());
        HttpAnswerOutcome(response, HttpOutcome::kNotFound);
        return 0;
    }
    // Each branch answers itself; what names nothing held (another database,
    // too few or too many parts, an unknown container or item) is not found:
    // an empty success would read as an empty library or a finished song.
    bool answered = false;
    // One piece asks for the list of databases. Two pieces, as in "/databases/1", match no branch
    // and end as not found.
    if (pieces.size() == 1) {
        answered = sendDatabaseList(request, response, w);
    } else if (pieces.size() >= 3 && pieces[1] == "1") {
        uint32_t containerId = 0;
        if (pieces[2] == "items" && pieces.size() == 3)
            answered = sendDatabase(request, response, w);
        else if (pieces[2] == "items" && pieces.size() == 4)
            answered = sendItem(request, response, context, pieces[3]);
        else if (pieces[2] == "containers" && pieces.size() == 3)
            answered = sendContainers(request, response, w);
        else if (pieces[2] == "containers" && pieces.size() == 5 && pieces[4] == "items" &&
                 ParseRequestId(pieces[3], containerId))
            answered = sendContainer(request, response, w, containerId);
    }
    // A sender that returns false must not have written an answer, since this one is then put in
    // its place.
    if (!answered)
        HttpAnswerOutcome(response, HttpOutcome::kNotFound);
    return 0;
}

// Declines every item, which SetupResponse turns into not found. An implementation that does serve
// files has to return true once it has answered.
bool HttpDmapDatabasesRequestHandler::sendItem(const HttpRequest&, HttpResponse&, const HttpRequestContext&,
                                               const std::string&) {
    return false;
}

bool HttpDmapDatabasesRequestHandler::sendDatabaseList(const HttpRequest& request, HttpResponse& response,
                                                       const Window& w) {
    Peer peer;
    // Checked before anything is written, so an unknown friend can still be answered as not found.
    if (!_cache.GetPeerServerNameById(id(), peer)) {
        VEK_ERROR("HTTP PARSE DIR REQUEST: INVALID PEER ID");
        return false;
    }
    // The friend link is started now, so that a later play or image request
    // finds it ready.
    _server.PreCreateClientConnection(peer);
    const uint32_t start = _Port_GetMilliSeconds();
    VEK_INFO("START %s sendDatabaseList (avdb): delta %d - fromRevision %d - toRevision %d", _protocol, w.delta,
             w.from, w.to);
    std::string name;
    _cache.GetPeerServerName(id(), name);
    unsigned items = 0, containers = 0;
    countDatabase(request, w, items, containers);
    TagMessage m;
    // One database in total and one returned, whether or not a delta was asked for.
    dmap::ListingOpen(m, "avdb", w.delta, 1, 1);
    m << TagName("mlit");
    // The id the player puts into its next paths; SetupResponse accepts only "1" there, so the two
    // must change together.
    dmap::Leaf(m, "miid", 1);
    dmap::LeafText(m, "minm", name);
    dmap::Leaf(m, "mimc", items);
    dmap::Leaf(m, "mctc", containers);
    // Closes the "mlit" record, then the list ListingOpen started, then "avdb" itself.
    m << end << end << end;
    SendMessage(request, response, m);
    VEK_INFO("END %s sendDatabaseList (avdb): delta %d - fromRevision %d - toRevision %d - in %d ms", _protocol,
             w.delta, w.from, w.to, static_cast<int>(_Port_GetMilliSeconds() - start));
    return true;
}

// Returns null, after a warning, when the cache has no such list in the window; callers must test
// for it before using the result.
std::unique_ptr<XCollection> HttpDmapDatabasesRequestHandler::findList(int mediaType, const Window& w,
                                                                       uint32_t listId, const XProfile& profile) {
    auto list = _cache.GetListById(mediaType, id(), w.from, w.to, listId, profile, nullptr);
    if (!list)
        VEK_WARNING("Failed to find container with Id=%d", static_cast<int>(listId));
    return list;
}

// Writes one container's songs, with the records themselves supplied by the caller's callback. For
// a delta on a list of 500 items with 3 added and 2 removed, the header says 500 in total and 3
// returned, and two ids follow under "mudl".
void HttpDmapDatabasesRequestHandler::sendContainerItems(const HttpRequest& request, HttpResponse& response,
                                                         int delta, const XCollection& list,
                                                         const std::function<void(TagMessage&)>& records) {
    VEK_INFO(">> sendContainer (apso): delta %d containerId=%d containerName=%s", delta, static_cast<int>(list.id),
             list.name.c_str());
    // The callback must write exactly this many records, the added ones for a delta and all of
    // them otherwise, as the count goes out ahead of them.
    const size_t returned = delta != 0 ? list.addedItems.size() : list.items.size();
    TagMessage m;
    dmap::ListingOpen(m, "apso", delta, static_cast<unsigned>(list.items.size()), static_cast<unsigned>(returned));
    records(m);
    // Closes the record list first, so that "mudl" becomes its sibling inside "apso" and not one
    // more record.
    m << end;
    if (delta != 0 && !list.removedItems.empty()) {
        m << TagName("mudl");
        for (const XCollection::Item& item : list.removedItems)
            dmap::Leaf(m, "miid", item.first);
        m << end;
    }
    m << end;
    paceMe();
    SendMessage(request, response, m);
}
