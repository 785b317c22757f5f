// Socket helpers over real loopback sockets.

#include "CountingAbort.h"
#include "ExpectAssertion.h"
#include "LoopbackSockets.h"
#include "ServiceProcess.h"
#include "SocketUtils.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Exercises the SocketUtilities functions over real loopback connections and judges each by its
// return value, its out parameters, the lines it traces and often the time it takes. Tests set up
// a peer first, then start a TraceCapture before the call whose trace they check. An upper bound
// on elapsed time shows that a call ended early; a lower bound shows that it really waited. Name
// lookup is scripted through static fields, which must be set before each call, and one test
// changes the descriptor limit of the whole process and puts it back.
long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

sockaddr_in loopback(uint16_t portH, uint32_t addressH = INADDR_LOOPBACK) {
    return SocketUtilities::GetSocketAddressH(addressH, portH);
}

// Owns a descriptor for the length of a test.
struct Fd {
    explicit Fd(int value) : fd(value) {}
    ~Fd() {
        // A negative value is what a failed socket or accept call returns, so there is nothing to
        // close. Give each descriptor one owner: a second Fd on the same number would close it
        // twice.
        if (fd >= 0)
            close(fd);
    }
    int fd;
};

int tcpSocket() { return SocketUtilities::Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP); }

// Needs an open descriptor: on a bad one F_GETFL returns -1, which has every bit set and would
// read as non-blocking.
bool isNonBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// A loopback port whose connects stay "in progress": a listener whose accept
// queue is full drops further SYNs, as an unreachable host would.
class UnansweredTarget {
public:
    // Nothing accepts on _listener, so each finished connection stays in its queue until no more
    // fit. The loop makes up to eight connects and stops at the first that gets no answer.
    UnansweredTarget() : _listener(0) {
        for (int i = 0; i < 8; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in address = loopback(_listener.Port());
            // The result is ignored because a non-blocking connect normally reports "in progress";
            // the poll below tells how it went.
            connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            // Stored before the poll, so the destructor also closes the hanging one after the
            // early return.
            _fillers.push_back(fd);
            pollfd entry{fd, POLLOUT, 0};
            // Zero means 500 ms passed with neither success nor error. A refused connect would
            // wake the poll with an error flag, so it isn't mistaken for a hanging one.
            if (poll(&entry, 1, 500) == 0) {
                _ready = true;  // this one hangs: so will the next
                return;
            }
        }
    }
    ~UnansweredTarget() {
        for (int fd : _fillers)
            close(fd);
    }
    // False when all eight connects were answered. Tests assert it first, since otherwise their
    // own connect could succeed at once and the timing checks would mean nothing.
    bool Ready() const { return _ready; }
    uint16_t Port() const { return _listener.Port(); }

private:
    LoopbackListener _listener;
    std::vector<int> _fillers;
    bool _ready = false;
};

TEST(SocketUtilsTest, AddressTexts) {
    std::string text;
    sockaddr_in address = SocketUtilities::GetSocketAddressH(0x0A000002, 8080);  // 10.0.0.2
    ASSERT_TRUE(SocketUtilities::GetAddressPortAndSocketString(text, address, 12));
    EXPECT_EQ("10.0.0.2:8080 socket=12", text);
    ASSERT_TRUE(SocketUtilities::GetAddressAndPortString(text, address));
    EXPECT_EQ("10.0.0.2:8080", text);
    ASSERT_TRUE(SocketUtilities::GetAddressString(text, address.sin_addr));
    EXPECT_EQ("10.0.0.2", text);

    sockaddr_in fromN = SocketUtilities::GetSocketAddressN(htonl(0x0A000002), htons(8080));
    // Compares every byte of the structure, so both builders must also fill the sin_zero padding
    // alike.
    EXPECT_EQ(0, memcmp(&address, &fromN, sizeof(address)));
    EXPECT_EQ(AF_INET, address.sin_family);
    // The OR is zero only if both the first and the last padding byte are zero.
    EXPECT_EQ(0, address.sin_zero[0] | address.sin_zero[7]);

    const unsigned char mac[] = {0x00, 0x1B, 0x63, 0x0A, 0xFF, 0x01};
    SocketUtilities::GetLinkLevelAddressString(text, mac, 6);
    EXPECT_EQ("00:1B:63:0A:FF:01", text);
    // Text still holds the previous address here, so a length of zero must clear it, not just
    // append nothing.
    SocketUtilities::GetLinkLevelAddressString(text, mac, 0);
    EXPECT_EQ("", text);
}

