#pragma once
// The announcement of one DMAP server by DNS Service Discovery. For now it
// keeps what would be announced and announces nothing; the publication
// replaces it.

#include "Peer.h"
#include "Processor.h"

#include <cstdint>

enum DmapProtocolType { DMAP_PROTOCOL_DAAP = 1, DMAP_PROTOCOL_DPAP = 2 };

class DnssdClientProcessor : public Processor {
public:
    DnssdClientProcessor(const Peer& peer, uint16_t port, bool proxyHost, DmapProtocolType protocol)
        : Processor("DnssdClientProcessor", 1), _peer(peer), _port(port), _proxyHost(proxyHost), _protocol(protocol) {}

    const Peer& GetPeer() const { return _peer; }
    uint16_t GetPort() const { return _port; }
    bool IsProxyHost() const { return _proxyHost; }
    DmapProtocolType GetProtocol() const { return _protocol; }

private:
    const Peer _peer;
    const uint16_t _port;
    const bool _proxyHost;
    const DmapProtocolType _protocol;
};
