/*
 * Imports a small photo library, built from SQL rows and real pictures, and compares the resulting
 * records, collections and stored names with those rows. WriteLibrary creates the two library
 * databases and the pictures; Run then performs an import and returns its result with the albums,
 * faces and events as lists of record ids. Several tests run the same importer again after
 * changing the library, the filter, the file times or the pinned clock, because its answers depend
 * on what it remembers of earlier imports. The last test goes through the database's own import,
 * which also stores the collections as lists.
 */
#include "IPhotoSqlImporter.h"
#include "IPhotoLibrarySchema.h"
#include "IPhotoSqlImporterQueries.h"
#include "PhotoLibraryTestSupport.h"
#include "SqliteUtils.h"
#include "TraceCapture.h"
#include "VekClock.h"

#include <gtest/gtest.h>

#include <cmath>

#include <cstdlib>
#include <dirent.h>
#include <ctime>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Local time five and a half hours east of UTC, set before any date is
// converted (the origin is computed once per process).
class LocalTimeEnvironment : public ::testing::Environment {
public:
    // In a POSIX TZ string the offset is what is added to local time to get UTC, so the minus sign
    // puts the zone east. With it, local midnight falls at 18:30 UTC of the day before.
    void SetUp() override {
        setenv("TZ", "IST-5:30", 1);
        tzset();
    }
};
// Registered while the program's globals are initialized, so that SetUp runs before the first
// test. GoogleTest owns the environments and deletes them; the pointers exist just to make the
// calls happen.
const auto* const kTimeEnvironment = ::testing::AddGlobalTestEnvironment(new LocalTimeEnvironment);
const auto* const kPhotoEnvironment = ::testing::AddGlobalTestEnvironment(new PhotoParserEnvironment);

using Collections = PhotoImporter::Collections;

// 1 January 2000, 00:00 in that local time.
constexpr time_t kOrigin = 946684800 - (5 * 3600 + 30 * 60);

// A day is 86400 seconds, so 0.5 gives 43200, and negative values count back from the origin.
// 0.00001 days are 0.864 seconds: the fraction is dropped, not rounded up to 1.
TEST(IPhotoSqlImporterDates, DaysSinceTheLocalOrigin) {
    const struct {
        double days;
        time_t seconds;
    } cases[] = {{0, kOrigin}, {0.5, kOrigin + 43200}, {1, kOrigin + 86400}, {-0.5, kOrigin - 43200},
                 {0.00001, kOrigin}};
    for (const auto& c : cases)
        EXPECT_EQ(IPhotoSqlImporter::convertFloatTimeToUnixTime(c.days), c.seconds) << c.days;
}

// The library file holds any number: none, or one naming a time outside the
// seconds a record holds, is no date (and no undefined conversion).
TEST(IPhotoSqlImporterDates, NumbersNamingNoRecordableTimeAreNoDate) {
    // The finite bounds follow from unsigned 32-bit seconds since 1970. -11000 days end at
    // -3735000, before 1970; 40000 days end at 4402665000, above 4294967295; 38700 days end at
    // 4290345000 and still fit.
    const double outside[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e300, -11000.0, 40000.0};
    for (const double days : outside)
        EXPECT_EQ(IPhotoSqlImporter::convertFloatTimeToUnixTime(days), 0) << days;
    // The last day a record holds is still one.
    EXPECT_GT(IPhotoSqlImporter::convertFloatTimeToUnixTime(38700.0), 0);
}

using photolib::kFaceSchema;
using photolib::kMainSchema;

// The importer with its record making open to the tests.
class TestSqlImporter : public IPhotoSqlImporter {
public:
    using IPhotoSqlImporter::IPhotoSqlImporter;
    using IPhotoSqlImporter::makeRecord;
};

class IPhotoSqlImporterTest : public photolib::PhotoLibraryTest {
protected:
    IPhotoSqlImporterTest() : PhotoLibraryTest(ConfigManager::iPhotoSqlLibrary) {}

    std::string Main() { return _library.File(iphotosql::kMainDatabaseName); }
    std::string Faces() { return _library.File(iphotosql::kFaceDatabaseName); }
    // The sqlite3 tool creates a database file that is not there yet, so the main and face
    // databases come into being with their first SQL. A test that writes no face SQL has no face
    // file.
    void MainSql(const std::string& sql) { sqltest::QueryWithTool(Main(), sql); }

