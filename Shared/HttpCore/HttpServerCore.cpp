#include "HttpServerCore.h"

#include "HttpRequestReader.h"
#include "HttpResponseWriter.h"
#include "HttpResults.h"
#include "VekTrace.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <chrono>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::mutex g_idleWaitMutex;
HttpServerCore::IdleWait g_idleWait;  // guarded by g_idleWaitMutex

int randomPortOffset() {
    static std::mutex mutex;
    static std::mt19937 generator{std::random_device{}()};
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(generator() & 0x7FFFFFFF) % HttpServerCore::kRandomPortRange;
}

uint32_t addressH(const std::string& text) {
    in_addr addr{};
    return inet_pton(AF_INET, text.c_str(), &addr) == 1 ? ntohl(addr.s_addr) : 0;
}

}  // namespace

struct HttpServerCore::Connection {
    explicit Connection(int fd) : socket(fd) {}
    HttpSocket socket;
    std::thread thread;
    HttpBody* body = nullptr;  // the answer being sent; under the server's mutex
    bool ended = false;        // under the server's mutex
};

HttpServerCore::HttpServerCore(uint16_t port, bool localOnly, bool keepAlive, bool randomPortOnBindFailure,
                               unsigned taskLimit, bool reuseAddress, bool waitOnReadTimeout)
    : _port(port),
      _keepAlive(keepAlive),
      _randomPortOnBindFailure(randomPortOnBindFailure),
      _taskLimit(taskLimit),
      _reuseAddress(reuseAddress),
      _waitOnReadTimeout(waitOnReadTimeout),
      _clientRule(localOnly ? HttpClientRule::kSameSubnet : HttpClientRule::kAnyClient) {}

HttpServerCore::~HttpServerCore() { HttpServerCore::Stop(); }

void HttpServerCore::SetIdleWaitForTest(IdleWait wait) {
    std::lock_guard<std::mutex> lock(g_idleWaitMutex);
    g_idleWait = std::move(wait);
}

void HttpServerCore::AddRequestHandler(HttpPathHandler* handler, const std::string& path, bool includeChildren) {
    std::lock_guard<std::mutex> lock(_mutex);
    _routes.push_back(Route{handler, path, includeChildren});
}

int HttpServerCore::SetIdleHandler(NPT_HttpIdleHandler* handler) {
    std::lock_guard<std::mutex> lock(_mutex);
    _idleHandler = handler;
    return HttpResult::kSuccess;
}

NPT_HttpIdleHandler* HttpServerCore::GetIdleHandler() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _idleHandler;
}

size_t HttpServerCore::ConnectionCount() const {
    std::lock_guard<std::mutex> lock(_mutex);
    size_t running = 0;
    for (const auto& connection : _connections)
        running += connection->ended ? 0 : 1;
    return running;
}

int HttpServerCore::bind(uint16_t port, int& fd) const {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return HttpResult::kFailure;
    if (_reuseAddress) {
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(_loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        ::close(fd);
        fd = -1;
        return HttpResult::kBindFailed;
    }
    return HttpResult::kSuccess;
}

int HttpServerCore::Start() {
    if (_listenThread.joinable())
        return HttpResult::kInvalidState;
    int fd = -1;
    if (_port != 0) {
        const int rc = bind(_port, fd);
        if (rc != HttpResult::kSuccess && !_randomPortOnBindFailure) {
            VEK_ERROR("HttpServer could not bind port %d (result=%d)", _port, rc);
            return rc;
        }
    }
    for (int tries = 0; fd < 0 && tries < kRandomPortTries; ++tries)
        bind(static_cast<uint16_t>(kRandomPortBase + randomPortOffset()), fd);
    if (fd < 0) {
        VEK_ERROR("HttpServer could not bind any port");
        return HttpResult::kFailure;
    }
    sockaddr_in bound{};
    socklen_t length = sizeof(bound);
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    if (pipe2(_wakePipe, O_CLOEXEC) != 0) {
        ::close(fd);
        return HttpResult::kFailure;
    }
    _listenFd = fd;
    _port = ntohs(bound.sin_port);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = false;
    }
    _listenThread = std::thread(&HttpServerCore::listenLoop, this);
    VEK_INFO("HttpServer listening on %s:%d", _loopbackOnly ? "127.0.0.1" : "0.0.0.0", _port);
    return HttpResult::kSuccess;
}

