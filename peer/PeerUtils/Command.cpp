/*
 * Builds the XML messages that peers exchange and reads the ones that arrive. Each formatter fills
 * a record and serialises it into a buffer; CommandMessage owns such a buffer, so a caller passes
 * Encoded() to a formatter and then uses Send or Bytes. Incoming text takes the opposite way and
 * comes back as an owned record, or null if it does not parse. Socket structures and
 * CommandLocalEnd hold addresses and ports in network byte order, XmlSockAddr in host order, and
 * the conversion happens here.
 */
#include "Command.h"

#include "ConfigManager.h"
#include "TcpStringIO.h"
#include "VekTrace.h"

#include <arpa/inet.h>
#include <cstring>

namespace {

// A failure is only traced. The formatters return nothing, so their callers get no direct sign of
// it.
template <class Record>
void serialize(Record& record, VekXmlEncoded& out) {
    if (!XmlSerialize(record, out, 0))
        VEK_ERROR("Command: could not serialise %s", record.getName());
}

// Both values arrive in network byte order. The port is separate because one local address is
// paired with several ports.
XmlSockAddr localAddress(const CommandLocalEnd& end, uint16_t portN) {
    return XmlSockAddr(ntohl(end.addressN), ntohs(portN));
}

// The members the connect and accept commands share.
XmlCommand requestCommand(XmlCommandType type, const Peer& aPeer, const Peer& me,
                          const std::string& password, const std::vector<std::string>& buddyNames,
                          const CommandLocalEnd& localEnd, uint32_t timeout) {
    // Members not set here keep the record's defaults until the caller adds its own, such as the
    // profile, which goes into a different member for connect than for accept.
    XmlCommand command;
    command.commandType = type;
    command.aPeer = aPeer;
    command.me = me;
    command.password = password;
    command.buddies = buddyNames;
    command.natCategory = localEnd.natCategory;
    command.timeout = timeout;
    return command;
}

// Ping and ack differ only in their type. Neither sets a password, buddy list or profile: the
// peer, both addresses and the connection id are all that is filled in.
void formatRendezVousCommand(VekXmlEncoded& out, XmlCommandType type, const Peer& peer,
                             const sockaddr_in& serverAddress, const sockaddr_in& clientAddress,
                             uint32_t connectionId) {
    XmlCommand command;
    command.commandType = type;
    command.aPeer = peer;
    command.peerServerSockAddr = SockAddrToXmlSockAddr(serverAddress);
    command.peerClientSockAddr = SockAddrToXmlSockAddr(clientAddress);
    command.connectionId = connectionId;
    serialize(command, out);
}

// The deserialiser allocates the record, and ownership passes to the returned pointer. Null means
// that the text could not be read as this record type.
template <class Record>
std::unique_ptr<Record> parse(const std::string& message) {
    Record* record = nullptr;
    if (!XmlAllocateAndDeserialize(message.data(), message.size(), &record, 0))
        return nullptr;
    return std::unique_ptr<Record>(record);
}

}  // namespace

// Frees the previous message and hands out an empty buffer for the next formatter, so call it once
// per message: a second call discards what was written. Since the buffer is released with
// delete[], whatever fills it must allocate with new[].
VekXmlEncoded& CommandMessage::Encoded() {
    delete[] _encoded.data;
    _encoded = VekXmlEncoded{nullptr, 0, true};
    return _encoded;
}

// Copies by length, so the result does not depend on a terminating NUL. Without a message it is
// empty.
std::string CommandMessage::Bytes() const {
    return _encoded.data ? std::string(_encoded.data, _encoded.length) : std::string();
}

int CommandMessage::Send(TcpStringIO& connection, unsigned long timeoutMilliSeconds,
                         AbortCallback* callback) const {
    // An empty message, for instance before any formatter has run, is refused before the
    // connection is touched. Otherwise the result is that of the write. The buffer stays as it is,
    // so the same message can be sent again.
    if (_encoded.data == nullptr || _encoded.length == 0)
        return TcpStringIO::kError;
    return connection.WriteStringBlocking(_encoded.data, _encoded.length, timeoutMilliSeconds,
                                          callback);
}

void Command::FormatReportCommand(VekXmlEncoded& out, const Peer& local,
                                  const std::string& password,
                                  const std::vector<Property>& metrics) {
    XmlCommandReport report;
    report.peer = local;
    report.password = password;
    // The record owns its metrics through a pointer, so it gets a copy and the caller's vector
    // stays untouched.
    report.metrics.reset(new std::vector<Property>(metrics));
    serialize(report, out);
}

void Command::FormatListRequestCommand(VekXmlEncoded& out, const Peer& local,
                                       const std::string& password,
                                       const std::vector<std::string>& buddyNames) {
    XmlCommandListRequest request;
    request.peer = local;
    request.password = password;
    request.buddies = buddyNames;
    request.peerBuildNumber = ConfigManager::kBuildNumber;
    serialize(request, out);
}

