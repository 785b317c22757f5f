// The version file's reading rules and the decision for the running build,
// in-process.

#include "ConfigManager.h"
#include "TraceCapture.h"
#include "VersionFile.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Pairs the verdict of Parse with the VersionFile it was given, so that a test can look at the
// values after a refusal as well as after a success.
struct Read {
    bool ok;
    VersionFile file;
};

// Parse fills read.file in place and its result goes to ok, which has no value before that. Traces
// written on the way land in whatever TraceCapture the calling test holds.
Read ReadText(const std::string& text) {
    Read read;
    read.ok = VersionFile::Parse(QString::fromStdString(text), read.file);
    return read;
}

TEST(VersionFile, ElevenCharactersAreTruncatedTwelveAreRead) {
    TraceCapture traces;
    // Five characters, a line break and five more make eleven. The twelfth character below comes
    // from a second digit, so nothing but the length separates the refused text from the accepted
    // one.
    const std::string eleven = "VER=1\nURL=a";
    ASSERT_EQ(eleven.size(), 11u);
    EXPECT_FALSE(ReadText(eleven).ok);
    EXPECT_EQ(traces.Count("Downloaded version file has truncated content: VER=1\nURL=a.", 3), 1u)
        << traces.Dump();

    const Read twelve = ReadText("VER=12\nURL=a");
    ASSERT_TRUE(twelve.ok) << traces.Dump();
    EXPECT_EQ(twelve.file.latestBuild, 12u);
    EXPECT_EQ(twelve.file.downloadUrl, "a");
}

TEST(VersionFile, OneLineIsRejectedAndBlankLinesDoNotCount) {
    // All three texts are longer than eleven characters, so it is the line count that refuses
    // them. The first has both keywords on one line; the other two have a single line with
    // content, the rest being bare CR and LF.
    for (const std::string text : {"VER=1900 URL=https://u/x", "VER=1900\n\n\r\n\r\r", "\n\nURL=https://x/y\r\n"}) {
        // A new capture for each text keeps the expected count at 1.
        TraceCapture traces;
        EXPECT_FALSE(ReadText(text).ok) << text;
        EXPECT_EQ(traces.Count("Downloaded version has less than 2 lines", 3), 1u) << text;
    }
    TraceCapture traces;
    // Blank lines before, between and after the two real ones are dropped without being traced as
    // malformed, which the last check of this test confirms.
    const Read read = ReadText("\r\n\nVER=1900\r\n\r\n\nURL=https://u/p.dmg\n\n");
    ASSERT_TRUE(read.ok) << traces.Dump();
    EXPECT_EQ(read.file.downloadUrl, "https://u/p.dmg");
    EXPECT_FALSE(traces.Contains("Error parsing line"));
}

TEST(VersionFile, KeywordAndValueJoinedByEqualsBlanksOrBoth) {
    // Any run of blanks and equals signs is one separator, blanks before the keyword are ignored,
    // and so is a further word: the fourth form still gives 1900, not "extra".
    for (const std::string line : {"VER=1900", "VER 1900", "VER = 1900", "VER\t=  =1900 extra", "  VER==1900"}) {
        const Read read = ReadText(line + "\nURL=https://u/p.dmg");
        ASSERT_TRUE(read.ok) << line;
        EXPECT_EQ(read.file.latestBuild, 1900u) << line;
    }
}

// The lower-case keyword is skipped, not fatal by itself; the refusal comes at the end, because no
// build number was read. Lines are numbered from 0 in the traces.
TEST(VersionFile, KeywordsAreCaseSensitive) {
    TraceCapture traces;
    EXPECT_FALSE(ReadText("ver=1900\nURL=https://u/p.dmg").ok);
    EXPECT_EQ(traces.Count("Unrecognized keyword ver at line 0", 3), 1u) << traces.Dump();
    EXPECT_EQ(traces.Count("Error parsing version file, required info is missing", 3), 1u);
}

