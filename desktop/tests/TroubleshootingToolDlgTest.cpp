// The diagnostics dialog offscreen: cards as the results arrive, the
// filters and counters, the end of the run, the formatted results handed to
// the support request, links and the FAQ through the desktop's URL handler,
// and closing while the checks still run.

#include "DiagnosticsFixture.h"
#include "AccountManager.h"
#include "DesktopTestSupport.h"
#include "LoginDlg.h"
#include "LoopbackSockets.h"
#include "MainWindow.h"
#include "MainWindowMenus.h"
#include "RecordingProvider.h"
#include "SupportRequestDlg.h"
#include "TroubleshootingItemWidget.h"
#include "TroubleshootingToolDlg.h"
#include "VekClock.h"
#include "WebView.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTest>
#include <QTimer>

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

using Tool = TroubleshootingTool;
constexpr int kWaitMs = 120000;  // a bound, not a timing
constexpr time_t kBuild = 1781481600;

const QString kRule = QString("\n%1\n").arg(QString(47, '='));
const QString kCardEnd = QString("\n%1\n").arg(QString(47, '-'));
const QString kPassed = QStringLiteral(
    "The basic diagnostic tests have all passed. If you are still experiencing problems, please "
    "select Report Issue.");

// The cards of a dialog, newest first (as the list shows them).
std::vector<TroubleshootingItemWidget*> CardsNewestFirst(TroubleshootingToolDlg& dialog) {
    std::vector<TroubleshootingItemWidget*> cards;
    // The layout order is the screen order, top to bottom. An item may hold no widget, for
    // instance a spacer; widget() is then null and the cast skips it.
    QLayout* layout = dialog.ui_scrollAreaWidgetContents->layout();
    for (int i = 0; i < layout->count(); ++i)
        if (auto* card = qobject_cast<TroubleshootingItemWidget*>(layout->itemAt(i)->widget()))
            cards.push_back(card);
    return cards;
}

// The report texts of the cards the user sees, newest first.
QStringList Shown(TroubleshootingToolDlg& dialog) {
    QStringList shown;
    // isVisibleTo() asks whether a card would show if the dialog did, so the answer depends on the
    // filters and not on whether the window is on screen. The title and status tip form the
    // compared text, such as "Failure: CheckNumberOfSharedFile: peerStats null".
    for (TroubleshootingItemWidget* card : CardsNewestFirst(dialog))
        if (card->isVisibleTo(&dialog))
            shown << card->windowTitle() + ": " + card->statusTip();
    return shown;
}

// The text a card's web view shows.
QString CardText(TroubleshootingItemWidget* card) {
    // A view without a text browser gives an empty string, so a comparison fails instead of a null
    // pointer being followed.
    auto* browser = card->ui_webView->findChild<QTextBrowser*>();
    return browser != nullptr ? browser->toPlainText() : QString();
}

QColor Background(QWidget* widget) {
    return widget->palette().color(QPalette::Active, QPalette::Window);
}

// This computer is "mia" on "Den", sharing everything, its last scan found
// files; the clock reads the build day.
class TroubleshootingDialog : public ::testing::Test {
protected:
    TroubleshootingDialog() {
        // Both overrides outlive a test unless taken back, which the destructor does so that later
        // tests get the real times. They have to be in place before a dialog starts its checks.
        Tool::SetBuildTimeForTest([] { return kBuild; });
        TheTestClock().PinWall(kBuild);
    }
    ~TroubleshootingDialog() override {
        Tool::SetBuildTimeForTest({});
        TheTestClock().ReleaseWall();
    }