// The TCP, UDP and discovery endpoints share the one local address and differ only in port. The
// result is XML text, which the connect and accept commands carry as a string member.
std::string Command::LocalProfileXml(const CommandLocalEnd& end) {
    PeerProfile profile(localAddress(end, end.tcpPortN), localAddress(end, end.udpPortN),
                        localAddress(end, end.discoveryPortN), end.discoveryId,
                        end.gatewayMacAddress, end.natCategory, end.buildNumber,
                        end.udpTransportVersion, end.tcpTransportVersion);
    return profile.GetXml();
}

void Command::FormatConnectCommand(VekXmlEncoded& out, const Peer& local, const Peer& friendPeer,
                                   const std::string& password,
                                   const std::vector<std::string>& buddyNames,
                                   const CommandLocalEnd& localEnd, uint32_t connectionId,
                                   uint32_t timeout) {
    // The friend is the peer addressed and the local peer is the sender. The local profile goes
    // into the client member, since the connecting side acts as the client.
    XmlCommand command = requestCommand(XML_COMMAND_CONNECT, friendPeer, local, password,
                                        buddyNames, localEnd, timeout);
    command.peerClientProfile = LocalProfileXml(localEnd);
    command.connectionId = connectionId;
    serialize(command, out);
}

void Command::FormatAcceptCommand(VekXmlEncoded& out, const Peer& local,
                                  const std::string& password,
                                  const std::vector<std::string>& buddyNames,
                                  const CommandLocalEnd& localEnd, uint32_t timeout,
                                  const PeerState& state) {
    // The local peer fills both roles here, as no particular friend is addressed. Its profile goes
    // into the server member, and no connection id is set.
    XmlCommand command =
        requestCommand(XML_COMMAND_ACCEPT, local, local, password, buddyNames, localEnd, timeout);
    command.peerServerProfile = LocalProfileXml(localEnd);
    command.peerServerState = state;
    serialize(command, out);
}

void Command::FormatRendezVousPingCommand(VekXmlEncoded& out, const Peer& peer,
                                          const sockaddr_in& serverAddress,
                                          const sockaddr_in& clientAddress,
                                          uint32_t connectionId) {
    formatRendezVousCommand(out, XML_COMMAND_PING, peer, serverAddress, clientAddress,
                            connectionId);
}

void Command::FormatRendezVousAckCommand(VekXmlEncoded& out, const Peer& peer,
                                         const sockaddr_in& serverAddress,
                                         const sockaddr_in& clientAddress,
                                         uint32_t connectionId) {
    formatRendezVousCommand(out, XML_COMMAND_ACK, peer, serverAddress, clientAddress,
                            connectionId);
}

std::unique_ptr<XmlCommand> Command::ParseCommand(const std::string& message) {
    // Only the form is checked. Which command type is acceptable is left to the caller, for
    // example through IsProbeOrRendezvous.
    std::unique_ptr<XmlCommand> command = parse<XmlCommand>(message);
    // A document that is no command may still carry a secret (an answer
    // meant for another request): only its size is traced.
    if (!command)
        VEK_ERROR("Fail to parse Xml message: %s",
                  ("<" + std::to_string(message.size()) + " bytes>").c_str());
    return command;
}

std::unique_ptr<XmlCommandListResponse> Command::ParseListResponse(const std::string& message) {
    std::unique_ptr<XmlCommandListResponse> response = parse<XmlCommandListResponse>(message);
    if (!response)
        VEK_ERROR("ClientProcessorManager::Process: RefreshList: fail to parse list response");
    return response;
}

// Error commands pass as well, so a true result does not promise a usable rendezvous. Any other
// type, including ping and ack, is traced and refused.
bool Command::IsProbeOrRendezvous(const XmlCommand& command) {
    switch (command.commandType) {
        case XML_COMMAND_RDV:
        case XML_COMMAND_REQUEST_UDP:
        case XML_COMMAND_ERROR:
            return true;
        default:
            // The redacted text is traced because a command can carry a password.
            VEK_ERROR("Incorrect XML command (Expecting Request UDP: %s",
                      command.GetRedactedText().c_str());
            return false;
    }
}

XmlSockAddr SockAddrToXmlSockAddr(const sockaddr_in& address) {
    return XmlSockAddr(ntohl(address.sin_addr.s_addr), ntohs(address.sin_port));
}

// The inverse of SockAddrToXmlSockAddr. The family is set to AF_INET again, and clearing the
// structure first leaves its padding zero.
sockaddr_in XmlSockAddrToSockAddr(const XmlSockAddr& address) {
    sockaddr_in result;
    std::memset(&result, 0, sizeof(result));
    result.sin_family = AF_INET;
    result.sin_addr.s_addr = htonl(address.ip);
    result.sin_port = htons(address.port);
    return result;
}
