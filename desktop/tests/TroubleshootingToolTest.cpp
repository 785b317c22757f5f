// The diagnostics' checks: the clock against the build time through the
// test clock, the trusted CA file, the connectivity probe against loopback
// listeners, the file counts from the engine stand-in's scripted statistics,
// and the scan status from the configuration; then one whole run on the
// tool's own thread.

#include "DiagnosticsFixture.h"
#include "ExpectAssertion.h"
#include "LoopbackSockets.h"
#include "TraceCapture.h"
#include "VekClock.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QTest>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

using Tool = TroubleshootingTool;
// Plain ints, so that the table rows and the pairs given to ExpectResults compare directly with
// the type a result carries.
constexpr int S = Tool::TroubleshootingSuccess;
constexpr int W = Tool::TroubleshootingWarning;
constexpr int F = Tool::TroubleshootingFailure;
constexpr int H = Tool::TroubleshootingHidden;

// A whole multiple of kDay (20619 * 86400), so midnight UTC. The date rows are all offsets from
// it.
constexpr time_t kBuild = 1781481600;  // a build day
constexpr time_t kDay = 86400;

// The build time and the clock for one check, put back after.
class FixedDate {
public:
    FixedDate(time_t build, time_t now) {
        // The hook is called after this constructor has returned, so it captures build by value.
        Tool::SetBuildTimeForTest([build] { return build; });
        TheTestClock().PinWall(now);
    }
    // Build time hook and clock are shared by the whole process, so a value left behind would
    // reach later rows and tests. As a destructor this also runs when an ASSERT leaves the scope
    // early.
    ~FixedDate() {
        Tool::SetBuildTimeForTest({});
        TheTestClock().ReleaseWall();
    }
};

// One line per result as "type | user text | report text", used as the message of failed
// expectations.
std::string Dump(const std::vector<DiagnosticsResult>& results) {
    std::string text;
    for (const DiagnosticsResult& result : results)
        text += std::to_string(result.type) + " | " + result.userText.toStdString() + " | " +
                result.reportText.toStdString() + "\n";
    return text;
}

// Kind and report text of each result, in order.
void ExpectResults(const std::vector<DiagnosticsResult>& results,
                   const std::vector<std::pair<int, QString>>& expected, const std::string& row) {
    // A fatal check, because the loop below indexes results by the length of expected. Fatal
    // assertions need a void function, so the helper returns nothing.
    ASSERT_EQ(results.size(), expected.size()) << row << "\n" << Dump(results);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(results[i].type, expected[i].first) << row << " #" << i << "\n" << Dump(results);
        EXPECT_EQ(results[i].reportText, expected[i].second) << row << " #" << i;
    }
}