    // The configuration, with the internet answering or not, and the CA file.
    void Configure(bool internet) {
        config = std::make_unique<DesktopTestConfig>(internet ? listener.Port() : closed.Port(),
                                                     closed.Port(), "", "", "http://127.0.0.1",
                                                     DiagnosticsClientSection());
        ASSERT_TRUE(config->Config().SetScreenName(VekUtf8String("mia")));
        ASSERT_TRUE(config->Config().SetLocation(VekUtf8String("Den")));
        ASSERT_TRUE(config->Config().SetLastFileScanStatus(ConfigManager::FileScan_FilesFound));
        // The path comes from the configuration, so the file is created after it. The single
        // header line is enough for the certificate result to read "found".
        ca = std::make_unique<TrustedCaFile>(CaPath(), "-----BEGIN CERTIFICATE-----\n");
    }
    std::string CaPath() { return config->Config().GetTrustedCAsFile().ToStdString(); }

    // A dialog whose checks have all come in.
    std::unique_ptr<TroubleshootingToolDlg> Run() {
        auto dialog = std::make_unique<TroubleshootingToolDlg>(&parent, PeerInterface::GetInstance());
        // The dialog starts the checks by itself, and the report button appears when they have
        // ended. qWaitFor() handles events meanwhile, which the results need to reach the dialog.
        // EXPECT is used because gtest's fatal assertions need a function returning void.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return dialog->ui_sendReportButton->isVisibleTo(dialog.get()); }, kWaitMs));
        return dialog;
    }

    LoopbackListener listener;
    ClosedLoopbackPort closed;
    std::unique_ptr<DesktopTestConfig> config;
    std::unique_ptr<TrustedCaFile> ca;
    // Dialogs are made as children of this widget yet owned by a unique_ptr in the test body. They
    // go first, as the body ends before the fixture is destroyed; the other way round they would
    // be deleted twice.
    QWidget parent;
};

