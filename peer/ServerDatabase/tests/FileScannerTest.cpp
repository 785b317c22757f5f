/*
 * Runs FileScanner over real folders and files made for each test and checks what is left behind:
 * the rows of XFILES, the trace and the file counts. A scan runs inside a full update of the
 * database, so the tests open one with BeginFullUpdate, pass the isNewEmpty it yields to the
 * scanner, and close it with EndFullUpdate, or with AbortFullUpdate where the scan is meant to
 * fail. ScanRoots does this for root folders; tests of list scans and of failing scans do it
 * themselves. Where folder permissions matter, the whole scan goes through RunUnprivileged.
 */
#include "FileScanner.h"

#include "MediaDatabaseTestSupport.h"
#include "MediaFileParser.h"
#include "MusicFixtures.h"
#include "PhotoLibraryTestSupport.h"
#include "Processor.h"
#include "ServiceProcess.h"
#include "TraceCapture.h"
#include "VekTrace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <ftw.h>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace mediadb {
namespace {

// A file of `bytes` bytes (a stand-in with the right extension).
void WriteBytes(const std::string& path, size_t bytes) {
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

void Copy(const std::string& from, const std::string& to) {
    std::ofstream(to, std::ios::binary) << ReadAll(from);
}

// The new owner is kept in globals because nftw takes a plain function and passes it no argument
// of the caller's.
uid_t g_owner = 0;
gid_t g_group = 0;
// Called by nftw for each entry. A result other than 0 stops the walk and becomes nftw's own
// result, so one failed change of owner shows in the caller's check. lchown changes a link itself
// and leaves its target alone.
int GiveTo(const char* path, const struct stat*, int, struct FTW*) {
    return lchown(path, g_owner, g_group);
}

// Runs `body` where folder permissions hold: directly for a user other than
// root, else (root reads every folder) in a child process that has become
// "nobody" and been given `folders` first. Answers the body's answer.
bool RunUnprivileged(const std::vector<std::string>& folders, const std::function<bool()>& body) {
    if (geteuid() != 0)
        return body();
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) {
        ADD_FAILURE() << "no user nobody";
        return false;
    }
    // Copied at once, since getpwnam answers with a pointer to storage that a later lookup may
    // overwrite.
    g_owner = nobody->pw_uid;
    g_group = nobody->pw_gid;
    for (const std::string& folder : folders)
        EXPECT_EQ(0, nftw(folder.c_str(), GiveTo, 16, FTW_PHYS)) << folder;
    // The child works on a copy of the memory: what the body writes to captured variables or to a
    // trace is lost to the parent. Only files on disk and the exit status come back.
    const pid_t child = fork();
    if (child == 0) {
        // The order matters: changing the groups needs root's rights, which setuid gives up, so
        // the user goes last. The first failure ends the chain and the body never runs.
        const bool dropped = setgroups(0, nullptr) == 0 && setgid(g_group) == 0 && setuid(g_owner) == 0;
        // The condition spans the whole chain, so 0 means that the rights were dropped and the
        // body answered true. _exit ends the child without exit handlers or destructors, which
        // belong to the parent's test run.
        _exit(dropped && geteuid() != 0 && body() ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(child, waitpid(child, &status, 0));
    // A child ended by a signal has no exit status and counts as false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The fixture holds the media folder beside what the database fixture provides, and keeps the
// photo parser started for the length of each test.
class FileScannerTest : public MediaDatabaseTest {
protected:
    void SetUp() override { ASSERT_TRUE(MediaFileParser::InitializePhotoParser()); }
    void TearDown() override {
        MediaFileParser::CleanupPhotoParser();
        if (!_locked.empty())
            chmod(_locked.c_str(), 0700);
    }

    std::string Media(const std::string& name) const { return _media.File(name); }
    // mkdir makes one level only, so callers name a parent before its children.
    void Folder(const std::string& name) { ASSERT_EQ(0, mkdir(Media(name).c_str(), 0700)) << name; }

    // A real mp3 (sox, then lame) and flac file.
    void MakeMp3(const std::string& path) {
        const std::string wav = Media("tone.wav");
        ASSERT_TRUE(MakeSine(wav, 44100, 2, "1"));
        ASSERT_TRUE(RunTool({"lame", "--quiet", "-b", "128", wav, path}));
        unlink(wav.c_str());
    }

    // The full update around one scanner per root, as the file server runs it.
    bool ScanRoots(LocalFileDatabase& database,
                   const std::vector<std::pair<RootType, std::string>>& roots, unsigned* lastCount = nullptr) {
        bool isNewEmpty = false;
        EXPECT_TRUE(database.BeginFullUpdate(true, true, false, isNewEmpty));
        bool ok = true;
        for (const auto& root : roots) {
            // The root must have been added with the same type and path before, since its id is
            // looked up by both.
            const unsigned id = database.GetRootIdByDirectory(SharedRoot(root.first, VekFilePath(root.second)));
            FileScanner scanner(&database, isNewEmpty);
            // The last part of the path: "/a/music" gives "music". Without a slash, npos + 1 wraps
            // to 0 and the whole text is the name.
            std::string name = root.second.substr(root.second.rfind('/') + 1);
            // The scan stands left of &&, so the remaining roots are still scanned after one has
            // failed.
            ok = scanner.Scan(id, false, VekFilePath(root.second), root.first, name, false) && ok;
            if (lastCount)
                *lastCount = scanner.GetFilesScanned();
        }
        EXPECT_TRUE(database.EndFullUpdate());
        return ok;
    }

    // Holds the roots and the source files. Sources made directly in it lie outside the roots, so
    // a root scan does not meet them.
    TempFolder _media{"halvane-scan"};
    // The folder a test has closed, empty if none. TearDown opens it again before _media is
    // destroyed.
    std::string _locked;
};

TEST_F(FileScannerTest, RootsHoldTheirFoldersAndSupportedFiles) {
    for (const char* name : {"music", "music/sub", "music/.hidden", "music/iChat Icons", "photos",
                             "photos/iChat Icons", "photos/album"})
        Folder(name);
    MakeMp3(Media("music/sub/song.mp3"));
    ASSERT_TRUE(MakeSine(Media("music/track.flac"), 44100, 2, "1"));
    ASSERT_TRUE(RunTool({"convert", "-size", "64x48", "xc:red", Media("photos/album/pic.jpg")}));
    Copy(Media("photos/album/pic.jpg"), Media("music/cover.jpg"));
    Copy(Media("photos/album/pic.jpg"), Media("photos/iChat Icons/icon.jpg"));
    Copy(Media("music/sub/song.mp3"), Media("music/.hidden/hidden.mp3"));
    Copy(Media("music/sub/song.mp3"), Media("music/iChat Icons/chat.mp3"));
    Copy(Media("music/sub/song.mp3"), Media("photos/song.mp3"));
    WriteBytes(Media("music/tiny.mp3"), 100);
    // The link leads to a folder inside the same root. It is passed over as not a regular file, so
    // sub/song.mp3 is recorded once, not twice.
    ASSERT_EQ(0, symlink(Media("music/sub").c_str(), Media("music/link").c_str()));

    ShareFolders({}, {});
    // The file server lends its photo cache (opened, not started: the
    // queued requests stay for the test to count).
    photolib::FileServerStandIn server;
    server.cache = std::make_unique<photolib::TestPhotoCache>(nullptr, VekFilePath(_media.Path()));
    ASSERT_TRUE(server.cache->Initialize());
    auto database = std::make_unique<LocalFileDatabase>(&server, Peer("alice", "Study"), VekFilePath(_folder.Path()),
                                                        30, 3600, 256, 0);
    ASSERT_TRUE(database->Initialize());
    AddRoot(*database, ROOT_TYPE_MUSIC, Media("music").c_str());
    AddRoot(*database, ROOT_TYPE_PHOTO, Media("photos").c_str());
    // This folder does not exist. Ids follow the order of adding: 1 music, 2 photos, 3 missing.
    AddRoot(*database, ROOT_TYPE_MUSIC, Media("missing").c_str());

    TraceCapture trace;
    unsigned count = 0;
    ASSERT_TRUE(ScanRoots(*database,
                          {{ROOT_TYPE_MUSIC, Media("music")}, {ROOT_TYPE_PHOTO, Media("photos")}}, &count));
    EXPECT_EQ(1u, count);  // the photo root's
    // The stored number is the last scanner's as well: the music root's three files are not added
    // to the photo root's one.
    EXPECT_EQ(1, Config().GetLastNumberOfFilesScanned());
    EXPECT_EQ(1u, server.cache->GetQueuedRequestCount());

    // Display paths as stored: the root's name and the folders above.
    const std::string expected =
        "1||''|music|1|1\n"
        "1|iChat Icons|'music'|iChat Icons|1|1\n"
        "1|iChat Icons/chat.mp3|'music|iChat Icons'|chat.mp3|0|5\n"
        "1|sub|'music'|sub|1|1\n"
        "1|sub/song.mp3|'music|sub'|song.mp3|0|5\n"
        "1|track.flac|'music'|track.flac|0|8\n"
        "2||''|photos|1|1\n"
        "2|album|'photos'|album|1|1\n"
        "2|album/pic.jpg|'photos|album'|pic.jpg|0|129";
    // quote() shows the root's own path as '', which tells an empty text from NULL. A handle is
    // relative to its root, while the display path starts with the root's name and separates
    // folders with '|', the same sign that separates the columns here: sub/song.mp3 has the
    // display path music|sub.
    EXPECT_EQ(expected, Sql("select RootId, FileHandle, quote(DisplayPath), DisplayName, IsFolder, FileType "
                            "from XFILES order by RootId, FileHandle"));
    struct stat st;
    ASSERT_EQ(0, stat(Media("music/track.flac").c_str(), &st));
    // DateCreated comes from st_ctime, the time of the last status change.
    EXPECT_EQ(std::to_string(st.st_ctime) + "|" + std::to_string(st.st_mtime),
              Sql("select DateCreated, DateModified from XFILES where FileHandle = 'track.flac'"));
    EXPECT_EQ("0|0", Sql("select DateCreated, DateModified from XFILES where FileHandle = 'sub'"));

    // The folder in the message is empty because the file lies directly in its root. Each root
    // refuses the other's kind of file: a jpg under music, an mp3 under photos.
    EXPECT_TRUE(trace.Contains("Skipping file cover.jpg (in folder ), unsupported file type"));
    EXPECT_TRUE(trace.Contains("Skipping file song.mp3 (in folder ), unsupported file type"));
    EXPECT_TRUE(trace.Contains("file <iChat Icons> will be ignored"));
    EXPECT_TRUE(trace.Contains("Skipping " + Media("music/link") + " - not a regular file."));
    // Hidden folders and the 100-byte mp3 are dropped without a word in the trace, and neither has
    // a row above.
    EXPECT_FALSE(trace.Contains("hidden"));
    EXPECT_FALSE(trace.Contains("tiny.mp3"));

    // A root that cannot be opened keeps its record and the scan goes on.
    trace.Clear();
    ASSERT_TRUE(ScanRoots(*database, {{ROOT_TYPE_MUSIC, Media("missing")}}));
    EXPECT_TRUE(trace.Contains("Failed to open directory <" + Media("missing") + ">. Error 2", 2));
    EXPECT_EQ("missing", Sql("select DisplayName from XFILES where RootId = 3 and FileHandle = ''"));
}

TEST_F(FileScannerTest, AFolderThatCannotBeReadKeepsItsRecordAndIsPassedOver) {
    for (const char* name : {"music", "music/locked", "music/open"})
        Folder(name);
    MakeMp3(Media("music/open/song.mp3"));
    // Copied before the folder is closed, so that a scan which did get in would find a file and
    // trace its name.
    Copy(Media("music/open/song.mp3"), Media("music/locked/closed.mp3"));
    _locked = Media("music/locked");
    ASSERT_EQ(0, chmod(_locked.c_str(), 0));
    ShareFolders({}, {});

    // The whole scan runs as the user whose permissions apply; it reports
    // what it traced through its answer.
    const bool scanned = RunUnprivileged({_media.Path(), _folder.Path(), _config.Session().Home()}, [&] {
        auto database = Open();
        AddRoot(*database, ROOT_TYPE_MUSIC, Media("music").c_str());
        TraceCapture trace;
        unsigned count = 0;
        const bool ok = ScanRoots(*database, {{ROOT_TYPE_MUSIC, Media("music")}}, &count);
        // The trace lives in the memory of the process that scans, so it is checked here. The
        // count is 1 for open/song.mp3 alone.
        return ok && count == 1 &&
               trace.Contains("Failed to open directory <" + _locked + ">. Error " + std::to_string(EACCES), 2) &&
               !trace.Contains("closed.mp3");
    });
    ASSERT_TRUE(scanned);
    // Read from the database on disk, where the scan left it even if it ran in a child. The locked
    // folder has its row, its file has none.
    EXPECT_EQ("|music|1\n"
              "locked|locked|1\n"
              "open|open|1\n"
              "open/song.mp3|song.mp3|0",
              Sql("select FileHandle, DisplayName, IsFolder from XFILES order by FileHandle"));
}

TEST_F(FileScannerTest, AShutdownDuringAScanEndsItWithinOneFile) {
    Folder("music");
    MakeMp3(Media("song.mp3"));
    for (int folder = 0; folder < 20; ++folder) {
        const std::string album = "music/album" + std::to_string(folder);
        Folder(album);
        // Hard links give 20 x 500 = 10000 entries from one mp3, enough for the shutdown to arrive
        // in mid-scan without copying the data.
        for (int i = 0; i < 500; ++i)
            ASSERT_EQ(0, link(Media("song.mp3").c_str(), Media(album + "/t" + std::to_string(i) + ".mp3").c_str()));
    }
    ShareFolders({}, {});
    Processor owner("FileServer", 1);
    LocalFileDatabase database(&owner, Peer("alice", "Study"), VekFilePath(_folder.Path()), 30, 3600, 256, 0);
    ASSERT_TRUE(database.Initialize());
    AddRoot(database, ROOT_TYPE_MUSIC, Media("music").c_str());
    bool isNewEmpty = false;
    ASSERT_TRUE(database.BeginFullUpdate(true, false, false, isNewEmpty));

    // Once the scan is under way another thread asks for the shutdown and
    // marks in the trace the moment the request holds.
    TraceCapture trace;
    const std::string marker = "test: shutdown requested";
    std::thread stopper([&] {
        while (trace.Count("Processing file(") == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The marker is traced only after Shutdown has returned, so a file traced behind it was
        // begun with the request already in force.
        owner.Shutdown();
        VEK_INFO("%s", marker.c_str());
    });
    FileScanner scanner(&database, isNewEmpty);
    const bool scanned = scanner.Scan(1, false, VekFilePath(Media("music")), ROOT_TYPE_MUSIC, "music", false);
    stopper.join();
    EXPECT_FALSE(scanned);
    database.AbortFullUpdate();

    const auto records = trace.Records();
    size_t processed = 0, afterRequest = 0;
    bool requested = false;
    // Splits the file records at the marker. One may follow it: the file whose turn had begun when
    // the request came.
    for (const TraceRecord& record : records) {
        if (record.message == marker)
            requested = true;
        else if (record.message.rfind("Processing file(", 0) == 0)
            ++(requested ? afterRequest : processed);
    }
    ASSERT_TRUE(requested);
    EXPECT_LE(afterRequest, 1u);
    // Fewer than all 10000 shows that the scan was cut short, and the next check that the scanner
    // counted exactly the files it traced.
    EXPECT_LT(processed + afterRequest, 10000u);
    EXPECT_EQ(processed + afterRequest, scanner.GetFilesScanned());

    // Once requested, a scan stops before its first entry, a list scan too.
    ASSERT_TRUE(database.BeginFullUpdate(true, false, false, isNewEmpty));
    FileScanner next(&database, isNewEmpty);
    EXPECT_FALSE(next.Scan(1, false, VekFilePath(Media("music")), ROOT_TYPE_MUSIC, "music", false));
    EXPECT_FALSE(next.Scan(MusicImporter::Files{{1, {Media("song.mp3"), ""}}}, false));
    EXPECT_EQ(0u, next.GetFilesScanned());
    database.AbortFullUpdate();
}

TEST_F(FileScannerTest, LibraryListParsesByExtensionAloneAndSkipsUnchangedFiles) {
    MakeMp3(Media("song.mp3"));
    WriteBytes(Media("tiny.mp3"), 100);
    WriteBytes(Media("lossless.alac"), 4000);
    ShareFolders({}, {});
    auto database = Open();

    // One entry for each outcome: too small to be real music, absent from disk, of a type without
    // a parser, and sound. None of them makes the scan as a whole fail.
    MusicImporter::Files files{{1, {Media("tiny.mp3"), ""}},
                               {2, {Media("gone.mp3"), ""}},
                               {3, {Media("lossless.alac"), ""}},
                               {4, {Media("song.mp3"), ""}}};
    TraceCapture trace;
    bool isNewEmpty = false;
    ASSERT_TRUE(database->BeginFullUpdate(true, false, false, isNewEmpty));
    {
        // Both assertions are expected once each, for the alac file, and only within this block.
        ExpectAssertion alac("xfile.fileType != FILETYPE_ALAC");
        ExpectAssertion unhandled("false");
        FileScanner scanner(database.get(), isNewEmpty);
        EXPECT_TRUE(scanner.Scan(files, false));
        EXPECT_EQ(1u, alac.Seen());
        EXPECT_EQ(1u, unhandled.Seen());
        // The tiny file was parsed (and refused by the parser or kept).
        EXPECT_TRUE(trace.Contains("Calling ParseMp3 <" + Media("tiny.mp3") + ">", 1));
        EXPECT_TRUE(trace.Contains("FileScanner::Scan(fileList): error calling stat() on file " + Media("gone.mp3") +
                                   ". Skipping it", 3));
        EXPECT_TRUE(trace.Contains("addFileTypeInfo: unhandled file type 7 for <" + Media("lossless.alac") + ">", 3));
    }
    ASSERT_TRUE(database->EndFullUpdate());
    // A file from a list belongs to root 0, has its full path as handle and an empty display path.
    EXPECT_EQ("0|" + Media("song.mp3") + "||song.mp3|5",
              Sql("select RootId, FileHandle, DisplayPath, DisplayName, FileType from XFILES where FileHandle like '%song.mp3'"));

    // A thousand unchanged files are looked up, never parsed again.
    MusicImporter::Files many;
    for (int i = 0; i < 1000; ++i) {
        const std::string path = Media("copy" + std::to_string(i) + ".mp3");
        Copy(Media("song.mp3"), path);
        many[i] = {path, ""};
    }
    // The first round must parse and the second must not, so the flag itself is the expected
    // value. The trace is cleared for each round, and unchanged files still count as scanned: 1000
    // both times.
    for (bool second : {false, true}) {
        trace.Clear();
        ASSERT_TRUE(database->BeginFullUpdate(true, false, false, isNewEmpty));
        FileScanner scanner(database.get(), isNewEmpty);
        EXPECT_TRUE(scanner.Scan(many, false));
        ASSERT_TRUE(database->EndFullUpdate());
        EXPECT_EQ(1000, Config().GetLastNumberOfFilesScanned());
        EXPECT_EQ(second, !trace.Contains("Calling Parse")) << second;
    }
    // Still one live record for each path after two rounds, neither doubled nor marked deleted.
    EXPECT_EQ("1000", Sql("select count(*) from XFILES where RevisionDeleted is null and FileHandle like '%copy%'"));
}

TEST_F(FileScannerTest, InvalidRootTypeFails) {
    ShareFolders({}, {});
    auto database = Open();
    bool isNewEmpty = false;
    ASSERT_TRUE(database->BeginFullUpdate(true, false, false, isNewEmpty));
    TraceCapture trace;
    FileScanner scanner(database.get(), isNewEmpty);
    // Neither the folder nor a root with id 1 was made; the scan fails with the message about the
    // type.
    EXPECT_FALSE(scanner.Scan(1, false, VekFilePath(Media("x")), ROOT_TYPE_UNKNOWN, "x", false));
    EXPECT_TRUE(trace.Contains("Invalid type 0 for root: abs:<" + Media("x") + "> - rel:<x>", 3));
    database->AbortFullUpdate();
}

}  // namespace
}  // namespace mediadb