TEST(VersionFile, TheLaterOfUrlAndIntWins) {
    // URL and INT both fill downloadUrl. The same pair is read in both orders to show that
    // position decides, not the keyword.
    EXPECT_EQ(ReadText("VER=1900\nURL=https://a/a.dmg\nINT=https://b/b.dmg").file.downloadUrl,
              "https://b/b.dmg");
    EXPECT_EQ(ReadText("VER=1900\nINT=https://b/b.dmg\nURL=https://a/a.dmg").file.downloadUrl,
              "https://a/a.dmg");
    // Every keyword: a later line overwrites.
    const Read read = ReadText("VER=1\nMIN=5\nREL=https://n/1\nVER=1900\nMIN=7\nURL=x\nREL=https://n/2");
    EXPECT_EQ(read.file.latestBuild, 1900u);
    EXPECT_EQ(read.file.minimumBuild, 7u);
    EXPECT_EQ(read.file.releaseNotesUrl, "https://n/2");
}

TEST(VersionFile, AddressWithEqualsSignIsCutBeforeIt) {
    const Read read = ReadText("VER=1900\nURL=https://u/p.dmg?token=abc&x=1\nREL https://u/n?a=b");
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.file.downloadUrl, "https://u/p.dmg?token");
    EXPECT_EQ(read.file.releaseNotesUrl, "https://u/n?a");
}

TEST(VersionFile, MalformedLinesAndNumbersAreTracedAndSkipped) {
    TraceCapture traces;
    const Read read = ReadText("VER=1900\nJUNK\nMIN=abc\nTAG=1\nURL=https://u/p.dmg\nVER");
    ASSERT_TRUE(read.ok) << traces.Dump();
    // A number that cannot be read leaves the field at 0, and DecideUpdate then sees no running
    // build below the minimum.
    EXPECT_EQ(read.file.minimumBuild, 0u);
    EXPECT_EQ(traces.Count("Error parsing line 1 of version file", 3), 1u) << traces.Dump();
    EXPECT_EQ(traces.Count("Unrecognized keyword TAG at line 3", 3), 1u);
    EXPECT_EQ(traces.Count("Error parsing line 5 of version file", 3), 1u);

    // These three have two well-formed lines each and fail for want of a usable build number or a
    // download address.
    EXPECT_FALSE(ReadText("VER=0\nURL=https://u/p.dmg").ok) << "VER 0";
    EXPECT_FALSE(ReadText("VER=-3\nURL=https://u/p.dmg").ok) << "not unsigned";
    EXPECT_FALSE(ReadText("VER=1900\nREL=https://u/n").ok) << "no address";
}

// A lone CR ends a line, as in the first case, while vertical tab and form feed separate words.
// With a non-ASCII space the keyword and number stay one word, so no build is read. The literals
// are split before 1900 because a hex escape would otherwise take in the digits after it.
TEST(VersionFile, EveryAsciiBlankPartsAndNoOtherDoes) {
    const struct {
        std::string text;
        bool ok;
        unsigned build;
    } cases[] = {
        {"VER\v1900\rURL\f=x-y", true, 1900},
        {"\r\rVER\t\t1900\n\r\nURL  x", true, 1900},
        // A no-break space (U+00A0) and an ideographic one are no blank of the file's.
        {"VER\xC2\xA0""1900\nURL=https://u/p", false, 0},
        {"VER\xE3\x80\x80""1900\nURL=https://u/p", false, 0},
    };
    for (const auto& c : cases) {
        const Read read = ReadText(c.text);
        EXPECT_EQ(read.ok, c.ok) << c.text;
        // Checked for refused texts too: their build must still be 0.
        EXPECT_EQ(read.file.latestBuild, c.build) << c.text;
    }
}

