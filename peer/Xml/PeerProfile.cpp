/*
 * Converts a peer's connection profile to an XML document and back, with one root tag for both
 * directions so that written text has the root the reader asks for. The profile's types join the
 * registry at program start.
 */
#include "PeerProfile.h"

#include <cstring>

namespace {

constexpr const char* kRootTag = "PeerProfile";

const bool kRegistered = [] {
    VekXmlRegisterType<XmlSockAddr>();
    VekXmlRegisterType<BuddyListMediaTypes>();
    VekXmlRegisterType<PeerProfile>();
    return true;
}();

}  // namespace

PeerProfile::PeerProfile(const XmlSockAddr& localSockAddr, const XmlSockAddr& localUdpAddr,
                         const XmlSockAddr& localUdpDiscoveryAddr, int32_t localUdpDiscoveryId,
                         const std::string& localMacAddr, uint32_t localNatCategory,
                         uint32_t buildNumber, uint32_t udpVersion, uint32_t tcpVersion)
    : peerLocalSockAddr(localSockAddr),
      peerLocalUdpAddr(localUdpAddr),
      peerLocalUdpDiscoveryAddr(localUdpDiscoveryAddr),
      peerLocalUdpDiscoveryId(localUdpDiscoveryId),
      peerLocalMacAddr(localMacAddr),
      peerLocalNatCategory(localNatCategory),
      peerBuildNumber(buildNumber),
      zdpUdpVersion(udpVersion),
      zdpTcpVersion(tcpVersion) {}

const std::string& PeerProfile::GetXml() {
    std::string document;
    VekXmlWriteDocument(*this, kRootTag, document, 0);
    // Callers get a reference to this member, so a later call replaces the text an earlier caller
    // still refers to.
    _xml = std::move(document);
    return _xml;
}

bool PeerProfile::XmlDeserialize(const std::string& text) {
    // Text after the first NUL is ignored: "abc", a NUL and "de" give length 3.
    const size_t length = strnlen(text.data(), text.size());
    // Parsing into a separate object leaves this profile unchanged when the document is rejected.
    PeerProfile read;
    if (!VekXmlReadDocument(text.data(), length, kRootTag, read, 0))
        return false;
    *this = std::move(read);
    return true;
}
