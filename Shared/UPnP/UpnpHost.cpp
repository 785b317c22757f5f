/*
 * Advertises devices over SSDP and answers searches for them through one UDP socket. Start opens
 * the socket and runs loop on its own thread; each pass sends the answers that are due, renews
 * announcements and hands received datagrams to onDatagram, which only queues its answers.
 * AddDevice, RemoveDevice and Stop work from the callers' threads and share the device list and
 * the queue with the loop under _mutex. send takes _sendMutex by itself, so where both are held
 * _mutex comes first. Start has to succeed before a device can be added.
 */
#include "UpnpHost.h"

#include "HttpResults.h"
#include "SsdpMessage.h"
#include "UpnpNetwork.h"
#include "VekPortC.h"
#include "VekTrace.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The loop does not work out the nearest deadline; it looks again after at most this long, which
// bounds how late a due answer or announcement is noticed while the loop is idle.
constexpr int kLongestWaitMilliSeconds = 100;

sockaddr_in socketAddress(const std::string& address, uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &result.sin_addr);
    return result;
}

std::string dotted(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return text;
}

std::string httpDate() {
    char text[64];
    const time_t now = time(nullptr);
    tm parts{};
    gmtime_r(&now, &parts);
    strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

// The address has to be one the listener can reach, so announcements pass that of the interface
// they leave by and answers the one the search arrived on.
std::string location(const std::string& address, uint16_t port) {
    return "http://" + address + ":" + std::to_string(port) + UpnpDeviceHost::kDescriptionPath;
}

}  // namespace

UpnpHost::UpnpHost() = default;

// A std::thread destroyed while still joinable ends the program; Stop joins it.
UpnpHost::~UpnpHost() { Stop(); }

int UpnpHost::Start() {
    if (_fd >= 0)
        return HttpResult::kInvalidState;
    // Non-blocking because the loop reads until recvmsg fails. On a blocking socket it would hang
    // there once the queue was empty and miss the wake pipe.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return HttpResult::kFailure;
    const int on = 1;
    const int ttl = kMulticastTtl;
    // SO_REUSEADDR lets other programs on this machine that set it too share the SSDP port;
    // SO_BROADCAST is needed before sendto accepts a broadcast address.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    // Delivers with each datagram the local address it came in on, which onDatagram needs for
    // LOCATION.
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on));
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
    // Lets listeners on this same machine hear the announcements as well.
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &on, sizeof(on));
    const sockaddr_in any = socketAddress("0.0.0.0", kSsdpPort);
    // The pipe is made only once bind has succeeded. On failure _fd is still -1, so Start can be
    // tried again.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) != 0 || pipe2(_wakePipe, O_CLOEXEC) != 0) {
        VEK_ERROR("SSDP could not bind port %d: %s", kSsdpPort, strerror(errno));
        close(fd);
        return HttpResult::kBindFailed;
    }
    // Set before the next two steps, since both joinGroups and the thread use it.
    _fd = fd;
    joinGroups();
    _thread = std::thread(&UpnpHost::loop, this);
    return HttpResult::kSuccess;
}

int UpnpHost::Stop() {
    std::vector<Entry> devices;
    {
        // Emptying the list first keeps the loop from announcing a device again after its bye-bye.
        // The bye-byes need the socket, so they go out before it is closed.
        std::lock_guard<std::mutex> lock(_mutex);
        devices.swap(_devices);
        _pending.clear();
    }
    for (Entry& entry : devices) {
        announce(*entry.device, false);
        entry.device->Stop();
    }
    // The byte makes poll return at once and the loop leave. Only after the join may the
    // descriptors be closed, as the thread still polls them until then.
    if (_thread.joinable()) {
        const char wake = 'x';
        (void)!write(_wakePipe[1], &wake, 1);
        _thread.join();
    }
    // Back to -1, so that a second Stop does nothing and Start works again.
    for (int* fd : {&_fd, &_wakePipe[0], &_wakePipe[1]}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    return HttpResult::kSuccess;
}

void UpnpHost::joinGroups() {
    for (const UpnpInterface& item : UpnpNetwork::ListInterfaces()) {
        if (!item.canMulticast)
            continue;
        // Membership is held per interface, so each one that can multicast needs its own request.
        ip_mreqn request{};
        inet_pton(AF_INET, kSsdpGroup, &request.imr_multiaddr);
        inet_pton(AF_INET, item.address.c_str(), &request.imr_address);
        request.imr_ifindex = static_cast<int>(item.index);
        // Joined already (EADDRINUSE) is the usual answer after the first pass.
        setsockopt(_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request));
    }
}

