#pragma once
// The connection-server stand-in: a TLS listener for the peers' commands
// (list, accept, connect, report; the first message of a connection says
// which), a UDP listener for their probe answers, the registry of peers that
// accept friends, the pairing of a connect with an accept, and the TCP relay.
//
// The engine's tests run it in process; the program `connection-server`
// runs it in the foreground.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <thread>
#include <vector>

#include "Accounts.h"
#include "XmppAccountStore.h"
#include "Peer.h"
#include "ServerOptions.h"
#include "TlsLink.h"

class XmlCommand;
class XmlCommandListRequest;
class XmlCommandReport;

// What the engine's tests make the stand-in do wrong on purpose. Each
// one-shot hook is used by the next exchange it applies to.
enum class PairingFault {
    kNone,
    kShutdownOrder,          // type 8 in place of the probe request
    kCloseBeforeRendezvous,  // both connections closed after the probes
    kMalformedRendezvous,    // a document that is no command
    kOtherScreenName,        // the serving peer's name in other letter case
    kOtherConnectionId,
    kShortKey16,             // 16 hexadecimal characters
    kShortKey32,             // 32 hexadecimal characters
    kKey64,                  // 64 hexadecimal characters (an AES-128 key and IV)
    kOddKey,                 // 127 hexadecimal characters
    kUnparsableProfiles,     // profiles that are no profile documents
};

struct ServerCounters {
    uint64_t registrations = 0;
    uint64_t resumedSessions = 0;
    uint64_t reports = 0;
    uint64_t relayedBytes = 0;
    uint64_t rendezvous = 0;
};

class ConnectionServer {
public:
    explicit ConnectionServer(const ServerOptions& options);
    ~ConnectionServer();
    ConnectionServer(const ConnectionServer&) = delete;
    ConnectionServer& operator=(const ConnectionServer&) = delete;

    // Loads the accounts and the TLS files, binds both listeners and starts
    // serving. False with `error` when any of it fails.
    bool Start(std::string& error);
    // Ends every connection and waits for the threads.
    void Stop();

    uint16_t TcpPort() const { return _tcpPort; }
    uint16_t UdpPort() const { return _udpPort; }

    // Test hooks.
    void FailNextListWith(int errorCode) { _nextListError = errorCode; }
    void InjectPairingFault(PairingFault fault) { _nextFault = static_cast<int>(fault); }
    ServerCounters Counters() const;
    // How many probe datagrams carried the token (0 for an unknown one).
    uint64_t ProbesForToken(const std::string& token) const;
    // Every token handed out with the number of probe datagrams that carried it.
    std::map<std::string, uint64_t> ProbeCounts() const;
    // Blocks until at least `count` registrations were made; false when the
    // server stops first or `limit` passes (only a hang takes the default).
    bool WaitForRegistrations(uint64_t count,
                              std::chrono::milliseconds limit = std::chrono::minutes(5));

private:
    struct Registration;
    struct PeerRecord;
    struct Probe;
    struct Session;

    void acceptLoop();
    // Sleeps up to the time given, less when the server stops.
    void waitUnlessStopped(int milliSeconds);
    // Serves the accepted socket on a thread of its own, or closes it when
    // no thread can be started.
    void startWorker(int socket);
    void udpLoop();
    void serve(int socket);
    void reapFinished();

    void serveList(TlsLink& link, std::string message);
    void serveReport(TlsLink& link, const std::string& message);
    void serveAccept(const std::shared_ptr<TlsLink>& link, std::unique_ptr<XmlCommand> command);
    void serveConnect(const std::shared_ptr<TlsLink>& link, std::unique_ptr<XmlCommand> command);

    bool checkPassword(const std::string& name, const std::string& password, const char* what);
    bool send(TlsLink& link, const std::string& bytes);
    void listFor(const XmlCommandListRequest& request, std::vector<PeerWithState>& out);
    std::shared_ptr<Registration> claimRegistration(const XmlCommand& connect);
    bool waitForProbes(const std::string& tokenA, const std::string& tokenB, sockaddr_in& a,
                       sockaddr_in& b);
    std::string newToken();
    std::string newSessionKey(PairingFault fault);
    void relay(TlsLink& a, TlsLink& b);
    void endRegistration(const std::shared_ptr<Registration>& registration);

    ServerOptions _options;
    Accounts _accounts;
    XmppAccountStore _xmppAccounts;
    ServerTlsContext _context;
    uint32_t _announcedAddressN = 0;
    uint16_t _tcpPort = 0;
    uint16_t _udpPort = 0;
    int _listener = -1;
    int _udpSocket = -1;
    std::atomic<bool> _stop{false};
    std::thread _acceptThread;
    std::thread _udpThread;

    mutable std::mutex _mutex;
    std::condition_variable _changed;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::list<Worker> _workers;
    std::vector<std::weak_ptr<TlsLink>> _links;
    std::list<std::shared_ptr<Registration>> _registrations;
    std::map<std::string, PeerRecord> _peers;  // by "screen name\nlocation"
    std::map<std::string, Probe> _probes;      // by token
    ServerCounters _counters;
    std::mutex _fileMutex;

    std::atomic<int> _nextListError{0};
    std::atomic<int> _nextFault{0};
};
