#pragma once
// The per-friend DMAP server that the DAAP and DPAP servers share: "/login",
// "/logout", "/update" deferred until the friend's catalogue changes, the
// service announcement, and the grace after the friend went offline; and the
// "/server-info" and "/databases" handling both protocols share, to which
// each gives its own tables and listings.

#include "DnssdClientProcessor.h"
#include "HttpDxapUtils.h"
#include "HttpServerBase.h"
#include "Pacer.h"
#include "Peer.h"
#include "Processor.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ClientCache;
class DaapServer;
class XProfile;
struct XCollection;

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

protected:
    // Registers the handler for the path, and for every path below it with
    // `children`; the server keeps the handler until it has stopped.
    void Serve(const char* path, std::unique_ptr<HttpDmapRequestHandler> handler, bool children = false);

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
    std::vector<std::unique_ptr<HttpDmapRequestHandler>> _handlers;
    std::unique_ptr<HttpDmapIdleHandler> _idle;
};

// What a protocol's "/server-info" answer says besides its status and the
// friend's name.
struct DmapServerInfo {
    struct Versions {
        const char* client;  // the version header's value that picks the row
        Version mpro;
        Version own;
    };
    struct Field {
        char tag[5];
        bool isByte;  // else an unsigned 32-bit number
        unsigned value;
    };
    const char* protocol;            // names the protocol in the trace
    char ownVersionTag[5];           // the protocol's own version, after "mpro"
    const char* versionHeader;       // the request header that picks a row, or null
    std::vector<Versions> versions;  // matched exactly
    Versions otherwise;              // for any other value, or no header
    std::vector<Field> fields;       // after the name, in answer order
};

class HttpDmapServerInfoRequestHandler : public HttpDmapRequestHandler {
public:
    HttpDmapServerInfoRequestHandler(HttpDmapServer& server, ClientCache& cache, const DmapServerInfo& info)
        : HttpDmapRequestHandler(server), _cache(cache), _info(info) {}
    int SetupResponse(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) override;

private:
    ClientCache& _cache;
    const DmapServerInfo& _info;
};

// "/databases" and every path below it: the revisions a listing spans, the
// dispatch of the paths, the database list and the items of one container;
// each protocol gives its counts and its listings.
class HttpDmapDatabasesRequestHandler : public HttpDmapRequestHandler {
public:
    HttpDmapDatabasesRequestHandler(HttpDmapServer& server, ClientCache& cache, const char* protocol);
    int SetupResponse(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) final;

protected:
    // The revisions a listing spans; a nonzero delta asks for the changes
    // since `from` only.
    struct Window {
        int delta;
        int from;
        int to;
    };

    // The revision a request that names none asks for.
    virtual int defaultRevision(int current) const = 0;
    virtual Window window(const HttpRequest& request, int delta, int requested, int current) = 0;
    // The numbers of items and of containers the database list gives.
    virtual void countDatabase(const HttpRequest& request, const Window& w, unsigned& items,
                               unsigned& containers) = 0;
    // Each of these answers the request itself, or returns false when the
    // request names nothing held: that is answered as not found.
    virtual bool sendDatabase(const HttpRequest& request, HttpResponse& response, const Window& w) = 0;
    virtual bool sendContainers(const HttpRequest& request, HttpResponse& response, const Window& w) = 0;
    virtual bool sendContainer(const HttpRequest& request, HttpResponse& response, const Window& w,
                               uint32_t containerId) = 0;
    // One item's file, named by its id and an optional extension; none by
    // default.
    virtual bool sendItem(const HttpRequest& request, HttpResponse& response, const HttpRequestContext& context,
                          const std::string& piece);

    // The friend's list of that id, or null (traced).
    std::unique_ptr<XCollection> findList(int mediaType, const Window& w, uint32_t listId, const XProfile& profile);
    // The list's "apso" listing: its item records, written by `records`, and
    // in a delta the items removed.
    void sendContainerItems(const HttpRequest& request, HttpResponse& response, int delta, const XCollection& list,
                            const std::function<void(TagMessage&)>& records);
    void paceMe() {
        std::lock_guard<std::mutex> lock(_pacerMutex);
        _pacer.PaceMe();
    }
    uint32_t id() const;

    ClientCache& _cache;
    const Peer _peer;

private:
    bool sendDatabaseList(const HttpRequest& request, HttpResponse& response, const Window& w);

    const char* const _protocol;
    std::mutex _pacerMutex;  // connections share the pacer
    Pacer _pacer;
};
