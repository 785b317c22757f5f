#include "HttpServerCore.h"

#include "DescriptorBudget.h"
#include "HttpByteRange.h"
#include "HttpOutcome.h"
#include "HttpRequestReader.h"
#include "HttpResponseWriter.h"
#include "HttpOwnHost.h"
#include "HttpResults.h"
#include "VekTrace.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <chrono>
#include <random>
#include <sys/socket.h>
#include <system_error>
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

using SteadyClock = std::chrono::steady_clock;

// A client is answered in the version it spoke: an HTTP/1.0 client need not
// know 1.1's rules.
const char* protocolOf(const HttpRequest& request) { return request.version == 10 ? "HTTP/1.0" : "HTTP/1.1"; }

uint32_t addressH(const std::string& text) {
    in_addr addr{};
    return inet_pton(AF_INET, text.c_str(), &addr) == 1 ? ntohl(addr.s_addr) : 0;
}

// While a crowd waits in the backlog of a process out of descriptors, every
// backoff step fails an accept and every idle connection closed to make
// room lets the next one through: a failure and a success each 50 ms for as
// long as the crowd stays. The log says when a shortage starts, once a
// minute while it lasts (with how many failures it did not name), and when
// accepting has gone on working a while after the last failure.
class AcceptShortageLog {
public:
    explicit AcceptShortageLog(int port) : _port(port) {}

    void Failed(int error) {
        const auto now = SteadyClock::now();
        if (!_inShortage || now - _lastReport >= kReportInterval) {
            if (_unreported == 0)
                VEK_ERROR("HttpServer on port %d cannot accept for now: %s", _port, strerror(error));
            else
                VEK_ERROR("HttpServer on port %d cannot accept for now: %s (%u more times since the last report)",
                          _port, strerror(error), _unreported);
            _lastReport = now;
            _unreported = 0;
        } else {
            ++_unreported;
        }
        _inShortage = true;
        _lastFailure = now;
    }

    void Accepted() {
        if (_inShortage && SteadyClock::now() - _lastFailure >= kCalm) {
            VEK_INFO("HttpServer on port %d accepts again", _port);
            _inShortage = false;
            _unreported = 0;
        }
    }

private:
    static constexpr std::chrono::seconds kReportInterval{60};
    // Longer than the longest backoff step, so that a success between two
    // steps of one shortage does not end it.
    static constexpr std::chrono::milliseconds kCalm{2 * HttpServerCore::kAcceptBackoffLastMilliSeconds};

    const int _port;
    bool _inShortage = false;
    unsigned _unreported = 0;
    SteadyClock::time_point _lastReport;
    SteadyClock::time_point _lastFailure;
};

}  // namespace

struct HttpServerCore::Connection {
    explicit Connection(int fd) : socket(fd) {}
    // The connection's share of the process's descriptors. First, so that
    // it is given back only once the socket below is closed: a connection
    // closed to make room keeps its share until its thread is reaped.
    DescriptorBudget::Slot descriptor;
    HttpSocket socket;
    // What the client sent while it waited for room: the start of its request.
    std::string early;
    std::thread thread;
    HttpBody* body = nullptr;  // the answer being sent; under the server's mutex
    bool ended = false;        // under the server's mutex
    // Under the server's mutex: waiting for a request (or for the rest of
    // one); shut down to make room for another connection once idle.
    // A connection just accepted waits for its first request.
    bool waitingForRequest = true;
    bool evicted = false;
    // When a byte was last received, or the connection made or answered.
    std::atomic<SteadyClock::rep> lastActivity{SteadyClock::now().time_since_epoch().count()};

    void Active() { lastActivity = SteadyClock::now().time_since_epoch().count(); }
    SteadyClock::duration Idle(SteadyClock::time_point now) const {
        return now - SteadyClock::time_point(SteadyClock::duration(lastActivity.load()));
    }
};

// A new connection waiting for room, without a thread: what it sends is read
// as it comes, so that a request that arrived whole can be told from one
// that trickles in.
struct HttpServerCore::Waiting {
    Waiting(std::unique_ptr<Connection> made, std::string address)
        : connection(std::move(made)), remote(std::move(address)) {}

