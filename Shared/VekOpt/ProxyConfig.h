#pragma once
// The network proxy that every outgoing connection goes through when the
// proxy is switched on: a SOCKS 5 proxy, or a web proxy with an HTTP and an
// HTTPS entry (tunnels use the HTTPS one). Addresses are IPv4 in network byte
// order (0 when only the host name is known); ports are in network byte order
// too.

#include "VekString.h"

#include <cstdint>

struct ProxyConfig {
    enum Type : int32_t { NONE = 0, SOCKS5 = 3, WEB = 4 };

    int32_t type = NONE;
    VekUtf8String host;  // the SOCKS proxy (type 3) or the HTTP proxy (type 4)
    uint32_t address = 0;
    uint32_t port = 0;
    VekUtf8String httpsHost;  // type 4 only
    uint32_t httpsAddress = 0;
    uint32_t httpsPort = 0;

    // Type 3 with this entry; the HTTPS entry emptied.
    void SetSocks5(const VekUtf8String& socksHost, uint32_t socksAddress, uint32_t socksPort);
    // Type 4 with both entries.
    void SetWebProxy(const VekUtf8String& httpHost, uint32_t httpAddress, uint32_t httpPort,
                     const VekUtf8String& secureHost, uint32_t secureAddress, uint32_t securePort);
    // Type 0, everything empty.
    void Clear();
    // Whether the proxy can be reached: type 3 with a host name or an address
    // and a port; type 4 with that for both entries. Type 0 never is.
    bool IsComplete() const;
};
