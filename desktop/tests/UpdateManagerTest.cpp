// The update check against the scripted HTTPS server on loopback: only a
// whole 200 answer is read, a plain download address and an untrusted
// server give no offer, a check aborts the one still running, the schedule
// runs scaled; and the offers themselves (hidden optional ones, a new offer
// replacing the dialog).

#include "AppStartup.h"
#include "DesktopIntervals.h"
#include "UpdateFixture.h"
#include "TraceCapture.h"
#include "UpdateManager.h"
#include "UpgradeDlg.h"

#include <QPointer>
#include <QTimer>

#include <string>
#include <vector>

namespace {

// MIN=1811 makes this offer mandatory: the last test sends VER=1811 without a MIN line and gets an
// optional one, while VER=1810 gives no offer at all. The closing newline matters, as tests append
// further lines to this text.
const char* const kMandatory = "VER=1812\nMIN=1811\nURL=https://127.0.0.1:9/p.dmg\n";

// The manager reports the end of a check only through its traces, so the tests wait for a trace
// and then look at the trace counts and the current dialog.
class UpdateManagerTest : public UpdateFixture {
protected:
    // The folder in `path` picks how the server behaves: "missing/" answers 404, "split/" sends
    // the stored file in two writes, and "stall/" keeps the request open. The file itself is
    // stored without that folder, so "split/version.txt" serves "version.txt".
    std::unique_ptr<UpdateManager> MakeManager(const std::string& path) {
        return std::make_unique<UpdateManager>(window.get(), &window->m_userSession, Url(path));
    }
    // Runs one check to its end (the answer read or failed).
    bool Check(UpdateManager& updates, TraceCapture& traces) {
        // Counted before the check starts, so that an end traced earlier in the same capture
        // cannot satisfy the wait.
        const size_t before = Ends(traces);
        updates.checkForUpdate();
        return QTest::qWaitFor([&] { return Ends(traces) > before; }, kWaitMs);
    }
    // A refused version file address is not among these ends, so Check would run into its timeout
    // there. The message about an oversized file is not counted either; that test relies on one of
    // the first two being traced as well.
    static size_t Ends(const TraceCapture& traces) {
        return traces.Count("Http error") + traces.Count("Version file not served") +
               traces.Count("Processing received version text");
    }
};

TEST_F(UpdateManagerTest, ErrorPageIsNoVersionFile) {
    auto updates = MakeManager("missing/version.txt");
    TraceCapture traces;
    ASSERT_TRUE(Check(*updates, traces)) << traces.Dump();
    EXPECT_EQ(traces.Count("Version file not served: 404", 3), 1u) << traces.Dump();
    EXPECT_FALSE(traces.Contains("Processing received version text"));
    EXPECT_EQ(updates->CurrentDialog(), nullptr);
}

TEST_F(UpdateManagerTest, VersionFileInTwoWritesGivesOneOffer) {
    // Long enough that each half alone would pass the length rule.
    const std::string text = std::string(kMandatory) + "REL=https://127.0.0.1:9/notes.html\n";
    ASSERT_TRUE(server.Put("version.txt", text));
    auto updates = MakeManager("split/version.txt");
    TraceCapture traces;
    ASSERT_TRUE(Check(*updates, traces)) << traces.Dump();
    // One parse for two writes shows that the halves are joined before the text is read.
    EXPECT_EQ(traces.Count("Processing received version text"), 1u) << traces.Dump();
    EXPECT_EQ(traces.Count("Mandatory software update 1812 is available.", 2), 1u);
    EXPECT_EQ(traces.Count("Error parsing"), 0u) << traces.Dump();
    EXPECT_EQ(updates->LatestBuild(), 1812u);
    ASSERT_NE(updates->CurrentDialog(), nullptr);
    // isVisibleTo asks whether the box would show along with its dialog, so a hidden box is told
    // apart from a dialog that is not on screen.
    EXPECT_FALSE(updates->CurrentDialog()->ui_checkBox->isVisibleTo(updates->CurrentDialog()));
}

TEST_F(UpdateManagerTest, PlainHttpDownloadAddressIsRefused) {
    // Differs from kMandatory only in the scheme of URL, so nothing else can cause the refusal.
    ASSERT_TRUE(server.Put("version.txt", "VER=1812\nMIN=1811\nURL=http://127.0.0.1:9/p.dmg\n"));
    auto updates = MakeManager("version.txt");
    TraceCapture traces;
    ASSERT_TRUE(Check(*updates, traces)) << traces.Dump();
    EXPECT_EQ(traces.Count("Refused download address http://127.0.0.1:9/p.dmg", 3), 1u)
        << traces.Dump();
    // The shared tail of the "Mandatory software update" and "Optional software update" traces, so
    // this rules out both kinds of offer.
    EXPECT_FALSE(traces.Contains("software update"));
    EXPECT_EQ(updates->CurrentDialog(), nullptr);
}

TEST_F(UpdateManagerTest, PlainHttpVersionFileAddressIsRefused) {
    UpdateManager updates(window.get(), &window->m_userSession,
                          QStringLiteral("http://127.0.0.1:9/version.txt"));
    TraceCapture traces;
    // Called directly and not through Check: the refusal is traced before the call returns, with
    // no event loop needed.
    updates.checkForUpdate();
    EXPECT_EQ(traces.Count("Refused version file address http://127.0.0.1:9/version.txt", 3), 1u);
}

TEST_F(UpdateManagerTest, ServerNotSignedByTheTrustedAuthorityGivesNoOffer) {
    ASSERT_TRUE(server.Put("version.txt", kMandatory));
    // The file on the server is a valid mandatory offer; only the changed authority makes the
    // connection fail.
    TrustAuthority(pki.otherCaCertificate);
    auto updates = MakeManager("version.txt");
    TraceCapture traces;
    ASSERT_TRUE(Check(*updates, traces)) << traces.Dump();
    EXPECT_EQ(traces.Count("Http error", 3), 1u) << traces.Dump();
    EXPECT_FALSE(traces.Contains("Processing received version text"));
    EXPECT_EQ(updates->CurrentDialog(), nullptr);
}

TEST_F(UpdateManagerTest, OversizedVersionFileIsNotRead) {
    // A valid offer padded with newlines to 48 bytes over the limit, the length of kMandatory. A
    // manager that parsed just the beginning would show a dialog.
    ASSERT_TRUE(server.Put("version.txt", std::string(kMandatory) +
                                              std::string(UpdateManager::kMaxVersionFileBytes, '\n')));
    auto updates = MakeManager("version.txt");
    TraceCapture traces;
    ASSERT_TRUE(Check(*updates, traces)) << traces.Dump();
    EXPECT_EQ(traces.Count("Version file is larger than 65536 bytes", 3), 1u) << traces.Dump();
    EXPECT_FALSE(traces.Contains("Processing received version text"));
    EXPECT_EQ(updates->CurrentDialog(), nullptr);
}

TEST_F(UpdateManagerTest, CheckAbortsTheRequestStillInFlight) {
    ASSERT_TRUE(server.Put("slow.txt", std::string(200 * 1024, 'x')));
    auto updates = MakeManager("stall/slow.txt");
    TraceCapture traces;
    updates->checkForUpdate();
    // Waits until the server has logged the request, so that the second check meets one that is
    // really under way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.Log().find("GET /stall/slow.txt") != std::string::npos; },
                                kWaitMs));
    updates->checkForUpdate();
    // No event loop runs between the second check and this line, so the abort has to be reported
    // from within checkForUpdate.
    EXPECT_EQ(traces.Count("Http error Operation canceled", 3), 1u) << traces.Dump();
    EXPECT_EQ(traces.Count("Update Manager hourly check for new version", 1), 2u);
    // The second request goes with the manager, silently.
    updates.reset();
    EXPECT_EQ(traces.Count("Http error"), 1u) << traces.Dump();
}

