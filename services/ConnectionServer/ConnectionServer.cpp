/*
 * Runs the server's threads and hands each connection to the exchange it asks for. Start binds a
 * TCP and a UDP socket and gives each a loop on its own thread; an accepted connection gets a
 * worker thread, where serve makes the TLS handshake, reads one message and dispatches on its
 * type. The UDP loop matches datagrams to known tokens and wakes the waiters on _changed. The
 * registries and counters are shared under _mutex, while _stop tells the loops and blocking calls
 * to end, after which Stop joins the threads.
 */
#include "ConnectionServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

#include "ServerRecords.h"
#include "UdpResponse.h"
#include "XmlCommandList.h"
#include "XmlCommandReport.h"

using namespace ConnectionServerDetail;

namespace {

constexpr unsigned long kHandshakeTimeoutMs = 30000;
constexpr unsigned long kFirstMessageTimeoutMs = 60000;
// How long the loops wait for their socket before they look at the stop flag.
constexpr int kAcceptWaitMs = 200;
// Waits before accepting again after running out of descriptors.
constexpr int kAcceptBackoffFirstMs = 50;
constexpr int kAcceptBackoffLastMs = 1000;

// Returns a descriptor the caller has to close, or -1 with `error` set and nothing left open. Only
// a stream socket is put into the listening state.
int BindSocket(int type, const std::string& address, uint16_t port, uint16_t& boundPort,
               std::string& error) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, 64) != 0)) {
        error = "cannot bind " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    // With port 0 the kernel picks a free port, so the number in use is read back from the socket,
    // in host byte order.
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    boundPort = ntohs(local.sin_port);
    return fd;
}

}  // namespace

std::string ConnectionServerDetail::DescribePeer(const Peer& peer) {
    return "<" + peer.screenName + " - " + peer.location + ">";
}

ConnectionServer::ConnectionServer(const ServerOptions& options)
    : _options(options), _xmppAccounts(options.xmppAccountsFolder) {}

// Destroying a std::thread that is still joinable ends the process, so the threads are joined here
// if the owner has not called Stop.
ConnectionServer::~ConnectionServer() { Stop(); }

bool ConnectionServer::Start(std::string& error) {
    if (!_accounts.Load(_options.accountsFile, error))
        return false;
    _context = MakeServerTlsContext(_options.certificateChainFile, _options.privateKeyFile, error);
    if (!_context)
        return false;
    const std::string announced =
        _options.announceAddress.empty() ? _options.listenAddress : _options.announceAddress;
    // Only a dotted IPv4 address parses here; a host name is refused before a socket is opened.
    // The value is kept in network byte order.
    in_addr address{};
    if (inet_pton(AF_INET, announced.c_str(), &address) != 1) {
        error = "bad announced address " + announced;
        return false;
    }
    _announcedAddressN = address.s_addr;
    _listener = BindSocket(SOCK_STREAM, _options.listenAddress, _options.tcpPort, _tcpPort, error);
    if (_listener < 0)
        return false;
    _udpSocket = BindSocket(SOCK_DGRAM, _options.listenAddress,
                            _options.udpPort != 0 ? _options.udpPort : 0, _udpPort, error);
    if (_udpSocket < 0) {
        ::close(_listener);
        // Back to -1, so that a later Stop finds neither socket open and returns at once.
        _listener = -1;
        return false;
    }
    // Cleared before the threads start, since both loops leave as soon as they see the flag set,
    // as it still is after an earlier Stop.
    _stop = false;
    try {
        _acceptThread = std::thread(&ConnectionServer::acceptLoop, this);
        _udpThread = std::thread(&ConnectionServer::udpLoop, this);
    } catch (const std::system_error& failure) {
        // Out of threads: the server does not run, and says so, rather than
        // end the process.
        error = std::string("cannot start the listeners' threads: ") + failure.what();
        // Copes with only the first thread having started, because Stop joins just the joinable
        // ones; it also closes both sockets.
        Stop();
        return false;
    }
    ServerLog::Write(ServerLog::kInfo, "listening on " + _options.listenAddress + ": TCP " +
                                           std::to_string(_tcpPort) + ", UDP " +
                                           std::to_string(_udpPort) + ", announced as " +
                                           announced);
    return true;
}

