// One photo row of the library database made into a photo record, and the
// estimates the user interface asks for before the first import.
#include "IPhotoSqlImporter.h"

#include "ConfigManager.h"
#include "IPhotoSqlImporterQueries.h"
#include "IPhotoSqlLibraryCopy.h"
#include "LocalFileDatabase.h"
#include "PhotoCacheDatabase.h"
#include "VekTrace.h"

#include <algorithm>
#include <memory>
#include <sys/stat.h>

namespace {

const char kImport[] = "IPhotoSqlImporter::Import()";

// A position source: its two columns; valid when neither is NULL and both
// lie within -180 to 180.
struct PositionColumns {
    const char* latitude;
    const char* longitude;
};
// A later valid source replaces an earlier one.
constexpr PositionColumns kPositionSources[] = {
    {"gpsLatitude", "gpsLongitude"},
    {"eventLatitude", "eventLongitude"},
    {"placeLatitude", "placeLongitude"},
};

// A NaN fails both comparisons and is rejected. The bound also keeps microDegrees within 32 bits:
// 180 becomes 180000000.
bool inDegreeRange(double value) { return value >= -180.0 && value <= 180.0; }

// Millionths of a degree, truncated toward zero.
int32_t microDegrees(double degrees) { return static_cast<int32_t>(degrees * 1000000.0); }

// The names a query lists, non-empty ones in row order; false when the query
// cannot be prepared.
bool readNames(DatabaseHandle& handle, const char* sql, std::vector<VekFilePath>& names) {
    DatabaseQuery query(handle, sql);
    if (!query.IsPrepared())
        return false;
    while (query.NextRow(__LINE__, __FILE__)) {
        const char* name = query.GetString("name");
        // The name queries already leave out NULL; this drops the empty names that remain.
        if (name[0] != '\0')
            names.emplace_back(name);
    }
    return true;
}

}  // namespace

// The library's database `path` on a temporary copy; false (traced) when it
// cannot be read.
bool IPhotoSqlImporter::openForEstimate(const VekFilePath& path, std::unique_ptr<IPhotoSqlLibraryCopy>& copy) {
    // The file is checked before anything is copied, so a missing database ends here with its own
    // trace.
    struct stat status {};
    if (_Port_FileStat(path, &status) != 0) {
        VEK_ERROR("IPhotoSqlImporter::Import() error calling stat() on file <%s>", path.GetText());
        return false;
    }
    // The caller's pointer owns the copy and with it the connection, so it must outlive every
    // query made on Handle(). It is set even when opening fails.
    copy = std::make_unique<IPhotoSqlLibraryCopy>(path, nullptr);
    return copy->Handle() != nullptr;
}