    int Fd() const { return connection->socket.Fd(); }
    // Reads what has arrived, up to the reader's buffer; false when the
    // client has gone.
    bool Receive() {
        std::string& received = connection->early;
        char buffer[4096];
        while (received.size() < HttpRequestReader::kBufferSize) {
            const size_t room = std::min(sizeof(buffer), HttpRequestReader::kBufferSize - received.size());
            const ssize_t got = ::recv(Fd(), buffer, room, MSG_DONTWAIT);
            if (got > 0) {
                received.append(buffer, static_cast<size_t>(got));
                continue;
            }
            return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
        }
        return true;
    }
    // The head of its request is in hand (or fills the reader's buffer,
    // which the reader answers).
    bool Whole() const {
        const std::string& received = connection->early;
        return received.size() >= HttpRequestReader::kBufferSize || received.find("\n\r\n") != std::string::npos ||
               received.find("\n\n") != std::string::npos;
    }

    std::unique_ptr<Connection> connection;
    std::string remote;
    SteadyClock::time_point since = SteadyClock::now();
    // Waits past the budget, in a slot kept for replacing: it may start only
    // once it has made room from an idle connection of this server.
    bool forBudget = false;
};

namespace {

constexpr int kRefusalWriteMilliSeconds = 200;

// The answer of a connection there is no room for: 503 with its body, sent
// without waiting for the client, then the end of the connection.
void refuse(HttpSocket& socket) {
    socket.SetTimeouts(0, kRefusalWriteMilliSeconds);
    // What the client sent is read first: closing with it unread would reset
    // the connection and could destroy the answer before the client reads it.
    char scratch[4096];
    while (::recv(socket.Fd(), scratch, sizeof(scratch), MSG_DONTWAIT) > 0) {
    }
    HttpResponse refusal(200, "OK", "HTTP/1.1");
    refusal.Headers().Set("Server", HttpServerCore::kStackServerName);
    HttpAnswerOutcome(refusal, HttpOutcome::kServiceUnavailable);
    refusal.Headers().Set("Connection", "close");
    bool keepAlive = false;
    HttpWriteResponse(socket, refusal, false, keepAlive);
    ::shutdown(socket.Fd(), SHUT_WR);
}

// Whether bytes wait unread in the socket: a request that arrived but was
// not read yet is no idleness.
bool unreadBytes(int fd) {
    int pending = 0;
    return ::ioctl(fd, FIONREAD, &pending) == 0 && pending > 0;
}

}  // namespace

HttpServerCore::HttpServerCore(uint16_t port, bool localOnly, bool keepAlive, bool randomPortOnBindFailure,
                               unsigned taskLimit, bool reuseAddress, bool waitOnReadTimeout)
    : _port(port),
      _keepAlive(keepAlive),
      _randomPortOnBindFailure(randomPortOnBindFailure),
      _taskLimit(taskLimit),
      _reuseAddress(reuseAddress),
      _waitOnReadTimeout(waitOnReadTimeout),
      _clientRule(localOnly ? HttpClientRule::kSameSubnet : HttpClientRule::kAnyClient),
      _connectionLimit(taskLimit > 0 ? taskLimit : kDefaultConnectionLimit) {}

HttpServerCore::~HttpServerCore() { HttpServerCore::Stop(); }

void HttpServerCore::SetIdleWaitForTest(IdleWait wait) {
    std::lock_guard<std::mutex> lock(g_idleWaitMutex);
    g_idleWait = std::move(wait);
}

void HttpServerCore::AddRequestHandler(HttpPathHandler* handler, const std::string& path, bool includeChildren) {
    std::lock_guard<std::mutex> lock(_mutex);
    _routes.push_back(Route{handler, path, includeChildren});
}

