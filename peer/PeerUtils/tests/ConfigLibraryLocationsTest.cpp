// Where the music player's catalogue file and the photo library's folder are
// found, from stand-in property lists made by each test in a private desktop
// session's configuration folder.

#include "Base64.h"
#include "ConfigTestSupport.h"
#include "TestConfig.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <vector>

namespace {

using configtest::CreateParent;

class LibraryLocations : public ::testing::Test {
protected:
    const std::string& Home() const { return _test.Session().Home(); }
    std::string Music() const { return Home() + "/Music"; }

    // Writes the stand-in of a preference domain with one key, in the
    // configuration folder of the session in force.
    void Domain(const std::string& domain, const std::string& key, const std::string& value) {
        const std::string path =
            std::string(getenv("XDG_CONFIG_HOME")) + "/HalvaneMedia/" + domain + ".plist";
        ASSERT_EQ(CreateParent(path), 0);
        ASSERT_TRUE(WriteTextFile(path,
                                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
                                  "<dict><key>" + key + "</key>" + value + "</dict></plist>\n"));
    }
    void RecentFiles(const std::vector<std::string>& paths) {
        std::string array = "<array>";
        for (const std::string& path : paths)
            array += "<string>" + path + "</string>";
        Domain("com.apple.iApps", "iTunesRecentDatabasePaths", array + "</array>");
    }
    // A file with its modification time set to `seconds` since 1970.
    void File(const std::string& path, time_t seconds, long micros = 0) {
        ASSERT_EQ(CreateParent(path), 0);
        ASSERT_TRUE(WriteTextFile(path, "<plist/>"));
        const timeval times[2] = {{seconds, micros}, {seconds, micros}};
        ASSERT_EQ(utimes(path.c_str(), times), 0);
    }
    std::string Found() {
        std::string found;
        return findITunesLibraryFile(found) ? found : std::string("(none)");
    }

    mutable ScopedTestConfig _test;
};

TEST_F(LibraryLocations, RecentFilesInOrder) {
    File(Home() + "/second.xml", 1000);
    File(Home() + "/third.xml", 1000);
    TraceCapture traces;
    RecentFiles({Home() + "/gone.xml", "", Home() + "/second.xml", Home() + "/third.xml"});
    EXPECT_EQ(Found(), Home() + "/second.xml");
    EXPECT_TRUE(traces.Contains("iTunesRecentDatabasePaths is present", 1));
    EXPECT_TRUE(traces.Contains("error calling stat() on file " + Home() + "/gone.xml. Skipping it", 3))
        << traces.Dump();
    EXPECT_TRUE(traces.Contains("Found valid path in iTunesRecentDatabasePaths: <" + Home() +
                                "/second.xml>", 1));

    // A leading "~" is the home folder.
    RecentFiles({"~/third.xml"});
    EXPECT_EQ(Found(), Home() + "/third.xml");

    // Not an array: traced, then the music folder is searched.
    File(Music() + "/iTunes/iTunes.xml", 1000);
    traces.Clear();
    Domain("com.apple.iApps", "iTunesRecentDatabasePaths", "<string>" + Home() + "/third.xml</string>");
    EXPECT_EQ(Found(), Music() + "/iTunes/iTunes.xml");
    EXPECT_TRUE(traces.Contains("Unexpected type of iTunesRecentDatabasePaths value: 1", 3));
}

TEST_F(LibraryLocations, LatestCatalogueFileOfTheFolder) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, time_t>> files;  // name in the folder, seconds
        std::string chosen;
    };
    const std::vector<Case> cases = {
        {"later second name", {{"iTunes Music Library.xml", 1000}, {"iTunes Library.xml", 2000}},
         "iTunes Library.xml"},
        {"earlier second name", {{"iTunes Music Library.xml", 3000}, {"iTunes Library.xml", 2000}},
         "iTunes Music Library.xml"},
        {"same second: the earlier name", {{"iTunes.xml", 5000}, {"iTunes Library.itl.xml", 5000}},
         "iTunes Library.itl.xml"},
        {"a date of 0 is never the latest", {{"iTunes Library.xml", 0}}, "(none)"},
        {"an unknown name is not looked at", {{"Library.xml", 9000}, {"iTunes.xml", 10}},
         "iTunes.xml"},
    };
    for (const Case& c : cases) {
        ScopedTestConfig fresh;
        const std::string folder = fresh.Session().Home() + "/Music/iTunes";
        RecentFiles({Home() + "/gone.xml"});  // every recent file fails
        for (const auto& [name, seconds] : c.files)
            File(folder + "/" + name, seconds);
        std::string found;
        const bool ok = findITunesLibraryFile(found);
        EXPECT_EQ(ok ? found : "(none)", c.chosen == "(none)" ? c.chosen : folder + "/" + c.chosen)
            << c.what;
    }
}

// The same second with different fractions: the fraction does not count.
TEST_F(LibraryLocations, FractionOfASecondIsIgnored) {
    File(Music() + "/iTunes/iTunes Library.xml", 7000, 100);
    File(Music() + "/iTunes/iTunes.xml", 7000, 900000);
    EXPECT_EQ(Found(), Music() + "/iTunes/iTunes Library.xml");
}

