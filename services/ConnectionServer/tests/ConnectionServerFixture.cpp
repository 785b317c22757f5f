/*
 * Plays the peers' side against a server running in the same process. SetUp makes the certificates
 * and accounts, StartServer starts the server on them, and Open, Register, List and ConnectCommand
 * then build what a peer would send. TestPeerLink carries framed messages over TLS, while
 * ProbeSocket answers probe requests by UDP. StartServer has to come before any helper that opens
 * a connection, because the port is asked from the running server.
 */
#include "ConnectionServerFixture.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Accounts.h"
#include "UdpResponse.h"

namespace {

// SetUp gives each of these an account with the password from PasswordOf.
const char* const kAccounts[] = {"alice", "bob", "carol", "dave"};

// Safety net only: a broken server fails the test instead of hanging it.
void SetSafetyTimeout(int fd) {
    timeval limit{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

}  // namespace

std::string PasswordOf(const std::string& name) { return name + "-secret-pw"; }

TestPeerLink::~TestPeerLink() {
    if (_ssl != nullptr)
        SSL_free(_ssl);
    if (_fd >= 0)
        ::close(_fd);
}

// The time-outs are set before connecting, and the session before the handshake, the only moment
// it can be offered. After a failure the destructor still releases whatever was created.
bool TestPeerLink::Connect(uint16_t port, SSL_CTX* context, SSL_SESSION* session) {
    _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SetSafetyTimeout(_fd);
    if (::connect(_fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)
        return false;
    _ssl = SSL_new(context);
    SSL_set_fd(_ssl, _fd);
    SSL_set_tlsext_host_name(_ssl, TestPki::kServerName);
    if (session != nullptr)
        SSL_set_session(_ssl, session);
    return SSL_connect(_ssl) == 1;
}

// Puts a two-byte length, high byte first, before the message: 300 bytes are announced as 0x01
// 0x2c. Two bytes can announce at most 65535.
bool TestPeerLink::Send(const std::string& bytes) {
    std::string framed;
    framed += static_cast<char>(bytes.size() >> 8);
    framed += static_cast<char>(bytes.size() & 0xff);
    framed += bytes;
    return SSL_write(_ssl, framed.data(), static_cast<int>(framed.size())) ==
           static_cast<int>(framed.size());
}

// SSL_read may deliver less than asked, so this goes on until the full length has arrived or the
// connection fails.
bool TestPeerLink::readExactly(char* data, size_t length) {
    while (length > 0) {
        int got = SSL_read(_ssl, data, static_cast<int>(length));
        if (got <= 0)
            return false;
        data += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

// Reverses the framing of Send: the prefix 0x01 0x2c gives 256 + 44 = 300 bytes. A zero length is
// a valid, empty message.
bool TestPeerLink::Read(std::string& message) {
    unsigned char prefix[2];
    if (!readExactly(reinterpret_cast<char*>(prefix), 2))
        return false;
    message.assign((static_cast<size_t>(prefix[0]) << 8) | prefix[1], '\0');
    return readExactly(&message[0], message.size());
}

// Waits for the next byte; one that arrives means a message came and the answer is false. Both a
// TLS close and an abrupt end count as the end.
bool TestPeerLink::ReadsEnd() {
    char byte;
    int got = SSL_read(_ssl, &byte, 1);
    if (got > 0)
        return false;
    // A time-out of the safety net is no end.
    return !(SSL_get_error(_ssl, got) == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK));
}

// Binds to port 0 so that the system picks a free port, then asks which one it was; tests compare
// it with the address the server reports.
ProbeSocket::ProbeSocket() {
    _fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    ::getsockname(_fd, reinterpret_cast<sockaddr*>(&local), &length);
    _port = ntohs(local.sin_port);
}

ProbeSocket::~ProbeSocket() { ::close(_fd); }

// Sends the response as one datagram without a length prefix. True means the system took the
// datagram, not that the server has read it.
bool ProbeSocket::Answer(uint16_t serverPort, const std::string& token, bool server) {
    UdpResponse response;
    response.udpToken = token;
    response.server = server;
    response.profile = Command::LocalProfileXml(CommandLocalEnd());
    CommandMessage message;
    if (!XmlSerialize(response, message.Encoded(), 0))
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(serverPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::sendto(_fd, message.Data(), message.Length(), 0, reinterpret_cast<sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(message.Length());
}

void ConnectionServerFixture::SetUp() {
    IgnoreSigPipe();
    ASSERT_TRUE(_folder.Valid());
    std::string error;
    ASSERT_TRUE(_pki.Create(_folder.Path(), error)) << error;
    // MakeServerTlsContext refuses a key file that group or others may access.
    ASSERT_EQ(::chmod(_pki.serverKey.c_str(), 0600), 0);
    Accounts accounts;
    for (const char* name : kAccounts)
        ASSERT_TRUE(accounts.Set(_folder.File("accounts"), name, PasswordOf(name), error)) << error;
    _client = MakeClientContext(_pki.caCertificate);
    // With peer verification on, a server certificate that does not chain to the test CA fails the
    // handshake.
    SSL_CTX_set_verify(_client.get(), SSL_VERIFY_PEER, nullptr);
}

// The server stops before the log is reset, so its threads no longer write while the file changes.
// Log file and level are global to the process and would otherwise carry over into the next test.
void ConnectionServerFixture::TearDown() {
    if (_server)
        _server->Stop();
    ServerLog::SetFile("");
    ServerLog::SetLevel(ServerLog::kInfo);
}

ServerOptions ConnectionServerFixture::BaseOptions() const {
    ServerOptions options = ServerOptions::Loopback(_pki.serverCertificate, _pki.serverKey, _folder.File("accounts"));
    options.reportFile = _folder.File("reports.jsonl");
    return options;
}

// Options without a certificate are taken as a few overrides: the fields copied here replace those
// of BaseOptions, and a field not copied keeps its base value. A test that needs another field
// either adds it here or starts from BaseOptions itself.
void ConnectionServerFixture::StartServer(ServerOptions options) {
    if (options.certificateChainFile.empty()) {
        ServerOptions base = BaseOptions();
        base.announceAddress = options.announceAddress;
        base.transport = options.transport;
        base.probeWaitSeconds = options.probeWaitSeconds;
        base.minimumBuildNumber = options.minimumBuildNumber;
        base.recordKeysFile = options.recordKeysFile;
        options = base;
    }
    _server.reset(new ConnectionServer(options));
    std::string error;
    ASSERT_TRUE(_server->Start(error)) << error;
}

std::unique_ptr<TestPeerLink> ConnectionServerFixture::Open() {
    std::unique_ptr<TestPeerLink> link(new TestPeerLink);
    EXPECT_TRUE(link->Connect(_server->TcpPort(), _client.get()));
    return link;
}

// Returns once the server has counted this registration, so a following list or connect can rely
// on it. The expected count grows by one with each call during a test, which is why accepts should
// go through here. The revision 7 is what the list test expects back.
std::unique_ptr<TestPeerLink> ConnectionServerFixture::Register(
    const Peer& peer, const std::vector<std::string>& buddies, uint32_t natCategory) {
    auto link = Open();
    CommandLocalEnd end;
    end.natCategory = natCategory;
    PeerState state;
    state.databaseRevision = 7;
    CommandMessage accept;
    Command::FormatAcceptCommand(accept.Encoded(), peer, PasswordOf(peer.screenName), buddies, end,
                                 60, state);
    EXPECT_TRUE(link->Send(accept.Bytes()));
    EXPECT_TRUE(_server->WaitForRegistrations(++_registrations));
    return link;
}

// Null means that sending or reading failed, or that the answer did not parse; a refusal still
// comes back as a response with its error code.
std::unique_ptr<XmlCommandListResponse> ConnectionServerFixture::List(
    TestPeerLink& link, const Peer& peer, const std::string& password,
    const std::vector<std::string>& buddies) {
    CommandMessage request;
    Command::FormatListRequestCommand(request.Encoded(), peer, password, buddies);
    std::string answer;
    if (!link.Send(request.Bytes()) || !link.Read(answer))
        return nullptr;
    return Command::ParseListResponse(answer);
}

// Only builds the bytes, authenticated as `me`; the test chooses the link that sends them.
std::string ConnectionServerFixture::ConnectCommand(const Peer& me, const Peer& friendPeer,
                                                    const std::vector<std::string>& buddies,
                                                    uint32_t connectionId, uint32_t natCategory) {
    CommandLocalEnd end;
    end.natCategory = natCategory;
    CommandMessage connect;
    Command::FormatConnectCommand(connect.Encoded(), me, friendPeer, PasswordOf(me.screenName),
                                  buddies, end, connectionId, 60);
    return connect.Bytes();
}
