// The photo cache on real files: photos made with ImageMagick, the cache file
// read with the sqlite3 tool and stored images with identify. The seconds
// clock is pinned (TheTestClock) and the thread's turns are
// run by the tests themselves, except where the thread itself is the subject.

#include "MediaFileParser.h"
#include "PhotoCacheDatabase.h"

#include "ConfigManager.h"
#include "ExpectAssertion.h"
#include "PhotoParserTestSupport.h"
#include "FileDatabase.h"
#include "TraceCapture.h"
#include "../../PeerUtils/tests/ConfigTestSupport.h"
#include "../../../Shared/VekOpt/tests/SqliteUtilsTestTools.h"
#include "../../ServerTranscoding/tests/PhotoFixtures.h"
#include "VekClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace photofixtures;

// Tests the photo cache through queued thumbnail requests, lookups with a player's profile, and
// direct inserts. The fixture builds the cache on the first use of Cache(), so a test can pin the
// clock or swap the configuration before that; results are read back from the database file with a
// separate tool. Most tests run queue turns and trims themselves through processNextRequest() and
// trimIfDue(), which keeps row order and dates predictable. The initializer registers the
// environment before the tests run, and GoogleTest takes ownership of it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PhotoParserEnvironment);

constexpr int32_t kStart = 1300000000;

// The cache with its thread's turns and inserts in the test's hands.
class TestPhotoCache : public PhotoCacheDatabase {
public:
    using PhotoCacheDatabase::HashPath;
    using PhotoCacheDatabase::insertImageAsBlob;
    using PhotoCacheDatabase::PhotoCacheDatabase;
    using PhotoCacheDatabase::processNextRequest;
    using PhotoCacheDatabase::trimIfDue;
};

// The limits are upper bounds for each side: with 300 x 300 a 4:3 photo comes out as 300 x 225.
// SizeOf() passes zero for both to get an image at its own size.
XPhotoProfile Profile(uint32_t maxWidth, uint32_t maxHeight, std::vector<XFileType> types = {FILETYPE_JPEG}) {
    XPhotoProfile profile;
    profile.maxWidth = maxWidth;
    profile.maxHeight = maxHeight;
    profile.fileFormatsSupported = std::move(types);
    return profile;
}

// Width and height of an image in memory, as the image library reads it.
std::pair<uint32_t, uint32_t> SizeOf(const uint8_t* bytes, uint32_t count) {
    PhotoUtils::Converted out;
    // An unreadable image gives 0 x 0, which equals none of the expected sizes, so callers need no
    // separate check.
    if (!PhotoUtils::ConvertWithProfile(bytes, count, Profile(0, 0), out))
        return {0, 0};
    return {out.width, out.height};
}

class PhotoCacheTest : public ::testing::Test {
protected:
    // Pinned before a cache can exist, so a cache made without another Pin() starts at kStart.
    PhotoCacheTest() { Pin(kStart); }
    ~PhotoCacheTest() override {
        // Only a test that called Start() has a thread to stop, and it must be gone before the
        // cache is destroyed. The clock stays pinned until after that.
        if (_cache && _started) {
            _cache->Shutdown();
            _cache->WaitShutdownCompletion();
        }
        _cache.reset();
        TheTestClock().ReleaseWall();
    }

    void Pin(int32_t now) { TheTestClock().PinWall(now); }

    // Creates and opens the cache on the first call. That call fixes the cache's start time and
    // must come from one thread, since the check takes no lock.
    TestPhotoCache& Cache() {
        if (!_cache) {
            _cache = std::make_unique<TestPhotoCache>(nullptr, VekFilePath(_folder.Path()));
            EXPECT_TRUE(_cache->Initialize());
        }
        return *_cache;
    }

    std::string Photo(const std::string& name, unsigned width, unsigned height) {
        const std::string path = _folder.File(name);
        EXPECT_TRUE(MakePicture(path, width, height));
        return path;
    }

