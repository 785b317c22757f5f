/*
 * Runs the peer engine from construction to teardown. The constructor decides which members exist,
 * Initialize prepares them and publishes the catalogue cache, and Process starts them and then
 * stays in the scan loop until shutdown. RequestScanNetwork and Shutdown reach that loop from
 * other threads through _scanRequested and _scanCondition under _scanMutex, and the loop tells the
 * two apart by asking MustShutdown.
 */
#include "AppProcessor.h"

#include "ClientCache.h"
#include "FriendLinkRequests.h"
#include "ConfigManager.h"
#include "PeerConfigManager.h"
#include "PeerGlobals.h"
#include "Peer.h"
#include "VekTrace.h"
#include "ZdpManager.h"

#include <mutex>

namespace {

std::mutex g_scanWaitMutex;
AppProcessor::ScanWait g_scanWait;  // guarded by g_scanWaitMutex

bool defaultScanWait(PThreadCondition& condition, PThreadMutex& mutex, const timespec& deadline,
                     unsigned /*intervalSeconds*/) {
    return condition.WaitUntil(mutex, deadline);
}

// The sharing types that leave something shared for the serving side.
bool sharesSomething() {
    // One shared media type is enough: with music and photos at None and videos shared, the
    // serving side is still made.
    return TheConfig->GetMusicFileSharingType() != ConfigManager::FileSharing_None ||
           TheConfig->GetPhotoFileSharingType() != ConfigManager::FileSharing_None ||
           TheConfig->GetVideoFileSharingType() != ConfigManager::FileSharing_None;
}

}  // namespace

void AppProcessor::SetScanWaitForTest(ScanWait wait) {
    std::lock_guard<std::mutex> lock(g_scanWaitMutex);
    g_scanWait = std::move(wait);
}

AppProcessor::AppProcessor(EngineMemberFactory* members) : Processor("AppProcessor", 1) {
    VEK_ASSERT(TheConfig != NULL);
    VEK_ASSERT(TheAppProcessor == NULL);
    // Without a configuration no member is made, and Initialize then fails on the absent
    // _zdpManager.
    if (!TheConfig)
        return;
    const ConfigXml& xml = TheConfig->GetXmlDefaults();
    _zdpManager = std::make_unique<ZdpManager>(xml.ClientConfig.UseUdpDiscovery,
                                               xml.ClientConfig.UdpDiscoveryTimeout);
    VEK_DEBUG("ZdpManager initialized with useDiscovery=%d",
              xml.ClientConfig.UseUdpDiscovery ? 1 : 0);
    if (members && xml.CommonConfig.RunServer && sharesSomething()) {
        VekUtf8String screenName;
        VekUtf8String location;
        TheConfig->GetScreenName(screenName);
        TheConfig->GetLocation(location);
        _serverProcessor =
            members->CreateServerProcessor(Peer(screenName.c_str(), location.c_str()));
    }
    if (xml.CommonConfig.RunClient) {
        if (members)
            _clientProcessorManager = members->CreateClientProcessorManager();
        if (!_clientProcessorManager)
            _ownClientLinks = std::make_unique<FriendLinkRequests>();
    }
    if (members)
        _metricsProcessor = members->CreateMetricsProcessor();
}

AppProcessor::~AppProcessor() {
    NotifyPeerCallback(false);
    _metricsProcessor.reset();
    _clientProcessorManager.reset();
    // The cache was built on the links, so it is deleted before them.
    _ownClientCache.reset();
    _ownClientLinks.reset();
    _serverProcessor.reset();
    _zdpManager.reset();
}

// Stops at the first member that fails. The base class's Initialize comes last, so it is not
// reached unless the members before it succeeded.
bool AppProcessor::Initialize() {
    if (IsInitialized())
        return true;
    if (!_zdpManager || !_zdpManager->Initialize())
        return false;
    if (_serverProcessor && !_serverProcessor->Initialize())
        return false;
    ClientCache* clientCache = nullptr;
    if (_clientProcessorManager) {
        if (!_clientProcessorManager->Initialize())
            return false;
        clientCache = _clientProcessorManager->GetClientCache();
    } else if (_ownClientLinks) {
        _ownClientCache =
            std::make_unique<ClientCache>(*_ownClientLinks, TheConfig->GetDatabaseFolder());
        if (!_ownClientCache->Initialize()) {
            VEK_ERROR("FAILURE: could not initialize() ClientCache");
            return false;
        }
        clientCache = _ownClientCache.get();
    }
    if (_clientProcessorManager || _ownClientLinks) {
        VEK_INFO("Making ClientCache available");
        // Outside the client role this block is skipped and TheClientCache is left as it was.
        PThreadMutexLocker lock(g_ClientCacheMutex);
        TheClientCache = clientCache;
    }
    if (_metricsProcessor && !_metricsProcessor->Initialize())
        return false;
    return Processor::Initialize();
}

