#include "FileServerTestSupport.h"

#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace {

using fileserver::Eventually;
using fileserver::FileServerTest;

// A process killed in the middle of a first scan leaves a database the next
// start opens and completes.
TEST_F(FileServerTest, AScanKilledHalfWayIsCompletedByTheNextStart) {
    MakeLibrary("music", 2000);
    Share({"music"});
    const pid_t child = fork();
    if (child == 0) {
        // Ends with the test, even when the test itself is stopped.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        FileServer server(Peer("alice", "Study"), VekFilePath(_folder.Path()), 30, 256);
        server.Startup(false);
        pause();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    // Until the child has made its file, a query could only fail.
    const bool halfWay = Eventually(
        [&] {
            std::string count;
            return sqltest::FileExists(File()) &&
                   RunProgram({"sqlite3", "-cmd", ".timeout 30000", File(), "select count(*) from XFILES"}, "",
                              &count) == 0 &&
                   std::atoll(count.c_str()) > 600;
        },
        600);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(halfWay);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_LT(std::stoll(Query("select count(*) from XFILES where IsFolder = 0")), 2000) << "killed before the end";

    EXPECT_EQ("ok", Sql("PRAGMA integrity_check"));
    TraceCapture trace;
    Start();
    ASSERT_TRUE(Eventually([&] { return trace.Contains("scanFiles(): **** Local file scan successful"); }, 900));
    Stop();
    EXPECT_EQ("2000|2000",
              Sql("select count(*), count(distinct FileHandle) from XFILES where RevisionDeleted is null and "
                  "IsFolder = 0"));
    EXPECT_EQ("0", Sql("select count(*) from XFILES where RevisionAdded > (select max(Revision) from REVISIONS)"))
        << "every record is in a closed revision";
}

}  // namespace