    std::string Database() const { return _folder.File(PhotoCacheDatabase::kFileName); }
    // The tool opens the file on its own, so it sees only what the cache has committed.
    std::string Sql(const std::string& sql) { return sqltest::QueryWithTool(Database(), sql); }

    // The stored image of a row, written out and identified.
    Identity StoredImage(const std::string& where) {
        // A new number for each file keeps earlier images from being overwritten. The condition
        // should match one row: writefile runs for each match, to the same path.
        const std::string out = _folder.File("stored-" + std::to_string(++_stored));
        Sql("select writefile('" + out + "', ImageData) from PHOTOCACHE where " + where);
        return Identify(out);
    }

    std::vector<uint8_t> StoredBytes(const std::string& where) {
        const std::string out = _folder.File("bytes-" + std::to_string(++_stored));
        Sql("select writefile('" + out + "', ImageData) from PHOTOCACHE where " + where);
        return ReadBytes(out);
    }

    void Start() {
        // A failed start returns here and leaves _started false, so the destructor does not wait
        // for a thread.
        ASSERT_TRUE(Cache().Startup(false));
        _started = true;
    }

    sqltest::TempFolder _folder;
    std::unique_ptr<TestPhotoCache> _cache;
    bool _started = false;
    int _stored = 0;
};

TEST_F(PhotoCacheTest, NewFileHasItsTableAndSchemaVersion) {
    TraceCapture trace;
    Cache();
    EXPECT_EQ(Sql("select SchemaVersion from SCHEMA"), "4");
    EXPECT_NE(Sql(".schema PHOTOCACHE").find("ImageData blob"), std::string::npos);
    EXPECT_EQ(Sql("select name from sqlite_master where type = 'index' and tbl_name = 'PHOTOCACHE'"),
              "FILEHASH_INDEX");
    EXPECT_TRUE(trace.Contains("PhotoCacheDatabase::InitializeTables:  start (new database)", 1));
    // A second call still returns true; it is only reported in the trace.
    EXPECT_TRUE(Cache().Initialize());
    EXPECT_TRUE(trace.Contains("PhotoCacheDatabase::Initialize() invoked more than once!", 3));
    EXPECT_EQ(Cache().GetStoredKiB(), 0);
}

// One photo, an optional thumbnail file, and the rows that a single queue turn must leave.
struct RequestCase {
    const char* what;
    unsigned photoWidth, photoHeight;
    unsigned thumbWidth, thumbHeight;  // 0: no thumbnail file
    const char* rows;                  // Width|Height|Type|file reference, one row per line, by Id
};

// GoogleTest finds this by name and argument type and prints the sentence instead of the raw bytes
// of the struct.
void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.what; }

