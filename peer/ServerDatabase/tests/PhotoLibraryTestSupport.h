#pragma once
// What the photo library importer tests share: the media database owned by
// a file server stand-in that lends its real photo cache, the photo library
// folder as the media-library locations find it, photos made with
// ImageMagick, and a full update run around one import.

#include "MediaDatabaseTestSupport.h"
#include "PhotoCacheDatabase.h"
#include "PhotoImporter.h"
#include "PhotoParserTestSupport.h"
#include "Processor.h"
#include "../../ServerTranscoding/tests/PhotoFixtures.h"

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

namespace photolib {

// The cache with its thread's turns in the test's hands.
class TestPhotoCache : public PhotoCacheDatabase {
public:
    using PhotoCacheDatabase::PhotoCacheDatabase;
    using PhotoCacheDatabase::processNextRequest;
};

// The file server as the importers see it: a shutdown flag and a photo cache.
class FileServerStandIn : public Processor, public PhotoCacheOwner {
public:
    FileServerStandIn() : Processor("FileServer", 1) {}
    PhotoCacheDatabase* GetPhotoCacheDatabase() override { return cache.get(); }
    std::unique_ptr<TestPhotoCache> cache;
};

// One import inside a full update, ended as the local media database ends
// it: aborted on a negative result.
struct ImportRun {
    int result = 0;
    bool ended = false;
    PhotoImporter::Collections albums, faces, events;
};

class PhotoLibraryTest : public mediadb::MediaDatabaseTest {
protected:
    explicit PhotoLibraryTest(ConfigManager::FileSharingType type) {
        EXPECT_TRUE(Config().SetPhotoFileSharingType(type));
        Config().SetDatabaseFolder(VekFilePath(_folder.Path()));
        const std::string domain = _config.Session().ConfigFolder() + "/HalvaneMedia/com.apple.iPhoto.plist";
        EXPECT_EQ(RunProgram({"mkdir", "-p", _config.Session().ConfigFolder() + "/HalvaneMedia"}, ""), 0);
        EXPECT_TRUE(WriteTextFile(domain, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                          "<key>RootDirectory</key><string>" +
                                              _library.Path() + "</string></dict></plist>\n"));
        _server.cache = std::make_unique<TestPhotoCache>(nullptr, VekFilePath(_folder.Path()));
        EXPECT_TRUE(_server.cache->Initialize());
        _database = std::make_unique<mediadb::CycleDatabase>(&_server, Peer("alice", "Study"),
                                                        VekFilePath(_folder.Path()), 30, 3600, 256, 0);
        EXPECT_TRUE(_database->Initialize());
    }

    ImportRun Run(PhotoImporter& importer) {
        ImportRun run;
        bool isNewEmpty = false;
        EXPECT_TRUE(_database->BeginFullUpdate(false, true, false, isNewEmpty));
        run.result = importer.Import(run.albums, run.faces, run.events);
        if (run.result < 0)
            _database->AbortFullUpdate();
        else
            run.ended = _database->EndFullUpdate();
        return run;
    }

    // A photo of that size in the library folder (folders made as needed).
    std::string Photo(const std::string& relative, unsigned width, unsigned height) {
        const std::string path = _library.File(relative);
        EXPECT_EQ(RunProgram({"mkdir", "-p", path.substr(0, path.rfind('/'))}, ""), 0);
        EXPECT_TRUE(photofixtures::MakePicture(path, width, height));
        return path;
    }

    // The database id of a live record of that path, 0 for none.
    int IdOf(const std::string& path) {
        const std::string id = Sql("select Id from XFILES where RevisionDeleted is null and FileHandle = " +
                                   mediadb::Quoted(path));
        return id.empty() ? 0 : std::stoi(id);
    }
    // Works the queued thumbnail requests; what the cache holds, one line
    // per row: file name, size and whether it refers to a thumbnail file.
    std::string Thumbnails() {
        while (_server.cache->processNextRequest()) {
        }
        return sqltest::QueryWithTool(_folder.File(PhotoCacheDatabase::kFileName),
                                      "select replace(FilePath, '" + _library.Path() +
                                          "/', '') || ' ' || ScaledWidth || 'x' || ScaledHeight || ' ' || "
                                          "coalesce(replace(ThumbPath, '" + _library.Path() +
                                          "/', ''), '-') from PHOTOCACHE order by FilePath, ScaledWidth");
    }
    std::vector<std::string> Names(void (ConfigManager::*getter)(std::vector<VekFilePath>&) const) {
        std::vector<VekFilePath> paths;
        (Config().*getter)(paths);
        std::vector<std::string> names;
        for (const VekFilePath& path : paths)
            names.push_back(path.ToStdString());
        return names;
    }
    // Closed revisions in the database file.
    int64_t ClosedRevisions() { return SqlNumber("select count(*) from REVISIONS"); }

    sqltest::TempFolder _library;
    FileServerStandIn _server;
    std::unique_ptr<mediadb::CycleDatabase> _database;
};

}  // namespace photolib