TEST_F(TroubleshootingDialog, FormAsBuilt) {
    Configure(true);
    // Held inside the checks, so the form is seen while they run.
    ScriptedEngineStats engine({true, true, MediaCounts(0, 0), std::nullopt}, true);
    // Run() would wait for the end of the checks, so the dialog is made directly. WaitUntilHeld()
    // then makes sure that the checks have got as far as the held statistics read.
    auto dialog = std::make_unique<TroubleshootingToolDlg>(&parent, PeerInterface::GetInstance());
    ASSERT_TRUE(engine.WaitUntilHeld());
    EXPECT_EQ(dialog->objectName(), "TroubleshootingToolDlg");
    EXPECT_EQ(dialog->windowTitle(), "Troubleshooting");
    EXPECT_EQ(dialog->focusPolicy(), Qt::StrongFocus);
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(dialog->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->ui_label->text(),
              "The Troubleshooting tool is analyzing your setup. Please wait...");
    EXPECT_TRUE(dialog->ui_hideSuccessCheckBox->isChecked());
    EXPECT_FALSE(dialog->ui_hideWarningCheckBox->isChecked());
    for (QWidget* control : {static_cast<QWidget*>(dialog->ui_viewFaqButton),
                             static_cast<QWidget*>(dialog->ui_hideSuccessCheckBox),
                             static_cast<QWidget*>(dialog->ui_hideWarningCheckBox)})
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    EXPECT_FALSE(dialog->ui_sendReportButton->isVisibleTo(dialog.get()));
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    EXPECT_EQ(dialog->ui_troubleshootingScrollArea->minimumHeight(), 200);
    const struct {
        QLabel* label;
        const char* text;
        QColor colour;
    } counters[] = {{dialog->ui_numberSuccess, "0 Successful tests", QColor(204, 255, 204)},
                    {dialog->ui_numberWarnings, "0 Warnings", QColor(253, 249, 159)},
                    {dialog->ui_numberFailures, "0 Failures", QColor(247, 87, 87)}};
    for (const auto& counter : counters) {
        EXPECT_EQ(counter.label->text(), counter.text);
        EXPECT_EQ(Background(counter.label), counter.colour) << counter.text;
        EXPECT_TRUE(counter.label->autoFillBackground());
        EXPECT_EQ(counter.label->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    }
    EXPECT_EQ(dialog->ui_buttonBox->standardButtons(), QDialogButtonBox::Cancel);
    // Every text of the form shows whole at the size it opens with (last:
    // settling the layout delivers the results of the checks done so far).
    EXPECT_EQ(ClippedTexts(dialog.get()), std::vector<std::string>{});
    engine.Release();
    QPointer<Tool> tool = dialog->Tool();
    // The pointer becomes null when the checks' object is deleted. Waiting for this keeps the
    // engine and the configuration in place until the thread has stopped using them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tool.isNull(); }, kWaitMs));
}

TEST_F(TroubleshootingDialog, AFinishedRunOffersCloseAndShowsEveryCardWhole) {
    // No internet, nothing from friends, nothing of this computer's own:
    // failures and warnings with long texts.
    Configure(false);
    ScriptedEngineStats engine({true, true, MediaCounts(0, 0), std::nullopt});
    auto dialog = Run();
    // The box starts out checked, so this click unchecks it and brings up the successful cards.
    // The events handled next let the layout give them their sizes before they are measured.
    dialog->ui_hideSuccessCheckBox->click();
    QApplication::processEvents();

    // Nothing is left to cancel: the one button closes the dialog.
    EXPECT_EQ(dialog->ui_buttonBox->standardButtons(), QDialogButtonBox::Close);
    int shown = 0;
    for (TroubleshootingItemWidget* card : CardsNewestFirst(*dialog)) {
        if (!card->isVisibleTo(dialog.get()))
            continue;
        ++shown;
        auto* browser = card->ui_webView->findChild<QTextBrowser*>();
        ASSERT_NE(browser, nullptr);
        // The whole text lies inside the view: no line of it is cut off.
        EXPECT_LE(browser->document()->size().height(), browser->viewport()->height())
            << CardText(card).toStdString();
    }
    // At least four cards must have been measured; with none shown the loop would pass without
    // testing anything.
    EXPECT_GE(shown, 4);
    const std::vector<std::string> clipped = ClippedTexts(dialog.get());
    EXPECT_TRUE(clipped.empty()) << ::testing::PrintToString(clipped);

    QSignalSpy rejected(dialog.get(), &QDialog::rejected);
    dialog->ui_buttonBox->button(QDialogButtonBox::Close)->click();
    EXPECT_EQ(rejected.count(), 1);
}

TEST_F(TroubleshootingDialog, AllPassedShowsOnlyTheSummary) {
    Configure(true);
    // The statistics entry carries the names "mia" and "Den" that Configure() gives this computer,
    // so its 120 and 150 files count as our own.
    ScriptedEngineStats engine(
        {true, true, MediaCounts(300, 200), std::vector<PeerStats>{StatsEntry("mia", "Den", 120, 150)}});
    auto dialog = Run();

    EXPECT_EQ(Shown(*dialog), QStringList{"Info: " + kPassed});
    EXPECT_EQ(CardText(CardsNewestFirst(*dialog).front()), kPassed);
    // The seven are the clock, the socket, the totals twice, our photos, our music and the file
    // scan. The Hidden and Info cards are not counted.
    EXPECT_EQ(dialog->ui_numberSuccess->text(), "7 Successful tests");
    EXPECT_EQ(dialog->ui_numberWarnings->text(), "0 Warnings");
    EXPECT_EQ(dialog->ui_numberFailures->text(), "0 Failures");
    EXPECT_EQ(dialog->ui_label->text(),
              "The Troubleshooting tool has completed basic diagnostic tests.  Results are shown "
              "in 3 areas: successful (in green), warnings (in orange) and critical errors (in "
              "red).");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    for (QWidget* control : {static_cast<QWidget*>(dialog->ui_viewFaqButton),
                             static_cast<QWidget*>(dialog->ui_sendReportButton),
                             static_cast<QWidget*>(dialog->ui_hideSuccessCheckBox),
                             static_cast<QWidget*>(dialog->ui_hideWarningCheckBox)})
        EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();

    // Newest on top; the hidden certificate card is never shown.
    dialog->ui_hideSuccessCheckBox->click();
    // The expected text is formatted at run time from the pinned moment, because it depends on the
    // local time zone.
    const QString clock =
        "Computer clock: " + QDateTime::fromSecsSinceEpoch(kBuild).toString(Qt::TextDate);
    const QString totals = "CheckNumberOfSharedFile: Number of remotes files available: 300 "
                           "music tracks, 200 photos, 0 videos";
    const QStringList created = {
        "Success: " + clock,
        "Hidden: CheckCertificatesAreInstalled: " + QString::fromStdString(CaPath()) + " found",
        "Success: Can open a socket to 127.0.0.1",
        "Success: " + totals,
        "Success: " + totals,
        "Success: CheckNumberOfSharedFile: Number of our remote photo files (type 2) shared: 150",
        "Success: CheckNumberOfSharedFile: Number of our remote music files (type 1) shared: 120",
        "Success: FileScan status: FileScan_FilesFound",
        "Info: " + kPassed};
    // The list shows the newest card first and leaves out the Hidden one, which is element 1 here.
    // Taking it out and reversing the rest turns creation order into screen order.
    QStringList shown = created;
    shown.removeAt(1);
    std::reverse(shown.begin(), shown.end());
    EXPECT_EQ(Shown(*dialog), shown);

    // The formatted results: every card in the order made, between rules.
    QString formatted;
    dialog->getFormatedTroubleshootingEvents(formatted);
    // Here the Hidden card is kept, unlike in the list, and the order is that of creation. A card
    // ends with its own rule of dashes, and the two headings are framed by rules of equal signs.
    QString expected = kRule + "Troubleshooting Tool output" + kRule;
    for (const QString& card : created)
        expected += card + kCardEnd;
    expected += kRule + "End Troubleshooting Tool output" + kRule;
    EXPECT_EQ(formatted, expected);

    // "Report Issue" opens the support request over the dialog's parent with
    // those results as its extra text.
    ReportCommandStubs commands;
    QString extra;
    QWidget* requestParent = nullptr;
    QTimer closer;
    // The click below does not return until the support request is closed, so the timer has to
    // find and close it from inside that wait. It looks every 10 ms and skips a request that is
    // not visible yet.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* request = qobject_cast<SupportRequestDlg*>(widget);
            if (request == nullptr || !request->isVisible())
                continue;
            closer.stop();
            extra = request->ExtraText();
            requestParent = request->parentWidget();
            request->reject();
        }
    });
    closer.start(10);
    dialog->ui_sendReportButton->click();
    EXPECT_EQ(extra, expected);
    EXPECT_EQ(requestParent, &parent);
}