TEST(SocketUtilsTest, ConnectWithTimeoutOutcomes) {
    LoopbackListener listener;
    ClosedLoopbackPort closedPort;
    struct Case {
        const char* name;
        uint16_t port;
        int expected;
        const char* trace;
        unsigned level;
    };
    const Case cases[] = {
        {"listening", listener.Port(), 0, "ConnectWithTimeout(): Successfully connected ( 127.0.0.1:", 1},
        {"closed port", closedPort.Port(), -1, "ConnectWithTimeout(): Connection failed ( 127.0.0.1:", 3},
    };
    for (const Case& c : cases) {
        TraceCapture capture;
        Fd socket(tcpSocket());
        sockaddr_in target = loopback(c.port);
        const auto start = Clock::now();
        // The socket function connect is passed in as an argument; the null before the time-out
        // stands for "no abort callback".
        EXPECT_EQ(c.expected, SocketUtilities::ConnectWithTimeout(socket.fd, &target, nullptr, 5000,
                                                                  connect))
            << c.name;
        // One step lasts 5 seconds, the same as the whole time-out here, so 2 seconds can only be
        // met by reacting to the connection's outcome.
        EXPECT_LT(msSince(start), 2000) << c.name << ": ends early, not after a whole step";
        EXPECT_TRUE(capture.Contains(c.trace, static_cast<int>(c.level))) << capture.Dump();
        if (c.expected == 0) {
            EXPECT_FALSE(isNonBlocking(socket.fd)) << "blocking mode restored";
        }
    }
}

TEST(SocketUtilsTest, ConnectWithTimeoutRejectsMissingAddress) {
    // Must exist before the call, so that the assertion is expected when it fires. The call then
    // has to return -1 instead of using the null address.
    ExpectAssertion expectedAssertion("<remoteAddr>");
    TraceCapture capture;
    Fd socket(tcpSocket());
    EXPECT_EQ(-1, SocketUtilities::ConnectWithTimeout(socket.fd, nullptr, nullptr, 1000, connect));
    EXPECT_TRUE(capture.Contains("Assertion failure <remoteAddr>", 3));
}

TEST(SocketUtilsTest, ConnectAbortedBeforeTheFirstStep) {
    UnansweredTarget target;
    ASSERT_TRUE(target.Ready());
    TraceCapture capture;
    Fd socket(tcpSocket());
    sockaddr_in address = loopback(target.Port());
    // The argument is the poll that first answers true: with 1 the very first poll aborts, before
    // any waiting.
    CountingAbort abort(1);
    const auto start = Clock::now();
    EXPECT_EQ(-1, SocketUtilities::ConnectWithTimeout(socket.fd, &address, &abort, 60000, connect));
    EXPECT_LT(msSince(start), 3000);  // well inside the first 5-second step
    EXPECT_TRUE(capture.Contains("ConnectWithTimeout(): MustAbort() true ( 127.0.0.1:", 0));
}

// The callback is polled once per 5-second step, so these two take one step each.
TEST(SocketUtilsTest, ConnectAbortedAfterTheCurrentStep) {
    UnansweredTarget target;
    ASSERT_TRUE(target.Ready());
    TraceCapture capture;
    Fd socket(tcpSocket());
    sockaddr_in address = loopback(target.Port());
    CountingAbort abort(2);  // turns true while the first step waits
    const auto start = Clock::now();
    EXPECT_EQ(-1, SocketUtilities::ConnectWithTimeout(socket.fd, &address, &abort, 60000, connect));
    const long elapsed = msSince(start);
    // One poll before the step, answered false, and one after it, answered true.
    EXPECT_EQ(2, abort.Polls());
    // The step is 5 seconds; 4500 leaves room for timer inaccuracy. The upper bound stays far
    // below the 60-second time-out, so only the abort can have ended the call.
    EXPECT_GE(elapsed, 4500);
    EXPECT_LT(elapsed, 15000);
    EXPECT_EQ(1u, capture.Count("ConnectWithTimeout(): The step timeout expired: 5s", 0));
    EXPECT_TRUE(capture.Contains("ConnectWithTimeout(): MustAbort() true", 0)) << capture.Dump();
}