// Takes _mutex for the random source, so it must not be called with that lock held. With a lease
// of 1800 s, say, the result lies between 450000 and 900000 ms. The random share keeps devices
// from announcing in step.
uint32_t UpnpHost::announcementInterval() {
    const uint32_t halfLease = UpnpDeviceHost::kLeaseSeconds * 1000u / 2;
    std::uniform_int_distribution<uint32_t> share(0, UpnpDeviceHost::kLeaseSeconds * 1000u / 4);
    std::lock_guard<std::mutex> lock(_mutex);
    return halfLease - share(_random);
}

int UpnpHost::AddDevice(UpnpDeviceHost& device) {
    if (_fd < 0)
        return HttpResult::kInvalidState;
    {
        // The UUID has to be unique as well as the object, because RemoveDevice drops waiting
        // answers by UUID and would take those of a namesake too.
        std::lock_guard<std::mutex> lock(_mutex);
        for (const Entry& entry : _devices)
            if (entry.device == &device || entry.device->GetUuid() == device.GetUuid())
                return HttpResult::kInvalidState;
    }
    // Started before it is announced, since clients may fetch its LOCATION at once. If this fails,
    // nothing has been announced or listed.
    const int rc = device.Start();
    if (rc != HttpResult::kSuccess)
        return rc;
    announce(device, true);
    const uint32_t next = _Port_GetMilliSeconds() + announcementInterval();
    std::lock_guard<std::mutex> lock(_mutex);
    _devices.push_back({&device, next});
    return HttpResult::kSuccess;
}

int UpnpHost::RemoveDevice(UpnpDeviceHost& device) {
    {
        // The loop uses a device only while it holds _mutex and finds it in the list. Once the
        // entry is erased the thread no longer touches the device, and no alive message can follow
        // the bye-bye below.
        std::lock_guard<std::mutex> lock(_mutex);
        auto found = std::find_if(_devices.begin(), _devices.end(),
                                  [&device](const Entry& entry) { return entry.device == &device; });
        if (found == _devices.end())
            return HttpResult::kInvalidState;
        _devices.erase(found);
        _pending.erase(std::remove_if(_pending.begin(), _pending.end(),
                                      [&device](const PendingAnswer& answer) {
                                          return answer.uuid == device.GetUuid();
                                      }),
                       _pending.end());
    }
    announce(device, false);
    return device.Stop();
}

// Returns false for a device that is not listed and leaves `when` unchanged.
bool UpnpHost::NextAnnouncement(const UpnpDeviceHost& device, uint32_t& when) const {
    std::lock_guard<std::mutex> lock(_mutex);
    for (const Entry& entry : _devices)
        if (entry.device == &device) {
            when = entry.nextAnnouncement;
            return true;
        }
    return false;
}

void UpnpHost::send(const sockaddr_in& to, const std::string& datagram, const std::string& viaAddress) {
    // The multicast interface is a setting of the socket, not of one datagram. Setting it and
    // sending must be one step, or another thread could switch it in between and the datagram
    // would leave by the wrong interface.
    std::lock_guard<std::mutex> lock(_sendMutex);
    // Empty for search answers and broadcasts, where the multicast interface plays no part.
    if (!viaAddress.empty()) {
        in_addr via{};
        inet_pton(AF_INET, viaAddress.c_str(), &via);
        setsockopt(_fd, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof(via));
    }
    if (sendto(_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) < 0)
        VEK_DEBUG("SSDP datagram to %s (via %s) not sent: %s", dotted(to.sin_addr).c_str(), viaAddress.c_str(),
                  strerror(errno));
}

