#pragma once
// The one command message of the rendezvous protocol, between a peer and the
// connection server and between the two peers of a rendezvous. The command
// type says which members matter; every member is written in every command.
//
// A command carries the account password and the link's session key, so it
// is never traced or printed whole: GetRedactedText is the only text form.

#include <cstdint>
#include <string>
#include <vector>

#include "Peer.h"
#include "PeerProfile.h"
#include "VekXmlBinding.h"
#include "ZdpTransportTypes.h"

enum XmlCommandType : int32_t {
    XML_COMMAND_UNKNOWN = 0,
    XML_COMMAND_RDV = 1,          // the connection server's rendezvous instruction
    XML_COMMAND_PING = 2,         // between the two peers during the rendezvous
    XML_COMMAND_ACK = 3,          // the same
    XML_COMMAND_ACCEPT = 4,       // a sharing peer offers itself
    XML_COMMAND_CONNECT = 5,      // a peer asks for a link to a friend's peer
    XML_COMMAND_REQUEST_UDP = 6,  // the server asks for a probe answer
    XML_COMMAND_REPORT = 7,       // never sent nor handled
    XML_COMMAND_ERROR = 8,        // the server tells the peer to stop
};
inline VekXmlEnumTable VekXmlEnumTableOf(XmlCommandType) {
    static const VekXmlEnumRow rows[] = {{0, "XML-COMMAND-UNKNOWN"},     {1, "XML-COMMAND-RDV"},
                                         {2, "XML-COMMAND-PING"},        {3, "XML-COMMAND-ACK"},
                                         {4, "XML-COMMAND-ACCEPT"},      {5, "XML-COMMAND-CONNECT"},
                                         {6, "XML-COMMAND-REQUEST-UDP"}, {7, "XML-COMMAND-REPORT"},
                                         {8, "XML-COMMAND-ERROR"},       {0, nullptr}};
    return {"XmlCommandType", rows};
}

class XmlCommand : public VekXmlBound<XmlCommand, VekXml> {
public:
    static constexpr const char* kXmlTypeName = "XmlCommand";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("commandType", &XmlCommand::commandType);
        t.Member("aPeer", &XmlCommand::aPeer);
        t.Member("me", &XmlCommand::me);
        t.Member("password", &XmlCommand::password);
        t.Member("buddies", &XmlCommand::buddies);
        t.Member("peerServerSockAddr", &XmlCommand::peerServerSockAddr);
        t.Member("peerServerProfile", &XmlCommand::peerServerProfile);
        t.Member("peerClientSockAddr", &XmlCommand::peerClientSockAddr);
        t.Member("peerClientProfile", &XmlCommand::peerClientProfile);
        t.Member("natCategory", &XmlCommand::natCategory);
        t.Member("connectionId", &XmlCommand::connectionId);
        t.Member("timeout", &XmlCommand::timeout);
        t.Member("udpToken", &XmlCommand::udpToken);
        t.Member("transportType", &XmlCommand::transportType);
        t.Member("traversalBehavior", &XmlCommand::traversalBehavior);
        t.Member("peerServerState", &XmlCommand::peerServerState);
        t.Member("sessionKey", &XmlCommand::sessionKey);
    }

    XmlCommand() : VekXmlBound("XmlCommand") {}
    // A copy is always named "XmlCommand", whatever the source's name was (a
    // received document may name itself anything); assignment copies the name.
    XmlCommand(const XmlCommand& other) : XmlCommand() {
        *this = other;
        xmlMessageName = "XmlCommand";
    }
    XmlCommand& operator=(const XmlCommand&) = default;

    // The command for a trace: type, peers, addresses and identifiers; the
    // password and the session key only as whether they are set.
    std::string GetRedactedText() const;

    XmlCommandType commandType = XML_COMMAND_UNKNOWN;
    Peer aPeer;  // the peer the command is about
    Peer me;     // the sending peer (CONNECT, ACCEPT); filled by the server in RDV
    std::string password;
    std::vector<std::string> buddies;  // screen names of the sender's buddies
    XmlSockAddr peerServerSockAddr;
    std::string peerServerProfile;  // a PeerProfile text
    XmlSockAddr peerClientSockAddr;
    std::string peerClientProfile;  // a PeerProfile text
    uint32_t natCategory = 0;
    uint32_t connectionId = 0;
    uint32_t timeout = 0;  // the rendezvous time-out the sender asks for
    std::string udpToken;
    uint32_t transportType = Zdp::UNDEFINED_TRANSPORT;  // a Zdp::TransportType
    uint32_t traversalBehavior = 0;                     // a ZdpConnection::TraversalBehavior
    PeerState peerServerState;
    std::string sessionKey;  // the peer-to-peer link's session key, as hex text
};
