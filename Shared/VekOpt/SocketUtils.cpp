// Descriptors, options, address texts, whole-buffer transfer and datagrams.

#include "SocketUtils.h"

#include "SocketUtilsWait.h"
#include "VekPortC.h"
#include "VekTrace.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

std::mutex g_socketMutex;

namespace vek_socket_wait {

// Returns what poll() does: positive when ready, 0 on time-out, -1 with errno set. `revents` is
// non-zero only with a positive result.
int waitForSocket(int fd, short events, unsigned long timeoutMilliSeconds, short& revents) {
    revents = 0;
    if (fd < 0) {
        // poll() would silently skip the entry and wait out the time.
        errno = EBADF;
        return -1;
    }
    const uint32_t start = _Port_GetMilliSeconds();
    for (;;) {
        unsigned long elapsed = _Port_GetMilliSeconds() - start;
        // Recomputed on each pass, so signals do not prolong the wait: with 1000 ms allowed and an
        // interruption after 300, the next poll gets 700. Once the time is used up it is 0, which
        // polls without blocking.
        unsigned long remaining = elapsed < timeoutMilliSeconds ? timeoutMilliSeconds - elapsed : 0;
        pollfd entry{fd, events, 0};
        // poll() takes an int and waits for ever on a negative one, hence the cap before the cast.
        int result = poll(&entry, 1, remaining > INT_MAX ? INT_MAX : static_cast<int>(remaining));
        if (result < 0 && errno == EINTR)
            continue;
        // poll() counts a descriptor that is not open as ready; it is turned into an error so that
        // callers don't go on to read from it.
        if (result > 0 && (entry.revents & POLLNVAL)) {
            errno = EBADF;
            return -1;
        }
        if (result > 0)
            revents = entry.revents;
        return result;
    }
}

}  // namespace vek_socket_wait

using vek_socket_wait::waitForSocket;

namespace {

// For both options the kernel takes a value of 0 seconds as no time-out at all.
bool setTimeoutOption(int socket, int option, int seconds) {
    timeval value{};
    value.tv_sec = seconds;
    value.tv_usec = 0;
    return setsockopt(socket, SOL_SOCKET, option, &value, sizeof(value)) == 0;
}

// Linux has no per-socket option against SIGPIPE: a write on a broken
// connection is made harmless by ignoring the signal, unless the program has
// installed a handler of its own. Our own sends also pass MSG_NOSIGNAL.
void ignoreSigPipeOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        // The signal's disposition belongs to the whole process, so it is replaced only while it
        // is still the default. The check runs once; a later change by the program is not looked
        // at again.
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            sigaction(SIGPIPE, &ignore, nullptr);
        }
    });
}

}  // namespace

bool SocketUtilities::Startup() { return true; }

int SocketUtilities::Socket(int family, int type, int protocol) {
    // The mutex is not recursive: a thread that already holds g_socketMutex must not call Socket
    // or CloseSocket.
    std::lock_guard<std::mutex> lock(g_socketMutex);
    return socket(family, type, protocol);
}

int SocketUtilities::CloseSocket(int socket) {
    std::lock_guard<std::mutex> lock(g_socketMutex);
    return close(socket);
}

bool SocketUtilities::DisableSocketSigPipe(int socket) {
    int type = 0;
    socklen_t length = sizeof(type);
    // The type itself is not used; the query makes the call fail for a descriptor that is not a
    // socket. What follows acts on the whole process, not on this socket.
    if (getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &length) != 0) {
        VEK_ERROR("Socket option error! Disabling SIGPIPE signal returned with error %d", errno);
        return false;
    }
    ignoreSigPipeOnce();
    return true;
}

bool SocketUtilities::SetSocketSendTimeoutInSeconds(int socket, int seconds) {
    VEK_DEBUG("Setting socket %d send timeout to %d seconds", socket, seconds);
    if (!setTimeoutOption(socket, SO_SNDTIMEO, seconds)) {
        VEK_ERROR("Failed to set SNDTIMEO option.");
        return false;
    }
    return true;
}

