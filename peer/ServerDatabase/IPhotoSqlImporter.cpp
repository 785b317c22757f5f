/*
 * Imports a photo library by querying copies of its main and face databases. Import collects album
 * and face members first, and importPhotos then writes the wanted photos and gathers the events
 * from the same rows. Everything is keyed by library photo ids until mapIPhotoIdToXFileId
 * translates them into database ids. The file times an import has seen stay pending until
 * MarkLastImportAsSuccessful stores them for the next change test.
 */
#include "IPhotoSqlImporter.h"

#include "ConfigManager.h"
#include "IPhotoSqlImporterQueries.h"
#include "IPhotoSqlLibraryCopy.h"
#include "LibraryImportPacing.h"
#include "LocalFileDatabase.h"
#include "VekTrace.h"

#include <cmath>
#include <cstdint>
#include <sys/stat.h>

namespace {

const char kImport[] = "IPhotoSqlImporter::Import()";
const char kChangeTest[] = "IPhotoSqlImporter::HasChangesSinceLastSuccessfulImport()";

// The share of a processor the import may take, raised as rows are handled.
constexpr libraryimport::ShareStep kShareSteps[] = {{128, 30}, {256, 40}, {512, 50}, {1024, 60}, {2048, 70}};

}  // namespace

// One Import's working data, by library photo id.
struct IPhotoSqlImporter::Work {
    bool filter = false;
    std::vector<VekFilePath> selectedAlbums;
    std::vector<VekFilePath> selectedFaces;
    std::vector<VekFilePath> selectedEvents;
    // These three maps take every named collection even with the filter on, because their names
    // are also what the user is offered to choose from.
    LibraryIds albumPhotos;
    LibraryIds facePhotos;
    LibraryIds eventPhotos;
    // This set and the next are filled only with the filter on. They let each photo row be tested
    // by its id without searching the collections.
    std::set<int> photosInSelectedAlbums;
    std::set<int> photosWithSelectedFaces;
    std::map<unsigned, unsigned> idMap;
};

IPhotoSqlImporter::IPhotoSqlImporter(LocalFileDatabase& database)
    : _database(database),
      _libraryFolder(LibraryFolder()),
      _mainDatabasePath(LibraryFile(iphotosql::kMainDatabaseName)),
      _faceDatabasePath(LibraryFile(iphotosql::kFaceDatabaseName)) {
    VEK_ASSERT(TheConfig->GetPhotoFileSharingType() == ConfigManager::iPhotoSqlLibrary);
}

IPhotoSqlImporter::~IPhotoSqlImporter() = default;

bool IPhotoSqlImporter::IsLibraryPresent() {
    // Only where the configured library folder says: without one there is
    // no library, and a missing file is an answer here, not an error.
    if (LibraryFolder().IsEmpty())
        return false;
    struct stat status {};
    return ::stat(LibraryFile(iphotosql::kMainDatabaseName).GetText(), &status) == 0 && status.st_size > 0;
}

bool IPhotoSqlImporter::HasChangesSinceLastSuccessfulImport() {
    if (HasPlayListFilteringChanged()) {
        VEK_DEBUG("%s: Filter changed - reimport", kChangeTest);
        return true;
    }
    struct stat mainStatus {}, faceStatus {};
    if (_Port_FileStat(_mainDatabasePath, &mainStatus) != 0) {
        VEK_ERROR("%s: errno calling stat() on file <%s>", kChangeTest, _mainDatabasePath.GetText());
        return true;
    }
    if (_Port_FileStat(_faceDatabasePath, &faceStatus) != 0) {
        VEK_ERROR("%s: errno calling stat() on file <%s>", kChangeTest, _faceDatabasePath.GetText());
        return true;
    }
    // One newer file is enough, as faces live in a database of their own with its own modification
    // time.
    return IsNewerAndDue(mainStatus.st_mtime, _lastSuccessfulMainTime) ||
           IsNewerAndDue(faceStatus.st_mtime, _lastSuccessfulFaceTime);
}

// A separate step, so that the old times stand until the caller declares the import good. If the
// faces could not be read, the pending face time still has its earlier value and does not hide the
// newer file.
void IPhotoSqlImporter::MarkLastImportAsSuccessful() {
    _lastSuccessfulMainTime = _pendingMainTime;
    _lastSuccessfulFaceTime = _pendingFaceTime;
}

