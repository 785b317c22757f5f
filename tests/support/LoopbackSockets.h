#pragma once
// Real TCP sockets on 127.0.0.1 for tests: a listener on a port the system
// chose, a connected pair, a scripted server that runs a function on each
// connection in its own thread, and exact reads and writes with time-outs.

#include <atomic>
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <thread>

// A listening socket on 127.0.0.1, port chosen by the system. With a receive
// buffer size, accepted connections get that small a buffer from the start
// (the window a peer may fill is fixed at the handshake), so a peer that
// does not read stalls the sender after a few kilobytes.
class LoopbackListener {
public:
    explicit LoopbackListener(int backlog = 16, int receiveBufferBytes = 0);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int Fd() const { return _fd; }
    uint16_t Port() const { return _port; }
    // An accepted connection, or -1 when none arrives in time.
    int Accept(int timeoutMilliSeconds);

private:
    int _fd = -1;
    uint16_t _port = 0;
};

// A port on 127.0.0.1 where nothing listens, and nothing will while the
// object lives: it holds the port bound without listening, so connections to
// it are refused and no other test's server can take it.
class ClosedLoopbackPort {
public:
    ClosedLoopbackPort();
    ~ClosedLoopbackPort();
    ClosedLoopbackPort(const ClosedLoopbackPort&) = delete;
    ClosedLoopbackPort& operator=(const ClosedLoopbackPort&) = delete;

    uint16_t Port() const { return _port; }

private:
    int _fd = -1;
    uint16_t _port = 0;
};

// Two ends of one loopback TCP connection, closed with the object unless
// released; the server end's receive buffer as LoopbackListener's.
struct LoopbackPair {
    explicit LoopbackPair(int serverReceiveBufferBytes = 0);
    ~LoopbackPair();
    LoopbackPair(const LoopbackPair&) = delete;
    LoopbackPair& operator=(const LoopbackPair&) = delete;

    bool Valid() const { return client >= 0 && server >= 0; }
    int client = -1;
    int server = -1;
};

// Accepts up to `connections` connections one after another and runs
// `session` on each in the server's thread; the connection is closed when the
// session returns. The destructor waits for the thread.
class LoopbackServer {
public:
    using Session = std::function<void(int fd)>;

    explicit LoopbackServer(Session session, int connections = 1);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    uint16_t Port() const { return _listener.Port(); }
    // Waits until every session has ended (or the server gave up waiting).
    void Join();

private:
    LoopbackListener _listener;
    Session _session;
    int _connections;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

// Sends every byte; false on failure.
bool SendAllBytes(int fd, const std::string& bytes);
// Reads exactly `count` bytes within the time; false (with what arrived) otherwise.
bool ReadExactly(int fd, size_t count, std::string& bytes, int timeoutMilliSeconds = 5000);
// Everything until the peer closes, or until the time passes.
std::string ReadUntilClosed(int fd, int timeoutMilliSeconds = 5000);
// A socket address for 127.0.0.1:port.
sockaddr_in LoopbackAddress(uint16_t port);
// Connects a new blocking socket to 127.0.0.1:port; -1 on failure.
int ConnectLoopback(uint16_t port);
// Sends the bytes on a new connection to address:port (IPv4) and returns all
// that comes back until the peer closes ("(no connection)" when it cannot connect).
std::string ExchangeWith(const std::string& address, uint16_t port, const std::string& request,
                         int timeoutMilliSeconds = 20000);
// Text of bytes as upper-case hexadecimal pairs joined by spaces, for messages.
std::string HexBytes(const std::string& bytes);

// Raises the process's soft descriptor limit to at least `wanted` (never past
// the hard limit) or lowers it to exactly `wanted` when `lower` is set, and
// puts the old limit back at the end. Applied() is false when the hard limit
// does not allow it.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t wanted, bool lower = false);
    ~DescriptorLimit();
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

    bool Applied() const { return _applied; }

private:
    rlimit _old{};
    bool _applied = false;
};

// The highest descriptor open in this process (0 when none is), looked for
// below `below`: tests that lower their limit to a little above it.
int HighestOpenDescriptor(int below = 65536);

// Moves `fd` to the lowest free descriptor at or above `floor` (close-on-exec)
// and closes the original; the new descriptor, or -1 with `fd` closed.
int MoveDescriptorUp(int fd, int floor);
