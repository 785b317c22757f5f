// Cancellable connect with a time-out, TCP connect, local socket names and
// host name resolution.

#include "SocketUtils.h"

#include "SocketCalls.h"
#include "SocketUtilsWait.h"
#include "VekPortC.h"
#include "VekTrace.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using vek_socket_wait::waitForSocket;

// Opens IPv4 TCP connections under a deadline and turns host names into IPv4 addresses. TcpConnect
// creates a socket, hands it to ConnectWithTimeout, then has GetSocketAndOrName read the local
// address. ConnectWithTimeout makes the socket non-blocking, starts the connect, waits in steps,
// and restores blocking mode before it reports success. While the connect function runs, its
// deadline and callback are reachable through a per-thread pointer. The reason for a failed
// connect travels in errno, so it is saved ahead of traces and clean-up calls. Of the two
// resolutions, one yields the first address and the other a shuffled set.
AbortCallback::~AbortCallback() = default;

unsigned AbortCallback::GetCheckIntervalInMilliSeconds() { return 1000; }

bool DummyCallback::MustAbort() { return false; }

namespace {

// Reports a failure as -1 with errno set to `error`, whatever the traces did to it.
int failWith(int error) {
    errno = error;
    return -1;
}

// Back to blocking mode once connected; false (with its trace) when that fails.
bool restoreBlocking(int socket, const std::string& description) {
    if (SocketUtilities::SetSocketBlocking(socket, true))
        return true;
    // Saved before the trace, because ConnectWithTimeout returns -1 straight after this and its
    // caller reads errno.
    int error = errno;
    VEK_ERROR("ConnectWithTimeout(): Unable to restored blocking state for the socket ( %s )",
              description.c_str());
    errno = error;
    return false;
}

// Points at a local object of the ConnectWithTimeout running on this thread, and is null when no
// connect function is running. Being per thread, parallel connects do not see each other's limits.
thread_local const SocketUtilities::ConnectLimits* t_connectLimits = nullptr;

// Publishes a ConnectWithTimeout's limits while its connect function runs; a
// nested ConnectWithTimeout (the connect to a proxy) has its own for a while.
class ConnectLimitsScope {
public:
    // Keeps only the address of `limits`, so the object must outlive the scope. The former pointer
    // is remembered, which lets an inner connect put the outer one's limits back when it ends.
    explicit ConnectLimitsScope(const SocketUtilities::ConnectLimits& limits)
        : _previous(t_connectLimits) {
        t_connectLimits = &limits;
    }
    ~ConnectLimitsScope() { t_connectLimits = _previous; }
    // A copy would restore the previous pointer a second time, possibly while another scope is
    // active.
    ConnectLimitsScope(const ConnectLimitsScope&) = delete;
    ConnectLimitsScope& operator=(const ConnectLimitsScope&) = delete;

private:
    const SocketUtilities::ConnectLimits* _previous;
};

// The hints shared by both resolutions: IPv4, TCP, nothing else.
addrinfo ipv4TcpHints() {
    addrinfo hints;
    // getaddrinfo requires the hint fields that are not set here to be zero or null.
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    return hints;
}

}  // namespace

// The result is valid only until the connect function returns, so a caller must not keep it.
const SocketUtilities::ConnectLimits* SocketUtilities::CurrentConnectLimits() {
    return t_connectLimits;
}