TEST_F(UpdateManagerTest, ScheduleFirstCheckThenHourlyScaled) {
    // Set before the manager is made, because its timers already hold the scaled intervals after
    // construction.
    SetDesktopIntervalScaleForTest(3600);
    auto updates = MakeManager("missing/version.txt");
    EXPECT_TRUE(updates->FirstCheckTimer()->isSingleShot());
    EXPECT_EQ(updates->FirstCheckTimer()->interval(), DesktopIntervalMs(DesktopInterval::OneMinute));
    EXPECT_FALSE(updates->HourlyTimer()->isSingleShot());
    EXPECT_EQ(updates->HourlyTimer()->interval(), DesktopIntervalMs(DesktopInterval::OneHour));
    std::vector<std::string> fired;
    QObject::connect(updates->FirstCheckTimer(), &QTimer::timeout, [&] { fired.push_back("first"); });
    QObject::connect(updates->HourlyTimer(), &QTimer::timeout, [&] { fired.push_back("hourly"); });
    TraceCapture traces;
    const bool three = QTest::qWaitFor([&] { return fired.size() >= 3; }, kWaitMs);
    // Put back before the assertion, since a failing ASSERT leaves the test at once and the scale
    // would carry over to later tests.
    SetDesktopIntervalScaleForTest(1);
    ASSERT_TRUE(three);
    EXPECT_EQ(fired[0], "first");
    EXPECT_EQ(fired[1], "hourly");
    EXPECT_EQ(fired[2], "hourly");
    EXPECT_FALSE(updates->FirstCheckTimer()->isActive());
    EXPECT_TRUE(updates->HourlyTimer()->isActive());
    // The first check traces the same words as the hourly ones, so three firings give at least
    // three.
    EXPECT_GE(traces.Count("Update Manager hourly check for new version", 1), 3u);
}