    // Photo 1: relative path, two keywords, a place with a description and
    // a position, an invalid GPS pair, rotation 270, a 360-pixel thumbnail.
    // Photo 2: absolute path, no keywords, a place without description or
    // position, an event position, rotation 45, a 320-pixel thumbnail.
    // Photo 3: only in the album "Other" and the event "Selected".
    // Photo 4: hidden by the user. Albums the importer never reads hold
    // photo 1 as well.
    void WriteLibrary(bool withFaces = true) {
        // The pictures are smaller than the sizes their rows give, 300 x 200 here against 3000 x
        // 2000, so a test can tell whether a size came from the library or from the file.
        _a = Photo("Masters/2009/a.jpg", 300, 200);
        Photo("Thumbs/a.jpg", 360, 240);
        _b = _elsewhere.File("b.jpg");
        EXPECT_TRUE(photofixtures::MakePicture(_b, 400, 300));
        Photo("Thumbs/b.jpg", 320, 213);
        _c = Photo("Masters/c.jpg", 100, 80);
        // In SqFileImage the second column is the photo, the third the image type and the last the
        // file: type 6 rows point to the pictures, type 5 rows to the thumbnails. Photo 4 reuses
        // the file rows of photo 3, so its hidden flag is what has to keep it out.
        MainSql(std::string(kMainSchema) +
                "insert into SqFileInfo values (1, 'Masters/2009/a.jpg'), (2, 'Thumbs/a.jpg'), (3, '" + _b +
                "'), (4, 'Thumbs/b.jpg'), (5, 'Masters/c.jpg'), (6, 'Thumbs/c.jpg');"
                "insert into SqFileImage values (1, 1, 6, 3000, 2000, 270, 1), (2, 1, 5, 360, 240, 0, 2), "
                "(3, 2, 6, 800, 600, 45, 3), (4, 2, 5, 320, 213, 0, 4), (5, 3, 6, 100, 80, 0, 5), "
                "(6, 3, 5, 100, 80, 0, 6), (7, 4, 6, 100, 80, 0, 5), (8, 4, 5, 100, 80, 0, 6);"
                "insert into SqEvent values (1, 'Trip', 47.5, 15.25), (2, 'Home', 48.2, 16.5), "
                "(3, 'Selected', null, null);"
                "insert into SqUserPlace values (1, 'Vienna', 'Austria', 48.25, 16.375), "
                "(2, 'Park', null, null, null);"
                "insert into SqKeyword values (1, 'sea'), (2, 'sky');"
                "insert into KeywordsPhotosJoin values (1, 1), (1, 2);"
                "insert into sqPhotoInfo values "
                "(1, 1, 1, 0, 1, 1, 'Dawn', 'early', 0.5, 'Cam1', 10.5, 200),"
                "(2, 1, 1, 0, 2, 2, 'Noon', '', 1.0, 'Cam2', 10.5, 200),"
                "(3, 1, 1, 0, null, 3, 'Late', '', 2.0, '', null, null),"
                "(4, 1, 1, 1, null, 1, 'Hidden', '', 2.0, '', null, null);"
                "insert into SqAlbum values (1, 'Holiday', 1, 'Album'), (2, 'Other', 1, 'Album'), "
                "(999000, 'Smart', 1, 'Album'), (5, 'Invisible', 0, 'Album'), (6, 'Book', 1, 'Book');"
                "insert into AlbumsPhotosJoin values (1, 1), (1, 2), (2, 3), (999000, 1), (5, 1), (6, 1);");
        // Ann is seen on photos 1 and 3. Bob is on photo 2 but has 0 as his key image, and the
        // third face has no name; an import is expected to return neither of them.
        if (withFaces)
            sqltest::QueryWithTool(Faces(), std::string(kFaceSchema) +
                                                 "insert into face_name values ('Ann', 1, 5), ('Bob', 2, 0), "
                                                 "(null, 3, 5);"
                                                 "insert into detected_face values (1, 1), (1, 3), (2, 2), (3, 2);");
    }
    void SetModificationTime(const std::string& path, time_t seconds) {
        const timeval times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(utimes(path.c_str(), times), 0);
    }
    // The column may be an SQL expression, which lets a test compare many fields as one string.
    std::string Column(int id, const std::string& column) {
        return Sql("select " + column + " from XFILES where Id = " + std::to_string(id));
    }

    sqltest::TempFolder _elsewhere;
    // Paths of the pictures of photos 1 to 3, empty until WriteLibrary has run. IdOf turns them
    // into record ids.
    std::string _a, _b, _c;
};