TEST(SocketUtilsTest, ConnectTimeOutAfterWholeSteps) {
    UnansweredTarget target;
    ASSERT_TRUE(target.Ready());
    TraceCapture capture;
    Fd socket(tcpSocket());
    sockaddr_in address = loopback(target.Port());
    DummyCallback never;
    // The time-out equals exactly one 5-second step, so a single step uses it up: one step line,
    // then the line for the whole time-out.
    EXPECT_EQ(-1, SocketUtilities::ConnectWithTimeout(socket.fd, &address, &never, 5000, connect));
    EXPECT_EQ(1u, capture.Count("ConnectWithTimeout(): The step timeout expired: 5s", 0));
    EXPECT_TRUE(capture.Contains("ConnectWithTimeout(): The timeout of 5s has expired ( 127.0.0.1:", 3))
        << capture.Dump();
}

TEST(SocketUtilsTest, RecvFullOutcomes) {
    struct Case {
        const char* name;
        std::string sent;
        bool closeAfter;
        unsigned long timeout;
        int expected;
        const char* trace;
    };
    const Case cases[] = {
        {"all eight bytes", "12345678", false, 5000, 0, nullptr},
        // Fails at once, long before its time-out.
        {"four then closed", "1234", true, 60000, -1, "SocketUtilities::RecvFull(): Peer closed the connection"},
        {"four then silence", "1234", false, 300, -1, "SocketUtilities::RecvFull(): Timeout"},
    };
    for (const Case& c : cases) {
        LoopbackPair pair;
        ASSERT_TRUE(pair.Valid());
        TraceCapture capture;
        // SendFull and RecvFull return 0 once everything is transferred, not a byte count.
        ASSERT_EQ(0, SocketUtilities::SendFull(pair.server, c.sent.data(), c.sent.size(), 0));
        // Ends only the sending direction: the client still gets the four bytes and then end of
        // stream. The descriptor itself stays open and remains the pair's.
        if (c.closeAfter)
            shutdown(pair.server, SHUT_WR);
        char buffer[8] = {};
        const auto start = Clock::now();
        EXPECT_EQ(c.expected, SocketUtilities::RecvFull(pair.client, buffer, 8, 0, c.timeout)) << c.name;
        // Shared by all rows, but it matters most for the closed peer, whose own time-out is 60
        // seconds.
        EXPECT_LT(msSince(start), 5000) << c.name;
        // A null trace marks the row that succeeds, the only one whose buffer must be complete.
        if (c.trace) {
            EXPECT_TRUE(capture.Contains(c.trace, 3)) << c.name << "\n" << capture.Dump();
        } else {
            EXPECT_EQ("12345678", std::string(buffer, 8));
        }
    }
}

TEST(SocketUtilsTest, SendFullOnBrokenConnectionFailsWithoutSignal) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Valid());
    // Must come before the sends: by default SIGPIPE ends the process, and the test run with it.
    ASSERT_TRUE(SocketUtilities::DisableSocketSigPipe(pair.client));
    close(pair.server);
    // The number is free for reuse after close, so the pair must not go on holding it.
    pair.server = -1;
    TraceCapture capture;
    const std::string block(65536, 'x');
    int result = 0;
    // The first sends may succeed, because the kernel buffers data before it learns that the peer
    // is gone. Up to 50 blocks of 65536 bytes, about 3.2 MB, are tried until one fails.
    for (int i = 0; i < 50 && result == 0; ++i)
        result = SocketUtilities::SendFull(pair.client, block.data(), block.size(), 0);
    EXPECT_EQ(-1, result);
    EXPECT_TRUE(capture.Contains("SendFull Socket error sending", 3));

    // Error 9 in the expected trace is EBADF, from the invalid descriptor -1.
    EXPECT_FALSE(SocketUtilities::DisableSocketSigPipe(-1));
    EXPECT_TRUE(capture.Contains("Socket option error! Disabling SIGPIPE signal returned with error 9", 3));
}

