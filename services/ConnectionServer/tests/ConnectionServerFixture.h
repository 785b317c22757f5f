#pragma once
// An in-process stand-in on 127.0.0.1 with a throw-away PKI and accounts,
// and a peer's side of its connections: TLS with the message framing, the
// probe datagram, and the raw socket once the relay has taken over.

#include <gtest/gtest.h>

#include <memory>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <string>
#include <vector>

#include "Command.h"
#include "ConnectionServer.h"
#include "ServiceProcess.h"
#include "TlsTestSupport.h"

// The accounts every test has; each one's password is "<name>-secret-pw".
std::string PasswordOf(const std::string& name);

class TestPeerLink {
public:
    TestPeerLink() = default;
    ~TestPeerLink();
    TestPeerLink(const TestPeerLink&) = delete;
    TestPeerLink& operator=(const TestPeerLink&) = delete;

    // Connects and runs the handshake, offering `session` when given.
    bool Connect(uint16_t port, SSL_CTX* context, SSL_SESSION* session = nullptr);
    bool Resumed() const { return SSL_session_reused(_ssl) == 1; }
    // A new reference to the session (the caller frees it).
    SSL_SESSION* Session() const { return SSL_get1_session(_ssl); }
    bool Send(const std::string& bytes);
    // One framed message; false when the connection ended first.
    bool Read(std::string& message);
    // True when the server ends the connection without sending a message.
    bool ReadsEnd();
    int Socket() const { return _fd; }

private:
    bool readExactly(char* data, size_t length);

    int _fd = -1;
    SSL* _ssl = nullptr;
};

// A UDP socket on 127.0.0.1 that answers probe requests.
class ProbeSocket {
public:
    ProbeSocket();
    ~ProbeSocket();
    uint16_t Port() const { return _port; }
    bool Answer(uint16_t serverPort, const std::string& token, bool server);

private:
    int _fd = -1;
    uint16_t _port = 0;
};

class ConnectionServerFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Starts the stand-in with the options (listen, files and accounts set here).
    void StartServer(ServerOptions options = ServerOptions());
    ServerOptions BaseOptions() const;

    static Peer PeerOf(const std::string& name, const std::string& location = "desk") {
        return Peer(name.c_str(), location.c_str());
    }
    // Sends the account's accept and waits until the stand-in registered it.
    std::unique_ptr<TestPeerLink> Register(const Peer& peer, const std::vector<std::string>& buddies,
                                           uint32_t natCategory = 1);
    std::unique_ptr<TestPeerLink> Open();
    std::unique_ptr<XmlCommandListResponse> List(TestPeerLink& link, const Peer& peer,
                                                 const std::string& password,
                                                 const std::vector<std::string>& buddies);
    std::string ConnectCommand(const Peer& me, const Peer& friendPeer,
                               const std::vector<std::string>& buddies, uint32_t connectionId,
                               uint32_t natCategory = 1);

    TempFolder _folder{"halvane-connection-server"};
    TestPki _pki;
    SslContextPtr _client;
    std::unique_ptr<ConnectionServer> _server;
    uint64_t _registrations = 0;
};