class PhotoCacheRequestTest : public PhotoCacheTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(PhotoCacheRequestTest, MakesTheStandardThumbnails) {
    const RequestCase& c = GetParam();
    const std::string photo = Photo("photo.jpg", c.photoWidth, c.photoHeight);
    if (c.thumbWidth != 0) {
        const std::string thumb = Photo("thumb.jpg", c.thumbWidth, c.thumbHeight);
        Cache().QueueThumbnailCreation(VekFilePath(photo), VekFilePath(thumb), FILETYPE_JPEG, c.thumbWidth,
                                       c.thumbHeight);
    } else {
        Cache().QueueThumbnailCreation(VekFilePath(photo), FILETYPE_JPEG, c.photoWidth, c.photoHeight);
    }
    EXPECT_EQ(Cache().GetQueuedRequestCount(), 1u);
    // The result tells whether a request was taken: true for the one queued, false once the queue
    // is empty.
    EXPECT_TRUE(Cache().processNextRequest());
    EXPECT_FALSE(Cache().processNextRequest());
    EXPECT_EQ(Sql("select ScaledWidth || '|' || ScaledHeight || '|' || ScaledType || '|' || (ThumbPath is not null) "
                  "from PHOTOCACHE order by Id"),
              c.rows);
    const std::string hash = std::to_string(TestPhotoCache::HashPath(VekFilePath(photo)));
    if (std::string(c.rows).empty())
        return;
    // The rows fold into one line only when they agree on hash, path and date, so one comparison
    // covers both copies.
    EXPECT_EQ(Sql("select distinct FileHash || '|' || FilePath || '|' || DateChanged from PHOTOCACHE"),
              hash + "|" + photo + "|" + std::to_string(kStart));
    // Every stored image is the JPEG its row describes.
    const std::string stored = Sql("select ScaledWidth || 'x' || ScaledHeight from PHOTOCACHE where ImageData is "
                                   "not null");
    // In the cases that reach this point just the 120 copy meets the condition, so one row is
    // written out.
    const Identity small = StoredImage("ScaledWidth <= 120 and ScaledHeight <= 120");
    EXPECT_EQ(small.format, "JPEG");
    EXPECT_EQ(std::to_string(small.width) + "x" + std::to_string(small.height) ,
              Sql("select ScaledWidth || 'x' || ScaledHeight from PHOTOCACHE where ScaledWidth <= 120 and "
                  "ScaledHeight <= 120"));
    EXPECT_EQ(Sql("select count(*) from PHOTOCACHE where ImageData is not null and length(ImageData) != ScaledSize"),
              "0");
    // Each insert adds its own whole KiB.
    EXPECT_EQ(Cache().GetStoredKiB(), std::stoll(Sql("select coalesce(sum(ScaledSize / 1024), 0) from PHOTOCACHE "
                                                     "where ImageData is not null")))
        << stored;
}

// The longer side decides the scale: 3000 x 2250 divided by 25 is 120 x 90, and 300 x 200 divided
// by 2.5 is 120 x 80. The last field is 1 only where the row refers to a thumbnail file instead of
// holding an image. Rows are compared by Id, so the larger copy must be stored first.
INSTANTIATE_TEST_SUITE_P(
    Table, PhotoCacheRequestTest,
    ::testing::Values(
        RequestCase{"a 360-pixel thumbnail file is referenced, the 120 copy made from it", 3000, 2250, 360, 270,
                    "360|270|129|1\n120|90|129|0"},
        RequestCase{"a photo of at most 120 pixels needs nothing", 100, 80, 0, 0, ""},
        RequestCase{"a photo of at most 360 pixels gets only the 120 copy", 300, 200, 0, 0, "120|80|129|0"},
        RequestCase{"a large photo gets both copies", 1600, 1200, 0, 0, "360|270|129|0\n120|90|129|0"},
        RequestCase{"a thumbnail file of another size is not referenced", 1600, 1200, 200, 150, "120|90|129|0"}));

TEST_F(PhotoCacheTest, MissingThumbnailFileFallsBackToThePhoto) {
    TraceCapture trace;
    const std::string photo = Photo("photo.jpg", 1600, 1200);
    const std::string thumb = _folder.File("gone.jpg");
    // The request announces 360 x 270, but the file was not made. The 360 copy then comes from the
    // photo and is stored as an image, hence the 0 where a reference would show 1.
    Cache().QueueThumbnailCreation(VekFilePath(photo), VekFilePath(thumb), FILETYPE_JPEG, 360, 270);
    EXPECT_TRUE(Cache().processNextRequest());
    EXPECT_TRUE(trace.Contains("error calling stat() on thumbnail " + thumb + ". Skipping it", 3));
    EXPECT_EQ(Sql("select ScaledWidth || '|' || (ThumbPath is not null) from PHOTOCACHE order by Id"),
              "360|0\n120|0");
}

