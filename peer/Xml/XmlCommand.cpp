/*
 * Registers the connection-server message types with the binding's registry during static
 * initialisation, and builds the trace text of a command. GetRedactedText starts the text with the
 * command type and hands the growing string to small append helpers, which each add a space, a
 * label, an equals sign and a value, so the order of the calls is the order in the trace. The
 * password, the UDP token and the session key pass through appendSecret, while the profiles and
 * the buddy list show only their sizes.
 */
#include "XmlCommand.h"

#include <cstdio>

#include "UdpResponse.h"
#include "XmlCommandList.h"
#include "XmlCommandReport.h"

namespace {

// The connection-server records are known to the registry by name from the
// start, like every record type of the binding.
const bool kRegistered = [] {
    VekXmlRegisterType<XmlCommand>();
    VekXmlRegisterType<XmlCommandListRequest>();
    VekXmlRegisterType<XmlCommandListResponse>();
    VekXmlRegisterType<XmlCommandReport>();
    VekXmlRegisterType<Property>();
    VekXmlRegisterType<UdpResponse>();
    VekXmlRegisterType<SendSessionKey>();
    return true;
}();

void appendPeer(std::string& out, const char* label, const Peer& peer) {
    std::string name;
    peer.GetDisplayName(name);
    out += ' ';
    out += label;
    out += "=\"";
    out += name;
    out += '"';
}

void appendAddress(std::string& out, const char* label, const XmlSockAddr& address) {
    char text[64];
    // The highest byte is printed first, so an ip of 0x7F000001 shows as 127.0.0.1. The address
    // and port take at most 21 characters, which leaves ample room for the short labels used here;
    // snprintf would cut a longer text rather than overrun the buffer.
    std::snprintf(text, sizeof text, " %s=%u.%u.%u.%u:%u", label, address.ip >> 24,
                  (address.ip >> 16) & 0xFF, (address.ip >> 8) & 0xFF, address.ip & 0xFF,
                  static_cast<unsigned>(address.port));
    out += text;
}

// A secret shows only whether it is there.
void appendSecret(std::string& out, const char* label, const std::string& secret) {
    out += ' ';
    out += label;
    out += secret.empty() ? "=(empty)" : "=(set)";
}

void appendNumber(std::string& out, const char* label, unsigned long number) {
    char text[64];
    std::snprintf(text, sizeof text, " %s=%lu", label, number);
    out += text;
}

}  // namespace

std::string XmlCommand::GetRedactedText() const {
    char typeText[kVekXmlNumberBuffer];
    std::string out = VekXmlEnumToText(commandType, typeText);
    appendPeer(out, "aPeer", aPeer);
    appendPeer(out, "me", me);
    appendSecret(out, "password", password);
    appendNumber(out, "buddies", buddies.size());
    appendAddress(out, "server", peerServerSockAddr);
    appendNumber(out, "serverProfileBytes", peerServerProfile.size());
    appendAddress(out, "client", peerClientSockAddr);
    appendNumber(out, "clientProfileBytes", peerClientProfile.size());
    appendNumber(out, "natCategory", natCategory);
    appendNumber(out, "connectionId", connectionId);
    appendNumber(out, "timeout", timeout);
    appendSecret(out, "udpToken", udpToken);
    appendNumber(out, "transportType", transportType);
    appendNumber(out, "traversalBehavior", traversalBehavior);
    appendSecret(out, "sessionKey", sessionKey);
    return out;
}