// Sends one datagram for each pair of usable interface and target: two interfaces and four targets
// make eight. The loop calls this holding _mutex, so it must not take that lock itself.
void UpnpHost::announce(UpnpDeviceHost& device, bool alive) {
    if (_fd < 0)
        return;
    const std::string group = std::string(kSsdpGroup) + ":" + std::to_string(kSsdpPort);
    for (const UpnpInterface& item : UpnpNetwork::ListInterfaces()) {
        if (item.address == "0.0.0.0" || (device.IsLocalOnly() && !item.loopback))
            continue;
        const bool broadcast = device.IsBroadcast() && !item.broadcast.empty();
        const sockaddr_in to = socketAddress(broadcast ? item.broadcast : kSsdpGroup, kSsdpPort);
        for (const auto& target : device.SsdpTargets()) {
            std::string datagram = "NOTIFY * HTTP/1.1\r\nHOST: " + group + "\r\n";
            // A bye-bye carries no lease, location or server, only which target goes away.
            if (alive)
                datagram += "CACHE-CONTROL: max-age=" + std::to_string(UpnpDeviceHost::kLeaseSeconds) +
                            "\r\nLOCATION: " + location(item.address, device.GetPort()) +
                            "\r\nSERVER: " + UpnpNetwork::ServerText() + "\r\n";
            datagram += "NT: " + target.first + "\r\nNTS: " + (alive ? "ssdp:alive" : "ssdp:byebye") +
                        "\r\nUSN: " + target.second + "\r\n\r\n";
            send(to, datagram, broadcast ? std::string() : item.address);
        }
    }
}

void UpnpHost::onDatagram(const std::string& bytes, const sockaddr_in& from, const std::string& arrivedOn) {
    SsdpMessage message;
    if (!SsdpParser::Parse(bytes.data(), bytes.size(), message) || !SsdpParser::IsValidSearch(message))
        return;
    const std::string source = dotted(from.sin_addr);
    const std::string st = message.headers.GetOr("ST");
    const int maxWait = std::min(SsdpParser::MaxWaitSeconds(message), kLongestSearchWaitSeconds);
    // Without a local address there is nothing to put in LOCATION, so the search is dropped.
    if (arrivedOn.empty() || arrivedOn == "0.0.0.0")
        return;
    const uint32_t now = _Port_GetMilliSeconds();
    std::lock_guard<std::mutex> lock(_mutex);
    for (const Entry& entry : _devices) {
        UpnpDeviceHost& device = *entry.device;
        if (device.IsLocalOnly() && !UpnpNetwork::IsOwnAddress(source)) {
            VEK_INFO("SSDP search from %s not answered: device %s is local only", source.c_str(),
                     device.GetUuid().c_str());
            continue;
        }
        for (const auto& target : device.SsdpTargets()) {
            // "ssdp:all" draws one answer per target, any other search only the exact match.
            if (st != "ssdp:all" && st != target.first)
                continue;
            // Ends the whole search, not just this device; answers already queued for it still go
            // out.
            if (_pending.size() >= kMaxPendingAnswers) {
                VEK_DEBUG("SSDP search from %s not answered: too many answers wait", source.c_str());
                return;
            }
            // Each answer draws its own delay, which spreads them out: an MX of 3 gives 0 to 3000
            // ms. The random source is covered by the lock taken above.
            std::uniform_int_distribution<uint32_t> delay(0, static_cast<uint32_t>(maxWait) * 1000u);
            const std::string datagram = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=" +
                                         std::to_string(UpnpDeviceHost::kLeaseSeconds) + "\r\nDATE: " + httpDate() +
                                         "\r\nEXT:\r\nLOCATION: " + location(arrivedOn, device.GetPort()) +
                                         "\r\nSERVER: " + UpnpNetwork::ServerText() + "\r\nST: " + target.first +
                                         "\r\nUSN: " + target.second + "\r\nContent-Length: 0\r\n\r\n";
            _pending.push_back({now + delay(_random), from, device.GetUuid(), datagram});
        }
    }
}