int HttpServerCore::Stop() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
    }
    if (_listenThread.joinable()) {
        const char wake = 'x';
        (void)!::write(_wakePipe[1], &wake, 1);
        _listenThread.join();
    }
    for (int& fd : {std::ref(_listenFd), std::ref(_wakePipe[0]), std::ref(_wakePipe[1])}) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    std::list<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (auto& connection : _connections) {
            connection->socket.Shutdown();
            if (connection->body)
                connection->body->Abort();
        }
        _stopCondition.notify_all();
        connections.swap(_connections);
    }
    for (auto& connection : connections)
        connection->thread.join();
    return HttpResult::kSuccess;
}

bool HttpServerCore::keepClient(const std::string& local, const std::string& remote) const {
    switch (_clientRule) {
    case HttpClientRule::kAnyClient:
        return true;
    case HttpClientRule::kSameSubnet:
        return (addressH(local) & 0xFFFFFF00u) == (addressH(remote) & 0xFFFFFF00u) || remote == "127.0.0.1";
    case HttpClientRule::kOwnAddress:
        return remote == local || (addressH(remote) >> 24) == 127;
    }
    return false;
}

void HttpServerCore::reapEnded() {
    std::list<std::unique_ptr<Connection>> ended;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (auto it = _connections.begin(); it != _connections.end();) {
            auto next = std::next(it);
            if ((*it)->ended)
                ended.splice(ended.end(), _connections, it);
            it = next;
        }
    }
    for (auto& connection : ended)
        connection->thread.join();
}

void HttpServerCore::listenLoop() {
    for (;;) {
        pollfd fds[2] = {{_listenFd, POLLIN, 0}, {_wakePipe[0], POLLIN, 0}};
        const int n = ::poll(fds, 2, kAcceptWaitMilliSeconds);
        reapEnded();
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || fds[1].revents != 0)
            break;
        if (n == 0)
            continue;
        const int fd = ::accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
                continue;
            VEK_ERROR("HttpServer on port %d stops accepting: %s", _port, strerror(errno));
            break;
        }
        startConnection(fd);
    }
}

void HttpServerCore::startConnection(int fd) {
    auto connection = std::make_unique<Connection>(fd);
    std::string local, remote;
    uint16_t localPort = 0, remotePort = 0;
    if (!connection->socket.LocalAddress(local, localPort) || !connection->socket.RemoteAddress(remote, remotePort) ||
        !keepClient(local, remote)) {
        VEK_INFO("HttpServer on port %d refuses the client %s (reached on %s)", _port, remote.c_str(), local.c_str());
        return;  // closing the socket is all the client gets
    }
    std::lock_guard<std::mutex> lock(_mutex);
    if (_stopping || (_taskLimit > 0 && _connections.size() >= _taskLimit))
        return;
    Connection& made = *connection;
    _connections.push_back(std::move(connection));
    made.thread = std::thread(&HttpServerCore::serve, this, std::ref(made));
}

bool HttpServerCore::idleWait() {
    IdleWait wait;
    {
        std::lock_guard<std::mutex> lock(g_idleWaitMutex);
        wait = g_idleWait;
    }
    if (wait)
        return wait(kIdleIntervalMilliSeconds, [this] {
            std::lock_guard<std::mutex> lock(_mutex);
            return _stopping;
        });
    std::unique_lock<std::mutex> lock(_mutex);
    return !_stopCondition.wait_for(lock, std::chrono::milliseconds(kIdleIntervalMilliSeconds),
                                    [this] { return _stopping; });
}

