/*
 * Accepts local TCP connections, matches them by token and copies bytes between the partners. An
 * accept thread starts one thread per connection, which reads the token; the first of a pair parks
 * its socket in _waiting and ends, and the second builds the Pair and copies both ways. Bytes pass
 * through watch, which rebuilds frame headers for the log, before they are sent on. _mutex guards
 * the waiting map, the pairs and the logs, while an eventfd tells the polling threads to stop.
 */
#include "TcpPairingRelay.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A token of 256 bytes is still accepted; with 257 the connection is closed even if the newline
// comes next.
constexpr size_t kLongestToken = 256;
constexpr size_t kFrameHeaderSize = 6;

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a closed peer into an
// error return instead of a SIGPIPE that would end the test process.
bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

}  // namespace

// directions[i] describes the bytes read from fds[i] and written to fds[1 - i]. Pairs are held by
// pointer so that a copying thread's reference survives growth of _pairs.
struct TcpPairingRelay::Pair {
    std::string token;
    int fds[2];
    Direction directions[2];
};

TcpPairingRelay::TcpPairingRelay(bool keepBytes) : _keepBytes(keepBytes) {
    // The relay never reads this eventfd, so a single write keeps it readable for every thread
    // that polls it.
    _stopFd = eventfd(0, EFD_CLOEXEC);
    _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(_listener, 16) != 0 ||
        getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    // With port 0 bound, the real port comes from getsockname. If setup fails, the port stays 0
    // and no accept thread starts.
    _port = ntohs(address.sin_port);
    _acceptThread = std::thread([this] { acceptLoop(); });
}

TcpPairingRelay::~TcpPairingRelay() {
    const uint64_t one = 1;
    if (write(_stopFd, &one, sizeof(one)) != sizeof(one))
        perror("relay stop");
    // The accept thread is joined first, so that no thread can be added once the list is taken
    // below.
    if (_acceptThread.joinable())
        _acceptThread.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        threads.swap(_threads);
        // Wakes a copy blocked on a side that does not read.
        for (auto& pair : _pairs)
            for (int fd : pair->fds)
                shutdown(fd, SHUT_RDWR);
    }
    // Joined without _mutex, which the threads still need in order to finish. The sockets are
    // closed only afterwards, so a descriptor number cannot be reused while a thread still works
    // with it.
    for (std::thread& thread : threads)
        thread.join();
    for (auto& pair : _pairs)
        for (int fd : pair->fds)
            close(fd);
    // These connections never found a partner, and their threads ended when they were parked, so
    // nobody else closes them.
    for (auto& waiting : _waiting)
        close(waiting.second.fd);
    close(_listener);
    close(_stopFd);
}

