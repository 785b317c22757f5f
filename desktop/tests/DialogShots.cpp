// Shows the tutorial or the companion viewer's runtime page, each loaded
// from a loopback server of pages written here, in a real X session for the
// GUI-session screenshots:
//   Desktop_DialogShots tutorial|viewer

#include "DesktopResources.h"
#include "DesktopTestSupport.h"
#include "GuiReady.h"
#include "HalvaneViewerDlg.h"
#include "AccountManager.h"
#include "LoginDlg.h"
#include "MainWindow.h"
#include "RecordingProvider.h"
#include "TutorialDlg.h"
#include "WebView.h"

#include <QApplication>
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

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QuitOnTermination();
    InitDesktopResources();
    const bool tutorial = argc < 2 || std::strcmp(argv[1], "viewer") != 0;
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
    // No setup wizard either: the sign-in dialog stands for the first run.
    MainWindow::SetSetupWizardForTest([](int, SetupAnswers&) { return false; });
    MainWindow window(nullptr, QStringLiteral("https://127.0.0.1/v.txt"));
    QTimer::singleShot(0, &window, [&window] { qDeleteAll(window.findChildren<LoginDlg*>()); });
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
