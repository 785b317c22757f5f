#include "FileSystemChangeMonitor.h"

#include "ServiceProcess.h"
#include "TraceCapture.h"
#include "VekTrace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <sys/stat.h>

namespace {

// Polls the monitor until `directory` is in a delta (a functional wait with a
// generous bound, not a measure of speed); every delta taken is collected.
bool WaitForChange(FileSystemChangeMonitor& monitor, const std::string& directory,
                   std::vector<VekFilePath>& collected) {
    for (int i = 0; i < 200; ++i) {
        std::vector<VekFilePath> delta;
        if (!monitor.GetChangedDirectoriesDelta(delta))
            return false;
        collected.insert(collected.end(), delta.begin(), delta.end());
        if (std::find(collected.begin(), collected.end(), VekFilePath(directory)) != collected.end())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class FileSystemChangeMonitorTest : public ::testing::Test {
protected:
    ~FileSystemChangeMonitorTest() override { FileSystemChangeMonitor::SetWatchLimitForTest(0); }
    TempFolder _folder{"halvane-monitor"};
    FileSystemChangeMonitor _monitor;
};

TEST_F(FileSystemChangeMonitorTest, ReportsTheDirectoryOfAFileInAFolderCreatedLater) {
    TraceCapture trace;
    _monitor.ResetDirectories({VekFilePath(_folder.Path())});
    ASSERT_TRUE(_monitor.isMonitoringAvailable());
    const std::string deep = _folder.File("a/b/c");
    ASSERT_EQ(0, mkdir(_folder.File("a").c_str(), 0700));
    ASSERT_EQ(0, mkdir(_folder.File("a/b").c_str(), 0700));
    ASSERT_EQ(0, mkdir(deep.c_str(), 0700));
    ASSERT_TRUE(WriteTextFile(deep + "/song.mp3", "x"));
    std::vector<VekFilePath> collected;
    ASSERT_TRUE(WaitForChange(_monitor, deep, collected));
    EXPECT_TRUE(trace.Contains("FileSystemChangeMonitor::Callback(): modified directory " + deep,
                               VekTrace::kInfo));

    // The new folder is watched itself: a later change in it is reported.
    collected.clear();
    ASSERT_TRUE(WriteTextFile(deep + "/other.mp3", "y"));
    EXPECT_TRUE(WaitForChange(_monitor, deep, collected));
}

TEST_F(FileSystemChangeMonitorTest, AFolderMovedAwayIsNoLongerReported) {
    ASSERT_EQ(0, mkdir(_folder.File("a").c_str(), 0700));
    ASSERT_EQ(0, mkdir(_folder.File("a/b").c_str(), 0700));
    _monitor.ResetDirectories({VekFilePath(_folder.Path())});
    TempFolder outside("halvane-moved");
    ASSERT_EQ(0, rename(_folder.File("a/b").c_str(), outside.File("b").c_str()));
    ASSERT_TRUE(WriteTextFile(outside.File("b/song.mp3"), "x"));
    // The marker's change is reported with or after the one above.
    ASSERT_EQ(0, mkdir(_folder.File("marker").c_str(), 0700));
    std::vector<VekFilePath> collected;
    ASSERT_TRUE(WaitForChange(_monitor, _folder.File("marker"), collected));
    ASSERT_TRUE(WaitForChange(_monitor, _folder.File("a"), collected));
    EXPECT_EQ(0, std::count(collected.begin(), collected.end(), VekFilePath(_folder.File("a/b"))));
}

TEST_F(FileSystemChangeMonitorTest, TwoChangesInOneDirectoryAreListedOnce) {
    ASSERT_EQ(0, mkdir(_folder.File("music").c_str(), 0700));
    _monitor.ResetDirectories({VekFilePath(_folder.Path())});
    ASSERT_TRUE(WriteTextFile(_folder.File("music/one.mp3"), "1"));
    ASSERT_TRUE(WriteTextFile(_folder.File("music/two.mp3"), "2"));
    std::vector<VekFilePath> collected;
    ASSERT_TRUE(WaitForChange(_monitor, _folder.File("music"), collected));
    EXPECT_EQ(1, std::count(collected.begin(), collected.end(), VekFilePath(_folder.File("music"))));
}

TEST_F(FileSystemChangeMonitorTest, ResetStartsWithAnEmptyDeltaAndDiscardsWhatWasNotTaken) {
    _monitor.ResetDirectories({VekFilePath(_folder.Path())});
    std::vector<VekFilePath> delta{VekFilePath("/stale")};
    EXPECT_TRUE(_monitor.GetChangedDirectoriesDelta(delta));
    EXPECT_TRUE(delta.empty());

    // A change is collected, then a reset drops it. A second folder marks
    // when the collected change has certainly been reported.
    ASSERT_EQ(0, mkdir(_folder.File("seen").c_str(), 0700));
    std::vector<VekFilePath> collected;
    ASSERT_TRUE(WaitForChange(_monitor, _folder.Path(), collected));
    ASSERT_TRUE(WriteTextFile(_folder.File("seen/file"), "1"));
    // Wait without taking: a second monitor over the same folder tells when
    // the change has had time to be reported by the first.
    FileSystemChangeMonitor witness;
    witness.ResetDirectories({VekFilePath(_folder.File("seen"))});
    ASSERT_TRUE(WriteTextFile(_folder.File("seen/file2"), "2"));
    std::vector<VekFilePath> witnessed;
    ASSERT_TRUE(WaitForChange(witness, _folder.File("seen"), witnessed));
    _monitor.ResetDirectories({VekFilePath(_folder.Path())});
    EXPECT_TRUE(_monitor.GetChangedDirectoriesDelta(delta));
    EXPECT_TRUE(delta.empty());
}

TEST_F(FileSystemChangeMonitorTest, UnavailableCases) {
    std::vector<VekFilePath> delta{VekFilePath("/stale")};
    // Never started.
    EXPECT_FALSE(_monitor.isMonitoringAvailable());
    EXPECT_FALSE(_monitor.GetChangedDirectoriesDelta(delta));
    EXPECT_TRUE(delta.empty());

    // An empty list stops a running monitor.
    _monitor.ResetDirectories({VekFilePath(_folder.Path())});
    ASSERT_TRUE(_monitor.isMonitoringAvailable());
    _monitor.ResetDirectories({});
    EXPECT_FALSE(_monitor.isMonitoringAvailable());
    EXPECT_FALSE(_monitor.GetChangedDirectoriesDelta(delta));

    // More directories than watches.
    for (const char* name : {"a", "a/b", "c"})
        ASSERT_EQ(0, mkdir(_folder.File(name).c_str(), 0700));
    FileSystemChangeMonitor::SetWatchLimitForTest(3);
    TraceCapture trace;
    _monitor.ResetDirectories({VekFilePath(_folder.Path())});
    EXPECT_FALSE(_monitor.isMonitoringAvailable());
    EXPECT_FALSE(_monitor.GetChangedDirectoriesDelta(delta));
    EXPECT_TRUE(trace.Contains("monitoring stops", 3));

    // Enough for the tree, then a folder beyond the limit appears.
    FileSystemChangeMonitor::SetWatchLimitForTest(4);
    _monitor.ResetDirectories({VekFilePath(_folder.Path())});
    ASSERT_TRUE(_monitor.isMonitoringAvailable());
    ASSERT_EQ(0, mkdir(_folder.File("d").c_str(), 0700));
    for (int i = 0; i < 200 && _monitor.isMonitoringAvailable(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(_monitor.isMonitoringAvailable());
}

TEST_F(FileSystemChangeMonitorTest, StopsRightAfterStartAndOnDestruction) {
    // A reset that follows the start at once still ends the thread.
    for (int i = 0; i < 20; ++i) {
        FileSystemChangeMonitor monitor;
        monitor.ResetDirectories({VekFilePath(_folder.Path())});
        monitor.ResetDirectories({VekFilePath(_folder.Path())});
    }
    SUCCEED();
}

}  // namespace
