// The quick counter over trees, music library files and photo catalogues
// that the tests generate: files of chosen sizes and small property lists.
// The configuration is the test's own, in a private desktop session.

#include "QuickFileCounter.h"

#include "DesktopTestSupport.h"
#include "IPhotoLibrarySchema.h"
#include "ServiceProcess.h"
#include "TestConfig.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The -p option makes missing parent folders and accepts a folder that already exists, so MakeFile
// can call this for each file it puts in the same place.
bool MakeFolder(const std::string& path) {
    return RunProgram({"mkdir", "-p", path}, "") == 0;
}

// A file of exactly `size` bytes, its folder made as needed.
bool MakeFile(const std::string& path, size_t size) {
    // The path must contain a slash: without one, rfind gives npos, substr returns the whole path,
    // and a folder takes the name meant for the file.
    return MakeFolder(path.substr(0, path.rfind('/'))) && WriteTextFile(path, std::string(size, 'x'), 0644);
}

std::vector<VekFilePath> Folders(const std::vector<std::string>& paths) {
    std::vector<VekFilePath> folders;
    for (const std::string& path : paths)
        folders.push_back(VekFilePath(path));
    return folders;
}

// GoogleTest builds a new fixture for each test, so stored estimates and generated files do not
// carry over from one test to the next.
class QuickCounterTest : public testing::Test {
protected:
    ConfigManager& Config() { return _config.Config(); }
    std::string File(const std::string& name) const { return _root.File(name); }

    // Members are destroyed in reverse order, so the generated files go first and the
    // configuration outlives them.
    ScopedTestConfig _config;
    TempFolder _root{"halvane-count"};
};

// ---- folders ----

class QuickCounterFolders : public QuickCounterTest {};

// Each file left out of the total of 4 has a single reason for it, and those whose size is not the
// reason are well above the size limit, so a wrong total points at one rule.
TEST_F(QuickCounterFolders, WhatCountsInATree) {
    ASSERT_TRUE(MakeFile(File("music/small.mp3"), 100));
    // Together with the next file this fixes the limit: 127 bytes is too small, 128 is enough.
    ASSERT_TRUE(MakeFile(File("music/just-below.mp3"), 127));
    ASSERT_TRUE(MakeFile(File("music/enough.mp3"), 128));
    ASSERT_TRUE(MakeFile(File("music/Upper.MP3"), 4000));
    ASSERT_TRUE(MakeFile(File("music/album/deeper/track.m4a"), 300));
    // The dot rule is tried on a file and on a folder. The track inside .hidden has an ordinary
    // name, so it stays out of the count only if the folder itself is not entered.
    ASSERT_TRUE(MakeFile(File("music/.hidden.mp3"), 300));
    ASSERT_TRUE(MakeFile(File("music/.hidden/track.mp3"), 300));
    ASSERT_TRUE(MakeFile(File("music/disabled.ogg"), 300));
    ASSERT_TRUE(MakeFile(File("music/picture.jpg"), 300));
    ASSERT_TRUE(MakeFile(File("music/iChat Icons/buddy.mp3"), 300));
    // The target lies outside the scanned folder. Following the folder link would add this file,
    // and following the file link would count enough.mp3 twice; either would push the total past
    // 4.
    ASSERT_TRUE(MakeFile(File("outside/linked.mp3"), 300));
    ASSERT_EQ(symlink(File("outside").c_str(), File("music/folder-link").c_str()), 0);
    ASSERT_EQ(symlink(File("music/enough.mp3").c_str(), File("music/file-link.mp3").c_str()), 0);
    // The hex escape ends at the n, which is no hex digit, so the name holds the single byte FF.
    // That byte occurs nowhere in valid UTF-8.
    ASSERT_TRUE(MakeFile(File("music/bad\xFFname.mp3"), 300));  // not UTF-8

    TraceCapture traces;
    QuickFileCounter counter;
    // enough, Upper, track.m4a and the one in "iChat Icons".
    EXPECT_EQ(counter.GetFolderTotal(Folders({File("music")}), FileTypeUtils::MEDIA_CLASS_MUSIC), 4);
    EXPECT_EQ(Config().GetFileCountEstimate(XMEDIA_TYPE_MUSIC), 4);
    EXPECT_TRUE(traces.Contains("Skipping file " + File("music/disabled.ogg") + " of unsupported type", 1));
    EXPECT_TRUE(traces.Contains("Skipping file " + File("music/picture.jpg") + " of unsupported type", 1));
    // Files that are too small or hidden are passed over without a trace, unlike those of an
    // unsupported type.
    EXPECT_FALSE(traces.Contains("small.mp3")) << traces.Dump();
    EXPECT_FALSE(traces.Contains("hidden")) << traces.Dump();
    for (const char* link : {"music/folder-link", "music/file-link.mp3"})
        EXPECT_TRUE(traces.Contains("Skipping " + File(link) + " - not a regular file. d_type = ", 1)) << traces.Dump();
    // Hex a1ff is the symbolic link type a000 plus permissions 0777 (1ff). It shows that the links
    // themselves were examined: a regular file would give a mode starting with 8. There is one
    // such trace for each of the two links.
    EXPECT_EQ(traces.Count(" st_mode = a1ff st_size = ", 1), 2u);
    EXPECT_TRUE(traces.Contains("In directory: <" + File("music") + ">, file <bad\xFFname.mp3> skipped due to "
                                "conversion errors", 2)) << traces.Dump();
}

