/*
 * Exercises the import of an iPhoto album file, from the stack tests of the parser's handler up to
 * complete runs over a generated library. A table first checks which element stacks count as
 * inside an album, a roll or an image entry. The fixture then builds a folder of photos, links and
 * an AlbumData.xml, runs an importer over it and compares the returned collections, the database
 * rows, the thumbnails, the names stored in the configuration and the traces. The fixture's tests
 * share one library layout, so the ids and captions chosen there explain the values expected
 * later. The last test sets file times and pins the clock to decide when an import is due.
 */
#include "IPhotoXmlImporter.h"
#include "PhotoLibraryTestSupport.h"
#include "TraceCapture.h"
#include "../../../Shared/MediaPlayerParser/tests/XercesTestEnvironment.h"
#include "VekClock.h"

#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

namespace {

// Registered during static initialisation, so the environment is known to googletest before the
// tests run. Googletest takes ownership of the object, so it must not be deleted here.
const auto* const kPhotoEnvironment = ::testing::AddGlobalTestEnvironment(new PhotoParserEnvironment);

using Collections = PhotoImporter::Collections;
using Node = AppleXmlHandler::ParseNode;

// ---- where a leaf stands ----

TEST(IPhotoXmlLibraryHandler, PositionsNeedTheirPrefixAndDepth) {
    // A node pairs an element name with the key it stands under. The root, the top dictionary and
    // entries of an array have no key, and that absence is part of what the predicates test.
    const Node plist{"plist", ""}, top{"dict", ""}, albums{"array", "List of Albums"}, rolls{"array", "List of Rolls"},
        entry{"dict", ""}, master{"dict", "Master Image List"}, photo{"dict", "17"}, keyList{"array", "KeyList"},
        key{"string", ""}, leaf{"integer", "AlbumId"};
    // One expected place drives three checks, so a stack accepted as an album must also be
    // rejected as a roll and as an image.
    enum Where { None, Album, Roll, Image };
    // Albums and rolls follow a prefix rule: once plist, dict, the named array and a dict without
    // a key are on the stack, the entry itself and anything deeper are inside. An image needs a
    // dict with a key and also a leaf below it, so the same stack without the leaf gives None.
    const struct {
        const char* name;
        std::vector<Node> stack;
        Where where;
        // Expected only for an element without a key directly in an array named KeyList. Renaming
        // the array or giving the element a key turns it off, while the stack still counts as
        // inside the album.
        bool keyList;
    } cases[] = {
        {"album leaf", {plist, top, albums, entry, leaf}, Album, false},
        {"album entry itself", {plist, top, albums, entry}, Album, false},
        {"album key list entry", {plist, top, albums, entry, keyList, key}, Album, true},
        {"deeper album leaf", {plist, top, albums, entry, {"dict", "x"}, {"dict", "y"}, leaf}, Album, false},
        {"album entry with a key", {plist, top, albums, {"dict", "k"}, leaf}, None, false},
        {"roll key list entry", {plist, top, rolls, entry, keyList, key}, Roll, true},
        {"image leaf", {plist, top, master, photo, leaf}, Image, false},
        {"image without a key", {plist, top, master, entry, leaf}, None, false},
        {"image list itself", {plist, top, master, photo}, None, false},
        {"key list under another name", {plist, top, albums, entry, {"array", "Other"}, key}, Album, false},
        {"key list entry with a key", {plist, top, albums, entry, keyList, {"string", "k"}}, Album, false},
        {"not a plist", {{"root", ""}, top, albums, entry, leaf}, None, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IPhotoXmlLibraryHandler::IsInsideAlbumList(c.stack), c.where == Album);
        EXPECT_EQ(IPhotoXmlLibraryHandler::IsInsideRollList(c.stack), c.where == Roll);
        EXPECT_EQ(IPhotoXmlLibraryHandler::IsInsideMasterImageList(c.stack), c.where == Image);
        EXPECT_EQ(IPhotoXmlLibraryHandler::IsAlbumOrRollKeyListArray(c.stack), c.keyList);
    }
}

// ---- the album file ----

struct Collection {
    int id;
    std::string name;
    // Image ids, written to the KeyList array in this order.
    std::vector<int> photos;
};
struct Image {
    int id;
    // Entries marked Movie are expected to be left out of the import.
    std::string mediaType;
    std::string caption;  // none when empty
    std::string imagePath;
    // The ThumbPath element is written even when this is empty, unlike the caption's.
    std::string thumbPath;
};

// The ids go out as string elements, although AlbumId and RollID are integers.
std::string KeyList(const std::vector<int>& ids) {
    std::string text = "<key>KeyList</key><array>";
    for (int id : ids)
        text += "<string>" + std::to_string(id) + "</string>";
    return text + "</array>";
}

// Text is inserted without XML escaping, so names, captions and paths must not hold an ampersand
// or a less-than sign. The order of the three lists matters: the parser meets each KeyList before
// the image entries that it refers to.
std::string AlbumFile(const std::vector<Collection>& albums, const std::vector<Collection>& rolls,
                      const std::vector<Image>& images) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>Application Version</key><string>8.1</string><key>List of Albums</key><array>";
    for (const Collection& album : albums)
        text += "<dict><key>AlbumId</key><integer>" + std::to_string(album.id) +
                "</integer><key>AlbumName</key><string>" + album.name + "</string>" + KeyList(album.photos) +
                "</dict>";
    text += "</array><key>List of Rolls</key><array>";
    for (const Collection& roll : rolls)
        text += "<dict><key>RollID</key><integer>" + std::to_string(roll.id) + "</integer><key>RollName</key><string>" +
                roll.name + "</string>" + KeyList(roll.photos) + "</dict>";
    text += "</array><key>Master Image List</key><dict>";
    for (const Image& image : images) {
        text += "<key>" + std::to_string(image.id) + "</key><dict><key>MediaType</key><string>" + image.mediaType +
                "</string>";
        if (!image.caption.empty())
            text += "<key>Caption</key><string>" + image.caption + "</string>";
        text += "<key>ImagePath</key><string>" + image.imagePath + "</string><key>ThumbPath</key><string>" +
                image.thumbPath + "</string></dict>";
    }
    return text + "</dict></dict></plist>\n";
}

