#pragma once
// The per-friend DMAP server that the DAAP and DPAP servers share: "/login",
// "/logout", "/update" deferred until the friend's catalogue changes, the
// service announcement, and the grace after the friend went offline.

#include "DnssdClientProcessor.h"
#include "HttpDxapUtils.h"
#include "HttpServerBase.h"
#include "Peer.h"
#include "Processor.h"

#include <cstdint>
#include <memory>
#include <mutex>

class DaapServer;

class HttpDmapServer : public Processor, public HttpServerBase {
public:
    static constexpr uint32_t kOfflineGraceMilliSeconds = 15000;

    // While "Bonjour Broadcast" is off the server keeps to this computer's
    // own connections, else to its /24 network.
    HttpDmapServer(ClientCache& cache, ClientContentCache& content, int port, const Peer& peer,
                   uint32_t peerServerId, bool proxyHost, DmapProtocolType protocol, bool waitOnReadTimeout);
    ~HttpDmapServer() override;

    // Listens (on another port when the given one is taken) and starts the
    // announcement.
    bool Initialize() override;

    bool WasInactiveLongEnoughToShutdown();
    void SetPeerIsOnline();
    void GetDaapServerLocation(DaapServer& out) const;

    uint32_t GetPeerServerId() const { return _peerServerId; }
    const Peer& GetPeer() const { return _peer; }
    Sessions& GetSessions() { return _sessions; }
    // Null until Initialize.
    DnssdClientProcessor* GetDnssdClientProcessor() const { return _dnssd.get(); }

    // The largest number of songs one "/update" moves a player over.
    static uint32_t AdditionMax();

private:
    class HttpDmapLoginRequestHandler;
    class HttpDmapLogoutRequestHandler;
    class HttpDmapUpdateRequestHandler;
    class HttpDmapIdleHandler;

    Sessions _sessions;
    const Peer _peer;
    const uint32_t _peerServerId;
    std::unique_ptr<DnssdClientProcessor> _dnssd;
    const bool _proxyHost;
    const DmapProtocolType _protocol;
    std::mutex _mutex;  // online mark, offline time
    uint32_t _offlineTime = 0;
    bool _online = true;
    std::unique_ptr<HttpDmapLoginRequestHandler> _login;
    std::unique_ptr<HttpDmapLogoutRequestHandler> _logout;
    std::unique_ptr<HttpDmapUpdateRequestHandler> _update;
    std::unique_ptr<HttpDmapIdleHandler> _idle;
};
