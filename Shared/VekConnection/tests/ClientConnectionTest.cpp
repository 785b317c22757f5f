/*
 * Drives ClientConnection against loopback peers and judges each attempt by the result of Connect,
 * the state left in the connection and the lines it traced. The fixture prepares a folder,
 * certificates and a client context before each test; a test then sets up its peer, opens a
 * capture and connects. Tests that follow the descriptor number take address, fd and connection
 * from newConnection and call Connect themselves, and expectClosedOnce then watches that number
 * past the destructor. The others let connect do both steps.
 */
#include "ClientConnection.h"

#include "LoopbackSockets.h"
#include "ServiceProcess.h"
#include "SocketUtils.h"
#include "TlsTestSupport.h"
#include "TraceCapture.h"
#include "VekPortC.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

long elapsedMs(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Asks to abort once `abortAfterMs` have passed since its creation.
class TimedAbort : public AbortCallback {
public:
    TimedAbort(uint32_t abortAfterMs, unsigned intervalMs)
        : _start(_Port_GetMilliSeconds()), _abortAfter(abortAfterMs), _interval(intervalMs) {}
    unsigned GetCheckIntervalInMilliSeconds() override { return _interval; }
    // Measured from construction, not from the first check: created at 1000 with a limit of 300,
    // it asks to abort from a reading of 1300 on.
    bool MustAbort() override { return _Port_GetMilliSeconds() - _start >= _abortAfter; }

private:
    uint32_t _start;
    uint32_t _abortAfter;
    unsigned _interval;
};

class ClientConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs without
        // its folder, certificates or context.
        ASSERT_TRUE(_folder.Valid());
        std::string error;
        ASSERT_TRUE(_pki.Create(_folder.Path(), error)) << error;
        _context = MakeClientContext(_pki.caCertificate);
        ASSERT_TRUE(_context);
    }

    void startServer(const std::vector<std::string>& arguments = {}) {
        std::string error;
        // ASSERT macros return from the function they stand in, so this helper must return void,
        // and a failed start is recorded while the calling test goes on.
        ASSERT_TRUE(_server.Start(_pki, _folder.File("s_server.log"), arguments, error)) << error;
    }

    // A TLS connection to 127.0.0.1:port on a new socket, not connected yet.
    struct Unconnected {
        sockaddr_in address;
        // A plain copy of the number for later checks. The connection owns the descriptor, so a
        // test must not close it while the connection still holds it.
        int fd;
        std::unique_ptr<ClientConnection> connection;
    };
    static Unconnected newConnection(uint16_t port, SSL_CTX* context, const std::string& name,
                                     SSL_SESSION* session = nullptr) {
        // The tests unpack this with structured bindings, which go by position: address, fd,
        // connection. Reordering the members would silently change what those names mean.
        Unconnected made{LoopbackAddress(port), NewTcpSocket(), nullptr};
        made.connection = std::make_unique<ClientConnection>(made.fd, made.address, true, name,
                                                             context, session, true);
        return made;
    }

    // A connection to 127.0.0.1:port on a new socket, connected (and, with a
    // context, handshaken) through Connect.
    std::unique_ptr<ClientConnection> connect(uint16_t port, SSL_CTX* context,
                                              const std::string& name, bool& connected,
                                              SSL_SESSION* session = nullptr,
                                              AbortCallback* callback = nullptr,
                                              unsigned long timeoutMs = 5000) {
        Unconnected made = newConnection(port, context, name, session);
        // Lives until this function returns, while the connection goes on to the caller, so it
        // serves the Connect call below and nothing later.
        DummyCallback never;
        connected = made.connection->Connect(&made.address, callback ? callback : &never, timeoutMs);
        // The move has to be written out: connection is a member of a local, not a local itself,
        // so it would otherwise be copied, which unique_ptr forbids.
        return std::move(made.connection);
    }

    // A refused connection has closed its socket at once, and its destructor
    // does not close that descriptor number again: a file that took the number
    // in between stays open.
    static void expectClosedOnce(std::unique_ptr<ClientConnection> connection, int fd,
                                 TraceCapture& capture) {
        EXPECT_EQ(connection->GetSocket(), -1);
        EXPECT_FALSE(DescriptorIsOpen(fd));
        // Open takes the lowest free number, which can lie below fd. If fd was 7 and open gives 5,
        // dup2 puts the file on 7 as well and 5 is closed. If open gives 7 itself, closing it here
        // would destroy the probe.
        int other = open("/dev/null", O_RDONLY);  // often takes the number itself
        ASSERT_GE(other, 0);
        if (other != fd) {
            ASSERT_EQ(dup2(other, fd), fd);
            close(other);
        }
        // Runs the destructor while the probe file holds the old number. A second close would hit
        // the probe, and the next check would find the descriptor gone.
        connection.reset();
        EXPECT_TRUE(DescriptorIsOpen(fd)) << "descriptor closed twice";
        // The destructor traces this line when it still has a socket to close, so its absence
        // shows that the socket had been given up before.
        EXPECT_FALSE(capture.Contains("Close Socket"));
        close(fd);
    }

    // Members are destroyed in reverse order, so the server goes first and the folder, which holds
    // its log file, goes last. Keep the folder at the top.
    TempFolder _folder{"vekconnection"};
    TestPki _pki;
    SslContextPtr _context;
    OpensslTestServer _server;
};

