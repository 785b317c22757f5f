#pragma once
// IPv4 socket helpers shared by every networking component: descriptors under
// one process-wide mutex, options, address texts, whole-buffer transfer,
// datagram waits, a cancellable connect with a time-out, and name resolution.
// Names ending in N take network byte order, in H host byte order.

#include <cstdint>
#include <map>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

// Lets a caller that is shutting down stop a blocking network call. The call
// polls MustAbort at least once per wait step.
class AbortCallback {
public:
    virtual ~AbortCallback();
    // The longest wait, in milliseconds, between two polls of MustAbort.
    virtual unsigned GetCheckIntervalInMilliSeconds();
    virtual bool MustAbort() = 0;
};

// Never aborts; for the calls that must not be cancelled.
class DummyCallback : public AbortCallback {
public:
    bool MustAbort() override;
};

// Serialises Socket and CloseSocket, so no descriptor is created while another
// is being closed. Lives from static initialisation to the end of the process.
extern std::mutex g_socketMutex;

class SocketUtilities {
public:
    // Same shapes as the system's connect, getaddrinfo and freeaddrinfo.
    typedef int (*ConnectFunction)(int, const struct sockaddr*, socklen_t);
    typedef int (*GetAddrInfoFunction)(const char*, const char*, const struct addrinfo*,
                                       struct addrinfo**);
    typedef void (*FreeAddrInfoFunction)(struct addrinfo*);

    // Wait step of ConnectWithTimeout; the callback is polled once per step.
    static constexpr int kConnectStepMilliSeconds = 5000;
    // Largest datagram part ReadDatagram keeps.
    static constexpr size_t kDatagramBufferSize = 1024;

    SocketUtilities() = delete;

    static bool Startup();
    static int Socket(int family, int type, int protocol);
    static int CloseSocket(int socket);

    static bool DisableSocketSigPipe(int socket);
    static bool SetSocketSendTimeoutInSeconds(int socket, int seconds);
    static bool SetSocketReceiveTimeoutInSeconds(int socket, int seconds);
    static bool SetSocketBlocking(int socket, bool blocking);

    static sockaddr_in GetSocketAddressN(uint32_t addressN, uint16_t portN);
    static sockaddr_in GetSocketAddressH(uint32_t addressH, uint16_t portH);
    static void InitializeSocketAddressN(sockaddr_in& address, uint32_t addressN, uint16_t portN);
    // "192.168.1.20"; false, text unchanged, when the address cannot be written.
    static bool GetAddressString(std::string& text, const in_addr& address);
    // "10.0.0.2:8080"
    static bool GetAddressAndPortString(std::string& text, const sockaddr_in& address);
    // "10.0.0.2:8080 socket=12"
    static bool GetAddressPortAndSocketString(std::string& text, const sockaddr_in& address,
                                              int socket);
    // "00:1B:63:0A:FF:01"; empty for a length of 0 or less.
    static void GetLinkLevelAddressString(std::string& text, const unsigned char* bytes, int length);

    // 0 once every byte is sent, -1 on failure.
    static int SendFull(int socket, const void* data, size_t length, int flags);
    // 0 once `length` bytes have arrived; -1 on failure, on time-out and when the
    // peer closes first. Each wait lasts at most the time that remains.
    static int RecvFull(int socket, void* buffer, size_t length, int flags,
                        unsigned long timeoutMilliSeconds);

    // One wait for the socket to become readable: 0 time-out, -1 error, positive
    // when ready, with both flags set from the outcome.
    static int SelectForRead(int socket, bool& readable, bool& exception,
                             unsigned long timeoutMilliSeconds);
    // One datagram (its first 1024 bytes); 0 or errno.
    static int ReadDatagram(int socket, std::string& data, sockaddr_in* sender);
    static int SelectForReadAndReadDatagram(int socket, unsigned long timeoutMilliSeconds,
                                            bool& timedOut, std::string& data,
                                            sockaddr_in* sender);

