// Browsing a friend's photos by place (grid cells of a map rectangle) and by
// month, at a revision.

#include "ClientCacheDeltaSupport.h"
#include "ClientCacheTestSupport.h"
#include "TraceCapture.h"

#include <algorithm>
#include <map>
#include <set>

namespace {

using namespace clientcachetest;

// One hour apart on either side of a month and year boundary in UTC, so grouping by a shifted
// local time could put both in the same month.
constexpr uint32_t kNewYearsEve = 1230766200;  // 2008-12-31 23:30 UTC
constexpr uint32_t kNewYear = 1230769800;      // 2009-01-01 00:30 UTC

// Coordinates are whole millionths of a degree: 48850000 is 48.85 degrees. The pair -1, -1 stands
// for no position.
struct Placed {
    uint32_t id;
    int latitude, longitude;
    uint32_t dateTaken;
};

XFile PlacedPhoto(const Placed& placed) {
    XFile file = Photo(placed.id);
    file.photo->latitude = placed.latitude;
    file.photo->longitude = placed.longitude;
    file.photo->dateTaken = placed.dateTaken;
    return file;
}

// bob at revision 5, with photo 19 added at 6 and 18 deleted at 6; carol's
// photos have no position.
const Placed kBobPhotos[] = {
    {10, 48850000, 2350000, kNewYearsEve},      // Paris
    {11, 48400000, 2100000, kNewYear},          // south of it, another cell
    {12, 41900000, 12500000, kNewYear + 7200},  // Rome
    {13, 45000000, 175000000, kNewYear + 3600},
    {14, 45000000, -175000000, kNewYear + 100},
    {15, 10000000, 179900000, kNewYear + 200},   // folded with 16 into the cell at -180 degrees
    {16, 10000000, -179800000, kNewYear + 300},
    {17, -1, -1, kNewYear + 400},  // no position
    {18, 30000000, 30000000, kNewYear + 500},
};

class PhotoBrowse : public ClientCacheTest {
protected:
    void SetUp() override {
        StartConfig();
        Open();
        Merge({Listed("bob", "Den", 3), Listed("carol", "Loft", 3)});
        std::vector<XFile> photos;
        for (const Placed& placed : kBobPhotos)
            photos.push_back(PlacedPhoto(placed));
        Send(MakeDelta(bob, 77, 0, 5, Adding(photos)));
        // One delta both adds 19 and deletes 18, so revision 6 differs from 5 by the newcomer,
        // while 18 is missing from listings at either revision.
        DeltaParts later = Adding({PlacedPhoto({19, 20000000, 20000000, kNewYear + 900})});
        later.deletedFiles = {18};
        Send(MakeDelta(bob, 77, 5, 6, later));
        // One photo in each month and none with a position: carol has a timeline but nothing for
        // the map.
        Send(MakeDelta(carol, 77, 0, 5,
                       Adding({PlacedPhoto({30, -1, -1, kNewYearsEve}), PlacedPhoto({31, -1, -1, kNewYear})})));
    }
    // Copies the peer first, since delta may already be empty when the other argument is
    // evaluated.
    void Send(std::unique_ptr<XFileSetDelta> delta) {
        const Peer server = delta->server;
        _cache->ReceiveXFileSetDelta(server, std::move(delta));
    }
    // A peer of 0 means bob, because a default argument cannot name the member bobId. The result
    // is null when the input is refused and an empty list when nothing matches.
    std::unique_ptr<std::vector<GeoCluster>> Clusters(int swLat, int swLon, int neLat, int neLon, int d,
                                                      uint32_t peer = 0, int revision = 5) {
        return _cache->GetPhotoGeoClusters(peer ? peer : bobId, revision, photo, swLat, swLon, neLat, neLon, d);
    }
    // Sorted, so the order of clusters is not tested. Each cluster shows a single id: photo 16
    // does not appear when it shares a cell with 15.
    static std::string Ids(const std::vector<GeoCluster>& clusters) {
        std::vector<int> ids;
        for (const GeoCluster& cluster : clusters)
            ids.push_back(cluster.oneRemoteId);
        std::sort(ids.begin(), ids.end());
        std::string text;
        for (int id : ids)
            text += (text.empty() ? "" : ",") + std::to_string(id);
        return text;
    }
    // Keeps the given order, unlike Ids, because the timeline tests check that order.
    static std::string Join(const std::vector<uint32_t>& ids) {
        std::string text;
        for (uint32_t id : ids)
            text += (text.empty() ? "" : ",") + std::to_string(id);
        return text;
    }
    const Peer bob{"bob", "Den"};
    const Peer carol{"carol", "Loft"};
    const uint32_t bobId = Id("bob", "Den");
    const uint32_t carolId = Id("carol", "Loft");
    const XPhotoProfile& photo = g_DefaultPhotoProfile[XPHOTO_LARGE_IMAGE];
};

TEST_F(PhotoBrowse, APositionFallsIntoTheCellOfItsNearestMultiple) {
    // The whole world in cells of one degree. 48.85 goes to 49 and 2.35 to 2, while 48.4 goes to
    // 48, which puts photos 10 and 11 in different cells.
    auto clusters = Clusters(-90000000, -180000000, 90000000, 180000000, 1000000);
    ASSERT_NE(clusters, nullptr);
    std::map<int, GeoCluster> byPhoto;
    for (const GeoCluster& cluster : *clusters)
        byPhoto[cluster.oneRemoteId] = cluster;
    struct Case {
        int photo, latitude, longitude, count;
    };
    // Rome's longitude of 12.5 lies midway and goes up to 13. Photo 15 at 179.9 rounds to 180,
    // which is the same meridian as -180, so it joins 16 there and the count is 2.
    for (const Case& c : {Case{10, 49000000, 2000000, 1}, Case{11, 48000000, 2000000, 1},
                          Case{12, 42000000, 13000000, 1}, Case{13, 45000000, 175000000, 1},
                          Case{14, 45000000, -175000000, 1}, Case{15, 10000000, -180000000, 2}}) {
        SCOPED_TRACE(c.photo);
        // Has to come before the lookups below, because operator[] would add an empty cluster for
        // a missing photo.
        ASSERT_EQ(byPhoto.count(c.photo), 1u);
        EXPECT_EQ(byPhoto[c.photo].clusterLatitude, c.latitude);
        EXPECT_EQ(byPhoto[c.photo].clusterLongitude, c.longitude);
        EXPECT_EQ(byPhoto[c.photo].count, c.count);
    }
    // The two photos either side of the 180th meridian: their mean, truncated.
    EXPECT_EQ(byPhoto[15].avgLatitude, 10000000);
    // The stored longitudes are averaged as plain numbers: (179900000 - 179800000) / 2 = 50000.
    EXPECT_EQ(byPhoto[15].avgLongitude, 50000);
    EXPECT_EQ(byPhoto[10].avgLatitude, 48850000);
    // 17 has no position, 18 is gone, 19 comes later.
    EXPECT_EQ(Ids(*clusters), "10,11,12,13,14,15");
}

TEST_F(PhotoBrowse, TheKeysOfEveryCellSelectExactlyItsPhotos) {
    // 7000000 does not divide 180000000: the multiple nearest to photo 15's 179900000 is
    // 182000000, past the meridian. The key reported for such a cell must still find its photos
    // again.
    for (int d : {1000000, 7000000, 45000000}) {
        SCOPED_TRACE(d);
        auto clusters = Clusters(-90000000, -180000000, 90000000, 180000000, d, 0, 6);
        ASSERT_NE(clusters, nullptr);
        std::set<uint32_t> seen;
        for (const GeoCluster& cluster : *clusters) {
            auto ids = _cache->GetPhotoIdsInGeoCluster(bobId, 6, photo, cluster.clusterLatitude,
                                                       cluster.clusterLongitude, d);
            ASSERT_NE(ids, nullptr);
            EXPECT_EQ(static_cast<int>(ids->size()), cluster.count);
            // A cluster is represented by the lowest id in it.
            EXPECT_EQ(static_cast<int>(*std::min_element(ids->begin(), ids->end())), cluster.oneRemoteId);
            // The insertion fails for an id already seen, so cells cannot overlap; the final
            // comparison then shows that no photo is left out.
            for (uint32_t id : *ids)
                EXPECT_TRUE(seen.insert(id).second) << id << " in two cells";
        }
        EXPECT_EQ(seen, (std::set<uint32_t>{10, 11, 12, 13, 14, 15, 16, 19}));
    }
}

TEST_F(PhotoBrowse, RectanglesWrapAroundTheMeridianAndEqualLatitudesTakeAll) {
    struct Case {
        const char* what;
        int swLat, swLon, neLat, neLon;
        const char* photos;
    };
    // A west edge greater than the east edge means the rectangle crosses the 180th meridian: 170
    // to -170 spans 20 degrees, and swapping the two spans the other 340. Equal latitudes switch
    // the latitude test off, which brings in 15 and 16 at 10 degrees although the rectangle names
    // 5.
    const Case cases[] = {
        {"across the 180th meridian", 40000000, 170000000, 50000000, -170000000, "13,14"},
        {"the same longitudes the other way round", 40000000, -170000000, 50000000, 170000000, "10,11,12"},
        {"equal latitudes: every latitude", 5000000, 170000000, 5000000, -170000000, "13,14,15,16"},
        {"Europe", 40000000, 0, 50000000, 20000000, "10,11,12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Distance 0 keeps photos apart, so the ids list each photo in the rectangle and not one
        // per cell.
        auto zero = Clusters(c.swLat, c.swLon, c.neLat, c.neLon, 0);
        ASSERT_NE(zero, nullptr);
        EXPECT_EQ(Ids(*zero), c.photos);
    }
}

TEST_F(PhotoBrowse, DistanceZeroGivesOneClusterPerPhotoAndNoCell) {
    auto clusters = Clusters(-90000000, -180000000, 90000000, 180000000, 0);
    ASSERT_NE(clusters, nullptr);
    EXPECT_EQ(Ids(*clusters), "10,11,12,13,14,15,16");
    for (const GeoCluster& cluster : *clusters) {
        EXPECT_EQ(cluster.count, 1);
        // Without a grid the cell position is the photo's own position.
        EXPECT_EQ(cluster.clusterLatitude, cluster.avgLatitude);
        EXPECT_EQ(cluster.clusterLongitude, cluster.avgLongitude);
    }
    // Has to be alive while the refused call runs, since it counts the assertions raised in its
    // lifetime.
    ExpectAssertion expected("");
    EXPECT_EQ(_cache->GetPhotoIdsInGeoCluster(bobId, 5, photo, 49000000, 2000000, 0), nullptr);
    EXPECT_EQ(expected.Seen(), 1u);
}

TEST_F(PhotoBrowse, CoordinatesOutOfRangeAndNegativeDistancesAreRefused) {
    struct Case {
        int swLat, swLon, neLat, neLon, d;
    };
    TraceCapture capture;
    ExpectAssertion expected("");
    // Each row breaks one limit by the smallest step: west, south, north and east edge, then the
    // distance. Two rows use distance 0, so the edges are checked even without a grid.
    for (const Case& c : {Case{-90000000, 180000001, 90000000, 0, 1000000}, Case{90000001, 0, 0, 0, 1000000},
                          Case{0, 0, -90000001, 0, 0}, Case{0, 0, 0, -180000001, 0}, Case{0, 0, 10, 10, -1}})
        EXPECT_EQ(Clusters(c.swLat, c.swLon, c.neLat, c.neLon, c.d), nullptr) << c.swLon << " " << c.d;
    EXPECT_EQ(_cache->GetPhotoIdsInGeoCluster(bobId, 5, photo, 90000001, 0, 1000000), nullptr);
    EXPECT_EQ(_cache->GetPhotoIdsInGeoCluster(bobId, 5, photo, 0, -180000001, 1000000), nullptr);
    // One assertion for each refused call: five rectangles and two cell lookups.
    EXPECT_EQ(expected.Seen(), 7u);
    EXPECT_TRUE(capture.Contains("ClientCache::GetPhotoGeoClusters(): invalid rectangle coordinates SW(-90000000, "
                                 "180000001) NE(90000000, 0)"));
    EXPECT_TRUE(capture.Contains("ClientCache::GetPhotoGeoClusters(): invalid minDistance -1"));
}

TEST_F(PhotoBrowse, PhotosWithoutPositionAreOnlyInTheTimeline) {
    EXPECT_FALSE(_cache->HasGeoLocatedPhoto(carolId, 5, photo));
    EXPECT_TRUE(_cache->HasGeoLocatedPhoto(bobId, 5, photo));
    // Bob's first photos arrive at revision 5, so at 4 there is nothing to find.
    EXPECT_FALSE(_cache->HasGeoLocatedPhoto(bobId, 4, photo));
    auto clusters = Clusters(-90000000, -180000000, 90000000, 180000000, 1000000, carolId);
    ASSERT_NE(clusters, nullptr);
    EXPECT_TRUE(clusters->empty());
    auto months = _cache->GetPhotoMonthlyTimeline(carolId, 5, photo);
    ASSERT_NE(months, nullptr);
    EXPECT_EQ(*months, (std::vector<std::string>{"2009-01", "2008-12"}));
    EXPECT_EQ(Join(*_cache->GetMonthlyTimelinePhotoIds("2008-12", carolId, 5, photo)), "30");
}

TEST_F(PhotoBrowse, MonthsComeNewestFirstAndTheirPhotosByDateTaken) {
    auto months = _cache->GetMonthlyTimeline(XMEDIA_TYPE_PHOTO, bobId, 5, photo);
    ASSERT_NE(months, nullptr);
    EXPECT_EQ(*months, (std::vector<std::string>{"2009-01", "2008-12"}));
    // By seconds after kNewYear: 11 at 0, 14 at 100, 15 at 200, 16 at 300, 17 at 400, 13 at 3600,
    // 12 at 7200. Photo 17 counts here without a position; at revision 6, 19 at 900 falls between
    // 17 and 13.
    EXPECT_EQ(Join(*_cache->GetMonthlyTimelinePhotoIds("2009-01", bobId, 5, photo)), "11,14,15,16,17,13,12");
    EXPECT_EQ(Join(*_cache->GetMonthlyTimelinePhotoIds("2009-01", bobId, 6, photo)), "11,14,15,16,17,19,13,12");
    EXPECT_EQ(Join(*_cache->GetMonthlyTimelineXFileIds(XMEDIA_TYPE_PHOTO, "2008-12", bobId, 5, photo)), "10");
    // A month without photos gives an empty list, while a media type without a timeline, as below,
    // gives null and an assertion.
    EXPECT_TRUE(_cache->GetMonthlyTimelinePhotoIds("2010-01", bobId, 5, photo)->empty());
    // Videos have a timeline of their own (empty here).
    EXPECT_TRUE(_cache->GetMonthlyTimeline(XMEDIA_TYPE_VIDEO, bobId, 5, photo)->empty());
    ExpectAssertion expected("");
    EXPECT_EQ(_cache->GetMonthlyTimeline(XMEDIA_TYPE_MUSIC, bobId, 5, photo), nullptr);
    EXPECT_EQ(_cache->GetMonthlyTimelineXFileIds(XMEDIA_TYPE_MUSIC, "2009-01", bobId, 5, photo), nullptr);
    EXPECT_EQ(expected.Seen(), 2u);
}

TEST_F(PhotoBrowse, AMonthTextFromOutsideIsOnlyEverAMonth) {
    TraceCapture capture;
    // Besides quotes and statement ends, the list holds the LIKE wildcards % and _, which would
    // match real months if the text were used as a pattern, and near misses in length.
    for (const char* month : {"2009-01' OR '1'='1", "2009-01'; drop table XFILES; --", "2009-1", "", "2009_01",
                              "20090-1", "2009-01 ", "%", "2009-0%"}) {
        SCOPED_TRACE(month);
        auto ids = _cache->GetMonthlyTimelinePhotoIds(month, bobId, 5, photo);
        ASSERT_NE(ids, nullptr);
        EXPECT_TRUE(ids->empty());
    }
    // The odd texts must not leave any record at level 3 or above, as a broken statement might.
    for (const TraceRecord& record : capture.Records())
        EXPECT_LT(record.level, 3) << record.message;
    // Bob's ten photos and carol's two. The deleted 18 is among them, so a deletion keeps the row
    // and listings have to filter it out.
    EXPECT_EQ(Sql("select count(*) from XFILES join XFILESPHOTO on XFILES.Id = XFILESPHOTO.Id"), "12");
    EXPECT_EQ(_cache->GetMonthlyTimelinePhotoIds("2009-01", bobId, 5, photo)->size(), 7u);
}

}  // namespace