// The rows sit on the edges of each range. A clock at kBuild - 86400 still succeeds and one second
// less fails; kBuild + 365 * 86400 succeeds and one second more warns. The upper limit is held
// only to the day: 730 days warn, 731 fail. A build time of 0 or a clock of -1 has its own error,
// tested apart from the ranges.
TEST(TroubleshootingCheckDate, TableAgainstTheBuildTime) {
    // The build time as it appears in the expected reports. The row with build time 0 uses it as
    // the current clock instead.
    const QString b = QString::number(kBuild);
    struct Row {
        const char* name;
        time_t build;
        time_t now;
        int type;
        // Left null in the success rows, whose report depends on the local time zone and is worked
        // out in the loop.
        QString report;
        const char* userStart;
        std::string trace;  // with its level; empty: none
        // Above 0, the trace text must appear exactly once at this level. With 0, no line
        // containing "Build Time" may appear. With -1 the traces are not looked at.
        int traceLevel;
    } rows[] = {
        {"an hour behind", kBuild, kBuild - 3600, S, QString(), "Computer clock: ", "", 0},
        {"exactly a day behind", kBuild, kBuild - kDay, S, QString(), "Computer clock: ", "", 0},
        {"a day and a second behind", kBuild, kBuild - kDay - 1, F,
         QString("Computer clock (%1) set before build time (%2).").arg(kBuild - kDay - 1).arg(b),
         "Your computer time is set in the past.",
         "Build Time: " + std::to_string(kBuild) + " > current clock " +
             std::to_string(kBuild - kDay - 1),
         3},
        {"two days behind", kBuild, kBuild - 2 * kDay, F,
         QString("Computer clock (%1) set before build time (%2).").arg(kBuild - 2 * kDay).arg(b),
         "Your computer time is set in the past.",
         "Build Time: " + std::to_string(kBuild) + " > current clock " +
             std::to_string(kBuild - 2 * kDay),
         3},
        {"365 days after", kBuild, kBuild + 365 * kDay, S, QString(), "Computer clock: ", "", 0},
        {"365 days and a second after", kBuild, kBuild + 365 * kDay + 1, W,
         QString("Computer clock (%1) is set between 1 and 2 year after build time (%2).")
             .arg(kBuild + 365 * kDay + 1)
             .arg(b),
         "Double check your computer clock",
         "Build Time: " + std::to_string(kBuild) +
             " is between 1 and 2 years old according, to current clock " +
             std::to_string(kBuild + 365 * kDay + 1),
         2},
        {"730 days after", kBuild, kBuild + 730 * kDay, W,
         QString("Computer clock (%1) is set between 1 and 2 year after build time (%2).")
             .arg(kBuild + 730 * kDay)
             .arg(b),
         "Double check your computer clock", "", -1},
        {"731 days after", kBuild, kBuild + 731 * kDay, F,
         QString("Computer clock (%1) set more than 2 years after build time (%2)")
             .arg(kBuild + 731 * kDay)
             .arg(b),
         "Your computer clock is either set incorrectly or you are using an outdated version.",
         "Build Time: " + std::to_string(kBuild) +
             " is more than 2 year old, according to current clock " +
             std::to_string(kBuild + 731 * kDay),
         3},
        {"build time 0", 0, kBuild, F, QString("Build time: 0, current: %1 ").arg(b),
         "Computer clock error.",
         "MAJOR ERROR with either: build Time: 0 or current clock " + std::to_string(kBuild), 3},
        {"clock unreadable", kBuild, -1, F, QString("Build time: %1, current: -1 ").arg(b),
         "Computer clock error.",
         "MAJOR ERROR with either: build Time: " + std::to_string(kBuild) +
             " or current clock -1",
         3},
    };
    for (const Row& row : rows) {
        // Made anew for each row and before the check runs. At the end of the row the capture ends
        // first, then the date is put back, so the count of one trace below covers this row alone.
        FixedDate date(row.build, row.now);
        TraceCapture traces;
        const auto results = DiagnosticsResults([](Tool& tool) { tool.checkDate(); });
        // Fatal, since the lines below read results[0].
        ASSERT_EQ(results.size(), 1u) << row.name;
        EXPECT_EQ(results[0].type, row.type) << row.name;
        // Only the start is compared, as the success texts go on with the formatted clock.
        EXPECT_TRUE(results[0].userText.startsWith(QLatin1String(row.userStart)))
            << row.name << ": " << results[0].userText.toStdString();
        if (row.type == S) {
            // The clock in the text date format, the same text for the report.
            const QString clock =
                QDateTime::fromSecsSinceEpoch(row.now).toString(Qt::TextDate);
            EXPECT_EQ(results[0].userText, "Computer clock: " + clock) << row.name;
            EXPECT_EQ(results[0].reportText, results[0].userText) << row.name;
        } else {
            EXPECT_EQ(results[0].reportText, row.report) << row.name;
        }
        if (row.traceLevel > 0) {
            EXPECT_EQ(traces.Count(row.trace, row.traceLevel), 1u) << row.name << "\n"
                                                                   << traces.Dump();
        } else if (row.traceLevel == 0) {
            // A success must be silent: the texts of both range failures and of the warning start
            // with "Build Time".
            EXPECT_FALSE(traces.Contains("Build Time")) << row.name << "\n" << traces.Dump();
        }
    }
}

// Members are built in the order they are declared, and config takes its ports from listener and
// closed, so it has to stay last. The first port is the one the connectivity probe reaches: with
// the listener there it succeeds, with the closed port it fails. The host in the address only
// supplies the name in the report.
class TroubleshootingChecks : public ::testing::Test {
protected:
    // Asks the configuration for the path, so that a test places its file exactly where the check
    // will look.
    std::string CaPath() { return config.Config().GetTrustedCAsFile().ToStdString(); }

