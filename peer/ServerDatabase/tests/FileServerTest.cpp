/*
 * Runs a file server on generated folders of songs and checks what its thread leaves in the
 * database, the configuration and the trace. The longer tests make and share folders before Start,
 * then change shares or files while the server runs. Nothing tells the test that a cycle is over,
 * so it polls with Eventually: Live asks for an undeleted record, Published also for a closed
 * revision. The other tests check the wait interval and failed starts without a running server.
 */
#include "FileServerTestSupport.h"

#include "FileSystemChangeMonitor.h"
#include "TraceCapture.h"
#include "VekTrace.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sys/stat.h>

namespace {

using fileserver::Eventually;
using fileserver::FileServerTest;

TEST_F(FileServerTest, TheCycleFollowsTheSharedFoldersAndTheirChanges) {
    Folder("music");
    Folder("music/sub");
    Folder("more");
    Folder("third");
    Folder("fourth");
    MakeSong("music/a.mp3");
    MakeSong("more/b.mp3");
    MakeSong("third/c.mp3");
    MakeSong("fourth/d.mp3");
    Share({"music", "more"});

    // The status each folder scan starts with, read as it starts.
    TraceCapture trace;
    // The trace callback can run on the server's thread while the test goes on, so what it fills
    // is guarded.
    std::mutex mutex;
    std::vector<int> statuses;
    int unmonitoredScan = -1;  // the scan that finds the fourth folder
    const std::string fourth = "**** Scanning root <" + Media("fourth") + "> (addedRoot=1";
    // A scan traces its start before its roots, so when the fourth folder's line arrives, the last
    // status pushed is the running scan's: with three starts recorded the index is 2. The statuses
    // sit in the test's own vector and so outlast trace.Clear().
    trace.OnRecord([&](const TraceRecord& record) {
        std::lock_guard<std::mutex> lock(mutex);
        if (record.message == "**** Local file database scan starts")
            statuses.push_back(TheConfig->GetLastFileScanStatus());
        else if (record.message.rfind(fourth, 0) == 0)
            unmonitoredScan = static_cast<int>(statuses.size()) - 1;
    });
    const auto scans = [&] { return trace.Count("scanFiles(): **** Local file scan successful after"); };
    Start();
    ASSERT_TRUE(Eventually([&] { return scans() >= 1; })) << trace.Dump();
    EXPECT_TRUE(Published("a.mp3"));
    EXPECT_TRUE(Published("b.mp3"));
    EXPECT_EQ(ConfigManager::FileScan_FilesFound, Config().GetLastFileScanStatus());
    EXPECT_EQ(2, Config().GetFileCountEstimate(XMEDIA_TYPE_MUSIC));
    EXPECT_EQ(0, Config().GetFileCountEstimate(XMEDIA_TYPE_PHOTO));
    EXPECT_EQ(0, Config().GetCollectionCountEstimate(XMEDIA_TYPE_PHOTO));
    EXPECT_TRUE(trace.Contains("**** Scanning root <" + Media("music") + "> (addedRoot=1 type=1 newRoot=1"));

    // A song in a sub-folder: reported by the monitor, scanned, published.
    MakeSong("music/sub/new.mp3");
    ASSERT_TRUE(Eventually([&] { return Published("sub/new.mp3"); })) << trace.Dump();

    // A folder no longer shared: one revision deletes its files.
    const int64_t revision = std::stoll(Query("select max(Revision) from REVISIONS"));
    Share({"music"});
    Advance(6);
    ASSERT_TRUE(Eventually([&] { return !Live("b.mp3"); }));
    // Two deletions for one song: besides b.mp3, the folder "more" has a record of its own.
    EXPECT_EQ(std::to_string(revision + 1) + "|0|2",
              Query("select Revision, Additions, Deletions from REVISIONS where Revision > " + std::to_string(revision)));
    // The remaining root is still watched.
    MakeSong("music/sub/later.mp3");
    ASSERT_TRUE(Eventually([&] { return Published("sub/later.mp3"); }));

    // Shared again: its records come back without parsing.
    trace.Clear();
    Share({"music", "more"});
    Advance(6);
    ASSERT_TRUE(Eventually([&] { return Live("b.mp3"); }));
    EXPECT_TRUE(trace.Contains("**** Scanning root <" + Media("more") + "> (addedRoot=1 type=1 newRoot=0"));
    // Holds only because the trace was cleared: lines from the first scan, when b.mp3 was new,
    // must not count here.
    EXPECT_FALSE(trace.Contains("Calling ParseMp3 <" + Media("more/b.mp3") + ">"));

    // Never shared before: scanned with force.
    Share({"music", "more", "third"});
    Advance(6);
    ASSERT_TRUE(Eventually([&] { return Live("c.mp3"); }));
    EXPECT_TRUE(trace.Contains("**** Scanning root <" + Media("third") + "> (addedRoot=1 type=1 newRoot=1"));

    // Without monitoring a later folder scan says so.
    FileSystemChangeMonitor::SetWatchLimitForTest(1);
    Share({"music", "more", "third", "fourth"});
    Advance(6);
    ASSERT_TRUE(Eventually([&] { return Published("d.mp3"); }));
    // Stop must come before the lock. The callback takes the same mutex, so holding it while
    // waiting for the server's thread could block both.
    Stop();
    std::lock_guard<std::mutex> lock(mutex);
    // Still -1 if the fourth folder was never scanned, and 0 would be the first scan. The check
    // also keeps the index below valid.
    ASSERT_GE(unmonitoredScan, 1);
    EXPECT_EQ(ConfigManager::FileScan_scanStartedWithoutMonitoring, statuses[unmonitoredScan]);
    for (int i = 0; i < unmonitoredScan; ++i)
        EXPECT_EQ(ConfigManager::FileScan_initialScanStarted, statuses[i]) << i << ": the first and monitored scans";
}

TEST_F(FileServerTest, ASongAddedAsAnotherFolderStopsBeingSharedIsPublished) {
    Folder("music");
    Folder("more");
    MakeSong("music/a.mp3");
    MakeSong("more/b.mp3");
    Share({"music", "more"});
    TraceCapture trace;
    Start();
    ASSERT_TRUE(Eventually([&] { return trace.Contains("scanFiles(): **** Local file scan successful after"); }));

    // The monitor holds the new song's change back for a few seconds; the
    // folder step that removes "more" runs before it is reported, and
    // replaces the watches.
    MakeSong("music/new.mp3");
    Share({"music"});
    Advance(6);
    // The deletion of b.mp3 shows that the folder step has run, so the wait for new.mp3 covers the
    // time after the watches were replaced.
    ASSERT_TRUE(Eventually([&] { return !Live("b.mp3"); }));
    EXPECT_TRUE(Eventually([&] { return Published("new.mp3"); })) << trace.Dump();
}

// With 30 preferred, the wait follows the rescan interval: 100 gives 5, 30 gives 1, and 19 still
// gives 1, not 0. A preferred 60 or 3600 is expected back unchanged.
TEST(FileServerWait, TheBuiltInIntervalWakesTheCycleOften) {
    const struct {
        unsigned preferred, rescan;
        long seconds;
    } cases[] = {{30, 30, 1}, {30, 19, 1}, {30, 100, 5}, {3600, 30, 3600}, {3600, 3600, 3600}, {60, 30, 60},
                 {0, 30, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(c.seconds, FileServer::CycleWaitSeconds(c.preferred, c.rescan)) << c.preferred << "/" << c.rescan;
}

// The 2000 songs keep the scan busy long enough for the request to arrive in the middle of it.
TEST_F(FileServerTest, AShutdownDuringAScanEndsItWithinOneFileAndClosesNoRevision) {
    MakeLibrary("music", 2000);
    Share({"music"});
    TraceCapture trace;
    const std::string marker = "test: shutdown requested";
    // Large revisions: any closed revision would be the aborted update's.
    Start(100000);
    ASSERT_TRUE(Eventually([&] { return trace.Count("Processing file(") > 0; }));
    _server->Shutdown();
    // The marker goes into the same trace as the scan's lines, so its position separates files
    // begun before the request from those begun after.
    VEK_INFO("%s", marker.c_str());
    _server->WaitShutdownCompletion();

    size_t afterRequest = 0;
    bool requested = false;
    for (const TraceRecord& record : trace.Records()) {
        if (record.message == marker)
            requested = true;
        else if (requested && record.message.rfind("Processing file(", 0) == 0)
            ++afterRequest;
    }
    // One file is allowed, as the scan may have been past its last look at the request when that
    // came.
    EXPECT_LE(afterRequest, 1u);
    EXPECT_FALSE(trace.Contains("scanFiles(): **** Local file scan successful"));
    EXPECT_EQ("0", Sql("select count(*) from REVISIONS"));
    EXPECT_EQ(1u, _server->GetDatabase().GetCurrentRevision());
}

// A directory under the database's name makes the open fail. The folder is new in each round, so
// the first round's obstacle does not affect the second.
TEST_F(FileServerTest, InitializeFailsWhenAFileCannotBeOpened) {
    for (const char* name : {FileDatabase::kFileName, PhotoCacheDatabase::kFileName}) {
        SCOPED_TRACE(name);
        sqltest::TempFolder folder;
        ASSERT_EQ(0, mkdir(folder.File(name).c_str(), 0700));
        TraceCapture trace;
        // The pool's own complaint about a file it cannot open.
        ExpectAssertion unopened("false");
        FileServer server(Peer("alice", "Study"), VekFilePath(folder.Path()), 30, 256);
        EXPECT_FALSE(server.Startup(false));
        EXPECT_FALSE(server.IsInitialized());
        // A photo cache that cannot be opened still lets the "done" line appear, though Startup
        // fails; a file database that cannot be opened does not.
        EXPECT_EQ(std::string(name) == PhotoCacheDatabase::kFileName,
                  trace.Contains("FileServer::Initialize() done", 1));
    }
}

TEST(FileServerStart, AnEmptyDatabaseFolderEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process, and the pattern is matched against what that process
    // writes to stderr, hence the callback that copies the trace there. The constructor alone must
    // end the process; Startup is not called.
    EXPECT_EXIT(
        {
            TraceCapture trace;
            trace.OnRecord([](const TraceRecord& record) { fprintf(stderr, "%s\n", record.message.c_str()); });
            FileServer server(Peer("alice", "Study"), VekFilePath(), 30, 256);
        },
        ::testing::ExitedWithCode(255), "FAILURE: DatabaseFolder needs to be specified");
}

}  // namespace