void ConnectionServer::Stop() {
    // Makes a second call harmless, such as the destructor's after an explicit Stop.
    if (_listener < 0 && _udpSocket < 0)
        return;
    // Set before the links are walked. A worker adds its link and then tests the flag under the
    // same mutex, so a link is either in the list to be interrupted or its worker sees the flag
    // and leaves.
    _stop = true;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (auto& weak : _links)
            if (auto link = weak.lock())
                link->Interrupt();
        _changed.notify_all();
    }
    // The accept loop starts the workers, so it has to end before their list is taken; otherwise a
    // worker added later would go unjoined.
    if (_acceptThread.joinable())
        _acceptThread.join();
    if (_udpThread.joinable())
        _udpThread.join();
    // Joined outside the lock, because a worker may need _mutex to finish and would wait forever
    // for a thread that holds it while joining.
    std::list<Worker> workers;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        workers.swap(_workers);
    }
    for (auto& worker : workers)
        worker.thread.join();
    ::close(_listener);
    ::close(_udpSocket);
    // The descriptors are given up only now that no loop can still be polling them; a closed
    // number could be reused for something else.
    _listener = -1;
    _udpSocket = -1;
    ServerLog::Write(ServerLog::kInfo, "stopped");
}

ServerCounters ConnectionServer::Counters() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _counters;
}

uint64_t ConnectionServer::ProbesForToken(const std::string& token) const {
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _probes.find(token);
    return found == _probes.end() ? 0 : found->second.count;
}

std::map<std::string, uint64_t> ConnectionServer::ProbeCounts() const {
    std::lock_guard<std::mutex> lock(_mutex);
    std::map<std::string, uint64_t> counts;
    for (const auto& probe : _probes)
        counts[probe.first] = probe.second.count;
    return counts;
}

bool ConnectionServer::WaitForRegistrations(uint64_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(_mutex);
    // Stopping also ends the wait, but the result depends on the count alone: if it was reached,
    // the answer is true even during a stop.
    _changed.wait_for(lock, limit, [&] { return _stop || _counters.registrations >= count; });
    return _counters.registrations >= count;
}

void ConnectionServer::reapFinished() {
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto it = _workers.begin(); it != _workers.end();) {
        // The flag is set after serve has returned, so this join is short and cannot wait on the
        // mutex held here.
        if (*it->finished) {
            it->thread.join();
            it = _workers.erase(it);
        } else {
            ++it;
        }
    }
    // The list holds weak pointers, so an entry expires once the last owner of its link lets go.
    for (auto it = _links.begin(); it != _links.end();)
        it = it->expired() ? _links.erase(it) : it + 1;
}

void ConnectionServer::acceptLoop() {
    int backoff = 0;  // milliseconds; 0 while accepting works
    while (!_stop) {
        pollfd entry{_listener, POLLIN, 0};
        if (::poll(&entry, 1, kAcceptWaitMs) <= 0)
            continue;
        int socket = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            const int error = errno;
            // These concern a single connection, an interrupted call or nothing pending, so the
            // loop simply polls again without a backoff.
            if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED ||
                error == EPROTO || error == EPERM)
                continue;
            // Out of descriptors or memory: the connection stays in the
            // backlog, so the listener stays readable and accepting again at
            // once would only spin. Wait longer each time instead.
            if (backoff == 0)
                ServerLog::Write(ServerLog::kError, std::string("cannot accept for now: ") + std::strerror(error));
            // Joining finished workers first may return the resources that accepting ran short of.
            reapFinished();
            // Successive failures wait 50, 100, 200, 400, 800 and then 1000 ms each time, until an
            // accept succeeds and resets the value.
            backoff = backoff == 0 ? kAcceptBackoffFirstMs : std::min(2 * backoff, kAcceptBackoffLastMs);
            waitUnlessStopped(backoff);
            continue;
        }
        if (backoff != 0)
            ServerLog::Write(ServerLog::kInfo, "accepts again");
        backoff = 0;
        reapFinished();
        startWorker(socket);
    }
}

// Sleeps in slices of at most kAcceptWaitMs, testing the flag between them, so a wait of 1000 ms
// still notices a stop within about 200 ms. The steady clock keeps the deadline unaffected by
// changes to the system time.
void ConnectionServer::waitUnlessStopped(int milliSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliSeconds);
    while (!_stop) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        ::poll(nullptr, 0, static_cast<int>(std::min<long long>(left.count(), kAcceptWaitMs)));
    }
}

