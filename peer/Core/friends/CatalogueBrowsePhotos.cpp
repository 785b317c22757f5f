// Browsing a friend's photos by place and by month: whether any photo has a
// position, the photos of a map rectangle grouped into grid cells, the
// photos of one cell, the months with photos and the photos of one month.
// The player's profile filters nothing here.

#include "CatalogueBrowse.h"

#include "SqliteFormat.h"
#include "VekTrace.h"

#include <cctype>
#include <string>

namespace {

// Coordinates are integers in millionths of a degree: 48858000 is 48.858 degrees. Cell sizes use
// the same unit.
constexpr int kMaxLatitude = 90000000;
constexpr int kMaxLongitude = 180000000;

// The friend's photos present at a revision, positioned ones only.
constexpr const char* kPositionedPhotos =
    " FROM XFILESPHOTO  inner join XFILES on XFILES.Id = XFILESPHOTO.Id  where  XFILES.PeerId = %d and "
    "XFILES.RevisionAdded <= %d and XFILES.RevisionDeleted is NULL  and PhotoLatitude != -1 and PhotoLongitude != "
    "-1 ";

// The cell key of a position for the cell size: the position rounded to the
// nearest multiple of the size counted from -90 (-180) degrees, the far edge
// folded onto the near one. Integer arithmetic of SQLite, so that the keys
// handed out select exactly their photos again.
constexpr const char* kCellLatitude = "( (((PhotoLatitude  + (%d/2) +%d) / %d ) * %d) %% %d -%d )";
// With a cell size of 10000000, longitude 179000000 gives 364000000 after the additions, 36 after
// the division, 360000000 after the multiplication, 0 after the remainder and -180000000 as key.
// Longitude -179000000 gives the same key, so neighbours on both sides of the 180th meridian share
// a cell. The doubled percent sign becomes SQL's remainder operator once formatted.
constexpr const char* kCellLongitude = "( (((PhotoLongitude + (%d/2) +%d) / %d ) * %d) %% %d -%d )";

// Fills the six numbers of a key format in the order they appear there. For size 10000000 and
// range 90000000, latitude 48858000 becomes 143858000, then 14, then 140000000, and the key is
// 50000000. The size must be positive because the expression divides by it; both callers ensure
// that.
std::string cellKey(const char* format, int cellSize, int range) {
    const SqlFormat key(format, cellSize, range, cellSize, cellSize, 2 * range, range);
    // Constructing a std::string from a null pointer is undefined, so a missing text becomes an
    // empty one.
    return key.Text() ? key.Text() : "";
}

// Both bounds are included, so the poles themselves are valid.
bool validLatitude(int latitude) { return latitude >= -kMaxLatitude && latitude <= kMaxLatitude; }
bool validLongitude(int longitude) { return longitude >= -kMaxLongitude && longitude <= kMaxLongitude; }

// The condition on one coordinate: between the two edges, or outside them
// when the first is not below the second (a rectangle across the 180th
// meridian, or every latitude for equal edges).
std::string edgeCondition(const char* column, int first, int second) {
    // For first 170000000 and second -170000000 the text is "(PhotoLongitude >= 170000000 or
    // PhotoLongitude <= -170000000)": 175 degrees passes, 0 does not. The brackets matter because
    // the callers join conditions with "and", which binds tighter than "or".
    const SqlFormat condition(first < second ? "(%s >= %d and %s <= %d)" : "(%s >= %d or %s <= %d)", column, first,
                              column, second);
    return condition.Text() ? condition.Text() : "";
}

// The table and date column of a media type's timeline; false for a type
// without one.
bool timelineColumns(XMediaType mediaType, const char*& table, const char*& column) {
    // Table and column names cannot be bound as SQL parameters, so they are formatted into the
    // text. They come only from the literals here, never from a caller.
    if (mediaType == XMEDIA_TYPE_PHOTO) {
        table = "XFILESPHOTO";
        column = "PhotoDateTaken";
        return true;
    }
    if (mediaType == XMEDIA_TYPE_VIDEO) {
        table = "XFILESVIDEO";
        column = "VideoDateTaken";
        return true;
    }
    // The outputs stay untouched on this path; callers must check the result before formatting
    // them into a query.
    VEK_ASSERT(false);
    return false;
}

// A month of the timeline, "YYYY-MM". The text comes from players and
// browsers, so nothing else reaches the query.
bool isMonthText(const std::string& month) {
    // The length is checked first, which makes month[4] and the indexes up to 6 below valid. The
    // month number itself is not checked: "2021-13" passes, but strftime() never yields it, so it
    // matches no file.
    if (month.size() != 7 || month[4] != '-')
        return false;
    for (size_t index : {0, 1, 2, 3, 5, 6}) {
        // The cast is needed because std::isdigit() is undefined for negative values, which a
        // plain char can hold for bytes above 127.
        if (!std::isdigit(static_cast<unsigned char>(month[index])))
            return false;
    }
    return true;
}

}  // namespace

