/*
 * Keeps a peer registered with the connection server by running passes until shutdown. A pass
 * opens a TCP socket, connects over TLS, sends the role's command with the local TCP and UDP
 * ports, reads an answer, turns it into a rendezvous text, and offers both sockets to the role's
 * response handler. A Pass object carries the pause flag and the resumable TLS session to the next
 * pass; sockets and connection are made anew. Failures end only the current pass, so the loop
 * itself stops for nothing but shutdown.
 */
#include "PeerProcessor.h"

#include "AbortOnShutdownCallback.h"
#include "ClientConnection.h"
#include "PeerConfigManager.h"
#include "VekTrace.h"
#include "ZdpManager.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <openssl/rand.h>

namespace {

struct SessionFree {
    void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
};
using SavedSession = std::unique_ptr<SSL_SESSION, SessionFree>;

// Processors made at the same moment must not share an id: the bytes come
// from the TLS library's generator (safe from any thread), never from the
// process's seeded `random`.
uint32_t NewConnectionId() {
    uint32_t id = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&id), sizeof id) != 1)
        VEK_ERROR("PeerProcessor: no random bytes for the connection id");
    // Clearing the top bit keeps the id non-negative as a signed 32-bit number: 0x80000005 becomes
    // 5.
    return id & 0x7FFFFFFFu;
}

std::string AddressText(uint32_t addressN) {
    // Starts empty, so a failed conversion yields an empty text rather than stray bytes. The
    // address is expected in network byte order.
    char text[INET_ADDRSTRLEN] = "";
    in_addr address{};
    address.s_addr = addressN;
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// Resets the caller's variable to -1, which makes a repeated call harmless; closing the same
// number twice could hit a descriptor another thread has just opened.
void CloseSocket(int& socket) {
    if (socket != -1)
        SocketUtilities::CloseSocket(socket);
    socket = -1;
}

}  // namespace

// What one pass shares with the next.
struct PeerProcessor::Pass {
    // Set by a failed pass to make the next one pause before it tries again.
    bool reconnect = false;
    SavedSession session;
};

PeerProcessor::PeerProcessor(const std::string& name, bool isMyRoleServer, const Peer& peer,
                             int threadsCount)
    : ProcessorWithTransientThreads(name, threadsCount),
      _isMyRoleServer(isMyRoleServer),
      _peer(peer),
      _connectionId(NewConnectionId()) {}

PeerProcessor::~PeerProcessor() = default;

uint32_t PeerProcessor::GetConnectionId() const {
    VEK_ASSERT(!_isMyRoleServer);
    return _connectionId;
}

bool PeerProcessor::TransientThreadProcess(ThreadArg* arg) {
    // Only a role that starts transient threads should get here, and it must override this. The
    // argument is owned by this call, so it is deleted even so.
    VEK_ASSERT(false);
    delete arg;
    return true;
}

std::unique_ptr<AbortCallback> PeerProcessor::CreateReadAbortCallback() {
    return std::make_unique<AbortOnShutdownCallback>(*this);
}

bool PeerProcessor::tryUdpDiscovery(uint32_t addressN, uint16_t portN, int expectedId) {
    ZdpManager* manager = ZdpManager::_theZdpManager;
    // Without a manager the answer is false, as for a failed discovery.
    return manager != nullptr && manager->TryUdpDiscovery(addressN, portN, expectedId);
}

bool PeerProcessor::isMacOnSubnet(const std::string& ownMac, const std::string& peerMac,
                                  uint32_t peerAddressN) {
    return SocketUtilities::IsMacOnSubnet(ownMac, peerMac, peerAddressN);
}

bool PeerProcessor::pause(unsigned seconds) {
    // An installed replacement takes over the wait entirely; otherwise the wait ends early on
    // shutdown.
    return _pause ? _pause(seconds) : WaitMustShutdownOrTimeout(static_cast<long>(seconds));
}

// Both ports are taken in network byte order. Without a discovery manager, the discovery port and
// id keep the defaults of CommandLocalEnd.
CommandLocalEnd PeerProcessor::LocalEnd(uint16_t tcpPortN, uint16_t udpPortN) {
    CommandLocalEnd end;
    end.addressN = TheConfig->GetLocalIp();
    end.tcpPortN = tcpPortN;
    end.udpPortN = udpPortN;
    if (ZdpManager* manager = ZdpManager::_theZdpManager) {
        end.discoveryPortN = manager->GetUdpDiscoveryPort();
        end.discoveryId = manager->GetUdpDiscoveryId();
    }
    TheConfig->GetArpAddr(end.gatewayMacAddress);
    end.natCategory = TheConfig->GetNatCategory();
    end.buildNumber = TheConfig->BuildNumber();
    end.udpTransportVersion = ZdpManager::GetZdpUdpVersion();
    end.tcpTransportVersion = ZdpManager::GetZdpTcpVersion();
    return end;
}

