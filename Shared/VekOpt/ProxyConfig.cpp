/*
 * Fills in a proxy setting and judges whether its entries suffice for its type.
 */
#include "ProxyConfig.h"

namespace {

bool entryComplete(const VekUtf8String& host, uint32_t address, uint32_t port) {
    // Either a host name or an address will do, but the port is a must; testing against 0 works in
    // any byte order.
    return (!host.IsEmpty() || address != 0) && port != 0;
}

}  // namespace

void ProxyConfig::SetSocks5(const VekUtf8String& socksHost, uint32_t socksAddress,
                            uint32_t socksPort) {
    SetWebProxy(socksHost, socksAddress, socksPort, VekUtf8String(), 0, 0);
    // Set last, because SetWebProxy, used here to empty the HTTPS entry, leaves the type at WEB.
    type = SOCKS5;
}

void ProxyConfig::SetWebProxy(const VekUtf8String& httpHost, uint32_t httpAddress,
                              uint32_t httpPort, const VekUtf8String& secureHost,
                              uint32_t secureAddress, uint32_t securePort) {
    type = WEB;
    host = httpHost;
    address = httpAddress;
    port = httpPort;
    httpsHost = secureHost;
    httpsAddress = secureAddress;
    httpsPort = securePort;
}

void ProxyConfig::Clear() { *this = ProxyConfig(); }

bool ProxyConfig::IsComplete() const {
    switch (type) {
    case SOCKS5:
        return entryComplete(host, address, port);
    case WEB:
        return entryComplete(host, address, port) &&
               entryComplete(httpsHost, httpsAddress, httpsPort);
    default:
        return false;
    }
}