// The certificate must chain to a trusted authority and be issued for the
// expected name; the names are recorded even when it is refused.
TEST_F(ClientConnectionTest, HandshakeVerifiesChainAndServerName) {
    startServer();
    // This context trusts a different authority, so the same server certificate fails on its chain
    // although the expected name is right.
    SslContextPtr otherCa = MakeClientContext(_pki.otherCaCertificate);
    ASSERT_TRUE(otherCa);
    struct Case {
        const char* label;
        SSL_CTX* context;
        const char* expectedName;
        bool accepted;
        const char* trace;
        // Level the trace line must carry. Lines written with VEK_ERROR, such as those of
        // TraceTlsError, are expected at 3.
        int level;
    } cases[] = {
        {"name of the certificate", _context.get(), "halvane.test", true,
         "TLS - Remote Peer Certificate Name : halvane.test", 0},
        {"name in capitals (names ignore case)", _context.get(), "HALVANE.TEST", true,
         "ClientConnection::doTlsHandshake - Session NOT Reused", 0},
        {"wildcard name", _context.get(), "www.halvane.test", true, "using TLS", 0},
        {"address of the certificate", _context.get(), "127.0.0.1", true, "using TLS", 0},
        {"other authority", otherCa.get(), "halvane.test", false,
         "TLS - Certificate Verification Failed : unable to get local issuer certificate", 3},
        {"other name", _context.get(), "other.test", false,
         "TLS - Remote Peer Certificate Name Mismatch - expected other.test - got halvane.test", 3},
        {"name that only starts alike", _context.get(), "halvane", false,
         "TLS - Remote Peer Certificate Name Mismatch - expected halvane - got halvane.test", 3},
    };
    // Every row makes a fresh connection to the same server under its own capture, so a line
    // traced for one row cannot satisfy the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TraceCapture capture;
        bool connected = false;
        auto connection = connect(_server.Port(), c.context, c.expectedName, connected);
        EXPECT_EQ(connected, c.accepted) << capture.Dump();
        EXPECT_TRUE(capture.Contains(c.trace, c.level)) << capture.Dump();
        const CertInfo& info = connection->GetCertInfo();
        EXPECT_EQ(info.status, c.accepted ? CertInfo::kAccepted : CertInfo::kRejected);
        EXPECT_EQ(info.issuer, TestPki::kCaName);
        EXPECT_EQ(info.server, TestPki::kServerName);
        if (c.accepted) {
            EXPECT_TRUE(connection->IsTls());
            std::string established = "Connection Established to (127.0.0.1:" +
                                      std::to_string(_server.Port()) + ") using TLS";
            EXPECT_TRUE(capture.Contains(established, 0)) << capture.Dump();
        } else {
            // IsTls also requires an open socket, so it is false after a refusal even where the
            // TLS handshake itself had finished before the name was checked.
            EXPECT_FALSE(connection->IsTls());
            EXPECT_FALSE(capture.Contains("Connection Established"));
            EXPECT_EQ(connection->GetSocket(), -1);
        }
    }
}

