#pragma once
// Two small messages of the peer protocol: a peer's answer to the connection
// server's UDP probe request, and the session-key message that the binding
// knows but nothing sends.

#include <string>

#include "VekXmlBinding.h"

class UdpResponse : public VekXmlBound<UdpResponse, VekXml> {
public:
    static constexpr const char* kXmlTypeName = "UdpResponse";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("udpToken", &UdpResponse::udpToken);
        t.Member("server", &UdpResponse::server);
        t.Member("profile", &UdpResponse::profile);
    }

    UdpResponse() : VekXmlBound("UdpResponse") {}

    std::string udpToken;  // the token of the probe request being answered
    bool server = false;   // the answering peer works in the peer-server role
    std::string profile;   // the answering peer's PeerProfile text
};

class SendSessionKey : public VekXmlBound<SendSessionKey, VekXml> {
public:
    static constexpr const char* kXmlTypeName = "SendSessionKey";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("encryptedSessionKey", &SendSessionKey::encryptedSessionKey);
    }

    SendSessionKey() : VekXmlBound("SendSessionKey") {}

    std::string encryptedSessionKey;
};