    // 0 once connected (the socket back in blocking mode), -1 otherwise. After a
    // failure the socket may stay non-blocking; the caller closes it.
    static int ConnectWithTimeout(int socket, const sockaddr_in* remoteAddr,
                                  AbortCallback* callback, unsigned long timeoutMilliSeconds,
                                  ConnectFunction connectFunction);
    // The deadline (on the millisecond clock) and abort callback of a
    // ConnectWithTimeout. They are published to its connect function, whose
    // shape is the system's connect, so that one doing more than connect
    // (vek_connect negotiating a proxy tunnel) keeps within the caller's limits.
    struct ConnectLimits {
        uint32_t deadline;
        AbortCallback* callback;  // null: nothing aborts
    };
    // The limits of the ConnectWithTimeout whose connect function is running on
    // this thread; null anywhere else.
    static const ConnectLimits* CurrentConnectLimits();
    // A connected TCP descriptor owned by the caller, or -1.
    static int TcpConnect(uint32_t addressN, uint16_t portN, int timeoutSeconds,
                          sockaddr_in& localAddress);
    // The socket's local address. With socket -1, first creates one (TCP for
    // protocol 6, UDP otherwise) bound to the local address and any free port.
    static bool GetSocketAndOrName(int& socket, int protocol, uint32_t localAddressN,
                                   sockaddr_in& name);

    // First IPv4 TCP address of a host, with the given port.
    static bool GetHostResolution(const char* host, uint16_t portH, sockaddr_in& address,
                                  GetAddrInfoFunction resolve, FreeAddrInfoFunction release);
    // Every IPv4 address of the host under a random key (network order values);
    // iterating the map in key order gives a random order.
    static bool GetRandomizedHostResolution(const char* host, uint16_t portH,
                                            std::map<int, int>& order);

    // ---- Probes of the local network ----
    // Hardware addresses are texts of upper-case two-digit hexadecimal bytes
    // joined by ":" (00:1B:63:0A:FF:01).
    // UDP port of the probe datagram; nothing is expected to listen there.
    static constexpr uint16_t kSubnetProbePortH = 1927;
    // Time allowed to the TCP connection of the address form of TestTcpConnection.
    static constexpr int kTestConnectionTimeoutSeconds = 30;

    // True when a TCP connection to the host (a name or dotted text) and port
    // succeeds within the time-out.
    static bool TestTcpConnection(const char* host, uint16_t portH,
                                  unsigned long timeoutMilliSeconds);
    // True when a TCP connection succeeds within 30 seconds; `localAddressN`
    // receives the local IPv4 address the connection used. Port 0 is false at once.
    static bool TestTcpConnection(uint32_t addressN, uint16_t portN, uint32_t& localAddressN);

    // The hardware-address text of the Ethernet interface that carries the
    // given local IPv4 address; false, text unchanged, when there is none.
    static bool GetLinkLevelAddressFromLocalIpAddress(std::string& text, const in_addr& address);

    // The local IPv4 address used toward the host, and that interface's
    // hardware-address text (unchanged when the interface has none). With the
    // network proxy on, only tells whether the host can be reached and leaves
    // both untouched.
    static bool GetLocalInterfaceToReachHost(uint32_t addressN, uint16_t destPortN,
                                             uint32_t& localAddressN, std::string& macAddress);
    // The same for a host given as dotted text or as a name; `destinationN`
    // receives the address that answered.
    static bool GetLocalInterfaceToReachHost(const char* host, uint16_t portH,
                                             uint32_t& destinationN, uint32_t& localAddressN,
                                             std::string& macAddress);

    // Whether the peer at `peerAddressN`, whose own interface has the hardware
    // address `peerMac`, is on this machine's link: true at once when the two
    // texts are equal; otherwise one "PING" datagram to the peer makes the
    // kernel resolve its hardware address, and the neighbour table decides
    // (the comparison is exact, case included).
    static bool IsMacOnSubnet(const std::string& ownMac, const std::string& peerMac,
                              uint32_t peerAddressN);

private:
    // Serialises IsMacOnSubnet, so two probes never interleave their send and
    // their look at the neighbour table. Taken before g_socketMutex, never
    // after. Lives from static initialisation to the end of the process.
    static std::mutex _socketUtilitiesLock;
};

// Owns one descriptor made by SocketUtilities::Socket and closes it the same way.
class ScopedSocket {
public:
    explicit ScopedSocket(int fd) : _fd(fd) {}
    ~ScopedSocket() {
        if (_fd >= 0)
            SocketUtilities::CloseSocket(_fd);
    }
    ScopedSocket(const ScopedSocket&) = delete;
    ScopedSocket& operator=(const ScopedSocket&) = delete;
    int Fd() const { return _fd; }

private:
    int _fd;
};