void AppProcessor::Shutdown() {
    // The base call comes first so that the woken loop already sees MustShutdown. Woken earlier,
    // it could take the flag for a scan request, clear it, scan, and then sleep a whole interval.
    // Setting the flag also covers a loop that is not waiting yet, for which the broadcast alone
    // would be lost.
    Processor::Shutdown();
    PThreadMutexLocker lock(_scanMutex);
    _scanRequested = true;
    _scanCondition.Broadcast();
}

void AppProcessor::RequestScanNetwork() {
    PThreadMutexLocker lock(_scanMutex);
    _scanRequested = true;
    _scanCondition.Broadcast();
}

bool AppProcessor::startMembers() {
    struct Step {
        Processor* member;
        const char* name;
    };
    // The third row holds the factory's client side or, failing that, the engine's own
    // ClientCache; the cast gives both choices one pointer type.
    const Step steps[] = {
        {_zdpManager.get(), "ZdpManager"},
        {_serverProcessor.get(), "ServerProcessor"},
        {_clientProcessorManager ? static_cast<Processor*>(_clientProcessorManager.get())
                                 : _ownClientCache.get(),
         "ClientProcessorManager"},
        {_metricsProcessor.get(), "MetricsProcessor"},
    };
    for (const Step& step : steps) {
        // A member this run does not have (nothing served, say) is not
        // reported as started.
        if (!step.member) {
            VEK_DEBUG("%s not run", step.name);
            continue;
        }
        if (!step.member->Startup(false)) {
            // Whatever threads it made are stopped here; the members
            // started before it stop with the run.
            step.member->Shutdown();
            if (step.member->HasThreads())
                step.member->WaitShutdownCompletion();
            return false;
        }
        // Registered only after a successful start, so the failed member above is stopped by hand
        // while those before it are stopped as sub-processors.
        RegisterSubProcessor(*step.member);
        VEK_DEBUG("%s started", step.name);
    }
    return true;
}

bool AppProcessor::Process(int threadIndex) {
    VEK_ASSERT(0 == threadIndex);
    if (threadIndex != 0)
        return false;
    if (!startMembers()) {
        // A run that is only half started is stopped: the run thread then
        // tears it down as after a shutdown request.
        VEK_ERROR("AppProcessor: a member failed to start; stopping the engine");
        Shutdown();
        return false;
    }
    processBackgroundTasks();
    WaitMustShutdown();
    return true;
}

// The caller must hold _scanMutex, which the wait works with. The deadline is absolute: an
// interval of 300 begun at second 1000 ends at second 1300.
bool AppProcessor::waitForScanRequest(unsigned intervalSeconds) {
    ScanWait wait;
    {
        // The function is copied out so that the wait itself runs without g_scanWaitMutex; a
        // replacement takes effect from the next wait on.
        std::lock_guard<std::mutex> lock(g_scanWaitMutex);
        wait = g_scanWait;
    }
    timespec deadline = VekGetWaitClockTime();
    deadline.tv_sec += static_cast<time_t>(intervalSeconds);
    return wait ? wait(_scanCondition, _scanMutex, deadline, intervalSeconds)
                : defaultScanWait(_scanCondition, _scanMutex, deadline, intervalSeconds);
}

// Each pass waits unless a request is already pending, then scans. A wait that times out leaves
// `requested` false: the scan still runs, but friend links are dropped only if it reports a
// change.
void AppProcessor::processBackgroundTasks() {
    const unsigned interval = TheConfig->GetXmlDefaults().CommonConfig.NetworkScanInterval;
    for (;;) {
        VEK_DEBUG("Check for the request flag.");
        bool requested = false;
        {
            PThreadMutexLocker lock(_scanMutex);
            requested = _scanRequested;
            if (!requested) {
                VEK_DEBUG("Block on the wait");
                const bool signalled = waitForScanRequest(interval);
                VEK_DEBUG("Done with the wait");
                // A wake-up that nobody asked for is not a request.
                requested = signalled && _scanRequested;
            }
            // Cleared before the scan, not after it, so that a request arriving meanwhile survives
            // and makes the next pass skip its wait.
            _scanRequested = false;
        }
        VEK_DEBUG("There is work for processBackgroundTasks");
        if (MustShutdown()) {
            VEK_DEBUG("Exiting processBackgroundTasks");
            return;
        }

        VEK_DEBUG("Perform ScanNetwork");
        PeerConfigManager* config = ThePeerConfig();
        VEK_ASSERT(ThePeerConfig());
        // Runs without _scanMutex, so RequestScanNetwork and Shutdown are not held up by a long
        // scan. Passing this processor lets a shutdown end the scan's retries.
        const bool changed = config && config->ScanNetwork(this);
        {
            // The callback is called after unchanged scans too, with false, and runs with this
            // mutex held.
            PThreadMutexLocker lock(g_networkChangesCallbackMutex);
            if (g_networkChangesCallback)
                g_networkChangesCallback(changed);
            else
                VEK_DEBUG("NetworkChangesCallback is NULL");
        }
        // Shutdown is checked again because the scan may have ended on account of it.
        if (!MustShutdown() && (changed || requested) && _clientProcessorManager)
            _clientProcessorManager->RefreshConnections();
        VEK_DEBUG("Loop again the processBackgroundTasks");
    }
}