class IPhotoXmlImporterTest : public photolib::PhotoLibraryTest {
protected:
    IPhotoXmlImporterTest() : PhotoLibraryTest(ConfigManager::iPhotoXmlLibrary) {}

    // The helpers return void because ASSERT macros require it. A failure in one of them ends only
    // the helper, and the calling test goes on.
    void Write(const std::string& text) { ASSERT_TRUE(WriteTextFile(_library.File("AlbumData.xml"), text)); }
    // Access and modification time are both set to a whole second, so that age limits can be
    // tested to the second.
    void SetModificationTime(time_t seconds) {
        const timeval times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(utimes(_library.File("AlbumData.xml").c_str(), times), 0);
    }

    // The library of the acceptance cases: photo 1 in albums A and B and
    // the event Trip, photo 2 in A and Trip, photo 3 (a link) in the album
    // with the last user id and the event Home, and entries that are no photo.
    void WriteLibrary() {
        _big = Photo("Originals/big.jpg", 1000, 500);
        _small = Photo("Originals/small.jpg", 300, 200);
        Photo("Data/big.jpg", 360, 180);
        Photo("Data/small.jpg", 240, 160);
        // The file exists, so the movie entry cannot be dropped merely because its picture is
        // missing.
        Photo("Originals/movie.jpg", 80, 60);
        _target = Photo("Elsewhere/target.jpg", 200, 100);
        // The link takes two hops: link.jpg holds a path relative to Originals and leads to
        // hop.jpg, which holds the absolute path of the target. Following just one hop would end
        // at hop.jpg. The order of creation is free, since symlink() does not need its target to
        // exist.
        ASSERT_EQ(symlink("../Elsewhere/hop.jpg", _library.File("Originals/link.jpg").c_str()), 0);
        ASSERT_EQ(symlink(_target.c_str(), _library.File("Elsewhere/hop.jpg").c_str()), 0);
        ASSERT_TRUE(WriteTextFile(_library.File("Originals/empty.jpg"), ""));
        // B is written first and shares photo 1 with A, yet the photo is expected under A, which
        // has the lower id. Id 999000 is one past the last user id 998999, so Library must yield
        // neither a collection nor a stored name.
        Write(AlbumFile(
            {{2, "B", {1}}, {1, "A", {1, 2}}, {998999, "Last", {3}}, {999000, "Library", {1, 2, 3, 5}}},
            {{10, "Trip", {1, 2}}, {11, "Home", {3, 5}}},
            {
                {1, "Image", "Sunset", _big, _library.File("Data/big.jpg")},
                {2, "Image", "Small one", _small, _library.File("Data/small.jpg")},
                {4, "Movie", "Clip", _library.File("Originals/movie.jpg"), _library.File("Data/big.jpg")},
                {3, "Image", "", _library.File("Originals/link.jpg"), ""},
                {5, "Image", "Empty", _library.File("Originals/empty.jpg"), ""},
            }));
    }

    // Full paths, empty until WriteLibrary() has run; the tests look up photo ids by them. _target
    // is the file at the end of the link chain.
    std::string _big, _small, _target;
};