// Answers whether at least one positioned photo exists; limit 1 lets SQLite stop at the first
// match.
bool CatalogueBrowse::HasGeoLocatedPhoto(uint32_t peerId, int revision, const XPhotoProfile& /*profile*/) {
    std::lock_guard<std::mutex> lock(_mutex);
    DatabaseHandle handle(*GetDatabase());
    updateDateLastUseUnderLock(handle, peerId);
    const SqlFormat sql((std::string("SELECT RemoteId") + kPositionedPhotos + " limit 1").c_str(),
                        static_cast<int32_t>(peerId), revision);
    DatabaseQuery query(handle, sql.Text() ? sql.Text() : "");
    // A statement that cannot be prepared gives false, the same answer as a friend without
    // positioned photos.
    return query.IsPrepared() && query.NextRow(__LINE__, __FILE__);
}

// Returns null for invalid arguments, and an empty vector when nothing matches or the query does
// not begin. The cluster coordinates can be passed on to GetPhotoIdsInGeoCluster() with the same
// minDistance. That method knows no rectangle, so for a cell cut by the rectangle's edge it can
// return more photos than count says.
std::unique_ptr<std::vector<GeoCluster>> CatalogueBrowse::GetPhotoGeoClusters(uint32_t peerId, int revision,
                                                                         const XPhotoProfile& /*profile*/,
                                                                         int southWestLatitude, int southWestLongitude,
                                                                         int northEastLatitude, int northEastLongitude,
                                                                         int minDistance) {
    static const char* const kCaller = "ClientCache::GetPhotoGeoClusters()";
    if (!validLatitude(southWestLatitude) || !validLatitude(northEastLatitude) ||
        !validLongitude(southWestLongitude) || !validLongitude(northEastLongitude)) {
        VEK_ASSERT(false);
        VEK_DEBUG("%s: invalid rectangle coordinates SW(%d, %d) NE(%d, %d)", kCaller, southWestLatitude,
                  southWestLongitude, northEastLatitude, northEastLongitude);
        return nullptr;
    }
    if (minDistance < 0) {
        VEK_ASSERT(false);
        VEK_DEBUG("%s: invalid minDistance %d", kCaller, minDistance);
        return nullptr;
    }
    // Filters the photos' own positions before any grouping, so a cell at the edge counts only its
    // photos inside the rectangle, and its key may itself lie outside.
    const std::string rectangle = " and " + edgeCondition("PhotoLatitude", southWestLatitude, northEastLatitude) +
                                  " and " + edgeCondition("PhotoLongitude", southWestLongitude, northEastLongitude) +
                                  " ";
    std::string sql;
    // The key is the grid point that names the cell, while the averages tell where its photos
    // really lie. The smallest RemoteId serves as the representative, so the choice does not
    // depend on row order.
    if (minDistance > 0) {
        sql = "SELECT " + cellKey(kCellLatitude, minDistance, kMaxLatitude) + " as clusterLatitude, " +
              cellKey(kCellLongitude, minDistance, kMaxLongitude) +
              " as clusterLongitude,  count(XFILESPHOTO.Id) as count,  min(RemoteId) as oneRemoteId,  "
              "avg(PhotoLatitude) as avgLatitude, avg(PhotoLongitude) as avgLongitude ";
    } else {
        // Every positioned photo is its own cluster.
        sql = "SELECT  PhotoLatitude as clusterLatitude,  PhotoLongitude as clusterLongitude,  (1) as count,  "
              "RemoteId as oneRemoteId,  PhotoLatitude as avgLatitude,  PhotoLongitude as avgLongitude ";
    }
    const SqlFormat from(kPositionedPhotos, static_cast<int32_t>(peerId), revision);
    // The shared text already ends inside a where clause, which is why the rectangle starts with "
    // and ".
    sql += (from.Text() ? from.Text() : "") + rectangle;
    // Grouping by both aliases yields one row per cell. Without a cell size the select has no
    // aggregates, and grouping would merge photos taken at the same spot.
    if (minDistance > 0)
        sql += " group by clusterLatitude, clusterLongitude ";

    auto clusters = std::make_unique<std::vector<GeoCluster>>();
    // Checking arguments and building the text need no shared state, so the lock is taken only for
    // the database work. Rejected requests return earlier and do not stamp the friend's use.
    std::lock_guard<std::mutex> lock(_mutex);
    DatabaseHandle handle(*GetDatabase());
    updateDateLastUseUnderLock(handle, peerId);
    VEK_DEBUG("%s:  query: %s", kCaller, sql.c_str());
    if (handle.BeginQuery(sql.c_str())) {
        while (handle.NextRow(__LINE__, __FILE__)) {
            GeoCluster cluster;
            cluster.clusterLatitude = handle.GetInteger("clusterLatitude");
            cluster.clusterLongitude = handle.GetInteger("clusterLongitude");
            // The means are reals; the cast truncates them.
            cluster.avgLatitude = static_cast<int>(handle.GetDouble("avgLatitude"));
            cluster.avgLongitude = static_cast<int>(handle.GetDouble("avgLongitude"));
            cluster.count = handle.GetInteger("count");
            cluster.oneRemoteId = handle.GetInteger("oneRemoteId");
            clusters->push_back(cluster);
        }
        handle.EndQuery();
    }
    return clusters;
}

