/*
 * Provides two loopback peers for tests, each running one thread that handles one connection at a
 * time. TlsMessageServer accepts TLS, runs the given session or reads to the end, and records what
 * came of each connection. RecordingRelay passes bytes between a client and a target port and
 * keeps the client's side. Both use the same accept loop, and one mutex guards the stop flag and
 * the records that test threads read. Their destructors set the flag and join the thread.
 */
#include "TlsMessageServer.h"

#include "VekPortC.h"

#include <algorithm>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Each step of the accept loops, so that the destructor is never kept waiting.
constexpr int kAcceptStepMilliSeconds = 50;

// A test that fails half-way must not leave a server thread waiting for ever.
void limitReads(int fd) {
    // After 10 seconds without data a receive fails, and SSL_accept or SSL_read fails with it, so
    // serve goes on to record the connection.
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
}

// Hands each accepted connection to `handle` and closes it afterwards, until
// `stop` (guarded by `mutex`) is set.
void acceptUntilStopped(LoopbackListener& listener, std::mutex& mutex, const bool& stop,
                        const std::function<void(int)>& handle) {
    for (;;) {
        {
            // Held just for the look at the flag. The handlers lock the same mutex, which is not
            // recursive, so holding it across handle would deadlock.
            std::lock_guard<std::mutex> lock(mutex);
            if (stop)
                return;
        }
        const int fd = listener.Accept(kAcceptStepMilliSeconds);
        if (fd >= 0) {
            handle(fd);
            close(fd);
        }
    }
}

}  // namespace

TlsMessageServer::TlsMessageServer(SSL_CTX* context, Session session)
    : _context(context), _session(std::move(session)) {
    // No TLS 1.3 session tickets: a client that sends, never reads and
    // closes would otherwise leave them unread, and its close would then
    // reset the connection and drop what this side had not read yet.
    SSL_CTX_set_num_tickets(_context, 0);
    // Started in the constructor body, when all members are initialised, because the thread uses
    // them at once.
    _thread = std::thread(
        [this] { acceptUntilStopped(_listener, _mutex, _stop, [this](int fd) { serve(fd); }); });
}

TlsMessageServer::~TlsMessageServer() {
    {
        // The block ends before the join. With the lock still held, the thread could not read the
        // flag and the join would never return.
        std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
    }
    _thread.join();
}

void TlsMessageServer::serve(int fd) {
    Connection connection;
    connection.acceptedAt = _Port_GetMilliSeconds();
    limitReads(fd);
    SSL* ssl = SSL_new(_context);
    if (ssl) {
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            connection.handshake = true;
            if (_session) {
                _session(ssl, connection.received);
            } else {
                char buffer[4096];
                int got;
                while ((got = SSL_read(ssl, buffer, sizeof(buffer))) > 0)
                    connection.received.append(buffer, static_cast<size_t>(got));
            }
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
    }
    // The record is built without the lock and published here in one step, also when the handshake
    // failed. Waiters therefore count finished connections, not accepted ones.
    std::lock_guard<std::mutex> lock(_mutex);
    _connections.push_back(connection);
    _changed.notify_all();
}

bool TlsMessageServer::WaitForConnections(size_t count, int timeoutMilliSeconds) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, std::chrono::milliseconds(timeoutMilliSeconds),
                             [&] { return _connections.size() >= count; });
}

std::vector<TlsMessageServer::Connection> TlsMessageServer::Connections() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _connections;
}

bool TlsMessageServer::ReadFramed(SSL* ssl, std::string& message) {
    auto readExactly = [ssl](size_t count, std::string& out) {
        out.clear();
        char buffer[4096];
        while (out.size() < count) {
            // Asks for no more than is missing, so bytes of the next message stay in the TLS
            // layer. For 5000 bytes it asks for 4096 first and, if they all come, for 904.
            const int want = static_cast<int>(std::min(sizeof(buffer), count - out.size()));
            const int got = SSL_read(ssl, buffer, want);
            if (got <= 0)
                return false;
            out.append(buffer, static_cast<size_t>(got));
        }
        return true;
    };
    std::string prefix;
    if (!readExactly(2, prefix))
        return false;
    // High byte first: 05 DC gives 1280 + 220 = 1500. Without the casts a signed char would turn
    // DC negative. A length of 0 skips the read loop and yields an empty message.
    const size_t length = (static_cast<unsigned char>(prefix[0]) << 8) |
                          static_cast<unsigned char>(prefix[1]);
    return readExactly(length, message);
}

bool TlsMessageServer::WriteAll(SSL* ssl, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const int wrote = SSL_write(ssl, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
        if (wrote <= 0)
            return false;
        sent += static_cast<size_t>(wrote);
    }
    return true;
}

RecordingRelay::RecordingRelay(uint16_t targetPort) : _targetPort(targetPort) {
    _thread = std::thread([this] {
        acceptUntilStopped(_listener, _mutex, _stop, [this](int client) { relay(client); });
    });
}

RecordingRelay::~RecordingRelay() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
    }
    _thread.join();
}

std::string RecordingRelay::FromClients() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _fromClients;
}

// One connection at a time, both directions, until either side closes.
void RecordingRelay::relay(int client) {
    const int server = ConnectLoopback(_targetPort);
    if (server < 0)
        return;
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char buffer[4096];
    for (;;) {
        if (poll(fds, 2, 10000) <= 0)
            break;
        bool closed = false;
        for (int side = 0; side < 2 && !closed; ++side) {
            // Hang-up and error count as readable too, so recv delivers what is left and then
            // reports the end.
            if ((fds[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            const ssize_t got = recv(fds[side].fd, buffer, sizeof(buffer), 0);
            if (got <= 0) {
                closed = true;
                break;
            }
            // Stored before it is forwarded, so whatever the target has received from a client is
            // already in the record.
            if (side == 0) {
                std::lock_guard<std::mutex> lock(_mutex);
                _fromClients.append(buffer, static_cast<size_t>(got));
            }
            closed = !SendAllBytes(fds[1 - side].fd, std::string(buffer, static_cast<size_t>(got)));
        }
        if (closed)
            break;
    }
    // Closes the target side alone, as the accept loop closes the client descriptor once relay
    // returns.
    close(server);
}