TEST_F(TroubleshootingDialog, FiltersCountersAndColours) {
    Configure(false);
    // 100 tracks and 99 photos give a warning for the totals, where 300 and 200 gave a success.
    // The missing statistics list gives the "peerStats null" failure, and the closed port the
    // socket failure.
    ScriptedEngineStats engine({true, true, MediaCounts(100, 99), std::nullopt});
    auto dialog = Run();

    EXPECT_EQ(dialog->ui_numberSuccess->text(), "3 Successful tests");
    EXPECT_EQ(dialog->ui_numberWarnings->text(), "1 Warnings");
    EXPECT_EQ(dialog->ui_numberFailures->text(), "2 Failures");
    const QString totals = "CheckNumberOfSharedFile: Number of remotes files available: 100 "
                           "music tracks, 99 photos, 0 videos";
    const QStringList problems = {"Failure: CheckNumberOfSharedFile: peerStats null",
                                  "Warning: " + totals,
                                  "Failure: Can't open a socket to 127.0.0.1!"};
    EXPECT_EQ(Shown(*dialog), problems) << "no summary card after failures";

    dialog->ui_hideSuccessCheckBox->click();
    // 3 successes, 1 warning and 2 failures make 6 cards; the next click hides the one warning and
    // leaves 5. The Hidden card is not in either number.
    EXPECT_EQ(Shown(*dialog).size(), 6);
    dialog->ui_hideWarningCheckBox->click();
    const QStringList withoutWarnings = Shown(*dialog);
    EXPECT_EQ(withoutWarnings.size(), 5);
    EXPECT_FALSE(withoutWarnings.contains("Warning: " + totals));
    EXPECT_TRUE(withoutWarnings.contains(problems[0]));
    EXPECT_TRUE(withoutWarnings.contains(problems[2]));

    // A Hidden card has no colour of its own. A title missing from this map makes at() throw, so
    // an unexpected kind of card fails the test.
    const std::map<QString, std::optional<QColor>> colours = {
        {"Success", QColor(204, 255, 204)}, {"Warning", QColor(253, 249, 159)},
        {"Failure", QColor(247, 87, 87)}, {"Hidden", std::nullopt}};
    for (TroubleshootingItemWidget* card : CardsNewestFirst(*dialog)) {
        const auto colour = colours.at(card->windowTitle());
        EXPECT_EQ(card->ui_border->autoFillBackground(), colour.has_value());
        EXPECT_EQ(card->ui_webView->autoFillBackground(), colour.has_value());
        if (colour) {
            EXPECT_EQ(Background(card->ui_border), *colour);
            EXPECT_EQ(Background(card->ui_webView), *colour);
        }
        EXPECT_FALSE(card->ui_webView->acceptDrops());
        EXPECT_EQ(card->ui_webHolder->minimumHeight(), 90);
    }
    // Numbers outside the known kinds, above or below, get the title "Unknown".
    EXPECT_EQ(TroubleshootingItemWidget::Title(3), "Info");
    EXPECT_EQ(TroubleshootingItemWidget::Title(7), "Unknown");
    EXPECT_EQ(TroubleshootingItemWidget::Title(-1), "Unknown");
}

