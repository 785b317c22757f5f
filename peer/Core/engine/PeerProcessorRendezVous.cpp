// The probe answer and the rendezvous message of the loop.

#include "PeerProcessor.h"

#include "ConfigManager.h"
#include "PeerMain.h"
#include "TcpStringIO.h"
#include "UdpResponse.h"
#include "VekTrace.h"
#include "XmlSerialize.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <sys/socket.h>

namespace {

// Takes the socket by reference and leaves -1 behind, so a second call does nothing and later code
// can test for -1.
void CloseSocket(int& socket) {
    if (socket != -1)
        SocketUtilities::CloseSocket(socket);
    socket = -1;
}

// Where a profile's local network starts: the upper 16 bits of its address.
bool SameLocalNetwork(const PeerProfile& a, const PeerProfile& b) {
    return (a.peerLocalSockAddr.ip >> 16) == (b.peerLocalSockAddr.ip >> 16);
}

// A zero address or port means the profile offers no endpoint to probe.
bool CanDiscover(const PeerProfile& profile) {
    return profile.peerLocalUdpDiscoveryAddr.ip != 0 && profile.peerLocalUdpDiscoveryAddr.port != 0;
}

}  // namespace

// `answer` is cleared first, so a false return leaves it empty. True does not promise a message:
// on shutdown, without a server address, or when the final read brings nothing, `answer` is empty
// as well.
bool PeerProcessor::processRequestUdp(const std::string& request, TcpStringIO& connection,
                                      int& udpSocket, const sockaddr_in& localUdpAddress,
                                      std::string& answer) {
    answer.clear();
    if (MustShutdown())
        return true;
    std::unique_ptr<XmlCommand> command = Command::ParseCommand(request);
    if (!command)
        return false;
    if (command->commandType == XML_COMMAND_ERROR) {
        VEK_ERROR("PEER SHUTTING DOWN on Connection Server instruction");
        struct PeerSignals::CriticalError error;
        error.code = PeerSignals::CriticalError::kShutdownOrdered;
        PeerSignals::_gSignals.CriticalError.Emit(error);
        return false;
    }
    // No datagram goes out in this case: the request already is the message that the read at the
    // end would wait for.
    if (command->commandType == XML_COMMAND_RDV) {
        answer = request;
        return true;
    }
    if (!Command::IsProbeOrRendezvous(*command))
        return false;

    UdpResponse response;
    response.udpToken = command->udpToken;
    response.server = IsMyRoleServer();
    // The UDP socket's port, still in network byte order, fills both the TCP and the UDP argument.
    response.profile = Command::LocalProfileXml(LocalEnd(localUdpAddress.sin_port,
                                                         localUdpAddress.sin_port));
    CommandMessage datagram;
    if (!XmlSerialize(response, datagram.Encoded(), 0) || datagram.Length() == 0) {
        VEK_ERROR("Fail to serialize Xml message");
        return false;
    }
    uint32_t serverN = 0;
    uint16_t tcpPortN = 0, udpPortN = 0;
    if (!GetConnectionServerAddress(serverN, tcpPortN, udpPortN)) {
        VEK_ERROR("FATAL ERROR - GetConnectionServerAddress failed ");
        // The pass ends and the next one comes after the pause.
        return true;
    }
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_addr.s_addr = serverN;
    destination.sin_port = udpPortN;
    const int udpPacketsToSend = TheConfig->GetXmlDefaults().InternalConfig.UdpPacketsToSend;
    VEK_ASSERT(udpPacketsToSend > 0);
    // UDP may lose any single datagram, so the same one is sent repeatedly. A failed send sets the
    // socket to -1, which ends the loop: with a count of 3 and a failure on the second, the third
    // is not attempted.
    for (int i = 0; i < udpPacketsToSend && udpSocket != -1 && !MustShutdown(); ++i) {
        const ssize_t sent = ::sendto(udpSocket, datagram.Data(), datagram.Length(), 0,
                                      reinterpret_cast<const sockaddr*>(&destination),
                                      sizeof destination);
        if (sent < 0) {
            VEK_ERROR("processRequestUdp: error in sendto(): %d", errno);
            CloseSocket(udpSocket);
        } else if (static_cast<uint32_t>(sent) != datagram.Length()) {
            // A datagram goes out whole or not at all, so a different count is treated like an
            // error.
            VEK_ERROR("processRequestUdp: sent only %d bytes instead of expected %d bytes",
                      static_cast<int>(sent), static_cast<int>(datagram.Length()));
            CloseSocket(udpSocket);
        } else {
            VEK_INFO("processRequestUdp sent successfully!");
        }
    }
    connection.Reset();
    readStringBlocking(connection, kRendezVousReadSeconds, answer);
    return true;
}

