#pragma once
// The worker that keeps the local media database in step with what the user
// shares: it owns the database and the photo cache, and its one thread runs
// the database's scan cycle again and again, waiting in between. The serving
// side creates it when it starts and reaches both through it.

#include "LocalFileDatabase.h"
#include "PhotoCacheDatabase.h"
#include "PhotoImporter.h"
#include "Processor.h"

#include <memory>

class FileServer : public Processor, public PhotoCacheOwner {
public:
    // An empty database folder ends the process: nothing could be shared.
    FileServer(const Peer& peer, const VekFilePath& databaseFolder, unsigned rescanInterval,
               unsigned maxChangePerDelta);
    ~FileServer() override;

    // Opens the database, then the photo cache; once.
    bool Initialize() override;
    // The scan cycle (one thread, index 0); the photo cache runs beside it
    // as a sub-processor.
    bool Process(int threadIndex) override;

    LocalFileDatabase& GetDatabase() { return *_database; }
    PhotoCacheDatabase* GetPhotoCacheDatabase() override { return _photoCache.get(); }

    // Seconds between two cycles: with the built-in preference (30) a
    // twentieth of the interval the server was made with, at least one
    // second, so that each step decides for itself what is due; otherwise
    // the preference itself.
    static long CycleWaitSeconds(unsigned preferredInterval, unsigned rescanInterval);

private:
    // The photo cache goes first, then the database.
    const std::unique_ptr<LocalFileDatabase> _database;
    const unsigned _rescanInterval;
    const std::unique_ptr<PhotoCacheDatabase> _photoCache;
};
