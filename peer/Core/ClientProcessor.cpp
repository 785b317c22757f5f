/*
 * Obtains and serves the peer-to-peer link to one friend. The base class's loop on thread 0 uses
 * the connect command and server address supplied here and hands each rendezvous to
 * ProcessRendezVousResponse, which decodes the session key, attempts the connection and stays in
 * processLink until the link ends. Returning from there lets the next pass ask again. _mutex
 * covers the link key and the connection pointer, but is not held while the link is served.
 */
#include "ClientProcessor.h"

#include "BuddyList.h"
#include "ClientCache.h"
#include "ConfigManager.h"
#include "PeerMain.h"
#include "SessionKey.h"
#include "VekTrace.h"
#include "ZdpTransportTypes.h"

#include <arpa/inet.h>

namespace {

// The link is looked at this often while it is served.
constexpr long kLinkPollSeconds = 1;

}  // namespace

ClientProcessor::ClientProcessor(const Peer& friendPeer)
    : PeerProcessor("ClientProcessor", false, friendPeer, 1) {}

ClientProcessor::~ClientProcessor() {
    // A link left open by a shutdown ends with its processor.
    if (_connection)
        _connection->CloseConnection(true);
}

bool ClientProcessor::Process(int threadIndex) {
    VEK_ASSERT(threadIndex == 0);
    return PeerProcessor::Process(threadIndex);
}

// The key is replaced at each rendezvous whose key decodes, so it is copied out under the lock.
VekCrypto::Key ClientProcessor::GetLinkKey() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _linkKey;
}

bool ClientProcessor::GetRendezVousServerCommand(CommandMessage& out, uint16_t localTcpPortN,
                                                 uint16_t localUdpPortN, uint32_t timeout) {
    VEK_ASSERT(!IsMyRoleServer());
    VekUtf8String screenName, location, password;
    TheConfig->GetScreenName(screenName);
    TheConfig->GetLocation(location);
    TheConfig->GetPassword(password);
    const Peer local(screenName.c_str(), location.c_str());
    BuddyList buddies;
    TheConfig->GetBuddyList(buddies);
    std::vector<std::string> names;
    buddies.GetNames(names);
    // The connection id sent here is the one a response must carry; ProcessRendezVousResponse
    // refuses any other.
    Command::FormatConnectCommand(out.Encoded(), local, GetPeer(), password.c_str(), names,
                                  LocalEnd(localTcpPortN, localUdpPortN), GetConnectionId(),
                                  timeout);
    return false;
}

// The cache answers in host byte order and the results are in network order, hence the
// conversions: port 5000 (0x1388) goes out as the bytes 13 88. The configured address is passed on
// unconverted.
bool ClientProcessor::GetConnectionServerAddress(uint32_t& addressN, uint16_t& tcpPortN,
                                                 uint16_t& udpPortN) {
    uint32_t address = 0, tcpPort = 0, udpPort = 0;
    bool found = false;
    {
        PeerClientCacheHolder holder;
        if (ClientCache* cache = holder.GetClientCache())
            found = cache->GetConnectionServerAddress(GetPeer(), address, tcpPort, udpPort);
    }
    // A partial answer counts as none: an address with a UDP port of 0 makes all three values come
    // from the configuration, so two servers are never mixed.
    if (!found || address == 0 || tcpPort == 0 || udpPort == 0) {
        addressN = TheConfig->GetConnectionServerResolvedIp();
        const auto& server = TheConfig->GetXmlDefaults().CommonConfig.ConnectionServer;
        tcpPortN = htons(static_cast<uint16_t>(server.TcpPort));
        udpPortN = htons(static_cast<uint16_t>(server.UdpPort));
        return true;
    }
    addressN = htonl(address);
    tcpPortN = htons(static_cast<uint16_t>(tcpPort));
    udpPortN = htons(static_cast<uint16_t>(udpPort));
    return true;
}

int ClientProcessor::attemptPeerToPeerConnection(PeerRendezVous& rendezVous,
                                                 std::unique_ptr<ZdpConnection>& connection) {
    return rendezVous.AttemptPeerToPeerConnection(connection);
}

// The state is polled, so the end of a link may be noticed about a second late; a shutdown request
// ends the loop as well.
void ClientProcessor::processLink(ZdpConnection& connection) {
    while (connection.GetState() == ZdpConnection::CONNECTED &&
           !WaitMustShutdownOrTimeout(kLinkPollSeconds)) {
    }
}

void ClientProcessor::ProcessRendezVousResponse(std::unique_ptr<PeerRendezVous> rendezVous) {
    VEK_ASSERT(!rendezVous->IsMyRoleServer());
    const Peer& peer = GetPeer();
    const char* const name = peer.screenName.c_str();
    const char* const location = peer.location.c_str();
    if (rendezVous->GetConnectionId() != GetConnectionId()) {
        VEK_ERROR("ClientProcessor::ProcessRendezVousResponse(): Unexpected RdV message with "
                  "connectionId mismatch");
        RequestReconnectPause();
        return;
    }
    // Decoded into a local, so that a failure leaves the previous link key in place.
    VekCrypto::Key key{0u};
    if (!DecodeSessionKey(rendezVous->GetSessionKey(), false, key)) {
        // Given up: the next pass asks for a new rendezvous.
        RequestReconnectPause();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _linkKey = key;
    }
    std::unique_ptr<ZdpConnection> made;
    const int result = attemptPeerToPeerConnection(*rendezVous, made);
    if (result == Zdp::E_OK) {
        SetRendezVousFailure(false);
        VEK_INFO("ClientProcessor::ProcessRendezVousResponse(): (peer-server <%s - %s>): "
                 "******** RdV established ***************",
                 name, location);
        // Taken before the move below empties `made`. The pointer stays valid while the link is
        // served, since _connection is replaced only here, on this same thread.
        ZdpConnection* connection = made.get();
        std::unique_ptr<ZdpConnection> previous;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // The old link is moved out under the lock but closed after it is released, so
            // GetLinkKey() does not wait for the close.
            previous = std::move(_connection);
            _connection = std::move(made);
        }
        if (previous)
            previous->CloseConnection(true);
        processLink(*connection);
        VEK_INFO("ClientProcessor::Process(peer-server <%s - %s>): primary thread processing "
                 "loop exited",
                 name, location);
        // On shutdown the connection is left open here; the destructor closes it.
        if (MustShutdown()) {
            VEK_INFO("ClientProcessor::ProcessRendezVousResponse(peer-server <%s - %s>): returns "
                     "for shutdown",
                     name, location);
            rendezVous->ForgetSocket();
            return;
        }
        // The closed connection stays in _connection until the next successful rendezvous or the
        // destructor, either of which calls CloseConnection on it again.
        if (connection->CloseConnection(true) == Zdp::E_OK)
            rendezVous->ForgetSocket();
        VEK_INFO("ClientProcessor::Process(peer-server <%s - %s>): primary thread processing "
                 "loop closed",
                 name, location);
        VEK_ERROR("ClientProcessor:: ProcessRendezVousResponse(peer-server <%s - %s>): returned "
                  "for connection renewal",
                  name, location);
        return;
    }
    // The failure flag alternates: starting from false, successive time-outs or resets make it
    // true, false, true. Other errors leave it unchanged, and a success clears it.
    if (result == Zdp::E_TIMEOUT || result == Zdp::E_RESET_BY_PEER)
        SetRendezVousFailure(!GetRendezVousFailure());
    VEK_ERROR("ClientProcessor::ProcessRendezVousResponse(): rdv failed with error %d", result);
}
