#pragma once
// The HTTP server of the local servers: a listen thread and one thread per
// connection. Each connection reads with a 3000 ms and writes with a 60000 ms
// time-out, serves its requests through the handlers registered by path and,
// for a handler that defers its answer (HttpResult::kDeferred), asks the idle
// handler at once and then every 5000 ms until it fills an answer.
//
// Which clients a server keeps (HttpClientRule) is decided at accept time:
// a refused client is disconnected without an answer.
//
// Hostile or careless clients must not exhaust the process: a connection
// that has sent no request for the idle limit is closed (a deferred answer
// is the server's own wait, not the client's idleness); a request not
// complete within the reader's request limit closes its connection; accept
// failures for want of descriptors or memory back off and accepting
// resumes; a connection whose thread cannot be started is answered 503
// and closed alone.
// The connections of all the servers together, until their descriptors are
// closed, stay within the process's DescriptorBudget. Past it a newcomer
// takes the place of this server's connection idle the longest (a server
// makes room from its own connections only). With none idle long enough
// yet, but some waiting for a request, it waits for one, without a thread,
// for at most kAdmissionWaitMilliSeconds in a slot kept for replacing; once
// its request is whole it goes before any newcomer. Of those waiting so
// without having sent anything only the newest stays: the one before is
// refused. Otherwise the newcomer is refused at once. So clients that come
// back as fast as their connections may be replaced cannot keep out one
// that asks something.
//
// At the connection limit (threads of connections not yet ended, those
// being closed included) a new connection waits, without a thread, for at
// most kAdmissionWaitMilliSeconds among a few others (a quarter of the
// limit). One whose request has arrived whole replaces the connection idle
// the longest: idle is waiting for a request with no byte received for
// kEvictionMinAgeMilliSeconds at least, and nothing unread in its socket.
// A slot that frees goes to the one waiting longest, a whole request first.
// One that cannot wait is answered 503 at once and closed, so a server past
// its capacity answers at capacity, and clients that trickle bytes or
// reconnect at once cannot push out the requests of others.

#include "HttpMessage.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Answers the requests of a path (or of the paths below a prefix).
class HttpPathHandler {
public:
    virtual ~HttpPathHandler() = default;
    // Fills the prepared answer; HttpResult::kDeferred leaves the request
    // unanswered for the idle handler.
    virtual int SetupResponse(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) = 0;
};

// Asked for the answers that request handlers deferred.
class NPT_HttpIdleHandler {
public:
    virtual ~NPT_HttpIdleHandler() = default;
    // 0 when it filled the answer, HttpResult::kDeferred to be asked again.
    virtual int SetupResponse(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) = 0;
};

enum class HttpClientRule {
    kAnyClient,
    // The client's address and the connection's local address share the /24
    // network, or the client is 127.0.0.1.
    kSameSubnet,
    // The client is this computer: its address is the connection's local
    // address or lies in 127.0.0.0/8.
    kOwnAddress,
};

class HttpServerCore {
public:
    static constexpr int kReadTimeoutMilliSeconds = 3000;
    static constexpr int kWriteTimeoutMilliSeconds = 60000;
    static constexpr int kAcceptWaitMilliSeconds = 5000;
    static constexpr unsigned kIdleIntervalMilliSeconds = 5000;
    // How long a connection may wait for its next request.
    static constexpr unsigned kIdleLimitMilliSeconds = 60000;
    // Connections of one server when the task limit does not say (0).
    static constexpr unsigned kDefaultConnectionLimit = 100;
    // How long a connection has received no byte before it may be closed to
    // make room for another: a new client's request is read before then.
    static constexpr unsigned kEvictionMinAgeMilliSeconds = 1000;
    // How long a new connection waits for room at the connection limit
    // before it is refused.
    static constexpr unsigned kAdmissionWaitMilliSeconds = 2000;
    // Connections that may wait for room: the connection limit divided by this.
    static constexpr unsigned kWaitingShare = 4;
    // How often a whole request waiting for room looks for an idle connection.
    static constexpr int kWaitTickMilliSeconds = 50;
    // Waits before accepting again after running out of descriptors.
    static constexpr int kAcceptBackoffFirstMilliSeconds = 50;
    static constexpr int kAcceptBackoffLastMilliSeconds = 1000;
    static constexpr uint16_t kRandomPortBase = 50000;
    static constexpr int kRandomPortRange = 15000;
    static constexpr int kRandomPortTries = 100;
    static constexpr const char* kStackServerName = "Platinum/0.4.9";

    // localOnly selects HttpClientRule::kSameSubnet (SetClientRule changes it);
    // a task limit of 0 means kDefaultConnectionLimit.
    HttpServerCore(uint16_t port, bool localOnly, bool keepAlive, bool randomPortOnBindFailure, unsigned taskLimit,
                   bool reuseAddress, bool waitOnReadTimeout);
    // Stops the server. A derived server stops in its own destructor, so
    // that no connection calls its operations while it is taken down.
    virtual ~HttpServerCore();
    HttpServerCore(const HttpServerCore&) = delete;
    HttpServerCore& operator=(const HttpServerCore&) = delete;