// Returns 0 with the socket connected and blocking again, or -1 with errno set. The socket is
// never closed here, and most failures leave it non-blocking, so the caller decides what becomes
// of it.
int SocketUtilities::ConnectWithTimeout(int socket, const sockaddr_in* remoteAddr,
                                        AbortCallback* callback,
                                        unsigned long timeoutMilliSeconds,
                                        ConnectFunction connectFunction) {
    VEK_ASSERT(remoteAddr);
    if (!remoteAddr || !connectFunction)
        return failWith(EINVAL);
    const uint32_t start = _Port_GetMilliSeconds();
    // Unsigned arithmetic may wrap: a start of 4294967000 plus 1000 ms gives 704. The deadline
    // must therefore be tested with _Port_DeadlineReached and not with a plain comparison.
    const uint32_t deadline = start + static_cast<uint32_t>(timeoutMilliSeconds);
    std::string description;
    GetAddressPortAndSocketString(description, *remoteAddr, socket);
    const char* desc = description.c_str();

    if (!SetSocketBlocking(socket, false)) {
        int error = errno;
        VEK_ERROR("ConnectWithTimeout(): Unable to set non blocking state for the socket ( %s )",
                  desc);
        return failWith(error);
    }
    int connected;
    {
        // Declared before the scope so that it is destroyed after it. The block ends the
        // publication as soon as the connect function returns, before the wait loop starts.
        const ConnectLimits limits{deadline, callback};
        ConnectLimitsScope scope(limits);
        connected = connectFunction(socket, reinterpret_cast<const sockaddr*>(remoteAddr),
                                    sizeof(sockaddr_in));
    }
    if (connected == 0)
        return restoreBlocking(socket, description) ? 0 : -1;
    int error = errno;
    // These codes are taken as a connect still under way, whose outcome the loop below collects.
    // After EINTR the connect goes on in the background, so it is not called again.
    if (error != EAGAIN && error != EINPROGRESS && error != EINTR) {
        VEK_ERROR("ConnectWithTimeout(): Error %d in connect ( %s ) ", error, desc);
        return failWith(error);
    }

    for (;;) {
        // Checked before the deadline, so when both apply the caller gets ECANCELED and not
        // ETIMEDOUT. Both tests run once per step, so either can be noticed up to one step late.
        if (callback && callback->MustAbort()) {
            VEK_DEBUG("ConnectWithTimeout(): MustAbort() true ( %s )", desc);
            return failWith(ECANCELED);
        }
        if (_Port_DeadlineReached(deadline, _Port_GetMilliSeconds())) {
            VEK_ERROR("ConnectWithTimeout(): The timeout of %ds has expired ( %s )",
                      static_cast<int>(timeoutMilliSeconds / 1000), desc);
            return failWith(ETIMEDOUT);
        }
        short revents = 0;
        int ready = waitForSocket(socket, POLLIN | POLLOUT | POLLPRI, kConnectStepMilliSeconds,
                                  revents);
        if (ready < 0) {
            error = errno;
            VEK_ERROR("ConnectWithTimeout(): Error %d in select ( %s )", error, desc);
            return failWith(error);
        }
        if (ready == 0) {
            VEK_DEBUG("ConnectWithTimeout(): The step timeout expired: %ds",
                      kConnectStepMilliSeconds / 1000);
            continue;
        }
        // Both masks include POLLERR and POLLHUP, so a refused connect also lands here. Readiness
        // alone does not prove success; SO_ERROR tells the two apart.
        if (revents & (vek_socket_wait::kReadReady | vek_socket_wait::kWriteReady)) {
            int pending = 0;
            socklen_t length = sizeof(pending);
            int got = getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &length);
            error = errno;
            VEK_DEBUG("getsockopt(): socket=%d err=%d ret=%d", socket, pending, got);
            // A failure of getsockopt itself, reported with its own errno; `pending` holds the
            // connect's outcome only when the call succeeded.
            if (got != 0) {
                VEK_WARNING("is_connected: returnes false");
                VEK_ERROR("ConnectWithTimeout(): Connection failed ( %s )", desc);
                return failWith(error);
            }
            VEK_DEBUG("is_connected: err=%d", pending);
            // For a refused connect `pending` is ECONNREFUSED, which becomes the caller's errno;
            // zero means the connection is established.
            if (pending != 0) {
                VEK_ERROR("ConnectWithTimeout(): Connection failed ( %s )", desc);
                return failWith(pending);
            }
            if (!restoreBlocking(socket, description))
                return -1;
            VEK_INFO("ConnectWithTimeout(): Successfully connected ( %s ) ", desc);
            return 0;
        }
        // Reached when poll reported neither readable, writable, error nor hang-up, for example
        // POLLPRI alone.
        VEK_WARNING("Socket not ready for neither read or write socket=%d", socket);
        VEK_ERROR("ConnectWithTimeout(): Connection failed ( %s )", desc);
        return failWith(ECONNABORTED);
    }
}

// Address and port are in network byte order. The caller owns the returned descriptor; on -1
// nothing stays open. A timeoutSeconds of 5 becomes 5000 ms, with no abort callback.
int SocketUtilities::TcpConnect(uint32_t addressN, uint16_t portN, int timeoutSeconds,
                                sockaddr_in& localAddress) {
    int socket = Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket < 0) {
        VEK_ERROR("FATAL ERROR - Cannot create socket with error %ld", static_cast<long>(errno));
        return -1;
    }
    VEK_INFO("Created socket %d", socket);
    DisableSocketSigPipe(socket);
    sockaddr_in destination = GetSocketAddressN(addressN, portN);
    std::string destinationText;
    GetAddressAndPortString(destinationText, destination);
    VEK_INFO("Connecting to %s", destinationText.c_str());

    if (ConnectWithTimeout(socket, &destination, nullptr,
                           static_cast<unsigned long>(timeoutSeconds) * 1000UL, SocketCalls::Connect) != 0) {
        // Saved because the trace and CloseSocket may both change errno.
        int error = errno;
        VEK_ERROR("Connection to %s failed. Error: %ld", destinationText.c_str(),
                  static_cast<long>(error));
        CloseSocket(socket);
        return failWith(error);
    }
    // The socket exists already, so this only reads its name and fills localAddress. A failure
    // here skips the trace but still returns the connected socket.
    if (GetSocketAndOrName(socket, IPPROTO_TCP, 0, localAddress)) {
        std::string localText;
        GetAddressAndPortString(localText, localAddress);
        VEK_INFO("Connected to %s from %s", destinationText.c_str(), localText.c_str());
    }
    return socket;
}