TEST_F(IPhotoSqlImporterTest, ImportsThePhotosWithTheLibrarysMetadata) {
    WriteLibrary();
    IPhotoSqlImporter importer(*_database);
    TraceCapture traces;
    const photolib::ImportRun run = Run(importer);
    // The result is the number of photos imported: three of the four, as photo 4 is hidden.
    ASSERT_EQ(run.result, 3) << traces.Dump();
    EXPECT_TRUE(run.ended);

    // Handling order is the photo query's: ids come back in it.
    const int a = IdOf(_a), b = IdOf(_b), c = IdOf(_c);
    ASSERT_TRUE(a != 0 && b != 0 && c != 0) << "relative path joined to the library folder, absolute one kept";
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    // Photo 1 is also in the albums with key 999000, with visible 0 and with class Book, and none
    // of these may appear.
    EXPECT_EQ(run.albums, (Collections{{"Holiday", {a, b}}, {"Other", {c}}}));
    EXPECT_EQ(run.faces, (Collections{{"Ann", {a, c}}}));
    EXPECT_EQ(run.events, (Collections{{"Trip", {a}}, {"Home", {b}}, {"Selected", {c}}}));
    EXPECT_EQ(SqlNumber("select count(*) from XFILES where RevisionDeleted is null"), 3);

    // In SQL, joining text with a null gives null, so the location, absent for some photos, is
    // replaced by an empty string. Without that the whole result would be lost.
    const std::string fields = "PhotoTitle || '|' || PhotoComments || '|' || PhotoTags || '|' || "
                               "coalesce(PhotoLocation, '') || '|' || PhotoDateTaken || '|' || PhotoCameraModel || "
                               "'|' || PhotoLatitude || '|' || PhotoLongitude || '|' || PhotoWidth || 'x' || "
                               "PhotoHeight || '|' || DisplayName";
    // The date is 0.5 days after the origin, and positions are stored in millionths of a degree:
    // 48.25 becomes 48250000. The event Trip has a position too, 47.5 and 15.25, but the place's
    // comes first. Name and description of the place are joined with a comma.
    EXPECT_EQ(Column(a, fields), "Dawn|early|sea ; sky|Vienna, Austria|" + std::to_string(kOrigin + 43200) +
                                     "|Cam1|48250000|16375000|3000x2000|a.jpg");
    // The empty comment and the missing tags leave three bars in a row, and a place without a
    // description gives its bare name.
    EXPECT_EQ(Column(b, fields),
              "Noon|||Park|" + std::to_string(kOrigin + 86400) + "|Cam2|48200000|16500000|800x600|b.jpg")
        << "GPS 10.5/200 is invalid; the event's position is taken";
    // Photo 3 has no GPS pair and no place, and its event has no position; -1 stands for none.
    EXPECT_EQ(Column(c, "PhotoLatitude || '|' || PhotoLongitude"), "-1|-1");

    // A 360 x 240 library thumbnail is used, a 320 x 213 one is not.
    const std::string thumbnails = Thumbnails();
    EXPECT_NE(thumbnails.find("Masters/2009/a.jpg 360x240 Thumbs/a.jpg"), std::string::npos) << thumbnails;
    EXPECT_EQ(thumbnails.find("Thumbs/b.jpg"), std::string::npos) << thumbnails;
    // Photo 2 gets a thumbnail of 120 x 90, in the 4:3 shape of its picture, and a dash where
    // photo 1's line names the library's file.
    EXPECT_NE(thumbnails.find(_b + " 120x90 -"), std::string::npos) << thumbnails;

    EXPECT_EQ(Names(&ConfigManager::GetAllParsedPhotoAlbums), (std::vector<std::string>{"Holiday", "Other"}));
    EXPECT_EQ(Names(&ConfigManager::GetAllParsedPhotoFaces), (std::vector<std::string>{"Ann"}));
    // After an import the event names are stored in alphabetical order, while the estimate tested
    // further down leaves them in the library's order.
    EXPECT_EQ(Names(&ConfigManager::GetAllParsedPhotoEvents),
              (std::vector<std::string>{"Home", "Selected", "Trip"}));

    // Unchanged: nothing added again, the same ids in the same collections.
    traces.Clear();
    const photolib::ImportRun again = Run(importer);
    EXPECT_EQ(again.result, 3);
    // The first run traced its additions, so the trace had to be cleared before the second one.
    EXPECT_FALSE(traces.Contains("was added.")) << traces.Dump();
    EXPECT_EQ(again.albums, run.albums);
    EXPECT_EQ(again.events, run.events);
}