void HttpServerCore::SetOwnHostOnly(bool ownHostOnly, std::vector<std::string> extraNames) {
    _ownHostOnly = ownHostOnly;
    _ownHostExtraNames = std::move(extraNames);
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
    // Non-blocking: a connection that ends only wakes the listen thread, and
    // never waits for it.
    if (pipe2(_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(fd);
        return HttpResult::kFailure;
    }
    _listenFd = fd;
    _port = ntohs(bound.sin_port);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = false;
    }
    try {
        _listenThread = std::thread(&HttpServerCore::listenLoop, this);
    } catch (const std::system_error& error) {
        VEK_ERROR("HttpServer on port %d cannot start its listen thread: %s", _port, error.what());
        for (int* fd : {&_listenFd, &_wakePipe[0], &_wakePipe[1]}) {
            ::close(*fd);
            *fd = -1;
        }
        return HttpResult::kFailure;
    }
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

bool HttpServerCore::woken() {
    char drained[64];
    while (::read(_wakePipe[0], drained, sizeof(drained)) > 0) {
    }
    std::lock_guard<std::mutex> lock(_mutex);
    return _stopping;
}

void HttpServerCore::listenLoop() {
    int backoff = 0;  // milliseconds; 0 while accepting works
    AcceptShortageLog shortage(_port);
    std::vector<pollfd> fds;
    for (;;) {
        fds.assign({{_listenFd, POLLIN, 0}, {_wakePipe[0], POLLIN, 0}});
        // While connections wait for room, the wait ends in time for the
        // first to be refused, or to see whether an idle one may go now.
        int wait = kAcceptWaitMilliSeconds;
        const auto now = SteadyClock::now();
        for (const Waiting& waiting : _waiting) {
            fds.push_back({waiting.Fd(), static_cast<short>(waiting.Whole() ? 0 : POLLIN), 0});
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                waiting.since + std::chrono::milliseconds(kAdmissionWaitMilliSeconds) - now);
            wait = std::min<int>(wait, std::max<int>(1, static_cast<int>(left.count()) + 1));
            if (waiting.Whole())
                wait = std::min(wait, kWaitTickMilliSeconds);
        }
        const int n = ::poll(fds.data(), fds.size(), wait);
        reapEnded();
        if (n < 0 && errno != EINTR)
            break;
        if (n > 0 && fds[1].revents != 0 && woken())
            break;
        // fds[2..] follow _waiting, which only this thread changes.
        auto polled = fds.begin() + 2;
        for (auto it = _waiting.begin(); it != _waiting.end(); ++polled) {
            const bool gone = polled->revents != 0 && !it->Receive();
            it = gone ? _waiting.erase(it) : std::next(it);
        }
        if (n > 0 && fds[0].revents != 0) {
            const int fd = ::accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                const int error = errno;
                if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                    // The process (or the system) is out of descriptors or
                    // memory: not this server's end. Free what an idle
                    // client holds and try again a little later.
                    shortage.Failed(error);
                    {
                        std::lock_guard<std::mutex> lock(_mutex);
                        closeOldestIdleLocked();
                    }
                    if (!acceptBackoff(backoff))
                        break;
                } else if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR && error != ECONNABORTED &&
                           error != EPROTO && error != EPERM) {
                    VEK_ERROR("HttpServer on port %d stops accepting: %s", _port, strerror(error));
                    break;
                }
            } else {
                shortage.Accepted();
                backoff = 0;
                // An answer goes out as its head, then its body in large
                // pieces: a piece is sent at once, not held back until the
                // client acknowledges the one before it, which a client may
                // delay by tens of milliseconds (a song listing's first
                // records waited so for its head's acknowledgement).
                const int noDelay = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
                admitNew(fd);
            }
        }
        admitWaiting();
    }
    // Those still waiting are closed without an answer: the server stops.
    _waiting.clear();
}

bool HttpServerCore::acceptBackoff(int& backoff) {
    backoff = backoff == 0 ? kAcceptBackoffFirstMilliSeconds : std::min(backoff * 2, kAcceptBackoffLastMilliSeconds);
    // Only the wake pipe: the listen socket stays readable while the
    // connection waits in the backlog.
    pollfd wake{_wakePipe[0], POLLIN, 0};
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(backoff);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0)
            break;
        const int n = ::poll(&wake, 1, static_cast<int>(left.count()));
        if (n > 0 && woken())
            return false;
        if (n < 0 && errno != EINTR)
            return false;
    }
    reapEnded();
    return true;
}

size_t HttpServerCore::runningLocked() const {
    // A connection that has ended keeps its thread until that is joined.
    return _connections.size();
}

bool HttpServerCore::closeOldestIdleLocked() {
    const auto now = SteadyClock::now();
    const auto minAge = std::chrono::milliseconds(kEvictionMinAgeMilliSeconds);
    Connection* oldest = nullptr;
    for (const auto& connection : _connections) {
        if (connection->ended || connection->evicted || !connection->waitingForRequest ||
            connection->Idle(now) < minAge)
            continue;
        if ((!oldest || connection->Idle(now) > oldest->Idle(now)) && !unreadBytes(connection->socket.Fd()))
            oldest = connection.get();
    }
    if (!oldest)
        return false;
    oldest->evicted = true;
    oldest->socket.Shutdown();
    return true;
}

