/*
 * Checks how an iTunes library file becomes a map of track files and a map of playlists, and when
 * that import is due again. Two table tests cover the handler alone, decoding locations and
 * recognising positions from element stacks. The fixture writes media files and a generated
 * library XML to a temporary folder, and the importer fills the caller's empty maps from them. An
 * import counts as stored only after MarkLastImportAsSuccessful(), so the later tests depend on
 * the order import, mark, check. Where the age of the file matters, its time and the clock are set
 * by hand.
 */
#include "ITunesImporter.h"
#include "ITunesLibraryFile.h"
#include "MediaDatabaseTestSupport.h"
#include "Processor.h"
#include "TraceCapture.h"
#include "../../../Shared/MediaPlayerParser/tests/XercesTestEnvironment.h"
#include "VekClock.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <vector>

namespace {

using itunes::Key;
using itunes::Name;
using itunes::Playlist;
using itunes::Track;
using Files = MusicImporter::Files;
using Playlists = MusicImporter::Playlists;

// ---- the handler's rules on their own ----

TEST(ITunesLibraryHandler, LocationsDecodeToAbsolutePaths) {
    // An escape is a percent sign with two hex digits of either case and gives one byte, so %C3%a9
    // becomes the two bytes of one UTF-8 character. Incomplete or invalid escapes stay as they
    // are. A leading slash is added only when the text has none, which turns empty text into a
    // lone slash.
    const struct {
        const char* text;
        const char* path;
    } cases[] = {
        {"Users/a/Music/My%20Song.mp3", "/Users/a/Music/My Song.mp3"},
        {"/Volumes/x.mp3", "/Volumes/x.mp3"},
        {"a%2fb%2Fc", "/a/b/c"},
        {"caf%C3%a9", "/caf\xC3\xA9"},
        {"100%", "/100%"},
        {"%zz%4", "/%zz%4"},
        {"", "/"},
    };
    for (const auto& c : cases) {
        // The prefilled text shows that the path is appended to the output and does not replace
        // it.
        std::string output = "kept:";
        ITunesLibraryHandler::UnescapeAndFixPathSeparator(c.text, output);
        EXPECT_EQ(output, std::string("kept:") + c.path) << c.text;
    }
}

TEST(ITunesLibraryHandler, PositionsAreExactStacks) {
    using Node = AppleXmlHandler::ParseNode;
    // A track's dictionary stands under its id as the key, while playlists and playlist items are
    // array entries without one.
    const Node plist{"plist", ""}, top{"dict", ""}, tracks{"dict", "Tracks"}, track{"dict", "12"},
        lists{"array", "Playlists"}, list{"dict", ""}, items{"array", "Playlist Items"}, item{"dict", ""},
        leaf{"integer", "Track ID"};
    enum Where { None, Track, List, Item };
    // The depth must match exactly. A track's own dictionary is one level too short and a leaf in
    // a nested dictionary one level too long, so both give None. A playlist item's leaf lies below
    // a playlist but must not count as List as well.
    const struct {
        const char* name;
        std::vector<Node> stack;
        Where where;
    } cases[] = {
        {"track leaf", {plist, top, tracks, track, leaf}, Track},
        {"track dictionary itself", {plist, top, tracks, track}, None},
        {"below a track", {plist, top, tracks, track, {"dict", "x"}, leaf}, None},
        {"other top key", {plist, top, {"dict", "Other"}, track, leaf}, None},
        {"playlist leaf", {plist, top, lists, list, leaf}, List},
        {"playlist with a key", {plist, top, lists, {"dict", "k"}, leaf}, None},
        {"playlist item leaf", {plist, top, lists, list, items, item, leaf}, Item},
        {"item of another array", {plist, top, lists, list, {"array", "Other"}, item, leaf}, None},
        {"not a plist", {{"root", ""}, top, tracks, track, leaf}, None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ITunesLibraryHandler::IsInsideTrack(c.stack), c.where == Track);
        EXPECT_EQ(ITunesLibraryHandler::IsInsidePlaylist(c.stack), c.where == List);
        EXPECT_EQ(ITunesLibraryHandler::IsInsidePlaylistItem(c.stack), c.where == Item);
    }
}

// ---- the importer on generated library files ----

class ITunesImporterTest : public mediadb::MediaDatabaseTest {
protected:
    ITunesImporterTest() {
        // The importer's constructor asserts this sharing type, so it has to be set before a test
        // creates one. EXPECT is used because a fatal assertion cannot return from a constructor.
        EXPECT_TRUE(Config().SetMusicFileSharingType(ConfigManager::iTunesLibrary));
        // A different folder from _files, so a temporary copy left behind by the importer would
        // show up in it.
        Config().SetDatabaseFolder(VekFilePath(_folder.Path()));
        _library = _files.File("iTunes Music Library.xml");
        EXPECT_TRUE(Config().SetITunesLibraryPath(VekUtf8String(_library)));
    }

