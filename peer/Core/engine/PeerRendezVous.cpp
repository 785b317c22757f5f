/*
 * Holds the facts of one announced meeting between two peers and, on request, has the transport
 * manager create a connection and meet the remote side with it. Construction takes over the socket
 * and formats the ping and ack commands; an attempt then picks the remote address by role and
 * lends the socket to the new connection. Once that connection owns the socket, ForgetSocket must
 * be called before this object is destroyed, or the destructor closes a descriptor still in use.
 */
#include "PeerRendezVous.h"

#include "SocketUtils.h"
#include "VekTrace.h"
#include "ZdpManager.h"

#include <arpa/inet.h>

namespace {

const char* TransportName(int32_t transportType) {
    return transportType == Zdp::TCP ? "TCP" : "UDP";
}

std::string AddressText(const sockaddr_in& address) {
    // INET_ADDRSTRLEN covers the longest dotted address, 15 characters, and its terminating zero;
    // if the conversion fails, the text stays empty.
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

}  // namespace

PeerRendezVous::PeerRendezVous(const Peer& serverPeer, const Peer& clientPeer,
                               const sockaddr_in& serverAddress, uint16_t serverNatCategory,
                               int socket, const sockaddr_in& clientAddress,
                               uint16_t clientNatCategory, uint32_t connectionId,
                               bool isMyRoleServer, int32_t transportType,
                               int32_t traversalBehavior, const std::string& sessionKey,
                               unsigned protocolVersion)
    : _isMyRoleServer(isMyRoleServer),
      _serverPeer(serverPeer),
      _clientPeer(clientPeer),
      _serverAddress(serverAddress),
      _serverNatCategory(serverNatCategory),
      _socket(socket),
      _clientAddress(clientAddress),
      _clientNatCategory(clientNatCategory),
      _connectionId(connectionId),
      _transportType(transportType),
      _traversalBehavior(traversalBehavior),
      _sessionKey(sessionKey),
      _protocolVersion(protocolVersion) {
    // The body reads the members, which are all initialised by now. Both commands carry the same
    // peer, addresses and connection id.
    Command::FormatRendezVousPingCommand(_pingCommand.Encoded(), _serverPeer, _serverAddress,
                                         _clientAddress, _connectionId);
    Command::FormatRendezVousAckCommand(_ackCommand.Encoded(), _serverPeer, _serverAddress,
                                        _clientAddress, _connectionId);
    VEK_INFO("PeerRendezVous(): created. Peer <%s,%s> RdV with Peer <%s,%s> - Role: %s - "
             "Transport: %s - Traversal: %s - Protocol Version: %d",
             _serverPeer.screenName.c_str(), _serverPeer.location.c_str(),
             _clientPeer.screenName.c_str(), _clientPeer.location.c_str(),
             _isMyRoleServer ? "Server" : "Client", _transportType == Zdp::UDP ? "UDP" : "TCP",
             TraversalName(_traversalBehavior), static_cast<int>(_protocolVersion));
}

PeerRendezVous::~PeerRendezVous() {
    if (_socket != -1)
        SocketUtilities::CloseSocket(_socket);
}

const char* PeerRendezVous::TraversalName(int32_t behavior) {
    switch (behavior) {
        case ZdpConnection::CONNECT_DIRECT:
            return "DIRECT";
        case ZdpConnection::CONNECT_PORT_SWEEP:
            return "MULTIPLE";
        // Any value other than the two above is reported as the relay, including an unknown one.
        default:
            return "TURNSERVER";
    }
}

int PeerRendezVous::AttemptPeerToPeerConnection(std::unique_ptr<ZdpConnection>& connection) {
    sockaddr_in remote = _isMyRoleServer ? _clientAddress : _serverAddress;
    VEK_INFO("Attempting to connect as peer-%s to peer %s:%d using transport %s method %x",
             _isMyRoleServer ? "server" : "client", AddressText(remote).c_str(),
             static_cast<int>(ntohs(remote.sin_port)), TransportName(_transportType),
             static_cast<unsigned>(_traversalBehavior));
    // An earlier connection is destroyed before a new one is requested, so without a manager the
    // pointer is null and the check below returns E_NOT_CONNECTED.
    connection.reset();
    if (ZdpManager::_theZdpManager != nullptr)
        connection = ZdpManager::_theZdpManager->CreateConnection(
            static_cast<Zdp::TransportType>(_transportType), _protocolVersion);
    if (!connection) {
        VEK_ERROR("PeerRendezVous: no transport connection of type %d version %u",
                  static_cast<int>(_transportType), _protocolVersion);
        return Zdp::E_NOT_CONNECTED;
    }
    // The result goes back unchanged, and `connection` stays set even when the meeting fails.
    // `_socket` is not cleared here, so this object still counts as its owner until ForgetSocket
    // is called.
    return connection->RendezVousWithPeer(
        _socket, remote, static_cast<ZdpConnection::TraversalBehavior>(_traversalBehavior),
        _serverPeer.location.c_str(), _serverPeer.screenName.c_str(), _connectionId,
        kAttemptTimeoutMilliSeconds);
}
