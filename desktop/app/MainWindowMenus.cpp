// The main window's actions, its menu, and the tray icon with its menu.

#include "MainWindowMenus.h"

#include "ConfigManager.h"

#include <QAction>
#include <QIcon>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSystemTrayIcon>

#include <initializer_list>

namespace {

// One row of the action table. The member pointer lets the constructor create each action and
// store it in its own handle within a single loop. The text is only marked for translation here
// and is translated when the action is made.
struct ActionRow {
    QAction* MainWindowMenus::*member;
    const char* text;
    const char* objectName;
    QAction::MenuRole role;
};

// The order of the rows is only the order of creation; the entries' order in a menu comes from the
// lists given to fillMenu. The translation context of each text must be the one that tr() uses in
// this class, "MainWindow", or the lookup finds no translation.
const ActionRow kActions[] = {
    {&MainWindowMenus::m_actionSignOut, QT_TRANSLATE_NOOP("MainWindow", "Sign out"),
     "m_actionSignOut", QAction::ApplicationSpecificRole},
    {&MainWindowMenus::m_actionShutdown, QT_TRANSLATE_NOOP("MainWindow", "Quit"),
     "m_actionShutdown", QAction::QuitRole},
    {&MainWindowMenus::m_actionFAQ, QT_TRANSLATE_NOOP("MainWindow", "FAQ"), "m_actionFAQ",
     QAction::ApplicationSpecificRole},
    {&MainWindowMenus::m_actionTroubleshoot, QT_TRANSLATE_NOOP("MainWindow", "Troubleshooting"),
     "m_actionTroubleshoot", QAction::ApplicationSpecificRole},
    {&MainWindowMenus::m_actionAbout, QT_TRANSLATE_NOOP("MainWindow", "About"), "m_actionAbout",
     QAction::AboutRole},
    {&MainWindowMenus::m_actionOptions, QT_TRANSLATE_NOOP("MainWindow", "Preferences..."),
     "m_actionOptions", QAction::PreferencesRole},
    {&MainWindowMenus::m_actionTutorial, QT_TRANSLATE_NOOP("MainWindow", "Tutorial"),
     "m_actionTutorial", QAction::ApplicationSpecificRole},
    {&MainWindowMenus::m_actionStartHalvaneViewer,
     QT_TRANSLATE_NOOP("MainWindow", "Halvane Viewer"), "m_actionStartHalvaneViewer",
     QAction::ApplicationSpecificRole},
};

// A menu's entries in order; null stands for a separator.
using MenuEntries = std::initializer_list<QAction* MainWindowMenus::*>;

// Each entry is resolved to its action at the time of the call, so the handles must be set before
// a menu is filled. A QAction may sit in several menus at once: the window's menu and the tray
// menu share these objects, and a change to an action's text or enabled state shows in both.
void fillMenu(MainWindowMenus& menus, QMenu& menu, MenuEntries entries) {
    for (QAction* MainWindowMenus::*entry : entries) {
        if (entry == nullptr)
            menu.addSeparator();
        else
            menu.addAction(menus.*entry);
    }
}

}  // namespace

MainWindowMenus::MainWindowMenus(QMainWindow& window) : _window(window) {
    for (const ActionRow& row : kActions) {
        auto* action = new QAction(tr(row.text), &_window);
        action->setObjectName(QLatin1String(row.objectName));
        action->setMenuRole(row.role);
        // Sets the handle named by the row; the fillMenu call below reads these handles, so the
        // loop has to come first.
        this->*row.member = action;
    }
    // With no application menu to move About, Preferences... and Quit into,
    // they stay in this one, which needs a title to be opened.
    QMenu* menu = _window.menuBar()->addMenu(tr("Halvane Media"));
    menu->setObjectName(QStringLiteral("m_mainMenu"));
    fillMenu(*this, *menu,
             {&MainWindowMenus::m_actionAbout, &MainWindowMenus::m_actionStartHalvaneViewer,
              nullptr, &MainWindowMenus::m_actionFAQ, &MainWindowMenus::m_actionTutorial,
              &MainWindowMenus::m_actionTroubleshoot, &MainWindowMenus::m_actionSignOut,
              &MainWindowMenus::m_actionOptions, &MainWindowMenus::m_actionShutdown});
}

// The configuration pointer is tested first because the calls after it go through that pointer;
// without a configuration there is no tray presence.
bool MainWindowMenus::TrayPresence() {
    return TheConfig != nullptr && !TheConfig->IsAppInDock() &&
           QSystemTrayIcon::isSystemTrayAvailable();
}

// The icon's handle serves as the mark that everything here exists, so a second call changes
// nothing and creates no duplicates.
bool MainWindowMenus::CreateTrayIcon() {
    if (m_trayIcon != nullptr)
        return false;
    m_trayMenu = new QMenu(&_window);
    m_trayMenu->setObjectName(QStringLiteral("m_trayMenu"));
    m_actionShowMainWindow = new QAction(tr("Open Halvane Media"), &_window);
    m_actionShowMainWindow->setObjectName(QStringLiteral("m_actionShowMainWindow"));
    m_actionShowMainWindow->setMenuRole(QAction::ApplicationSpecificRole);
    m_trayMenu->addAction(m_actionShowMainWindow);
    m_trayMenu->setDefaultAction(m_actionShowMainWindow);
    fillMenu(*this, *m_trayMenu,
             {&MainWindowMenus::m_actionStartHalvaneViewer, &MainWindowMenus::m_actionFAQ,
              &MainWindowMenus::m_actionTutorial, nullptr, &MainWindowMenus::m_actionOptions,
              &MainWindowMenus::m_actionTroubleshoot, &MainWindowMenus::m_actionAbout, nullptr,
              &MainWindowMenus::m_actionSignOut, &MainWindowMenus::m_actionShutdown});
    m_trayIcon = new QSystemTrayIcon(&_window);
    m_trayIcon->setObjectName(QStringLiteral("m_trayIcon"));
    // The tray icon does not take ownership of its context menu, which is why the menu has the
    // window as its parent.
    m_trayIcon->setContextMenu(m_trayMenu);
    m_trayIcon->setIcon(QIcon(QStringLiteral(":/logo/IconBW18x18x32bits.png")));
    return true;
}

// Does nothing without a tray icon, so the sign-in, shutdown and restart steps can call it without
// a test of their own.
void MainWindowMenus::SetTrayIconVisible(bool visible) {
    if (m_trayIcon != nullptr)
        m_trayIcon->setVisible(visible);
}