// Only beach.jpg counts as a photo: small.png is one byte under the limit, and the rest is ruled
// out by the name "iChat Icons".
TEST_F(QuickCounterFolders, ChatIconsAreSkippedForPhotosOnly) {
    ASSERT_TRUE(MakeFile(File("pictures/beach.jpg"), 500));
    ASSERT_TRUE(MakeFile(File("pictures/small.png"), 127));
    ASSERT_TRUE(MakeFile(File("pictures/iChat Icons/one.jpg"), 500));
    ASSERT_TRUE(MakeFile(File("pictures/iChat Icons/two.png"), 500));
    ASSERT_TRUE(MakeFile(File("pictures/album/iChat Icons"), 500));  // a file of that name

    TraceCapture traces;
    QuickFileCounter counter;
    EXPECT_EQ(counter.GetFolderTotal(Folders({File("pictures")}), FileTypeUtils::MEDIA_CLASS_PHOTO), 1);
    EXPECT_EQ(Config().GetFileCountEstimate(XMEDIA_TYPE_PHOTO), 1);
    // One trace is for the folder and one for the file of that name in album. The two pictures
    // inside the folder add none, because it is never entered.
    EXPECT_EQ(traces.Count("will be ignored", 0), 2u) << traces.Dump();
    EXPECT_TRUE(traces.Contains("In directory: <" + File("pictures") + ">, file <iChat Icons> will be ignored", 0));

    // As music nothing here counts, but the folder is entered.
    traces.Clear();
    EXPECT_EQ(counter.GetFolderTotal(Folders({File("pictures")}), FileTypeUtils::MEDIA_CLASS_MUSIC), 0);
    EXPECT_TRUE(traces.Contains("Skipping file " + File("pictures/iChat Icons/one.jpg") + " of unsupported type"));
    // The music scan has just returned 0, yet the photo estimate keeps its 1: a call stores only
    // the estimate of its own media class.
    EXPECT_EQ(Config().GetFileCountEstimate(XMEDIA_TYPE_PHOTO), 1);
}

TEST_F(QuickCounterFolders, SeveralFoldersAddUpAndAMissingOneEndsOnlyItself) {
    ASSERT_TRUE(MakeFile(File("one/a.mp3"), 200));
    ASSERT_TRUE(MakeFile(File("two/b.mp3"), 200));
    ASSERT_TRUE(MakeFile(File("two/c.mp3"), 200));
    TraceCapture traces;
    QuickFileCounter counter;
    // The missing folder stands in the middle on purpose. One file before it and two after it make
    // 3, so a scan that gave up there would return 1.
    EXPECT_EQ(counter.GetFolderTotal(Folders({File("one"), File("missing"), File("two")}),
                                     FileTypeUtils::MEDIA_CLASS_MUSIC),
              3);
    // Error 2 is ENOENT, no such file or directory.
    EXPECT_TRUE(traces.Contains("Failed to open directory <" + File("missing") + ">. Error 2", 2));
    EXPECT_TRUE(traces.Contains(
        "A fatal error occurred while scanning directory <" + File("missing") + ">. Scanning stopped.", 1));
    // Counting starts again from 0 on every call.
    EXPECT_EQ(counter.GetFolderTotal(Folders({File("two")}), FileTypeUtils::MEDIA_CLASS_MUSIC), 2);
}

