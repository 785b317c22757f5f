/*
 * Checks the memory forms of Base64 against fixed texts and round trips, and the file form against
 * coreutils and on files it must refuse. Encoded and Pattern supply expected texts and repeatable
 * bytes, and the Base64Files fixture adds a temporary folder for the files. Encoding and decoding
 * append to their output, and failures must leave it alone, so many checks start with a text
 * already in it.
 */
#include "Base64.h"
#include "ServiceProcess.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string Encoded(const std::string& bytes, bool lineBreaks) {
    std::string out;
    Base64::Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out, lineBreaks);
    return out;
}

std::string Pattern(size_t n) {
    std::string bytes(n, '\0');
    // The factor 53 is odd, so the values run through all 256 bytes before they repeat: 7, 60,
    // 113, 166 and so on.
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>(i * 53 + 7);
    return bytes;
}

class Base64Files : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running without a folder.
        ASSERT_TRUE(_folder.Valid());
        _dir = _folder.Path();
    }
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = _folder.File(name);
        // EXPECT and not ASSERT, because ASSERT returns without a value and so works only in void
        // functions.
        EXPECT_TRUE(WriteTextFile(path, bytes));
        return path;
    }
    // coreutils' own wrapping at 76 columns.
    std::string Coreutils(const std::string& path) {
        std::string out;
        EXPECT_EQ(RunProgram({"base64", "-w", "76", path}, "", &out, ProgramErrors::Passed), 0);
        return out;
    }
    TempFolder _folder{"base64-test"};
    std::string _dir;
};

