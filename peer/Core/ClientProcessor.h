#pragma once
// The link to one friend's peer server, client side. Its thread 0 runs the
// rendezvous loop: each pass asks the connection server for a rendezvous with
// the friend's peer (a connect command), and a rendezvous that works becomes
// the processor's connection, served until it ends; then the next pass asks
// again.

#include "PeerProcessor.h"
#include "VekCrypto.h"
#include "ZdpConnection.h"

#include <memory>
#include <mutex>

class ClientProcessor : public PeerProcessor {
public:
    static constexpr int kTcpReadRendezVousTimeoutSeconds = 180;

    // `friendPeer` is the friend's peer server this processor reaches.
    explicit ClientProcessor(const Peer& friendPeer);
    ~ClientProcessor() override;

    // Thread 0: the rendezvous loop.
    bool Process(int threadIndex) override;

    // Builds the connect command; false (the first answer may take the
    // long read time-out).
    bool GetRendezVousServerCommand(CommandMessage& out, uint16_t localTcpPortN,
                                    uint16_t localUdpPortN, uint32_t timeout) override;
    // The connection server the friend's peer server registered with, else
    // the configured one; always true.
    bool GetConnectionServerAddress(uint32_t& addressN, uint16_t& tcpPortN,
                                    uint16_t& udpPortN) override;
    bool ResetConnectionServerAddress() override { return true; }
    int GetTcpReadRendezVousTimeout() override { return kTcpReadRendezVousTimeoutSeconds; }
    // The client completion: session key, the peer-to-peer attempt, the link.
    void ProcessRendezVousResponse(std::unique_ptr<PeerRendezVous> rendezVous) override;

    // A copy of the link's session key (empty before the first rendezvous).
    VekCrypto::Key GetLinkKey() const;

protected:
    // The transport's meeting with the friend's peer; tests replace it.
    virtual int attemptPeerToPeerConnection(PeerRendezVous& rendezVous,
                                            std::unique_ptr<ZdpConnection>& connection);
    // Serves the established link for stream thread 0 until it ends or the
    // processor must shut down.
    virtual void processLink(ZdpConnection& connection);

private:
    mutable std::mutex _mutex;  // the link key and the current connection
    VekCrypto::Key _linkKey{0u};
    std::unique_ptr<ZdpConnection> _connection;
};