    // Before Start.
    void SetClientRule(HttpClientRule rule) { _clientRule = rule; }
    HttpClientRule GetClientRule() const { return _clientRule; }
    // Listen on 127.0.0.1 only instead of on every interface (before Start).
    void SetListenOnLoopbackOnly(bool loopbackOnly) { _loopbackOnly = loopbackOnly; }
    // Another port for the next Start (0: a random one from kRandomPortBase).
    void SetPort(uint16_t port) { _port = port; }
    // How long a connection may wait for its next request, and how many
    // connections the server keeps at once (for connections accepted later).
    void SetIdleLimit(unsigned milliSeconds) { _idleLimit = milliSeconds; }
    unsigned GetIdleLimit() const { return _idleLimit; }
    void SetConnectionLimit(unsigned connections) { _connectionLimit = connections; }
    unsigned GetConnectionLimit() const { return _connectionLimit; }
    // Before Start: answer 403 to a request whose "Host" does not name this
    // computer (HttpOwnHost), so that a page of another site whose name was
    // rebound to this computer cannot read the server. `extraNames` are
    // further names of this computer the server is announced by.
    void SetOwnHostOnly(bool ownHostOnly, std::vector<std::string> extraNames = {});

    // Handlers are not owned and must outlive the server; with
    // includeChildren the path is a plain prefix of the decoded request path.
    void AddRequestHandler(HttpPathHandler* handler, const std::string& path, bool includeChildren = false);
    int SetIdleHandler(NPT_HttpIdleHandler* handler);
    NPT_HttpIdleHandler* GetIdleHandler() const;

    // Binds and starts the listen thread: 0, the bind's error, or -1 when no
    // random port could be bound.
    virtual int Start();
    // Ends the listen thread and every connection, deferred ones included,
    // and waits for their threads.
    virtual int Stop();
    // The port given, or after Start the port bound.
    virtual uint16_t GetPort() const { return _port; }

    // Finds the handler and lets it fill a prepared 200 answer; no answer
    // (null) when it deferred; a path no handler takes is not found. Every
    // answer goes out in the protocol version of its request. Always 0.
    virtual int ProcessHttpRequest(HttpRequest& request, const HttpRequestContext& context,
                                   std::unique_ptr<HttpResponse>& response, bool& headersOnly);
    // Asks the idle handler for the deferred request's answer.
    virtual int ProcessHttpIdle(HttpRequest& request, const HttpRequestContext& context,
                                std::unique_ptr<HttpResponse>& response, bool& headersOnly);

    // Connection threads not yet ended.
    size_t ConnectionCount() const;

    // Test seam for the waits between two questions to the idle handler:
    // called with the interval and a test of whether the server stops; false
    // ends the wait because it stops. Empty restores the real wait.
    using IdleWait = std::function<bool(unsigned milliSeconds, const std::function<bool()>& stopping)>;
    static void SetIdleWaitForTest(IdleWait wait);

private:
    struct Connection;
    struct Waiting;
    struct Route {
        HttpPathHandler* handler;
        std::string path;
        bool includeChildren;
    };

    int bind(uint16_t port, int& fd) const;
    void listenLoop();
    bool keepClient(const std::string& local, const std::string& remote) const;
    void admitNew(int fd);
    // Under _mutex, for a newcomer the budget has no slot for (see above):
    // true when it has made room and may go on as any newcomer; otherwise it
    // waits, or has been refused.
    bool pastBudgetLocked(std::unique_ptr<Connection>& connection, const std::string& remote);
    // Under _mutex: a connection is waiting for a request, so may become idle.
    bool idleSoonLocked() const;
    // Under _mutex: warns, once until a connection is admitted again, that
    // the server refuses for the budget or at its connection limit.
    void noteRefusingLocked(bool forBudget);
    // Under _mutex: answers the waiting connection 503 and ends it.
    void refuseLocked(Waiting& waiting);
    // Gives the waiting connections the slots that are free, makes room for
    // those whose request is whole, and refuses those that waited too long.
    void admitWaiting();
    // Under _mutex: the connections whose threads count against the limit
    // (all until joined).
    size_t runningLocked() const;
    // Under _mutex: starts the connection's thread; false when none could be started.
    bool startLocked(std::unique_ptr<Connection> connection, const std::string& remote);
    // Under _mutex: shuts down the connection idle the longest (see above);
    // false when none is idle.
    bool closeOldestIdleLocked();
    // Reads what the wake pipe holds: true when the server stops.
    bool woken();
    bool acceptBackoff(int& backoff);
    bool hostAdmitted(const HttpRequest& request, const HttpRequestContext& context) const;
    void serve(Connection& connection);
    bool idleWait();
    void reapEnded();

    uint16_t _port;
    const bool _keepAlive;
    const bool _randomPortOnBindFailure;
    const unsigned _taskLimit;
    const bool _reuseAddress;
    const bool _waitOnReadTimeout;
    HttpClientRule _clientRule;
    bool _loopbackOnly = false;
    // May change while connections run (each reads them when it starts).
    std::atomic<unsigned> _idleLimit{kIdleLimitMilliSeconds};
    std::atomic<unsigned> _connectionLimit;
    bool _ownHostOnly = false;
    std::vector<std::string> _ownHostExtraNames;
    bool _refusing = false;  // under _mutex: the last connection was refused for the limit

    mutable std::mutex _mutex;  // routes, idle handler, connections, stopping
    std::condition_variable _stopCondition;
    std::vector<Route> _routes;
    NPT_HttpIdleHandler* _idleHandler = nullptr;
    std::list<std::unique_ptr<Connection>> _connections;
    bool _stopping = false;
    // New connections waiting for room, oldest first; the listen thread's alone.
    std::list<Waiting> _waiting;

    int _listenFd = -1;
    int _wakePipe[2] = {-1, -1};
    std::thread _listenThread;
};
