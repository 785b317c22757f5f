#pragma once
// TLS fixtures for the connection and mail tests: a throw-away certificate
// authority with a server certificate, TLS contexts built on them, openssl's
// own test server, and an in-process TLS echo server. Everything lives in a
// private temporary folder and on loopback.

#include "LoopbackSockets.h"
#include "ServiceProcess.h"

#include <memory>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <string>
#include <vector>

// A test CA ("Halvane Test CA"), a server certificate it signed for
// "halvane.test" (also valid for "*.halvane.test", "localhost" and
// 127.0.0.1), and a second, unrelated CA ("Other Test CA").
struct TestPki {
    static constexpr const char* kServerName = "halvane.test";
    static constexpr const char* kCaName = "Halvane Test CA";

    // Writes the files into `folder`; false with `error` on failure.
    bool Create(const std::string& folder, std::string& error);

    std::string caCertificate;
    std::string serverCertificate;
    std::string serverKey;
    std::string otherCaCertificate;
};

struct SslContextDeleter {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using SslContextPtr = std::unique_ptr<SSL_CTX, SslContextDeleter>;

// A client context as the engine prepares it: trusted authorities loaded
// from `caFile`, no verification mode (the connection judges the result).
SslContextPtr MakeClientContext(const std::string& caFile);
// A server context presenting the certificate and key.
SslContextPtr MakeServerContext(const std::string& certificate, const std::string& key);

// "openssl s_server -www" on a free loopback port with the test certificate.
class OpensslTestServer {
public:
    // `extraArguments` are added to the command line (protocol, ciphers).
    bool Start(const TestPki& pki, const std::string& logPath,
               const std::vector<std::string>& extraArguments, std::string& error);
    uint16_t Port() const { return _process.Port(); }

private:
    ServiceProcess _process;
};

// Accepts `connections` TLS connections one after another and sends every
// byte it receives back, until the client closes.
class TlsEchoServer {
public:
    TlsEchoServer(SSL_CTX* serverContext, int connections = 1);
    uint16_t Port() const { return _server.Port(); }

private:
    void serve(int fd);

    SSL_CTX* _context;
    LoopbackServer _server;
};

// The test servers' TLS writes use write(): a client that hangs up early
// must fail the test, not kill the test process with SIGPIPE.
void IgnoreSigPipe();

// A new TCP socket (not connected), or -1.
int NewTcpSocket();
// True when `fd` names an open descriptor.
bool DescriptorIsOpen(int fd);
