// One RTM_GETNEIGH dump over a netlink socket of the calling thread's network
// namespace. The descriptor is made and closed through SocketUtilities, like
// every other socket, so callers that hold their own lock keep the usual lock
// order toward the socket mutex.

#include "SocketUtilsNeighbourTable.h"

#include "SocketUtils.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace vek_neighbour_table {

namespace {

// The kernel answers a dump at once; this only bounds a kernel that does not.
constexpr int kReceiveTimeoutSeconds = 2;
// Larger than any single netlink message the kernel sends in a dump.
constexpr size_t kReceiveBufferSize = 64 * 1024;

uint32_t nextSequence() {
    static std::atomic<uint32_t> sequence{1};
    return sequence++;
}

bool sendDumpRequest(int fd, uint32_t sequence) {
    struct {
        nlmsghdr header;
        ndmsg body;
    } request;
    memset(&request, 0, sizeof(request));
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    request.header.nlmsg_type = RTM_GETNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    request.body.ndm_family = AF_INET;
    sockaddr_nl kernel;
    memset(&kernel, 0, sizeof(kernel));
    kernel.nl_family = AF_NETLINK;
    ssize_t sent = sendto(fd, &request, request.header.nlmsg_len, 0,
                          reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel));
    return sent == static_cast<ssize_t>(request.header.nlmsg_len);
}

// Adds the entry when it is IPv4 and carries a destination and a 6-byte
// hardware address.
void addEntry(const nlmsghdr* header, std::vector<Neighbour>& entries) {
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg)))
        return;
    const auto* body = static_cast<const ndmsg*>(NLMSG_DATA(header));
    if (body->ndm_family != AF_INET)
        return;
    Neighbour entry;
    bool haveAddress = false;
    bool haveHardware = false;
    int remaining = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg)));
    const auto* attribute = reinterpret_cast<const rtattr*>(
        reinterpret_cast<const char*>(body) + NLMSG_ALIGN(sizeof(ndmsg)));
    for (; RTA_OK(attribute, remaining); attribute = RTA_NEXT(attribute, remaining)) {
        const size_t payload = RTA_PAYLOAD(attribute);
        if (attribute->rta_type == NDA_DST && payload == sizeof(entry.addressN)) {
            memcpy(&entry.addressN, RTA_DATA(attribute), sizeof(entry.addressN));
            haveAddress = true;
        } else if (attribute->rta_type == NDA_LLADDR && payload == entry.hardware.size()) {
            memcpy(entry.hardware.data(), RTA_DATA(attribute), entry.hardware.size());
            haveHardware = true;
        }
    }
    if (haveAddress && haveHardware)
        entries.push_back(entry);
}

}  // namespace

ReadResult ReadNeighbourTable(std::vector<Neighbour>& entries) {
    entries.clear();
    ScopedSocket socket(
        SocketUtilities::Socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (socket.Fd() < 0)
        return ReadResult::kRequestFailed;
    timeval timeout{};
    timeout.tv_sec = kReceiveTimeoutSeconds;
    setsockopt(socket.Fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    const uint32_t sequence = nextSequence();
    if (!sendDumpRequest(socket.Fd(), sequence))
        return ReadResult::kRequestFailed;

    // nlmsghdr wants 4-byte alignment; the buffer is made of 8-byte words.
    std::vector<uint64_t> storage(kReceiveBufferSize / sizeof(uint64_t));
    char* const buffer = reinterpret_cast<char*>(storage.data());
    for (;;) {
        sockaddr_nl sender;
        memset(&sender, 0, sizeof(sender));
        iovec part{buffer, kReceiveBufferSize};
        msghdr message;
        memset(&message, 0, sizeof(message));
        message.msg_name = &sender;
        message.msg_namelen = sizeof(sender);
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        ssize_t received = recvmsg(socket.Fd(), &message, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0 || (message.msg_flags & MSG_TRUNC))
            return ReadResult::kReadFailed;
        // Only the kernel (port 0) answers a dump; anything else is not ours.
        if (sender.nl_pid != 0)
            continue;
        int remaining = static_cast<int>(received);
        for (const auto* header = reinterpret_cast<const nlmsghdr*>(buffer);
             NLMSG_OK(header, remaining); header = NLMSG_NEXT(header, remaining)) {
            if (header->nlmsg_seq != sequence)
                continue;
            if (header->nlmsg_type == NLMSG_DONE)
                return ReadResult::kOk;
            if (header->nlmsg_type == NLMSG_ERROR)
                return ReadResult::kReadFailed;
            if (header->nlmsg_type == RTM_NEWNEIGH)
                addEntry(header, entries);
        }
    }
}

}  // namespace vek_neighbour_table