    // A media file under the temporary root; its location as the player
    // writes it (the root's leading "/" is part of the prefix).
    std::string MediaFile(const std::string& name) {
        // The content is not real audio; the imports here go by the location and by whether the
        // file can be read.
        EXPECT_TRUE(WriteTextFile(_files.File(name), "audio"));
        return _files.File(name);
    }
    // The caller passes the name already escaped, while the root path goes in as it is. A file
    // made as "My Song.mp3" is therefore given here as "My%20Song.mp3".
    std::string Location(const std::string& escapedName) { return "file://localhost" + _files.Path() + "/" + escapedName; }
    // Rewriting the file also renews its modification time, so SetModificationTime() has to come
    // afterwards.
    void WriteLibrary(const std::vector<Track>& tracks, const std::vector<Playlist>& playlists) {
        ASSERT_TRUE(WriteTextFile(_library, itunes::LibraryXml(tracks, playlists)));
    }
    void SetModificationTime(time_t seconds) {
        const timeval times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(utimes(_library.c_str(), times), 0);
    }
    // Names in the database folder, where the temporary copies are made.
    std::vector<std::string> DatabaseFolderEntries() {
        std::vector<std::string> names;
        // A folder that cannot be opened gives an empty list. Names with a leading dot are passed
        // over, which removes the entries for the folder itself and its parent, and hidden files
        // too.
        if (DIR* dir = opendir(_folder.Path().c_str())) {
            while (dirent* entry = readdir(dir))
                if (entry->d_name[0] != '.')
                    names.push_back(entry->d_name);
            closedir(dir);
        }
        return names;
    }