    LoopbackListener listener;
    ClosedLoopbackPort closed;
    DesktopTestConfig config{listener.Port(), closed.Port(), "", "",
                             "https://www.halvane.test:8443/start", DiagnosticsClientSection()};
};

TEST_F(TroubleshootingChecks, CaFilePresentIsAHiddenResult) {
    // A lone BEGIN line is enough for "found": the check does not need a parsable certificate. The
    // object has to live until the check has run.
    TrustedCaFile file(CaPath(), "-----BEGIN CERTIFICATE-----\n");
    const auto results = DiagnosticsResults([](Tool& tool) { tool.checkCertificatesAreInstalled(); });
    ExpectResults(results,
                  {{H, QString::fromStdString("CheckCertificatesAreInstalled: " + CaPath() + " found")}},
                  "present");
    // The hidden kind still carries a user text, so it is checked as well.
    EXPECT_EQ(results[0].userText, "Client Trusted CA file available.");
}

TEST_F(TroubleshootingChecks, CaFileMissingIsAFailure) {
    // No TrustedCaFile is made here, so the configured path leads to no file.
    const auto results = DiagnosticsResults([](Tool& tool) { tool.checkCertificatesAreInstalled(); });
    ExpectResults(
        results,
        {{F, QString::fromStdString("CheckCertificatesAreInstalled: " + CaPath() + " not found")}},
        "missing");
    EXPECT_EQ(results[0].userText,
              "Client Trusted CA file is missing. Please re-install the application.");
}