time_t IPhotoSqlImporter::convertFloatTimeToUnixTime(double days) {
    // tm_year counts from 1900, so 100 means 2000, and the zeroed month is January. The origin is
    // computed on the first call only and keeps the time zone in force at that moment.
    static const time_t origin = [] {
        struct tm start {};
        start.tm_year = 100;
        start.tm_mday = 1;
        start.tm_isdst = 0;
        return mktime(&start);
    }();
    // The value is the library file's: a number of any size, or none, must
    // not reach the conversion to an integer.
    const double offset = days * 86400.0;
    if (!std::isfinite(offset))
        return 0;
    // The range is tested on the truncated sum in floating point, so the conversion below receives
    // only values that fit.
    const double seconds = static_cast<double>(origin) + std::trunc(offset);
    if (seconds < 0 || seconds > static_cast<double>(UINT32_MAX))
        return 0;
    // With a local time of UTC the origin is 946684800: 1.5 days adds 129600 and gives 946814400,
    // and -0.5 days gives 946641600.
    return origin + static_cast<time_t>(offset);
}

int IPhotoSqlImporter::Import(Collections& albums, Collections& faces, Collections& events) {
    VEK_DEBUG("%s", kImport);
    if (MustShutdown(_database))
        return -1;
    // Taken before the copy is made. If the library is written in between, the remembered time is
    // the older one and the file still counts as newer later.
    struct stat status {};
    if (_Port_FileStat(_mainDatabasePath, &status) != 0) {
        VEK_ERROR("%s: error calling stat() on file <%s>", kImport, _mainDatabasePath.GetText());
        return -1;
    }
    IPhotoSqlLibraryCopy main(_mainDatabasePath, kImport);
    DatabaseHandle* handle = main.Handle();
    if (handle == nullptr)
        return -1;

    Work work;
    work.filter = TheConfig->GetFilterByUserPhotoCollections();
    VEK_DEBUG("%s filterPhotoCollections=%d", kImport, work.filter ? 1 : 0);
    TheConfig->GetUserSelectedPhotoAlbums(work.selectedAlbums);
    TheConfig->GetUserSelectedPhotoFaces(work.selectedFaces);
    TheConfig->GetUserSelectedPhotoEvents(work.selectedEvents);

    // Both calls must precede importPhotos, which tests its rows against the sets they fill.
    // Unreadable faces do not fail the import; it goes on without them.
    getAlbums(*handle, work);
    getFaces(work);
    const int result = importPhotos(*handle, work);
    // A failure or an import without photos leaves here, before the results, the offered names or
    // the pending main time are touched.
    if (result <= 0)
        return result;

    mapIPhotoIdToXFileId(work.albumPhotos, work.selectedAlbums, work.filter, work.idMap, albums);
    mapIPhotoIdToXFileId(work.facePhotos, work.selectedFaces, work.filter, work.idMap, faces);
    mapIPhotoIdToXFileId(work.eventPhotos, work.selectedEvents, work.filter, work.idMap, events);
    TheConfig->SetAllParsedPhotoAlbums(NamesOf(work.albumPhotos));
    TheConfig->SetAllParsedPhotoFaces(NamesOf(work.facePhotos));
    TheConfig->SetAllParsedPhotoEvents(NamesOf(work.eventPhotos));
    _pendingMainTime = status.st_mtime;
    return result;
}

void IPhotoSqlImporter::getAlbums(DatabaseHandle& handle, Work& work) {
    VEK_DEBUG("%s", "IPhotoSqlImporter::getAlbums()");
    DatabaseQuery query(handle, iphotosql::kAlbumMembersSql);
    // A shutdown can leave the lists incomplete; importPhotos asks again at each row and then
    // answers -1.
    while (!MustShutdown(_database) && query.NextRow(__LINE__, __FILE__)) {
        const std::string name = query.GetString("name");
        if (name.empty())
            continue;
        const int photoDbId = query.GetInteger("photoDbId");
        work.albumPhotos[name].push_back(photoDbId);
        if (work.filter) {
            VEK_DEBUG("%s: Filtering size=%d", "IPhotoSqlImporter::getAlbums()",
                      static_cast<int>(work.selectedAlbums.size()));
            if (IsSelected(work.selectedAlbums, name))
                work.photosInSelectedAlbums.insert(photoDbId);
        }
    }
}

