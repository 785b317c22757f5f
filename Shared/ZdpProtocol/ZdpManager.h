#pragma once
// The process-wide transport object: creates unconnected transport
// connections, states the protocol versions the engine advertises, holds the
// UDP tuning record and the two packet pools every UDP connection draws from,
// and, with local discovery on, answers discovery probes on a UDP socket of
// its own and probes other peers' responders.
//
// Discovery messages are single datagrams of plain text without a zero byte:
// the request "ZdpUdpDiscoveryRequest" and the response
// "ZdpUdpDiscoveryResponse:<the responder's id in decimal>".

#include "AllocationPool.h"
#include "Processor.h"
#include "UdpPacketOut.h"
#include "ZdpConnection.h"
#include "ZdpTransportTypes.h"
#include "ZdpUdpConfig.h"
#include "ZdpUdpPacket.h"

#include <cstdint>
#include <memory>

constexpr char DISCOVERY_REQUEST_STRING[] = "ZdpUdpDiscoveryRequest";
constexpr char DISCOVERY_RESPONSE_STRING_FORMAT[] = "ZdpUdpDiscoveryResponse:%d";

class ZdpManager : public Processor {
public:
    // Free packets each pool keeps beyond its window.
    static constexpr int kPoolSlack = 185;
    // The responder's longest wait for a probe, so it notices shutdown.
    static constexpr unsigned long kDiscoveryWaitMilliSeconds = 1000;

    // The engine passes the client configuration's "UseUdpDiscovery" and
    // "UdpDiscoveryTimeout" (seconds). There is one manager per process.
    ZdpManager(bool useDiscovery, unsigned discoveryTimeoutSeconds);
    // The same with other tuning values, for tests.
    ZdpManager(bool useDiscovery, unsigned discoveryTimeoutSeconds, const ZdpUdpConfig& tuning);
    ~ZdpManager() override;

    // Creates the discovery socket when discovery is on; false when it cannot.
    bool Initialize() override;
    // The discovery responder.
    bool Process(int threadIndex) override;

    // A new connection in state NOT_CONNECTED for transport type 1 (UDP) or
    // 2 (TCP), or null.
    std::unique_ptr<ZdpConnection> CreateConnection(Zdp::TransportType transportType,
                                                    unsigned protocolVersion);

    // Whether the responder at the address and port (network byte order)
    // answers with `expectedId` within the discovery time-out. Only answers
    // from that address and port count.
    bool TryUdpDiscovery(unsigned long addressN, unsigned short portN, int expectedId);

    // The discovery socket's port in network byte order; 0 without discovery.
    uint16_t GetUdpDiscoveryPort() const { return _udpDiscoveryServerLocalPort; }
    int GetUdpDiscoveryId() const { return _udpDiscoveryServerId; }
    unsigned GetUdpDiscoveryTimeout() const { return _udpDiscoveryTimeout; }
    static unsigned GetZdpTcpVersion() { return Zdp::kHighestTcpProtocolVersion; }
    static unsigned GetZdpUdpVersion() { return Zdp::kHighestUdpProtocolVersion; }

    // Reseeds the process's pseudo-random generator from the millisecond
    // clock and draws a discovery id.
    static int InitId();

    const ZdpUdpConfig& GetUdpConfig() const { return _udpConfig; }
    AllocationPool<UdpPacketIn>& GetPacketInPool() { return *_packetInPool; }
    AllocationPool<UdpPacketOut>& GetPacketOutPool() { return *_packetOutPool; }

    // Replaces the drawn id before the manager starts, for tests that need a
    // known response text.
    void SetUdpDiscoveryIdForTest(int id) { _udpDiscoveryServerId = id; }

    static ZdpManager* _theZdpManager;

private:
    void answerDiscoveryRequest(int socket);

    const bool _useUdpDiscovery;
    uint16_t _udpDiscoveryServerLocalPort = 0;  // network byte order
    int _udpDiscoveryServerSocket = -1;
    int _udpDiscoveryServerId;
    const unsigned _udpDiscoveryTimeout;  // seconds
    const ZdpUdpConfig _udpConfig;
    std::unique_ptr<AllocationPool<UdpPacketIn>> _packetInPool;
    std::unique_ptr<AllocationPool<UdpPacketOut>> _packetOutPool;
};