void ConnectionServer::startWorker(int socket) {
    // Shared between the list entry and the thread, so the flag outlives whichever of the two goes
    // first.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // Held until the entry is in the list; a thread that starts at once waits for the mutex in
    // serve.
    std::lock_guard<std::mutex> lock(_mutex);
    try {
        _workers.push_back({std::thread([this, socket, finished] {
                                serve(socket);
                                *finished = true;
                            }),
                            finished});
    } catch (const std::system_error& error) {
        // No thread to be had for now: this peer alone is not served, and
        // tries again as after any lost connection.
        ServerLog::Write(ServerLog::kError, std::string("a connection goes unserved: ") + error.what());
        ::close(socket);
    }
}

void ConnectionServer::udpLoop() {
    // One byte more than the limit, because recvfrom cuts off a longer datagram silently: a result
    // of kMaxMessage + 1 marks it as too long, while kMaxMessage is still accepted.
    std::vector<char> buffer(kMaxMessage + 1);
    while (!_stop) {
        pollfd entry{_udpSocket, POLLIN, 0};
        if (::poll(&entry, 1, kAcceptWaitMs) <= 0)
            continue;
        sockaddr_in source{};
        socklen_t length = sizeof source;
        ssize_t got = ::recvfrom(_udpSocket, buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&source), &length);
        if (got <= 0 || static_cast<size_t>(got) > kMaxMessage)
            continue;
        auto response = Decode<UdpResponse>(std::string(buffer.data(), static_cast<size_t>(got)));
        if (!response) {
            ServerLog::Write(ServerLog::kDebug, "a datagram that is no probe answer was dropped");
            continue;
        }
        std::lock_guard<std::mutex> lock(_mutex);
        // Looked up without inserting, so datagrams with unknown tokens cannot make the map grow.
        auto found = _probes.find(response->udpToken);
        if (found == _probes.end())
            continue;
        // The latest datagram's sender replaces the earlier one, while the count covers them all.
        found->second.source = source;
        ++found->second.count;
        _changed.notify_all();
    }
}

// Runs on the worker's thread for the whole life of one connection; returning here ends the
// worker.
void ConnectionServer::serve(int socket) {
    auto link = std::make_shared<TlsLink>(socket, _context.get(), kMaxMessage);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Listed before the handshake so that Stop can interrupt a peer that is still in it.
        _links.push_back(link);
        if (_stop)
            return;
    }
    if (!link->Handshake(kHandshakeTimeoutMs, _stop)) {
        ServerLog::Write(ServerLog::kDebug, "a TLS handshake failed");
        return;
    }
    if (link->Resumed()) {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_counters.resumedSessions;
    }
    // Lets the blocking read below give up when the server stops, not only after its timeout.
    StopFlagCallback abort(_stop);
    std::string message;
    if (link->ReadStringBlocking(message, kFirstMessageTimeoutMs, &abort) != TcpStringIO::kDone)
        return;
    // The first message's root element says which exchange this is.
    if (auto command = Decode<XmlCommand>(message)) {
        if (command->commandType == XML_COMMAND_ACCEPT)
            serveAccept(link, std::move(command));
        else if (command->commandType == XML_COMMAND_CONNECT)
            serveConnect(link, std::move(command));
        else
            ServerLog::Write(ServerLog::kWarning, "a command of unexpected type " +
                                                      std::to_string(command->commandType) +
                                                      " opened a connection");
    } else if (Decode<XmlCommandListRequest>(message)) {
        serveList(*link, message);
    } else if (Decode<XmlCommandReport>(message)) {
        serveReport(*link, message);
    } else {
        ServerLog::Write(ServerLog::kWarning, "a connection opened with an unknown message");
    }
}

// The log line is the same for an unknown name and a wrong password; `what` says there which
// exchange was refused.
bool ConnectionServer::checkPassword(const std::string& name, const std::string& password,
                                     const char* what) {
    // An account of the stand-in's own file decides alone; any other name
    // may be one of the XMPP service's users.
    if (_accounts.Has(name) ? _accounts.Check(name, password) : _xmppAccounts.Check(name, password))
        return true;
    ServerLog::Write(ServerLog::kWarning, std::string(what) + " from " + name +
                                              " refused: unknown account or wrong password");
    return false;
}

// Empty bytes count as a failure and nothing is written, so true means that a message really went
// out in full.
bool ConnectionServer::send(TlsLink& link, const std::string& bytes) {
    StopFlagCallback abort(_stop);
    return !bytes.empty() && link.WriteStringBlocking(bytes.data(), bytes.size(), kWriteTimeoutMs,
                                                      &abort) == TcpStringIO::kDone;
}
