/*
 * Checks what a trace call lets through and what its record holds: message, level, file, line and
 * function. TraceCapture collects the records, and a test that changes the threshold does so after
 * creating its capture. Failed assertions arrive as error records too, but they also fail the
 * running test unless an ExpectAssertion for the same expression is alive, so that object has to
 * exist before the assertion is reached.
 */
#include "ExpectAssertion.h"
#include "TraceCapture.h"
#include "VekTrace.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(VekTrace, MessageLengthIsCappedAt4095Characters) {
    TraceCapture capture;
    const std::string exact(4095, 'a');
    const std::string longer(5000, 'b');
    VekTrace::Trace(VekTrace::kError, "f.cpp", 1, "%s", exact.c_str());
    VekTrace::Trace(VekTrace::kError, "f.cpp", 2, "%s", longer.c_str());
    auto records = capture.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, exact);
    // A message that is too long is cut at the end, not dropped: the first 4095 of the 5000
    // characters remain.
    EXPECT_EQ(records[1].message, longer.substr(0, 4095));
}

TEST(VekTrace, EmptyMessageIsDropped) {
    TraceCapture capture;
    // The format is not empty but its result is, so the decision has to rest on the finished text.
    VekTrace::Trace(VekTrace::kError, "f.cpp", 1, "%s", "");
    EXPECT_TRUE(capture.Records().empty());
}

TEST(VekTrace, LevelOutsideRangeIsDroppedAndDoesNotChangeThreshold) {
    TraceCapture capture;
    // Levels run from 0 to 3, so 4 is the first value outside the range.
    VekTrace::Trace(4, "f.cpp", 1, "level four");
    EXPECT_TRUE(capture.Records().empty());

    VekTrace::SetDefaultLevel(VekTrace::kWarning);
    VekTrace::SetDefaultLevel(4);
    VekTrace::Trace(VekTrace::kInfo, "f.cpp", 2, "info");
    EXPECT_TRUE(capture.Records().empty()) << "threshold must still be warn";
}

TEST(VekTrace, ThresholdWarnKeepsWarningsAndErrors) {
    TraceCapture capture;
    // The extra arguments do not narrow the threshold: it applies to "f.cpp" although another name
    // is passed.
    VekTrace::SetDefaultLevel(VekTrace::kWarning, "ignored", 7);
    VekTrace::Trace(VekTrace::kDebug, "f.cpp", 1, "debug");
    VekTrace::Trace(VekTrace::kInfo, "f.cpp", 2, "info");
    VekTrace::Trace(VekTrace::kWarning, "f.cpp", 3, "warning");
    VekTrace::Trace(VekTrace::kError, "f.cpp", 4, "error");
    auto records = capture.Records();
    ASSERT_EQ(records.size(), 2u) << capture.Dump();
    EXPECT_EQ(records[0].level, 2u);
    EXPECT_EQ(records[0].message, "warning");
    EXPECT_EQ(records[1].level, 3u);
}

TEST(VekTrace, RecordCarriesLevelFileLineAndEmptyFunction) {
    TraceCapture capture;
    // Each level gets its own line number, 40 to 43, so a record with mixed-up fields would be
    // noticed.
    for (unsigned level = 0; level <= 3; ++level)
        VekTrace::Trace(level, "some/dir/file.cpp", 40 + level, "value %d", static_cast<int>(level));
    auto records = capture.Records();
    ASSERT_EQ(records.size(), 4u);
    for (unsigned level = 0; level <= 3; ++level) {
        EXPECT_EQ(records[level].level, level);
        EXPECT_EQ(records[level].message, "value " + std::to_string(level));
        EXPECT_EQ(records[level].file, "some/dir/file.cpp");
        EXPECT_EQ(records[level].line, static_cast<int>(40 + level));
        EXPECT_EQ(records[level].function, "");
    }
}

TEST(VekTrace, CFormNeverLogsDebug) {
    TraceCapture capture;  // threshold debug
    // The threshold would let this through, so it is the C form itself that drops debug messages.
    VekTraceC(VekTrace::kDebug, "c.c", 1, "debug %d", 1);
    EXPECT_TRUE(capture.Records().empty());
    VekTraceC(VekTrace::kError, "c.c", 2, "error %d", 2);
    auto records = capture.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "error 2");
    EXPECT_EQ(records[0].file, "c.c");
    EXPECT_EQ(records[0].line, 2);
}

TEST(VekTrace, FailedAssertionTracesOnceAndContinues) {
    // Declared before the assertion fails, with the expression's exact text in angle brackets;
    // otherwise the failure would count against this test.
    ExpectAssertion expectedAssertion("<threadsCount > 0>");
    TraceCapture capture;
    int threadsCount = 0;
    bool continued = false;
    // The next line computes this line's number as its own minus one, so the two must stay
    // directly together.
    VEK_ASSERT(threadsCount > 0);
    const int assertLine = __LINE__ - 1;
    continued = true;
    VEK_ASSERT(threadsCount == 0);  // holds: no record
    EXPECT_TRUE(continued);
    auto records = capture.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, 3u);
    EXPECT_EQ(records[0].message, "Assertion failure <threadsCount > 0>");
    // The assertion passes on its own place in the source, so the record names this test file and
    // the line of the macro.
    EXPECT_EQ(records[0].file, __FILE__);
    EXPECT_EQ(records[0].line, assertLine);
    EXPECT_EQ(records[0].function, "");
}

}  // namespace

// The test programs' own guard: an assertion nobody declared fails the test
// and names the broken expectation; a declared one is counted instead.
TEST(VekTrace, UndeclaredAssertionFailsTheRunningTest) {
    const int answer = 41;
    // The macro catches the failure raised inside it and passes only if there is exactly one,
    // non-fatal, containing this text.
    EXPECT_NONFATAL_FAILURE(VEK_ASSERT(answer == 42), "Assertion failure <answer == 42>");

    // From here on the same expression is counted at each failure, giving 2 below. The declaration
    // covers that expression alone: the check against 43 still fails the test, and that failure is
    // caught in turn.
    ExpectAssertion expected("<answer == 42>");
    VEK_ASSERT(answer == 42);
    VEK_ASSERT(answer == 42);
    EXPECT_EQ(expected.Seen(), 2u);
    EXPECT_NONFATAL_FAILURE(VEK_ASSERT(answer == 43), "Assertion failure <answer == 43>");
}