TEST(SocketUtilsTest, DatagramWaitsAndReads) {
    int receiverFd = -1;
    int senderFd = -1;
    sockaddr_in target{};
    sockaddr_in senderName{};
    // Returns the bound address in target, including the port the system chose; the sends below
    // use it as their destination.
    ASSERT_TRUE(SocketUtilities::GetSocketAndOrName(receiverFd, IPPROTO_UDP, htonl(INADDR_LOOPBACK), target));
    Fd receiver(receiverFd);
    ASSERT_TRUE(SocketUtilities::GetSocketAndOrName(senderFd, IPPROTO_UDP, htonl(INADDR_LOOPBACK), senderName));
    Fd sender(senderFd);

    bool timedOut = false;
    std::string data = "stale";
    sockaddr_in from{};
    // A time-out isn't an error: the result is 0, timedOut is set and the old content of data is
    // cleared.
    EXPECT_EQ(0, SocketUtilities::SelectForReadAndReadDatagram(receiver.fd, 100, timedOut, data, &from));
    EXPECT_TRUE(timedOut);
    EXPECT_TRUE(data.empty());

    std::string datagram(1500, '\0');
    // The values wrap after 255, so the data has zero bytes, the first one at index 0. Handling it
    // as a C string would lose everything.
    for (size_t i = 0; i < datagram.size(); ++i)
        datagram[i] = static_cast<char>(i);
    ASSERT_EQ(1500, sendto(sender.fd, datagram.data(), datagram.size(), 0,
                           reinterpret_cast<sockaddr*>(&target), sizeof(target)));
    // timedOut is still true from the call before, so this also checks that it is reset.
    EXPECT_EQ(0, SocketUtilities::SelectForReadAndReadDatagram(receiver.fd, 2000, timedOut, data, &from));
    EXPECT_FALSE(timedOut);
    // One read yields at most 1024 bytes. The other 476 are dropped with the datagram, which is
    // why the next read gets "abc" and not the remainder.
    EXPECT_EQ(datagram.substr(0, 1024), data);
    EXPECT_EQ(senderName.sin_port, from.sin_port);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), from.sin_addr.s_addr);

    ASSERT_EQ(3, sendto(sender.fd, "abc", 3, 0, reinterpret_cast<sockaddr*>(&target), sizeof(target)));
    // The sender's address is optional: null is accepted.
    EXPECT_EQ(0, SocketUtilities::ReadDatagram(receiver.fd, data, nullptr));
    EXPECT_EQ("abc", data);

    TraceCapture capture;
    // A failure returns the error number itself, not -1.
    EXPECT_EQ(EBADF, SocketUtilities::SelectForReadAndReadDatagram(-1, 100, timedOut, data, nullptr));
    EXPECT_TRUE(capture.Contains("Error at select(): 9", 3));
}

