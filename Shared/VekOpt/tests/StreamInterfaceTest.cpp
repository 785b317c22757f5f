#include "StreamInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

// A transfer of segments, read back as the transport delivers it: a read
// that reaches the end of a segment returns 51, an optional failure code
// replaces one given call, and every call's asked length is recorded.
class SegmentSource : public InputStreamInterface {
public:
    explicit SegmentSource(std::vector<std::string> segments) : _segments(segments.begin(), segments.end()) {}

    int RawRead(void* buffer, uint32_t length, uint32_t& count) override {
        asked.push_back(length);
        if (asked.size() == failAtCall) {
            count = kFailedCount;
            return failCode;
        }
        if (_segments.empty()) {
            count = 0;
            return 0;
        }
        std::string& segment = _segments.front();
        count = static_cast<uint32_t>(std::min<size_t>(length, segment.size()));
        std::memcpy(buffer, segment.data(), count);
        segment.erase(0, count);
        if (!segment.empty())
            return 0;
        _segments.pop_front();
        return 51;
    }

    std::vector<uint32_t> asked;
    size_t failAtCall = 0;
    int failCode = 7;

private:
    std::deque<std::string> _segments;
};

std::string Digits(size_t n, size_t from = 0) {
    std::string text;
    for (size_t i = from; i < from + n; ++i)
        text += static_cast<char>('0' + i % 10);
    return text;
}

// One Read, as (result, text delivered).
std::pair<int, std::string> ReadText(InputStreamInterface& stream, uint32_t length) {
    std::string buffer(length, '\0');
    uint32_t count = 0;
    const int result = stream.Read(&buffer[0], length, count);
    if (count == InputStreamInterface::kFailedCount)
        return {result, "<failed>"};
    return {result, buffer.substr(0, count)};
}

TEST(InputStreamInterface, ReadsAndPrefetchesAcrossSegments) {
    SegmentSource source({"0123456789", "abcdefghijklmnop", "XYZ"});
    using R = std::pair<int, std::string>;

    // The read-ahead meets the end of the first segment: the next Read stops
    // there with 51, and the one after goes to the source again.
    ASSERT_TRUE(source.Prefetch(20));
    EXPECT_EQ(source.asked, (std::vector<uint32_t>{20}));
    EXPECT_EQ(ReadText(source, 4), R(0, "0123"));
    EXPECT_EQ(ReadText(source, 20), R(51, "456789"));
    EXPECT_EQ(source.asked.size(), 1u);
    EXPECT_EQ(ReadText(source, 5), R(0, "abcde"));
    EXPECT_EQ(source.asked.back(), 5u);

    // A second read-ahead keeps the unread bytes and asks only for the rest.
    ASSERT_TRUE(source.Prefetch(4));
    EXPECT_EQ(source.asked.back(), 4u);
    EXPECT_EQ(ReadText(source, 2), R(0, "fg"));
    ASSERT_TRUE(source.Prefetch(6));
    EXPECT_EQ(source.asked.back(), 4u) << "6 wanted, 2 still buffered";
    ASSERT_TRUE(source.Prefetch(3)) << "enough buffered: no read";
    EXPECT_EQ(source.asked.size(), 4u);
    // Buffered bytes first, then the source for the rest, up to the segment end.
    EXPECT_EQ(ReadText(source, 100), R(51, "hijklmnop"));
    EXPECT_EQ(source.asked.back(), 94u);

    const size_t calls = source.asked.size();
    EXPECT_EQ(ReadText(source, 0), R(0, ""));
    EXPECT_EQ(source.asked.size(), calls) << "a read of nothing asks nothing";
    EXPECT_EQ(ReadText(source, 3), R(51, "XYZ"));
    EXPECT_EQ(ReadText(source, 3), R(0, "")) << "ended";
}

TEST(InputStreamInterface, FailedPrefetchFailsTheStream) {
    SegmentSource source({"0123456789"});
    source.failAtCall = 2;
    ASSERT_TRUE(source.Prefetch(4));
    EXPECT_FALSE(source.Prefetch(8));
    EXPECT_FALSE(source.Prefetch(1));
    EXPECT_EQ(ReadText(source, 4), std::make_pair(10, std::string("<failed>")));
    EXPECT_EQ(source.Skip(3), InputStreamInterface::kFailedCount);
    EXPECT_EQ(source.asked.size(), 2u) << "a failed stream never reads again";
}

TEST(InputStreamInterface, FailedReadPassesTheCodeAndKeepsTheStream) {
    SegmentSource source({"0123456789"});
    source.failAtCall = 2;
    source.failCode = 33;
    ASSERT_TRUE(source.Prefetch(3));
    std::string buffer(8, '\0');
    uint32_t count = 0;
    EXPECT_EQ(source.Read(&buffer[0], 8, count), 33);
    EXPECT_EQ(count, 3u) << "only the buffered part";
    EXPECT_EQ(buffer.substr(0, 3), "012");
    EXPECT_EQ(ReadText(source, 8), std::make_pair(51, std::string("3456789")));
}

TEST(InputStreamInterface, SkipInChunksAndStopsAtTheEnd) {
    const std::string big = Digits(200000);
    SegmentSource source({big.substr(0, 150007), big.substr(150007)});
    EXPECT_EQ(source.Skip(70000), 70000u);
    for (uint32_t asked : source.asked)
        EXPECT_LE(asked, 65536u);
    EXPECT_EQ(ReadText(source, 5), std::make_pair(0, Digits(5, 70000)));
    // Segment ends do not stop a skip; the end of the transfer does.
    EXPECT_EQ(source.Skip(1000000), 200000u - 70005u);
    EXPECT_EQ(source.Skip(10), 0u);
}

}  // namespace