bool HttpServerCore::startLocked(std::unique_ptr<Connection> connection, const std::string& remote) {
    Connection& made = *connection;
    _connections.push_back(std::move(connection));
    try {
        made.thread = std::thread(&HttpServerCore::serve, this, std::ref(made));
    } catch (const std::system_error& error) {
        // No thread to be had: this client alone is refused, as at capacity,
        // and learns the server is busy rather than seeing it hang up.
        VEK_ERROR("HttpServer on port %d cannot serve the client %s: %s", _port, remote.c_str(), error.what());
        refuse(made.socket);
        _connections.pop_back();
        return false;
    }
    return true;
}

void HttpServerCore::admitNew(int fd) {
    auto connection = std::make_unique<Connection>(fd);
    std::string local, remote;
    uint16_t localPort = 0, remotePort = 0;
    if (!connection->socket.LocalAddress(local, localPort) || !connection->socket.RemoteAddress(remote, remotePort) ||
        !keepClient(local, remote)) {
        VEK_INFO("HttpServer on port %d refuses the client %s (reached on %s)", _port, remote.c_str(), local.c_str());
        return;  // closing the socket is all the client gets
    }
    std::lock_guard<std::mutex> lock(_mutex);
    if (_stopping)
        return;
    // The servers' connections together, running, waiting or closing, stay
    // within the process's budget (see pastBudgetLocked).
    connection->descriptor = DescriptorBudget::Process().TryTake();
    if (!connection->descriptor && !pastBudgetLocked(connection, remote))
        return;
    const bool othersWait =
        std::any_of(_waiting.begin(), _waiting.end(), [](const Waiting& w) { return !w.forBudget; });
    if (!othersWait && runningLocked() < _connectionLimit) {
        _refusing = false;
        startLocked(std::move(connection), remote);
        return;
    }
    _waiting.emplace_back(std::move(connection), remote);
    if (!_waiting.back().Receive()) {
        _waiting.pop_back();
        return;
    }
    const size_t room = std::max(1u, _connectionLimit.load() / kWaitingShare);
    if (_waiting.size() <= room)
        return;
    // No room to wait either: the one refused is the first still sending
    // its request, or else the newcomer.
    auto refused = std::find_if(_waiting.begin(), _waiting.end(), [](const Waiting& w) { return !w.Whole(); });
    if (refused == _waiting.end())
        refused = std::prev(_waiting.end());
    refuseLocked(*refused);
    _waiting.erase(refused);
}

bool HttpServerCore::pastBudgetLocked(std::unique_ptr<Connection>& connection, const std::string& remote) {
    // Those already waiting so: a whole request goes first; of those that
    // have sent nothing only the latest waits.
    bool wholeWaits = false;
    auto silent = _waiting.end();
    for (auto it = _waiting.begin(); it != _waiting.end();) {
        if (!it->forBudget) {
            ++it;
        } else if (!it->Receive()) {
            it = _waiting.erase(it);  // the client has gone
        } else {
            if (it->Whole())
                wholeWaits = true;
            else
                silent = it;
            ++it;
        }
    }
    connection->descriptor = DescriptorBudget::Process().TryTakeReplacing();
    if (connection->descriptor && !wholeWaits && closeOldestIdleLocked())
        return true;
    if (idleSoonLocked()) {
        if (silent != _waiting.end()) {
            // The newest of the connections that have sent nothing is the
            // likeliest to be a client about to ask: it takes the place.
            if (!connection->descriptor)
                connection->descriptor = std::move(silent->connection->descriptor);
            refuseLocked(*silent);
            _waiting.erase(silent);
        }
        if (connection->descriptor) {
            _waiting.emplace_back(std::move(connection), remote);
            _waiting.back().forBudget = true;
            if (!_waiting.back().Receive())
                _waiting.pop_back();
            return false;
        }
    }
    noteRefusingLocked(true);
    refuse(connection->socket);
    return false;
}

bool HttpServerCore::idleSoonLocked() const {
    return std::any_of(_connections.begin(), _connections.end(), [](const std::unique_ptr<Connection>& connection) {
        return !connection->ended && !connection->evicted && connection->waitingForRequest;
    });
}

