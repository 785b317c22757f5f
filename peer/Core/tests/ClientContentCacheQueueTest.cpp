#include "ClientContentCacheTestSupport.h"

#include <functional>
#include <thread>
#include <vector>

using namespace contentcachetest;

namespace {

// Fills the queue with raw bytes up to its limit.
void FillQueue(ClientContentCache& cache) {
    for (uint32_t i = 0; i < 10; ++i)
        ASSERT_TRUE(cache.queueOrDropWriteRequest(Raw(100 + i, 0, kMiB)));
    ASSERT_EQ(cache.GetWriteQueueByteSize(), ClientContentCache::kWriteQueueByteLimit);
}

}  // namespace

TEST_F(ContentCacheTest, ALargeTranscodedTransferIsConfirmedAndCounted) {
    Open();
    constexpr uint32_t kBlock = 256 * 1024;
    constexpr uint32_t kTotal = 12 * kMiB;
    for (uint32_t offset = 0; offset < kTotal; offset += kBlock)
        ASSERT_TRUE(Store(Transcoded(41, offset, kBlock)));
    ASSERT_TRUE(Store(Transcoded(41, 0, kTotal, CACHE_WRITE_REQUEST_CLOSE)));
    EXPECT_EQ(Sql("select count(*) || ' ' || min(FileSize) || ' ' || max(FileSize) from TFSEGMENTS"),
              "48 12582912 12582912");
    EXPECT_EQ(_cache->GetCacheKBytes(XMEDIA_TYPE_MUSIC), 12u * 1024);
}

// Ends of transfers carry no bytes: a queue full of data still takes them.
TEST_F(ContentCacheTest, AFullQueueStillTakesClosesAndAborts) {
    Open();
    FillQueue(*_cache);
    EXPECT_FALSE(_cache->queueOrDropWriteRequest(Raw(200, 0, 1)));
    EXPECT_EQ(_cache->GetWriteQueueLength(), 10u);
    EXPECT_TRUE(_cache->queueOrDropWriteRequest(Transcoded(41, 0, 20 * kMiB, CACHE_WRITE_REQUEST_CLOSE)));
    EXPECT_TRUE(_cache->queueOrDropWriteRequest(Transcoded(42, 0, 0, CACHE_WRITE_REQUEST_ABORT)));
    EXPECT_TRUE(_cache->queueOrDropWriteRequest(Photo(43, 0, 5000, CACHE_WRITE_REQUEST_CLOSE)));
    EXPECT_TRUE(_cache->queueOrDropWriteRequest(Photo(44, 0, 0, CACHE_WRITE_REQUEST_ABORT)));
    EXPECT_EQ(_cache->GetWriteQueueLength(), 14u);
    EXPECT_EQ(_cache->GetWriteQueueByteSize(), ClientContentCache::kWriteQueueByteLimit);
    Drain();
    EXPECT_EQ(_cache->GetWriteQueueByteSize(), 0u);
    EXPECT_EQ(Sql("select count(*) from SEGMENTS"), "10");
}

// A transfer the queue refuses is ended by an abort, so none of its rows stay
// unconfirmed; a raw write needs none.
TEST_F(ContentCacheTest, ARefusedTransferBlockIsFollowedByItsAbort) {
    struct Case {
        const char* table;
        std::function<std::unique_ptr<CacheWriteRequest>(uint32_t offset, uint32_t size)> make;
    };
    const std::vector<Case> cases = {
        {"TFSEGMENTS", [](uint32_t offset, uint32_t size) { return Transcoded(51, offset, size); }},
        {"PHOTOCACHE",
         [](uint32_t offset, uint32_t size) {
             return Photo(51, offset, size, CACHE_WRITE_REQUEST_INSERT, static_cast<uint32_t>(-1));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        Open();
        ASSERT_TRUE(Store(c.make(0, 4096)));
        FillQueue(*_cache);
        EXPECT_FALSE(_cache->queueOrDropWriteRequest(c.make(4096, 4096)));
        EXPECT_EQ(_cache->GetWriteQueueLength(), 11u);
        EXPECT_EQ(Sql(std::string("select count(*) from ") + c.table), "1");
        Drain();
        EXPECT_EQ(Sql(std::string("select count(*) from ") + c.table), "0");
        EXPECT_EQ(_cache->GetCacheKBytes(XMEDIA_TYPE_PHOTO), 0u);
    }
    FillQueue(*_cache);
    EXPECT_FALSE(_cache->queueOrDropWriteRequest(Raw(52, 0, 1)));
    EXPECT_EQ(_cache->GetWriteQueueLength(), 10u);
}

// The stored bytes of a raw file are the sum of its segments: a gap keeps
// them below the file's size while the end of the last segment still reaches it.
TEST_F(ContentCacheTest, ARawFileWithAGapMeasuresBelowItsSize) {
    Open();
    for (uint32_t offset = 0; offset < 3000; offset += 1000)
        Store(Raw(61, offset, 1000, 3000));
    RawMusicCacheWriteRequest probe(CACHE_WRITE_REQUEST_INSERT, 1, kPeer, 61, 3000, 0, 0, nullptr);
    EXPECT_EQ(Sql(probe.GetSqlFileSize()->Text()), "3000");
    Sql("delete from SEGMENTS where Offset = 1000");
    EXPECT_EQ(Sql(probe.GetSqlFileSize()->Text()), "2000");
    EXPECT_EQ(Sql(probe.GetSqlEndOffset()->Text()), "3000");
}

// Writers on several threads while the cache's own thread stores.
TEST_F(ContentCacheTest, ConcurrentWritersLeaveASoundFile) {
    Open();
    ASSERT_TRUE(_cache->Startup(false));
    std::vector<std::thread> writers;
    for (uint32_t w = 0; w < 4; ++w) {
        writers.emplace_back([this, w] {
            for (uint32_t block = 0; block < 20; ++block) {
                _cache->queueOrDropWriteRequest(Raw(70 + w, block * 4096, 4096));
                _cache->queueOrDropWriteRequest(Transcoded(80 + w, block * 4096, 4096));
                _cache->GetCacheKBytes(XMEDIA_TYPE_MUSIC);
            }
            _cache->queueOrDropWriteRequest(Transcoded(80 + w, 0, 20 * 4096, CACHE_WRITE_REQUEST_CLOSE));
            _cache->UpdatePeerDatabaseSignature(kPeer, 9);
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    _cache->Shutdown();
    EXPECT_TRUE(_cache->WaitShutdownCompletion());
    Drain();  // what the thread left when it stopped
    EXPECT_EQ(Sql("pragma integrity_check"), "ok");
    EXPECT_EQ(Sql("select count(*) from SEGMENTS"), "80");
    EXPECT_EQ(Sql("select count(*) from TFSEGMENTS where FileSize = 81920"), "80");
}