TEST_F(TroubleshootingDialog, LinksAndTheFaqGoToTheDesktop) {
    Configure(true);
    ScriptedEngineStats engine({false, true, MediaCounts(0, 0), std::nullopt});
    UrlCatcher urls;
    // Qt keeps one handler per scheme for the whole process and calls the named slot on the
    // object. Both schemes are caught, as the FAQ address comes from the configuration.
    QDesktopServices::setUrlHandler("https", &urls, "Open");
    QDesktopServices::setUrlHandler("http", &urls, "Open");
    auto dialog = Run();
    dialog->ui_viewFaqButton->click();
    dialog->createTroubleshootingEvent(
        Tool::TroubleshootingWarning,
        "See <a href=\"https://help.halvane.test/clock\">the clock help</a>.", "linked");
    TroubleshootingItemWidget* card = CardsNewestFirst(*dialog).front();
    EXPECT_EQ(card->statusTip(), "linked");
    // The signal is emitted directly, which tests the way from the view to the desktop without a
    // mouse click on the link.
    emit card->ui_webView->linkClicked(QUrl("https://help.halvane.test/clock"));
    // The handlers are removed before the assertion below, which may leave the test early;
    // otherwise Qt would keep a handler for a destroyed object.
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("http");
    ASSERT_EQ(urls.Urls().size(), 2);
    EXPECT_EQ(urls.Urls()[0],
              QUrl(QString::fromStdString(config->Config().GetXmlDefaults().DesktopConfig.FaqPage)));
    EXPECT_EQ(urls.Urls()[1], QUrl("https://help.halvane.test/clock"));
}

// Closing while the statistics read is held: the cursor comes back at once;
// once released the thread ends and frees itself, and its late results go
// nowhere.
TEST_F(TroubleshootingDialog, ClosingWhileTheChecksRun) {
    Configure(true);
    ScriptedEngineStats engine({true, true, MediaCounts(5, 5), std::nullopt}, true);
    auto dialog = std::make_unique<TroubleshootingToolDlg>(&parent, PeerInterface::GetInstance());
    QPointer<Tool> tool = dialog->Tool();
    // If the pointer were null already, the wait for null further down would prove nothing.
    ASSERT_FALSE(tool.isNull());
    ASSERT_TRUE(engine.WaitUntilHeld());
    // The dialog is destroyed while the checks' thread is still held, so its later results find no
    // receiver.
    dialog->reject();
    dialog.reset();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    engine.Release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tool.isNull(); }, kWaitMs));
    EXPECT_TRUE(parent.findChildren<TroubleshootingItemWidget*>().isEmpty());
}

