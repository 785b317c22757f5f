// The lookups the serving side and the importers use: a file's path by id
// (live records only), a file's id by path (under the root whose folder the
// path really continues), the music fields, and the counts.

#include "MediaDatabaseTestSupport.h"
#include "TraceCapture.h"

#include <optional>

namespace {

using namespace mediadb;

// Sets up one fixed collection for all the lookups. The tests refer to its records by their ids,
// so a change to a row here can affect the expectations of each of them.
class LocalFileDatabaseLookups : public MediaDatabaseTest {
protected:
    void SetUp() override {
        // The photo folder ends in a slash on purpose, to check how a root path is joined with and
        // separated from the rest.
        ShareFolders({"/m/Music", "/m/MusicOld", "/m/Gone"}, {"/p/Photos/"});
        _database = Open();
        AddRoot(*_database, ROOT_TYPE_MUSIC, "/m/Music");     // 1
        AddRoot(*_database, ROOT_TYPE_MUSIC, "/m/MusicOld");  // 2
        AddRoot(*_database, ROOT_TYPE_PHOTO, "/p/Photos/");   // 3
        AddRoot(*_database, ROOT_TYPE_MUSIC, "/m/Gone");      // 4, removed below with its record left live
        // The rows are added while the database is open, and root 4 is marked deleted only after
        // it was registered. The lookups therefore have to go by what the file says now.
        Sql(InsertSql({1, 1, "a.mp3", 1}) +
            // What "/m/MusicOld/a.mp3" would become under "/m/Music" if the
            // character after the root's folder were skipped unseen.
            InsertSql({2, 1, "ld/a.mp3", 1}) + InsertSql({3, 2, "a.mp3", 1}) +
            InsertSql({4, 1, "Sub", 1, 0, Kind::Folder}) + InsertSql({5, 1, "gone.mp3", 1, 2}) +
            InsertSql({6, 0, "/lib/Music/song.m4a", 1, 0, Kind::Music, 4}) +
            InsertSql({7, 3, "x.jpg", 1, 0, Kind::Photo, 129}) + InsertSql({8, 4, "lost.mp3", 1}) +
            InsertSql({9, 1, "clip.avi", 1, 0, Kind::Video, 201}) +
            InsertSql({10, 1, "notes.txt", 1, 0, Kind::None, 0}) + InsertSql({11, 1, "", 1, 0, Kind::Folder}) +
            InsertSql({12, 0, "/lib/Music/O'Brien.mp3", 1}) +
            "update ROOTS set Deleted = 1 where Id = 4;"
            "insert into LISTS values (1, 'Mix', 1, 257, 1, null);"
            "insert into LISTS values (2, 'Old mix', 1, 257, 1, 2);"
            "insert into LISTS values (3, 'Album', 2, 513, 1, null);"
            "insert into LISTITEMS values (1, 1, 1, 1, null); insert into LISTITEMS values (2, 1, 3, 1, null);"
            "insert into LISTITEMS values (3, 1, 2, 1, 2); insert into LISTITEMS values (4, 2, 1, 1, null);"
            "insert into LISTITEMS values (5, 3, 7, 1, null);");
    }