TEST_F(LibraryLocations, MusicFolderAndCustomFolder) {
    // The Music folder of user-dirs.dirs, reached through symbolic links.
    File(Home() + "/Sounds/tunes-real/iTunes.xml", 100);
    ASSERT_EQ(symlink((Home() + "/Sounds/tunes-real").c_str(), (Home() + "/Sounds/iTunes").c_str()), 0);
    ASSERT_TRUE(WriteTextFile(_test.Session().ConfigFolder() + "/user-dirs.dirs",
                              "# written by the desktop\nXDG_MUSIC_DIR=\"$HOME/Sounds\"\n"));
    TraceCapture traces;
    EXPECT_EQ(Found(), Home() + "/Sounds/tunes-real/iTunes.xml");
    EXPECT_TRUE(traces.Contains("iTunes folder was aliased.", 1)) << traces.Dump();

    // A custom library folder wins over the Music folder.
    File(Home() + "/Elsewhere/iTunes Library.xml", 100);
    std::string alias;
    const std::string folder = Home() + "/Elsewhere";
    Base64::Encode(reinterpret_cast<const unsigned char*>(folder.data()), folder.size(), alias, false);
    Domain("com.apple.iTunes", "alis:1:iTunes Library Location", "<data>" + alias + "</data>");
    traces.Clear();
    EXPECT_EQ(Found(), folder + "/iTunes Library.xml");
    EXPECT_TRUE(traces.Contains("Custom iTunes Library Location is detected", 1));
    EXPECT_TRUE(traces.Contains("iTunes library folder: " + folder, 1));

    // One that does not resolve falls back to the Music folder.
    const std::string gone = Home() + "/Gone";
    alias.clear();
    Base64::Encode(reinterpret_cast<const unsigned char*>(gone.data()), gone.size(), alias, false);
    Domain("com.apple.iTunes", "alis:1:iTunes Library Location", "<data>" + alias + "</data>");
    traces.Clear();
    EXPECT_EQ(Found(), Home() + "/Sounds/tunes-real/iTunes.xml");
    EXPECT_TRUE(traces.Contains("Failed to resolve iTunes library alias. Error: 2", 3));

    // A value that is not data.
    Domain("com.apple.iTunes", "alis:1:iTunes Library Location", "<string>" + folder + "</string>");
    traces.Clear();
    EXPECT_EQ(Found(), Home() + "/Sounds/tunes-real/iTunes.xml");
    EXPECT_TRUE(traces.Contains("Unexpected type of iTunes library value: 1", 3));
}

TEST_F(LibraryLocations, NoMusicFolder) {
    // A home folder that cannot hold one.
    ASSERT_TRUE(WriteTextFile(Home() + "/plain", "not a folder"));
    configtest::ScopedEnvironment environment;
    environment.Set("HOME", Home() + "/plain/home");
    ASSERT_TRUE(_test.Config().SetITunesLibraryPath(VekUtf8String("/earlier/path.xml")));
    TraceCapture traces;
    EXPECT_TRUE(_test.Config().setITunesLibraryFile());
    EXPECT_TRUE(traces.Contains("Failed to find Music folder. Error: 20", 3)) << traces.Dump();
    EXPECT_TRUE(traces.Contains("iTunes Library file ", 1));
    EXPECT_STREQ(_test.Config().GetITunesLibraryFile().GetText(), "");
    VekUtf8String stored("unset");
    _test.Config().GetITunesLibraryPath(stored);
    EXPECT_STREQ(stored.GetText(), "");

    // Without an "iTunes" folder in it, nothing is found either.
    environment.Set("HOME", Home());
    traces.Clear();
    EXPECT_EQ(Found(), "(none)");
    // That is the usual case, told without an error.
    EXPECT_TRUE(traces.Contains("No iTunes folder in ", 1)) << traces.Dump();
    EXPECT_FALSE(traces.Contains("iTunes folder", 3)) << traces.Dump();
    struct stat st;
    EXPECT_EQ(stat(Music().c_str(), &st), 0);  // the Music folder is made when missing
}

TEST_F(LibraryLocations, PhotoLibraryFolder) {
    VekUtf8String path("as passed");
    _test.Config().GetIPhotoLibraryPath(path);
    EXPECT_STREQ(path.GetText(), "as passed");

    ASSERT_EQ(CreateParent(Home() + "/Pictures/Photo Library/x"), 0);
    Domain("com.apple.iPhoto", "RootDirectory", "<string>~/Pictures/Photo Library</string>");
    _test.Config().GetIPhotoLibraryPath(path);
    EXPECT_EQ(std::string(path.GetText()), Home() + "/Pictures/Photo Library");

    Domain("com.apple.iPhoto", "RootDirectory", "<string>/srv/photos &amp; more</string>");
    _test.Config().GetIPhotoLibraryPath(path);
    EXPECT_STREQ(path.GetText(), "/srv/photos & more");
}

}  // namespace