TEST_F(PhotoCacheTest, RequestsThatBreakExpectationsAreQueuedAllTheSame) {
    // The first call passes an invalid type, the second an empty thumbnail path; this one
    // expectation counts both.
    ExpectAssertion expected("_fileType > 0");
    Cache().QueueThumbnailCreation(VekFilePath("/nowhere.jpg"), FILETYPE_INVALID, 10, 10);
    Cache().QueueThumbnailCreation(VekFilePath("/nowhere.jpg"), VekFilePath(), FILETYPE_JPEG, 360, 270);
    EXPECT_EQ(expected.Seen(), 2u);
    EXPECT_EQ(Cache().GetQueuedRequestCount(), 2u);
    // True although no row results: it reports that a request was taken off the queue, not that it
    // succeeded.
    EXPECT_TRUE(Cache().processNextRequest());
    EXPECT_TRUE(Cache().processNextRequest());
    EXPECT_EQ(Sql("select count(*) from PHOTOCACHE"), "0");
}

// The order of the steps matters, as later lookups rely on copies that earlier ones stored and on
// the photo being gone.
TEST_F(PhotoCacheTest, LookupsAnswerFromTheCacheAndKeepLargeResults) {
    const std::string photo = Photo("photo.jpg", 4000, 3000);
    Cache().QueueThumbnailCreation(VekFilePath(photo), FILETYPE_JPEG, 4000, 3000);
    ASSERT_TRUE(Cache().processNextRequest());

    // The stored 120 copy, exactly, with its use recorded.
    Pin(kStart + 500);
    uint32_t length = 0;
    PhotoUtils::Bytes image = Cache().GetCachedImage(VekFilePath(photo), FILETYPE_JPEG, Profile(120, 120), length);
    ASSERT_TRUE(image);
    const std::vector<uint8_t> stored = StoredBytes("ScaledWidth = 120");
    EXPECT_EQ(std::vector<uint8_t>(image.get(), image.get() + length), stored);
    // Only the copy that was used takes the new date; the 360 one keeps kStart. Trimming goes by
    // this date, so a lookup makes a copy last longer.
    EXPECT_EQ(Sql("select ScaledWidth || ':' || DateChanged from PHOTOCACHE order by Id"),
              "360:" + std::to_string(kStart) + "\n120:" + std::to_string(kStart + 500));

    // No copy that large: the photo is scaled and the result kept.
    image = Cache().GetCachedImage(VekFilePath(photo), FILETYPE_JPEG, Profile(1024, 768), length);
    ASSERT_TRUE(image);
    EXPECT_EQ(SizeOf(image.get(), length), std::make_pair(1024u, 768u));
    EXPECT_EQ(Sql("select ScaledWidth || 'x' || ScaledHeight from PHOTOCACHE order by Id"),
              "360x270\n120x90\n1024x768");
    EXPECT_EQ(StoredBytes("ScaledWidth = 1024"), std::vector<uint8_t>(image.get(), image.get() + length));

    // The narrowest copy at least that large is scaled, not the photo (which
    // is gone now); 800 x 600 is stored too, 300 x 225 is not.
    ASSERT_EQ(unlink(photo.c_str()), 0);
    // Made from the 1024 copy; the 300 x 225 image below comes from the 360 one.
    image = Cache().GetCachedImage(VekFilePath(photo), FILETYPE_JPEG, Profile(800, 600), length);
    ASSERT_TRUE(image);
    EXPECT_EQ(SizeOf(image.get(), length), std::make_pair(800u, 600u));
    image = Cache().GetCachedImage(VekFilePath(photo), FILETYPE_JPEG, Profile(300, 300), length);
    ASSERT_TRUE(image);
    EXPECT_EQ(SizeOf(image.get(), length), std::make_pair(300u, 225u));
    // The four are 360, 120, 1024 and 800 wide.
    EXPECT_EQ(Sql("select count(*) from PHOTOCACHE"), "4");

    // A player that takes no JPEG, and a photo that is nowhere.
    image = Cache().GetCachedImage(VekFilePath(photo), FILETYPE_JPEG, Profile(120, 120, {FILETYPE_PNG}), length);
    ASSERT_TRUE(image);  // the narrowest copy (120) made JPEG again
    EXPECT_EQ(SizeOf(image.get(), length), std::make_pair(120u, 90u));
    image = Cache().GetCachedImage(VekFilePath(_folder.File("none.jpg")), FILETYPE_JPEG, Profile(120, 120), length);
    EXPECT_FALSE(image);
    // A failed lookup also resets the length, so the value of the previous call does not survive.
    EXPECT_EQ(length, 0u);
}