TEST_F(ClientConnectionTest, RefusedHandshakeClosesSocketExactlyOnce) {
    startServer();
    TraceCapture capture;
    auto [address, fd, connection] = newConnection(_server.Port(), _context.get(), "other.test");
    DummyCallback never;
    ASSERT_FALSE(connection->Connect(&address, &never, 5000));
    expectClosedOnce(std::move(connection), fd, capture);
}

// The engine's context may still allow TLS 1.0; the connection does not.
TEST_F(ClientConnectionTest, TlsOneServerIsRefused) {
    // Higher OpenSSL security levels can rule out TLS 1.0, so server and client are both lowered
    // to level 0. Otherwise the library's own policy could cause the refusal and the test would
    // prove nothing about ClientConnection.
    startServer({"-tls1", "-cipher", "DEFAULT:@SECLEVEL=0"});
    SslContextPtr legacy = MakeClientContext(_pki.caCertificate);
    ASSERT_TRUE(legacy);
    ASSERT_EQ(SSL_CTX_set_min_proto_version(legacy.get(), TLS1_VERSION), 1);
    ASSERT_EQ(SSL_CTX_set_cipher_list(legacy.get(), "DEFAULT:@SECLEVEL=0"), 1);

    {  // The server is reachable with TLS 1.0 on this very context.
        int fd = ConnectLoopback(_server.Port());
        ASSERT_GE(fd, 0);
        SSL* ssl = SSL_new(legacy.get());
        SSL_set_fd(ssl, fd);
        EXPECT_EQ(SSL_connect(ssl), 1);
        EXPECT_EQ(SSL_version(ssl), TLS1_VERSION);
        // SSL_set_fd leaves the descriptor with the caller: SSL_free does not close it, so the
        // close below is needed.
        SSL_free(ssl);
        close(fd);
    }

    TraceCapture capture;
    // Starts at the unwanted answer, so the expectation below holds only if connect really stored
    // a false.
    bool connected = true;
    auto connection = connect(_server.Port(), legacy.get(), "halvane.test", connected);
    EXPECT_FALSE(connected);
    EXPECT_TRUE(capture.Contains("TLS Connection Establishment failed : ", 3)) << capture.Dump();
    EXPECT_TRUE(capture.Contains("protocol version", 3)) << capture.Dump();
    // A completed full handshake traces this line, as the table test above expects, so its absence
    // shows that the attempt ended before that point.
    EXPECT_FALSE(capture.Contains("Session NOT Reused")) << capture.Dump();
    EXPECT_EQ(connection->GetSocket(), -1);
}

TEST_F(ClientConnectionTest, ConnectedSocketWithoutConnectFlagSkipsHandshake) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Valid());
    TraceCapture capture;
    // Port 1 is never contacted, because the connect flag below is false. It serves to make the
    // address in the trace line recognisable.
    const sockaddr_in address = LoopbackAddress(1);
    // The connection closes the descriptor it is given, so it gets a duplicate and pair.client
    // remains a separate descriptor.
    ClientConnection connection(dup(pair.client), address, false, "halvane.test",
                                _context.get(), nullptr, true);
    EXPECT_TRUE(connection.Connect(&address, nullptr, 1000));
    EXPECT_FALSE(connection.IsTls());
    EXPECT_TRUE(capture.Contains("Connection Established to (127.0.0.1:1) without TLS", 0));
    // Plain framing works on it.
    ASSERT_EQ(connection.WriteStringBlocking("hello", 5, 1000, nullptr), TcpStringIO::kDone);
    // Seven bytes are a two-byte length, high byte first, and the five of the text: 00 05, then
    // hello. The expected string needs its explicit length because it starts with a zero byte. A
    // text starting with a hex digit would be swallowed by the \x05 escape.
    std::string bytes;
    ASSERT_TRUE(ReadExactly(pair.server, 7, bytes, 1000));
    EXPECT_EQ(bytes, std::string("\x00\x05hello", 7));
}