TEST_F(UpdateManagerTest, OffersByDecisionAndANewOfferReplacesTheDialog) {
    UpdateManager updates(window.get(), &window->m_userSession, QString());
    TraceCapture traces;
    updates.retrieveVersionText("VER=1810\nMIN=0\nURL=https://127.0.0.1:9/p.dmg");
    EXPECT_EQ(updates.CurrentDialog(), nullptr);
    // The build number is recorded even when it leads to no offer.
    EXPECT_EQ(updates.LatestBuild(), 1810u);

    TheConfig->SetHidesUpdateNotifications(true);
    updates.retrieveVersionText("VER=1811\nURL=https://127.0.0.1:9/p.dmg");
    EXPECT_EQ(updates.CurrentDialog(), nullptr) << "optional offers hidden";
    EXPECT_FALSE(traces.Contains("Optional software update"));
    updates.retrieveVersionText(kMandatory);
    // QPointer turns null when the dialog is destroyed, which is how the end of this test sees the
    // first offer go.
    QPointer<UpgradeDlg> first = updates.CurrentDialog();
    ASSERT_FALSE(first.isNull()) << "mandatory offers are never hidden";
    EXPECT_TRUE(first->isVisible());

    TheConfig->SetHidesUpdateNotifications(false);
    // The same build that was hidden above is offered now, so the setting is read anew for each
    // text.
    updates.retrieveVersionText("VER=1811\nURL=https://127.0.0.1:9/q.dmg");
    QPointer<UpgradeDlg> second = updates.CurrentDialog();
    ASSERT_FALSE(second.isNull());
    EXPECT_NE(second.data(), first.data());
    EXPECT_TRUE(second->ui_checkBox->isVisible());
    // A deferred deletion waits for an event loop, and none runs here, so the pending delete
    // events are delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull()) << "the first offer is destroyed";
    EXPECT_FALSE(second.isNull());
}

TEST(UpdateAddress, VersionFileUrlFromTheConfiguredHostAndPlatform) {
    DesktopTestConfig config(9, 9, "<UpdateServerName>updates.example.test</UpdateServerName>",
                             "<UpdatePlatform>debian</UpdatePlatform>");
    EXPECT_EQ(UpdateVersionFileUrl(), "https://updates.example.test/updates/debian/version.txt");
}

}  // namespace
