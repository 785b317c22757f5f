#include "PeerMain.h"

#include "AppProcessor.h"
#include "PeerConfigManager.h"
#include "MediaFileParser.h"
#include "PeerGlobals.h"
#include "UserPreferencesPList.h"
#include "VekPortC.h"
#include "VekTrace.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <openssl/ssl.h>

// The process-wide state, made by static initialisation in this order.
PThreadMutex g_ClientCacheMutex;
PThreadMutex g_networkChangesCallbackMutex;
PThreadMutex g_PeerCallbackMutex;
PeerSignals PeerSignals::_gSignals;
PThreadMutex g_PeerControlMutex;
PThreadMutex g_ShutdownMutex;
PThreadCondition g_ShutdownCondition;

AppProcessor* TheAppProcessor = nullptr;
ClientCache* TheClientCache = nullptr;
PeerCallbackInterface* g_PeerCallback = nullptr;
void (*g_networkChangesCallback)(bool) = nullptr;
EngineMemberFactory* g_EngineMemberFactory = nullptr;

namespace {

// The configuration PeerInit made; TheConfig points at it.
std::unique_ptr<PeerConfigManager> g_peerConfig;

// Runs torn down so far; written with g_ShutdownMutex and
// g_PeerControlMutex held, so either guards a read. PeerShutdown waits for
// the count to move rather than for TheAppProcessor to clear, so that a new
// run started meanwhile does not keep it waiting.
uint64_t g_runsEnded = 0;

// Run threads started but not yet past their first step, and how many of
// them a PeerShutdown has called off; guarded by g_PeerControlMutex, and
// written by a run thread only with g_ShutdownMutex held too, so that
// PeerShutdown can wait on g_ShutdownCondition for them. A shutdown asked
// for right after a start stops that start too, and returns only once its
// run thread has checked in: the process can then clean up (and end) with
// no run thread still to touch these globals.
int g_pendingRuns = 0;
int g_cancelledRuns = 0;

// How long PeerShutdown waits for a called-off run thread to check in. It
// has nothing to do but take two locks, so only a stalled machine gets near.
constexpr unsigned kCancelledRunCheckInMs = 60000;

ConfigManager::StartupHooks programHooks() {
    ConfigManager::StartupHooks hooks;
    hooks.createPreferenceStore = [] { return std::make_unique<UserPreferencesPList>(); };
    hooks.initLogging = [](ConfigManager& config) { return config.initLogging(); };
    return hooks;
}

// Defaults become stored values, and sharing that was never configured
// shares nothing.
void normaliseSharingSettings(ConfigManager& config) {
    if (config.GetMusicFileSharingType() == ConfigManager::FileSharing_NotConfigured)
        config.SetMusicFileSharingType(ConfigManager::FileSharing_None);
    if (config.GetPhotoFileSharingType() == ConfigManager::FileSharing_NotConfigured)
        config.SetPhotoFileSharingType(ConfigManager::FileSharing_None);
    config.SetVideoFileSharingType(ConfigManager::FileSharing_None);
    config.SetServerRescanInterval(config.GetServerRescanInterval());
    config.SetUPnPLocalOnly(config.GetUPnPLocalOnly());
    config.SetUPnPEnabled(config.UPnPEnabled());
    config.SetEmulateWindowsMediaConnect(config.EmulateWindowsMediaConnect());
    config.SetDAAPEnabled(config.DAAPEnabled());
    config.SetBonjourBroadcast(config.GetUPnPLocalOnly() ? config.GetBonjourBroadcast() : false);
}

// With g_ShutdownMutex and g_PeerControlMutex held: joins and deletes the
// run's engine, then releases both and wakes PeerShutdown.
void tearDownRun(AppProcessor* app) {
    VEK_INFO("Wait App processor shutdown...");
    if (app->HasThreads())
        app->WaitShutdownCompletion();
    VEK_INFO("Deleting App processor");
    {
        PThreadMutexLocker lock(g_ClientCacheMutex);
        TheClientCache = nullptr;
    }
    delete app;
    TheAppProcessor = nullptr;
    ++g_runsEnded;
    VEK_INFO(">>>>>>> App processor shutdown complete <<<<<<");
    g_PeerControlMutex.Unlock();
    g_ShutdownCondition.Broadcast();
    // Last: PeerShutdown returns only once it holds this lock again, and the
    // process may end (destroying these globals) as soon as it has returned,
    // so this detached thread must touch none of them after this unlock.
    g_ShutdownMutex.Unlock();
}

// A run that failed or was stopped before it ran, with g_PeerControlMutex
// held: shut down and torn down at once, so that neither PeerShutdown nor a
// later PeerStart finds a dead engine. Takes the locks in the run's order.
void abandonRun(AppProcessor* app) {
    app->Shutdown();
    g_PeerControlMutex.Unlock();
    g_ShutdownMutex.Lock();
    g_PeerControlMutex.Lock();
    tearDownRun(app);
}

// Returns once every run thread called off has checked in (or after a
// bounded wait, saying so).
void waitForCancelledRuns() {
    timespec deadline{};
    VekGetSystemTimeSpec(&deadline, kCancelledRunCheckInMs);
    PThreadMutexLocker shutdownLock(g_ShutdownMutex);
    for (;;) {
        g_PeerControlMutex.Lock();
        const int waiting = g_cancelledRuns;
        g_PeerControlMutex.Unlock();
        if (waiting == 0)
            return;
        if (!g_ShutdownCondition.WaitUntil(g_ShutdownMutex, deadline)) {
            const timespec now = VekGetWaitClockTime();
            if (now.tv_sec > deadline.tv_sec ||
                (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) {
                VEK_ERROR("PeerShutdown(): %d run thread(s) called off did not check in", waiting);
                return;
            }
        }
    }
}

void* peerRun_thread(void*) {
    PeerRun();
    return nullptr;
}

}  // namespace

void NotifyPeerCallback(bool started) {
    PThreadMutexLocker lock(g_PeerCallbackMutex);
    if (!g_PeerCallback) {
        VEK_DEBUG("PeerCallback is NULL");
        return;
    }
    if (started)
        g_PeerCallback->Started();
    else
        g_PeerCallback->Stopped();
}

bool PeerInit(int argc, const char* const* argv, const ConfigManager::StartupHooks* hooks) {
    signal(SIGPIPE, SIG_IGN);
    srandom(_Port_GetMilliSeconds());
    // OpenSSL 3 locks its own tables: there are no thread-lock callbacks to install.
    OPENSSL_init_ssl(0, nullptr);

    g_peerConfig = std::make_unique<PeerConfigManager>();
    TheConfig = g_peerConfig.get();
    g_peerConfig->SetStartupHooks(hooks ? *hooks : programHooks());
    bool result = g_peerConfig->Init(argc, argv, true, nullptr, true);
    if (result)
        result = g_peerConfig->InitSslContext();
    if (!MediaFileParser::InitializePhotoParser()) {
        VEK_ERROR("Could not initialize the photo parser!");
        return false;
    }
    PeerSetNetworkChangesCallback(DummyNetworkChangesCallback);
    return result;
}

void PeerCleanup() {
    MediaFileParser::CleanupPhotoParser();
    TheConfig = nullptr;
    g_peerConfig.reset();
    // OpenSSL 3 frees its own tables at process exit: no callbacks to remove.
}

int PeerStart() {
    VEK_INFO("PeerStart() executing.");
    PThreadMutexLocker lock(g_PeerControlMutex);
    const int result = VekCreateDetachedThread(&peerRun_thread, nullptr);
    if (result == 0)
        ++g_pendingRuns;
    return result;
}

bool PeerRun() {
    VEK_INFO("PeerRun() started.");
    // Checking in takes both locks (in the run's order), so that a
    // PeerShutdown waiting for this thread sees it only once it is done.
    g_ShutdownMutex.Lock();
    g_PeerControlMutex.Lock();
    if (g_pendingRuns > 0)
        --g_pendingRuns;
    if (g_cancelledRuns > 0) {
        --g_cancelledRuns;
        VEK_INFO("PeerRun(): the engine was shut down before this run began.");
        g_PeerControlMutex.Unlock();
        g_ShutdownCondition.Broadcast();
        // Last, as in tearDownRun: the waiting PeerShutdown returns once it
        // holds this lock, and the process may end right after.
        g_ShutdownMutex.Unlock();
        return false;
    }
    g_ShutdownMutex.Unlock();
    if (TheAppProcessor) {
        VEK_WARNING("The App processor is already running.");
        g_PeerControlMutex.Unlock();
        return true;
    }
    PeerConfigManager* config = ThePeerConfig();
    VekUtf8String screenName;
    VekUtf8String location;
    if (config) {
        config->GetScreenName(screenName);
        config->GetLocation(location);
    }
    if (screenName.IsEmpty() || location.IsEmpty()) {
        VEK_ERROR("Screen Name and Location are required settings for the Peer to start");
        g_PeerControlMutex.Unlock();
        return false;
    }
    VEK_INFO("Screen Name: %s   -  Location: %s", screenName.c_str(), location.c_str());
    normaliseSharingSettings(*config);

    VEK_ASSERT(TheAppProcessor == NULL);
    AppProcessor* app = new AppProcessor(g_EngineMemberFactory);
    TheAppProcessor = app;
    if (!app->Initialize()) {
        VEK_ERROR(">>>>>>> App processor FAILED TO INITIALIZE <<<<<<");
        abandonRun(app);
        return false;
    }

    // The first scan may wait long for the network: it runs without the
    // control mutex, so that PeerShutdown can stop the engine meanwhile (its
    // waits end when the engine is told to shut down).
    g_PeerControlMutex.Unlock();
    config->InitializeNetwork(app);
    g_PeerControlMutex.Lock();
    if (app->MustShutdown()) {
        abandonRun(app);
        return true;
    }
    if (!app->Startup(false)) {
        VEK_ERROR(">>>>>>> App processor FAILED TO START UP <<<<<<");
        abandonRun(app);
        return false;
    }
    VEK_INFO(">>>>>>> App processor started up <<<<<<");
    NotifyPeerCallback(true);
    g_PeerControlMutex.Unlock();

    // The shutdown lock is taken only once the run is told to end: held
    // while the engine runs, it would keep a second run thread from checking
    // in (and from finding this run already running).
    app->WaitMustShutdown();
    g_ShutdownMutex.Lock();
    g_PeerControlMutex.Lock();
    tearDownRun(app);
    return true;
}

void PeerShutdown() {
    VEK_INFO("PeerShutdown()");
    g_PeerControlMutex.Lock();
    g_cancelledRuns = g_pendingRuns;
    if (TheAppProcessor) {
        const uint64_t runsEnded = g_runsEnded;
        TheAppProcessor->Shutdown();
        VEK_INFO("Starting App processor shutdown...");
        g_PeerControlMutex.Unlock();

        VEK_INFO("Waiting for App processor shutdown completion...");
        g_ShutdownMutex.Lock();
        while (g_runsEnded == runsEnded)
            g_ShutdownCondition.Wait(g_ShutdownMutex);
        g_ShutdownMutex.Unlock();
        VEK_INFO("App processor shutdown completed");
    } else {
        VEK_WARNING("The App processor is not created but shutdown was called.");
        g_PeerControlMutex.Unlock();
    }
    waitForCancelledRuns();
}

bool PeerScanAndRefreshNetwork() {
    VEK_INFO("PeerScanAndRefreshNetwork()");
    PThreadMutexLocker lock(g_PeerControlMutex);
    VEK_ASSERT(ThePeerConfig());
    if (TheAppProcessor) {
        TheAppProcessor->RequestScanNetwork();
        return true;
    }
    VEK_WARNING("The app processor is not created but PeerScanAndRefreshNetwork() was called.");
    return false;
}

bool PeerSetCallback(PeerCallbackInterface* callback) {
    VEK_DEBUG("PeerSetCallback()");
    PThreadMutexLocker lock(g_PeerCallbackMutex);
    g_PeerCallback = callback;
    return true;
}

bool PeerSetNetworkChangesCallback(void (*callback)(bool)) {
    VEK_DEBUG("PeerSetNetworkChangesCallback()");
    PThreadMutexLocker lock(g_networkChangesCallbackMutex);
    g_networkChangesCallback = callback;
    return true;
}

void DummyNetworkChangesCallback(bool networkChanged) {
    VEK_DEBUG("DummyNetworkChangesCallback() networkChanges=%d", networkChanged ? 1 : 0);
}

void PeerSetEngineMemberFactory(EngineMemberFactory* factory) {
    PThreadMutexLocker lock(g_PeerControlMutex);
    g_EngineMemberFactory = factory;
}

PeerClientCacheHolder::PeerClientCacheHolder() : _mutex(g_ClientCacheMutex) {
    _mutex.Lock();
    _locked = true;
    _clientCache = TheClientCache;
    if (!_clientCache) {
        _mutex.Unlock();
        _locked = false;
    }
}

PeerClientCacheHolder::~PeerClientCacheHolder() {
    if (_locked)
        _mutex.Unlock();
}