TEST_F(IPhotoSqlImporterTest, RecordFieldsFromOneRow) {
    WriteLibrary();
    TestSqlImporter importer(*_database);
    // Braces are needed: with parentheses this line would declare a function named library.
    Database library{VekFilePath(Main())};
    DatabaseHandle handle(library);
    // Both view statements run on this handle before the photo query is prepared on it, because
    // SQLite looks up the tables and views a query names when it prepares it.
    ASSERT_TRUE(handle.Execute(iphotosql::kKeywordViewSql));
    ASSERT_TRUE(handle.Execute(iphotosql::kFileViewSql));
    DatabaseQuery row(handle, iphotosql::kPhotosSql);
    std::vector<std::string> seen;
    while (row.NextRow()) {
        struct stat status {};
        ASSERT_EQ(stat(_a.c_str(), &status), 0);
        // Photo 1's path and file status serve for all rows, which is enough because the title and
        // the orientation checked here come from the row. The caller owns the record returned.
        std::unique_ptr<XFile> record(TestSqlImporter::makeRecord(row, _a, status, FILETYPE_JPEG));
        ASSERT_NE(record->Photo(), nullptr);
        seen.push_back(record->Photo()->title + " " + std::to_string(record->Photo()->orientation));
    }
    // 270 degrees give 3, 45 give 0.
    EXPECT_EQ(seen, (std::vector<std::string>{"Dawn 3", "Noon 0", "Late 0"}));
}

TEST_F(IPhotoSqlImporterTest, TheFilterKeepsAPhotoOfASelectedEventOutOfUnselectedAlbums) {
    WriteLibrary();
    EXPECT_TRUE(Config().SetFilterByUserPhotoCollections(true));
    EXPECT_TRUE(Config().SetUserSelectedPhotoAlbums(mediadb::Paths({"Holiday"})));
    EXPECT_TRUE(Config().SetUserSelectedPhotoEvents(mediadb::Paths({"Selected"})));
    IPhotoSqlImporter importer(*_database);
    const photolib::ImportRun run = Run(importer);
    ASSERT_EQ(run.result, 3);
    const int a = IdOf(_a), b = IdOf(_b), c = IdOf(_c);
    // Photo 3 comes in through its event, yet its album Other stays out. In the same way photos 1
    // and 2 bring neither Trip nor Home, and Ann is missing because no face is selected.
    EXPECT_EQ(run.albums, (Collections{{"Holiday", {a, b}}}));
    EXPECT_EQ(run.events, (Collections{{"Selected", {c}}}));
    EXPECT_TRUE(run.faces.empty());

    // The event Selected stays chosen; only the album choice gives way to a face. Photo 2 now
    // matches nothing, so the second import removes the record the first one made, and its id
    // reads as 0.
    EXPECT_TRUE(Config().SetUserSelectedPhotoAlbums({}));
    EXPECT_TRUE(Config().SetUserSelectedPhotoFaces(mediadb::Paths({"Ann"})));
    const photolib::ImportRun byFace = Run(importer);
    EXPECT_EQ(byFace.result, 2) << "photo 1 by its face, photo 3 by its event";
    EXPECT_EQ(byFace.faces, (Collections{{"Ann", {a, c}}}));
    EXPECT_EQ(IdOf(_b), 0);
}

TEST_F(IPhotoSqlImporterTest, WithoutFacesTheImportGoesOnAndChangesAreAlwaysDue) {
    WriteLibrary(false);
    IPhotoSqlImporter importer(*_database);
    TraceCapture traces;
    const photolib::ImportRun run = Run(importer);
    EXPECT_EQ(run.result, 3);
    EXPECT_TRUE(run.faces.empty());
    EXPECT_TRUE(traces.Contains("IPhotoSqlImporter::getFaces(): error calling stat() on file <" + Faces() + ">", 3));
    // Even an import marked as successful leaves changes due while the face file is missing.
    // Asking three times shows that the answer does not wear off.
    importer.MarkLastImportAsSuccessful();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(importer.HasChangesSinceLastSuccessfulImport());
}