void IPhotoSqlImporter::getFaces(Work& work) {
    const char label[] = "IPhotoSqlImporter::getFaces()";
    VEK_DEBUG("%s", label);
    if (MustShutdown(_database))
        return;
    struct stat status {};
    if (_Port_FileStat(_faceDatabasePath, &status) != 0) {
        VEK_ERROR("%s: error calling stat() on file <%s>", label, _faceDatabasePath.GetText());
        return;
    }
    IPhotoSqlLibraryCopy faceCopy(_faceDatabasePath, label);
    DatabaseHandle* handle = faceCopy.Handle();
    if (handle == nullptr)
        return;
    DatabaseQuery query(*handle, iphotosql::kFacesSql);
    if (!query.IsPrepared())
        return;
    while (query.NextRow(__LINE__, __FILE__)) {
        const std::string name = query.GetString("name");
        if (name.empty())
            continue;
        const int photoDbId = query.GetInteger("photoDbId");
        work.facePhotos[name].push_back(photoDbId);
        if (work.filter && IsSelected(work.selectedFaces, name))
            work.photosWithSelectedFaces.insert(photoDbId);
    }
    // Reached only after the rows have been read; each early return above leaves the former time
    // in place.
    _pendingFaceTime = status.st_mtime;
}

int IPhotoSqlImporter::importPhotos(DatabaseHandle& handle, Work& work) {
    // Without the views the photo query delivers nothing, and an import that
    // answered with no photos would have every photo record deleted.
    for (const char* view : {iphotosql::kKeywordViewSql, iphotosql::kFileViewSql}) {
        // The views are created in the temporary copy, so the user's own library is not altered.
        if (!handle.Execute(view, __LINE__, __FILE__)) {
            VEK_ERROR("%s: the library's photo views cannot be made", kImport);
            return -1;
        }
    }
    DatabaseQuery row(handle, iphotosql::kPhotosSql);
    if (!row.IsPrepared()) {
        VEK_ERROR("%s: the library's photos cannot be read", kImport);
        return -1;
    }
    while (row.NextRow(__LINE__, __FILE__)) {
        if (MustShutdown(_database))
            return -1;
        paceIfNeeded();
        const int photoDbId = row.GetInteger("photoDbId");
        const std::string event = row.GetString("event");
        // Done before the filter test, so events that are not selected are still offered by name.
        if (!event.empty())
            work.eventPhotos[event].push_back(photoDbId);
        // One match is enough: a photo in no selected album or event still passes when it shows a
        // selected face.
        if (work.filter && work.photosInSelectedAlbums.count(photoDbId) == 0 &&
            work.photosWithSelectedFaces.count(photoDbId) == 0 && !IsSelected(work.selectedEvents, event))
            continue;
        const unsigned fileId = handlePhotoRow(row, photoDbId);
        // A row answered with 0 gets no mapping, and the collections later leave that photo out.
        if (fileId != 0)
            work.idMap[static_cast<unsigned>(photoDbId)] = fileId;
    }
    // Counts distinct library ids, so a photo delivered in two rows counts once.
    return static_cast<int>(work.idMap.size());
}

void IPhotoSqlImporter::paceIfNeeded() {
    // The count belongs to the importer and not to Work, so it runs on from one import to the
    // next.
    ++_rowCount;
    if (_rowCount % 10 == 0)
        // The full update's open transaction must not hold the write lock
        // through the sleep.
        _pacer.PaceMe([this]() { _database.CommitFullUpdateBatch(); });
    libraryimport::raiseShare(_pacer, _rowCount, kShareSteps);
}

void IPhotoSqlImporter::mapIPhotoIdToXFileId(const LibraryIds& source, const std::vector<VekFilePath>& selection,
                                             bool filter, const std::map<unsigned, unsigned>& idMap,
                                             Collections& result) {
    for (const auto& collection : source) {
        // The selection is applied again because a photo may have been imported for its face while
        // this album is not selected.
        if (filter && !IsSelected(selection, collection.first)) {
            VEK_DEBUG("Skipping collection %s", collection.first.c_str());
            continue;
        }
        // The entry is created even when none of its photos has a database id, so such a
        // collection is returned empty.
        std::vector<int>& ids = result[collection.first];
        for (int photoDbId : collection.second) {
            // Library ids 5, 9, 12 with a map of 5 to 101 and 12 to 140 give 101, 140: the order
            // is kept and the unmapped 9 is dropped.
            const auto found = idMap.find(static_cast<unsigned>(photoDbId));
            if (found != idMap.end())
                ids.push_back(static_cast<int>(found->second));
        }
        VEK_DEBUG("Collection name=%s size=%d", collection.first.c_str(), static_cast<int>(ids.size()));
    }
}
