#pragma once
// The root of one run of the peer engine: it makes the engine's long-lived
// members by the configuration's two role switches, initialises them,
// publishes the catalogue cache, starts them in a fixed order as its
// sub-processors and then spends its one thread on the network scan: every
// NetworkScanInterval seconds, or at once on request, it scans; after a scan
// that found a changed network, and after every requested one, the client
// side drops its friend links so that they are rebuilt on the new network.

#include "EngineMembers.h"
#include "PThreadUtils.h"
#include "Processor.h"

#include <ctime>
#include <functional>
#include <memory>

class ClientCache;
class FriendLinkRequests;
class ZdpManager;

class AppProcessor : public Processor {
public:
    // How the scan loop waits for a request: with `mutex` held, at most until
    // `deadline` on the wait clock (`intervalSeconds` from its start); true
    // when `condition` was signalled first.
    using ScanWait = std::function<bool(PThreadCondition& condition, PThreadMutex& mutex,
                                        const timespec& deadline, unsigned intervalSeconds)>;

    // Makes the members (those of other parts through `members`, which may be
    // none). TheConfig must exist.
    explicit AppProcessor(EngineMemberFactory* members);
    // Reports Stopped, then deletes the members. The run thread shuts the
    // processor down and joins it first.
    ~AppProcessor() override;

    // Initialises the members in start order and publishes the client
    // side's catalogue cache; true at once when already initialised.
    bool Initialize() override;
    // Stops the members (last started first) and wakes the scan loop.
    void Shutdown() override;
    // Thread 0: starts the members, then runs the scan loop.
    bool Process(int threadIndex) override;

    // Asks the scan loop for a scan now; requests made during a scan are
    // served by one further pass.
    void RequestScanNetwork();

    // Tests replace the scan loop's wait (none restores the default).
    static void SetScanWaitForTest(ScanWait wait);

private:
    bool startMembers();
    void processBackgroundTasks();
    bool waitForScanRequest(unsigned intervalSeconds);

    std::unique_ptr<ZdpManager> _zdpManager;
    std::unique_ptr<Processor> _serverProcessor;
    std::unique_ptr<ClientSideMember> _clientProcessorManager;
    std::unique_ptr<Processor> _metricsProcessor;
    // In the client role when the factory makes no client side (the
    // program's factory makes ClientProcessorManager): the engine keeps the
    // friends' catalogue cache itself, without any friend link.
    std::unique_ptr<FriendLinkRequests> _ownClientLinks;
    std::unique_ptr<ClientCache> _ownClientCache;
    PThreadMutex _scanMutex;
    PThreadCondition _scanCondition;
    bool _scanRequested = false;  // guarded by _scanMutex
    bool _initializedMembers = false;
};
