// A host of the program's start-up sequence with the main window and the
// engine stand-in, for the checks of real processes. The window is shown at
// once (the sign-in sequence would show it later). Set by the check:
//   HALVANE_HOST_MENU_BAR=1    the user chose "Run in Menu Bar"
//   HALVANE_HOST_ACCOUNT=NAME  an account configured (no first run)
//   HALVANE_HOST_REPORT=FILE   the window's presence and menus are written
//                              there before the sign-in sequence starts
//   HALVANE_HOST_GATE=DIR      a file there triggers an action once: "open"
//                              the tray menu's "Open Halvane Media" (then
//                              "opened" appears), "quit" the menu's Quit,
//                              "restart" a restart with a database reset,
//                              "cancel" closes the sign-in dialogs
//   HALVANE_HOST_PUT_AWAY_SIGN_IN=1 the sequence's sign-in dialog is removed
//   HALVANE_HOST_ENGINE_HANGS=1 the engine never finishes stopping
//   HALVANE_HOST_INTERVAL_DIVISOR=N the long waits divided by N
// A termination signal ends the host through the orderly shutdown.

#include "AppObject.h"
#include "AppStartup.h"
#include "ConfigManager.h"
#include "DesktopIntervals.h"
#include "EngineStub.h"
#include "LoginDlg.h"
#include "MainWindow.h"
#include "MainWindowMenus.h"
#include "VekTrace.h"
#include "XmppLeakSuppressions.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QSystemTrayIcon>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

#include <functional>

extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}

// The start-up sequence ends with a leak check in a sanitizer build, after a
// sign-in the window may have begun.
extern "C" const char* __lsan_default_suppressions() {
    return HALVANE_DESKTOP_LEAK_SUPPRESSIONS HALVANE_XMPP_LEAK_SUPPRESSIONS;
}

namespace {

QString entries(const QMenu* menu) {
    QStringList list;
    if (menu == nullptr)
        return QStringLiteral("none");
    for (const QAction* action : menu->actions()) {
        QString entry = action->isSeparator() ? QStringLiteral("-") : action->text();
        if (action == menu->defaultAction())
            entry += QStringLiteral(" (default)");
        list << entry;
    }
    return list.join(QStringLiteral(", "));
}

void report(MainWindow& window, const QString& file) {
    QFile out(file + QStringLiteral(".part"));
    if (!out.open(QIODevice::WriteOnly))
        return;
    QTextStream text(&out);
    text << "pid: " << QCoreApplication::applicationPid() << "\n";
    text << "database folder: "
         << QString::fromStdString(TheConfig->GetDatabaseFolder().ToStdString()) << "\n";
    text << "tray: " << (window.menus().m_trayIcon != nullptr ? "yes" : "no") << "\n";
    text << "tray visible: " << (window.menus().m_trayIcon && window.menus().m_trayIcon->isVisible() ? "yes" : "no")
         << "\n";
    text << "tray menu: " << entries(window.menus().m_trayMenu) << "\n";
    const QList<QAction*> menus = window.menuBar()->actions();
    text << "menus: " << menus.size() << "\n";
    for (const QAction* menu : menus)
        text << "menu " << menu->text() << ": " << entries(menu->menu()) << "\n";
    text.flush();
    out.close();
    QFile::rename(file + QStringLiteral(".part"), file);
}

// Runs `action` once, when the file `name` appears in the gate folder; the
// file is taken away (a restarted copy must not see it again).
void onGateFile(QObject* owner, const QString& gate, const QString& name,
                std::function<void()> action) {
    auto* poll = new QTimer(owner);
    QObject::connect(poll, &QTimer::timeout, owner, [poll, gate, name, action] {
        const QString file = gate + QLatin1Char('/') + name;
        if (!QFile::exists(file))
            return;
        poll->stop();
        QFile::remove(file);
        action();
    });
    poll->start(50);
}

void configureAccount(const QString& name) {
    const VekUtf8String text(name.toStdString());
    TheConfig->SetScreenName(text);
    TheConfig->SetLocation(VekUtf8String("host-location"));
    TheConfig->SetMusicFileSharingType(ConfigManager::FileSharing_None);
    TheConfig->SetPhotoFileSharingType(ConfigManager::FileSharing_None);
}

}  // namespace

int main(int argc, char** argv) {
    // The default update address is a name the system resolver would ask
    // the network about: unless a test configured a loopback server, the
    // host checks a loopback port where nothing listens instead.
    RunDesktopApplication(argc, argv, [](AppObject& app, const QString& configuredUrl) {
        const QString versionUrl = QUrl(configuredUrl).host() == QLatin1String("127.0.0.1")
                                       ? configuredUrl
                                       : QStringLiteral("https://127.0.0.1:1/updates/linux/version.txt");
        if (qEnvironmentVariable("HALVANE_HOST_MENU_BAR") == QLatin1String("1"))
            TheConfig->SetAppInDock(false);
        const QString account = qEnvironmentVariable("HALVANE_HOST_ACCOUNT");
        if (!account.isEmpty())
            configureAccount(account);
        if (qEnvironmentVariable("HALVANE_HOST_ENGINE_HANGS") == QLatin1String("1"))
            enginestub::HoldShutdown(true);
        const int divisor = qEnvironmentVariableIntValue("HALVANE_HOST_INTERVAL_DIVISOR");
        if (divisor > 1)
            SetDesktopIntervalScaleForTest(divisor);
        auto window = std::make_unique<MainWindow>(&app, versionUrl);
        MainWindow* shown = window.get();
        QObject::connect(shown, &MainWindow::makeLoginVisible, shown,
                         [] { VEK_INFO("Test host: makeLoginVisible()"); });
        QObject::connect(shown, &MainWindow::StartPeer, shown, [] { VEK_INFO("Test host: StartPeer()"); });
        shown->show();
        // The presence checks look at the main window alone: the sequence's
        // sign-in dialog is put away as it opens.
        if (qEnvironmentVariable("HALVANE_HOST_PUT_AWAY_SIGN_IN") == QLatin1String("1"))
            QTimer::singleShot(0, shown, [shown] { qDeleteAll(shown->findChildren<LoginDlg*>()); });
        // A hanging stop needs an engine that runs.
        if (qEnvironmentVariable("HALVANE_HOST_ENGINE_HANGS") == QLatin1String("1"))
            emit shown->StartPeer();
        const QString reportFile = qEnvironmentVariable("HALVANE_HOST_REPORT");
        if (!reportFile.isEmpty())
            report(*shown, reportFile);
        const QString gate = qEnvironmentVariable("HALVANE_HOST_GATE");
        if (!gate.isEmpty()) {
            onGateFile(shown, gate, QStringLiteral("open"), [shown, gate] {
                if (shown->menus().m_actionShowMainWindow == nullptr)
                    return;
                shown->menus().m_actionShowMainWindow->trigger();
                QFile done(gate + QStringLiteral("/opened"));
                done.open(QIODevice::WriteOnly);
            });
            onGateFile(shown, gate, QStringLiteral("quit"),
                       [shown] { shown->menus().m_actionShutdown->trigger(); });
            onGateFile(shown, gate, QStringLiteral("restart"), [shown] { shown->restartUi(true); });
            onGateFile(shown, gate, QStringLiteral("cancel"), [shown] {
                for (LoginDlg* dialog : shown->findChildren<LoginDlg*>())
                    dialog->reject();
            });
        }
        return window;
    });
}
