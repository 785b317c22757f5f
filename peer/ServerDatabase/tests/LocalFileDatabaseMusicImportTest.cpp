#include "ITunesLibraryFile.h"
#include "MediaDatabaseTestSupport.h"
#include "MusicFixtures.h"
#include "TraceCapture.h"
#include "../../../Shared/MediaPlayerParser/tests/XercesTestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using itunes::Name;
using itunes::Playlist;
using itunes::Track;

// The music player's library over real songs, imported through the
// database's own importer. Each version of the library file is dated an
// hour back (one second after the one it replaces), so that the importer's
// rule against a library that keeps changing lets every edit through.
class MusicImportTest : public mediadb::MediaDatabaseTest {
protected:
    MusicImportTest() {
        EXPECT_TRUE(Config().SetMusicFileSharingType(ConfigManager::iTunesLibrary));
        EXPECT_TRUE(Config().SetPhotoFileSharingType(ConfigManager::FileSharing_None));
        Config().SetDatabaseFolder(VekFilePath(_folder.Path()));
        _library = _files.File("iTunes Music Library.xml");
        EXPECT_TRUE(Config().SetITunesLibraryPath(VekUtf8String(_library)));
        const std::string wav = _files.File("tone.wav");
        EXPECT_TRUE(MakeSine(wav, 44100, 2, "1"));
        EXPECT_TRUE(RunTool({"lame", "--quiet", "-b", "128", wav, _files.File("x.mp3")}));
        for (const char* name : {"y.mp3", "z.mp3", "w.mp3"})
            EXPECT_TRUE(RunTool({"cp", _files.File("x.mp3"), _files.File(name)}));
        // Found by the player, refused by the parser.
        EXPECT_TRUE(WriteTextFile(_files.File("broken.mp3"), std::string(400, 'x')));
    }

    // Tracks 1 x, 2 y, 3 z, 4 w, 5 broken.
    void WriteLibrary(const std::vector<Playlist>& playlists) {
        std::vector<Track> tracks;
        for (const auto& track : kTracks)
            tracks.push_back({track.first, "file://localhost" + _files.File(track.second)});
        ASSERT_TRUE(WriteTextFile(_library, itunes::LibraryXml(tracks, playlists)));
        const time_t when = _now - 3600 + _version++;
        const timeval times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(utimes(_library.c_str(), times), 0);
    }
    std::unique_ptr<mediadb::CycleDatabase> OpenCycle() {
        auto database = std::make_unique<mediadb::CycleDatabase>(nullptr, Peer("alice", "Study"),
                                                                 VekFilePath(_folder.Path()), 30, 30, 256, 0);
        EXPECT_TRUE(database->Initialize());
        return database;
    }
    std::string Id(const char* name) {
        return Sql("select Id from XFILES where RevisionDeleted is null and FileHandle = '" + _files.File(name) + "'");
    }
    // The live entries of a list: entry id and file id.
    std::string Entries(const std::string& list) {
        return Sql("select Id, XFileId from LISTITEMS where RevisionDeleted is null and ListId = (select Id from "
                   "LISTS where RevisionDeleted is null and Name = '" + list + "') order by Id");
    }

    const std::map<int, std::string> kTracks{{1, "x.mp3"}, {2, "y.mp3"}, {3, "z.mp3"}, {4, "w.mp3"}, {5, "broken.mp3"}};
    TempFolder _files{"halvane-library"};
    std::string _library;
    int _version = 0;
};

