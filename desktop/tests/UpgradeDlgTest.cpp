// The upgrade offer: shown only once its release notes are in (a short
// note without an address), the mandatory and optional forms, the
// read-only install tree, the download it starts and what its end does to
// the offer, the optional-offers box, and links handed to the desktop.

#include "DesktopTestSupport.h"
#include "DialogWebView.h"
#include "DownloadDlg.h"
#include "EngineStub.h"
#include "ExpectAssertion.h"
#include "LoopbackSockets.h"
#include "ThreadSyncHelpers.h"
#include "TraceCapture.h"
#include "UpdateFixture.h"
#include "UpdateManager.h"
#include "UpgradeDlg.h"
#include "WebView.h"

#include <QDesktopServices>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextBrowser>
#include <QTimer>

#include <filesystem>
#include <memory>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps one offer at a time in dialog; a test that needs a second one calls Offer again, which
// replaces the first. The engine stub is reset before and after each test because its state is
// shared by the whole process.
class UpgradeDlgTest : public UpdateFixture {
protected:
    UpgradeDlgTest() { enginestub::Reset(); }
    ~UpgradeDlgTest() override {
        // The dialog goes while the link handlers and the application root it was tested with are
        // still in place. Those are process-wide settings, so they are put back here, where the
        // clean-up also runs after a fatal assertion has ended a test early.
        dialog.reset();
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("http");
        SetApplicationRootForTest(QString());
        enginestub::Reset();
    }

    // The offer; waits for the end of its release notes' load when asked.
    void Offer(const QString& notes, const QString& download, bool mandatory, bool waitForNotes) {
        // The new dialog is built before the old one is deleted, so two offers exist for a moment.
        // Pointers taken from the old offer must not be used after this line.
        dialog = std::make_unique<UpgradeDlg>(window.get(), false, notes, download, mandatory);
        if (!waitForNotes)
            return;
        // The spy is attached only after the constructor has begun the load, which works because
        // the load ends later, from the event loop. A fatal failure here returns from Offer alone:
        // the test goes on with the lastLoad of an earlier offer.
        QSignalSpy loaded(dialog->ui_textBrowser, &WebView::loadFinished);
        ASSERT_TRUE(loaded.wait(kWaitMs));
        lastLoad = loaded.takeFirst().at(0).toBool();
    }
    QString NotesText() const {
        return dialog->ui_textBrowser->findChild<QTextBrowser*>()->toPlainText();
    }
    // Starts the download with the Upgrade button.
    DownloadDlg* Upgrade() {
        // click() runs the button's slots before it returns, so the download they create can be
        // read on the next line without waiting.
        dialog->OkButton()->click();
        return dialog->Download();
    }

    std::unique_ptr<UpgradeDlg> dialog;
    // Result of the last load that was waited for; an offer made without waiting leaves it as it
    // was.
    bool lastLoad = false;
};