// Selects the photos whose computed keys equal the given ones, so the coordinates must be keys
// from GetPhotoGeoClusters() for the same minDistance. With size 10000000, keys (50000000, 0) find
// a photo at (48858000, 2352000), while passing that photo's own position finds nothing.
std::unique_ptr<std::vector<uint32_t>> CatalogueBrowse::GetPhotoIdsInGeoCluster(uint32_t peerId, int revision,
                                                                           const XPhotoProfile& /*profile*/,
                                                                           int clusterLatitude, int clusterLongitude,
                                                                           int minDistance) {
    static const char* const kCaller = "ClientCache::GetPhotoIdsInGeoCluster()";
    if (!validLatitude(clusterLatitude) || !validLongitude(clusterLongitude)) {
        VEK_ASSERT(false);
        VEK_DEBUG("%s: invalid cluster coordinates (%d, %d)", kCaller, clusterLatitude, clusterLongitude);
        return nullptr;
    }
    // Zero is refused here although GetPhotoGeoClusters() accepts it: without a size there is no
    // grid, and each cluster already names its photo in oneRemoteId.
    if (minDistance <= 0) {
        VEK_ASSERT(false);
        VEK_DEBUG("%s: invalid minDistance %d", kCaller, minDistance);
        return nullptr;
    }
    // Photos without a position are left out as the clusters leave them
    // out; their -1 would otherwise put them in the cell around (0, 0).
    const SqlFormat where(kPositionedPhotos, static_cast<int32_t>(peerId), revision);
    const std::string sql = "SELECT XFILES.RemoteId" + std::string(where.Text() ? where.Text() : "") + " and " +
                            cellKey(kCellLatitude, minDistance, kMaxLatitude) + " = " +
                            std::to_string(clusterLatitude) + "  and " +
                            cellKey(kCellLongitude, minDistance, kMaxLongitude) + " = " +
                            std::to_string(clusterLongitude) + " ";
    std::lock_guard<std::mutex> lock(_mutex);
    DatabaseHandle handle(*GetDatabase());
    updateDateLastUseUnderLock(handle, peerId);
    // Runs while the lock taken above is still held; the lock is released only after the list is
    // complete.
    return queryRemoteIds(handle, sql);
}