TEST_F(IPhotoXmlImporterTest, ImportsThePhotosUnderTheirFirstAlbumAndEvent) {
    WriteLibrary();
    IPhotoXmlImporter importer(*_database);
    TraceCapture traces;
    const photolib::ImportRun run = Run(importer);
    // Of the five entries, 4 is a movie and 5 an empty file, which leaves 3.
    ASSERT_EQ(run.result, 3) << traces.Dump();
    EXPECT_TRUE(run.ended);

    const int big = IdOf(_big), small = IdOf(_small), linked = IdOf(_target);
    ASSERT_NE(big, 0);
    ASSERT_NE(small, 0);
    ASSERT_NE(linked, 0) << "a link is imported under its target's path";
    EXPECT_EQ(IdOf(_library.File("Originals/link.jpg")), 0);
    // B is absent because its only photo is filed under A, and photo 5 is absent from Home because
    // its file was skipped.
    EXPECT_EQ(run.albums, (Collections{{"A", {big, small}}, {"Last", {linked}}}));
    EXPECT_EQ(run.events, (Collections{{"Trip", {big, small}}, {"Home", {linked}}}));
    EXPECT_TRUE(run.faces.empty());
    EXPECT_EQ(SqlNumber("select count(*) from XFILES where RevisionDeleted is null"), 3);
    // The caption is the title; the movie entry left nothing behind.
    EXPECT_EQ(Sql("select PhotoTitle from XFILES where Id = " + std::to_string(big)), "Sunset");
    EXPECT_EQ(Sql("select count(*) from XFILES where PhotoTitle in ('Clip', 'Empty')"), "0");
    // The link's entry has no caption: it takes the name set last, the
    // caption of photo 2 (the movie entry's in between was ignored).
    EXPECT_EQ(Sql("select PhotoTitle from XFILES where Id = " + std::to_string(linked)), "Small one");
    EXPECT_TRUE(traces.Contains("IPhotoItemHandler::handlePhoto(): error 0 resolving alias for file " +
                                    _library.File("Originals/empty.jpg") + " (dir=false, alias=false). Skipping it",
                                3))
        << traces.Dump();
    EXPECT_TRUE(traces.Contains("IPhotoItemHandler::handlePhoto(): File <" + _big + "> was added.", 0));

    // 1000 x 500 with the library's thumbnail: 360 x 180 from that file;
    // 300 x 200: from the photo itself.
    EXPECT_EQ(Thumbnails(),
              "Elsewhere/target.jpg 120x60 -\n"
              "Originals/big.jpg 120x60 -\n"
              "Originals/big.jpg 360x180 Data/big.jpg\n"
              "Originals/small.jpg 120x80 -");

    // Names are stored even for an album that received no photo, so B is listed here though it is
    // missing from run.albums.
    EXPECT_EQ(Names(&ConfigManager::GetAllParsedPhotoAlbums), (std::vector<std::string>{"A", "B", "Last"}));
    EXPECT_EQ(Names(&ConfigManager::GetAllParsedPhotoEvents), (std::vector<std::string>{"Home", "Trip"}));

    // Unchanged: nothing added again, every photo still in its collections.
    traces.Clear();
    const photolib::ImportRun again = Run(importer);
    // The result counts the photos found, not those newly added, so it stays at 3.
    EXPECT_EQ(again.result, 3);
    EXPECT_FALSE(traces.Contains("was added.", 0)) << traces.Dump();
    EXPECT_EQ(again.albums, run.albums);
    EXPECT_EQ(again.events, run.events);
}

TEST_F(IPhotoXmlImporterTest, TheFilterTakesTheFirstAlbumOrTheEvent) {
    WriteLibrary();
    EXPECT_TRUE(Config().SetFilterByUserPhotoCollections(true));
    EXPECT_TRUE(Config().SetUserSelectedPhotoAlbums(mediadb::Paths({"B"})));
    IPhotoXmlImporter importer(*_database);
    photolib::ImportRun run = Run(importer);
    EXPECT_EQ(run.result, 0) << "photo 1 counts for A, which is not selected";
    EXPECT_TRUE(run.albums.empty());

    // The event widens the choice instead of narrowing it: B is still selected and matches
    // nothing, while Trip brings in photos 1 and 2. Both are then reported under album A as well,
    // although A is not selected.
    EXPECT_TRUE(Config().SetUserSelectedPhotoEvents(mediadb::Paths({"Trip"})));
    run = Run(importer);
    EXPECT_EQ(run.result, 2);
    const int big = IdOf(_big), small = IdOf(_small);
    EXPECT_EQ(run.albums, (Collections{{"A", {big, small}}}));
    EXPECT_EQ(run.events, (Collections{{"Trip", {big, small}}}));
    // The linked photo belongs to Last and Home, and neither is selected.
    EXPECT_EQ(IdOf(_target), 0);
}