// With `socket` at -1 it creates one, binds it to localAddressN and stores it in the caller's
// variable; otherwise protocol and localAddressN are ignored. A new descriptor stays there even
// when a later step fails, so the caller has to close it.
bool SocketUtilities::GetSocketAndOrName(int& socket, int protocol, uint32_t localAddressN,
                                         sockaddr_in& name) {
    if (socket == -1) {
        socket = Socket(AF_INET, protocol == IPPROTO_TCP ? SOCK_STREAM : SOCK_DGRAM, protocol);
        if (socket < 0) {
            VEK_ERROR("FATAL ERROR - Cannot create socket with error %d", errno);
            return false;
        }
        VEK_INFO("Created socket %d", socket);
        DisableSocketSigPipe(socket);
        // Port 0 lets the kernel pick a free port, which getsockname below then reveals.
        sockaddr_in local = GetSocketAddressN(localAddressN, 0);
        if (bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
            int error = errno;
            std::string localText;
            GetAddressString(localText, local.sin_addr);
            VEK_ERROR("FATAL ERROR - Cannot bind socket %d at address %s with error %ld", socket,
                      localText.c_str(), static_cast<long>(error));
            return false;
        }
    }
    socklen_t length = sizeof(name);
    memset(&name, 0, sizeof(name));
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&name), &length) != 0) {
        VEK_ERROR("FATAL ERROR - Getsockname for socket %d failed with error %d", socket, errno);
        return false;
    }
    std::string nameText;
    GetAddressAndPortString(nameText, name);
    VEK_INFO("Socket %d is bound to port %s", socket, nameText.c_str());
    return true;
}

// Uses the first result only. The address is all zero after a failure. `resolve` and `release`
// must match, since the list from one is freed by the other.
bool SocketUtilities::GetHostResolution(const char* host, uint16_t portH, sockaddr_in& address,
                                        GetAddrInfoFunction resolve,
                                        FreeAddrInfoFunction release) {
    static const char* const kName = "SocketUtilities::GetHostResolution()";
    memset(&address, 0, sizeof(address));
    const char* hostText = host ? host : "";
    addrinfo hints = ipv4TcpHints();
    char service[16];
    // The service goes in as decimal text, so 443 becomes "443" and comes back in sin_port in
    // network byte order.
    snprintf(service, sizeof(service), "%d", static_cast<int>(portH));
    addrinfo* list = nullptr;
    if (resolve(hostText, service, &hints, &list) != 0 || !list) {
        VEK_ERROR("%s Failed getaddrinfo remoteHost=%s", kName, hostText);
        if (list)
            release(list);
        return false;
    }
    // The copy below takes a whole sockaddr_in, so a shorter address would be read past its end.
    if (!list->ai_addr || list->ai_addrlen < sizeof(sockaddr_in)) {
        VEK_ERROR("%s Failed getAddrInfoFunction remoteHost=%s. The info is missing.", kName,
                  hostText);
        release(list);
        return false;
    }
    memcpy(&address, list->ai_addr, sizeof(address));
    release(list);
    return true;
}

// Adds to `order` without clearing it. True means the name was resolved, yet the map may gain
// nothing if no entry passes the filter.
bool SocketUtilities::GetRandomizedHostResolution(const char* host, uint16_t portH,
                                                  std::map<int, int>& order) {
    addrinfo hints = ipv4TcpHints();
    char service[16];
    snprintf(service, sizeof(service), "%d", static_cast<int>(portH));
    addrinfo* list = nullptr;
    if (SocketCalls::GetAddrInfo(host ? host : "", service, &hints, &list) != 0 || !list) {
        if (list)
            SocketCalls::FreeAddrInfo(list);
        return false;
    }
    srandom(_Port_GetMilliSeconds());
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        if (!entry->ai_addr || entry->ai_family != AF_INET ||
            entry->ai_addrlen < sizeof(sockaddr_in))
            continue;
        const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        // The map sorts by its random key, so walking it visits the addresses in shuffled order:
        // keys 900 and 17 put the second address first. random() stays within 31 bits and fits an
        // int. The value is the address in network byte order, without the port.
        order.emplace(static_cast<int>(random()), static_cast<int>(ipv4->sin_addr.s_addr));
    }
    SocketCalls::FreeAddrInfo(list);
    return true;
}
