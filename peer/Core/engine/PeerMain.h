#pragma once
// The peer engine's entry points. PeerInit and PeerCleanup bracket the
// process; PeerStart and PeerShutdown start and stop one run of the engine
// (repeatable, for a restart); PeerScanAndRefreshNetwork asks the running
// engine for a network scan. The engine reports through the registered
// PeerCallbackInterface, the network-changes callback and the global
// signals of PeerSignals; PeerClientCacheHolder lends the running engine's
// catalogue cache.
//
// Callbacks run on engine threads with their registration mutex held (the
// PeerCallbackInterface also with the engine's control mutex): they must
// only hand work over to their own thread, never call the engine API.

#include "ConfigManager.h"
#include "PThreadUtils.h"
#include "PeerClientEvents.h"
#include "SignalSlot.h"

class ClientCache;
class EngineMemberFactory;

class PeerCallbackInterface {
public:
    // Once per run, after the engine started.
    virtual void Started() = 0;
    // When the run's engine is deleted.
    virtual void Stopped() = 0;
    virtual ~PeerCallbackInterface() = default;
};

// The engine's three global signals, in this order. Each signal is named as
// the record it carries; outside the class the critical-error record is
// named `struct PeerSignals::CriticalError`.
class PeerSignals {
public:
    // A reason the engine cannot go on.
    struct CriticalError {
        enum Code : int {
            kShutdownOrdered = 0,       // the connection server ordered this peer to stop
            kAuthenticationFailed = 1,  // the connection server refused the account
            kVersionNotSupported = 2,   // the connection server refuses this version
        };
        int code = kShutdownOrdered;
    };

    Signal1<struct CriticalError> CriticalError;
    Signal1<::PeerClientMusicEvent> PeerClientMusicEvent;
    Signal1<::PeerClientDpapLimitEvent> PeerClientDpapLimitEvent;

    static PeerSignals _gSignals;
};

// Process start of the engine side: SIGPIPE ignored, the random generator
// seeded, the configuration (a PeerConfigManager in TheConfig) started with
// the command line, the TLS context made, the network-changes callback set.
// False when the configuration or the TLS context fails; TheConfig exists
// whatever happens. `hooks` replace the usual preference store and log set-up.
bool PeerInit(int argc, const char* const* argv,
              const ConfigManager::StartupHooks* hooks = nullptr);
// Process end, once the last run ended: deletes TheConfig.
void PeerCleanup();

// Starts a run on a detached thread; 0, or the thread library's error.
int PeerStart();
// The run thread's body; its result is not used.
bool PeerRun();
// Stops the current run and returns once it is torn down; without a run it
// traces and returns at once.
void PeerShutdown();
// Asks the running engine for a network scan; false without a run.
bool PeerScanAndRefreshNetwork();

// Registers the callbacks (none unregisters); true.
bool PeerSetCallback(PeerCallbackInterface* callback);
bool PeerSetNetworkChangesCallback(void (*callback)(bool networkChanged));
// The callback PeerInit registers: it only traces.
void DummyNetworkChangesCallback(bool networkChanged);

// The program's factory of the engine members that other parts build (not
// owned; none leaves them out). Set before PeerStart.
void PeerSetEngineMemberFactory(EngineMemberFactory* factory);

// Scoped access to the running engine's catalogue cache: while a holder with
// a cache lives, the run cannot end, so keep it short and never call the
// engine API through it.
class PeerClientCacheHolder {
public:
    PeerClientCacheHolder();
    ~PeerClientCacheHolder();
    PeerClientCacheHolder(const PeerClientCacheHolder&) = delete;
    PeerClientCacheHolder& operator=(const PeerClientCacheHolder&) = delete;

    // The cache, or none when no run publishes one.
    ClientCache* GetClientCache() const { return _clientCache; }

private:
    bool _locked = false;
    PThreadMutex& _mutex;
    ClientCache* _clientCache = nullptr;
};
