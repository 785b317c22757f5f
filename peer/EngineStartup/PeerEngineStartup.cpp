#include "PeerEngineStartup.h"

#include "AppleXmlParser.h"
#include "PeerMain.h"
#include "ServerProcessor.h"

PeerEngineStartup::PeerEngineStartup(int argc, const char* const* argv,
                                     const ConfigManager::StartupHooks* hooks)
    // The XML parser before the engine's configuration, as the program's
    // start-up orders them: every read of a music or photo library file
    // uses it, and it aborts the process when it was never set up.
    : _xml(std::make_unique<XercesLibraryScope>()),
      _members(&ServerProcessor::Create, &_localServers) {
    _initialized = PeerInit(argc, argv, hooks);
    PeerSetEngineMemberFactory(&_members);
}

PeerEngineStartup::~PeerEngineStartup() {
    PeerSetEngineMemberFactory(nullptr);
    _xml.reset();
    PeerCleanup();
}
