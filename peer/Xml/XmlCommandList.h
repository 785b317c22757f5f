#pragma once
// The request for the active peers of the user's buddies, and the
// connection server's answer: those peers, each with its published state.

#include <cstdint>
#include <string>
#include <vector>

#include "Peer.h"
#include "VekXmlBinding.h"

enum XmlErrorCode : int32_t {
    XML_ERROR_OK = 0,
    XML_AUTHENTICATION_ERROR = 1,  // screen name and password refused
    XML_INVALID_PEER_VERSION = 2,  // the requester's build is not supported
};
inline VekXmlEnumTable VekXmlEnumTableOf(XmlErrorCode) {
    static const VekXmlEnumRow rows[] = {{0, "XML-ERROR-OK"},
                                         {1, "XML-AUTHENTICATION-ERROR"},
                                         {2, "XML-INVALID-PEER-VERSION"},
                                         {0, nullptr}};
    return {"XmlErrorCode", rows};
}

// Carries the account password: never traced or printed.
class XmlCommandListRequest : public VekXmlBound<XmlCommandListRequest, VekXml> {
public:
    static constexpr const char* kXmlTypeName = "XmlCommandListRequest";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("peer", &XmlCommandListRequest::peer);
        t.Member("password", &XmlCommandListRequest::password);
        t.Member("buddies", &XmlCommandListRequest::buddies);
        t.Member("peerBuildNumber", &XmlCommandListRequest::peerBuildNumber);
    }

    XmlCommandListRequest() : VekXmlBound("XmlCommandListRequest") {}

    Peer peer;  // the requesting peer
    std::string password;
    std::vector<std::string> buddies;  // whose active peers are wanted
    uint32_t peerBuildNumber = 0;
};

class XmlCommandListResponse : public VekXmlBound<XmlCommandListResponse, VekXml> {
public:
    static constexpr const char* kXmlTypeName = "XmlCommandListResponse";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("activePeers", &XmlCommandListResponse::activePeers);
        t.Member("errorCode", &XmlCommandListResponse::errorCode);
    }

    XmlCommandListResponse() : VekXmlBound("XmlCommandListResponse") {}
    // A copy is always named after the class; assignment copies the name.
    XmlCommandListResponse(const XmlCommandListResponse& other) : XmlCommandListResponse() {
        *this = other;
        xmlMessageName = "XmlCommandListResponse";
    }
    XmlCommandListResponse& operator=(const XmlCommandListResponse&) = default;

    VekXmlOwnedPtr<std::vector<PeerWithState>> activePeers;  // absent: no list was sent
    XmlErrorCode errorCode = XML_ERROR_OK;
};
