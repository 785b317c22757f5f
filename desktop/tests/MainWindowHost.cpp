// A host of the program's start-up sequence with the main window and the
// engine stand-in, for the checks in a real X session. The window is shown
// at once (the sign-in sequence would show it later). Set by the check:
//   HALVANE_HOST_MENU_BAR=1   the user chose "Run in Menu Bar"
//   HALVANE_HOST_REPORT=FILE  the window's presence and menus are written
//                             there once the event loop runs
//   HALVANE_HOST_GATE=DIR     the file "open" there triggers the tray menu's
//                             "Open Halvane Media"
// A termination signal ends the host (the orderly shutdown is not its
// concern).

#include "AppObject.h"
#include "AppStartup.h"
#include "ConfigManager.h"
#include "MainWindow.h"
#include "VekTrace.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QSystemTrayIcon>
#include <QTextStream>
#include <QTimer>

extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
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
    text << "tray: " << (window.m_trayIcon != nullptr ? "yes" : "no") << "\n";
    text << "tray visible: " << (window.m_trayIcon && window.m_trayIcon->isVisible() ? "yes" : "no")
         << "\n";
    text << "tray menu: " << entries(window.m_trayMenu) << "\n";
    const QList<QAction*> menus = window.menuBar()->actions();
    text << "menus: " << menus.size() << "\n";
    for (const QAction* menu : menus)
        text << "menu " << menu->text() << ": " << entries(menu->menu()) << "\n";
    text.flush();
    out.close();
    QFile::rename(file + QStringLiteral(".part"), file);
}

}  // namespace

int main(int argc, char** argv) {
    RunDesktopApplication(argc, argv, [](AppObject& app, const QString& versionUrl) {
        if (qEnvironmentVariable("HALVANE_HOST_MENU_BAR") == QLatin1String("1"))
            TheConfig->SetAppInDock(false);
        auto window = std::make_unique<MainWindow>(&app, versionUrl);
        MainWindow* shown = window.get();
        QObject::connect(&app, &AppObject::shutdownApp, &app, [] {
            VEK_INFO("Test host: quitting");
            QCoreApplication::exit(0);
        });
        QObject::connect(shown, &MainWindow::makeLoginVisible, shown,
                         [] { VEK_INFO("Test host: makeLoginVisible()"); });
        QObject::connect(shown, &MainWindow::StartPeer, shown, [] { VEK_INFO("Test host: StartPeer()"); });
        shown->show();
        const QString reportFile = qEnvironmentVariable("HALVANE_HOST_REPORT");
        if (!reportFile.isEmpty())
            QTimer::singleShot(0, shown, [shown, reportFile] { report(*shown, reportFile); });
        const QString gate = qEnvironmentVariable("HALVANE_HOST_GATE");
        if (!gate.isEmpty()) {
            auto* poll = new QTimer(shown);
            QObject::connect(poll, &QTimer::timeout, shown, [shown, poll, gate] {
                if (!QFile::exists(gate + QStringLiteral("/open")) ||
                    shown->m_actionShowMainWindow == nullptr)
                    return;
                poll->stop();
                shown->m_actionShowMainWindow->trigger();
                QFile done(gate + QStringLiteral("/opened"));
                done.open(QIODevice::WriteOnly);
            });
            poll->start(50);
        }
        return window;
    });
}