bool PeerProcessor::Process(int /*threadIndex*/) {
    // Lives as long as the loop, so a session saved in the last pass is freed on return.
    Pass pass;
    while (!MustShutdown())
        runPass(pass);
    VEK_INFO("PeerProcessor::Process() is returning");
    return true;
}

void PeerProcessor::runPass(Pass& pass) {
    if (pass.reconnect || _pauseRequested) {
        // The pause result is ignored because MustShutdown is asked below, after both flags are
        // cleared.
        pause(kReconnectPauseSeconds);
        pass.reconnect = false;
        _pauseRequested = false;
        if (MustShutdown())
            return;
    }
    if (!ReadyToRegister())
        return;
    // Every failure below ends this pass only: a dead loop would leave the
    // friend unreachable while its queued requests keep the processor alive.
    int tcpSocket = -1;
    sockaddr_in localTcp{};
    const uint32_t localIpN = TheConfig->GetLocalIp();
    // The port found in localTcp is announced in the command later, so this socket must be the one
    // that connects.
    if (!SocketUtilities::GetSocketAndOrName(tcpSocket, IPPROTO_TCP, localIpN, localTcp)) {
        VEK_ERROR("FATAL ERROR - GetSocketAndOrName failed with error %d", errno);
        CloseSocket(tcpSocket);
        pass.reconnect = true;
        return;
    }
    SocketUtilities::SetSocketSendTimeoutInSeconds(tcpSocket, kSocketTimeoutSeconds);
    SocketUtilities::SetSocketReceiveTimeoutInSeconds(tcpSocket, kSocketTimeoutSeconds);

    uint32_t serverN = 0;
    uint16_t tcpPortN = 0, udpPortN = 0;
    if (!GetConnectionServerAddress(serverN, tcpPortN, udpPortN)) {
        VEK_ERROR("FATAL ERROR - GetConnectionServerAddress failed ");
        CloseSocket(tcpSocket);
        pass.reconnect = true;
        return;
    }
    const std::string serverText = AddressText(serverN);
    VEK_INFO("Peer is going to send/connect to RdV server %s:%d ", serverText.c_str(),
             static_cast<int>(ntohs(tcpPortN)));
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = serverN;
    server.sin_port = tcpPortN;
    PeerConfigManager* config = ThePeerConfig();
    std::unique_ptr<ClientConnection> connection;
    // The connection takes over both socket and session, even when the attempt is refused, so
    // neither may be closed or freed here afterwards. Without a configuration nothing takes the
    // socket, and it is closed here.
    if (config != nullptr)
        connection = config->CreateConnectionServerConnection(server, tcpSocket,
                                                              pass.session.release());
    else
        CloseSocket(tcpSocket);
    AbortOnShutdownCallback connectAbort(*this);
    if (!connection || !connection->Connect(&server, &connectAbort, kConnectTimeoutMilliSeconds)) {
        VEK_ERROR("Error in connect( %s:%d )", serverText.c_str(),
                  static_cast<int>(ntohs(tcpPortN)));
        ResetConnectionServerAddress();
        // This path pauses by itself and leaves reconnect false, so the next pass does not pause a
        // second time for the same failure.
        pause(kReconnectPauseSeconds);
        return;
    }
    // With TLS 1.3 the resumable session comes with the first read, so it is
    // taken after each message read. A copy is kept: a connection that ends
    // in an error (the server closing without a close alert) spoils its own
    // session object for reuse.
    const auto saveSession = [&] {
        // GetSession hands over a reference that is released below; SSL_SESSION_free accepts null.
        // If nothing resumable turns up in this pass, the saved session stays empty, since it was
        // released to the connection, and the next pass makes a full handshake.
        SSL_SESSION* session = connection->GetSession();
        if (session != nullptr && SSL_SESSION_is_resumable(session) == 1)
            pass.session.reset(SSL_SESSION_dup(session));
        SSL_SESSION_free(session);
    };
    // Covers TLS 1.2, where the session is complete once the handshake ends.
    saveSession();

    // From here on, each exit must close this socket unless it has been handed away.
    int udpSocket = -1;
    sockaddr_in localUdp{};
    if (!SocketUtilities::GetSocketAndOrName(udpSocket, IPPROTO_UDP, localIpN, localUdp)) {
        VEK_ERROR("Cannot create UDP socket with error %d", errno);
        CloseSocket(udpSocket);
        pass.reconnect = true;
        return;
    }

    // The role's own timeout holds unless building the command returns true, which selects the
    // short read. An empty command is a separate case, checked by its length.
    int readTimeout = GetTcpReadRendezVousTimeout();
    CommandMessage command;
    if (GetRendezVousServerCommand(command, localTcp.sin_port, localUdp.sin_port,
                                   kCommandTimeout))
        readTimeout = kShortReadSeconds;
    if (command.Length() == 0) {
        // Nothing to announce after all: the next pass asks the role again.
        CloseSocket(udpSocket);
        return;
    }
    // No abort callback is given here, so shutdown is checked after the send returns.
    const int written = command.Send(*connection, kCommandWriteTimeoutMilliSeconds, nullptr);
    switch (written) {
        case TcpStringIO::kDone:
            pass.reconnect = false;
            break;
        case TcpStringIO::kTimeout:
            VEK_ERROR("WriteStringBlocking() timed out when connecting to RdV server");
            pass.reconnect = true;
            break;
        case TcpStringIO::kError:
            VEK_ERROR("WriteStringBlocking() got error when connecting to RdV server");
            pass.reconnect = true;
            break;
        default:
            VEK_ASSERT(false);
            pass.reconnect = true;
    }
    // Leaving before CommandDelivered means the role is not told of a delivery that failed.
    if (MustShutdown() || pass.reconnect) {
        CloseSocket(udpSocket);
        return;
    }

    const char* const commandName = _isMyRoleServer ? "accept" : "connect";
    VEK_INFO("Successfully sent rdv %s to RdV server ", commandName);
    CommandDelivered();
    std::string answer;
    // Timeout, error, close and abort all leave the answer empty. Reconnect is false by now, so
    // the next pass registers again without that pause.
    readStringBlocking(*connection, readTimeout, answer);
    if (!answer.empty())
        saveSession();
    if (MustShutdown() || answer.empty()) {
        CloseSocket(udpSocket);
        return;
    }

    std::string rendezVousText;
    // The result decides whether the next pass pauses, even if no rendezvous text came back. The
    // UDP socket may be -1 afterwards, which is why it is tested before the text is parsed.
    pass.reconnect = processRequestUdp(answer, *connection, udpSocket, localUdp, rendezVousText);
    if (!rendezVousText.empty())
        saveSession();
    if (MustShutdown() || rendezVousText.empty()) {
        CloseSocket(udpSocket);
        return;
    }
    VEK_INFO("Successfully received response to  rdv %s command to RdV server ", commandName);
    if (udpSocket == -1 || !Command::ParseCommand(rendezVousText)) {
        // Dropped like the other rejected messages; the loop goes on.
        CloseSocket(udpSocket);
        pass.reconnect = true;
        return;
    }
    // Passed by reference: a value of -1 afterwards means the handler took the socket, and the
    // connection must then let go of it instead of closing it. The UDP socket follows the same
    // rule through CloseSocket, which skips -1.
    int handedSocket = connection->GetSocket();
    pass.reconnect = processResponseFromRendezVousServer(rendezVousText, handedSocket, udpSocket);
    CloseSocket(udpSocket);
    if (handedSocket == -1)
        connection->ReleaseSocket();
}