TEST_F(MusicImportTest, TracksBecomeRootlessRecordsAndPlaylistsListsInOrder) {
    WriteLibrary({{Name("Mix"), {1, 2, 3}}, {Name("Twice"), {4, 1, 4}}, {Name("Broken"), {5}}});
    auto database = OpenCycle();
    TraceCapture trace;
    ASSERT_TRUE(database->importMusicFilesAndPlaylists()) << trace.Dump();
    EXPECT_FALSE(database->MusicImportForced());
    EXPECT_EQ(ConfigManager::FileScan_updatingPlaylists, Config().GetLastFileScanStatus());

    EXPECT_EQ("0|" + _files.File("w.mp3") + "||w.mp3\n0|" + _files.File("x.mp3") + "||x.mp3\n0|" +
                  _files.File("y.mp3") + "||y.mp3\n0|" + _files.File("z.mp3") + "||z.mp3",
              Sql("select RootId, FileHandle, DisplayPath, DisplayName from XFILES where RevisionDeleted is null "
                  "order by FileHandle"));
    const std::string x = Id("x.mp3"), y = Id("y.mp3"), z = Id("z.mp3"), w = Id("w.mp3");
    // The playlist whose only track was passed over is no list.
    EXPECT_EQ("257|1|Mix|" + x + "," + y + "," + z + "\n257|1|Twice|" + w + "," + x + "," + w, LiveLists());
    EXPECT_TRUE(trace.Contains("LocalFileDatabase::importPlaylists(): ignoring file <" + _files.File("broken.mp3") +
                                   "> for playlist <Broken>",
                               0));
    std::vector<VekFilePath> parsed;
    Config().GetAllParsedPlaylists(parsed);
    EXPECT_EQ(3u, parsed.size());

    // Unchanged library: nothing is due.
    trace.Clear();
    ASSERT_TRUE(database->importMusicFilesAndPlaylists());
    EXPECT_FALSE(trace.Contains("parse ok"));

    // x, y, z becomes x, z, y: y's entry goes, a new one comes at the end.
    const std::string before = Entries("Mix");
    WriteLibrary({{Name("Mix"), {1, 3, 2}}, {Name("Twice"), {4, 1, 4}}});
    ASSERT_TRUE(database->importMusicFilesAndPlaylists()) << trace.Dump();
    const std::string after = Entries("Mix");
    const auto line = [](const std::string& text, int n) {
        size_t start = 0;
        for (int i = 0; i < n; ++i)
            start = text.find('\n', start) + 1;
        return text.substr(start, text.find('\n', start) - start);
    };
    EXPECT_EQ(line(before, 0), line(after, 0));  // x
    EXPECT_EQ(line(before, 2), line(after, 1));  // z
    EXPECT_EQ("|" + y, line(after, 2).substr(line(after, 2).find('|')));
    EXPECT_GT(std::stoll(line(after, 2)), std::stoll(line(before, 2)));
    EXPECT_EQ("1", Sql("select count(*) from LISTITEMS where RevisionDeleted is not null and XFileId = " + y));

    // Renamed: the old list and its entries go (entries first), a new one comes.
    const int64_t revision = SqlNumber("select max(Revision) from REVISIONS");
    WriteLibrary({{Name("Mix 2"), {1, 3, 2}}, {Name("Twice"), {4, 1, 4}}});
    ASSERT_TRUE(database->importMusicFilesAndPlaylists());
    EXPECT_EQ("257|1|Mix 2|" + x + "," + z + "," + y + "\n257|1|Twice|" + w + "," + x + "," + w, LiveLists());
    const std::string r = std::to_string(revision);
    EXPECT_EQ(std::to_string(revision + 1) + "|0|0|0|0|0|3\n" + std::to_string(revision + 2) + "|0|0|1|1|0|0\n" +
                  std::to_string(revision + 3) + "|0|0|0|0|3|0",
              Sql("select Revision, Additions, Deletions, PlaylistAdditions, PlaylistDeletions, PlaylistItemAdditions, "
                  "PlaylistItemDeletions from REVISIONS where Revision > " + r + " order by Revision"));
    EXPECT_EQ(std::to_string(revision + 1) + "|" + std::to_string(revision + 2),
              Sql("select max(LISTITEMS.RevisionDeleted), LISTS.RevisionDeleted from LISTITEMS join LISTS on "
                  "LISTS.Id = ListId where Name = 'Mix'"));

    // All tracks of a list gone from the library: the list is deleted.
    ASSERT_EQ(0, unlink(_files.File("w.mp3").c_str()));
    WriteLibrary({{Name("Mix 2"), {1, 3, 2}}, {Name("Twice"), {4, 4}}});
    ASSERT_TRUE(database->importMusicFilesAndPlaylists());
    EXPECT_EQ("257|1|Mix 2|" + x + "," + z + "," + y, LiveLists());

    // The filter on with nothing selected: no music is shared any more.
    EXPECT_TRUE(Config().SetFilterByUserPlaylists(true));
    ASSERT_TRUE(database->importMusicFilesAndPlaylists());
    EXPECT_EQ("0", Sql("select count(*) from XFILES where RevisionDeleted is null"));
    EXPECT_EQ("", LiveLists());
}

TEST_F(MusicImportTest, AFailedParseLeavesTheDatabaseAndTheForcedImportPending) {
    ASSERT_TRUE(WriteTextFile(_library, "<?xml version=\"1.0\"?><plist><dict><key>Tracks</key>"));
    auto database = OpenCycle();
    TraceCapture trace;
    EXPECT_FALSE(database->importMusicFilesAndPlaylists());
    EXPECT_TRUE(trace.Contains("LocalFileDatabase::importMusicFilesAndPlaylists(): parse FAILED in", 3));
    EXPECT_TRUE(database->MusicImportForced());
    EXPECT_EQ("0|", Sql("select count(*), group_concat(Revision) from XFILES, REVISIONS"));
    EXPECT_EQ("", LiveLists());

    // The next cycle tries again and succeeds.
    WriteLibrary({{Name("Mix"), {1, 2}}});
    ASSERT_TRUE(database->importMusicFilesAndPlaylists());
    EXPECT_FALSE(database->MusicImportForced());
    EXPECT_EQ("257|1|Mix|" + Id("x.mp3") + "," + Id("y.mp3"), LiveLists());
}

TEST_F(MusicImportTest, EntryChangesComeInRevisionsOfMaxScanDeltaInOneStep) {
    auto database = OpenCycle();
    // Entries refer to file ids only; these need no records.
    std::vector<int> ids;
    for (int i = 1; i <= 300; ++i)
        ids.push_back(i);
    ASSERT_TRUE(database->updatePlaylists({{"Big", ids}}, XCOLLECTION_TYPE_MUSIC_PLAYLIST));
    EXPECT_EQ("2|0|0|1|0|0|0\n3|0|0|0|0|256|0\n4|0|0|0|0|44|0", Revisions());
    EXPECT_EQ(4u, database->GetCurrentRevision());
    EXPECT_EQ("256|3\n44|4", Sql("select count(*), RevisionAdded from LISTITEMS group by RevisionAdded"));

    // Deletions and additions share the revisions: 299 entries go (all but
    // the one kept at the head), 149 come.
    std::reverse(ids.begin(), ids.end());
    ids.resize(150);
    ASSERT_TRUE(database->updatePlaylists({{"Big", ids}}, XCOLLECTION_TYPE_MUSIC_PLAYLIST));
    EXPECT_EQ("5|0|0|0|0|0|256\n6|0|0|0|0|149|43",
              Sql("select Revision, Additions, Deletions, PlaylistAdditions, PlaylistDeletions, "
                  "PlaylistItemAdditions, PlaylistItemDeletions from REVISIONS where Revision > 4"));
}

}  // namespace