// A server's line of any length is quoted cut, not whole.
TEST(VersionFile, AnUnknownKeywordIsQuotedCut) {
    TraceCapture traces;
    const std::string keyword(100000, 'K');
    EXPECT_TRUE(ReadText("VER=1900\nURL=x\n" + keyword + "=1").ok);
    EXPECT_EQ(traces.Count("Unrecognized keyword " + std::string(40, 'K') + " at line 2", 3), 1u) << traces.Dump();
}

// A server's answer of many bad lines writes eight of them and a count.
TEST(VersionFile, SkippedLinesPastEightAreCounted) {
    TraceCapture traces;
    std::string text = "VER=1900\nURL=x\n";
    for (int i = 0; i < 100; ++i)
        text += (i % 2 == 0 ? "JUNK\n" : "TAG=1\n");
    EXPECT_TRUE(ReadText(text).ok);
    // Both kinds of message share the one limit of eight, hence the sum.
    EXPECT_EQ(traces.Count("Error parsing line", 3) + traces.Count("Unrecognized keyword", 3), 8u) << traces.Dump();
    EXPECT_EQ(traces.Count("Error parsing line 2 of version file", 3), 1u);
    EXPECT_EQ(traces.Count("Unrecognized keyword TAG at line 9", 3), 1u);
    EXPECT_EQ(traces.Count("92 more lines of the version file skipped", 3), 1u) << traces.Dump();
}

TEST(VersionFile, WithoutReleaseNotesItWarnsAndStillOffers) {
    TraceCapture traces;
    const Read read = ReadText("VER=1900\nURL=https://u/p.dmg");
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(traces.Count("Version file did not contain URL to release notes", 2), 1u);
    // No MIN line leaves the minimum at 0, so build 1810 is offered 1900 as optional.
    EXPECT_EQ(DecideUpdate(read.file, 1810, false), UpdateDecision::Optional);
}

TEST(VersionFileDecision, TableForTheRunningBuild) {
    // The table is laid out around 1810. When the build number changes, its rows must move with
    // it, and this stops the test before they give misleading failures.
    ASSERT_EQ(ConfigManager::kBuildNumber, 1810u);
    const struct {
        unsigned min, ver;
        bool hides;
        UpdateDecision decision;
        const char* trace;
    } cases[] = {
        {1811, 1812, false, UpdateDecision::Mandatory, "Mandatory software update 1812 is available."},
        {1811, 1812, true, UpdateDecision::Mandatory, "Mandatory software update 1812 is available."},
        // Below the minimum whatever the newest build is: the signed
        // installation refuses an older package.
        {1811, 1805, false, UpdateDecision::Mandatory, "Mandatory software update 1805 is available."},
        {0, 1810, false, UpdateDecision::None, "No new version detected. Going back to sleep for a while...."},
        {1810, 1809, false, UpdateDecision::None, "No new version detected."},
        {0, 1811, false, UpdateDecision::Optional, "Optional software update 1811 is available."},
        {1700, 1811, false, UpdateDecision::Optional, "Optional software update 1811 is available."},
        {0, 1811, true, UpdateDecision::OptionalHidden, nullptr},
    };
    // The minimum is judged first: 1810 is below 1811, so the update is mandatory even with hiding
    // on, but 1810 is not below 1810. After that only a newer build counts: 1811 is offered, or
    // hidden when asked, while 1810 and 1809 give None.
    for (const auto& c : cases) {
        VersionFile file;
        file.minimumBuild = c.min;
        file.latestBuild = c.ver;
        file.downloadUrl = QStringLiteral("https://u/p.dmg");
        TraceCapture traces;
        EXPECT_EQ(DecideUpdate(file, ConfigManager::kBuildNumber, c.hides), c.decision)
            << c.min << " " << c.ver << " " << c.hides;
        // A null trace marks the hidden update, which must not be announced in the trace at all.
        if (c.trace != nullptr)
            EXPECT_TRUE(traces.Contains(c.trace)) << traces.Dump();
        else
            EXPECT_FALSE(traces.Contains("software update")) << traces.Dump();
    }
}

}  // namespace