// Lists the distinct months that have files of the type, newest first. Null means a type without a
// timeline; an empty list means no files or a statement that did not prepare.
std::unique_ptr<std::vector<std::string>> CatalogueBrowse::GetMonthlyTimeline(XMediaType mediaType, uint32_t peerId,
                                                                         int revision, const XProfile& /*profile*/) {
    const char* table = nullptr;
    const char* column = nullptr;
    if (!timelineColumns(mediaType, table, column))
        return nullptr;
    // 'unixepoch' makes strftime() read the column as seconds since 1970 in UTC: 1609459199 gives
    // 2020-12 and 1609459200 gives 2021-01. The doubled percent signs survive formatting as single
    // ones. Sorting by the date also sorts the months, since all dates of one month lie on the
    // same side of any other month.
    const SqlFormat sql(
        "SELECT distinct strftime('%%Y-%%m', %s, 'unixepoch') as months FROM %s inner join XFILES on XFILES.Id = "
        "%s.Id  where XFILES.RevisionAdded <= %d and XFILES.RevisionDeleted is NULL and XFILES.PeerId = %d order by "
        "%s DESC",
        column, table, table, revision, static_cast<int32_t>(peerId), column);
    auto months = std::make_unique<std::vector<std::string>>();
    std::lock_guard<std::mutex> lock(_mutex);
    DatabaseHandle handle(*GetDatabase());
    updateDateLastUseUnderLock(handle, peerId);
    // Declared after the lock and the handle, so it is destroyed before both.
    DatabaseQuery query(handle, sql.Text() ? sql.Text() : "");
    while (query.IsPrepared() && query.NextRow(__LINE__, __FILE__))
        months->push_back(query.GetString("months"));
    VEK_DEBUG("%s: result size=%d", "ClientCache::GetMonthlyTimeline()", static_cast<int>(months->size()));
    return months;
}

std::unique_ptr<std::vector<std::string>> CatalogueBrowse::GetPhotoMonthlyTimeline(uint32_t peerId, int revision,
                                                                              const XPhotoProfile& profile) {
    return GetMonthlyTimeline(XMEDIA_TYPE_PHOTO, peerId, revision, profile);
}

// Returns the files of one month, oldest first. A media type without a timeline gives null,
// whereas a malformed month gives an empty list, so callers have to handle both.
std::unique_ptr<std::vector<uint32_t>> CatalogueBrowse::GetMonthlyTimelineXFileIds(XMediaType mediaType,
                                                                              const std::string& month,
                                                                              uint32_t peerId, int revision,
                                                                              const XProfile& /*profile*/) {
    const char* table = nullptr;
    const char* column = nullptr;
    if (!timelineColumns(mediaType, table, column))
        return nullptr;
    auto ids = std::make_unique<std::vector<uint32_t>>();
    if (!isMonthText(month)) {
        // Logs the length only, which keeps arbitrary outside text out of the log.
        VEK_DEBUG("%s: not a month: %zu bytes", "ClientCache::GetMonthlyTimelineXFileIds()", month.size());
        return ids;
    }
    // Uses the same strftime() expression as GetMonthlyTimeline(), so a month listed there selects
    // its files here; a change to one needs the other. The month is the only outside text and is
    // bound to the placeholder, not formatted in.
    const SqlFormat sql(
        "SELECT XFILES.RemoteId as RemoteId FROM %s inner join XFILES on XFILES.Id = %s.Id  where "
        "XFILES.RevisionAdded <= %d and XFILES.RevisionDeleted is NULL and XFILES.PeerId = %d and "
        "strftime('%%Y-%%m', %s, 'unixepoch') = ? order by %s ASC",
        table, table, revision, static_cast<int32_t>(peerId), column, column);
    std::lock_guard<std::mutex> lock(_mutex);
    DatabaseHandle handle(*GetDatabase());
    updateDateLastUseUnderLock(handle, peerId);
    DatabaseQuery query(handle, sql.Text() ? sql.Text() : "");
    // Parameters are numbered from 1. Stepping without the binding would compare with NULL and
    // match nothing, so a failed bind ends here with the empty list.
    if (!query.IsPrepared() || !query.BindString(1, month.c_str()))
        return ids;
    while (query.NextRow(__LINE__, __FILE__))
        ids->push_back(static_cast<uint32_t>(query.GetInteger64("RemoteId")));
    return ids;
}

std::unique_ptr<std::vector<uint32_t>> CatalogueBrowse::GetMonthlyTimelinePhotoIds(const std::string& month,
                                                                              uint32_t peerId, int revision,
                                                                              const XPhotoProfile& profile) {
    return GetMonthlyTimelineXFileIds(XMEDIA_TYPE_PHOTO, month, peerId, revision, profile);
}
