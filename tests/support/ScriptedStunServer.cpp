/*
 * Answers STUN Binding Requests on four UDP sockets from one thread, as a replaceable script
 * directs, and counts what arrives. The constructor binds two ports on both addresses and then
 * starts the thread, which polls the sockets and an eventfd; each datagram goes through drain to
 * handle, which classifies it, counts it and may reply. The script and the counters are shared
 * with the test's threads under one mutex. The eventfd wakes the thread either to stop or to empty
 * the sockets, which the count methods wait for before they read a counter.
 */
#include "ScriptedStunServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uint16_t kBindingRequest = 0x0001;
constexpr uint16_t kBindingResponse = 0x0101;
constexpr uint16_t kChangeRequest = 0x0003;
constexpr uint32_t kChangeIp = 0x04;
constexpr uint32_t kChangePort = 0x02;

// The bytes go through uint8_t because a signed char of 0x80 or more would spread its sign over
// the upper bits. There is no bounds check: the caller makes sure that at + 1 is inside.
uint16_t get16(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) << 8 |
                                 static_cast<uint8_t>(bytes[at + 1]));
}

uint32_t get32(const std::string& bytes, size_t at) {
    return static_cast<uint32_t>(get16(bytes, at)) << 16 | get16(bytes, at + 2);
}

void put16(std::string& out, uint16_t value) {
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value));
}

void put32(std::string& out, uint32_t value) {
    put16(out, static_cast<uint16_t>(value >> 16));
    put16(out, static_cast<uint16_t>(value));
}

void putAddress(std::string& out, uint16_t type, uint32_t addressH, uint16_t portH) {
    put16(out, type);
    // The length covers what follows it: a zero byte, the family, 2 bytes of port and 4 of
    // address. With the 4 bytes of type and length an attribute takes 12.
    put16(out, 8);
    out.push_back(0);
    out.push_back(1);  // IPv4
    put16(out, portH);
    put32(out, addressH);
}

sockaddr_in socketAddress(uint32_t addressH, uint16_t portH) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(addressH);
    address.sin_port = htons(portH);
    return address;
}

// A UDP socket bound to the address and port (0: any free port); -1 on failure.
int boundSocket(uint32_t addressH, uint16_t portH, uint16_t& boundPortH) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address = socketAddress(addressH, portH);
    socklen_t length = sizeof(address);
    // getsockname replaces port 0 with the one the system chose. The caller's port is written only
    // on success.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    boundPortH = ntohs(address.sin_port);
    return fd;
}

// The change flags of a Binding Request; false for anything else.
bool readBindingRequest(const std::string& datagram, uint32_t& flags) {
    flags = 0;
    // The length field leaves out the 20-byte header, so a request carrying one 8-byte attribute
    // says 8 and is 28 bytes long.
    if (datagram.size() < 20 || get16(datagram, 0) != kBindingRequest ||
        get16(datagram, 2) + 20u != datagram.size())
        return false;
    // In that 28-byte request the attribute's type is at 20, its length at 22 and the flags at 24;
    // the next step reaches 28 and ends the loop. An attribute that runs past the end rejects the
    // whole datagram.
    for (size_t at = 20; at + 4 <= datagram.size();) {
        const uint16_t type = get16(datagram, at);
        const uint16_t length = get16(datagram, at + 2);
        if (at + 4 + length > datagram.size())
            return false;
        if (type == kChangeRequest && length == 4)
            flags = get32(datagram, at + 4);
        at += 4 + length;
    }
    return true;
}

}  // namespace

ScriptedStunServer::ScriptedStunServer() {
    _wake = eventfd(0, EFD_CLOEXEC);
    if (_wake < 0) {
        _error = std::string("eventfd: ") + strerror(errno);
        return;
    }
    if (!bindPair(0) || !bindPair(1))
        return;
    // The endpoints are complete before the thread starts and do not change while it runs, so it
    // reads them without the lock.
    _valid = true;
    _thread = std::thread([this] { run(); });
}

ScriptedStunServer::~ScriptedStunServer() {
    if (_thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stop = true;
        }
        // Wakes the poll, which has no time-out. The join must come before the closes below, as
        // the thread still uses these descriptors.
        const uint64_t one = 1;
        ssize_t ignored = write(_wake, &one, sizeof(one));
        (void)ignored;
        _thread.join();
    }
    for (Endpoint& endpoint : _endpoints)
        if (endpoint.fd >= 0)
            close(endpoint.fd);
    if (_wake >= 0)
        close(_wake);
}

// Both addresses on one port: a port free on the first address may be taken
// on the second, so a few candidates are tried.
bool ScriptedStunServer::bindPair(int portIndex) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        uint16_t port = 0;
        uint16_t same = 0;
        int first = boundSocket(kAddress1H, 0, port);
        if (first < 0)
            break;
        // The second address must get the very port the first one was given; otherwise the first
        // socket is closed and a new port is tried.
        int second = boundSocket(kAddress2H, port, same);
        if (second < 0) {
            close(first);
            continue;
        }
        _port[portIndex] = port;
        _endpoints[indexOf(0, portIndex)] = {first, kAddress1H, port};
        _endpoints[indexOf(1, portIndex)] = {second, kAddress2H, port};
        return true;
    }
    _error = "cannot bind one UDP port on both 127.0.0.1 and 127.0.0.2: " +
             std::string(strerror(errno));
    return false;
}

void ScriptedStunServer::SetScript(const Script& script) {
    std::lock_guard<std::mutex> lock(_mutex);
    _script = script;
}

size_t ScriptedStunServer::Count() {
    sync();
    std::lock_guard<std::mutex> lock(_mutex);
    return _count;
}