// An fd_set holds descriptors 0 to 1023 only, so a select on descriptor 1900 would write outside
// it. Connecting, receiving and waiting must all work up there.
TEST(SocketUtilsTest, SocketsAboveDescriptor1023) {
    rlimit limit{};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    if (limit.rlim_cur < 2048) {
        // Without privileges the soft limit can be raised only as far as the hard limit.
        if (limit.rlim_max < 2048)
            GTEST_SKIP() << "the descriptor limit is below 2048";
        rlimit raised = limit;
        raised.rlim_cur = 2048;
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &raised));
    }
    LoopbackListener listener;
    int low = tcpSocket();
    // Puts the same socket at a known high number; the low one can then be closed without ending
    // it.
    ASSERT_GE(dup2(low, 1900), 0);
    close(low);
    Fd high(1900);
    sockaddr_in target = loopback(listener.Port());
    ASSERT_EQ(0, SocketUtilities::ConnectWithTimeout(high.fd, &target, nullptr, 2000, connect));
    Fd accepted(listener.Accept(2000));
    ASSERT_EQ(0, SocketUtilities::SendFull(accepted.fd, "ping", 4, 0));
    char buffer[4];
    EXPECT_EQ(0, SocketUtilities::RecvFull(high.fd, buffer, 4, 0, 2000));
    EXPECT_EQ("ping", std::string(buffer, 4));
    // Both start as true, so a false readable afterwards must have been written by the call. The
    // four bytes are already consumed, so the 50 ms pass without data.
    bool readable = true;
    bool exception = true;
    EXPECT_EQ(0, SocketUtilities::SelectForRead(high.fd, readable, exception, 50));
    EXPECT_FALSE(readable);
    // The limit applies to the whole process, so later tests would inherit the raised one.
    // Lowering it doesn't close descriptor 1900, which high still owns.
    setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(SocketUtilsTest, TcpConnectAndLocalNames) {
    LoopbackListener listener;
    TraceCapture capture;
    sockaddr_in local{};
    Fd connected(SocketUtilities::TcpConnect(htonl(INADDR_LOOPBACK), htons(listener.Port()), 2, local));
    ASSERT_GE(connected.fd, 0) << capture.Dump();
    EXPECT_EQ(htonl(INADDR_LOOPBACK), local.sin_addr.s_addr);
    // The caller never picks a local port, so a nonzero one shows that the name was read back
    // after connecting.
    EXPECT_NE(0, local.sin_port);
    EXPECT_TRUE(capture.Contains("Connected to 127.0.0.1:" + std::to_string(listener.Port()) + " from 127.0.0.1:", 1))
        << capture.Dump();

    sockaddr_in unused{};
    ClosedLoopbackPort closed;
    EXPECT_EQ(-1, SocketUtilities::TcpConnect(htonl(INADDR_LOOPBACK), htons(closed.Port()), 2, unused));
    EXPECT_TRUE(capture.Contains("Connection to 127.0.0.1:", 3));

    struct Case {
        int protocol;
        int type;
    };
    for (Case c : {Case{IPPROTO_TCP, SOCK_STREAM}, Case{IPPROTO_UDP, SOCK_DGRAM}}) {
        int fd = -1;
        sockaddr_in name{};
        ASSERT_TRUE(SocketUtilities::GetSocketAndOrName(fd, c.protocol, htonl(INADDR_LOOPBACK), name));
        Fd owned(fd);
        int type = 0;
        socklen_t length = sizeof(type);
        // Asks the kernel for the socket's real type, to check that the protocol alone selected
        // stream or datagram.
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length);
        EXPECT_EQ(c.type, type);
        EXPECT_EQ(htonl(INADDR_LOOPBACK), name.sin_addr.s_addr);
        EXPECT_NE(0, name.sin_port);
    }
}

// A resolver with a fixed answer, to see which entry is taken and that every list is released.
struct ScriptedResolver {
    // The fields are static because resolve and release are passed as plain functions, with no
    // object to carry state. They keep their values between calls, so each case sets them again.
    static int resolveResult;
    static std::vector<uint32_t> addressesH;
    static bool withoutAddress;
    static int released;
    static std::string lastService;

    static int resolve(const char*, const char* service, const addrinfo* hints, addrinfo** result) {
        lastService = service;
        // EXPECT and not ASSERT: a failing ASSERT returns without a value, which a function
        // returning int can't do.
        EXPECT_EQ(AF_INET, hints->ai_family);
        EXPECT_EQ(SOCK_STREAM, hints->ai_socktype);
        *result = nullptr;
        if (resolveResult != 0)
            return resolveResult;
        // Points at the link to fill next: first the caller's result, then each entry's ai_next.
        // This keeps the list in the order of addressesH.
        addrinfo** tail = result;
        for (uint32_t addressH : addressesH) {
            auto* entry = new addrinfo{};
            auto* address = new sockaddr_in(SocketUtilities::GetSocketAddressH(addressH, 0));
            // The service is the port as decimal text, so "8443" becomes port 8443 in network
            // order.
            address->sin_port = htons(static_cast<uint16_t>(atoi(service)));
            entry->ai_family = AF_INET;
            entry->ai_addrlen = withoutAddress ? 0 : sizeof(sockaddr_in);
            entry->ai_addr = withoutAddress ? nullptr : reinterpret_cast<sockaddr*>(address);
            if (withoutAddress)
                delete address;
            *tail = entry;
            tail = &entry->ai_next;
        }
        return 0;
    }
    static void release(addrinfo* list) {
        // Counts calls, not entries: a list of three released once gives 1.
        ++released;
        while (list) {
            // Read before the entry is deleted. An entry without an address has a null ai_addr,
            // and deleting null does nothing.
            addrinfo* next = list->ai_next;
            delete reinterpret_cast<sockaddr_in*>(list->ai_addr);
            delete list;
            list = next;
        }
    }
};
int ScriptedResolver::resolveResult = 0;
std::vector<uint32_t> ScriptedResolver::addressesH;
bool ScriptedResolver::withoutAddress = false;
int ScriptedResolver::released = 0;
std::string ScriptedResolver::lastService;

