#pragma once
// One rendezvous with a friend's peer, as the connection server announced it
// (or as the local-network shortcut made it): both peers, both addresses and
// NAT categories, the connection id, the transport and traversal to use, the
// session key text and the protocol version. It owns the socket it lends to
// the transport until the connection takes it over (`ForgetSocket`).
//
// The session key is a secret: nothing here traces it.

#include "Command.h"
#include "Peer.h"
#include "ZdpConnection.h"

#include <cstdint>
#include <memory>
#include <netinet/in.h>
#include <string>

class PeerRendezVous {
public:
    // How long the transport may take to reach the other peer.
    static constexpr unsigned kAttemptTimeoutMilliSeconds = 15000;

    PeerRendezVous(const Peer& serverPeer, const Peer& clientPeer, const sockaddr_in& serverAddress,
                   uint16_t serverNatCategory, int socket, const sockaddr_in& clientAddress,
                   uint16_t clientNatCategory, uint32_t connectionId, bool isMyRoleServer,
                   int32_t transportType, int32_t traversalBehavior, const std::string& sessionKey,
                   unsigned protocolVersion);
    // Closes the socket unless it was forgotten.
    ~PeerRendezVous();
    PeerRendezVous(const PeerRendezVous&) = delete;
    PeerRendezVous& operator=(const PeerRendezVous&) = delete;

    // Asks the transport for a connection of the rendezvous's type and
    // version and meets the other peer with it: the transport's result (0:
    // connected). `connection` receives what the transport made, also on
    // failure; the caller owns it.
    int AttemptPeerToPeerConnection(std::unique_ptr<ZdpConnection>& connection);

    // The connection now owns the socket: the destructor leaves it alone.
    void ForgetSocket() { _socket = -1; }

    bool IsMyRoleServer() const { return _isMyRoleServer; }
    const Peer& GetClientPeer() const { return _clientPeer; }
    uint32_t GetConnectionId() const { return _connectionId; }
    int32_t GetTransportType() const { return _transportType; }
    const std::string& GetSessionKey() const { return _sessionKey; }

    // "DIRECT", "MULTIPLE" or "TURNSERVER".
    static const char* TraversalName(int32_t behavior);

private:
    const bool _isMyRoleServer;
    const Peer _serverPeer;
    const Peer _clientPeer;
    const sockaddr_in _serverAddress;
    const uint16_t _serverNatCategory;
    int _socket;
    const sockaddr_in _clientAddress;
    const uint16_t _clientNatCategory;
    const uint32_t _connectionId;
    CommandMessage _pingCommand;
    CommandMessage _ackCommand;
    const int32_t _transportType;
    const int32_t _traversalBehavior;
    const std::string _sessionKey;
    const unsigned _protocolVersion;
};