// A server that accepts the connection and never answers the handshake.
TEST_F(ClientConnectionTest, SilentServerTimesOutWithoutSpinning) {
    // Nothing calls Accept on this listener. The kernel completes the TCP connection from the
    // backlog, so the attempt gets as far as the handshake and waits there.
    LoopbackListener silent;
    TraceCapture capture;
    auto [address, fd, connection] = newConnection(silent.Port(), _context.get(), "halvane.test");
    DummyCallback never;
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    const auto start = Clock::now();
    EXPECT_FALSE(connection->Connect(&address, &never, 3000));
    const long elapsed = elapsedMs(start);
    getrusage(RUSAGE_THREAD, &after);
    EXPECT_GE(elapsed, 2900);
    EXPECT_LT(elapsed, 6000);
    EXPECT_TRUE(capture.Contains("doTlsHandshake(): The timeout of 3s has expired", 3))
        << capture.Dump();
    // User and system time together in milliseconds: 1 s and 250000 microseconds give 1250.
    // RUSAGE_THREAD keeps other threads out of the sum.
    auto cpuMs = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000L +
               (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000L;
    };
    // A loop that polled without waiting would burn close to the whole 3000 ms, while a real wait
    // stays far below 300.
    EXPECT_LT(cpuMs(after) - cpuMs(before), 300) << "the handshake wait kept the CPU busy";
    expectClosedOnce(std::move(connection), fd, capture);
}

TEST_F(ClientConnectionTest, AbortCallbackEndsHandshakeEarly) {
    LoopbackListener silent;
    TraceCapture capture;
    auto [address, fd, connection] = newConnection(silent.Port(), _context.get(), "halvane.test");
    // The abort falls due 300 ms after this line, against a timeout of 30000 ms. An end within
    // 2000 ms can therefore not come from the timeout.
    TimedAbort abortSoon(300, 50);
    const auto start = Clock::now();
    EXPECT_FALSE(connection->Connect(&address, &abortSoon, 30000));
    EXPECT_LT(elapsedMs(start), 2000);
    EXPECT_TRUE(capture.Contains("doTlsHandshake(): MustAbort", 0)) << capture.Dump();
    EXPECT_FALSE(capture.Contains("has expired"));
    expectClosedOnce(std::move(connection), fd, capture);
}

