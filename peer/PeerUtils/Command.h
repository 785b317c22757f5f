#pragma once
// What a peer says to the connection server, and how it reads the answers.
//
// Every message on the TLS connection to the server is one framed string
// (TcpStringIO: a 2-byte big-endian length, at most kMaxMessageLength bytes)
// holding one gzip-compressed XML document. The formatters build the
// commands the engine sends; the parsers read the server's answers and trace
// why one is refused. Address records carry host byte order, the engine's
// socket addresses network byte order.
//
// The documents hold the account password (and the server's answers the
// link's session key): nothing here traces a document's text.

#include <cstdint>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <vector>

#include "Peer.h"
#include "PeerProfile.h"
#include "XmlCommand.h"
#include "XmlCommandList.h"
#include "XmlCommandReport.h"
#include "XmlSerialize.h"

class AbortCallback;
class TcpStringIO;

// The local end of a connect or accept command as its profile describes it.
// The address and ports are as in a socket address (network byte order).
struct CommandLocalEnd {
    uint32_t addressN = 0;
    uint16_t tcpPortN = 0;
    uint16_t udpPortN = 0;
    uint16_t discoveryPortN = 0;
    int32_t discoveryId = 0;
    std::string gatewayMacAddress;  // the gateway's hardware address as text
    uint32_t natCategory = 0;
    uint32_t buildNumber = 0;
    uint32_t udpTransportVersion = 1;
    uint32_t tcpTransportVersion = 1;
};

// One formatted message: the holder a formatter fills (compressed flag set)
// and the bytes it made, released with the object.
class CommandMessage {
public:
    CommandMessage() = default;
    ~CommandMessage() { delete[] _encoded.data; }
    CommandMessage(const CommandMessage&) = delete;
    CommandMessage& operator=(const CommandMessage&) = delete;

    // The holder for a formatter: emptied (bytes of an earlier message
    // released), compressed flag set.
    VekXmlEncoded& Encoded();
    const char* Data() const { return _encoded.data; }
    uint32_t Length() const { return _encoded.length; }
    std::string Bytes() const;

    // Sends the message as one framed string: a TcpStringIO result (kDone,
    // kTimeout, kError, kAborted). An empty message is kError.
    int Send(TcpStringIO& connection, unsigned long timeoutMilliSeconds,
             AbortCallback* callback) const;

private:
    VekXmlEncoded _encoded{nullptr, 0, true};
};

class Command {
public:
    // The longest message either side sends on the server's connection.
    static constexpr unsigned long kMaxMessageLength = 4096;

    // Each formatter serialises one record into `out` (XmlSerialize.h: the
    // caller presets it empty with the compressed flag set and owns the bytes).
    static void FormatReportCommand(VekXmlEncoded& out, const Peer& local,
                                    const std::string& password,
                                    const std::vector<Property>& metrics);
    static void FormatListRequestCommand(VekXmlEncoded& out, const Peer& local,
                                         const std::string& password,
                                         const std::vector<std::string>& buddyNames);
    static void FormatConnectCommand(VekXmlEncoded& out, const Peer& local, const Peer& friendPeer,
                                     const std::string& password,
                                     const std::vector<std::string>& buddyNames,
                                     const CommandLocalEnd& localEnd, uint32_t connectionId,
                                     uint32_t timeout);
    // The accept command names the local peer as both ends of the request.
    static void FormatAcceptCommand(VekXmlEncoded& out, const Peer& local,
                                    const std::string& password,
                                    const std::vector<std::string>& buddyNames,
                                    const CommandLocalEnd& localEnd, uint32_t timeout,
                                    const PeerState& state);
    static void FormatRendezVousPingCommand(VekXmlEncoded& out, const Peer& peer,
                                            const sockaddr_in& serverAddress,
                                            const sockaddr_in& clientAddress,
                                            uint32_t connectionId);
    static void FormatRendezVousAckCommand(VekXmlEncoded& out, const Peer& peer,
                                           const sockaddr_in& serverAddress,
                                           const sockaddr_in& clientAddress,
                                           uint32_t connectionId);

    // The profile text of a connect or accept command.
    static std::string LocalProfileXml(const CommandLocalEnd& localEnd);

    // The server's answers; none (traced) when `message` is not a document
    // of that record. The rendezvous loop reads commands, the list loop list
    // responses.
    static std::unique_ptr<XmlCommand> ParseCommand(const std::string& message);
    static std::unique_ptr<XmlCommandListResponse> ParseListResponse(const std::string& message);
    // Where a probe request or a rendezvous is expected: true for those and
    // for the server's error order; any other type is traced.
    static bool IsProbeOrRendezvous(const XmlCommand& command);
};

XmlSockAddr SockAddrToXmlSockAddr(const sockaddr_in& address);
sockaddr_in XmlSockAddrToSockAddr(const XmlSockAddr& address);