    std::unique_ptr<LocalFileDatabase> _database;
};

struct PathCase {
    unsigned id;
    // When false, the path must come back empty, and the two types are not checked.
    bool found;
    const char* path;
    XFileType type;
    int mediaType;
};

// The path is the root's folder, a slash and the stored handle, so root 3 gives "/p/Photos/" + "/"
// + "x.jpg" with two slashes. A record with root id 0 has its complete path in the handle.
TEST_F(LocalFileDatabaseLookups, PathOfALiveFileById) {
    const PathCase cases[] = {
        {1, true, "/m/Music/a.mp3", FILETYPE_MP3, XMEDIA_TYPE_MUSIC},
        {2, true, "/m/Music/ld/a.mp3", FILETYPE_MP3, XMEDIA_TYPE_MUSIC},
        {3, true, "/m/MusicOld/a.mp3", FILETYPE_MP3, XMEDIA_TYPE_MUSIC},
        {6, true, "/lib/Music/song.m4a", FILETYPE_M4A, XMEDIA_TYPE_MUSIC},  // no root: stored whole
        {12, true, "/lib/Music/O'Brien.mp3", FILETYPE_MP3, XMEDIA_TYPE_MUSIC},
        {7, true, "/p/Photos//x.jpg", FILETYPE_JPEG, XMEDIA_TYPE_PHOTO},  // the folder's own "/" stays
        {9, true, "/m/Music/clip.avi", FILETYPE_AVI, XMEDIA_TYPE_VIDEO},
        {10, true, "/m/Music/notes.txt", FILETYPE_UNKNOWN, 0},
        {5, false, "", FILETYPE_UNKNOWN, 0},  // deleted: no longer shared
        {8, false, "", FILETYPE_UNKNOWN, 0},  // its root was removed
        {4, false, "", FILETYPE_UNKNOWN, 0},  // a folder
        {11, false, "", FILETYPE_UNKNOWN, 0},  // the root's own folder
        {99, false, "", FILETYPE_UNKNOWN, 0},
        {0, false, "", FILETYPE_UNKNOWN, 0},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.id);
        VekFilePath path("/left/over");
        // Both types start with values that no case expects, so a lookup that forgets to fill one
        // of them is caught.
        XFileType type = FILETYPE_INVALID;
        XMediaType mediaType = static_cast<XMediaType>(-1);
        EXPECT_EQ(_database->GetFilePathById(c.id, path, &type, &mediaType), c.found);
        EXPECT_EQ(path.ToStdString(), c.path);
        if (c.found) {
            EXPECT_EQ(type, c.type);
            EXPECT_EQ(mediaType, c.mediaType);
            VekFilePath alone;
            // Both type arguments may be left out; the path must not depend on them.
            EXPECT_TRUE(_database->GetFilePathById(c.id, alone));  // neither type asked
            EXPECT_EQ(alone, path);
        }
    }
    TraceCapture traces;
    VekFilePath path;
    // The two failures come from different steps. Record 5 is not retrieved at all because it is
    // deleted, hence rootId=0 in the trace. Record 8 is found, but its root 4 is marked deleted.
    EXPECT_FALSE(_database->GetFilePathById(5, path));
    EXPECT_FALSE(_database->GetFilePathById(8, path));
    EXPECT_TRUE(traces.Contains(
        "LocalFileDatabase::GetFilePathById(): failed to retrieve XFILE for fileId=5 (rootId=0 and isFolder=0)", 1))
        << traces.Dump();
    EXPECT_TRUE(traces.Contains(
        "LocalFileDatabase::GetFilePathById(): failed to retrieve root directory for rootId=4 (fileId=8)", 1))
        << traces.Dump();
}

struct IdCase {
    const char* path;
    // True looks for the whole path among the records with root id 0; false first finds the root
    // that contains the path.
    bool rootless;
    RootType type;
    // 0 means not found; the records here start at 1.
    unsigned id;
    const char* assertion;  // null: none
};