TEST_F(PhotoCacheTest, ThumbnailFileReferencesAreReadFromTheirFile) {
    const std::string photo = Photo("photo.jpg", 3000, 2250);
    const std::string thumb = Photo("thumb.jpg", 360, 270);
    Cache().QueueThumbnailCreation(VekFilePath(photo), VekFilePath(thumb), FILETYPE_JPEG, 360, 270);
    ASSERT_TRUE(Cache().processNextRequest());
    uint32_t length = 0;
    PhotoUtils::Bytes image = Cache().GetCachedImage(VekFilePath(photo), FILETYPE_JPEG, Profile(360, 360), length);
    ASSERT_TRUE(image);
    // Equal bytes show that the referenced file is handed out as it is, not converted again.
    EXPECT_EQ(std::vector<uint8_t>(image.get(), image.get() + length), ReadBytes(thumb));
}

TEST_F(PhotoCacheTest, ProfilesWithoutFormatsAndLookupsBeforeOpening) {
    const std::string photo = Photo("photo.jpg", 600, 400);
    {
        // The block ends this expectation before the next one is set up.
        ExpectAssertion expected("fileFormatsSupported.size() > 0");
        uint32_t length = 0;
        PhotoUtils::Bytes image = Cache().GetCachedImage(VekFilePath(photo), FILETYPE_JPEG, Profile(120, 120, {}),
                                                         length);
        ASSERT_TRUE(image);
        // An empty format list trips the assertion but still yields an image: 600 x 400 divided by
        // 5 is 120 x 80.
        EXPECT_EQ(SizeOf(image.get(), length), std::make_pair(120u, 80u));
        EXPECT_EQ(expected.Seen(), 1u);
    }
    TestPhotoCache closed(nullptr, VekFilePath(_folder.Path()));
    ExpectAssertion expected("<false>");
    // Starts at 7, so the 0 checked below must have been written by the refused lookup.
    uint32_t length = 7;
    EXPECT_FALSE(closed.GetCachedImage(VekFilePath(photo), FILETYPE_JPEG, Profile(120, 120), length));
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(expected.Seen(), 1u);
}

// 250 KiB of bytes; the cache stores what it is given.
std::vector<uint8_t> QuarterMegabyte() { return std::vector<uint8_t>(250 * 1024, 0x5A); }

// Gives the cache a maximum of 1 MB, that is 1024 KiB. The configuration is swapped in before the
// first Cache() call, so the cache is built and opened under it.
class PhotoCacheLimitTest : public PhotoCacheTest {
protected:
    PhotoCacheLimitTest() {
        const std::string path = _home.File("config.xml");
        EXPECT_TRUE(WriteTextFile(path, configtest::ConfigDocument("<ClientConfig><MaxPhotoServerCacheMBytes>1"
                                                                   "</MaxPhotoServerCacheMBytes></ClientConfig>")));
        const char* arguments[] = {"some/dir/prog", "-f", path.c_str()};
        EXPECT_TRUE(_config.Init(3, arguments, true));
        _previous = TheConfig;
        TheConfig = &_config;
    }
    // Runs before _config is destroyed, so TheConfig is not left pointing at a dead object. The
    // base destructor destroys the cache after that, with the previous configuration in place
    // again.
    ~PhotoCacheLimitTest() override { TheConfig = _previous; }

