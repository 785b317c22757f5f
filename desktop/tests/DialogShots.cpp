// Shows the tutorial or the companion viewer's runtime page, each loaded
// from a loopback server of pages written here, the troubleshooting dialog
// after a mixed run (successes shown too), or an update offer and its
// download from a loopback HTTPS server, in a real X session for the
// GUI-session screenshots:
//   Desktop_DialogShots tutorial|viewer|diagnostics|upgrade-optional|upgrade-mandatory|download

#include "DesktopResources.h"
#include "DesktopTestSupport.h"
#include "DiagnosticsFixture.h"
#include "DownloadDlg.h"
#include "GuiReady.h"
#include "HalvaneViewerDlg.h"
#include "AccountManager.h"
#include "LoginDlg.h"
#include "MainWindow.h"
#include "MainWindowMenus.h"
#include "RecordingProvider.h"
#include "TlsTestSupport.h"
#include "TroubleshootingToolDlg.h"
#include "TutorialDlg.h"
#include "UpgradeDlg.h"
#include "WebView.h"

#include <QAction>
#include <QApplication>
#include <QTcpServer>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

bool writePages(LoopbackHttpServer& server) {
    return server.Put("tutorial/2.5/linux/index.html",
                      "<html><head><meta name=\"next\" content=\"p2.html\"></head><body>"
                      "<h2>Welcome to Halvane Media</h2><p>This short tour shows how to share "
                      "your music and photos with your friends.</p>"
                      "<p><a href=\"p2.html\">Start the tour</a></p></body></html>") &&
           server.Put("air/index.html",
                      "<html><body><h2>Halvane Viewer</h2><p>The viewer needs its runtime. "
                      "Install it, then start the viewer again.</p>"
                      "<p><a href=\"https://127.0.0.1:9/get/viewer.air\">Get the viewer</a></p>"
                      "</body></html>") &&
           server.Put("notes.html",
                      "<html><body><h2>Halvane Media 2.6</h2><ul><li>Friends' photo albums open "
                      "faster.</li><li>Music shares reconnect after the computer wakes up.</li>"
                      "<li>Fixes for the sign-in dialog.</li></ul>"
                      "<p><a href=\"https://127.0.0.1:9/notes/full.html\">All changes</a></p>"
                      "</body></html>") &&
           server.Put("package.bin", std::string(512 * 1024, 'p'));
}

// The update offer or the download of its package, from `server` (HTTPS).
QDialog* updateDialog(const std::string& view, MainWindow& window, LoopbackHttpServer& server) {
    const auto url = [&server](const char* path) {
        return QString::fromStdString(server.Url(path));
    };
    if (view == "download") {
        auto* download = new DownloadDlg(&window, QUrl(url("stall/package.bin")));
        // Shown once some bytes are in, not after the progress dialog's delay.
        auto* shown = new QTimer(download);
        QObject::connect(shown, &QTimer::timeout, download, [download, shown] {
            if (download->value() <= 0)
                return;
            shown->stop();
            download->show();
            TellGuiSessionPainted(download);
        });
        shown->start(50);
        return download;
    }
    const bool mandatory = view == "upgrade-mandatory";
    auto* offer = new UpgradeDlg(&window, false, mandatory ? QString() : url("notes.html"),
                                 url("package.bin"), mandatory);
    if (mandatory)
        TellGuiSessionPainted(offer);
    else
        QObject::connect(offer->ui_textBrowser, &WebView::loadFinished, offer,
                         [offer] { TellGuiSessionPainted(offer); });
    return offer;
}