// Root may read any file, so as root the check runs in a child that has
// become "nobody"; the child's exit status carries the outcome.
TEST_F(TroubleshootingChecks, CaFilePresentButUnreadableIsAFailure) {
    // Looked up before the fork, so that a missing user can still skip the test. It stays null
    // when the test does not run as root, and then the child keeps its own user.
    const passwd* nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr;
    if (geteuid() == 0 && nobody == nullptr)
        GTEST_SKIP() << "running as root without a user \"nobody\" to drop to";
    TrustedCaFile file(CaPath(), "-----BEGIN CERTIFICATE-----\n", 0);
    // Dropping root can't be undone in a process, so only a child may do it; the parent stays root
    // for the rest of the tests.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child has copies of the fixture and of the test runner. Each of its paths ends in _exit,
    // which runs no destructors or exit handlers, so it neither cleans up what the parent still
    // uses nor goes on with the remaining tests.
    if (child == 0) {
        // The group goes first: once the user is no longer root, setgid would be refused. Status 3
        // keeps a failed drop apart from a wrong result, which is 1.
        if (nobody != nullptr && (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0))
            _exit(3);
        const auto results =
            DiagnosticsResults([](Tool& tool) { tool.checkCertificatesAreInstalled(); });
        // The size is tested first, so results[0] is not read when the check gave nothing. An
        // unreadable file must give the same "not found" ending as a missing one.
        const bool failed = results.size() == 1 && results[0].type == F &&
                            results[0].reportText.endsWith(QLatin1String(" not found"));
        _exit(failed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status has a meaning only if the child ended by itself; a child killed by a signal
    // stops the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not a failure with \"not found\"; 3: not nobody";
}

TEST_F(TroubleshootingChecks, ConnectivityNamesTheWebSiteHost) {
    // The report holds the bare host: neither the port 8443 nor the path /start of the configured
    // address appears in it.
    ExpectResults(DiagnosticsResults([](Tool& tool) { tool.checkInternetConnectivity(); }),
                  {{S, "Can open a socket to www.halvane.test"}}, "listener");
    // Made while the fixture's configuration still exists. The tool is given no configuration, so
    // the check follows the one set up last, whose first port nobody listens on.
    DesktopTestConfig down(closed.Port(), closed.Port(), "", "", "https://www.halvane.test/");
    const auto results = DiagnosticsResults([](Tool& tool) { tool.checkInternetConnectivity(); });
    ExpectResults(results, {{F, "Can't open a socket to www.halvane.test!"}}, "closed port");
    EXPECT_EQ(results[0].userText,
              "Your internet connection seems to be down or you are connected to a proxy. Please "
              "check your internet connectivity.");
}

// This computer is "mia" on "Den"; sharing types never configured count as
// sharing.
class TroubleshootingCounts : public TroubleshootingChecks {
protected:
    // Name and location together pick this computer's entry from the per-peer list, so the entries
    // in the tests below are chosen to match or miss this pair.
    void SetUp() override {
        ASSERT_TRUE(config.Config().SetScreenName(VekUtf8String("mia")));
        ASSERT_TRUE(config.Config().SetLocation(VekUtf8String("Den")));
        // A finished scan. With a scan under way the check would give no results, and each count
        // test would see an empty list.
        ASSERT_TRUE(config.Config().SetLastFileScanStatus(ConfigManager::FileScan_FilesFound));
    }

    std::vector<DiagnosticsResult> Counts(ScriptedEngineStats::Answer answer,
                                          MediaStats listed = MediaStats()) {
        ScriptedEngineStats engine(std::move(answer), false, listed);
        return DiagnosticsResults([](Tool& tool) { tool.checkNumberOfSharedFile(); });
    }

    // The report of a totals result. The photo and the music result both carry this same full
    // text, so only their kind and user text tell them apart. The arguments are in the order of
    // MediaCounts: music, photos, videos.
    static QString Totals(int music, int photos, int videos) {
        return QString("CheckNumberOfSharedFile: Number of remotes files available: %1 music "
                       "tracks, %2 photos, %3 videos")
            .arg(music)
            .arg(photos)
            .arg(videos);
    }
    // The report for this computer's own count of one kind, type 1 for music and 2 for photos. A
    // plain %3 writes digits without grouping, while the tool groups them by locale, so this fits
    // counts below 1000; 12,345 is spelled out in its test.
    static QString Own(const char* name, int type, int count) {
        return QString("CheckNumberOfSharedFile: Number of our remote %1 (type %2) shared: %3")
            .arg(name)
            .arg(type)
            .arg(count);
    }
    // The one user text for each failure to get this computer's own counts; only the report text
    // tells the causes apart.
    const QString notRetrieved = QStringLiteral(
        "The Troubleshooting tool could not retrieve the number of files you are sharing. This "
        "could happen if the application is not yet connected or is in process of updating this "
        "information. Please wait and run the Troubleshooting tool again. If the problem "
        "persists, please select Report Issue.");
};

TEST_F(TroubleshootingCounts, FriendsTotalsPhotosFirstThenOwnCounts) {
    // The first entry shares only the name and the second only the location. Only the third
    // matches both, so the own counts must be 5 songs and 150 photos, not a sum over the entries.
    const std::vector<PeerStats> entries = {StatsEntry("mia", "Attic", 1, 1),
                                            StatsEntry("ola", "Den", 2, 2),
                                            StatsEntry("mia", "Den", 5, 150)};
    const auto results = Counts({true, true, MediaCounts(100, 99, 7), entries});
    // The limit is 100 for totals and own counts alike: 99 photos and 5 songs warn, 100 tracks and
    // 150 photos succeed.
    ExpectResults(results,
                  {{W, Totals(100, 99, 7)},
                   {S, Totals(100, 99, 7)},
                   {S, Own("photo files", 2, 150)},
                   {W, Own("music files", 1, 5)}},
                  "99 photos, 100 tracks");
    EXPECT_EQ(results[0].userText,
              "You only have 99 photos available. If you are expecting more, you may want to "
              "review your sharing settings on the other computers.");
    EXPECT_EQ(results[1].userText, "You have 100 music tracks available.");
    EXPECT_EQ(results[2].userText, "You are currently sharing 150 photo files.");
    EXPECT_TRUE(results[3].userText.startsWith(
        "You are currently sharing 5 music files. If you are expecting more"));
}

TEST_F(TroubleshootingCounts, TableOfOutcomes) {
    using Expected = std::vector<std::pair<int, QString>>;
    // Reported once when all three totals are zero. If only videos exist, the photo and the music
    // result both appear, as the "videos only" row shows.
    const QString nothing = Totals(0, 0, 0);
    // The first two rows end the check with a single result, before any totals. In the later rows
    // the totals come first, and a missing own entry then adds one failure in place of the two own
    // counts. "Mia" on "Den" doesn't match "mia", so names are compared with case.
    struct Row {
        const char* name;
        ScriptedEngineStats::Answer answer;
        Expected expected;
    } rows[] = {
        {"no online list", {false, true, MediaCounts(1, 1), std::nullopt},
         {{W, "GetOnlinePeerList: returned false, could not obtain client cache"}}},
        {"no statistics", {true, false, MediaCounts(1, 1), std::nullopt},
         {{F, "CheckNumberOfSharedFile: GetPeerStats failed"}}},
        {"all zero", {true, true, MediaCounts(0, 0, 0), std::vector<PeerStats>{StatsEntry("mia", "Den", 0, 0)}},
         {{W, nothing}, {W, Own("photo files", 2, 0)}, {W, Own("music files", 1, 0)}}},
        {"videos only", {true, true, MediaCounts(0, 0, 3), std::nullopt},
         {{W, Totals(0, 0, 3)}, {W, Totals(0, 0, 3)}, {F, "CheckNumberOfSharedFile: peerStats null"}}},
        {"no entry for this computer",
         {true, true, MediaCounts(0, 0), std::vector<PeerStats>{StatsEntry("mia", "Attic", 1, 1), StatsEntry("Mia", "Den", 1, 1)}},
         {{W, nothing}, {F, "CheckNumberOfSharedFile: user stats not found"}}},
        {"no per-peer list", {true, true, MediaCounts(0, 0), std::nullopt},
         {{W, nothing}, {F, "CheckNumberOfSharedFile: peerStats null"}}},
    };
    for (Row& row : rows) {
        // Counts takes the answer by value, so the row keeps its own and can be used again after
        // the loop.
        const auto results = Counts(row.answer);
        ExpectResults(results, row.expected, row.name);
        for (const DiagnosticsResult& result : results) {
            if (result.type == F && result.reportText.startsWith("CheckNumberOfSharedFile: ")) {
                EXPECT_EQ(result.userText, notRetrieved) << row.name;
            }
        }
    }
    // Index 2 is the "all zero" row; it has to follow if rows are added before it.
    const auto zero = Counts(rows[2].answer);
    ASSERT_EQ(zero.size(), 3u);
    EXPECT_EQ(zero[0].userText,
              "There are no remote files available. You may want to install the application on "
              "other computers or use the invite feature to connect with friends.");
}

TEST_F(TroubleshootingCounts, FilesListedButNotAnnouncedCountAsAvailable) {
    // A computer that announced no counts (the demo) with twelve tracks in
    // the catalogue, as the friends list shows them; a friend announcing
    // more photos than the catalogue holds yet.
    const auto results = Counts({true, true, MediaCounts(0, 150), std::nullopt}, MediaCounts(12, 40));
    // Photos, music, and one failure for the own counts, as there is no per-peer list.
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].type, S);
    EXPECT_EQ(results[0].userText, "You have 150 photos available.");
    EXPECT_EQ(results[1].type, W);
    EXPECT_TRUE(results[1].userText.startsWith("You only have 12 music tracks available."))
        << results[1].userText.toStdString();
    EXPECT_EQ(results[1].reportText, Totals(12, 150, 0));
    for (const DiagnosticsResult& result : results)
        EXPECT_FALSE(result.userText.contains("no remote files")) << result.userText.toStdString();
}

