#include "HttpDmapServer.h"

#include "ClientCache.h"
#include "ConfigManager.h"
#include "DaapServerList.h"
#include "HttpResults.h"
#include "VekPortC.h"
#include "VekTrace.h"

namespace {

bool bonjourBroadcast() { return TheConfig && TheConfig->GetBonjourBroadcast(); }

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
    return HttpDmapRequestHandler::GetParameter(request, "revision-number", kNoRevisionYet);
}

}  // namespace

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
        const int current = _cache.GetRevisionByPeerId(peerServerId);
        const int requested = requestedRevision(request);
        if (requested >= current) {
            VEK_INFO("DMAP REQUEST UPDATE: subscribing for revision %d", requested);
            return HttpResult::kDeferred;
        }
        const std::string* agent = request.headers.Get("User-Agent");
        const XMusicProfile& profile = _cache.GetXMusicProfile(agent ? agent->c_str() : nullptr);
        const int additionMax = static_cast<int>(std::min<uint32_t>(AdditionMax(), INT32_MAX));
        int revisionToSend = std::min(current, requested + 1);
        // A player that holds nothing yet is given the whole library at its
        // first "/update": the revisions a friend's catalogue arrived in, a
        // few hundred songs each, would otherwise cost it one round trip
        // each before it sees everything. A player that holds a revision is
        // moved on in steps of at most additionMax songs, as before.
        if (requested <= kNoRevisionYet)
            revisionToSend = current;
        for (int r = revisionToSend; r < current; ++r) {
            const int count = _cache.GetXFileAddedIdsCount(XMEDIA_TYPE_MUSIC, peerServerId, requested, r, profile);
            if (count > additionMax)
                break;
            revisionToSend = r;
        }
        VEK_INFO("DMAP REQUEST UPDATE: send update for %d", revisionToSend);
        const int requestRevision = requested, currentRevision = current;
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

class HttpDmapServer::HttpDmapIdleHandler : public NPT_HttpIdleHandler {
public:
    HttpDmapIdleHandler(ClientCache& cache, uint32_t peerServerId) : _cache(cache), _peerServerId(peerServerId) {}
    int SetupResponse(HttpRequest& request, const HttpRequestContext&, HttpResponse& response) override {
        const int current = _cache.GetRevisionByPeerId(_peerServerId);
        if (current <= 0 || requestedRevision(request) >= current)
            return HttpResult::kDeferred;
        VEK_INFO("HttpDmapServer: distributeUpdates(%d) (mupd)", current);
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
    VEK_ASSERT(_peerServerId != 0);
    if (!bonjourBroadcast())
        SetClientRule(HttpClientRule::kOwnAddress);
    _login = std::make_unique<HttpDmapLoginRequestHandler>(*this);
    _logout = std::make_unique<HttpDmapLogoutRequestHandler>(*this);
    _update = std::make_unique<HttpDmapUpdateRequestHandler>(*this, cache);
    _idle = std::make_unique<HttpDmapIdleHandler>(cache, peerServerId);
    AddRequestHandler(_login.get(), "/login");
    AddRequestHandler(_logout.get(), "/logout");
    AddRequestHandler(_update.get(), "/update");
    SetIdleHandler(_idle.get());
}

HttpDmapServer::~HttpDmapServer() {
    // No connection may reach a handler while the members go.
    Stop();
    // Nor may the announcement outlive its server, also one destroyed
    // without a shutdown.
    if (_dnssd) {
        _dnssd->Shutdown();
        _dnssd->WaitShutdownCompletion();
    }
}

bool HttpDmapServer::Initialize() {
    if (IsInitialized())
        return true;
    VEK_INFO("HttpDmapServer:Initialize() starts");
    if (!InitializeHttpServer()) {
        VEK_WARNING("Could not initialize HttpDmapServer using pre-determined port, re-trying");
        SetPort(0);
        if (!InitializeHttpServer()) {
            VEK_ERROR("FAILURE: could not initialize HttpDmapServer");
            return false;
        }
    }
    _dnssd = std::make_unique<DnssdClientProcessor>(_peer, HttpServerBase::GetPort(), _proxyHost, _protocol);
    if (!_dnssd->Startup(false)) {
        VEK_ERROR("HttpDmapServer: fail to startup Dns-SD Client processor");
        return false;
    }
    RegisterSubProcessor(*_dnssd);
    VEK_INFO("HttpDmapServer:Initialize() done");
    return Processor::Initialize();
}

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

void HttpDmapServer::SetPeerIsOnline() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_online) {
        VEK_INFO("Peer went back online before HttpDmapServer has shutdown.");
        _online = true;
    }
}

void HttpDmapServer::GetDaapServerLocation(DaapServer& out) const {
    _peer.GetDisplayName(out.name);
    out.host = "127.0.0.1";
    out.port = HttpServerBase::GetPort();
}

int HttpDmapRequestHandler::SendRemoteFile(const HttpRequest& request, HttpResponse& response,
                                           const HttpRequestContext& context,
                                           const std::shared_ptr<HttpOutputStream>& body, uint32_t peerServerId,
                                           const Peer& peer, const XFile& file) {
    const Peer copy(peer);
    return _server.SendRemoteFile(request, response, context, body, peerServerId, copy, file);
}

uint32_t HttpDmapServer::AdditionMax() {
    static const uint32_t kValue =
        TheConfig ? TheConfig->GetXmlDefaults().ServerConfig.MaxScanDelta : ServerConfigClass().MaxScanDelta;
    return kValue;
}
