#include "HttpResults.h"
#include "HttpStreams.h"
#include "ServiceProcess.h"
#include "ThreadSyncHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <thread>

namespace {

size_t EntriesIn(const std::string& folder) {
    size_t count = 0;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                ++count;
        closedir(dir);
    }
    return count;
}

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

// The ring in memory and the ring in a file behave alike.
std::shared_ptr<HttpRingBuffer> MakeRing(bool inFile, const TempFolder& folder, size_t size) {
    return inFile ? HttpRingBuffer::InFile(folder.Path(), size) : std::make_shared<HttpRingBuffer>(size);
}

TEST(HttpRingBuffer, ReadsNeverWaitAndCloseEndsAfterTheRest) {
    TempFolder folder("halvane-ring");
    for (const bool inFile : {false, true}) {
        SCOPED_TRACE(inFile ? "in a file" : "in memory");
        const auto ring = MakeRing(inFile, folder, 8);
        ASSERT_TRUE(ring);
        char buffer[16];
        size_t got = 99;
        EXPECT_EQ(ring->Read(buffer, sizeof(buffer), got), HttpResult::kWouldBlock);
        EXPECT_EQ(got, 0u);
        // A reader that stays behind makes the writes wrap around the end.
        std::string expected;
        std::string read;
        for (const char* piece : {"abcde", "fghij", "klmno", "pqrst"}) {
            ASSERT_EQ(ring->WriteFully(piece, 5), HttpResult::kSuccess);
            expected += piece;
            ASSERT_EQ(ring->Read(buffer, 4, got), HttpResult::kSuccess);
            read.append(buffer, got);
        }
        ASSERT_EQ(ring->WriteFully("xyz", 3), HttpResult::kSuccess);
        expected += "xyz";
        ring->Close();
        EXPECT_EQ(ring->WriteFully("late", 4), HttpResult::kConnectionClosed);
        int rc;
        while ((rc = ring->Read(buffer, 3, got)) == HttpResult::kSuccess)
            read.append(buffer, got);
        EXPECT_EQ(rc, HttpResult::kEndOfStream);
        EXPECT_EQ(read, expected);
    }
    // The file has no name: nothing of it is left in the folder, then or later.
    EXPECT_EQ(EntriesIn(folder.Path()), 0u);
}

// A file ring far larger than the stream holds whatever a reader left
// unread, without a wait: a producer that must not wait on a paused player
// writes the whole of it. What it holds is only what it was given.
TEST(HttpRingBuffer, FileRingTakesAWholeStreamAheadOfAStoppedReader) {
    TempFolder folder("halvane-ring");
    const auto ring = HttpRingBuffer::InFile(folder.Path(), 64ull * 1024 * 1024);
    ASSERT_TRUE(ring);
    std::string stream(5 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < stream.size(); ++i)
        stream[i] = static_cast<char>(i * 131 + i / 4096);
    ASSERT_EQ(ring->WriteFully(stream.data(), stream.size()), HttpResult::kSuccess);
    ring->Close();
    EXPECT_FALSE(ring->IsWriterWaiting());
    HttpRingBufferBody body(ring);
    std::string read;
    std::string buffer(65536, '\0');
    size_t got = 0;
    int rc;
    while ((rc = body.Read(&buffer[0], buffer.size(), got)) == HttpResult::kSuccess)
        read.append(buffer.data(), got);
    EXPECT_EQ(rc, HttpResult::kEndOfStream);
    EXPECT_TRUE(read == stream);
}

TEST(HttpRingBuffer, FileRingNeedsAFolderAndASize) {
    TempFolder folder("halvane-ring");
    ASSERT_TRUE(WriteTextFile(folder.File("f"), "x"));
    EXPECT_FALSE(HttpRingBuffer::InFile(folder.File("f"), 1024));
    EXPECT_FALSE(HttpRingBuffer::InFile(folder.File("missing"), 1024));
    EXPECT_FALSE(HttpRingBuffer::InFile(folder.Path(), 0));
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
