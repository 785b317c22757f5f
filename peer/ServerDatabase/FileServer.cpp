/*
 * Keeps the shared media database up to date from a single worker thread. Initialize opens the
 * database and then the photo cache, and a failure of either is returned before the base class is
 * initialized. Process starts the photo cache, registers it as a sub-processor, and then
 * alternates a database scan with a wait until shutdown is requested.
 */
#include "FileServer.h"

#include "ConfigManager.h"
#include "VekTrace.h"

#include <cstdlib>

namespace {

constexpr unsigned kBuiltInRescanInterval = 30;

// Runs inside the constructor's initializer list, so an empty folder ends the process before the
// database object is made.
const VekFilePath& RequireFolder(const VekFilePath& folder) {
    if (folder.IsEmpty()) {
        VEK_ERROR("FAILURE: DatabaseFolder needs to be specified");
        std::exit(-1);
    }
    return folder;
}

}  // namespace

FileServer::FileServer(const Peer& peer, const VekFilePath& databaseFolder, unsigned rescanInterval,
                       unsigned maxChangePerDelta)
    : Processor("FileServer", 1),
      _database(std::make_unique<LocalFileDatabase>(this, peer, RequireFolder(databaseFolder), rescanInterval,
                                                    rescanInterval, maxChangePerDelta, 0)),
      _rescanInterval(rescanInterval),
      _photoCache(std::make_unique<PhotoCacheDatabase>(this, databaseFolder)) {}

FileServer::~FileServer() = default;

bool FileServer::Initialize() {
    if (IsInitialized())
        return true;
    VEK_INFO("FileServer::Initialize() starts");
    if (!_database->Initialize())
        return false;
    VEK_INFO("FileServer::Initialize() done");
    if (!_photoCache->Initialize()) {
        VEK_ERROR("FileServer::Initialize(): the photo cache cannot be opened");
        return false;
    }
    return Processor::Initialize();
}

long FileServer::CycleWaitSeconds(unsigned preferredInterval, unsigned rescanInterval) {
    // With a preference of 30, an interval of 600 gives a wait of 30 s. An interval of 19 would
    // divide to 0, so anything below 20 gives 1 s instead.
    if (preferredInterval == kBuiltInRescanInterval)
        return rescanInterval < 20 ? 1 : static_cast<long>(rescanInterval / 20);
    // A preference of 0 would spin the cycle without pause.
    return preferredInterval == 0 ? 1 : static_cast<long>(preferredInterval);
}

bool FileServer::Process(int threadIndex) {
    VEK_ASSERT(0 == threadIndex);
    if (threadIndex != 0)
        return false;
    VEK_INFO("FileServer::Process() starts");
    if (!_photoCache->Startup(false)) {
        VEK_ERROR("FileServer::Process() failing because PhotoCacheDatabase().Startup() failed");
        return false;
    }
    RegisterSubProcessor(*_photoCache);
    while (!MustShutdown()) {
        _database->Scan();
        if (WaitMustShutdownOrTimeout(CycleWaitSeconds(TheConfig->GetServerRescanInterval(), _rescanInterval)))
            break;
    }
    VEK_INFO("FileServer::Process() returns");
    return true;
}