TEST_F(QuickCounterFolders, EmptyListStoresAndReturnsZero) {
    // Both estimates start at different values other than 0, so a stored 0 can be told from an
    // estimate that was never touched, and one media type from the other.
    ASSERT_TRUE(Config().SetFileCountEstimate(XMEDIA_TYPE_MUSIC, 7));
    ASSERT_TRUE(Config().SetFileCountEstimate(XMEDIA_TYPE_PHOTO, 9));
    QuickFileCounter counter;
    EXPECT_EQ(counter.GetFolderTotal({}, FileTypeUtils::MEDIA_CLASS_MUSIC), 0);
    EXPECT_EQ(Config().GetFileCountEstimate(XMEDIA_TYPE_MUSIC), 0);
    EXPECT_EQ(Config().GetFileCountEstimate(XMEDIA_TYPE_PHOTO), 9);
    EXPECT_EQ(counter.GetFolderTotal({}, FileTypeUtils::MEDIA_CLASS_PHOTO), 0);
    EXPECT_EQ(Config().GetFileCountEstimate(XMEDIA_TYPE_PHOTO), 0);
}

// An unreadable folder stops the scan of every folder above it, up to its
// top-level folder; the next top-level folder is still counted. Root reads
// any folder, so as root the scan runs in a child that has become "nobody";
// the child's exit status carries the results.
TEST_F(QuickCounterFolders, UnreadableSubfolderStopsOnlyItsTopLevelFolder) {
    // The pointer stays null when the test does not run as root. The child reads that as having no
    // user to change to, since the folder is already closed to it.
    const passwd* nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr;
    if (geteuid() == 0 && nobody == nullptr)
        GTEST_SKIP() << "running as root without a user \"nobody\" to drop to";
    ASSERT_TRUE(MakeFile(File("first/inner/locked/hidden-from-us.mp3"), 200));
    ASSERT_TRUE(MakeFile(File("second/a.mp3"), 200));
    ASSERT_TRUE(MakeFile(File("second/b.mp3"), 200));
    // The user "nobody" must be able to pass through the temporary folder. Otherwise both scans
    // would fail at the top and the locked folder would not be what is tested.
    ASSERT_EQ(chmod(_root.Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(File("first/inner/locked").c_str(), 0), 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves only through _exit, so it runs neither the rest of the test nor the
    // fixture's destructors, which would clean up folders the parent still uses.
    if (child == 0) {
        // The group has to change first, because after setuid the process no longer has the right
        // to change it. Exit code 100 cannot be mistaken for a result: with three files in the
        // tree, the results reach at most 1 + 2 + 4 * 3 = 15.
        if (nobody != nullptr && (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0))
            _exit(100);
        QuickFileCounter counter;
        const bool firstScanned = counter.scanDirectory(VekFilePath(File("first")), FileTypeUtils::MEDIA_CLASS_MUSIC);
        const bool secondScanned =
            counter.scanDirectory(VekFilePath(File("second")), FileTypeUtils::MEDIA_CLASS_MUSIC);
        // Bits: 1 first scan ended early, 2 second scan whole, 4.. the count.
        _exit((firstScanned ? 0 : 1) | (secondScanned ? 2 : 0) | 4 * counter.GetFolderTotal(Folders({File("first"), File("second")}), FileTypeUtils::MEDIA_CLASS_MUSIC));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Access is given back before the checks below, which may leave the test early, so that the
    // temporary tree can be removed.
    chmod(File("first/inner/locked").c_str(), 0700);
    // An exit status exists only if the child ended by itself; one killed by a signal fails here.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 100) << "could not become nobody";
    // The expected status is 11: 1 for the first scan ending early, 2 for the second being whole,
    // and 8 for two files, both from the second folder. The count does not include the two direct
    // scans made before it.
    EXPECT_EQ(WEXITSTATUS(status), 1 | 2 | 4 * 2);
}

// ---- the music library file ----

// One library entry as written in the file and the count it gives.
struct EntryCase {
    const char* name;
    // Raw markup, placed unescaped inside one track or image, so one entry may hold several
    // locations.
    std::string entry;
    int total;
};

// The helpers write a library or catalogue from raw entries, point the configuration or session at
// it and count with a new counter, so a test need only compare totals.
class QuickCounterLibraries : public QuickCounterTest {
protected:
    // A library whose tracks' location entries are written as given.
    static std::string Library(const std::vector<std::string>& trackEntries) {
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                          "<plist version=\"1.0\">\n<dict>\n\t<key>Tracks</key>\n\t<dict>\n";
        int id = 1;
        for (const std::string& entry : trackEntries) {
            const std::string key = std::to_string(id++);
            xml += "\t\t<key>" + key + "</key>\n\t\t<dict>\n\t\t\t<key>Track ID</key><integer>" + key +
                   "</integer>\n\t\t\t" + entry + "\n\t\t</dict>\n";
        }
        return xml + "\t</dict>\n</dict>\n</plist>\n";
    }
    // Nothing stands between key and string by default, because the music count finds a location
    // only when the string follows its key directly.
    static std::string Location(const std::string& url, const std::string& between = "") {
        return "<key>Location</key>" + between + "<string>" + url + "</string>";
    }
    // Returning a value rules out the ASSERT macros, which need a void function, so a failed setup
    // is reported but the count still runs. Each call overwrites the same library.xml.
    int MusicTotal(const std::string& content) {
        const std::string path = File("library.xml");
        EXPECT_TRUE(WriteTextFile(path, content));
        EXPECT_TRUE(Config().SetITunesLibraryPath(VekUtf8String(path)));
        return QuickFileCounter().GetITunesTotal();
    }

    // The photo library folder as the media-library locations find it.
    void UsePhotoLibrary(const std::string& folder) {
        ASSERT_TRUE(UsePhotoLibraryFolder(_config.Session(), folder));
    }
    static std::string Catalogue(const std::vector<std::string>& imageEntries) {
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                          "\t<key>Master Image List</key>\n\t<dict>\n";
        int id = 1;
        for (const std::string& entry : imageEntries)
            xml += "\t\t<key>" + std::to_string(id++) + "</key>\n\t\t<dict>\n\t\t\t" + entry + "\n\t\t</dict>\n";
        return xml + "\t</dict>\n</dict>\n</plist>\n";
    }
    // The default is white space, the reverse of Location: the photo count needs some between key
    // and string and finds nothing without it.
    static std::string ImagePath(const std::string& path, const std::string& between = "\n\t\t\t") {
        return "<key>ImagePath</key>" + between + "<string>" + path + "</string>";
    }
    // The catalogue must be called AlbumData.xml and lie in the photo library folder, since the
    // counter is given no path of its own.
    int PhotoTotal(const std::string& content) {
        UsePhotoLibrary(File("photos"));
        EXPECT_TRUE(MakeFolder(File("photos")));
        EXPECT_TRUE(WriteTextFile(File("photos/AlbumData.xml"), content));
        return QuickFileCounter().GetIPhotoXmlTotal();
    }
};

TEST_F(QuickCounterLibraries, MusicLocationTable) {
    // Ten bytes would be too small in a folder scan, but entries of a library file count whatever
    // the size.
    ASSERT_TRUE(MakeFile(File("media/song.mp3"), 10));
    ASSERT_TRUE(MakeFile(File("media/my song.mp3"), 10));
    // The name really contains "%2". As "2." is not a pair of hex digits, the percent sign must be
    // kept as it is for the file to be found.
    ASSERT_TRUE(MakeFile(File("media/rate%2.mp3"), 10));
    // The bytes C3 A9 are the composed letter. The table also writes it as e followed by CC 81, a
    // combining accent, which matches this file only after normalisation.
    ASSERT_TRUE(MakeFile(File("media/caf\xC3\xA9.mp3"), 10));
    ASSERT_TRUE(MakeFile(File("media/song.ogg"), 10));
    const std::string base = "file://localhost" + File("media");
    // The rows for white space, letter case of the prefix and another key all use song.mp3, which
    // exists, so their 0 can only come from the difference they name.
    const EntryCase cases[] = {
        {"plain location", Location(base + "/song.mp3"), 1},
        {"white space between key and string", Location(base + "/song.mp3", "\n\t\t\t"), 0},
        {"encoded space", Location(base + "/my%20song.mp3"), 1},
        {"percent sign without two hex digits", Location(base + "/rate%2.mp3"), 1},
        {"lower-case hex digits, composed", Location(base + "/caf%c3%a9.mp3"), 1},
        {"decomposed accent normalised", Location(base + "/cafe%CC%81.mp3"), 1},
        {"remote stream", Location("http://127.0.0.1:8000/stream.mp3"), 0},
        {"prefix in other letter case", Location("FILE://LOCALHOST" + File("media") + "/song.mp3"), 0},
        {"missing file", Location(base + "/missing.mp3"), 0},
        {"disabled type", Location(base + "/song.ogg"), 0},
        {"other key", "<key>Name</key><string>" + base + "/song.mp3</string>", 0},
        {"key before another element", "<key>Location</key><integer>1</integer>", 0},
        {"several tracks", Location(base + "/song.mp3") + Location(base + "/my%20song.mp3"), 2},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MusicTotal(Library({c.entry})), c.total);
    }
}

TEST_F(QuickCounterLibraries, InvalidUtf8LocationCountsNothing) {
    TraceCapture traces;
    QuickFileCounter counter;
    // Decoding %FF gives a byte that is not valid UTF-8. The call goes straight to the location
    // check, without a library file around it.
    EXPECT_FALSE(counter.testITunesFileLocation(("file://localhost" + File("a%FF.mp3")).c_str()));
    EXPECT_TRUE(traces.Contains("Invalid UTF-8 string", 3)) << traces.Dump();
    EXPECT_FALSE(counter.testITunesFileLocation(nullptr));
    // The prefix alone leaves no path to look for.
    EXPECT_FALSE(counter.testITunesFileLocation("file://localhost"));
}

TEST_F(QuickCounterLibraries, MusicLibraryCutShortMalformedOrMissing) {
    ASSERT_TRUE(MakeFile(File("media/song.mp3"), 10));
    const std::string location = Location("file://localhost" + File("media/song.mp3"));
    const std::string whole = Library({location, location, location});
    const std::string path = File("library.xml");

    TraceCapture traces;
    // Cut just after the second track's location.
    const size_t second = whole.find(location, whole.find(location) + 1) + location.size();
    // A file that just ends keeps what was counted so far, here 2 of 3 tracks, although the error
    // is traced.
    EXPECT_EQ(MusicTotal(whole.substr(0, second)), 2);
    EXPECT_TRUE(traces.Contains("Error processing iTunes file: <" + path + ">, PrematureEndOfDocumentError!", 3));

    traces.Clear();
    std::string malformed = whole;
    // The last closing tag belongs to the outermost dict, so all three tracks come before the
    // mismatch. The result is still -1: malformed XML discards the count, where an early end keeps
    // it.
    malformed.replace(malformed.rfind("</dict>"), 7, "</array>");
    EXPECT_EQ(MusicTotal(malformed), -1);
    EXPECT_TRUE(traces.Contains("Error processing iTunes file: <" + path + ">", 3));
    EXPECT_FALSE(traces.Contains("PrematureEndOfDocumentError"));

    // The three tracks share one location and each counts; repeated files are not merged.
    EXPECT_EQ(MusicTotal(whole), 3);

    traces.Clear();
    ASSERT_TRUE(Config().SetITunesLibraryPath(VekUtf8String(File("none.xml"))));
    EXPECT_EQ(QuickFileCounter().GetITunesTotal(), -1);
    EXPECT_TRUE(traces.Contains("iTunes file not found: <" + File("none.xml") + ">", 3));

    // A folder in its place exists but cannot be opened as a file.
    traces.Clear();
    ASSERT_TRUE(MakeFolder(File("folder.xml")));
    ASSERT_TRUE(Config().SetITunesLibraryPath(VekUtf8String(File("folder.xml"))));
    EXPECT_EQ(QuickFileCounter().GetITunesTotal(), -1);
    EXPECT_TRUE(traces.Contains("iTunes file not be open: <" + File("folder.xml") + ">", 3)) << traces.Dump();
}

// ---- the photo catalogue ----

TEST_F(QuickCounterLibraries, PhotoCatalogueTable) {
    ASSERT_TRUE(MakeFile(File("images/beach.jpg"), 10));
    // A text file is no photo, but the catalogue count checks only that the file exists.
    ASSERT_TRUE(MakeFile(File("images/notes.txt"), 10));
    const EntryCase cases[] = {
        {"white space between key and string", ImagePath(File("images/beach.jpg")), 1},
        {"nothing between key and string", ImagePath(File("images/beach.jpg"), ""), 0},
        {"type not checked", ImagePath(File("images/notes.txt")), 1},
        {"missing file", ImagePath(File("images/gone.jpg")), 0},
        {"other key", "<key>ThumbPath</key>\n<string>" + File("images/beach.jpg") + "</string>", 0},
        {"two images", ImagePath(File("images/beach.jpg")) + "\n" + ImagePath(File("images/beach.jpg"), " "), 2},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PhotoTotal(Catalogue({c.entry})), c.total);
    }
}

TEST_F(QuickCounterLibraries, PhotoCatalogueCutShortMalformedOrMissing) {
    ASSERT_TRUE(MakeFile(File("images/beach.jpg"), 10));
    const std::string entry = ImagePath(File("images/beach.jpg"));
    const std::string whole = Catalogue({entry, entry, entry});
    const std::string path = File("photos/AlbumData.xml");

    TraceCapture traces;
    // The cut falls just before the third image's path, inside its dict, so two complete images
    // remain.
    EXPECT_EQ(PhotoTotal(whole.substr(0, whole.rfind(entry))), 2);
    EXPECT_TRUE(traces.Contains("Error processing iPhoto file: <" + path + ">, PrematureEndOfDocumentError!", 3));

    traces.Clear();
    std::string malformed = whole;
    // The first dict is the outermost one, and an attribute without a value is not well-formed
    // XML, so parsing fails before any image is reached.
    malformed.replace(malformed.find("<dict>"), 6, "<dict a=>");
    EXPECT_EQ(PhotoTotal(malformed), -1);
    EXPECT_TRUE(traces.Contains("Error processing iPhoto file: <" + path + ">", 3));
    EXPECT_FALSE(traces.Contains("PrematureEndOfDocumentError"));

    traces.Clear();
    // Only the catalogue goes; the library folder set by PhotoTotal stays in use for the calls
    // below.
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_EQ(QuickFileCounter().GetIPhotoXmlTotal(), -1);
    EXPECT_TRUE(traces.Contains("iPhoto file not found (access): <" + path + ">", 3));

    // A folder in its place can be reached but not opened as a file.
    traces.Clear();
    // This works because the file was unlinked above; mkdir -p fails where a regular file has the
    // name.
    ASSERT_TRUE(MakeFolder(path));
    EXPECT_EQ(QuickFileCounter().GetIPhotoXmlTotal(), -1);
    EXPECT_TRUE(traces.Contains("iPhoto file could not be open: <" + path + ">", 3)) << traces.Dump();
}

TEST_F(QuickCounterLibraries, PhotoDatabaseCountAndTheLibrariesOfOtherPlatforms) {
    // Neither this folder nor the photo library exists yet, so the first count has no database to
    // read and returns -1.
    Config().SetDatabaseFolder(VekFilePath(File("databases")));
    UsePhotoLibrary(File("photos"));
    QuickFileCounter counter;
    EXPECT_EQ(counter.GetIPhotoSqlTotal(), -1);

    // Two visible photos with a file; one hidden.
    ASSERT_TRUE(MakeFolder(File("photos")));
    ASSERT_TRUE(MakeFolder(File("databases")));
    // All three photos have an image row that leads to a file, and differ only in isUserHidden,
    // which is 1 for the third. That leaves 2.
    const std::string sql = std::string(photolib::kMainSchema) +
                            "insert into SqFileInfo values (1, 'a.jpg'), (2, 'b.jpg'), (3, 'c.jpg');"
                            "insert into sqPhotoInfo (primaryKey, isVisible, showInLibrary, isUserHidden) values "
                            "(1, 1, 1, 0), (2, 1, 1, 0), (3, 1, 1, 1);"
                            "insert into SqFileImage (primaryKey, photoKey, imageType, sqFileInfo) values "
                            "(1, 1, 6, 1), (2, 2, 6, 2), (3, 3, 6, 3);";
    // The sqlite3 command-line program must be installed; it creates the database file from the
    // statements.
    ASSERT_EQ(RunProgram({"sqlite3", File("photos/iPhotoMain.db")}, sql), 0);
    // The same counter returned -1 above, so an earlier failure does not stick.
    EXPECT_EQ(counter.GetIPhotoSqlTotal(), 2);

    EXPECT_EQ(counter.GetWmpTotal(), -1);
    EXPECT_EQ(counter.GetWinampTotal(), -1);
}

}  // namespace
