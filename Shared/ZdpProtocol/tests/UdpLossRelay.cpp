/*
 * Sits between two UDP endpoints and forwards what each sends to the other, with losses on demand.
 * A single thread polls the sockets, called faces, and hands datagrams to onDatagram, which learns
 * the endpoints' addresses, asks _fates for a decision and delivers, holds or drops. Each side has
 * one current send face, the port its peer's traffic appears to come from, which tests can replace
 * while the relay runs. _mutex guards faces, fates, held datagrams and counts; the eventfd makes
 * the thread notice new faces or a stop.
 */
#include "UdpLossRelay.h"

#include <arpa/inet.h>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How long the relay waits for a datagram before it lets held ones go.
constexpr int kIdlePollMilliSeconds = 20;
constexpr int kSweepPorts = 50;
// Larger than any UDP payload over IPv4, so recvfrom does not cut a datagram short.
constexpr size_t kLargestDatagram = 65536;

}  // namespace

// Port 0 lets the system choose. boundPort is written only on success, and the caller then owns
// the descriptor.
int BindLoopbackUdp(const char* address, uint16_t port, uint16_t& boundPort) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    inet_pton(AF_INET, address, &local.sin_addr);
    socklen_t length = sizeof(local);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        close(fd);
        return -1;
    }
    boundPort = ntohs(local.sin_port);
    return fd;
}

UdpLossRelay::UdpLossRelay() {
    _wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    for (Side side : {kA, kB}) {
        _sendFace[side] = openFace(side, "127.0.0.1", 0, true, -1, _firstPort[side]);
        _sweepHits[side].assign(kSweepPorts, 0);
    }
    // Started last: the faces above are opened without the lock because no other thread exists
    // yet.
    _thread = std::thread([this] { run(); });
}

UdpLossRelay::~UdpLossRelay() {
    // The flag is set before the wake-up so that the woken loop sees it. Sockets are closed only
    // after the join, as the thread may still be polling them.
    _stop = true;
    wake();
    _thread.join();
    for (Face& face : _faces)
        close(face.fd);
    close(_wakeFd);
}

// Returns an index rather than a pointer, because _faces may move when it grows. Once the thread
// runs, callers must hold _mutex.
int UdpLossRelay::openFace(Side towards, const char* address, uint16_t port, bool forwards,
                           int sweepIndex, uint16_t& boundPort) {
    const int fd = BindLoopbackUdp(address, port, boundPort);
    if (fd < 0)
        return -1;
    _faces.push_back({fd, towards, forwards, sweepIndex});
    return static_cast<int>(_faces.size()) - 1;
}

void UdpLossRelay::wake() {
    const uint64_t one = 1;
    if (write(_wakeFd, &one, sizeof(one)) < 0) {
        // Already signalled: the relay looks at its sockets anyway.
    }
}

// Opens 50 neighbouring ports towards one side, of which only the one at `offset` (0 to 49)
// forwards; the others merely count hits. Returns the first port, or 0 when no free run was found.
uint16_t UdpLossRelay::ListenOnSweep(Side side, int offset) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Each attempt takes 50 consecutive free ports above one the system chose.
    for (int attempt = 0; attempt < 50; ++attempt) {
        uint16_t base = 0;
        const int probe = BindLoopbackUdp("127.0.0.1", 0, base);
        if (probe < 0)
            break;
        // The probe only finds a starting point and must free its port, which becomes the first of
        // the 50. If another socket takes any of them meanwhile, the attempt fails and a new one
        // begins.
        close(probe);
        if (base > 65535 - kSweepPorts)
            continue;
        const size_t before = _faces.size();
        bool all = true;
        int forwarding = -1;
        for (int i = 0; i < kSweepPorts && all; ++i) {
            uint16_t bound = 0;
            const int index = openFace(side, "127.0.0.1",
                                       static_cast<uint16_t>(base + i), i == offset, i, bound);
            all = index >= 0;
            if (i == offset)
                forwarding = index;
        }
        if (all) {
            _sendFace[side] = forwarding;
            _firstPort[side] = base;
            wake();
            return base;
        }
        // Closes and removes only the faces of this attempt, so the indices in _sendFace remain
        // valid.
        for (size_t i = before; i < _faces.size(); ++i)
            close(_faces[i].fd);
        _faces.resize(before);
    }
    return 0;
}

std::vector<int> UdpLossRelay::SweepHits(Side side) const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _sweepHits[side];
}

uint16_t UdpLossRelay::PresentFromNewFace(Side side, const char* address) {
    std::lock_guard<std::mutex> lock(_mutex);
    uint16_t port = 0;
    const int index = openFace(side, address, 0, true, -1, port);
    if (index < 0)
        return 0;
    // Only the outgoing port changes: older faces stay open and still forward what the side sends
    // to them.
    _sendFace[side] = index;
    wake();
    return port;
}

void UdpLossRelay::SetRandom(uint32_t seed, double dropPercent, double duplicatePercent,
                             double holdPercent) {
    std::lock_guard<std::mutex> lock(_mutex);
    _fates.SetRandom(seed, dropPercent, duplicatePercent, holdPercent);
}