bool SocketUtilities::SetSocketReceiveTimeoutInSeconds(int socket, int seconds) {
    VEK_DEBUG("Setting socket %d receive timeout to %d seconds", socket, seconds);
    if (!setTimeoutOption(socket, SO_RCVTIMEO, seconds)) {
        VEK_ERROR("Failed to set RCVTIMEO option.");
        return false;
    }
    return true;
}

bool SocketUtilities::SetSocketBlocking(int socket, bool blocking) {
    // FIONBIO takes the opposite sense: 1 turns non-blocking mode on, 0 turns it off.
    int nonBlocking = blocking ? 0 : 1;
    return ioctl(socket, FIONBIO, &nonBlocking) == 0;
}

sockaddr_in SocketUtilities::GetSocketAddressN(uint32_t addressN, uint16_t portN) {
    sockaddr_in address;
    InitializeSocketAddressN(address, addressN, portN);
    return address;
}

sockaddr_in SocketUtilities::GetSocketAddressH(uint32_t addressH, uint16_t portH) {
    // Port 8080 is 0x1F90 and must lie in memory as the bytes 1F 90, whatever the byte order of
    // the machine.
    return GetSocketAddressN(htonl(addressH), htons(portH));
}

void SocketUtilities::InitializeSocketAddressN(sockaddr_in& address, uint32_t addressN,
                                               uint16_t portN) {
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = addressN;
    address.sin_port = portN;
}

bool SocketUtilities::GetAddressString(std::string& text, const in_addr& address) {
    char buffer[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &address, buffer, sizeof(buffer)))
        return false;
    text = buffer;
    return true;
}

bool SocketUtilities::GetAddressAndPortString(std::string& text, const sockaddr_in& address) {
    // Built in a local string so that `text` changes only on success. The longest port suffix,
    // ":65535", fits the buffer easily.
    std::string dotted;
    if (!GetAddressString(dotted, address.sin_addr))
        return false;
    char port[16];
    snprintf(port, sizeof(port), ":%u", static_cast<unsigned>(ntohs(address.sin_port)));
    text = dotted + port;
    return true;
}

bool SocketUtilities::GetAddressPortAndSocketString(std::string& text, const sockaddr_in& address,
                                                    int socket) {
    std::string addressAndPort;
    if (!GetAddressAndPortString(addressAndPort, address))
        return false;
    char suffix[32];
    snprintf(suffix, sizeof(suffix), " socket=%d", socket);
    text = addressAndPort + suffix;
    return true;
}

void SocketUtilities::GetLinkLevelAddressString(std::string& text, const unsigned char* bytes,
                                                int length) {
    text.clear();
    if (!bytes)
        return;
    for (int i = 0; i < length; ++i) {
        char hex[4];
        // Two digits and the terminator take 3 of the 4 bytes. The padding keeps a byte such as 0A
        // from shrinking to "A".
        snprintf(hex, sizeof(hex), "%02X", static_cast<unsigned>(bytes[i]));
        if (i > 0)
            text += ':';
        text += hex;
    }
}

// send() may accept only part of the data: if it takes 600 of 1000 bytes, the loop goes on from
// byte 600 with 400 left. After -1 some bytes may already have gone out, and how many is not
// reported. On a non-blocking socket a full send buffer counts as a failure.
int SocketUtilities::SendFull(int socket, const void* data, size_t length, int flags) {
    const char* next = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t sent = send(socket, next, length, flags | MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0) {
            VEK_ERROR("SendFull Socket error sending");
            return -1;
        }
        next += sent;
        length -= static_cast<size_t>(sent);
    }
    return 0;
}