TEST(SocketUtilsTest, GetHostResolutionTakesTheFirstAddress) {
    struct Case {
        const char* name;
        int resolveResult;
        bool withoutAddress;
        bool expected;
        // Zero when the resolver fails, as it then hands out no list; one whenever it handed one
        // out, even if the entry proves unusable.
        int releases;
        const char* trace;
    };
    const Case cases[] = {
        {"three addresses", 0, false, true, 1, nullptr},
        {"resolver fails", EAI_NONAME, false, false, 0,
         "SocketUtilities::GetHostResolution() Failed getaddrinfo remoteHost=media.example"},
        {"entry without address", 0, true, false, 1,
         "SocketUtilities::GetHostResolution() Failed getAddrInfoFunction remoteHost=media.example. The info is missing."},
    };
    for (const Case& c : cases) {
        ScriptedResolver::resolveResult = c.resolveResult;
        ScriptedResolver::withoutAddress = c.withoutAddress;
        ScriptedResolver::addressesH = {0xC0000207, 0xC0000208, 0xC0000209};
        ScriptedResolver::released = 0;
        TraceCapture capture;
        sockaddr_in address{};
        EXPECT_EQ(c.expected, SocketUtilities::GetHostResolution("media.example", 8443, address,
                                                                 ScriptedResolver::resolve,
                                                                 ScriptedResolver::release))
            << c.name;
        EXPECT_EQ("8443", ScriptedResolver::lastService);
        EXPECT_EQ(c.releases, ScriptedResolver::released) << c.name;
        if (c.expected) {
            std::string text;
            SocketUtilities::GetAddressAndPortString(text, address);
            EXPECT_EQ("192.0.2.7:8443", text);
        } else {
            EXPECT_TRUE(capture.Contains(c.trace, 3)) << capture.Dump();
        }
    }
}

TEST(SocketUtilsTest, RandomizedResolutionWithoutProxy) {
    std::map<int, int> order;
    order[-1] = 42;  // not cleared
    ASSERT_TRUE(SocketUtilities::GetRandomizedHostResolution("127.0.0.1", 80, order));
    // The entry set beforehand plus one for 127.0.0.1. Checked before order[-1] is read, because
    // operator[] would insert a missing key.
    ASSERT_EQ(2u, order.size());
    EXPECT_EQ(42, order[-1]);
    bool found = false;
    // Searches by value, an address in network order, because the test doesn't rely on the key it
    // is stored under.
    for (const auto& entry : order)
        found = found || entry.second == static_cast<int>(htonl(INADDR_LOOPBACK));
    EXPECT_TRUE(found);
}

TEST(SocketUtilsTest, OptionsAndBlockingMode) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Valid());
    TraceCapture capture;
    EXPECT_TRUE(SocketUtilities::SetSocketReceiveTimeoutInSeconds(pair.client, 7));
    EXPECT_TRUE(SocketUtilities::SetSocketSendTimeoutInSeconds(pair.client, 3));
    timeval value{};
    socklen_t length = sizeof(value);
    // Reads the option back from the kernel, so a call that only reports success would not pass.
    getsockopt(pair.client, SOL_SOCKET, SO_RCVTIMEO, &value, &length);
    EXPECT_EQ(7, value.tv_sec);
    getsockopt(pair.client, SOL_SOCKET, SO_SNDTIMEO, &value, &length);
    EXPECT_EQ(3, value.tv_sec);
    EXPECT_TRUE(capture.Contains("Setting socket " + std::to_string(pair.client) + " receive timeout to 7 seconds", 0));

    // Switched off first, so that the later check for blocking mode proves a change and not just
    // the initial state.
    EXPECT_TRUE(SocketUtilities::SetSocketBlocking(pair.client, false));
    EXPECT_TRUE(isNonBlocking(pair.client));
    EXPECT_TRUE(SocketUtilities::SetSocketBlocking(pair.client, true));
    EXPECT_FALSE(isNonBlocking(pair.client));

    EXPECT_FALSE(SocketUtilities::SetSocketReceiveTimeoutInSeconds(-1, 1));
    EXPECT_TRUE(capture.Contains("Failed to set RCVTIMEO option.", 3));
    EXPECT_FALSE(SocketUtilities::SetSocketBlocking(-1, true));
}

}  // namespace
