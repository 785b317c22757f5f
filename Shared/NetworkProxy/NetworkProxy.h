#pragma once
// Proxy-aware replacements of the socket calls. With the network proxy off
// they are the system calls. With it on, vek_getaddrinfo answers every name
// with a fake address from the resolution table, without any local lookup,
// and vek_connect connects to the configured proxy instead and asks it, by
// SOCKS5 or by an HTTP proxy's CONNECT method, to open the connection to the
// named host. Settings are read from the installed configuration
// (SharedConfiguration.h) on every call.

#include "ResolutionTable.h"

#include <cstdint>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <vector>

class AbortCallback;

int vek_connect(int socket, const struct sockaddr* address, socklen_t length);
int vek_getaddrinfo(const char* host, const char* service, const struct addrinfo* hints,
                    struct addrinfo** result);
void vek_freeaddrinfo(struct addrinfo* result);
// With the proxy on, the entry lives in storage shared by all callers and is
// overwritten by the next call, like the system call's.
struct hostent* vek_gethostbyname(const char* name);

// The plain system calls, for the steps that must not go through the proxy:
// reaching the proxy itself and resolving its name.
int noproxy_connect(int socket, const struct sockaddr* address, socklen_t length);
int noproxy_getaddrinfo(const char* host, const char* service, const struct addrinfo* hints,
                        struct addrinfo** result);
void noproxy_freeaddrinfo(struct addrinfo* result);
struct hostent* noproxy_gethostbyname(const char* name);

// The destination of a tunnel.
struct HostAddress {
    enum Kind : int { kAddress = 0, kHostName = 1 };

    sockaddr_in address{};  // IPv4 address and port, network byte order
    std::string hostName;
    int kind = kAddress;
    unsigned port = 0;      // host byte order
};

// What bounds one tunnel set-up, from reaching the proxy to the end of its
// answer: a deadline on the millisecond clock, and an abort callback (or
// none) polled at least once per its check interval.
struct TunnelLimits {
    // The bound when the caller gave none (vek_connect called directly):
    // reaching the proxy and one wait for its answer.
    static constexpr unsigned long kDefaultMilliSeconds = 15000;

    // The limits of the ConnectWithTimeout that called vek_connect on this
    // thread; otherwise kDefaultMilliSeconds from now, with no callback.
    static TunnelLimits ForThisConnect();
    // Milliseconds left before the deadline; 0 once it has passed.
    unsigned long Remaining() const;

    uint32_t deadline;
    AbortCallback* callback;
};

class NetworkProxy {
public:
    // Longest wait for one answer of the proxy (within the tunnel's limits).
    static constexpr unsigned long kReplyTimeoutMilliSeconds = 10000;
    // SOCKS5 length fields are one byte.
    static constexpr size_t kMaxSocks5FieldLength = 255;
    // A CONNECT answer longer than this is not an HTTP proxy's answer.
    static constexpr size_t kMaxHttpResponseLength = 16384;

    NetworkProxy() = delete;

    // Makes vek_connect, vek_getaddrinfo and vek_freeaddrinfo the socket
    // utilities' calls (SocketCalls.h); start-up does it once.
    static void InstallSocketCalls();

    // Both exchanges run on a socket already connected to the proxy: 0 when
    // the tunnel is open, -1 otherwise, with errno ETIMEDOUT when the limits'
    // deadline or one answer's wait passed, ECANCELED when the callback
    // aborted, and ECONNREFUSED for any other failure. Neither reads a byte
    // past the proxy's answer, so a destination that speaks first keeps its
    // first bytes.
    static int Socks5Connect(int socket, const HostAddress& destination,
                             const std::string& username, const std::string& password,
                             const TunnelLimits& limits = TunnelLimits::ForThisConnect());
    static int HttpTunnelConnect(int socket, const HostAddress& destination,
                                 const std::string& username, const std::string& password,
                                 const TunnelLimits& limits = TunnelLimits::ForThisConnect());
    // 0 when the status line reports 200, -1 otherwise.
    static int CheckHttpResponse(const std::string& response);

    // SOCKS5 messages.
    static std::vector<uint8_t> Socsk5CreateInitRequest(const std::string& username);
    static std::vector<uint8_t> Socks5CreateUserPasswordAuthRequest(const std::string& username,
                                                                    const std::string& password);
    static std::vector<uint8_t> Socks5CreateConnectRequest(const HostAddress& destination);
    static bool ValidateSocks5Request(const HostAddress& destination, const std::string& username,
                                      const std::string& password);
    static void GetSocks5ErrorMessage(int code, std::string& text);

    // The CONNECT request, and the same with the credentials hidden for traces.
    static std::string CreateHttpConnectRequest(const HostAddress& destination,
                                                const std::string& username,
                                                const std::string& password, bool forTrace);
};