namespace {

// How long the rest of a refused oversized request is read and dropped.
constexpr int kOversizedDrainMilliSeconds = 2000;

// A request that does not fit the reader is refused with its reason, and
// the connection ends (the rest of that request is never read).
void answerOversized(HttpSocket& socket, int readResult) {
    HttpResponse refusal(readResult == HttpResult::kRequestLineTooLong ? 414 : 431,
                         readResult == HttpResult::kRequestLineTooLong ? "URI Too Long"
                                                                       : "Request Header Fields Too Large",
                         "HTTP/1.1");
    refusal.Headers().Set("Connection", "close");
    refusal.SetBody(std::string());
    bool keepAlive = false;
    if (HttpWriteResponse(socket, refusal, false, keepAlive) != HttpResult::kSuccess)
        return;
    // Closing with the request's rest unread would reset the connection and
    // could destroy the answer before the client reads it: end the sending
    // side, then drop what still comes, within one short bounded time.
    ::shutdown(socket.Fd(), SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOversizedDrainMilliSeconds);
    char scratch[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{socket.Fd(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        if (::recv(socket.Fd(), scratch, sizeof(scratch), MSG_DONTWAIT) <= 0)
            break;
    }
}

}  // namespace

void HttpServerCore::serve(Connection& connection) {
    HttpSocket& socket = connection.socket;
    socket.SetTimeouts(kReadTimeoutMilliSeconds, kWriteTimeoutMilliSeconds);
    HttpRequestContext context;
    socket.LocalAddress(context.localAddress, context.localPort);
    socket.RemoteAddress(context.remoteAddress, context.remotePort);
    HttpRequestReader reader(socket);
    auto stopping = [this] {
        std::lock_guard<std::mutex> lock(_mutex);
        return _stopping;
    };

    while (!stopping()) {
        HttpRequest request;
        int rc = reader.Read(request);
        if (rc == HttpResult::kTimeout && _waitOnReadTimeout) {
            VEK_DEBUG("HttpServer connection from %s: read timed out, reading again", context.remoteAddress.c_str());
            reader.Discard();
            continue;
        }
        if (rc == HttpResult::kRequestLineTooLong || rc == HttpResult::kHeaderTooLarge) {
            answerOversized(socket, rc);
            break;
        }
        if (rc != HttpResult::kSuccess)
            break;

        std::unique_ptr<HttpResponse> response;
        bool headersOnly = false;
        if (ProcessHttpRequest(request, context, response, headersOnly) != HttpResult::kSuccess)
            break;
        bool gone = false;
        for (bool first = true; !response; first = false) {
            if (!first && (!idleWait() || socket.PeerHasHungUp())) {
                VEK_INFO("HttpServer connection from %s ends while its answer is deferred",
                         context.remoteAddress.c_str());
                gone = true;
                break;
            }
            if (ProcessHttpIdle(request, context, response, headersOnly) == HttpResult::kSuccess)
                break;
        }
        if (gone)
            break;

        bool keepAlive = _keepAlive && request.keepAlive;
        if (response) {
            {
                std::lock_guard<std::mutex> lock(_mutex);
                connection.body = response->GetBody();
                if (_stopping && connection.body)
                    connection.body->Abort();
            }
            rc = HttpWriteResponse(socket, *response, headersOnly, keepAlive);
            {
                std::lock_guard<std::mutex> lock(_mutex);
                connection.body = nullptr;
            }
            if (rc != HttpResult::kSuccess)
                break;
        }
        if (!keepAlive)
            break;
    }
    socket.Shutdown();
    std::lock_guard<std::mutex> lock(_mutex);
    connection.ended = true;
}

int HttpServerCore::ProcessHttpRequest(HttpRequest& request, const HttpRequestContext& context,
                                       std::unique_ptr<HttpResponse>& response, bool& headersOnly) {
    response.reset();
    headersOnly = false;
    HttpPathHandler* handler = nullptr;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (const Route& route : _routes) {
            const bool match = route.includeChildren ? request.path.compare(0, route.path.size(), route.path) == 0
                                                     : request.path == route.path;
            if (match) {
                handler = route.handler;
                break;
            }
        }
    }
    if (!handler) {
        response = std::make_unique<HttpResponse>(404, "Not Found", "HTTP/1.1");
        return HttpResult::kSuccess;
    }
    auto prepared = std::make_unique<HttpResponse>(200, "OK", "HTTP/1.1");
    prepared->Headers().Set("Server", kStackServerName);
    headersOnly = request.method == "HEAD";
    if (handler->SetupResponse(request, context, *prepared) != HttpResult::kDeferred)
        response = std::move(prepared);
    return HttpResult::kSuccess;
}

int HttpServerCore::ProcessHttpIdle(HttpRequest& request, const HttpRequestContext& context,
                                    std::unique_ptr<HttpResponse>& response, bool& headersOnly) {
    VEK_DEBUG("HttpServer idle check for %s", request.path.c_str());
    response.reset();
    NPT_HttpIdleHandler* handler = GetIdleHandler();
    if (!handler)
        return HttpResult::kSuccess;
    auto prepared = std::make_unique<HttpResponse>(200, "OK", "HTTP/1.0");
    prepared->Headers().Set("Server", kStackServerName);
    headersOnly = false;
    const int rc = handler->SetupResponse(request, context, *prepared);
    if (rc != HttpResult::kDeferred)
        response = std::move(prepared);
    return rc;
}
