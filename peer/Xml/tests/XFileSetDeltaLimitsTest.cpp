// What one received catalogue delta may cost: documents of tiny empty items
// that would build records by the million fail, within a bounded peak of
// memory, while a delta far larger than the catalogue ever sends still reads.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "XmlMediaTestSupport.h"

namespace {

using xmltest::Deserialize;

constexpr long kPeakLimitKiB = 512 * 1024;

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long StatusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

struct ChildRead {
    bool done = false;  // the child reported
    bool read = false;  // the delta was read
    long startKiB = 0;  // resident memory when the read began
    long peakKiB = 0;   // the highest resident memory by its end
    long files = 0;     // the files of the delta read
};

// Reads the bytes as a delta in a child process, whose memory high-water mark
// starts at what it holds when forked, so the read's own peak is measured.
ChildRead ReadInChild(const std::string& bytes) {
    ChildRead result;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        ADD_FAILURE() << "pipe";
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        long report[4] = {StatusKiB("VmRSS"), 0, 0, 0};
        XFileSetDelta* delta = nullptr;
        report[1] = XmlAllocateAndDeserialize(bytes.data(), bytes.size(), &delta, 0) ? 1 : 0;
        if (delta != nullptr && delta->addedFiles)
            report[3] = static_cast<long>(delta->addedFiles->size());
        delete delta;
        report[2] = StatusKiB("VmHWM");
        const bool written = write(pipeFds[1], report, sizeof report) == sizeof report;
        _exit(written ? 0 : 1);
    }
    close(pipeFds[1]);
    long report[4] = {0, 0, 0, 0};
    const bool got = pid > 0 && read(pipeFds[0], report, sizeof report) == sizeof report;
    close(pipeFds[0]);
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    EXPECT_TRUE(got && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    result.done = got;
    result.startKiB = report[0];
    result.read = report[1] != 0;
    result.peakKiB = report[2];
    result.files = report[3];
    return result;
}

// Resident bytes per byte the program touches, in this build: 1 in a plain
// build, several under a sanitizer that keeps shadow memory and metadata for
// every byte of the program's (ThreadSanitizer), which the read's peak holds
// as well. Measured in a child process of its own, as the read is, over a
// heap block written whole as records are.
double ResidentPerTouchedByte() {
    constexpr size_t kBlock = size_t{64} << 20;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        ADD_FAILURE() << "pipe";
        return 1.0;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        long report[2] = {StatusKiB("VmRSS"), 0};
        {
            auto block = std::make_unique<volatile char[]>(kBlock);
            for (size_t i = 0; i < kBlock; i += sizeof(long))
                block[i] = static_cast<char>(i);
            report[1] = StatusKiB("VmRSS");
        }
        const bool written = write(pipeFds[1], report, sizeof report) == sizeof report;
        _exit(written ? 0 : 1);
    }
    close(pipeFds[1]);
    long report[2] = {0, 0};
    const bool got = pid > 0 && read(pipeFds[0], report, sizeof report) == sizeof report;
    close(pipeFds[0]);
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    EXPECT_TRUE(got && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const double perByte = got ? static_cast<double>(report[1] - report[0]) * 1024 / kBlock : 1.0;
    // Never below 1: a page the block reused cannot make the bound looser.
    return std::max(perByte, 1.0);
}

// The gzip member of a document compressed as hard as zlib can, as a sender
// who wants the most document per byte of message would.
std::string CompressedHard(const std::string& document) {
    std::string member("\x1F\x8B\x08\0\0\0\0\0\0\xFF", 10);
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    member.resize(10 + deflateBound(&stream, document.size()));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(document.data()));
    stream.avail_in = static_cast<uInt>(document.size());
    stream.next_out = reinterpret_cast<Bytef*>(&member[10]);
    stream.avail_out = static_cast<uInt>(member.size() - 10);
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    member.resize(10 + stream.total_out);
    deflateEnd(&stream);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(document.data()),
                            static_cast<uInt>(document.size()));
    for (uLong value : {crc, static_cast<uLong>(document.size())}) {
        for (int i = 0; i < 4; ++i)
            member += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return member;
}

