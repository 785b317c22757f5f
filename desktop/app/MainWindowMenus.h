#pragma once
// The main window's actions and the two menus that offer them: the window's
// own menu and, in the tray presence, the tray icon with its menu. The
// actions, the menus and the icon are children of the window (Qt ownership);
// this object only builds them and keeps the handles. The window wires the
// actions to its slots.

#include <QCoreApplication>

class QAction;
class QMainWindow;
class QMenu;
class QSystemTrayIcon;

class MainWindowMenus {
    // The texts keep the main window's translation context.
    Q_DECLARE_TR_FUNCTIONS(MainWindow)
public:
    // Makes the actions and fills the window's menu bar.
    explicit MainWindowMenus(QMainWindow& window);
    MainWindowMenus(const MainWindowMenus&) = delete;
    MainWindowMenus& operator=(const MainWindowMenus&) = delete;

    // The tray presence: "Run in Menu Bar" is set and the desktop has a tray.
    static bool TrayPresence();
    // The tray icon, its menu and "Open Halvane Media" (hidden until the
    // sign-in sequence shows it); false when they already existed.
    bool CreateTrayIcon();
    // Shows or hides the tray icon, when there is one.
    void SetTrayIconVisible(bool visible);

    QSystemTrayIcon* m_trayIcon = nullptr;
    QMenu* m_trayMenu = nullptr;
    QAction* m_actionShowMainWindow = nullptr;
    QAction* m_actionStartHalvaneViewer = nullptr;
    QAction* m_actionSignOut = nullptr;
    QAction* m_actionShutdown = nullptr;
    QAction* m_actionOptions = nullptr;
    QAction* m_actionFAQ = nullptr;
    QAction* m_actionTroubleshoot = nullptr;
    QAction* m_actionTutorial = nullptr;
    QAction* m_actionAbout = nullptr;

private:
    QMainWindow& _window;
};