TEST_F(TroubleshootingCounts, AScanUnderWayGivesNoCounts) {
    for (auto status : {ConfigManager::FileScan_initialScanStarted,
                        ConfigManager::FileScan_readingLibraryFile,
                        ConfigManager::FileScan_importingLibraryFiles}) {
        ASSERT_TRUE(config.Config().SetLastFileScanStatus(status));
        // The scripted answer is complete, so an empty result can only come from the scan status.
        EXPECT_TRUE(Counts({true, true, MediaCounts(5, 5), std::nullopt}).empty()) << status;
    }
    // This status is reported as a scan in progress by checkScanStatus, yet it does not hold back
    // the counts. The three results are the two totals and the failure for the absent per-peer
    // list.
    ASSERT_TRUE(config.Config().SetLastFileScanStatus(ConfigManager::FileScan_scanStartedWithoutMonitoring));
    EXPECT_EQ(Counts({true, true, MediaCounts(5, 5), std::nullopt}).size(), 3u) << "status 9 counts";
}

TEST_F(TroubleshootingCounts, SharingNothingAndAnInvalidName) {
    ASSERT_TRUE(config.Config().SetMusicFileSharingType(ConfigManager::FileSharing_None));
    // 500 announced songs would be a success by count; the choice to share none must win over
    // them.
    const std::vector<PeerStats> entries = {StatsEntry("mia", "Den", 500, 0)};
    const auto results = Counts({true, true, MediaCounts(0, 0), entries});
    ExpectResults(results,
                  {{W, Totals(0, 0, 0)},
                   {W, Own("photo files", 2, 0)},
                   {W, "CheckNumberOfSharedFile: ShareNothing: music files (type 1)"}},
                  "music shared: none");
    EXPECT_EQ(results[2].userText,
              "You have selected to Share no music files. You can change this by reviewing your "
              "application settings.");
    EXPECT_EQ(results[1].userText,
              "You are not sharing any photo files from the computer.  If you would like to "
              "change this, please review your application settings.");

    // A configured location that is empty matches no entry whose name is not
    // valid UTF-8 (which reads as empty too).
    ASSERT_TRUE(config.Config().SetLocation(VekUtf8String("")));
    TraceCapture traces;
    const auto invalid =
        Counts({true, true, MediaCounts(0, 0), std::vector<PeerStats>{StatsEntry("mia", "\xff\xfe", 1, 1)}});
    ExpectResults(invalid, {{W, Totals(0, 0, 0)}, {F, "CheckNumberOfSharedFile: user stats not found"}},
                  "invalid location");
    // The name that can't be read leaves a trace at level 3 besides the failure in the results.
    EXPECT_TRUE(traces.Contains("Invalid UTF-8 string <", 3)) << traces.Dump();
}

