#pragma once
// The client side of the engine. It owns the friends' catalogue cache, the
// local servers (through ClientLocalServerFactory) and one ClientProcessor
// per friend's peer server being talked to, made on the first request for
// that friend. Its thread 0 keeps the cache's list of online friends' peer
// servers current by asking the connection server (every 60 s until this
// computer's own peer server is listed, then every PeerListUpdateInterval;
// at once when that peer server has just registered and was not listed yet,
// OwnRegistration); its thread 1 retires links: those idle for 240 s, and above five the
// least recently active one idle for more than 20 s.
//
// Friends are told apart without regard to letter case, so two spellings of
// one friend share a processor. Lock order: the map mutex before a
// processor's request mutex; processors are shut down and deleted only after
// they left the map and the map mutex was released.
//
// The long waits (list intervals, retirement checks) run on the millisecond
// clock and the activity times on ClientProcessor::Now(), the two readings
// of the one clock (VekClock.h), which tests step.

#include "ClientLocalServers.h"
#include "ClientProcessor.h"
#include "EngineMembers.h"
#include "FriendLinkRequests.h"
#include "Peer.h"
#include "SocketUtils.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class ClientCache;
class ClientContentCache;

class ClientProcessorManager : public ClientSideMember, public FriendLinkRequests {
public:
    static constexpr unsigned kRetirementCheckSeconds = 10;
    static constexpr time_t kMaxIdleSeconds = 240;
    static constexpr time_t kMinIdleSeconds = 20;
    static constexpr unsigned kFirstListIntervalSeconds = 60;
    static constexpr int kListSocketTimeoutSeconds = 60;
    static constexpr unsigned long kListConnectTimeoutMilliSeconds = 75000;
    static constexpr unsigned long kListWriteTimeoutMilliSeconds = 60000;

    // `servers` (not owned, may be none) makes the local servers.
    explicit ClientProcessorManager(ClientLocalServerFactory* servers = nullptr);
    // Stops the web servers and deletes every processor, the servers and the
    // cache. The owner shuts the manager down and waits for it first.
    ~ClientProcessorManager() override;

    bool Initialize() override;
    // Thread 0: starts the cache and the per-friend server manager, then the
    // list loop; thread 1: the retirement loop.
    bool Process(int threadIndex) override;
    // Ends the list loop's reads on shutdown and on a refresh request.
    virtual std::unique_ptr<AbortCallback> CreateReadAbortCallback();

    // ClientSideMember
    ClientCache* GetClientCache() override { return _clientCache.get(); }
    // Asks the list loop for a new connection and deletes every processor.
    void RefreshConnections() override;
    bool GetAndResetRefreshConnectionsFlag();

    // FriendLinkRequests
    bool RequestFileDatabaseUpdate(const PeerWithState& peer, unsigned fromRevision,
                                   unsigned revisionAtFirstDelta) override;
    bool RequestFileWithProfile(const Peer& peer, const XRequestFileWithProfile& request,
                                std::shared_ptr<FileAnswerSink> sink) override;
    bool PreCreateClientProcessor(const Peer& peer) override;
    void GetAliveClientProcessors(std::vector<Peer>& peers) override;
    DaapServerListSource* GetHttpPeerServerManager() override { return _peerServers.get(); }

    int getClientProcessorsCount();

    // Tests: the next Process call counts as the process's first.
    static void ResetProcessStartForTest();

protected:
    // Makes the processor of a friend; tests make processors of their own.
    virtual std::unique_ptr<ClientProcessor> newClientProcessor(const Peer& peer);

    bool createClientProcessor(const Peer& peer);
    // The caller holds the map mutex.
    ClientProcessor* getClientProcessor(const Peer& peer);
    void deleteClientProcessor(std::unique_ptr<ClientProcessor> processor);
    void deleteAllClientProcessors();
    void processInactiveClientProcessors();
    void deleteInactiveClientProcessorsBeyondMaxLifetime();
    bool deleteLeastRecentlyActiveClientProcessorBeyondMinLifetime();
    void listLoop();
    // Waits until `deadline` on the millisecond clock; true on shutdown.
    bool waitUntil(uint32_t deadline);
    // The list loop's pause between two cycles: until `deadline`, or until
    // this computer's peer server registered while it was not listed yet;
    // true on shutdown. Tests see from it which interval the loop chose.
    virtual bool waitForNextList(uint32_t deadline);

private:
    struct ActivePeerComp {
        bool operator()(const Peer& a, const Peer& b) const;
    };
    using ProcessorMap = std::map<Peer, std::unique_ptr<ClientProcessor>, ActivePeerComp>;
    struct ListState;

    // Find-or-create, then `operation` on the processor with the map mutex held.
    template <class Operation>
    bool withProcessor(const Peer& peer, bool assertFound, Operation operation);
    bool startServers();
    // One attempt of a list cycle; see listLoop.
    enum class Attempt { kRetry, kCycleEnds };
    Attempt listAttempt(ListState& state, bool& successful);
    bool connectList(ListState& state, AbortCallback& abort);

    ClientLocalServerFactory* const _servers;
    std::unique_ptr<ClientCache> _clientCache;
    std::unique_ptr<ClientWebServers> _webServers;
    std::unique_ptr<ClientPeerServerManager> _peerServers;

    std::mutex _mapMutex;
    ProcessorMap _processors;
    // Shut down while the manager was shutting down: no longer registered,
    // deleted with the manager.
    std::mutex _retiredMutex;
    std::vector<std::unique_ptr<ClientProcessor>> _retired;

    std::mutex _refreshMutex;
    bool _refreshRequested = false;

    // Set by the list loop once a list named this computer's own peer
    // server; until then its registration asks for the list at once.
    std::atomic<bool> _ownPeerListed{false};
    std::atomic<bool> _listAsked{false};

    // Seconds of the last authentication error the connection server
    // reported; set to the first Process call's time (-1 before it).
    static std::atomic<time_t> _lastAuthenticationError;
};
