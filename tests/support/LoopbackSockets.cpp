#include "LoopbackSockets.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as "wait forever". Parts of a millisecond
// are cut off, so 0.4 ms left gives 0.
int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Also true when the peer has closed or the socket has an error; the recv that follows tells
// which. A signal restarts the wait with the full timeout.
bool waitReadable(int fd, int timeoutMilliSeconds) {
    pollfd entry{fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&entry, 1, timeoutMilliSeconds);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

}  // namespace

sockaddr_in LoopbackAddress(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

namespace {

// A TCP socket bound to 127.0.0.1 on a port the system chose, listening
// unless backlog is negative, with the receive buffer given (0: the
// system's); -1 on failure.
int boundLoopbackSocket(int backlog, int receiveBufferBytes, uint16_t& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Set before listen, because accepted sockets inherit the size and the TCP window scale is
    // agreed during the handshake.
    if (receiveBufferBytes > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof(receiveBufferBytes));
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof(address);
    // The order matters: getsockname replaces port 0 in the address with the real port, which
    // exists only after bind. On failure `port` is left untouched.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        (backlog >= 0 && listen(fd, backlog) != 0) ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

LoopbackListener::LoopbackListener(int backlog, int receiveBufferBytes) {
    _fd = boundLoopbackSocket(backlog, receiveBufferBytes, _port);
}

LoopbackListener::~LoopbackListener() {
    if (_fd >= 0)
        close(_fd);
}

// Bound but not listening, so connections are refused while the port stays reserved and no other
// socket is given it.
ClosedLoopbackPort::ClosedLoopbackPort() { _fd = boundLoopbackSocket(-1, 0, _port); }

ClosedLoopbackPort::~ClosedLoopbackPort() {
    if (_fd >= 0)
        close(_fd);
}

int LoopbackListener::Accept(int timeoutMilliSeconds) {
    if (_fd < 0 || !waitReadable(_fd, timeoutMilliSeconds))
        return -1;
    // The wait above keeps this from blocking when nobody connects.
    return accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

// The kernel completes the connection from the backlog before Accept is called, so one thread can
// do both steps. The listener closes on return, which leaves the accepted connection open.
LoopbackPair::LoopbackPair(int serverReceiveBufferBytes) {
    LoopbackListener listener(16, serverReceiveBufferBytes);
    client = ConnectLoopback(listener.Port());
    if (client >= 0)
        server = listener.Accept(5000);
}

LoopbackPair::~LoopbackPair() {
    if (client >= 0)
        close(client);
    if (server >= 0)
        close(server);
}

LoopbackServer::LoopbackServer(Session session, int connections)
    : _session(std::move(session)), _connections(connections) {
    // Started in the constructor body, when all members are already initialized.
    _thread = std::thread([this] {
        // Gives up after a while without a client, so a failing test never hangs.
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        for (int served = 0; served < _connections && !_stop;) {
            // Waits in slices of at most 100 ms so that _stop is noticed soon; with 40 ms left it
            // waits 40. The deadline covers the whole loop and does not restart with each client.
            int fd = _listener.Accept(std::min(100, remainingMs(deadline)));
            if (fd < 0) {
                if (remainingMs(deadline) == 0)
                    return;
                continue;
            }
            // The descriptor is closed right after the session returns, so the session must not
            // close it. _stop is not looked at meanwhile, so a session that blocks holds up the
            // destructor.
            _session(fd);
            close(fd);
            ++served;
        }
    });
}

LoopbackServer::~LoopbackServer() {
    // Must precede the join, which would otherwise last until the clients are served or the
    // deadline passes.
    _stop = true;
    Join();
}

void LoopbackServer::Join() {
    // False after the first join, so a test may call Join itself before the destructor does.
    if (_thread.joinable())
        _thread.join();
}

bool SendAllBytes(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed peer
        // return false here instead of raising SIGPIPE, which would end the test program.
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// On failure `bytes` keeps what arrived before the timeout or the close. A count of 0 succeeds
// without touching the socket.
bool ReadExactly(int fd, size_t count, std::string& bytes, int timeoutMilliSeconds) {
    bytes.clear();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliSeconds);
    char buffer[4096];
    while (bytes.size() < count) {
        if (!waitReadable(fd, remainingMs(deadline)))
            return false;
        // Never asks for more than is missing, so later bytes stay in the socket for the next
        // read. For 5000 bytes the first recv asks for 4096 and, if that is filled, the next for
        // 904.
        size_t wanted = std::min(sizeof(buffer), count - bytes.size());
        ssize_t n = recv(fd, buffer, wanted, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// A timeout, a close and an error all end the same way, with the bytes received so far, so a
// caller cannot tell them apart.
std::string ReadUntilClosed(int fd, int timeoutMilliSeconds) {
    std::string bytes;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliSeconds);
    char buffer[4096];
    while (waitReadable(fd, remainingMs(deadline))) {
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

int ConnectLoopback(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address = LoopbackAddress(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string HexBytes(const std::string& bytes) {
    std::string text;
    char pair[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The cast stops a negative char from being sign-extended: byte 0xFF must print as FF, not
        // FFFFFFFF. Bytes 0x0A 0xFF give "0A FF".
        snprintf(pair, sizeof(pair), "%02X", static_cast<unsigned char>(bytes[i]));
        if (i > 0)
            text += ' ';
        text += pair;
    }
    return text;
}

std::string ExchangeWith(const std::string& address, uint16_t port, const std::string& request,
                         int timeoutMilliSeconds) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // inet_pton returns 1 only for a dotted IPv4 address, so a host name also ends as "(no
    // connection)".
    if (fd < 0 || inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
        if (fd >= 0)
            close(fd);
        return "(no connection)";
    }
    // The result is not checked, so an answer is still collected from a server that stops reading
    // early.
    SendAllBytes(fd, request);
    std::string answer = ReadUntilClosed(fd, timeoutMilliSeconds);
    close(fd);
    return answer;
}

DescriptorLimit::DescriptorLimit(rlim_t wanted, bool lower) {
    if (getrlimit(RLIMIT_NOFILE, &_old) != 0)
        return;
    // Unless lowering is asked for, a limit that is already high enough stays: 4096 with 1024
    // wanted changes nothing.
    if (!lower && _old.rlim_cur != RLIM_INFINITY && _old.rlim_cur >= wanted) {
        _applied = true;
        return;
    }
    // The soft limit cannot exceed the hard one, so _applied is not set here.
    if (_old.rlim_max != RLIM_INFINITY && _old.rlim_max < wanted)
        return;
    // Only the soft limit changes. Keeping the hard limit lets the destructor raise the soft one
    // back without privileges.
    rlimit changed = _old;
    changed.rlim_cur = wanted;
    _applied = setrlimit(RLIMIT_NOFILE, &changed) == 0;
}

DescriptorLimit::~DescriptorLimit() {
    if (_applied)
        setrlimit(RLIMIT_NOFILE, &_old);
}

int HighestOpenDescriptor(int below) {
    int highest = 0;
    // F_GETFD fails for a closed descriptor and has no side effects on an open one. The result is
    // also 0 when none is open.
    for (int fd = 0; fd < below; ++fd)
        if (fcntl(fd, F_GETFD) >= 0)
            highest = fd;
    return highest;
}

int MoveDescriptorUp(int fd, int floor) {
    // Takes the lowest free number from `floor` up. The original is closed even when this fails,
    // so after -1 the caller has no descriptor left.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, floor);
    close(fd);
    return moved;
}
