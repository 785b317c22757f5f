#pragma once
// A peer's network profile: its local addresses, link-level address, NAT
// category, build and transport versions. It travels as XML text in a string
// member of a command or probe answer (GetXml on the sending side,
// XmlDeserialize on the receiving side), so the outer document escapes it
// like any other text.

#include <cstdint>
#include <string>
#include <vector>

#include "VekXmlBinding.h"

// An IPv4 address and port, both in host order (the first octet of the dotted
// address is the most significant byte).
class XmlSockAddr : public VekXmlBound<XmlSockAddr> {
public:
    static constexpr const char* kXmlTypeName = "XmlSockAddr";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("ip", &XmlSockAddr::ip);
        t.Member("port", &XmlSockAddr::port);
    }

    XmlSockAddr() = default;
    XmlSockAddr(uint32_t address, uint16_t portNumber) : ip(address), port(portNumber) {}

    uint32_t ip = 0;
    uint16_t port = 0;
};

// The item of a profile's media-type list. Peers expect the list's elements
// to be empty, so none of this record's members is part of the document:
// it is written without children, and whatever children it has on input are
// skipped.
class BuddyListMediaTypes : public VekXmlBound<BuddyListMediaTypes> {
public:
    static constexpr const char* kXmlTypeName = "BuddyListMediaTypes";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Internal(&BuddyListMediaTypes::buddyName);
        t.Internal(&BuddyListMediaTypes::mediaTypes);
    }

    std::string buddyName;
    uint32_t mediaTypes = 0;
};

class PeerProfile : public VekXmlBound<PeerProfile> {
public:
    static constexpr const char* kXmlTypeName = "PeerProfile";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("peerLocalSockAddr", &PeerProfile::peerLocalSockAddr);
        t.Member("peerLocalUdpAddr", &PeerProfile::peerLocalUdpAddr);
        t.Member("peerLocalUdpDiscoveryAddr", &PeerProfile::peerLocalUdpDiscoveryAddr);
        t.Member("peerLocalUdpDiscoveryId", &PeerProfile::peerLocalUdpDiscoveryId);
        t.Member("peerLocalMacAddr", &PeerProfile::peerLocalMacAddr);
        t.Member("peerLocalNatCategory", &PeerProfile::peerLocalNatCategory);
        t.Member("peerBuildNumber", &PeerProfile::peerBuildNumber);
        t.Member("zdpUdpVersion", &PeerProfile::zdpUdpVersion);
        t.Member("zdpTcpVersion", &PeerProfile::zdpTcpVersion);
        t.Member("buddyListMediaTypes", &PeerProfile::buddyListMediaTypes);
        t.Internal(&PeerProfile::_xml);
    }

    PeerProfile() = default;
    PeerProfile(const XmlSockAddr& localSockAddr, const XmlSockAddr& localUdpAddr,
                const XmlSockAddr& localUdpDiscoveryAddr, int32_t localUdpDiscoveryId,
                const std::string& localMacAddr, uint32_t localNatCategory, uint32_t buildNumber,
                uint32_t udpVersion, uint32_t tcpVersion);

    // Writes the profile's document anew and returns the cached text holding
    // it; the reference stays valid while the profile lives and changes with
    // the next call.
    const std::string& GetXml();
    // Reads a profile document (up to the first NUL of `text`). On success
    // the profile takes the document's values (members it lacks get the
    // constructor's values) and the cached text is emptied; on failure
    // nothing changes.
    bool XmlDeserialize(const std::string& text);

    XmlSockAddr peerLocalSockAddr;          // the local (LAN) address with the TCP port
    XmlSockAddr peerLocalUdpAddr;           // the same address with the UDP port
    XmlSockAddr peerLocalUdpDiscoveryAddr;  // ... with the LAN discovery port
    int32_t peerLocalUdpDiscoveryId = 0;
    std::string peerLocalMacAddr;  // compared to tell whether both peers share a network
    uint32_t peerLocalNatCategory = 0;
    uint32_t peerBuildNumber = 0;
    // A profile from an older peer that lacks the versions speaks version 1.
    uint32_t zdpUdpVersion = 1;
    uint32_t zdpTcpVersion = 1;
    std::vector<BuddyListMediaTypes> buddyListMediaTypes;

private:
    std::string _xml;  // the last text of GetXml
};