void UdpLossRelay::AddRule(const Rule& rule) {
    std::lock_guard<std::mutex> lock(_mutex);
    _fates.AddRule(rule);
}

void UdpLossRelay::ClearRules() {
    std::lock_guard<std::mutex> lock(_mutex);
    _fates.ClearRules();
}

uint64_t UdpLossRelay::Passed(Side from, int type) const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _fates.Passed(from, type);
}
uint64_t UdpLossRelay::Dropped(Side from, int type) const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _fates.Dropped(from, type);
}
uint64_t UdpLossRelay::Duplicated(Side from, int type) const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _fates.Duplicated(from, type);
}

void UdpLossRelay::run() {
    std::vector<uint8_t> buffer(kLargestDatagram);
    std::vector<pollfd> fds;
    std::vector<Face> faces;
    while (!_stop.load()) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // Works on a copy so that poll can wait without holding _mutex. Since fds[0] is the
            // eventfd, fds[i] belongs to faces[i - 1].
            faces = _faces;
        }
        fds.assign(1, pollfd{_wakeFd, POLLIN, 0});
        for (const Face& face : faces)
            fds.push_back(pollfd{face.fd, POLLIN, 0});
        const int ready = poll(fds.data(), fds.size(), kIdlePollMilliSeconds);
        // After 20 ms of silence held datagrams are let go; otherwise one held at the end of the
        // traffic would never arrive.
        if (ready <= 0) {
            std::lock_guard<std::mutex> lock(_mutex);
            releaseHeld(kA);
            releaseHeld(kB);
            continue;
        }
        if (fds[0].revents) {
            uint64_t value = 0;
            if (read(_wakeFd, &value, sizeof(value)) < 0) {
                // Nothing to drain.
            }
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            sockaddr_in from{};
            socklen_t length = sizeof(from);
            const ssize_t size = recvfrom(fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                          reinterpret_cast<sockaddr*>(&from), &length);
            if (size >= 0)
                onDatagram(faces[i - 1], buffer.data(), static_cast<size_t>(size), from);
        }
    }
}

void UdpLossRelay::onDatagram(const Face& face, const uint8_t* bytes, size_t size,
                              const sockaddr_in& from) {
    std::lock_guard<std::mutex> lock(_mutex);
    const Side sender = face.towards;
    const Side receiver = sender == kA ? kB : kA;
    // Counted before the forwarding check, so that the ports which only listen show their hits
    // too.
    if (face.sweepIndex >= 0)
        ++_sweepHits[sender][face.sweepIndex];
    if (!face.forwards)
        return;
    // Kept before any decision, so the record shows what the side sent, including datagrams
    // dropped later.
    if (_keepBytes)
        _kept[sender].append(reinterpret_cast<const char*>(bytes), size);
    // The first forwarded datagram fixes the side's address for good. Later ones from other
    // addresses are still forwarded, but replies go to the first.
    if (!_known[sender]) {
        _known[sender] = true;
        _endpoint[sender] = from;
    }
    const std::vector<uint8_t> copy(bytes, bytes + size);
    // With no address to send to, the datagram is dropped without asking Decide, so rule counters
    // and the random sequence do not move.
    if (!_known[receiver]) {
        _fates.CountDropped(sender, size >= 3 ? bytes[2] : -1);
        return;
    }
    switch (_fates.Decide(sender, bytes, size)) {
        case Action::kDrop:
            return;
        case Action::kHold:
            _held.push_back({copy, receiver});
            return;
        case Action::kDuplicate:
            // Sends the first copy; the shared delivery below sends the second.
            deliver(receiver, copy);
            break;
        case Action::kPass:
            break;
    }
    deliver(receiver, copy);
    // Released after the newer datagram, which makes the reordering: if 1 and 2 are held and 3
    // passes, the receiver gets 3, 1, 2.
    releaseHeld(receiver);
}

void UdpLossRelay::KeepBytes() {
    std::lock_guard<std::mutex> lock(_mutex);
    _keepBytes = true;
}

std::string UdpLossRelay::Bytes(Side from) const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _kept[from];
}

// Needs _mutex held and the endpoint known. The result of sendto is ignored, so a full socket
// buffer loses the datagram, as a network may.
void UdpLossRelay::deliver(Side to, const std::vector<uint8_t>& bytes) {
    const Face& face = _faces[static_cast<size_t>(_sendFace[to])];
    sendto(face.fd, bytes.data(), bytes.size(), MSG_DONTWAIT,
           reinterpret_cast<const sockaddr*>(&_endpoint[to]), sizeof(_endpoint[to]));
}

// Held datagrams for this side leave in the order they were held; those for the other side stay
// queued in theirs.
void UdpLossRelay::releaseHeld(Side to) {
    std::vector<Held> keep;
    for (Held& held : _held) {
        if (held.to == to)
            deliver(to, held.bytes);
        else
            keep.push_back(std::move(held));
    }
    _held.swap(keep);
}