    // Four stored images of 250 KiB, one per date from `first` on, and a
    // file reference dated `first` too.
    void Fill(int32_t first) {
        const std::vector<uint8_t> bytes = QuarterMegabyte();
        // With first = kStart - 1000 the dates lie 1000, 900, 800 and 700 seconds before kStart,
        // and 4 x 250 KiB leave 24 of the 1024 KiB free.
        for (int i = 0; i < 4; ++i) {
            Pin(first + i * 100);
            const VekFilePath path(_folder.File("seed" + std::to_string(i) + ".jpg"));
            ASSERT_TRUE(Cache().insertImageAsBlob(TestPhotoCache::HashPath(path), path, FILETYPE_JPEG, 1000, 800,
                                                  bytes.data(), uint32_t(bytes.size()), false));
        }
        // The tool writes this row without the cache's knowledge. It holds no image, so its size
        // of 999 has no part in the total of 1000 KiB.
        Sql("insert into PHOTOCACHE (FileHash, FilePath, DateChanged, ScaledType, ScaledWidth, ScaledHeight, "
            "ScaledSize, ThumbPath) values (1, '/ref.jpg', " + std::to_string(first) + ", 129, 360, 270, 999, "
            "'/ref-thumb.jpg')");
        EXPECT_EQ(Cache().GetStoredKiB(), 1000);
    }

    configtest::PrivateHome _home;
    ConfigManager _config;
    ConfigManager* _previous = nullptr;
};

TEST_F(PhotoCacheLimitTest, AFullCacheRefusesLookupResultsAndAsksForATrim) {
    ASSERT_EQ(TheConfig->GetXmlDefaults().ClientConfig.MaxPhotoServerCacheMBytes, 1u);
    // Must come before Fill(), which moves the clock back. Built inside Fill(), the cache would
    // count from kStart - 1000, and at kStart + 30 the last trim would be 1030 s old instead of
    // 30.
    Cache();  // the last trim is its construction
    Fill(kStart - 1000);
    // Noise, so that its 1024 x 768 JPEG (about 40 KiB) is more than the 24 KiB left.
    const std::string photo = _folder.File("photo.jpg");
    ASSERT_TRUE(MakePicture(photo, 1600, 1200, {"-attenuate", "0.55", "+noise", "Gaussian"}));
    TraceCapture trace;
    Pin(kStart);
    uint32_t length = 0;
    PhotoUtils::Bytes image = Cache().GetCachedImage(VekFilePath(photo), FILETYPE_JPEG, Profile(1024, 768), length);
    ASSERT_TRUE(image);  // answered, not kept
    EXPECT_GE(length, 24u * 1024) << "the image must not fit into the remaining 24 KiB";
    EXPECT_TRUE(trace.Contains("PhotoCacheDatabase::insertImageAsBlob(): SQL error", 3));
    // The refused insert must leave neither a row nor a change in the total.
    EXPECT_EQ(Sql("select count(*) from PHOTOCACHE where FilePath = '" + photo + "'"), "0");
    EXPECT_EQ(Cache().GetStoredKiB(), 1000);
    EXPECT_EQ(TheConfig->GetXmlDefaults().ClientConfig.MaxPhotoServerCacheMBytes, 1u);

    // The queue ignores the maximum.
    Cache().QueueThumbnailCreation(VekFilePath(photo), FILETYPE_JPEG, 1600, 1200);
    ASSERT_TRUE(Cache().processNextRequest());
    EXPECT_EQ(Sql("select ScaledWidth from PHOTOCACHE where FilePath = '" + photo + "' order by Id"), "360\n120");
    EXPECT_GT(Cache().GetStoredKiB(), 1000);

    // The requested trim, 30 s after the last one (construction), waits.
    Pin(kStart + 30);
    Cache().trimIfDue();
    // Four seeds, the file reference and the two new copies.
    EXPECT_EQ(Sql("select count(*) from PHOTOCACHE"), "7");

    // Ten minutes later it runs: the oldest date goes first, file reference
    // included, until the stored images are below 90 % of the maximum.
    Pin(kStart + 600);
    Cache().trimIfDue();
    // The query leaves file references out. That the one from Fill() went together with seed0,
    // which has the same date, shows in the count at the end: 7 - 2 = 5.
    EXPECT_EQ(Sql("select FilePath from PHOTOCACHE where ThumbPath is null order by DateChanged, Id"),
              _folder.File("seed1.jpg") + "\n" + _folder.File("seed2.jpg") + "\n" + _folder.File("seed3.jpg") + "\n" +
                  photo + "\n" + photo);
    // A tenth of 1024, rounded down, is 102, so the bound is 922 KiB. Dropping the 250 KiB of
    // seed0 is enough to get below it.
    EXPECT_LT(Cache().GetStoredKiB(), 1024 - 102);
    // After a trim the total matches the summed bytes divided once, unlike after inserts, where
    // each image is rounded down by itself.
    EXPECT_EQ(Cache().GetStoredKiB(), std::stoll(Sql("select sum(ScaledSize) / 1024 from PHOTOCACHE where ImageData "
                                                     "is not null")));
    // Without a new request nothing more goes.
    Pin(kStart + 1200);
    Cache().trimIfDue();
    EXPECT_EQ(Sql("select count(*) from PHOTOCACHE"), "5");
}