TEST_F(UpgradeDlgTest, UnreachableOrRefusedReleaseNotesKeepTheOfferHidden) {
    // Nothing listens on this port, so the load of an accepted address ends with false. The plain
    // http address further down is refused by the dialog itself, which is seen in the trace and
    // not in a load result.
    ClosedLoopbackPort closed;
    const QString unreachable = QStringLiteral("https://127.0.0.1:%1/notes.html").arg(closed.Port());
    Offer(unreachable, Url("pkg.bin"), true, true);
    EXPECT_FALSE(lastLoad);
    EXPECT_FALSE(dialog->isVisible());

    TraceCapture traces;
    Offer(QStringLiteral("http://127.0.0.1:9/notes.html"), Url("pkg.bin"), true, false);
    EXPECT_EQ(traces.Count("Refused release notes address http://127.0.0.1:9/notes.html", 3), 1u);
    // Runs what is queued first, so that an offer shown late would be noticed by the check that
    // follows.
    QApplication::processEvents();
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(UpgradeDlgTest, ReleaseNotesShowTheOfferAndTheirLinksGoToTheDesktop) {
    // The page has to be on the server before the offer exists, because the constructor starts the
    // load.
    ASSERT_TRUE(server.Put("notes.html", "<html><body><h2>What is new</h2>"
                                         "<a href=\"more.html\">More</a></body></html>"));
    // Qt calls the method named Open on this object for both schemes, so that no link of the test
    // opens a real browser. The name is looked up at run time: renaming the method would not break
    // the build.
    UrlCatcher urls;
    QDesktopServices::setUrlHandler("https", &urls, "Open");
    QDesktopServices::setUrlHandler("http", &urls, "Open");
    Offer(Url("notes.html"), Url("pkg.bin"), false, true);
    EXPECT_TRUE(lastLoad);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(NotesText().contains("What is new"));
    EXPECT_EQ(dialog->windowTitle(), "Halvane Media - Software Upgrade");
    // Every text of the form shows whole at the size it opens with.
    EXPECT_EQ(ClippedTexts(dialog.get()), std::vector<std::string>{});
    EXPECT_TRUE(dialog->ui_topLabel->text().startsWith(
        "A new version of Halvane Media is available.\nWould you like to upgrade now?"));
    EXPECT_EQ(dialog->OkButton()->text(), "Upgrade");
    EXPECT_EQ(dialog->CancelButton()->text(), "Cancel");
    EXPECT_TRUE(dialog->ui_checkBox->isVisible());
    EXPECT_EQ(dialog->ui_checkBox->text(), "Notify me when optional updates are available");

    // Emitting the signal stands for a click on a link. Two links are clicked and one arrives, the
    // one on the notes' own server. The size is a fatal check because the next line indexes the
    // list.
    emit dialog->ui_textBrowser->linkClicked(QUrl(Url("more.html")));
    emit dialog->ui_textBrowser->linkClicked(QUrl("file:///etc/passwd"));
    ASSERT_EQ(urls.Urls().size(), 1);
    EXPECT_EQ(urls.Urls()[0], QUrl(Url("more.html")));
    EXPECT_TRUE(dialog->isVisible()) << "the notes stay";
}

TEST_F(UpgradeDlgTest, MandatoryOfferWithoutNotesOffersOnlyUpgradeOrExit) {
    // Made by the window's own update poller, as the program makes it: its
    // exit button reaches the window through the poller.
    window->m_updateManager->updateAvailable(QString(), Url("pkg.bin"), true);
    // This offer belongs to the update poller and the pointer is only borrowed. The fixture's own
    // dialog stays empty in this test, so NotesText() can't be used and the text is read from the
    // offer directly.
    UpgradeDlg* offer = window->m_updateManager->CurrentDialog();
    ASSERT_NE(offer, nullptr);
    EXPECT_TRUE(offer->isVisible());
    const QString notes = offer->ui_textBrowser->findChild<QTextBrowser*>()->toPlainText();
    EXPECT_TRUE(notes.contains("No release notes")) << notes.toStdString();
    EXPECT_TRUE(offer->ui_topLabel->text().startsWith(
        "A newer version of Halvane Media is required to connect.\n"));
    EXPECT_FALSE(offer->ui_checkBox->isVisible());
    EXPECT_TRUE(offer->OkButton()->isVisible());
    EXPECT_EQ(offer->CancelButton()->text(), "Exit Halvane Media");

    TraceCapture traces;
    // The spy must be in place before the click, since the stop is signalled while click() is
    // still running. The exit comes later from the event loop, which is why the wait below pumps
    // events on each try.
    QSignalSpy stops(window.get(), &MainWindow::StopPeer);
    offer->CancelButton()->click();
    EXPECT_EQ(stops.count(), 1) << "shutdownApp";
    EXPECT_TRUE(WaitUntil([&] {
        QApplication::processEvents();
        return traces.Contains("Exiting app");
    }));
    // The program's end left every later event loop of this thread ending
    // at once; a main loop that runs and ends puts that back.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

TEST_F(UpgradeDlgTest, MandatoryOfferComesBackAfterACancelledOrFailedDownload) {
    // The package has 512 * 1024 = 524288 bytes and is asked for under stall/, so the download can
    // be caught after it has made progress and before it is complete.
    ASSERT_TRUE(server.Put("pkg.bin", std::string(512 * 1024, 'p')));
    // A message box opened during either download is answered with Ok, so none waits for a user.
    ScriptedMessageBoxes boxes(QMessageBox::Ok);
    Offer(QString(), Url("stall/pkg.bin"), true, false);
    DownloadDlg* download = Upgrade();
    ASSERT_NE(download, nullptr);
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return download->value() > 0; }, kWaitMs));
    // The signal is emitted by hand in place of a user's cancel. No events are run before the
    // check: the mandatory offer has to be back by the time the emit returns.
    emit download->canceled();
    EXPECT_TRUE(dialog->isVisible()) << "cancelled";

    Offer(QString(), Url("missing.bin"), true, false);
    download = Upgrade();
    // The spy is made after the click has started the download; the failure is reported from the
    // event loop, so it is not missed.
    QSignalSpy failed(download, &DownloadDlg::downloadFailed);
    ASSERT_TRUE(failed.wait(kWaitMs));
    EXPECT_TRUE(dialog->isVisible()) << "failed";
}