// A delta document holding `item` over and over, about `size` bytes in all.
std::string RepeatedItems(const std::string& item, size_t size) {
    const std::string head = xmltest::Message("XFileSetDelta", "");
    const std::string tail = "</XFileSetDelta>";
    const size_t room = size - head.size();
    std::string items = item;
    while (items.size() * 2 <= room)
        items += items;
    items.append(items, 0, (room - items.size()) / item.size() * item.size());
    return head.substr(0, head.size() - tail.size()) + items + tail;
}

bool ReadsAsDelta(const std::string& bytes) {
    return Deserialize<XFileSetDelta>(bytes) != nullptr;
}

TEST(XFileSetDeltaLimits, DocumentsOfEmptyItemsFail) {
    // Each item is a whole record, with its part or path slots, for a few
    // bytes of document (an item's first child is its name, whatever its tag).
    const char* const items[] = {
        "<addedFiles/>",
        "<addedFiles><n/><music/></addedFiles>",
        "<addedFiles><n/><photo/></addedFiles>",
        "<addedFiles><n/><video><n/><chapter-offsets/></video></addedFiles>",
        "<addedFiles><n/><displayPath/><displayPath/><displayPath/><displayPath/></addedFiles>",
        "<addedPlaylists/>",
        "<addedPlaylistItems/>",
    };
    for (const char* item : items) {
        SCOPED_TRACE(item);
        const std::string document = RepeatedItems(item, size_t{4} << 20);
        EXPECT_FALSE(ReadsAsDelta(document));
        EXPECT_FALSE(ReadsAsDelta(CompressedHard(document)));
        // A few hundred of them are no threat.
        EXPECT_TRUE(ReadsAsDelta(RepeatedItems(item, 16 * 1024)));
    }
    // Ids cost less than their text: a long list of them is no threat.
    EXPECT_TRUE(ReadsAsDelta(RepeatedItems("<deletedFileIds/>", size_t{4} << 20)));
}

TEST(XFileSetDeltaLimits, HostileMessageFailsWithinBoundedMemory) {
    // 64 MiB of empty items: zlib packs them about 500 to 1, a hand-made
    // deflate stream twice as tight, into 64 KiB.
    std::string bytes;
    {
        const std::string document = RepeatedItems("<addedFiles/>", size_t{64} << 20);
        bytes = CompressedHard(document);
        std::string inflated;
        ASSERT_EQ(VekXmlGzipDecompress(bytes.data(), bytes.size(), VekXmlMaxInflatedSize(), inflated),
                  VekXmlInflateResult::Ok)
            << "within the inflate cap: only the bound on created records stops it";
        EXPECT_EQ(inflated.size(), document.size());
    }
    EXPECT_LE(bytes.size(), 160u * 1024);
    const ChildRead child = ReadInChild(bytes);
    ASSERT_TRUE(child.done);
    EXPECT_FALSE(child.read);
    // The bound is on the read's own bytes, whatever shadow this build keeps
    // beside them.
    const double perByte = ResidentPerTouchedByte();
    EXPECT_LT(static_cast<double>(child.peakKiB - child.startKiB) / perByte, static_cast<double>(kPeakLimitKiB))
        << "start " << child.startKiB << " KiB, peak " << child.peakKiB << " KiB, " << perByte
        << " resident bytes per byte touched";
}

// Far more than one delta ever carries (a few hundred changes): 100 000
// songs, compressed as they travel, are about 105 MiB of document.
TEST(XFileSetDeltaLimits, LargeLegitimateDeltaReads) {
    std::string bytes;
    {
        XFileSetDelta delta = xmltest::SampleDelta(100000, 0);
        delta.deletedFileIds.emplace().assign(10000, 7);
        bytes = xmltest::Serialize(delta, true);
    }
    const ChildRead child = ReadInChild(bytes);
    ASSERT_TRUE(child.done);
    EXPECT_TRUE(child.read);
    EXPECT_EQ(child.files, 100000);
}

}  // namespace