void UpnpHost::sendDueAnswers(uint32_t now) {
    std::vector<PendingAnswer> due;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Moves the answers still waiting to the front and the due ones to the back, each in their
        // old order. At 200, with deadlines 100, 250 and 180, 250 stays while 100 and 180 are
        // sent. A plain comparison would go wrong when the 32-bit millisecond count wraps, after
        // about 49.7 days.
        auto split = std::stable_partition(_pending.begin(), _pending.end(), [now](const PendingAnswer& answer) {
            return !_Port_DeadlineReached(answer.due, now);
        });
        due.assign(split, _pending.end());
        _pending.erase(split, _pending.end());
    }
    // Sent after the lock is released, so that callers are not held up by the socket.
    for (const PendingAnswer& answer : due)
        send(answer.to, answer.datagram, std::string());
}

void UpnpHost::loop() {
    for (;;) {
        const uint32_t now = _Port_GetMilliSeconds();
        sendDueAnswers(now);
        // Only collected here, so that joinGroups can run once and outside the lock. A device may
        // be removed meanwhile, so below the pointer is merely compared until it is found in the
        // list again.
        std::vector<UpnpDeviceHost*> toAnnounce;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            for (Entry& entry : _devices)
                if (_Port_DeadlineReached(entry.nextAnnouncement, now))
                    toAnnounce.push_back(entry.device);
        }
        if (!toAnnounce.empty())
            joinGroups();  // interfaces come and go between announcements
        for (UpnpDeviceHost* device : toAnnounce) {
            // Drawn before the lock is taken: announcementInterval locks the same non-recursive
            // mutex and would deadlock inside it.
            const uint32_t interval = announcementInterval();
            std::lock_guard<std::mutex> lock(_mutex);
            for (Entry& entry : _devices)
                if (entry.device == device) {
                    // Under the lock, so that a device being removed is not announced again.
                    announce(*device, true);
                    entry.nextAnnouncement = now + interval;
                }
        }

        pollfd fds[2] = {{_fd, POLLIN, 0}, {_wakePipe[0], POLLIN, 0}};
        const int n = poll(fds, 2, kLongestWaitMilliSeconds);
        if (n < 0 && errno != EINTR)
            return;
        // A timeout or an interrupting signal just starts the next pass.
        if (n <= 0)
            continue;
        // Any event on the pipe means Stop is waiting in join, so it goes before unread datagrams.
        if (fds[1].revents != 0)
            return;
        // Reads everything that has arrived before polling again; the error from an empty queue
        // ends it.
        for (;;) {
            // One byte more than allowed: a longer datagram is cut to the buffer's size, so a full
            // buffer shows it was too long and it is dropped below.
            char buffer[SsdpParser::kMaxDatagram + 1];
            char control[CMSG_SPACE(sizeof(in_pktinfo))];
            sockaddr_in from{};
            iovec io{buffer, sizeof(buffer)};
            // Built anew for each datagram, because recvmsg overwrites the name and control
            // lengths with what it received.
            msghdr header{};
            header.msg_name = &from;
            header.msg_namelen = sizeof(from);
            header.msg_iov = &io;
            header.msg_iovlen = 1;
            header.msg_control = control;
            header.msg_controllen = sizeof(control);
            const ssize_t got = recvmsg(_fd, &header, 0);
            if (got < 0)
                break;
            std::string arrivedOn;
            for (cmsghdr* item = CMSG_FIRSTHDR(&header); item; item = CMSG_NXTHDR(&header, item))
                if (item->cmsg_level == IPPROTO_IP && item->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info{};
                    // Copied out because the control data need not be aligned for the struct.
                    // ipi_spec_dst is the local address; for a multicast search, ipi_addr would be
                    // the group.
                    std::memcpy(&info, CMSG_DATA(item), sizeof(info));
                    arrivedOn = dotted(info.ipi_spec_dst);
                }
            if (static_cast<size_t>(got) <= SsdpParser::kMaxDatagram)
                onDatagram(std::string(buffer, static_cast<size_t>(got)), from, arrivedOn);
        }
    }
}