// The early returns close the UDP socket, leave the TCP socket with the caller and return true.
// After those checks the result is true for a direct local link and for the serving role over UDP,
// and false for the client over UDP and for a relayed link.
bool PeerProcessor::processResponseFromRendezVousServer(const std::string& text, int& tcpSocket,
                                                        int& udpSocket) {
    VEK_ASSERT(udpSocket != _Port_INVALID_SOCKET);
    if (MustShutdown()) {
        CloseSocket(udpSocket);
        return true;
    }
    std::unique_ptr<XmlCommand> command = Command::ParseCommand(text);
    if (!command) {
        CloseSocket(udpSocket);
        return true;
    }
    if (command->commandType != XML_COMMAND_RDV) {
        CloseSocket(udpSocket);
        VEK_ERROR("RdV message is of invalid type: %s", command->GetRedactedText().c_str());
        return true;
    }
    if (command->aPeer.screenName != _peer.screenName) {
        CloseSocket(udpSocket);
        VEK_WARNING("Unexpected RdV message with screenName mismatch: %s",
                    command->GetRedactedText().c_str());
        return true;
    }
    PeerProfile clientProfile, serverProfile;
    if (!clientProfile.XmlDeserialize(command->peerClientProfile) ||
        !serverProfile.XmlDeserialize(command->peerServerProfile)) {
        VEK_ASSERT(false);
        CloseSocket(udpSocket);
        VEK_ERROR("Fail to parse Client and/or Server Profiles: <%s> & <%s> ",
                  command->peerClientProfile.c_str(), command->peerServerProfile.c_str());
        return true;
    }

    const bool useDiscovery = CanDiscover(clientProfile) && CanDiscover(serverProfile) &&
                              TheConfig->GetXmlDefaults().ClientConfig.UseUdpDiscovery;
    // The shortcut is considered only when the message asks for TCP, the relayed transport; a UDP
    // rendezvous keeps the addresses and traversal it came with.
    const bool mayBeOnSameLan = command->transportType == Zdp::TCP;
    const bool sameLan = SameLocalNetwork(clientProfile, serverProfile);
    // Read once: the serving side's connection threads may change it meanwhile.
    const bool rendezVousFailure = GetRendezVousFailure();
    VEK_INFO("PeerProcessor::processResponseFromRendezVousServer(): rendezVousFailure=%d and "
             "useDiscovery=%d and mayBeOnSameLAN=%d and sameLAN=%d with peer < %s - %s >",
             rendezVousFailure, useDiscovery, mayBeOnSameLan, sameLan,
             command->aPeer.screenName.c_str(), command->aPeer.location.c_str());

    // The message names its profiles by role. The serving side takes the client's as `other` and
    // the client takes the server's, so the code below fits both roles.
    const PeerProfile& own = _isMyRoleServer ? serverProfile : clientProfile;
    const PeerProfile& other = _isMyRoleServer ? clientProfile : serverProfile;
    std::unique_ptr<PeerRendezVous> rendezVous;
    bool result = false;
    if (!rendezVousFailure && mayBeOnSameLan && sameLan) {
        // One probe or the other runs, never both: when discovery is usable but finds nothing, the
        // MAC check is not tried as a second chance. Profile addresses are in host byte order and
        // the probes take network order, hence the conversions.
        const bool detected =
            useDiscovery
                ? tryUdpDiscovery(htonl(other.peerLocalUdpDiscoveryAddr.ip),
                                  htons(other.peerLocalUdpDiscoveryAddr.port),
                                  other.peerLocalUdpDiscoveryId)
                : isMacOnSubnet(own.peerLocalMacAddr, other.peerLocalMacAddr,
                                htonl(other.peerLocalSockAddr.ip));
        const char* const otherRole = _isMyRoleServer ? "Client" : "Server";
        if (detected) {
            VEK_INFO("%s-peer detected on the local network, connecting directly...", otherRole);
            // This overrides the TCP transport and the traversal of the message with UDP, a direct
            // connection and both local UDP addresses. The connection id and session key still
            // come from the message. The lower protocol version wins: 2 and 3 give 2.
            rendezVous = std::make_unique<PeerRendezVous>(
                command->aPeer, command->me, XmlSockAddrToSockAddr(serverProfile.peerLocalUdpAddr),
                kLocalNetworkNatCategory, udpSocket,
                XmlSockAddrToSockAddr(clientProfile.peerLocalUdpAddr), kLocalNetworkNatCategory,
                command->connectionId, _isMyRoleServer, Zdp::UDP, ZdpConnection::CONNECT_DIRECT,
                command->sessionKey,
                std::min(clientProfile.zdpUdpVersion, serverProfile.zdpUdpVersion));
            // The rendezvous now owns the descriptor and its destructor may close it; without the
            // -1 the caller could close it again.
            udpSocket = -1;
            result = true;
        } else {
            VEK_INFO("%s-peer not detected on the local network useDiscovery=%d", otherRole,
                     useDiscovery);
        }
    }
    if (!rendezVous) {
        const XmlSockAddr& otherAddress =
            _isMyRoleServer ? command->peerClientSockAddr : command->peerServerSockAddr;
        VEK_INFO("RdvMessage received. Connecting from NAT type 0x%x to remote peer 0x%x behind "
                 "NAT type 0x%x...",
                 own.peerLocalNatCategory, otherAddress.ip, other.peerLocalNatCategory);
        const bool udp = command->transportType == Zdp::UDP;
        int socket = -1;
        if (udp) {
            socket = udpSocket;
            udpSocket = -1;
            result = _isMyRoleServer;
            // Only the client drops its server connection here; the serving side's `tcpSocket`
            // stays open for the caller.
            if (!_isMyRoleServer)
                CloseSocket(tcpSocket);
        } else {
            // The relay carries the link on the server connection's own socket.
            CloseSocket(udpSocket);
            socket = tcpSocket;
            tcpSocket = -1;
            result = false;
        }
        // Addresses, transport and traversal come from the message, the NAT categories from the
        // profiles. UDP and TCP versions are separate fields, so the minimum is taken from the
        // pair that fits the transport.
        rendezVous = std::make_unique<PeerRendezVous>(
            command->aPeer, command->me, XmlSockAddrToSockAddr(command->peerServerSockAddr),
            static_cast<uint16_t>(serverProfile.peerLocalNatCategory), socket,
            XmlSockAddrToSockAddr(command->peerClientSockAddr),
            static_cast<uint16_t>(clientProfile.peerLocalNatCategory), command->connectionId,
            _isMyRoleServer, command->transportType, command->traversalBehavior,
            command->sessionKey,
            udp ? std::min(clientProfile.zdpUdpVersion, serverProfile.zdpUdpVersion)
                : std::min(clientProfile.zdpTcpVersion, serverProfile.zdpTcpVersion));
    }
    // On shutdown the role never sees the rendezvous: it is destroyed on return, and its
    // destructor closes the socket it was given.
    if (!MustShutdown()) {
        VEK_ASSERT(rendezVous.get());
        ProcessRendezVousResponse(std::move(rendezVous));
    }
    return result;
}
