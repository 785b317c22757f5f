// Shows the tutorial or the companion viewer's runtime page, each loaded
// from a loopback server of pages written here, or the troubleshooting
// dialog after a mixed run (successes shown too), in a real X session for
// the GUI-session screenshots:
//   Desktop_DialogShots tutorial|viewer|diagnostics

#include "DesktopResources.h"
#include "DesktopTestSupport.h"
#include "DiagnosticsFixture.h"
#include "GuiReady.h"
#include "HalvaneViewerDlg.h"
#include "AccountManager.h"
#include "LoginDlg.h"
#include "MainWindow.h"
#include "RecordingProvider.h"
#include "TroubleshootingToolDlg.h"
#include "TutorialDlg.h"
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
                      "</body></html>");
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
        window.m_actionTroubleshoot->trigger();
    });
    return application.exec();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QuitOnTermination();
    InitDesktopResources();
    const bool tutorial = argc < 2 || std::strcmp(argv[1], "viewer") != 0;
    const bool diagnostics = argc >= 2 && std::strcmp(argv[1], "diagnostics") == 0;
    LoopbackHttpServer server;
    std::string error;
    if (!writePages(server) || !server.Start(error)) {
        fprintf(stderr, "no page server: %s\n", error.c_str());
        return 1;
    }
    DesktopTestConfig config(0, 0, "", "", "http://127.0.0.1:" + std::to_string(server.Port()));
    AccountManager manager([](AccountManagementProviderCallbacks& callbacks) {
        return std::make_unique<RecordingProvider>(callbacks);
    });
    AccountManager::_sInstance = &manager;
    // The shots show one dialog: the first run's licence is taken as
    // accepted, the sign-in dialog of the sequence is closed as it opens,
    // and the window's end does not end this program.
    MainWindow::SetLicenceAnswerForTest([](QWidget*) { return true; });
    MainWindow::SetProcessEndForTest([] {});
    MainWindow window(nullptr, QStringLiteral("https://127.0.0.1/v.txt"));
    QTimer::singleShot(0, &window, [&window] { qDeleteAll(window.findChildren<LoginDlg*>()); });
    if (diagnostics)
        return showDiagnostics(application, window);
    std::unique_ptr<QDialog> dialog;
    WebView* view = nullptr;
    if (tutorial) {
        auto* dlg = new TutorialDlg(&window);
        view = dlg->ui_webBrowser;
        dialog.reset(dlg);
    } else {
        auto* dlg = new HalvaneViewerDlg(&window);
        view = dlg->ui_webBrowser;
        dialog.reset(dlg);
    }
    QObject::connect(view, &WebView::loadFinished, dialog.get(),
                     [&dialog] { TellGuiSessionPainted(dialog.get()); });
    QObject::connect(dialog.get(), &QDialog::rejected, &application, &QApplication::quit);
    const int status = application.exec();
    dialog.reset();
    return status;
}