    TempFolder _files{"halvane-music"};
    std::string _library;
};

TEST_F(ITunesImporterTest, ImportsTheReadableLocalTracksAndTheirPlaylists) {
    const std::string song = MediaFile("My Song.mp3");
    const std::string plain = MediaFile("x.mp3");
    // The upper-case extension is imported while movie.mp4 is skipped as video, so the comparison
    // is case-sensitive.
    const std::string clip = MediaFile("Clip.MP4");
    MediaFile("movie.mp4");
    MediaFile("movie.m4v");
    // Track 10 decodes to x.mp3, a NUL byte and .txt. Cutting the name at the NUL would find
    // x.mp3, and dropping the NUL would find this file, so both have to exist for the test to
    // notice either mistake.
    MediaFile("x.mp3.txt");
    // Tracks 1 to 3 are to be imported. The others are refused: 4 to 6 as video or for having no
    // extension, 7 and 8 for their scheme or host, and 9 and 10 because no such file can be read.
    WriteLibrary(
        {
            {1, Location("My%20Song.mp3")},
            {2, "file://localhost/" + plain},  // the remainder already starts with "/"
            {3, Location("Clip.MP4")},
            {4, Location("movie.mp4")},
            {5, Location("movie.m4v")},
            {6, "file://localhost/nodot"},
            {7, "http://127.0.0.1/elsewhere.mp3"},
            {8, "file://otherhost" + plain},
            {9, Location("missing.mp3")},
            {10, Location("x.mp3%00.txt")},  // an escaped NUL names no file
        },
        {
            {Name("Mix"), {1, 7, 1, 3, 8}},
            {Name("LIBRARY"), {1}},
            {Name("library"), {2}},
            {Name("Master list") + Key("Master", "<true/>"), {1}},
            {Key("Master", "<true/>") + Name("After master"), {2}},
            {Name("Music list") + Key("Music", "<true/>"), {1}},
            {Name("Music false") + Key("Music", "<false/>"), {3}},
            {Name("Hidden") + Key("Visible", "<false/>"), {1}},
            {Name("Shown") + Key("Visible", "<true/>"), {1}},
            {Name("Only skipped"), {4, 5, 9}},
            {Name("Dup"), {1}},
            {Name("Dup"), {2}},
        });
    auto database = Make();
    ITunesImporter importer(true, *database);
    TraceCapture capture;
    Files files;
    Playlists playlists;
    ASSERT_TRUE(importer.Import(files, playlists)) << capture.Dump();

    const Files expectedFiles = {{1, {song, ""}}, {2, {plain, ""}}, {3, {clip, ""}}};
    EXPECT_EQ(files, expectedFiles);
    // Repeated items stay, so Mix goes from 1, 7, 1, 3, 8 to 1, 1, 3, and two lists with the same
    // name are joined. The name "library" is refused in either case. A true Master key drops a
    // list only when it follows the name, which is why "After master" survives. A list left with
    // no usable track is not returned.
    const Playlists expectedPlaylists = {
        {"Mix", {1, 1, 3}}, {"After master", {2}}, {"Music false", {3}}, {"Shown", {1}}, {"Dup", {1, 2}}};
    EXPECT_EQ(playlists, expectedPlaylists);

    // The three are movie.mp4, movie.m4v and the location without an extension.
    EXPECT_EQ(capture.Count("ItunesImporter skipped video file <", 1), 3u) << capture.Dump();
    EXPECT_TRUE(capture.Contains("ItunesImporter skipped video file <file://localhost/nodot>", 1));
    EXPECT_TRUE(capture.Contains("ItunesImporter skipped unreadable file <" + _files.File("missing.mp3") + ">", 1));
    // The second one is track 10 with the NUL in its name.
    EXPECT_EQ(capture.Count("ItunesImporter skipped unreadable file <", 1), 2u);
    EXPECT_FALSE(capture.Contains("elsewhere.mp3")) << "another scheme is skipped silently";
    EXPECT_FALSE(capture.Contains("otherhost")) << "another host is skipped silently";
    // The reason reads the same for track 9, which is a file URL whose file is missing, as for the
    // foreign scheme and host.
    for (const char* item : {"Playlist 'Mix': skipping trackId 7 (not a file URL)",
                             "Playlist 'Mix': skipping trackId 8 (not a file URL)",
                             "Playlist 'Only skipped': skipping trackId 9 (not a file URL)"})
        EXPECT_EQ(capture.Count(item, 1), 1u) << item;

    EXPECT_TRUE(DatabaseFolderEntries().empty()) << "the temporary copy is deleted";

    // Empties both maps. This is needed before they are passed to Import() again, which asserts
    // that files is empty.
    MusicImporter::FreeResults(files, playlists);
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(playlists.empty());
}

TEST_F(ITunesImporterTest, WithoutPlaylistsOnlyTracksAreCollected) {
    const std::string song = MediaFile("a.mp3");
    WriteLibrary({{5, Location("a.mp3")}}, {{Name("Mix"), {5, 5}}});
    auto database = Make();
    // The first argument turns playlists off, so Mix is ignored although both of its items refer
    // to an imported track.
    ITunesImporter importer(false, *database);
    Files files;
    Playlists playlists;
    ASSERT_TRUE(importer.Import(files, playlists));
    EXPECT_EQ(files, (Files{{5, {song, ""}}}));
    EXPECT_TRUE(playlists.empty());
}

TEST_F(ITunesImporterTest, AFailedImportLeavesBothMapsEmpty) {
    MediaFile("a.mp3");
    auto database = Make();
    ITunesImporter importer(true, *database);
    // The same maps pass through all the failures below, so entries left behind by one would
    // disturb the next.
    Files files;
    Playlists playlists;
    {
        TraceCapture capture;
        EXPECT_FALSE(importer.Import(files, playlists));
        EXPECT_TRUE(capture.Contains("ITunesImporter::Import() error calling stat() on file <" + _library + ">", 3));
    }
    {
        // Tracks read before the document breaks are not kept.
        std::string xml = itunes::LibraryXml({{1, Location("a.mp3")}}, {{Name("Mix"), {1}}});
        ASSERT_TRUE(WriteTextFile(_library, xml.substr(0, xml.size() - 20)));
        TraceCapture capture;
        EXPECT_FALSE(importer.Import(files, playlists));
        EXPECT_TRUE(files.empty());
        EXPECT_TRUE(playlists.empty());
        EXPECT_TRUE(capture.Contains("ITunesImporter::Scan(): failed", 3)) << capture.Dump();
        // The temporary copy is removed after a failed scan too.
        EXPECT_TRUE(DatabaseFolderEntries().empty());
    }
    {
        // The library is valid again, so the refusal can only come from the entry placed in files.
        WriteLibrary({{1, Location("a.mp3")}}, {});
        files[7] = {"/kept", ""};
        ExpectAssertion expected("files.empty()");
        EXPECT_FALSE(importer.Import(files, playlists));
        EXPECT_EQ(files.size(), 1u) << "the caller's entries are left alone";
        EXPECT_EQ(expected.Seen(), 1u);
    }
}

TEST_F(ITunesImporterTest, AShutdownRequestEndsTheParse) {
    MediaFile("a.mp3");
    WriteLibrary({{1, Location("a.mp3")}, {2, Location("a.mp3")}}, {{Name("Mix"), {1, 2}}});
    // Created here and not through Make(), so that the test holds the processor it has to shut
    // down. It is declared before the database that receives its address and is therefore
    // destroyed after it.
    Processor fileServer("FileServer", 1);
    LocalFileDatabase database(&fileServer, Peer("alice", "Study"), VekFilePath(_folder.Path()), 30, 3600, 256, 0);
    ITunesImporter importer(true, database);
    // Requested before the import starts, so a well-formed library still ends in failure.
    fileServer.Shutdown();
    TraceCapture capture;
    Files files;
    Playlists playlists;
    EXPECT_FALSE(importer.Import(files, playlists));
    EXPECT_TRUE(files.empty());
    // The shutdown leaves the parse as an exception of a type the parser does not know. Import()
    // turns it into a plain false, as with a broken document.
    EXPECT_TRUE(capture.Contains("AppleXmlParser::Scan(): unknown exception", 3));
    EXPECT_TRUE(capture.Contains("ITunesImporter::Scan(): failed", 3));
}

TEST_F(ITunesImporterTest, BrokenExpectationsAreTraced) {
    auto database = Make();
    {
        ITunesImporter importer(true, *database);
        ExpectAssertion expected("_playlistsArg != NULL && _filesArg != NULL");
        // The handler writes to the maps handed to Import(). Called directly there are none, so it
        // asserts and returns null.
        EXPECT_EQ(importer.CreateHandler(), nullptr);
        EXPECT_EQ(expected.Seen(), 1u);
    }
    EXPECT_TRUE(Config().SetMusicFileSharingType(ConfigManager::FileSharing_MusicFolders));
    // Has to exist before the importer, because the assertion fires in its constructor.
    ExpectAssertion expected("TheConfig->GetMusicFileSharingType() == ConfigManager::iTunesLibrary");
    ITunesImporter importer(true, *database);
    EXPECT_EQ(expected.Seen(), 1u);
}

// ---- when an import is due ----

TEST_F(ITunesImporterTest, AChangingLibraryIsReadAgainOnlyOnceTheStoredVersionIsOld) {
    MediaFile("a.mp3");
    WriteLibrary({{1, Location("a.mp3")}}, {});
    // Two hours back, so that even the latest step, t0 + 5000, lies before _now.
    const int32_t t0 = _now - 7200;
    SetModificationTime(t0);
    auto database = Make();
    ITunesImporter importer(true, *database);
    EXPECT_TRUE(importer.HasChangesSinceLastSuccessfulImport()) << "the first check after start";

    Files files;
    Playlists playlists;
    ASSERT_TRUE(importer.Import(files, playlists));
    importer.MarkLastImportAsSuccessful();
    TheTestClock().PinWall(t0 + 10);
    EXPECT_FALSE(importer.HasChangesSinceLastSuccessfulImport());

    // The player rewrites its file ten minutes after the stored version.
    SetModificationTime(t0 + 600);
    // The limit is 900 seconds, counted from the stored file time t0. The rewrite at t0 + 600 does
    // not restart the count: at t0 + 901 the new file is only 301 seconds old and the import is
    // due all the same. Being told so stores nothing, so the last step is due as well.
    const struct {
        int32_t now;
        bool due;
    } steps[] = {{t0 + 600, false}, {t0 + 900, false}, {t0 + 901, true}, {t0 + 5000, true}};
    for (const auto& step : steps) {
        TheTestClock().PinWall(step.now);
        EXPECT_EQ(importer.HasChangesSinceLastSuccessfulImport(), step.due) << step.now - t0;
    }

    // An import whose results were not stored changes nothing; a stored one does.
    MusicImporter::FreeResults(files, playlists);
    ASSERT_TRUE(importer.Import(files, playlists));
    EXPECT_TRUE(importer.HasChangesSinceLastSuccessfulImport());
    // Now t0 + 600 is the stored file time, and the file is no longer newer than that.
    importer.MarkLastImportAsSuccessful();
    EXPECT_FALSE(importer.HasChangesSinceLastSuccessfulImport());
}

TEST_F(ITunesImporterTest, APlaylistFilterChangeIsDueAtOnce) {
    WriteLibrary({}, {});
    // The file is not touched again after the import, so only the filter settings can make the
    // later checks true.
    SetModificationTime(_now - 7200);
    auto database = Make();
    ITunesImporter importer(true, *database);
    Files files;
    Playlists playlists;
    EXPECT_TRUE(importer.HasChangesSinceLastSuccessfulImport());
    ASSERT_TRUE(importer.Import(files, playlists));
    importer.MarkLastImportAsSuccessful();
    ASSERT_FALSE(importer.HasChangesSinceLastSuccessfulImport());

    // The steps build on each other, with no import between them. Each check remembers the
    // settings it saw, so repeating them gives false. The selection is compared in order: Road,
    // Work and Work, Road count as different.
    const struct {
        const char* name;
        bool filter;
        // Matters only while the filter is on: going from Work, Road to Gym with the filter off is
        // no change.
        std::vector<VekFilePath> selection;
        bool due;
    } steps[] = {
        {"filter on", true, {}, true},
        {"unchanged", true, {}, false},
        {"one selected", true, mediadb::Paths({"Road"}), true},
        {"same selection", true, mediadb::Paths({"Road"}), false},
        {"another selection", true, mediadb::Paths({"Road", "Work"}), true},
        {"order matters", true, mediadb::Paths({"Work", "Road"}), true},
        {"filter off", false, mediadb::Paths({"Work", "Road"}), true},
        {"selection ignored while off", false, mediadb::Paths({"Gym"}), false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(Config().SetFilterByUserPlaylists(step.filter));
        ASSERT_TRUE(Config().SetUserSelectedPlaylists(step.selection));
        EXPECT_EQ(importer.HasChangesSinceLastSuccessfulImport(), step.due);
    }
}

TEST_F(ITunesImporterTest, AMissingLibraryFileIsAlwaysDue) {
    auto database = Make();
    ITunesImporter importer(true, *database);
    // Two passes, because the first check after start is due in any case. The second shows that
    // the missing file keeps the import due.
    for (int i = 0; i < 2; ++i) {
        // A new capture for each pass, so the trace has to appear both times.
        TraceCapture capture;
        EXPECT_TRUE(importer.HasChangesSinceLastSuccessfulImport());
        EXPECT_TRUE(capture.Contains(
            "ITunesImporter::HasChangesSinceLastSuccessfulImport() errno calling stat() on file <" + _library + ">", 3));
    }
}

}  // namespace