int SocketUtilities::RecvFull(int socket, void* buffer, size_t length, int flags,
                              unsigned long timeoutMilliSeconds) {
    static const char* const kName = "SocketUtilities::RecvFull()";
    char* next = static_cast<char*>(buffer);
    const uint32_t start = _Port_GetMilliSeconds();
    while (length > 0) {
        // One time allowance covers the whole transfer: if the first part arrives after 2000 of
        // 5000 ms, the next wait gets at most 3000.
        unsigned long elapsed = _Port_GetMilliSeconds() - start;
        short revents = 0;
        // The test keeps the unsigned subtraction from wrapping to a huge wait. When the two are
        // equal the wait is 0 ms, which still picks up data that has already arrived; so does a
        // time-out of 0.
        int ready = elapsed > timeoutMilliSeconds
                        ? 0
                        : waitForSocket(socket, POLLIN, timeoutMilliSeconds - elapsed, revents);
        if (ready == 0) {
            VEK_ERROR("%s: Timeout", kName);
            return -1;
        }
        ssize_t received = ready < 0 ? -1 : recv(socket, next, length, flags);
        // Readiness does not guarantee that recv() delivers, so these two errors lead to another
        // wait within the remaining time. Requiring `ready > 0` keeps a failed wait, which skipped
        // recv(), from being retried.
        if (received < 0 && ready > 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (received < 0) {
            VEK_ERROR("%s: Error receiving", kName);
            return -1;
        }
        if (received == 0) {
            // Nothing more can arrive: waiting out the time-out would only delay the failure.
            VEK_ERROR("%s: Peer closed the connection", kName);
            return -1;
        }
        next += received;
        length -= static_cast<size_t>(received);
    }
    return 0;
}

int SocketUtilities::SelectForRead(int socket, bool& readable, bool& exception,
                                   unsigned long timeoutMilliSeconds) {
    short revents = 0;
    int result = waitForSocket(socket, POLLIN | POLLPRI, timeoutMilliSeconds, revents);
    // After a time-out or an error `revents` is 0, so both flags come out false and only the
    // result tells the two apart.
    readable = (revents & vek_socket_wait::kReadReady) != 0;
    exception = (revents & vek_socket_wait::kException) != 0;
    return result;
}

int SocketUtilities::ReadDatagram(int socket, std::string& data, sockaddr_in* sender) {
    data.clear();
    if (sender)
        memset(sender, 0, sizeof(*sender));
    // A longer datagram is cut: of 1500 bytes the first 1024 are kept and the kernel drops the
    // rest, so the next call starts with the next datagram.
    char buffer[kDatagramBufferSize];
    sockaddr_storage from{};
    socklen_t fromLength = sizeof(from);
    ssize_t received =
        recvfrom(socket, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (received < 0) {
        // Saved before tracing, which could overwrite errno.
        int error = errno;
        VEK_ERROR("Error reported in recvfrom(): %d", error);
        return error;
    }
    // An empty datagram is valid: it gives 0 with empty data, unlike recv() on a stream, where 0
    // means the peer has closed.
    data.assign(buffer, static_cast<size_t>(received));
    // The kernel reports the address's full length, which may exceed a sockaddr_in, so the copy is
    // limited to the smaller of the two.
    if (sender)
        memcpy(sender, &from, fromLength < sizeof(*sender) ? fromLength : sizeof(*sender));
    return 0;
}

int SocketUtilities::SelectForReadAndReadDatagram(int socket, unsigned long timeoutMilliSeconds,
                                                  bool& timedOut, std::string& data,
                                                  sockaddr_in* sender) {
    timedOut = false;
    data.clear();
    if (sender)
        memset(sender, 0, sizeof(*sender));
    bool readable = false;
    bool exception = false;
    int result = SelectForRead(socket, readable, exception, timeoutMilliSeconds);
    if (result == 0) {
        // A time-out also returns 0, so callers must look at `timedOut` before taking empty data
        // for an empty datagram.
        timedOut = true;
        return 0;
    }
    if (result < 0) {
        int error = errno;
        VEK_ERROR("Error at select(): %d", error);
        return error;
    }
    if (exception) {
        int error = errno;
        VEK_ERROR("Exception reported in select(): %d", error);
        return error;
    }
    if (readable)
        return ReadDatagram(socket, data, sender);
    // Reached when the wait reported an event that set neither flag. The -1 is no errno value,
    // which keeps this case distinct from the system's errors.
    VEK_WARNING("Weird case when waiting for RdV message");
    return -1;
}
