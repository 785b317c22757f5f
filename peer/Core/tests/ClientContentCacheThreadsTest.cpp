// The content cache's own thread storing and cleaning while friend-link
// threads queue writes, and a process killed in the middle of its writes.
#include "ClientContentCacheTestSupport.h"
#include "VekClock.h"

#include <atomic>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace contentcachetest;

namespace {

constexpr int32_t kDay = 86400;

}  // namespace

// The clock runs ahead by days while four writers queue, so the thread's
// idle turns find old data to clean in the middle of the writes.
TEST_F(ContentCacheTest, WritersAndTheCleanupShareTheFile) {
    Open(1);
    ASSERT_TRUE(_cache->Startup(false));
    std::atomic<bool> writing{true};
    std::thread clock([this, &writing] {
        for (int32_t day = 1; day <= 2000 && writing.load(); ++day) {
            TheTestClock().PinWall(_now + day * kDay);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> writers;
    for (uint32_t w = 0; w < 4; ++w) {
        writers.emplace_back([this, w] {
            for (uint32_t block = 0; block < 40; ++block) {
                _cache->queueOrDropWriteRequest(Raw(70 + w, block * 4096, 4096, 40 * 4096));
                _cache->queueOrDropWriteRequest(Transcoded(80 + w * 10 + block / 8, block % 8 * 4096, 4096));
                if (block % 8 == 7)
                    _cache->queueOrDropWriteRequest(
                        Transcoded(80 + w * 10 + block / 8, 0, 8 * 4096, CACHE_WRITE_REQUEST_CLOSE));
                _cache->GetCacheKBytes(XMEDIA_TYPE_MUSIC);
            }
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    writing = false;
    clock.join();
    _cache->Shutdown();
    EXPECT_TRUE(_cache->WaitShutdownCompletion());
    Drain();
    EXPECT_EQ(Sql("pragma integrity_check"), "ok");
    // Whatever the cleanup took, every raw file still starts at byte 0.
    EXPECT_EQ(Sql("select count(*) from (select RemoteId from SEGMENTS group by RemoteId having min(Offset) != 0)"),
              "0");
    EXPECT_EQ(Sql("select count(*) from TFSEGMENTS where FileSize = -1"), "0");
    // And it goes on from where the thread left it. How far the thread got
    // depends on how often it ran: it may have left a sequence in the middle,
    // at rules for a higher usage than what is left. A step that deletes
    // nothing ends that sequence; the cleanup is over once a new sequence
    // deletes nothing either.
    TheTestClock().PinWall(_now + 4000 * kDay);
    int steps = 0;
    for (int idle = 0; idle < 2; idle = _cache->RunCleanupStep(XMEDIA_TYPE_MUSIC) ? 0 : idle + 1)
        ASSERT_LT(++steps, 100);
    // Only the first segment of each raw file is left.
    EXPECT_EQ(_cache->GetCacheKBytes(XMEDIA_TYPE_MUSIC), 16u);
    EXPECT_EQ(Sql("select count(*) from TFSEGMENTS"), "0");
}

// A process killed while it stores a transfer leaves a file the next start
// opens, without the rows of the transfer it never confirmed.
TEST_F(ContentCacheTest, AKilledWriterLeavesAFileTheNextStartCleans) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(ready[0]);
        ClientContentCache cache(_manager, _owner, VekFilePath(_folder.Path()), 256);
        if (!cache.Initialize())
            _exit(1);
        auto store = [&cache](std::unique_ptr<CacheWriteRequest> request) {
            cache.queueOrDropWriteRequest(std::move(request));
            while (cache.processNextCacheWriteRequestInQueue()) {
            }
        };
        store(Transcoded(90, 0, 4096));
        store(Transcoded(90, 0, 4096, CACHE_WRITE_REQUEST_CLOSE));
        // Bounded, should the parent never kill it.
        for (uint32_t block = 0; block < 4000; ++block) {
            store(Raw(91, block * 4096, 4096, 4000 * 4096));
            store(Transcoded(92, block * 4096, 4096));
            if (block == 8 && write(ready[1], "x", 1) != 1)
                _exit(1);
        }
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    const bool signalled = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(signalled);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    EXPECT_NE(Sql("select count(*) from TFSEGMENTS where RemoteId = 92 and FileSize = -1"), "0");
    Open();
    EXPECT_EQ(Sql("pragma integrity_check"), "ok");
    EXPECT_EQ(Sql("select count(*) from TFSEGMENTS where FileSize = -1"), "0");
    EXPECT_EQ(Sql("select count(*) || ' ' || max(FileSize) from TFSEGMENTS where RemoteId = 90"), "1 4096");
    EXPECT_EQ(Sql("select min(Offset) from SEGMENTS where RemoteId = 91"), "0");
}
