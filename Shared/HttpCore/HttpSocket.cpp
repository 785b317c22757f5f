/*
 * Wraps an IPv4 TCP descriptor in calls that try the kernel without blocking and turn to poll()
 * only when it has nothing to give. waitFor is where connecting, reading and writing sleep, and
 * its result codes pass straight to their callers. Connect hands out a raw descriptor; an
 * HttpSocket built on it owns it until the destructor closes it. Time-outs are in milliseconds,
 * and a negative one lets poll() wait without limit.
 */
#include "HttpSocket.h"

#include "HttpResults.h"
#include "VekPortC.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Waits for `events`; kSuccess when ready, kTimeout, or kConnectionClosed.
int waitFor(int fd, short events, int timeout) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, timeout);
        // Error and hang-up events count as ready too, so it is the caller's next socket call that
        // learns the real outcome.
        if (n > 0)
            return HttpResult::kSuccess;
        if (n == 0)
            return HttpResult::kTimeout;
        if (errno != EINTR)
            return HttpResult::kConnectionClosed;
    }
}

// Writes the outputs only on success: a failed lookup or a socket that is not IPv4 leaves them as
// they were.
bool addressOf(int fd, bool local, std::string& address, uint16_t& port) {
    sockaddr_in addr{};
    socklen_t length = sizeof(addr);
    const int rc = local ? getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length)
                         : getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    if (rc != 0 || addr.sin_family != AF_INET)
        return false;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof(text));
    address = text;
    port = ntohs(addr.sin_port);
    return true;
}

}  // namespace

HttpSocket::~HttpSocket() {
    if (_fd >= 0)
        ::close(_fd);
}

int HttpSocket::Connect(const std::string& host, uint16_t port, int timeoutMilliSeconds, int& fd) {
    fd = -1;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return HttpResult::kConnectFailed;
    // Copied out first, because freeaddrinfo releases the list this address sits in. The lookup
    // got no service name, so the port is filled in afterwards.
    sockaddr_in addr = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
    freeaddrinfo(found);
    addr.sin_port = htons(port);

    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0)
        return HttpResult::kConnectFailed;
    int rc = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    if (rc != 0 && errno == EINPROGRESS) {
        rc = waitFor(s, POLLOUT, timeoutMilliSeconds);
        if (rc != HttpResult::kSuccess) {
            ::close(s);
            return rc;
        }
        // The socket turns writable when the attempt ends, whether it worked or not; only SO_ERROR
        // tells a connection from a refusal.
        int error = 0;
        socklen_t length = sizeof(error);
        getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length);
        rc = error == 0 ? 0 : -1;
    }
    if (rc != 0) {
        ::close(s);
        return HttpResult::kConnectFailed;
    }
    fd = s;
    return HttpResult::kSuccess;
}

int HttpSocket::ReadSome(void* data, size_t size, size_t& got) {
    got = 0;
    for (;;) {
        // Trying before polling saves a system call when bytes are already there. MSG_DONTWAIT
        // keeps this from blocking even on a descriptor in blocking mode.
        const ssize_t n = ::recv(_fd, data, size, MSG_DONTWAIT);
        if (n > 0) {
            got = static_cast<size_t>(n);
            return HttpResult::kSuccess;
        }
        if (n == 0)
            return HttpResult::kEndOfStream;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return HttpResult::kConnectionClosed;
        const int rc = waitFor(_fd, POLLIN, _readTimeout);
        if (rc != HttpResult::kSuccess)
            return rc;
    }
}

int HttpSocket::WriteFully(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    // The time-out bounds the whole call: a client that takes a little now
    // and then must not hold the write for ever.
    const uint32_t deadline = _Port_GetMilliSeconds() + static_cast<uint32_t>(std::max(_writeTimeout, 0));
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error, reported below as
        // kConnectionClosed, instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(_fd, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            bytes += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return HttpResult::kConnectionClosed;
        int wait = _writeTimeout;
        if (_writeTimeout >= 0) {
            const uint32_t now = _Port_GetMilliSeconds();
            if (_Port_DeadlineReached(deadline, now))
                return HttpResult::kTimeout;
            // Each wait gets only the time still left. The unsigned subtraction holds when the
            // 32-bit clock wraps: deadline 5 with now 0xFFFFFFFB leaves 10 ms.
            wait = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(_writeTimeout), deadline - now));
        }
        const int rc = waitFor(_fd, POLLOUT, wait);
        if (rc != HttpResult::kSuccess)
            return rc;
    }
    return HttpResult::kSuccess;
}

// Leaves the descriptor open for the destructor to close, so its number cannot be reused while
// another thread still waits on it.
void HttpSocket::Shutdown() { ::shutdown(_fd, SHUT_RDWR); }

bool HttpSocket::PeerHasHungUp() const {
    pollfd p{_fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0)
        return false;
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR))
        return true;
    char byte;
    // Peeking leaves the byte in the queue. A result of 0 means an orderly close, while -1 just
    // means that nothing could be read now.
    return ::recv(_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

bool HttpSocket::LocalAddress(std::string& address, uint16_t& port) const {
    return addressOf(_fd, true, address, port);
}

bool HttpSocket::RemoteAddress(std::string& address, uint16_t& port) const {
    return addressOf(_fd, false, address, port);
}