// Turns one row into a stored photo and returns its database id, or 0 when the photo is skipped.
// The cheap checks on path, type and file status come first; the record is built only when the
// database asks for the file.
unsigned IPhotoSqlImporter::handlePhotoRow(DatabaseQuery& row, int photoDbId) {
    const std::string fullPath = row.GetString("fullPath");
    if (fullPath.empty()) {
        VEK_ERROR("%s: path empty for iPhoto id %d", kImport, photoDbId);
        return 0;
    }
    // An absolute path is taken as it stands; any other is relative to the library folder, so
    // "Originals/a.jpg" under "/photos/Lib" becomes "/photos/Lib/Originals/a.jpg".
    const std::string path =
        fullPath[0] == '/' ? fullPath : std::string(_libraryFolder.GetText()) + "/" + fullPath;
    const VekFilePath handle(path);
    const XFileType fileType = PhotoFileType(handle);
    if (fileType == FILETYPE_UNKNOWN) {
        VEK_ERROR("%s: unrecognize file extension for file %s", kImport, fullPath.c_str());
        return 0;
    }
    struct stat status {};
    if (_Port_FileStat(handle, &status) != 0) {
        VEK_ERROR("%s: error calling stat() on file %s. Skipping it", kImport, fullPath.c_str());
        return 0;
    }
    // Starts at 0 so that an id can come only from the database. When the call below returns
    // false, nothing is inserted and whatever id it wrote here is the result.
    unsigned long long fileId = 0;
    if (_database.IsFileToBeScannedAndInserted(0, false, handle, status.st_mtime,
                                               static_cast<unsigned long>(status.st_size), false, &fileId)) {
        XFile* record = makeRecord(row, path, status, fileType);
        // The sizes are read before InsertFile because the record is handed over there and must
        // not be touched afterwards.
        const uint32_t width = record->Photo()->width;
        const uint32_t height = record->Photo()->height;
        fileId = _database.InsertFile(0, handle, record);
        // A thumbnail is requested only for a photo that was really inserted, not for one the
        // database declined.
        if (fileId != 0) {
            VEK_DEBUG("%s: File <%s> was added.", kImport, path.c_str());
            requestThumbnail(row, path, fileType, width, height);
        }
    }
    if (fileId == 0)
        VEK_WARNING("%s: File <%s> could not be added to the DB, maybe a dup?", kImport, path.c_str());
    return static_cast<unsigned>(fileId);
}

// Fills a new record from the row and the file status. The caller receives a raw pointer and takes
// over ownership; until the release at the end, the unique_ptr frees the record if something
// throws.
XFile* IPhotoSqlImporter::makeRecord(DatabaseQuery& row, const std::string& path, const struct stat& status,
                                     XFileType fileType) {
    VekFilePath fileName;
    VekPathUtils::SplitPath(VekFilePath(path), nullptr, &fileName);
    auto record = std::make_unique<XFile>(std::vector<std::string>(), fileName.ToStdString(),
                                          static_cast<int32_t>(status.st_ctime),
                                          static_cast<int32_t>(status.st_mtime),
                                          static_cast<uint32_t>(status.st_size), false);
    record->fileType = fileType;
    record->SetMediaType(XMEDIA_TYPE_PHOTO);
    XPhoto& photo = *record->Photo();
    photo.width = static_cast<uint32_t>(row.GetInteger("fullWidth"));
    photo.height = static_cast<uint32_t>(row.GetInteger("fullHeight"));
    photo.title = row.GetString("caption");
    photo.comments = row.GetString("comments");
    photo.tags = row.GetString("tags");
    const std::string placeName = row.GetString("placeName");
    // The description counts only together with a name: "Paris" and "by the river" give "Paris, by
    // the river", while a description alone leaves the location unset.
    if (!placeName.empty()) {
        const std::string description = row.GetString("placeDescription");
        photo.location = description.empty() ? placeName : placeName + ", " + description;
    }
    photo.dateTaken = static_cast<uint32_t>(convertFloatTimeToUnixTime(row.GetDouble("photoDate")));
    // Stores the rotation as quarter turns by integer division: 0 gives 0, 90 gives 1 and 270
    // gives 3.
    photo.orientation = static_cast<uint8_t>(row.GetInteger("fullRotation") / 90);
    photo.cameraModel = row.GetString("cameraModel");
    // Both stay at -1 when no source is valid. A valid source sets the two together, so latitude
    // and longitude never come from different sources.
    photo.latitude = -1;
    photo.longitude = -1;
    // There is no break, because the last valid source must win. With a GPS latitude of 48.5 and a
    // place latitude of 48.25, 48500000 is stored first and then replaced by 48250000.
    for (const PositionColumns& source : kPositionSources) {
        // Zero degrees is a valid position, so a missing value has to be recognised by NULL and
        // not by its number.
        if (row.IsNull(source.latitude) || row.IsNull(source.longitude))
            continue;
        const double latitude = row.GetDouble(source.latitude);
        const double longitude = row.GetDouble(source.longitude);
        if (inDegreeRange(latitude) && inDegreeRange(longitude)) {
            photo.latitude = microDegrees(latitude);
            photo.longitude = microDegrees(longitude);
        }
    }
    return record.release();
}