// An end without any counted result (here: before the first result has
// been handled) says that no test ran.
TEST_F(TroubleshootingDialog, AnEndWithoutResultsSaysNoTestRan) {
    Configure(true);
    ScriptedEngineStats engine({false, true, MediaCounts(0, 0), std::nullopt});
    // No events are handled between construction and the call, so results already sent are still
    // waiting in the queue and the counters stand at zero.
    auto dialog = std::make_unique<TroubleshootingToolDlg>(&parent, PeerInterface::GetInstance());
    QPointer<Tool> tool = dialog->Tool();
    dialog->receivedAllEvents();
    EXPECT_EQ(Shown(*dialog), QStringList{"Info: No test run on the user system"});
    // (HTML shows the two blanks as one.)
    EXPECT_EQ(CardText(CardsNewestFirst(*dialog).front()),
              "None of the diagnostic tests were run on your system. Please select Report Issue "
              "for further assistance.");
    EXPECT_EQ(dialog->ui_numberSuccess->text(), "0 Successful tests");
    ASSERT_TRUE(QTest::qWaitFor([&] { return tool.isNull(); }, kWaitMs));
}

// Another owner's override cursor stays on the stack.
TEST_F(TroubleshootingDialog, RestoresOnlyItsOwnCursor) {
    Configure(true);
    ScriptedEngineStats engine({false, true, MediaCounts(0, 0), std::nullopt});
    // Override cursors form a stack. The dialog puts its own on top of this one, and a restore too
    // many, at the end of the run or in the destructor, would take this one off.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    {
        auto dialog = Run();
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
    }
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
    // The cursor set above is taken off again, as it would carry over into later tests.
    QApplication::restoreOverrideCursor();
}

// The main window's "Troubleshooting" action runs the dialog modally over it.
TEST_F(TroubleshootingDialog, TheMainWindowRunsIt) {
    Configure(true);
    ScriptedEngineStats engine({false, true, MediaCounts(0, 0), std::nullopt});
    AccountManager manager([](AccountManagementProviderCallbacks& callbacks) {
        return std::make_unique<RecordingProvider>(callbacks);
    });
    // The instance points at a local object. The window lives in the inner block, so it is
    // destroyed while the pointer is still valid, and the pointer is cleared before the manager
    // goes.
    AccountManager::_sInstance = &manager;
    {
        MainWindow window(nullptr, QStringLiteral("https://127.0.0.1/v.txt"));
        QWidget* over = nullptr;
        bool modal = false;
        QTimer closer;
        // trigger() below returns only when the modal dialog has closed, so the timer must close
        // it from within. The dialog is left alone until its report button shows, the sign that
        // the checks have ended.
        QObject::connect(&closer, &QTimer::timeout, [&] {
            // The sign-in sequence's dialog is not part of this test.
            qDeleteAll(window.findChildren<LoginDlg*>());
            for (auto* dialog : window.findChildren<TroubleshootingToolDlg*>()) {
                if (!dialog->ui_sendReportButton->isVisibleTo(dialog))
                    continue;
                closer.stop();
                over = dialog->parentWidget();
                modal = dialog->isModal();
                dialog->reject();
            }
        });
        closer.start(10);
        window.menus().m_actionTroubleshoot->trigger();
        EXPECT_EQ(over, &window);
        EXPECT_TRUE(modal);
        // The window keeps no child dialog after the action has finished, so repeated use does not
        // pile them up.
        EXPECT_TRUE(window.findChildren<TroubleshootingToolDlg*>().isEmpty());
    }
    AccountManager::_sInstance = nullptr;
}

}  // namespace
