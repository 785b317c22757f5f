#pragma once
// The photo library in its database form: "iPhotoMain.db" (photos, files,
// events, albums, keywords, places) and "face.db" (named faces) in the
// library folder. The importer reads temporary copies of both, writes every
// photo with the metadata the library database holds (the image file itself
// is not parsed) and returns the albums, faces and events; a photo is listed
// in every collection it belongs to. Only the tables, columns and queries
// named in IPhotoSqlImporterQueries.h are read.

#include "Pacer.h"
#include "PhotoImporter.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include <sys/stat.h>

class DatabaseHandle;
class IPhotoSqlLibraryCopy;
class DatabaseQuery;
class XFile;

class IPhotoSqlImporter : public PhotoImporter {
public:
    // Made by the local media database when the photos are shared through
    // the library's databases (traced as a broken expectation otherwise).
    explicit IPhotoSqlImporter(LocalFileDatabase& database);
    ~IPhotoSqlImporter() override;

    // Whether the library folder holds a non-empty main database.
    static bool IsLibraryPresent();
    // The library's photo count, -1 when it cannot be read.
    static int EstimateMediaCount();
    // Stores the names of every event, album and face for the user to choose
    // from before the first import; true when all three were stored (events
    // and albums stay stored when the faces cannot be read).
    static bool EstimateInitialCollections();

    int Import(Collections& albums, Collections& faces, Collections& events) override;
    // True when the filter changed, when a database cannot be read, or when
    // one is newer than its last stored import and that import is more than
    // 900 s old.
    bool HasChangesSinceLastSuccessfulImport() override;
    void MarkLastImportAsSuccessful() override;

    // The library's dates are days since 1 January 2000, 00:00 local time;
    // seconds since 1970, truncated toward zero. 0 for a value that is not a
    // number or names a time a record cannot hold (before 1970, after 2106).
    static time_t convertFloatTimeToUnixTime(double days);

protected:
    // The photo record of one row of the photo query, for a file at `path`
    // with that status and type; the caller takes it.
    static XFile* makeRecord(DatabaseQuery& row, const std::string& path, const struct stat& status,
                             XFileType fileType);

private:
    // Library photo ids by collection name.
    using LibraryIds = std::map<std::string, std::vector<int>>;
    // One Import's working data.
    struct Work;

    void getAlbums(DatabaseHandle& handle, Work& work);
    void getFaces(Work& work);
    // -1 on shutdown or when the photos cannot be read.
    int importPhotos(DatabaseHandle& handle, Work& work);
    // The database id of one photo row, 0 when it was skipped or not added.
    unsigned handlePhotoRow(DatabaseQuery& row, int photoDbId);
    void requestThumbnail(DatabaseQuery& row, const std::string& path, XFileType fileType, uint32_t width,
                          uint32_t height);
    void mapIPhotoIdToXFileId(const LibraryIds& source, const std::vector<VekFilePath>& selection, bool filter,
                              const std::map<unsigned, unsigned>& idMap, Collections& result);
    void paceIfNeeded();
    static bool openForEstimate(const VekFilePath& path, std::unique_ptr<IPhotoSqlLibraryCopy>& copy);

    LocalFileDatabase& _database;
    const VekUtf8String _libraryFolder;
    const VekFilePath _mainDatabasePath;
    const VekFilePath _faceDatabasePath;
    int64_t _lastSuccessfulMainTime = 0;
    int64_t _pendingMainTime = 0;
    int64_t _lastSuccessfulFaceTime = 0;
    int64_t _pendingFaceTime = 0;
    Pacer _pacer{20, 50};
    uint64_t _rowCount = 0;
};