// With TLS 1.2 the session is resumable right after the handshake; with TLS
// 1.3 the server's ticket arrives with the first read.
TEST_F(ClientConnectionTest, CachedSessionIsResumed) {
    startServer();
    for (bool tls13 : {false, true}) {
        SCOPED_TRACE(tls13 ? "TLS 1.3, session taken after a read" : "TLS 1.2");
        SslContextPtr context = MakeClientContext(_pki.caCertificate);
        ASSERT_TRUE(context);
        if (!tls13)
            SSL_CTX_set_max_proto_version(context.get(), TLS1_2_VERSION);

        SSL_SESSION* session = nullptr;
        {
            TraceCapture capture;
            bool connected = false;
            auto first = connect(_server.Port(), context.get(), "halvane.test", connected);
            ASSERT_TRUE(connected) << capture.Dump();
            EXPECT_TRUE(capture.Contains("Session NOT Reused", 0));
            if (tls13) {
                const std::string request = "GET / HTTP/1.0\r\n\r\n";
                ASSERT_EQ(first->Send(request.data(), request.size()),
                          static_cast<ssize_t>(request.size()));
                char buffer[4096];
                ssize_t got = 0;
                // Reads up to the end of the stream, where Recv gives 0. A record that carries
                // just a session ticket holds no application data, so Recv reports EAGAIN for it
                // and the loop must wait again instead of stopping.
                do {
                    ASSERT_EQ(first->Select(true, 2000), TcpStringIO::kDone);
                    got = first->Recv(buffer, sizeof(buffer));
                } while (got > 0 || (got < 0 && errno == EAGAIN));
            }
            // GetSession hands out a reference of its own, so the session outlives the first
            // connection and is freed at the end of the round.
            session = first->GetSession();
            ASSERT_NE(session, nullptr);
        }
        {
            TraceCapture capture;
            bool connected = false;
            // A connection takes over the session it is given, so each gets a duplicate and the
            // original can be offered again below.
            auto second = connect(_server.Port(), context.get(), "halvane.test", connected,
                                  SSL_SESSION_dup(session));
            EXPECT_TRUE(connected) << capture.Dump();
            EXPECT_TRUE(capture.Contains("ClientConnection::doTlsHandshake - Session Reused", 0))
                << capture.Dump();
            // A resumed handshake carries no certificate message, so these trace lines are absent,
            // yet the status and the server name must still be filled in.
            EXPECT_FALSE(capture.Contains("TLS - Remote Peer Certificate"));
            EXPECT_EQ(second->GetCertInfo().status, CertInfo::kAccepted);
            EXPECT_EQ(second->GetCertInfo().server, TestPki::kServerName);
        }
        {  // A session never carries a connection to a server it was not made for.
            TraceCapture capture;
            bool connected = true;
            auto third = connect(_server.Port(), context.get(), "127.0.0.2", connected,
                                 SSL_SESSION_dup(session));
            EXPECT_FALSE(connected) << capture.Dump();
            // The resumption itself succeeds at the TLS level, and the connection is refused all
            // the same because the expected name differs.
            EXPECT_TRUE(capture.Contains("Session Reused", 0)) << capture.Dump();
            EXPECT_TRUE(capture.Contains("TLS - Resumed session not made for 127.0.0.2", 3));
            EXPECT_EQ(third->GetSocket(), -1);
        }
        SSL_SESSION_free(session);
    }
}

TEST_F(ClientConnectionTest, FramedMessagesRoundTripOverTls) {
    SslContextPtr serverContext = MakeServerContext(_pki.serverCertificate, _pki.serverKey);
    ASSERT_TRUE(serverContext);
    // The echo server gets a bare pointer to the context. Declared after its owner, it is
    // destroyed before it.
    TlsEchoServer echo(serverContext.get());
    bool connected = false;
    auto connection = connect(echo.Port(), _context.get(), "localhost", connected);
    ASSERT_TRUE(connected);
    // One connection carries all four lengths, so bytes left over from one round would spoil the
    // next. The set runs from an empty message to the longest allowed, and 1500 (05 DC) and 4096
    // (10 00) use the high byte of the prefix.
    for (size_t length : {size_t(0), size_t(5), size_t(1500), size_t(Connection::kMaxMessageLength)}) {
        SCOPED_TRACE(length);
        std::string message(length, '\0');
        // The bytes run 3, 10, 17 and so on, reach 255 at index 36 and go on with 6. As 7 is odd,
        // all 256 values occur before the pattern repeats, so shifted or lost bytes show up.
        for (size_t i = 0; i < length; ++i)
            message[i] = static_cast<char>(i * 7 + 3);
        connection->Reset();
        ASSERT_EQ(connection->WriteStringBlocking(message.data(), message.size(), 2000, nullptr),
                  TcpStringIO::kDone);
        std::string echoed;
        ASSERT_EQ(connection->ReadStringBlocking(echoed, 2000, nullptr), TcpStringIO::kDone);
        EXPECT_EQ(echoed, message);
    }
}

}  // namespace