TEST_F(IPhotoSqlImporterTest, ChangeTestsWithExplicitTimes) {
    WriteLibrary();
    IPhotoSqlImporter importer(*_database);
    const time_t t0 = 1600000000;
    SetModificationTime(Main(), t0);
    SetModificationTime(Faces(), t0);
    // The import happens at t0 + 10 while both files date from t0, so the steps below can tell the
    // two times apart.
    TheTestClock().PinWall(t0 + 10);
    EXPECT_TRUE(importer.HasChangesSinceLastSuccessfulImport()) << "never imported";
    ASSERT_EQ(Run(importer).result, 3);
    importer.MarkLastImportAsSuccessful();
    EXPECT_FALSE(importer.HasChangesSinceLastSuccessfulImport());

    const struct {
        const char* which;
        time_t modified;
        // The braces below accept a time_t sum for this 32-bit field only because t0 is a constant
        // and the values fit: the largest, 1600005000, is below 2147483647. A t0 computed at run
        // time would not compile.
        int32_t now;
        bool changed;
    } steps[] = {
        {"main", t0 + 5, t0 + 900, false},
        {"main", t0 + 5, t0 + 901, true},
        {"main", t0, t0 + 5000, false},
        {"face", t0 + 5, t0 + 900, false},
        {"face", t0 + 5, t0 + 901, true},
        {"face", t0 - 5, t0 + 5000, false},
    };
    // A newer file is not reported until more than 900 seconds after t0: at t0 + 900 the answer is
    // no, at t0 + 901 it is yes. A file as old as at the import, or older, is no change even at t0
    // + 5000.
    for (const auto& step : steps) {
        SetModificationTime(std::string(step.which) == "main" ? Main() : Faces(), step.modified);
        TheTestClock().PinWall(step.now);
        EXPECT_EQ(importer.HasChangesSinceLastSuccessfulImport(), step.changed)
            << step.which << " " << step.modified << " " << step.now;
        // Both files go back to t0 and no step marks an import, so the steps do not influence one
        // another.
        SetModificationTime(Main(), t0);
        SetModificationTime(Faces(), t0);
    }
    TraceCapture traces;
    EXPECT_TRUE(Config().SetFilterByUserPhotoCollections(true));
    // The files are back at t0, so the filter alone causes this answer. It is given once: the next
    // call, with the same settings, says no, and a caller that ignores the first answer misses the
    // change.
    EXPECT_TRUE(importer.HasChangesSinceLastSuccessfulImport());
    EXPECT_TRUE(traces.Contains("IPhotoSqlImporter::HasChangesSinceLastSuccessfulImport(): Filter changed - reimport"));
    EXPECT_FALSE(importer.HasChangesSinceLastSuccessfulImport());
    EXPECT_TRUE(Config().SetUserSelectedPhotoEvents(mediadb::Paths({"Trip"})));
    EXPECT_TRUE(importer.HasChangesSinceLastSuccessfulImport());
}

TEST_F(IPhotoSqlImporterTest, PresenceAndEstimates) {
    // These functions are static and work without an importer. A missing library gives -1, which
    // keeps it apart from a library with 0 photos.
    EXPECT_FALSE(IPhotoSqlImporter::IsLibraryPresent());
    EXPECT_EQ(IPhotoSqlImporter::EstimateMediaCount(), -1);
    EXPECT_FALSE(IPhotoSqlImporter::EstimateInitialCollections());
    WriteLibrary(false);
    EXPECT_TRUE(IPhotoSqlImporter::IsLibraryPresent());
    // The hidden photo 4 is not counted, in line with what an import returns.
    EXPECT_EQ(IPhotoSqlImporter::EstimateMediaCount(), 3);

    // The face part fails: events and albums stay stored.
    EXPECT_FALSE(IPhotoSqlImporter::EstimateInitialCollections());
    EXPECT_EQ(Names(&ConfigManager::GetAllParsedPhotoEvents),
              (std::vector<std::string>{"Trip", "Home", "Selected"}));
    EXPECT_EQ(Names(&ConfigManager::GetAllParsedPhotoAlbums), (std::vector<std::string>{"Holiday", "Other"}));
    EXPECT_TRUE(Names(&ConfigManager::GetAllParsedPhotoFaces).empty());

    sqltest::QueryWithTool(Faces(), std::string(kFaceSchema) + "insert into face_name values ('Ann', 1, 5), "
                                                                "('Bob', 2, 0), (null, 3, 1);");
    EXPECT_TRUE(IPhotoSqlImporter::EstimateInitialCollections());
    // The estimate lists Bob although his key image is 0 and no detected face has been stored; an
    // import leaves him out. The face without a name is skipped in both.
    EXPECT_EQ(Names(&ConfigManager::GetAllParsedPhotoFaces), (std::vector<std::string>{"Ann", "Bob"}));
    // No temporary copy stays behind in the database folder.
    DIR* folder = opendir(_folder.Path().c_str());
    ASSERT_NE(folder, nullptr);
    while (const dirent* entry = readdir(folder))
        EXPECT_EQ(std::string(entry->d_name).find("iPhoto"), std::string::npos) << entry->d_name;
    closedir(folder);
}