size_t ScriptedStunServer::CountForTest(int test) {
    sync();
    std::lock_guard<std::mutex> lock(_mutex);
    return test >= 1 && test <= kTests ? _testCount[test] : 0;
}

void ScriptedStunServer::sync() {
    if (!_valid)
        return;
    std::unique_lock<std::mutex> lock(_mutex);
    // Each caller takes a ticket and waits until the thread reports that number or a later one.
    // The wait releases the mutex, which the thread needs to make progress.
    const uint64_t target = ++_syncAsked;
    const uint64_t one = 1;
    ssize_t ignored = write(_wake, &one, sizeof(one));
    (void)ignored;
    // Bounded only so that a broken server cannot hang the test for ever.
    _synced.wait_for(lock, std::chrono::seconds(30), [&] { return _syncDone >= target; });
}

void ScriptedStunServer::run() {
    pollfd fds[5];
    for (int i = 0; i < 4; ++i)
        fds[i] = {_endpoints[i].fd, POLLIN, 0};
    fds[4] = {_wake, POLLIN, 0};
    for (;;) {
        if (poll(fds, 5, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < 4; ++i)
            if (fds[i].revents != 0)
                drain(i);
        if (fds[4].revents == 0)
            continue;
        // Reading resets the eventfd, so several wake-ups may merge into one. It must happen
        // before _syncAsked is copied: a wake-up arriving between a copy and a later read would be
        // lost.
        uint64_t value = 0;
        ssize_t ignored = read(_wake, &value, sizeof(value));
        (void)ignored;
        uint64_t asked = 0;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_stop)
                return;
            // Copied before draining, so only callers who asked by now are reported done. If 2 is
            // copied and a third caller asks during the drain, _syncDone becomes 2 and that caller
            // waits for the next round.
            asked = _syncAsked;
        }
        // Drained outside the lock, because handle takes the same mutex for each datagram.
        for (int i = 0; i < 4; ++i)
            drain(i);
        std::lock_guard<std::mutex> lock(_mutex);
        _syncDone = asked;
        _synced.notify_all();
    }
}

void ScriptedStunServer::drain(int index) {
    char buffer[2048];
    for (;;) {
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        // Reads until the queue is empty, which shows as an error. An empty datagram gives 0, not
        // an error, and is still counted.
        ssize_t got = recvfrom(_endpoints[index].fd, buffer, sizeof(buffer), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &length);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        handle(index, std::string(buffer, static_cast<size_t>(got)), ntohl(from.sin_addr.s_addr),
               ntohs(from.sin_port));
    }
}

void ScriptedStunServer::handle(int index, const std::string& datagram, uint32_t fromH,
                                uint16_t fromPortH) {
    std::lock_guard<std::mutex> lock(_mutex);
    ++_count;
    uint32_t flags = 0;
    if (!readBindingRequest(datagram, flags))
        return;
    // Numbers only well-formed requests, over the server's whole life: SetScript does not start
    // the count again.
    const size_t requestNumber = ++_requests;
    const int address = index / 2;
    const int port = index % 2;
    int test = 0;
    // Plain requests at indexes 0, 1 and 2 are tests 1, 2 and 3. Index 3 is told apart by its
    // flags, and any other combination becomes 0.
    if (flags == 0 && index != indexOf(1, 1))
        test = index == indexOf(0, 0) ? 1 : index == indexOf(0, 1) ? 2 : 3;
    else if (index == indexOf(1, 1))
        test = flags == (kChangeIp | kChangePort) ? 4 : flags == kChangePort ? 5 : flags == 0 ? 6 : 0;
    // Counted before the script is asked, so unanswered requests show up in the counts too.
    ++_testCount[test];

    const Script& script = _script;
    if (script.silent || !script.answerTest[test] ||
        (script.answerOnlyRequest > 0 &&
         requestNumber != static_cast<size_t>(script.answerOnlyRequest)))
        return;
    const int replyAddress = (flags & kChangeIp) ? 1 - address : address;
    const int replyPort = (flags & kChangePort) ? 1 - port : port;
    const Endpoint& reply = _endpoints[indexOf(replyAddress, replyPort)];
    const Endpoint& changed = _endpoints[indexOf(1 - address, 1 - port)];

    std::string answer;
    put16(answer, kBindingResponse);
    put16(answer, 36);  // three address attributes
    // Bytes 4 to 19 are the transaction id, returned unchanged so that the client can match the
    // answer to its request.
    answer.append(datagram, 4, 16);
    putAddress(answer, 0x0001, script.mappedAddressH != 0 ? script.mappedAddressH : fromH,
               script.mappedPort[test] != 0 ? script.mappedPort[test] : fromPortH);
    putAddress(answer, 0x0004, reply.addressH, reply.portH);
    putAddress(answer, 0x0005, changed.addressH, changed.portH);

    const sockaddr_in to = socketAddress(fromH, fromPortH);
    auto send = [&](const std::string& bytes) {
        sendto(reply.fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof(to));
    };
    if (script.staleAnswerId >= 0 && script.staleAnswerId <= 255) {
        // Same answer from the same socket with only the first id byte replaced, so it differs
        // from the real one only when the request's id starts with another byte.
        std::string stale = answer;
        stale[4] = static_cast<char>(script.staleAnswerId);
        send(stale);
    }
    send(answer);
}

UdpSink::UdpSink(uint16_t portH) {
    _fd = boundSocket(ScriptedStunServer::kAddress1H, portH, _port);
}

UdpSink::~UdpSink() {
    if (_fd >= 0)
        close(_fd);
}