TEST_F(UpgradeDlgTest, OptionalOfferStaysHiddenAfterACancelledOrFailedDownload) {
    ASSERT_TRUE(server.Put("pkg.bin", std::string(512 * 1024, 'p')));
    ScriptedMessageBoxes boxes(QMessageBox::Ok);
    Offer(QString(), Url("stall/pkg.bin"), false, false);
    DownloadDlg* download = Upgrade();
    ASSERT_TRUE(QTest::qWaitFor([&] { return download->value() > 0; }, kWaitMs));
    emit download->canceled();
    // The offer must stay away, so queued events are run before looking. Without this, an offer
    // that comes back a little later would go unnoticed. The same holds after the failed download
    // below.
    QApplication::processEvents();
    EXPECT_FALSE(dialog->isVisible());

    Offer(QString(), Url("missing.bin"), false, false);
    download = Upgrade();
    QSignalSpy failed(download, &DownloadDlg::downloadFailed);
    ASSERT_TRUE(failed.wait(kWaitMs));
    QApplication::processEvents();
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(UpgradeDlgTest, DownloadedPackageIsRelayed) {
    ASSERT_TRUE(server.Put("pkg.bin", "package"));
    Offer(QString(), Url("pkg.bin"), false, false);
    QSignalSpy relayed(dialog.get(), &UpgradeDlg::fileDownloaded);
    DownloadDlg* download = Upgrade();
    ASSERT_TRUE(relayed.wait(kWaitMs));
    // The file name is read after the download has ended, so the download object has to outlive
    // its own completion.
    EXPECT_EQ(relayed.takeFirst().at(0).toString(), download->FileName());
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(UpgradeDlgTest, OptionalOffersBoxIsStoredByEitherButton) {
    Offer(QString(), Url("pkg.bin"), false, false);
    // The box is the inverse of the stored setting: unchecked stores true for hiding the
    // notifications, checked stores false.
    dialog->ui_checkBox->setChecked(false);
    dialog->CancelButton()->click();
    EXPECT_TRUE(TheConfig->GetHidesUpdateNotifications());
    EXPECT_FALSE(dialog->isVisible());

    // Needed before the next offer, because making an optional one while notifications are hidden
    // trips the assertion expected further down.
    TheConfig->SetHidesUpdateNotifications(false);
    // (An address without a file name: the download ends at once.)
    Offer(QString(), Url(""), false, false);
    ASSERT_TRUE(dialog->ui_checkBox->isChecked());
    // Changed behind the open dialog so that the Upgrade button has something to correct. Had the
    // setting stayed false, the last check would pass even if the button stored nothing.
    TheConfig->SetHidesUpdateNotifications(true);
    {
        // An optional offer is made only while they are wanted.
        ExpectAssertion expected("!TheConfig->GetHidesUpdateNotifications()");
        UpgradeDlg contrary(window.get(), false, QString(), Url("pkg.bin"), false);
        EXPECT_EQ(expected.Seen(), 1u);
    }
    dialog->OkButton()->click();
    EXPECT_FALSE(TheConfig->GetHidesUpdateNotifications()) << "accepted with the box checked";
}

TEST_F(UpgradeDlgTest, InstallTreeThatIsNotTheUsersOwnGetsTheManualWay) {
    TempFolder root("halvane-install");
    // Mode bits do not stop root from writing, so under root the folder is given to another user
    // and the refusal has to come from its ownership. An ordinary user can't give a folder away
    // and takes the write permission from it instead: 0555 leaves reading and entering.
    if (geteuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        ASSERT_EQ(chown(root.Path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    } else {
        ASSERT_EQ(chmod(root.Path().c_str(), 0555), 0);
    }
    EXPECT_FALSE(UpgradeDlg::IsInstallTreeWritable(QString::fromStdString(root.Path())));
    // Root owns the top folder, so this check makes sense only for an ordinary user.
    if (geteuid() != 0) {
        EXPECT_FALSE(UpgradeDlg::IsInstallTreeWritable("/"));
    }
    EXPECT_FALSE(UpgradeDlg::IsInstallTreeWritable(QString()));
    SetApplicationRootForTest(QString::fromStdString(root.Path()));
    // The optional offer comes last on purpose: the check after the loop reads its button, which
    // says Cancel where a mandatory offer's says Exit Halvane Media.
    for (const bool mandatory : {true, false}) {
        Offer(QString(), Url("pkg.bin"), mandatory, false);
        EXPECT_FALSE(dialog->OkButton()->isVisible()) << mandatory;
        EXPECT_TRUE(dialog->CancelButton()->isVisible());
        EXPECT_TRUE(dialog->ui_topLabel->text().endsWith(
            "Then, use your browser to download the latest version from "
            "https://www.example.test/download/"))
            << dialog->ui_topLabel->text().toStdString();
        EXPECT_TRUE(dialog->ui_topLabel->text().contains("Your update could not be completed."));
    }
    EXPECT_EQ(dialog->CancelButton()->text(), "Cancel");
    chmod(root.Path().c_str(), 0755);

    TempFolder own("halvane-install");
    EXPECT_TRUE(UpgradeDlg::IsInstallTreeWritable(QString::fromStdString(own.Path())));
}

TEST_F(UpgradeDlgTest, NullMainWindowIsTraced) {
    // The expectation must exist before the dialog, because the assertion fires inside the
    // constructor. Construction has to go on past it, and the dialog is then destroyed in the
    // normal way.
    ExpectAssertion expected("m_parent");
    UpgradeDlg orphan(nullptr, false, QString(), Url("pkg.bin"), true);
    EXPECT_EQ(expected.Seen(), 1u);
}

}  // namespace