// Returns once the token is sent, without waiting for a partner. The caller owns the socket.
int TcpPairingRelay::Connect(const std::string& token) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(_port);
    const std::string line = token + "\n";
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        !sendAll(fd, line.data(), line.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

void TcpPairingRelay::acceptLoop() {
    // order may skip numbers, as passes without a connection count too; only the comparison
    // between two connections matters.
    for (uint64_t order = 0;; ++order) {
        pollfd watched[2] = {{_stopFd, POLLIN, 0}, {_listener, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0 && errno != EINTR)
            return;
        if (watched[0].revents != 0)
            return;
        if (watched[1].revents == 0)
            continue;
        const int fd = accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> lock(_mutex);
        _threads.emplace_back([this, fd, order] { serve(fd, order); });
    }
}

void TcpPairingRelay::serve(int fd, uint64_t order) {
    std::string token;
    for (;;) {
        pollfd watched[2] = {{_stopFd, POLLIN, 0}, {fd, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0 && errno != EINTR)
            break;
        if (watched[0].revents != 0)
            break;
        char c = 0;
        // Read byte by byte so that nothing after the newline is consumed; those bytes are for the
        // partner and must be left to copyLoop.
        const ssize_t got = recv(fd, &c, 1, 0);
        if (got <= 0 || token.size() > kLongestToken)
            break;
        if (c != '\n') {
            token += c;
            continue;
        }
        Pair* pair = nullptr;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            auto first = _waiting.find(token);
            if (first == _waiting.end()) {
                // Ownership of the socket passes to _waiting, hence the return that skips the
                // close at the end.
                _waiting[token] = Waiting{fd, order};
                return;  // the second connection's thread copies for both
            }
            auto created = std::make_unique<Pair>();
            created->token = token;
            // Tokens may arrive out of order because connections are read on separate threads. If
            // connection 4 is parked first and 3 then comes, 3 still becomes fds[0].
            const bool earlier = first->second.order < order;
            created->fds[0] = earlier ? first->second.fd : fd;
            created->fds[1] = earlier ? fd : first->second.fd;
            pair = created.get();
            // Frees the token, so a third connection using it waits for a new partner.
            _waiting.erase(first);
            _pairs.push_back(std::move(created));
        }
        copyLoop(*pair);
        return;
    }
    close(fd);
}

// One thread serves both directions with blocking sends, so a side that does not read holds up the
// whole pair. At the end the sockets are only shut down; the destructor closes them.
void TcpPairingRelay::copyLoop(Pair& pair) {
    char buffer[65536];
    for (bool open = true; open;) {
        pollfd watched[3] = {
            {_stopFd, POLLIN, 0}, {pair.fds[0], POLLIN, 0}, {pair.fds[1], POLLIN, 0}};
        if (poll(watched, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (watched[0].revents != 0)
            return;  // the destructor closes the sockets
        for (int direction = 0; direction < 2 && open; ++direction) {
            if (watched[1 + direction].revents == 0)
                continue;
            const ssize_t got = recv(pair.fds[direction], buffer, sizeof(buffer), 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                open = false;
                break;
            }
            // Logged before sending, so a test that has received bytes finds their complete frame
            // headers in Frames.
            watch(pair, direction, buffer, static_cast<size_t>(got));
            open = sendAll(pair.fds[1 - direction], buffer, static_cast<size_t>(got));
        }
    }
    // Either side gone: the relay drops both, as a relay service does.
    for (int fd : pair.fds)
        shutdown(fd, SHUT_RDWR);
    std::lock_guard<std::mutex> lock(_mutex);
    ++_endedPairs;
}

// TCP may cut the stream anywhere, so the position within a frame is kept per direction between
// calls. With frames of length 10, a chunk of 4 bytes only fills pending; a following 12 bytes
// give 2 to finish the header, 4 of payload to skip and 6 that form the next header.
void TcpPairingRelay::watch(Pair& pair, int direction, const char* data, size_t size) {
    std::lock_guard<std::mutex> lock(_mutex);
    Direction& flow = pair.directions[direction];
    if (_keepBytes)
        flow.kept.append(data, size);
    while (size > 0) {
        if (flow.remaining > 0) {
            const size_t skipped = std::min(size, static_cast<size_t>(flow.remaining));
            flow.remaining -= static_cast<long>(skipped);
            data += skipped;
            size -= skipped;
            continue;
        }
        const size_t taken = std::min(size, kFrameHeaderSize - flow.pending.size());
        flow.pending.append(data, taken);
        data += taken;
        size -= taken;
        if (flow.pending.size() < kFrameHeaderSize)
            continue;
        const auto* h = reinterpret_cast<const uint8_t*>(flow.pending.data());
        Frame frame{pair.token, direction, (h[0] << 8) | h[1], h[2], h[3], h[4], h[5]};
        _frames.push_back(frame);
        // The length field includes the 6 header bytes: 10 leaves 4 to skip, and 6 leaves none, so
        // the next header follows at once.
        flow.remaining = frame.length - static_cast<long>(kFrameHeaderSize);
        flow.pending.clear();
    }
}

// Returns a copy with both directions mixed in the order logged; callers separate them by
// Frame::direction.
std::vector<TcpPairingRelay::Frame> TcpPairingRelay::Frames(const std::string& token) {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<Frame> frames;
    for (const Frame& frame : _frames)
        if (frame.token == token)
            frames.push_back(frame);
    return frames;
}

std::string TcpPairingRelay::Bytes(const std::string& token, int direction) {
    std::lock_guard<std::mutex> lock(_mutex);
    // If a token was used by several pairs, the earliest pair answers.
    for (auto& pair : _pairs)
        if (pair->token == token)
            return pair->directions[direction].kept;
    return {};
}

int TcpPairingRelay::PairCount() {
    std::lock_guard<std::mutex> lock(_mutex);
    // Ended pairs stay in the list, so this counts all pairs made so far.
    return static_cast<int>(_pairs.size());
}

int TcpPairingRelay::EndedPairCount() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _endedPairs;
}