TEST_F(IPhotoXmlImporterTest, AFailedParseStillStoresTheNamesItMet) {
    // Needed for the photo files; the album file it writes is replaced below.
    WriteLibrary();
    std::string text = AlbumFile({{1, "A", {1}}}, {{10, "Trip", {1}}}, {{1, "Image", "x", _big, ""}});
    // The document ends in 23 closing characters including the line break. Cutting 20 leaves the
    // first three, so both lists are complete and the parse fails only at the very end.
    Write(text.substr(0, text.size() - 20));
    IPhotoXmlImporter importer(*_database);
    TraceCapture traces;
    const photolib::ImportRun run = Run(importer);
    EXPECT_EQ(run.result, -1);
    EXPECT_TRUE(traces.Contains("IPhotoXmlImporter::Scan(): failed", 3));
    EXPECT_EQ(Names(&ConfigManager::GetAllParsedPhotoAlbums), (std::vector<std::string>{"A"}));
    EXPECT_EQ(Names(&ConfigManager::GetAllParsedPhotoEvents), (std::vector<std::string>{"Trip"}));
    EXPECT_EQ(ClosedRevisions(), 0);
}

TEST_F(IPhotoXmlImporterTest, AShutdownRequestEndsTheImportWithoutARevision) {
    WriteLibrary();
    IPhotoXmlImporter importer(*_database);
    // Requested before the run and with a valid library in place, so the -1 comes from the
    // shutdown and not from the file.
    _server.Shutdown();
    const photolib::ImportRun run = Run(importer);
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(ClosedRevisions(), 0);
}

TEST_F(IPhotoXmlImporterTest, PresenceAndChangeTests) {
    EXPECT_FALSE(IPhotoXmlImporter::IsLibraryPresent());
    // An album file that exists but is empty does not count as a library.
    Write("");
    EXPECT_FALSE(IPhotoXmlImporter::IsLibraryPresent());
    IPhotoXmlImporter importer(*_database);
    WriteLibrary();
    EXPECT_TRUE(IPhotoXmlImporter::IsLibraryPresent());

    const time_t t0 = 1600000000;
    // Has to follow WriteLibrary(), which leaves the current time on the file.
    SetModificationTime(t0);
    TheTestClock().PinWall(t0 + 10);
    EXPECT_TRUE(importer.HasChangesSinceLastSuccessfulImport()) << "never imported";
    ASSERT_GE(Run(importer).result, 0);
    importer.MarkLastImportAsSuccessful();
    EXPECT_FALSE(importer.HasChangesSinceLastSuccessfulImport());

    // The age is counted from the stored file time t0, not from the import at t0 + 10 or the new
    // file time t0 + 5. At t0 + 900 it is exactly 900 and the import still waits; one second later
    // it is due.
    const struct {
        time_t modified;
        // t0 is a constant, so the braces accept the narrowing from time_t; the largest value,
        // 1600005000, fits in 32 bits.
        int32_t now;
        bool changed;
    } steps[] = {
        {t0 + 5, t0 + 900, false},   // newer, but the stored import is only 900 s old
        {t0 + 5, t0 + 901, true},    // newer and old enough
        {t0, t0 + 5000, false},      // not newer
        {t0 - 50, t0 + 5000, false},
    };
    for (const auto& step : steps) {
        SetModificationTime(step.modified);
        TheTestClock().PinWall(step.now);
        EXPECT_EQ(importer.HasChangesSinceLastSuccessfulImport(), step.changed) << step.modified << " " << step.now;
    }
    // Back to the stored time, so the file itself gives no reason for the changes reported next.
    SetModificationTime(t0);
    EXPECT_TRUE(Config().SetFilterByUserPhotoCollections(true));
    // The check itself remembers the filter state it saw, so a change is reported once and the
    // second call returns false.
    EXPECT_TRUE(importer.HasChangesSinceLastSuccessfulImport()) << "filter switched on";
    EXPECT_FALSE(importer.HasChangesSinceLastSuccessfulImport());
    EXPECT_TRUE(Config().SetUserSelectedPhotoFaces(mediadb::Paths({"Ann"})));
    EXPECT_TRUE(importer.HasChangesSinceLastSuccessfulImport()) << "a selection changed";
    EXPECT_FALSE(importer.HasChangesSinceLastSuccessfulImport());

    ASSERT_EQ(unlink(_library.File("AlbumData.xml").c_str()), 0);
    TraceCapture traces;
    // A file that cannot be examined counts as changed; the failure then shows in the import,
    // which returns -1.
    EXPECT_TRUE(importer.HasChangesSinceLastSuccessfulImport());
    EXPECT_EQ(Run(importer).result, -1);
    EXPECT_TRUE(traces.Contains("IPhotoXmlImporter::Import() error calling stat() on file <" +
                                    _library.File("AlbumData.xml") + ">",
                                3));
}

}  // namespace