// Queues the creation of a thumbnail, either from the library's own thumbnail file or from the
// photo itself. The width and height are those of the full photo; the thumbnail's come from the
// row, which must still stand on this photo.
void IPhotoSqlImporter::requestThumbnail(DatabaseQuery& row, const std::string& path, XFileType fileType,
                                         uint32_t width, uint32_t height) {
    PhotoCacheDatabase* photoDb = PhotoCacheOf(_database);
    VEK_ASSERT(photoDb);
    // Without a photo cache the photo stays stored and simply gets no thumbnail request.
    if (photoDb == nullptr)
        return;
    const std::string thumbPath = row.GetString("thumbPath");
    const uint32_t thumbWidth = static_cast<uint32_t>(row.GetInteger("thumbWidth"));
    const uint32_t thumbHeight = static_cast<uint32_t>(row.GetInteger("thumbHeight"));
    const uint32_t large = PhotoCacheDatabase::kLargeThumbnail;
    // The library's thumbnail serves as source only if the photo's longer side reaches the large
    // size and one side of the thumbnail is exactly that size. Otherwise the photo itself is used,
    // so a small photo never takes this branch.
    if (!thumbPath.empty() && std::max(width, height) >= large && (thumbWidth == large || thumbHeight == large)) {
        const VekFilePath thumbFile(std::string(_libraryFolder.GetText()) + "/" + thumbPath);
        const XFileType thumbType = PhotoFileType(thumbFile);
        if (thumbType != FILETYPE_UNKNOWN) {
            photoDb->QueueThumbnailCreation(VekFilePath(path), thumbFile, thumbType, thumbWidth, thumbHeight);
            return;
        }
        // A thumbnail file of unknown type is unexpected, but control goes on to the request that
        // uses the full photo.
        VEK_ASSERT(false);
    }
    photoDb->QueueThumbnailCreation(VekFilePath(path), fileType, width, height);
}

// Returns -1 when the database cannot be opened or queried. An empty library gives 0, since a
// count query yields a row even when nothing matches.
int IPhotoSqlImporter::EstimateMediaCount() {
    std::unique_ptr<IPhotoSqlLibraryCopy> main;
    if (!openForEstimate(LibraryFile(iphotosql::kMainDatabaseName), main))
        return -1;
    DatabaseQuery query(*main->Handle(), iphotosql::kPhotoCountSql);
    if (!query.IsPrepared() || !query.NextRow(__LINE__, __FILE__))
        return -1;
    return query.GetInteger(0);
}

// Hands the event, album and face names to the configuration one list at a time. A false result
// therefore does not mean nothing was set: if only the face database fails, the events and albums
// have already been delivered.
bool IPhotoSqlImporter::EstimateInitialCollections() {
    std::unique_ptr<IPhotoSqlLibraryCopy> main;
    if (TheConfig == nullptr || !openForEstimate(LibraryFile(iphotosql::kMainDatabaseName), main))
        return false;
    std::vector<VekFilePath> events, albums, faces;
    readNames(*main->Handle(), iphotosql::kEventNamesSql, events);
    TheConfig->SetAllParsedPhotoEvents(events);
    readNames(*main->Handle(), iphotosql::kAlbumNamesSql, albums);
    TheConfig->SetAllParsedPhotoAlbums(albums);
    // Faces live in a database file of their own, so a second copy is opened while the first is
    // still held.
    std::unique_ptr<IPhotoSqlLibraryCopy> face;
    if (!openForEstimate(LibraryFile(iphotosql::kFaceDatabaseName), face))
        return false;
    readNames(*face->Handle(), iphotosql::kFaceNamesSql, faces);
    TheConfig->SetAllParsedPhotoFaces(faces);
    return true;
}
