#pragma once
// The start-up of the peer engine that every program running it shares, so
// that no program runs a partial engine: while an object of this class
// lives,
//   - the process-wide libraries the engine reads with are set up (the XML
//     parser of the media players' catalogue files),
//   - PeerInit has run (TheConfig exists),
//   - the engine makes all its members: the serving side, the client side
//     with its local servers (web API, per-friend media servers) and the
//     usage reporter.
// Its end undoes the above in reverse: the factory unregistered, the XML
// parser terminated, then PeerCleanup. One per process, made before the
// first PeerStart; the last run must have ended (PeerShutdown) before it
// goes, since a run's members use the factory and the libraries.

#include "ConfigManager.h"
#include "HttpClientLocalServers.h"
#include "PeerEngineMembers.h"

#include <memory>

class XercesLibraryScope;

class PeerEngineStartup {
public:
    // `hooks` as for PeerInit: they replace the usual preference store and
    // log set-up (test programs).
    PeerEngineStartup(int argc, const char* const* argv,
                      const ConfigManager::StartupHooks* hooks = nullptr);
    ~PeerEngineStartup();
    PeerEngineStartup(const PeerEngineStartup&) = delete;
    PeerEngineStartup& operator=(const PeerEngineStartup&) = delete;

    // PeerInit's result: false when the configuration, the TLS context or
    // the photo parser failed (TheConfig exists all the same).
    bool Initialized() const { return _initialized; }

private:
    std::unique_ptr<XercesLibraryScope> _xml;
    bool _initialized = false;
    HttpClientLocalServers _localServers;
    PeerEngineMembers _members;
};
