#include "HttpResults.h"
#include "HttpStreams.h"
#include "ServiceProcess.h"
#include "ThreadSyncHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

std::string ReadAll(HttpBody& body) {
    std::string all;
    char buffer[7];
    size_t got = 0;
    int rc;
    while ((rc = body.Read(buffer, sizeof(buffer), got)) == HttpResult::kSuccess)
        all.append(buffer, got);
    EXPECT_EQ(rc, HttpResult::kEndOfStream);
    return all;
}

TEST(HttpBodies, MemoryAndFileRanges) {
    HttpMemoryBody memory("hello, world");
    EXPECT_EQ(memory.Length(), 12);
    EXPECT_EQ(ReadAll(memory), "hello, world");

    TempFolder folder("halvane-http");
    ASSERT_TRUE(WriteTextFile(folder.File("f"), "0123456789"));
    struct Case {
        uint64_t offset;
        int64_t length;
        const char* bytes;
    } cases[] = {{0, -1, "0123456789"}, {3, 4, "3456"}, {8, 100, "89"}, {10, -1, ""}};
    for (const Case& c : cases) {
        auto body = HttpFileBody::Open(folder.File("f"), c.offset, c.length);
        ASSERT_TRUE(body) << c.offset;
        EXPECT_EQ(body->Length(), static_cast<int64_t>(strlen(c.bytes)));
        EXPECT_EQ(ReadAll(*body), c.bytes);
    }
    EXPECT_FALSE(HttpFileBody::Open(folder.File("f"), 11));
    EXPECT_FALSE(HttpFileBody::Open(folder.File("missing")));
    EXPECT_FALSE(HttpFileBody::Open(folder.Path()));
}

TEST(HttpRingBuffer, ReadsNeverWaitAndCloseEndsAfterTheRest) {
    HttpRingBuffer ring(8);
    char buffer[16];
    size_t got = 99;
    EXPECT_EQ(ring.Read(buffer, sizeof(buffer), got), HttpResult::kWouldBlock);
    EXPECT_EQ(got, 0u);
    // Wraps around the end of the ring.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(ring.WriteFully("abcde", 5), HttpResult::kSuccess);
        ASSERT_EQ(ring.Read(buffer, sizeof(buffer), got), HttpResult::kSuccess);
        EXPECT_EQ(std::string(buffer, got), "abcde");
    }
    ASSERT_EQ(ring.WriteFully("xyz", 3), HttpResult::kSuccess);
    ring.Close();
    EXPECT_EQ(ring.WriteFully("late", 4), HttpResult::kConnectionClosed);
    ASSERT_EQ(ring.Read(buffer, sizeof(buffer), got), HttpResult::kSuccess);
    EXPECT_EQ(std::string(buffer, got), "xyz");
    EXPECT_EQ(ring.Read(buffer, sizeof(buffer), got), HttpResult::kEndOfStream);
}

// A writer offering far more than a stalled reader takes is held once the
// ring is full, and has written no more than was read plus the ring's size;
// when the connection goes, the waiting write fails.
TEST(HttpRingBuffer, FullRingHoldsTheWriterUntilTheReaderGoes) {
    auto ring = std::make_shared<HttpRingBuffer>();
    ASSERT_EQ(ring->Capacity(), 32768u);
    std::atomic<uint64_t> written{0};
    std::atomic<int> result{1};
    std::thread writer([&] {
        const std::string block(4096, 'w');
        const uint64_t offer = 50ull * 1024 * 1024;
        int rc = HttpResult::kSuccess;
        for (uint64_t sent = 0; sent < offer && rc == HttpResult::kSuccess; sent += block.size()) {
            rc = ring->WriteFully(block.data(), block.size());
            if (rc == HttpResult::kSuccess)
                written += block.size();
        }
        result = rc;
    });
    // The reader takes 100000 bytes, then stops.
    uint64_t read = 0;
    char buffer[4096];
    while (read < 100000) {
        size_t got = 0;
        const int rc = ring->Read(buffer, std::min<uint64_t>(sizeof(buffer), 100000 - read), got);
        if (rc == HttpResult::kWouldBlock)
            ring->WaitReadable();
        else
            read += got;
    }
    ASSERT_TRUE(WaitUntil([&] { return ring->IsWriterWaiting(); }, std::chrono::seconds(60)));
    EXPECT_LE(written.load(), read + ring->Capacity());
    EXPECT_EQ(result.load(), 1);
    HttpRingBufferBody body(ring);
    body.Abort();
    writer.join();
    EXPECT_EQ(result.load(), HttpResult::kConnectionClosed);
    EXPECT_LE(written.load(), read + ring->Capacity());
}

}  // namespace