// A root matches only if a separator follows its folder. "/m/Music" is the start of
// "/m/MusicOld/a.mp3", but the next character is O, so the search goes on to root 2 and finds id
// 3. The folder is compared without ASCII case, the stored handle exactly.
TEST_F(LocalFileDatabaseLookups, IdOfAPath) {
    // The asserting cases name a root's folder itself. "/m/Music" has 8 characters, so a path of 8
    // or 9 characters fails 8 + 1 < length: nothing is left that could be a handle.
    const IdCase cases[] = {
        {"/m/Music/a.mp3", false, ROOT_TYPE_MUSIC, 1, nullptr},
        {"/M/mUSIC/a.mp3", false, ROOT_TYPE_MUSIC, 1, nullptr},  // the root's folder in other ASCII case
        {"/m/Music/A.mp3", false, ROOT_TYPE_MUSIC, 0, nullptr},  // the stored part is exact
        {"/m/MusicOld/a.mp3", false, ROOT_TYPE_MUSIC, 3, nullptr},
        {"/m/Music/ld/a.mp3", false, ROOT_TYPE_MUSIC, 2, nullptr},
        {"/m/MusicOl/a.mp3", false, ROOT_TYPE_MUSIC, 0, nullptr},
        {"/p/Photos/x.jpg", false, ROOT_TYPE_PHOTO, 7, nullptr},  // root folder ending in "/"
        {"/p/PhotosX/x.jpg", false, ROOT_TYPE_PHOTO, 0, nullptr},
        {"/m/Music/a.mp3", false, ROOT_TYPE_PHOTO, 0, nullptr},
        {"/m/Music/gone.mp3", false, ROOT_TYPE_MUSIC, 0, nullptr},
        {"/m/Music/Sub", false, ROOT_TYPE_MUSIC, 0, nullptr},
        {"/m/Gone/lost.mp3", false, ROOT_TYPE_MUSIC, 0, nullptr},
        {"/x/a.mp3", false, ROOT_TYPE_MUSIC, 0, nullptr},
        {"/lib/Music/song.m4a", true, ROOT_TYPE_MUSIC, 6, nullptr},
        {"/lib/Music/O'Brien.mp3", true, ROOT_TYPE_UNKNOWN, 12, nullptr},
        {"/lib/Music/song.M4A", true, ROOT_TYPE_MUSIC, 0, nullptr},
        {"/m/Music/a.mp3", true, ROOT_TYPE_MUSIC, 0, nullptr},
        {"/m/Music", false, ROOT_TYPE_MUSIC, 0, "rootDirectoryLength + 1 < filePathLength"},
        {"/m/Music/", false, ROOT_TYPE_MUSIC, 0, "rootDirectoryLength + 1 < filePathLength"},
        {"/p/Photos/", false, ROOT_TYPE_PHOTO, 0, "rootDirectoryLength + 1 < filePathLength"},
        {"/m/Music/a.mp3", false, ROOT_TYPE_UNKNOWN, 0, "type != ROOT_TYPE_UNKNOWN"},
    };
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.path);
        // Only the cases that name an assertion get an expectation, and it ends with the case, so
        // the count starts from zero each time.
        std::optional<ExpectAssertion> expected;
        if (c.assertion)
            expected.emplace(c.assertion);
        EXPECT_EQ(_database->GetIdByFilePath(VekUtf8String(c.path), c.rootless, c.type), c.id);
        if (expected) {
            EXPECT_EQ(expected->Seen(), 1u);
        }
    }
    TraceCapture traces;
    // A path under no root is an ordinary miss: it returns 0 and leaves a trace, without an
    // assertion.
    EXPECT_EQ(_database->GetIdByFilePath(VekUtf8String("/m/MusicOl/a.mp3"), false, ROOT_TYPE_MUSIC), 0u);
    EXPECT_TRUE(traces.Contains("Filepath </m/MusicOl/a.mp3> is not under any shared root", 1));
}

TEST_F(LocalFileDatabaseLookups, MusicFields) {
    struct Case {
        unsigned id;
        unsigned short channels;
        unsigned sampleRate;
        const char* art;
    };
    // A record without a row keeps the stereo CD defaults; one with a row
    // takes its columns, empty ones included.
    const Case cases[] = {{1, 1, 22050, "art"}, {5, 1, 22050, "art"}, {99, 2, 44100, ""}, {7, 0, 0, ""}};
    // Id 5 is deleted and still delivers its fields, unlike in the path lookup. Id 99 has no row
    // and gets the defaults, while the photo 7 has a row with empty music columns and so gives 0,
    // 0 and no art.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        unsigned short channels = 9;
        unsigned sampleRate = 9;
        XFileUsage usage = XFILE_USAGE_ID3_ALBUM_ART;
        std::string art = "left over";
        // True even for id 99: a missing record is not an error here, so callers cannot use the
        // result to check that a file exists.
        EXPECT_TRUE(_database->GetMusicFieldsById(c.id, channels, sampleRate, usage, art));
        EXPECT_EQ(channels, c.channels);
        EXPECT_EQ(sampleRate, c.sampleRate);
        EXPECT_EQ(usage, XFILE_USAGE_NONE);
        EXPECT_EQ(art, c.art);
    }
}

TEST_F(LocalFileDatabaseLookups, Counts) {
    // Live music files with a type (the record under the removed root is
    // still live until the next full update).
    EXPECT_EQ(_database->GetXFileCount(XMEDIA_TYPE_MUSIC), 6);
    EXPECT_EQ(_database->GetXFileCount(XMEDIA_TYPE_PHOTO), 1);
    {
        // Counting videos is not supported: the call asserts and returns 0, although the live
        // video 9 is there.
        ExpectAssertion expected("<false>");
        EXPECT_EQ(_database->GetXFileCount(XMEDIA_TYPE_VIDEO), 0);
        EXPECT_EQ(expected.Seen(), 1u);
    }
    // Live entries of live lists.
    EXPECT_EQ(_database->GetCollectionCount(XMEDIA_TYPE_MUSIC), 2);
    EXPECT_EQ(_database->GetCollectionCount(XMEDIA_TYPE_PHOTO), 1);
    EXPECT_EQ(_database->GetCollectionCount(XMEDIA_TYPE_VIDEO), 0);
}

}  // namespace