void HttpServerCore::noteRefusingLocked(bool forBudget) {
    if (!_refusing && forBudget)
        VEK_WARNING("HttpServer on port %d refuses connections: the local servers hold all the %lu descriptors they "
                    "may",
                    _port, DescriptorBudget::Process().Capacity());
    else if (!_refusing)
        VEK_WARNING("HttpServer on port %d refuses connections: all %u are busy", _port, _connectionLimit.load());
    _refusing = true;
}

void HttpServerCore::refuseLocked(Waiting& waiting) {
    noteRefusingLocked(waiting.forBudget);
    refuse(waiting.connection->socket);
}

void HttpServerCore::admitWaiting() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_stopping)
        return;
    const auto now = SteadyClock::now();
    for (auto it = _waiting.begin(); it != _waiting.end();) {
        if (now - it->since < std::chrono::milliseconds(kAdmissionWaitMilliSeconds)) {
            ++it;
            continue;
        }
        refuseLocked(*it);
        it = _waiting.erase(it);
    }
    // Whole requests waiting past the budget make room from idle connections,
    // before any newcomer may.
    for (Waiting& waiting : _waiting)
        if (waiting.forBudget && waiting.Whole() && closeOldestIdleLocked())
            waiting.forBudget = false;
    // Free slots: the first whole request, else the one waiting longest.
    const auto startable = [](const Waiting& w) { return !w.forBudget; };
    for (size_t running = runningLocked(); running < _connectionLimit; ++running) {
        auto next = std::find_if(_waiting.begin(), _waiting.end(),
                                 [&](const Waiting& w) { return startable(w) && w.Whole(); });
        if (next == _waiting.end())
            next = std::find_if(_waiting.begin(), _waiting.end(), startable);
        if (next == _waiting.end())
            break;
        next->connection->Active();
        startLocked(std::move(next->connection), next->remote);
        _waiting.erase(next);
        _refusing = false;
    }
    // Whole requests still waiting make room from idle connections, each
    // counting those already on their way out.
    size_t leaving = 0;
    for (const auto& connection : _connections)
        leaving += connection->evicted && !connection->ended ? 1 : 0;
    size_t whole = 0;
    for (const Waiting& waiting : _waiting)
        whole += startable(waiting) && waiting.Whole() ? 1 : 0;
    while (whole > leaving && closeOldestIdleLocked())
        ++leaving;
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

bool HttpServerCore::hostAdmitted(const HttpRequest& request, const HttpRequestContext& context) const {
    if (!_ownHostOnly)
        return true;
    // A request without the field comes from a program that addressed the
    // server itself (an HTTP/1.0 player); a browser always sends it.
    const std::string* host = request.headers.Get("Host");
    return !host || HttpOwnHost::Names(*host, context.localAddress, _ownHostExtraNames);
}