TEST_F(PhotoCacheLimitTest, StoredImagesAboveTheirLimitAreRefusedQuietly) {
    TraceCapture trace;
    // One byte above the limit; the second insert passes size() - 1 and so sits exactly on it.
    const std::vector<uint8_t> large(PhotoCacheDatabase::kMaxStoredImageBytes + 1, 1);
    const VekFilePath path(_folder.File("a.jpg"));
    EXPECT_FALSE(Cache().insertImageAsBlob(1, path, FILETYPE_JPEG, 10, 10, large.data(), uint32_t(large.size()),
                                           false));
    EXPECT_TRUE(Cache().insertImageAsBlob(1, path, FILETYPE_JPEG, 10, 10, large.data(), uint32_t(large.size() - 1),
                                          false));
    EXPECT_FALSE(trace.Contains("SQL error"));
    // Storing the same size again replaces the row; the total follows it.
    EXPECT_TRUE(Cache().insertImageAsBlob(1, path, FILETYPE_JPEG, 10, 10, large.data(), 10 * 1024, false));
    EXPECT_EQ(Sql("select count(*) || ':' || sum(ScaledSize) from PHOTOCACHE"), "1:10240");
    // The share of the replaced image must be taken off the total, not just the new 10 KiB added.
    EXPECT_EQ(Cache().GetStoredKiB(), 10);
    ExpectAssertion expected("hash && (fileType > 0) && width && height && blob && blobSize");
    // A zero hash here and a zero width next; the same combined check refuses both.
    EXPECT_FALSE(Cache().insertImageAsBlob(0, path, FILETYPE_JPEG, 10, 10, large.data(), 10, false));
    EXPECT_FALSE(Cache().insertImageAsBlob(1, path, FILETYPE_JPEG, 0, 10, large.data(), 10, false));
    EXPECT_EQ(expected.Seen(), 2u);
}

TEST_F(PhotoCacheTest, TheThreadWorksThroughTheQueueUntilShutdown) {
    const std::string photo = Photo("photo.jpg", 160, 120);
    for (int i = 0; i < 3; ++i)
        Cache().QueueThumbnailCreation(VekFilePath(photo), FILETYPE_JPEG, 160, 120);
    TraceCapture trace;
    Start();
    // Gives up after 6000 waits of 50 ms, about five minutes, so the loop ends even if the queue
    // does not drain.
    for (int waited = 0; Cache().GetQueuedRequestCount() > 0 && waited < 6000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Cache().GetQueuedRequestCount(), 0u);
    // An empty queue does not prove that the last request is finished, so the thread is waited for
    // before the table is read.
    Cache().Shutdown();
    EXPECT_TRUE(Cache().WaitShutdownCompletion());
    // Keeps the destructor from shutting the thread down a second time.
    _started = false;
    EXPECT_TRUE(trace.Contains("PhotoCacheDatabase:Process() starts", 1));
    EXPECT_TRUE(trace.Contains("PhotoCacheDatabase::Process() returns", 1));
    // The same size of the same photo is one row, stored again.
    EXPECT_EQ(Sql("select ScaledWidth || 'x' || ScaledHeight from PHOTOCACHE"), "120x90");
}