// The main window's "Troubleshooting" action with a run that has a bit of
// everything: the clock and connectivity pass, the CA file is missing, the
// friends offer few photos, this computer shares no photos and its scan is
// still running. Once the run has ended the successes are shown too.
int showDiagnostics(QApplication& application, MainWindow& window) {
    QTcpServer internet;
    const uint16_t probe = ProbePort(internet, true);
    DesktopTestConfig config(probe, probe, "", "", "https://www.halvane.test",
                             DiagnosticsClientSection());
    config.Config().SetLastFileScanStatus(ConfigManager::FileScan_scanStartedWithoutMonitoring);
    ScriptedEngineStats engine({true, true, MediaCounts(1500, 99),
                                std::vector<PeerStats>{StatsEntry("mia", "Den", 250, 0)}});
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        qDeleteAll(window.findChildren<LoginDlg*>());
        for (auto* dialog : window.findChildren<TroubleshootingToolDlg*>()) {
            if (!dialog->ui_sendReportButton->isVisibleTo(dialog))
                continue;
            watch.stop();
            dialog->ui_hideSuccessCheckBox->click();
            // Over the main window, which the closed sign-in brought up.
            dialog->raise();
            dialog->activateWindow();
            TellGuiSessionPainted(dialog);
        }
    });
    watch.start(50);
    // Once the closed sign-in has forgotten the account: this computer.
    QTimer::singleShot(0, &window, [&] {
        config.Config().SetScreenName(VekUtf8String("mia"));
        config.Config().SetLocation(VekUtf8String("Den"));
        window.menus().m_actionTroubleshoot->trigger();
    });
    return application.exec();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QuitOnTermination();
    InitDesktopResources();
    const std::string view = argc < 2 ? "tutorial" : argv[1];
    const bool diagnostics = view == "diagnostics";
    const bool update = view != "tutorial" && view != "viewer" && !diagnostics;
    TempFolder folder("halvane-shots");
    TestPki pki;
    LoopbackHttpServer server;
    std::string error;
    if (update) {
        if (!pki.Create(folder.Path(), error) ||
            !WriteTextFile(folder.File("trusted-ca.pem"), ReadTextFile(pki.caCertificate))) {
            fprintf(stderr, "no test authority: %s\n", error.c_str());
            return 1;
        }
    }
    if (!writePages(server) || !server.Start(error, update ? pki.serverCertificate : std::string(),
                                             update ? pki.serverKey : std::string())) {
        fprintf(stderr, "no page server: %s\n", error.c_str());
        return 1;
    }
    DesktopTestConfig config(0, 0, "", "", "http://127.0.0.1:" + std::to_string(server.Port()),
                             update ? TrustedCaFileConfig(folder.File("trusted-ca.pem")) : "");
    AccountManager manager([](AccountManagementProviderCallbacks& callbacks) {
        return std::make_unique<RecordingProvider>(callbacks);
    });
    AccountManager::_sInstance = &manager;
    // The shots show one dialog: the first run's licence is taken as
    // accepted, the sign-in dialog of the sequence is closed as it opens,
    // and the window's end does not end this program.
    MainWindow::SetLicenceAnswerForTest([](QWidget*) { return true; });
    MainWindow::SetProcessEndForTest([] {});
    // No setup wizard either: the sign-in dialog stands for the first run.
    MainWindow::SetSetupWizardForTest([](int, SetupAnswers&) { return false; });
    MainWindow window(nullptr, QStringLiteral("https://127.0.0.1/v.txt"));
    QTimer::singleShot(0, &window, [&window] { qDeleteAll(window.findChildren<LoginDlg*>()); });
    if (diagnostics)
        return showDiagnostics(application, window);
    std::unique_ptr<QDialog> dialog;
    WebView* page = nullptr;
    if (update) {
        dialog.reset(updateDialog(view, window, server));
    } else {
        if (view == "tutorial") {
            auto* dlg = new TutorialDlg(&window);
            page = dlg->ui_webBrowser;
            dialog.reset(dlg);
        } else {
            auto* dlg = new HalvaneViewerDlg(&window);
            page = dlg->ui_webBrowser;
            dialog.reset(dlg);
        }
        QObject::connect(page, &WebView::loadFinished, dialog.get(),
                         [&dialog] { TellGuiSessionPainted(dialog.get()); });
    }
    QObject::connect(dialog.get(), &QDialog::rejected, &application, &QApplication::quit);
    const int status = application.exec();
    dialog.reset();
    return status;
}