// Callers see only the text, so an empty response is the signal that no message arrived, whatever
// the cause.
void PeerProcessor::readStringBlocking(TcpStringIO& connection, int seconds,
                                       std::string& response) {
    response.clear();
    if (MustShutdown())
        return;
    std::unique_ptr<AbortCallback> abortCallback = CreateReadAbortCallback();
    VEK_ASSERT(abortCallback.get());
    // The limit is given in seconds and converted to milliseconds, so 5 becomes 5000.
    const int result = connection.ReadStringBlocking(
        response, static_cast<unsigned long>(seconds) * 1000UL, abortCallback.get());
    switch (result) {
        case TcpStringIO::kDone:
            VEK_ASSERT(!response.empty());
            break;
        case TcpStringIO::kTimeout:
            // The server had nothing for us within the limit: a normal end.
            VEK_INFO("Timed out waiting for response from RdV server ");
            break;
        case TcpStringIO::kError:
            VEK_INFO("Error waiting for response from RdV server ");
            break;
        case TcpStringIO::kPeerClosed:
            VEK_INFO("Socket is closed when waiting for response from RdV server ");
            break;
        case TcpStringIO::kAborted:
            VEK_INFO("Read is aborted when waiting for response from RdV server ");
            break;
        default:
            VEK_ASSERT(false);
    }
    // Drops any partial text, so that an incomplete message is never taken for an answer.
    if (result != TcpStringIO::kDone)
        response.clear();
}