TEST_F(PhotoCacheTest, ProcessRefusesAnUnopenedCache) {
    TestPhotoCache closed(nullptr, VekFilePath(_folder.Path()));
    ExpectAssertion index("0 == threadIndex");
    ExpectAssertion opened("IsInitialized()");
    // Two things are wrong at once, the index 1 and the unopened cache. Both assertions are seen,
    // so the first does not cut the checks short.
    EXPECT_FALSE(closed.Process(1));
    EXPECT_EQ(index.Seen(), 1u);
    EXPECT_EQ(opened.Seen(), 1u);
}

// The thread's turns are run unpaced on a thread of the test (the pacing is
// the loop's, not the locking's), while eight readers look photos up.
TEST_F(PhotoCacheTest, EightReadersWhileTheQueueIsWorkedThrough) {
    constexpr int kQueued = 200;
    constexpr int kReaders = 8;
    const std::string small = Photo("small.jpg", 160, 120);
    const std::vector<uint8_t> smallBytes = ReadBytes(small);
    std::vector<std::string> queued;
    for (int i = 0; i < kQueued; ++i) {
        queued.push_back(_folder.File("q" + std::to_string(i) + ".jpg"));
        ASSERT_TRUE(WriteBytes(queued.back(), smallBytes.data(), smallBytes.size()));
        // The queue is filled before the worker starts, because the worker stops at the first
        // empty queue. The first of these calls also creates the cache, before several threads
        // could race to do so.
        Cache().QueueThumbnailCreation(VekFilePath(queued.back()), FILETYPE_JPEG, 160, 120);
    }
    std::vector<std::string> looked;
    for (int i = 0; i < 4; ++i)
        looked.push_back(Photo("l" + std::to_string(i) + ".jpg", 1200, 900));

    std::thread worker([&] {
        while (Cache().processNextRequest()) {
        }
    });
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        // r is copied because the loop goes on changing it while the thread runs. What is captured
        // by reference outlives the threads, which are joined below.
        readers.emplace_back([&, r] {
            for (int n = 0; n < 6; ++n) {
                // Readers start at different photos and switch profile with each turn. Reader 0
                // asks for the 400 copy of photos 1 and 3, reader 1 for that of photos 2 and 0, so
                // the four are covered and several readers meet on the same rows.
                const std::string& photo = looked[size_t(r + n) % looked.size()];
                const XPhotoProfile profile = n % 2 ? Profile(400, 300) : Profile(120, 120);
                uint32_t length = 0;
                PhotoUtils::Bytes image = Cache().GetCachedImage(VekFilePath(photo), FILETYPE_JPEG, profile, length);
                const auto size = image ? SizeOf(image.get(), length) : std::make_pair(0u, 0u);
                // The photos are 4:3, so the height must be three quarters of the width: 400 x 300
                // or 120 x 90. An absent image counts as 0 x 0 and therefore as wrong.
                if (size != std::make_pair(profile.maxWidth, profile.maxWidth * 3 / 4))
                    ++wrong;
            }
        });
    }
    for (std::thread& reader : readers)
        reader.join();
    worker.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(Cache().GetQueuedRequestCount(), 0u);
    // The path filter keeps copies of the looked-up photos out of the count. 200 rows mean that no
    // queued photo lost its copy while the readers were storing theirs.
    EXPECT_EQ(Sql("select count(*) from PHOTOCACHE where ScaledWidth = 120 and ScaledHeight = 90 and FilePath like "
                  "'%/q%'"),
              std::to_string(kQueued));
    // The 400 x 300 results are kept as well, so each of the four looked-up photos must have one.
    EXPECT_EQ(Sql("select count(distinct FilePath) from PHOTOCACHE where ScaledWidth = 400"), "4");
}

}  // namespace