TEST_F(TroubleshootingCounts, SharingNothingAtAllNeedsNoCountsOfThisComputer) {
    // The user chose to share neither music nor photos: whether this
    // computer is listed or not, the cards say so and none is a failure.
    ASSERT_TRUE(config.Config().SetMusicFileSharingType(ConfigManager::FileSharing_None));
    ASSERT_TRUE(config.Config().SetPhotoFileSharingType(ConfigManager::FileSharing_None));
    // The totals still come first and warn, as 20 and 10 are below 100. The two own results depend
    // only on the sharing choice, photos before music.
    const std::vector<std::pair<int, QString>> shareNothing = {{W, Totals(20, 10, 0)},
                                   {W, Totals(20, 10, 0)},
                                   {W, "CheckNumberOfSharedFile: ShareNothing: photo files (type 2)"},
                                   {W, "CheckNumberOfSharedFile: ShareNothing: music files (type 1)"}};
    const std::vector<PeerStats> friendOnly = {StatsEntry("ola", "Quay", 20, 10)};
    // A list without this computer and no list at all are both failures as soon as one kind is
    // shared; here they must give the same four results.
    for (const auto& list : {std::optional<std::vector<PeerStats>>(friendOnly),
                             std::optional<std::vector<PeerStats>>()}) {
        const auto results = Counts({true, true, MediaCounts(20, 10), list});
        ExpectResults(results, shareNothing, list ? "friend listed" : "no per-peer list");
        for (const DiagnosticsResult& result : results)
            EXPECT_NE(result.userText, notRetrieved);
    }
    // Sharing one kind still needs this computer's own counts.
    ASSERT_TRUE(config.Config().SetPhotoFileSharingType(ConfigManager::FileSharing_PhotoFolders));
    const auto results = Counts({true, true, MediaCounts(20, 10), friendOnly});
    ExpectResults(results,
                  {{W, Totals(20, 10, 0)}, {W, Totals(20, 10, 0)},
                   {F, "CheckNumberOfSharedFile: user stats not found"}},
                  "photos shared");
}