namespace {

// How long the rest of a refused oversized request is read and dropped.
constexpr int kOversizedDrainMilliSeconds = 2000;

// A request that does not fit the reader is refused with its reason, and
// the connection ends (the rest of that request is never read).
void answerOversized(HttpSocket& socket, int readResult) {
    HttpResponse refusal(200, "OK", "HTTP/1.1");
    HttpAnswerOutcome(refusal, readResult == HttpResult::kRequestLineTooLong ? HttpOutcome::kUriTooLong
                                                                             : HttpOutcome::kHeaderFieldsTooLarge);
    refusal.Headers().Set("Connection", "close");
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

// The bytes of a connection as its reader takes them: first what the
// client sent while it waited for room, then the socket's; each byte
// received counts as the client's activity.
class ConnectionBytes : public HttpByteSource {
public:
    ConnectionBytes(HttpSocket& socket, const std::string& early, std::function<void()> active)
        : _socket(socket), _early(early), _active(std::move(active)) {}

    int ReadSome(void* data, size_t size, size_t& got) override {
        if (_taken < _early.size()) {
            got = std::min(size, _early.size() - _taken);
            std::memcpy(data, _early.data() + _taken, got);
            _taken += got;
            return HttpResult::kSuccess;
        }
        const int rc = _socket.ReadSome(data, size, got);
        if (rc == HttpResult::kSuccess && got > 0)
            _active();
        return rc;
    }

private:
    HttpSocket& _socket;
    const std::string& _early;
    size_t _taken = 0;
    const std::function<void()> _active;
};

}  // namespace

void HttpServerCore::serve(Connection& connection) {
    HttpSocket& socket = connection.socket;
    // Each wait for bytes ends at the idle limit at the latest, so an idle
    // connection is seen as such in time.
    const unsigned idleLimit = _idleLimit;
    const int readTimeout =
        static_cast<int>(std::min<unsigned>(kReadTimeoutMilliSeconds, std::max(idleLimit, 1u)));
    socket.SetTimeouts(readTimeout, kWriteTimeoutMilliSeconds);
    HttpRequestContext context;
    socket.LocalAddress(context.localAddress, context.localPort);
    socket.RemoteAddress(context.remoteAddress, context.remotePort);
    ConnectionBytes bytes(socket, connection.early, [&connection] { connection.Active(); });
    HttpRequestReader reader(bytes);
    auto stopping = [this] {
        std::lock_guard<std::mutex> lock(_mutex);
        return _stopping;
    };
    auto waiting = [this, &connection](bool waitingForRequest) {
        std::lock_guard<std::mutex> lock(_mutex);
        connection.waitingForRequest = waitingForRequest;
    };
    bool waitLogged = false;
    unsigned answered = 0;

    while (!stopping()) {
        HttpRequest request;
        // Waiting for a request, or for the rest of one: idle once no byte
        // came for a while.
        waiting(true);
        int rc = reader.Read(request);
        waiting(false);
        if (rc == HttpResult::kTimeout) {
            if (reader.HasPartialRequest()) {
                VEK_INFO("HttpServer connection from %s: request not complete in time, closing",
                         context.remoteAddress.c_str());
                break;
            }
            if (!_waitOnReadTimeout) {
                // The client gets no answer: say so, or its "closed without
                // a reply" has nothing to be read against.
                VEK_DEBUG("HttpServer connection from %s: no request within %d ms after %u answered, closing",
                          context.remoteAddress.c_str(), readTimeout, answered);
                break;
            }
            if (connection.Idle(SteadyClock::now()) >= std::chrono::milliseconds(idleLimit)) {
                VEK_DEBUG("HttpServer connection from %s: idle for %u ms, closing", context.remoteAddress.c_str(),
                          idleLimit);
                break;
            }
            // Once per connection: a player holding its connection would
            // otherwise write this line every read time-out.
            if (!waitLogged)
                VEK_DEBUG("HttpServer connection from %s: read timed out, reading again",
                          context.remoteAddress.c_str());
            waitLogged = true;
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
        if (!hostAdmitted(request, context)) {
            const std::string* host = request.headers.Get("Host");
            VEK_WARNING("HttpServer on port %d refuses a request from %s for a foreign Host (%zu bytes)",
                        context.localPort, context.remoteAddress.c_str(), host ? host->size() : size_t{0});
            response = std::make_unique<HttpResponse>(200, "OK", protocolOf(request));
            response->Headers().Set("Server", kStackServerName);
            HttpAnswerOutcome(*response, HttpOutcome::kForbidden);
            headersOnly = request.method == "HEAD";
        } else if (ProcessHttpRequest(request, context, response, headersOnly) != HttpResult::kSuccess) {
            break;
        }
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
            response->SetProtocol(protocolOf(request));  // whatever a handler chose
            // Every server answers ranges of the bodies it knows whole by one rule.
            HttpByteRange::AnswerFromKnownBody(request, *response);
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
        ++answered;
        if (!keepAlive)
            break;
        // The client's idleness starts when its answer has been sent.
        connection.Active();
    }
    socket.Shutdown();
    std::lock_guard<std::mutex> lock(_mutex);
    connection.ended = true;
    // A slot is free for a connection waiting for one. Under the mutex: once
    // the server stops, the pipe may be closed.
    if (!_stopping) {
        const char freed = 'f';
        (void)!::write(_wakePipe[1], &freed, 1);
    }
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
        response = std::make_unique<HttpResponse>(200, "OK", protocolOf(request));
        HttpAnswerOutcome(*response, HttpOutcome::kNotFound);
        return HttpResult::kSuccess;
    }
    auto prepared = std::make_unique<HttpResponse>(200, "OK", protocolOf(request));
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
    auto prepared = std::make_unique<HttpResponse>(200, "OK", protocolOf(request));
    prepared->Headers().Set("Server", kStackServerName);
    headersOnly = false;
    const int rc = handler->SetupResponse(request, context, *prepared);
    if (rc != HttpResult::kDeferred)
        response = std::move(prepared);
    return rc;
}