TEST(Base64, Vectors) {
    // A line holds 57 bytes, which make 76 characters (57 / 3 * 4). A full line gets its break
    // even when nothing follows, as with 57 and 114 bytes. With 56 bytes the padded text is also
    // 76 characters long (72 + 4), but the line is not full and gets no break. The bytes fb ff bf
    // split into the values 62, 63, 62, 63 and so cover both "+" and "/".
    struct Case {
        std::string bytes;
        bool lineBreaks;
        std::string text;
    } const cases[] = {
        {"Man", false, "TWFu"},
        {"M", false, "TQ=="},
        {"Ma", false, "TWE="},
        {"", true, ""},
        {std::string("\xfb\xff\xbf", 3), false, "+/+/"},
        {std::string(57, '\0'), true, std::string(76, 'A') + "\r\n"},
        {std::string(58, '\0'), true, std::string(76, 'A') + "\r\nAA=="},
        {std::string(58, '\0'), false, std::string(76, 'A') + "AA=="},
        {std::string(114, '\0'), true, std::string(76, 'A') + "\r\n" + std::string(76, 'A') + "\r\n"},
        {std::string(56, '\0'), true, std::string(72, 'A') + "AAA="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Encoded(c.bytes, c.lineBreaks), c.text) << c.bytes.size() << " bytes";

    std::string out = "kept:";
    Base64::Encode(reinterpret_cast<const unsigned char*>("Man"), 3, out, false);
    // A length of 0 adds nothing, not even a line break, and leaves the earlier text in place.
    Base64::Encode(reinterpret_cast<const unsigned char*>("x"), 0, out, true);
    EXPECT_EQ(out, "kept:TWFu");
}

TEST(Base64, DecodeAcceptsWhatEncodeWritesAndWhiteSpace) {
    // The sizes cover each remainder after division by 3 and both sides of the 57-byte line.
    for (size_t n : {0u, 1u, 2u, 3u, 56u, 57u, 58u, 114u, 1000u}) {
        SCOPED_TRACE(n);
        for (bool lineBreaks : {false, true}) {
            std::string out = "kept:";
            const std::string text = Encoded(Pattern(n), lineBreaks);
            ASSERT_TRUE(Base64::Decode(text.data(), text.size(), out));
            EXPECT_EQ(out, "kept:" + Pattern(n));
        }
    }
    // Padding may be missing, as in "TQ" and "TWE", and white space may stand between any
    // characters, even inside a group of four.
    struct Case {
        std::string text;
        std::string bytes;
    } const cases[] = {
        {"TWFu", "Man"},
        {"TQ==", "M"},
        {"TQ", "M"},
        {"TWE", "Ma"},
        {" T W\tF\nu\r\n", "Man"},
        {"TQ==\n", "M"},
        {"+/+/", std::string("\xfb\xff\xbf", 3)},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_TRUE(Base64::Decode(c.text.data(), c.text.size(), out)) << c.text;
        EXPECT_EQ(out, c.bytes) << c.text;
    }
}

TEST(Base64, DecodeRefusesWhatIsNotBase64) {
    // A single left-over character, as in "T" and "TWFuT", carries 6 bits, too few for a byte.
    // Other cases have too much or misplaced padding, or data after it. The text with a NUL needs
    // its length of 4 spelled out, or it would end after "TW". The last one uses the URL-safe
    // alphabet, which is refused.
    for (const std::string& text : std::vector<std::string>{"TWF*", "T", "TWFuT", "TQ===", "=TQ", "TQ==TWFu", "TQ=A",
                                   "TWFu=", std::string("TW\0u", 4), "-_-_"}) {
        std::string out = "unchanged";
        EXPECT_FALSE(Base64::Decode(text.data(), text.size(), out)) << text;
        // Holds even where a valid group comes before the fault, as in "TQ==TWFu", so nothing
        // decoded may reach the output before the whole text is accepted.
        EXPECT_EQ(out, "unchanged");
    }
}

TEST_F(Base64Files, FileFormAgreesWithCoreutils) {
    Base64 base64;
    // Sizes on both sides of one line (57) and two lines (114), and 4104 for exactly 72 full
    // lines.
    for (size_t n : {1u, 2u, 3u, 56u, 57u, 58u, 113u, 114u, 115u, 1000u, 4104u}) {
        SCOPED_TRACE(n);
        const std::string path = Write("f" + std::to_string(n), Pattern(n));
        std::string ours = "prefix";
        ASSERT_TRUE(base64.Encode(VekFilePath(path), ours));
        ASSERT_EQ(ours.substr(0, 6), "prefix");
        ours.erase(0, 6);
        EXPECT_EQ(ours, Encoded(Pattern(n), true));
        // coreutils breaks lines with "\n" and always ends with one.
        std::string normalised;
        // Drops a carriage return only when a line feed follows it, so a stray one would still
        // show up as a difference.
        for (size_t i = 0; i < ours.size(); ++i)
            if (!(ours[i] == '\r' && i + 1 < ours.size() && ours[i + 1] == '\n'))
                normalised += ours[i];
        // 57 bytes already end with a break and 58 do not, so the last line feed is added only
        // where it is missing.
        if (normalised.empty() || normalised.back() != '\n')
            normalised += '\n';
        EXPECT_EQ(normalised, Coreutils(path));
    }
}

TEST_F(Base64Files, FileFailures) {
    const std::string empty = Write("empty", "");
    const std::string missing = _dir + "/missing";
    const std::string tenBytes = Write("ten", Pattern(10));
    // One byte over the mail client's maximum; sparse, so nothing is written.
    const std::string huge = Write("huge", "");
    ASSERT_EQ(truncate(huge.c_str(), 52428801), 0);

    // An empty file is a failure here, although empty input to the memory form simply adds
    // nothing. A folder is refused in the same way as a missing file.
    struct Case {
        std::string path;
        unsigned long maximum;
        std::string trace;
    } const cases[] = {
        {empty, Base64::kMaxAttachmentSize, "Unable to read file " + empty},
        {missing, Base64::kMaxAttachmentSize, "Unable to open file " + missing},
        {_dir, Base64::kMaxAttachmentSize, "Unable to open file " + _dir},
        {huge, Base64::kMaxAttachmentSize,
         "File size bigger then the maximum attachment size. File= " + huge +
             ", Size=52428801, MaxSize=52428800. "},
        {tenBytes, 9, "File size bigger then the maximum attachment size. File= " + tenBytes +
                          ", Size=10, MaxSize=9. "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TraceCapture capture;
        std::string out = "unchanged";
        EXPECT_FALSE(Base64(c.maximum).Encode(VekFilePath(c.path), out));
        EXPECT_EQ(out, "unchanged");
        const auto records = capture.Records();
        // Fatal, because the checks below read the first record.
        ASSERT_EQ(records.size(), 1u) << capture.Dump();
        EXPECT_EQ(records[0].message, c.trace);
        EXPECT_EQ(records[0].level, 3u);
    }
    std::string out;
    // The maximum is inclusive: ten bytes pass with a limit of 10 and are refused above with 9.
    EXPECT_TRUE(Base64(10).Encode(VekFilePath(tenBytes), out)) << "a file of exactly the maximum";
    EXPECT_EQ(out, Encoded(Pattern(10), true));
}

}  // namespace