TEST_F(TroubleshootingCounts, OwnFilesListedButNotYetPublishedCountAsShared) {
    // This computer's 20 songs and 10 photos are in the catalogue (as the
    // Status tab shows them) before its published counts came back.
    PeerStats own = StatsEntry("mia", "Den", 0, 0);
    // Published counts stay 0 and 0 while the local ones say 20 and 10; the own results below must
    // show the local ones.
    own.localStats = MediaCounts(20, 10);
    const auto results = Counts({true, true, MediaCounts(20, 10), std::vector<PeerStats>{own}});
    ExpectResults(results,
                  {{W, Totals(20, 10, 0)},
                   {W, Totals(20, 10, 0)},
                   {W, Own("photo files", 2, 10)},
                   {W, Own("music files", 1, 20)}},
                  "listed, not published");
    EXPECT_TRUE(results[3].userText.startsWith("You are currently sharing 20 music files."))
        << results[3].userText.toStdString();
}

// Calls the helper behind the own-count results directly, so the limits can be tested without
// scripted statistics.
TEST_F(TroubleshootingCounts, OwnMediaCountTable) {
    struct Row {
        bool sharing;
        unsigned count;
        int type;
        const char* userStart;
    } rows[] = {
        {false, 700, W, "You have selected to Share no photo files."},
        {true, 0, W, "You are not sharing any photo files from the computer."},
        {true, 1, W, "You are currently sharing 1 photo files. If you are expecting more"},
        {true, 99, W, "You are currently sharing 99 photo files. If you are expecting more"},
        {true, 100, S, "You are currently sharing 100 photo files."},
    };
    // The thread is not started; the calls below run on the test's own thread.
    TroubleshootingTool tool(PeerInterface::GetInstance());
    for (const Row& row : rows) {
        // Starts as a kind no row expects, so a call that leaves it unset fails the comparison.
        Tool::TroubleshootingType type = Tool::TroubleshootingInfo;
        QString user, report;
        tool.checkOwnMediaCount("photo files", XMEDIA_TYPE_PHOTO, row.sharing, row.count, type,
                                user, report);
        EXPECT_EQ(type, row.type) << row.count;
        EXPECT_TRUE(user.startsWith(QLatin1String(row.userStart))) << user.toStdString();
        EXPECT_EQ(report, row.sharing ? Own("photo files", 2, row.count)
                                      : "CheckNumberOfSharedFile: ShareNothing: photo files (type 2)");
    }
    // Counts in the locale's digit grouping.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Tool::TroubleshootingType type = Tool::TroubleshootingInfo;
    QString user, report;
    tool.checkOwnMediaCount("music files", XMEDIA_TYPE_MUSIC, true, 12345, type, user, report);
    // Put back before the comparisons. Nothing between the two calls can leave the test early, so
    // later tests keep their number format.
    QLocale::setDefault(previous);
    EXPECT_EQ(user, "You are currently sharing 12,345 music files.");
    EXPECT_EQ(report, "CheckNumberOfSharedFile: Number of our remote music files (type 1) shared: 12,345");
}

TEST_F(TroubleshootingChecks, ScanStatusTable) {
    const struct {
        // Numbers, not the enum's names, so that the table can also hold 8, 10 and -3, which must
        // be reported as errors.
        int status;
        int type;
        QString report;
    } rows[] = {
        {0, W, "FileScan status: 0"},
        {1, W, "FileScan status: 1"},
        {2, W, "FileScan status: 2"},
        {3, W, "FileScan status: FileScan_NoFileFound"},
        {4, S, "FileScan status: FileScan_FilesFound"},
        {5, W, "FileScan status: FileScan_initialScanStarted (5)"},
        {6, W, "FileScan status: FileScan_initialScanStarted (6)"},
        {7, W, "FileScan status: FileScan_initialScanStarted (7)"},
        {8, F, "FileScan status error: 8"},
        {9, W, "FileScan status: FileScan_initialScanStarted (9)"},
        {10, F, "FileScan status error: 10"},
        {-3, F, "FileScan status error: -3"},
    };
    for (const auto& row : rows) {
        ASSERT_TRUE(config.Config().SetLastFileScanStatus(
            static_cast<ConfigManager::FileScanStatus>(row.status)));
        // The number in parentheses is the only thing that tells 5, 6, 7 and 9 apart, as they
        // share one name in the report.
        ExpectResults(DiagnosticsResults([](Tool& tool) { tool.checkScanStatus(); }),
                      {{row.type, row.report}}, "status " + std::to_string(row.status));
    }
    ASSERT_TRUE(config.Config().SetLastFileScanStatus(ConfigManager::FileScan_initialScanStarted));
    const auto inProgress = DiagnosticsResults([](Tool& tool) { tool.checkScanStatus(); });
    ASSERT_EQ(inProgress.size(), 1u);
    EXPECT_EQ(inProgress[0].userText,
              "File scan in progress. Please re-run the Troubleshooting tool later to obtain "
              "updated status.");
    ASSERT_TRUE(config.Config().SetMusicFileSharingType(ConfigManager::FileSharing_None));
    // The status is still that of a running scan, but with music set to none the check gives no
    // result at all.
    EXPECT_TRUE(DiagnosticsResults([](Tool& tool) { tool.checkScanStatus(); }).empty());
}

