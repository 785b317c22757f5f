#pragma once
// The rendezvous loop both roles share: on each pass a new TLS connection to
// the connection server (offering the previous pass's session for reuse), the
// role's command (connect or accept), the server's probe request answered
// with UDP datagrams, then the rendezvous message turned into a
// `PeerRendezVous` and handed to the role. A rejected message or a failed
// step ends the pass, never the loop: the connection is closed and the next
// pass comes after a pause.
//
// ClientProcessor (the friend's peer server as seen from here) and the
// serving side derive from it and supply the role operations.

#include "Command.h"
#include "Peer.h"
#include "PeerRendezVous.h"
#include "ProcessorWithTransientThreads.h"
#include "SocketUtils.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <string>

class TcpStringIO;

class PeerProcessor : public ProcessorWithTransientThreads {
public:
    static constexpr unsigned long kConnectTimeoutMilliSeconds = 75000;
    static constexpr int kSocketTimeoutSeconds = 60;
    static constexpr unsigned long kCommandWriteTimeoutMilliSeconds = 30000;
    // The time-out number put into the connect or accept command.
    static constexpr uint32_t kCommandTimeout = 90;
    // The first answer's limit when the role's command asks for a short one.
    static constexpr int kShortReadSeconds = 30;
    // The rendezvous after the probe answer: in practice until the server
    // answers, the connection ends or the processor shuts down.
    static constexpr int kRendezVousReadSeconds = 30000;
    static constexpr unsigned kReconnectPauseSeconds = 5;
    // The NAT category given to both sides of a local-network rendezvous.
    static constexpr uint16_t kLocalNetworkNatCategory = 0x1011;

    // How the loop pauses `seconds` before it reconnects; true when the
    // pause ended because the processor must shut down.
    using Pause = std::function<bool(unsigned seconds)>;

    PeerProcessor(const std::string& name, bool isMyRoleServer, const Peer& peer,
                  int threadsCount);
    ~PeerProcessor() override;

    // The rendezvous loop; true when it ended because the processor must
    // shut down.
    bool Process(int threadIndex) override;
    // For roles that start no transient threads: never called.
    bool TransientThreadProcess(ThreadArg* arg) override;

    // Role operations.
    // Takes the finished rendezvous (never none).
    virtual void ProcessRendezVousResponse(std::unique_ptr<PeerRendezVous> rendezVous) = 0;
    // Fills `out` with the role's command for the local ports (network byte
    // order); true when the server's first answer is due within 30 s.
    virtual bool GetRendezVousServerCommand(CommandMessage& out, uint16_t localTcpPortN,
                                            uint16_t localUdpPortN, uint32_t timeout) = 0;
    // The abort hook of the reads from the connection server.
    virtual std::unique_ptr<AbortCallback> CreateReadAbortCallback();
    // The connection server to use, in network byte order.
    virtual bool GetConnectionServerAddress(uint32_t& addressN, uint16_t& tcpPortN,
                                            uint16_t& udpPortN) = 0;
    virtual bool ResetConnectionServerAddress() = 0;
    virtual int GetTcpReadRendezVousTimeout() = 0;

    // The id this processor's connect commands carry (client role only).
    uint32_t GetConnectionId() const;
    bool IsMyRoleServer() const { return _isMyRoleServer; }
    const Peer& GetPeer() const { return _peer; }
    // When set, the next rendezvous skips the local-network shortcut.
    bool GetRendezVousFailure() const { return _rendezVousFailure.load(); }
    void SetRendezVousFailure(bool failure) { _rendezVousFailure.store(failure); }

    // Tests replace the pause (none restores waiting on the processor).
    void SetPauseForTest(Pause pause) { _pause = std::move(pause); }

protected:
    // One answer from the connection server within `seconds`, or an empty
    // text (traced) when none came.
    void readStringBlocking(TcpStringIO& connection, int seconds, std::string& response);
    // Answers the server's probe request with datagrams from the UDP socket
    // and reads the message that follows into `answer` (a rendezvous arriving
    // in place of the probe request is copied there). The reconnect flag.
    bool processRequestUdp(const std::string& request, TcpStringIO& connection, int& udpSocket,
                           const sockaddr_in& localUdpAddress, std::string& answer);
    // Turns the rendezvous message into a PeerRendezVous and hands it to the
    // role. Sockets handed on or closed come back as -1. The reconnect flag.
    bool processResponseFromRendezVousServer(const std::string& text, int& tcpSocket,
                                             int& udpSocket);

    // The local-network probes of the shortcut (addresses and ports in
    // network byte order); tests replace them.
    virtual bool tryUdpDiscovery(uint32_t addressN, uint16_t portN, int expectedId);
    virtual bool isMacOnSubnet(const std::string& ownMac, const std::string& peerMac,
                               uint32_t peerAddressN);

    // The local end as the commands and the probe answer describe it.
    static CommandLocalEnd LocalEnd(uint16_t tcpPortN, uint16_t udpPortN);

    // Asked before each pass connects: false skips the pass (the role has
    // nothing to register and waited before saying so).
    virtual bool ReadyToRegister() { return true; }

    // The role's command reached the connection server (a serving side is
    // registered from now on).
    virtual void CommandDelivered() {}

    // Asks for the pause before the next pass (a role that dropped the
    // rendezvous it was given).
    void RequestReconnectPause() { _pauseRequested = true; }

private:
    struct Pass;
    // One pass of the loop; false when the loop must end.
    void runPass(Pass& pass);
    bool pause(unsigned seconds);

    const bool _isMyRoleServer;
    const Peer _peer;
    const uint32_t _connectionId;
    // Set by the serving side's connection threads, read by the rendezvous
    // pass on the processor's own thread.
    std::atomic<bool> _rendezVousFailure{false};
    bool _pauseRequested = false;
    Pause _pause;
};