TEST_F(IPhotoSqlImporterTest, AShutdownRequestEndsTheImportWithoutARevision) {
    WriteLibrary();
    IPhotoSqlImporter importer(*_database);
    // The request is made before the import begins. The result is -1, the same as for a failed
    // import, and no revision may be closed.
    _server.Shutdown();
    EXPECT_EQ(Run(importer).result, -1);
    EXPECT_EQ(ClosedRevisions(), 0);
}

TEST_F(IPhotoSqlImporterTest, ALibraryWhosePhotosCannotBeReadFailsTheImportAndDeletesNothing) {
    WriteLibrary();
    IPhotoSqlImporter importer(*_database);
    ASSERT_EQ(Run(importer).result, 3);
    // The first import has stored three records. With this table gone the photo query cannot be
    // prepared, and the failure must not be taken for a library that has become empty, which would
    // delete them.
    MainSql("drop table SqFileImage;");
    TraceCapture traces;
    ExpectAssertion unprepared("_stmt");
    EXPECT_EQ(Run(importer).result, -1);
    EXPECT_TRUE(traces.Contains("IPhotoSqlImporter::Import(): the library's photo", 3)) << traces.Dump();
    EXPECT_EQ(SqlNumber("select count(*) from XFILES where RevisionDeleted is null"), 3);
    EXPECT_NE(IdOf(_a), 0);
}

TEST_F(IPhotoSqlImporterTest, TheDatabasesImportKeepsAlbumsFacesAndEventsAsLists) {
    WriteLibrary();
    ASSERT_TRUE(_database->PhotoImportForced());
    ASSERT_TRUE(_database->importPhotoFilesAndAlbums());
    EXPECT_FALSE(_database->PhotoImportForced());
    const std::string a = std::to_string(IdOf(_a)), b = std::to_string(IdOf(_b)), c = std::to_string(IdOf(_c));
    // The rows come sorted by type and then by name: 513 for albums, 514 for faces, 515 for
    // events, with the record ids at the end.
    const std::string lists = "513|2|Holiday|" + a + "," + b + "\n513|2|Other|" + c + "\n514|2|Ann|" + a + "," + c +
                              "\n515|2|Home|" + b + "\n515|2|Selected|" + c + "\n515|2|Trip|" + a;
    EXPECT_EQ(LiveLists(), lists);

    // A library without albums: the album lists stay, the others follow.
    MainSql("delete from AlbumsPhotosJoin; delete from SqAlbum; update SqEvent set name = 'Away' where name = 'Trip';");
    // The successful import cleared the forced flag, so it is set again for the changed library.
    _database->ForcePhotoImport();
    ASSERT_TRUE(_database->importPhotoFilesAndAlbums());
    // Away replaces Trip with the same photo, while Holiday and Other remain although the library
    // no longer has a single album.
    EXPECT_EQ(LiveLists(), "513|2|Holiday|" + a + "," + b + "\n513|2|Other|" + c + "\n514|2|Ann|" + a + "," + c +
                               "\n515|2|Away|" + a + "\n515|2|Home|" + b + "\n515|2|Selected|" + c);

    // A failed import ends its full update and changes nothing.
    const std::string revisions = Revisions();
    MainSql("drop table SqFileImage;");
    _database->ForcePhotoImport();
    {
        TraceCapture traces;
        ExpectAssertion unprepared("_stmt");
        EXPECT_FALSE(_database->importPhotoFilesAndAlbums());
        EXPECT_TRUE(traces.Contains("LocalFileDatabase::importPhotoFilesAndAlbums(): parse FAILED in", 3));
    }
    // Unlike a successful import, a failed one leaves the flag set, so the import stays due.
    EXPECT_TRUE(_database->PhotoImportForced());
    EXPECT_EQ(Revisions(), revisions);
    EXPECT_EQ(SqlNumber("select count(*) from XFILES where RevisionDeleted is null"), 3);
    bool isNewEmpty = false;
    EXPECT_TRUE(_database->BeginFullUpdate(false, true, false, isNewEmpty)) << "no update was left open";
    // Ends the update that the check above has just opened.
    _database->AbortFullUpdate();
}

}  // namespace