// The five checks in order on the tool's own thread; the results cross to
// this thread queued, and the tool deletes itself once finished.
TEST_F(TroubleshootingCounts, AWholeRunOnItsOwnThread) {
    // Makes the count check give nothing, so five checks yield four results.
    ASSERT_TRUE(config.Config().SetLastFileScanStatus(ConfigManager::FileScan_initialScanStarted));
    FixedDate date(kBuild, kBuild);
    ScriptedEngineStats engine({true, true, MediaCounts(1, 1), std::nullopt});
    // Belongs to this thread. Queued calls to it run here while events are processed, so results
    // and finished are touched by one thread only and need no lock.
    QObject receiver;
    std::vector<DiagnosticsResult> results;
    // The tool deletes itself, so the test must not; the guarded pointer turns null when that has
    // happened.
    QPointer<Tool> tool = new Tool(PeerInterface::GetInstance());
    QObject::connect(tool, &Tool::createTroubleshootingEvent, &receiver,
                     [&](int type, QString user, QString report) {
                         EXPECT_EQ(QThread::currentThread(), receiver.thread());
                         results.push_back({type, user, report});
                     }, Qt::QueuedConnection);
    bool finished = false;
    // Emitted from the tool's thread, so with the default connection type this also arrives
    // queued, after the results that were posted before it.
    QObject::connect(tool, &QThread::finished, &receiver, [&] { finished = true; });
    tool->start();
    // Waiting has to process events, or neither the queued results nor the deletion would arrive.
    // Both conditions are needed, since the thread finishes before its object is gone. The limit
    // is two minutes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished && tool.isNull(); }, 120000));
    // A scan under way: no counts; the scan result says so.
    ASSERT_EQ(results.size(), 4u) << Dump(results);
    EXPECT_TRUE(results[0].userText.startsWith("Computer clock: "));
    // No CA file was placed, so this failure is expected and shows that a failed check does not
    // stop the ones after it.
    EXPECT_EQ(results[1].type, F);
    EXPECT_TRUE(results[1].reportText.startsWith("CheckCertificatesAreInstalled: "));
    EXPECT_EQ(results[2].reportText, "Can open a socket to www.halvane.test");
    EXPECT_EQ(results[3].reportText, "FileScan status: FileScan_initialScanStarted (5)");
}

TEST(TroubleshootingTool, AMissingPeerInterfaceIsTraced) {
    // Set up before the tool is built, because the constructor itself trips the assertion.
    ExpectAssertion expected("_peerInterface != NULL");
    ClosedLoopbackPort closed;
    DesktopTestConfig config(closed.Port(), closed.Port());
    TroubleshootingTool tool(nullptr);
    EXPECT_EQ(expected.Seen(), 1u);
    // Collects the results by hand, as this tool has no interface to work with. The connection has
    // no receiver and calls the lambda directly, so out is full when the check returns. The slot
    // refers to out, so the tool must emit nothing after this block.
    const auto results = [&] {
        std::vector<DiagnosticsResult> out;
        QObject::connect(&tool, &Tool::createTroubleshootingEvent,
                         [&out](int type, QString user, QString report) {
                             out.push_back({type, user, report});
                         });
        tool.checkNumberOfSharedFile();
        return out;
    }();
    // Without an interface the check ends as it does when the online list can't be obtained: one
    // warning and no counts.
    ExpectResults(results, {{W, "GetOnlinePeerList: returned false, could not obtain client cache"}},
                  "no bridge");
}

}  // namespace
