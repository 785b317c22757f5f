// The ring's contiguous room and data through wrap-around, and its refusals.

#include "CircularBuffer.h"
#include "ExpectAssertion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Writes `text` through the contiguous free room, wrapping as needed.
void put(CircularBuffer& ring, const std::string& text) {
    // With 8 bytes of room and the free part starting at 6, "abcd" goes in as "ab" at the end and
    // "cd" at the front.
    size_t done = 0;
    while (done < text.size()) {
        const uint32_t room = ring.GetContiguousFreeBufferSize();
        // A full ring would give n = 0 and an endless loop. The assertion leaves only this helper;
        // the calling test goes on.
        ASSERT_GT(room, 0u);
        const uint32_t n = std::min<uint32_t>(room, text.size() - done);
        memcpy(ring.GetFreeBuffer(), text.data() + done, n);
        ring.Append(n);
        done += n;
    }
}

std::string take(CircularBuffer& ring, size_t count) {
    std::string out;
    // Ends early when the ring runs empty, so the result may be shorter than `count`.
    while (out.size() < count && !ring.IsEmpty()) {
        const uint32_t n = std::min<uint32_t>(ring.GetContiguousDataBufferSize(), count - out.size());
        out.append(reinterpret_cast<const char*>(ring.GetDataBuffer()), n);
        ring.Remove(n);
    }
    return out;
}

TEST(CircularBuffer, ContiguousSizesFollowStartAndDataSize) {
    // In {6, 4, 2, 4} the bytes lie at 6, 7, 0 and 1: two can be read in one piece, and positions
    // 2 to 5 are free. In {3, 2, 2, 3} the free room at the front does not count, as it does not
    // join positions 5 to 7.
    struct Case {
        uint32_t start, data, contiguousData, contiguousFree;
    } cases[] = {
        {0, 0, 0, 8}, {0, 8, 8, 0}, {3, 2, 2, 3}, {3, 5, 5, 3}, {6, 4, 2, 4}, {7, 1, 1, 7},
    };
    for (const Case& c : cases) {
        CircularBuffer ring(8);
        // Stored bytes keep the start where the taken ones left it.
        const uint32_t first = std::min(c.data, 8 - c.start);
        put(ring, std::string(c.start, 'x') + std::string(first, 'y'));
        take(ring, c.start);
        put(ring, std::string(c.data - first, 'y'));
        EXPECT_EQ(ring.GetDataSize(), c.data);
        EXPECT_EQ(ring.GetContiguousDataBufferSize(), c.contiguousData) << c.start << "/" << c.data;
        EXPECT_EQ(ring.GetContiguousFreeBufferSize(), c.contiguousFree) << c.start << "/" << c.data;
    }
}

TEST(CircularBuffer, BytesComeBackInOrderAcrossTheWrap) {
    CircularBuffer ring(7);
    std::string written, read;
    for (int round = 0; round < 20; ++round) {
        const std::string chunk = std::to_string(round * 37) + "ab";
        // Cut to the free room, so put cannot fail: with 5 bytes held, at most 2 more go in.
        const std::string fits = chunk.substr(0, 7 - ring.GetDataSize());
        put(ring, fits);
        written += fits;
        // Takes up to 3, 4 or 5 bytes in turn, so the wrap falls at changing places.
        read += take(ring, 3 + round % 3);
    }
    // Seven is the whole ring, so this empties it.
    read += take(ring, 7);
    EXPECT_EQ(written.substr(0, read.size()), read);
}

TEST(CircularBuffer, RefusesSizeZeroAndOvershoots) {
    {
        ExpectAssertion expected("bufferSize != 0");
        CircularBuffer ring(0);
        // After the assertion the ring still gets one byte of room.
        EXPECT_EQ(ring.GetBufferSize(), 1u);
        EXPECT_EQ(expected.Seen(), 1);
    }
    CircularBuffer ring(4);
    {
        ExpectAssertion expected("count <= GetContiguousFreeBufferSize()");
        // The count is cut to the room there is, so 5 fills the ring with 4. The removal below
        // relies on this full ring and is cut to 4 in the same way.
        ring.Append(5);
        EXPECT_EQ(ring.GetDataSize(), 4u);
    }
    {
        ExpectAssertion expected("count <= GetContiguousDataBufferSize()");
        ring.Remove(6);
        EXPECT_TRUE(ring.IsEmpty());
    }
}

}  // namespace
