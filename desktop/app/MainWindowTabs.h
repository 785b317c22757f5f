#pragma once
// The main window's two tabs, at the bottom of the window: "Status", the
// friends list, and "Messages", the message history. The widgets are
// children of the tab widget (Qt ownership); this object builds them and
// keeps the handles.

#include "BuddyState.h"

#include <QCoreApplication>

class BuddyTabWidget;
class HistoryListWidget;
class MainWindow;
class PeerInterface;
class QTabWidget;
class QWidget;
class UserSession;

class MainWindowTabs {
    // The tab titles keep the main window's translation context.
    Q_DECLARE_TR_FUNCTIONS(MainWindow)
public:
    // Builds the tab widget as a child of `parent`; the friends list is set
    // up for `window`, its session and the peer engine bridge.
    MainWindowTabs(QWidget& parent, MainWindow* window, UserSession* session,
                   PeerInterface* peerInterface);
    MainWindowTabs(const MainWindowTabs&) = delete;
    MainWindowTabs& operator=(const MainWindowTabs&) = delete;

    void ShowStatus();
    void ShowMessages();
    // The people of the friends list.
    const BuddyStateList& Friends() const;

    QTabWidget* m_tabWidget = nullptr;
    // The tabs' pages, which the friends list and the message history fill.
    QWidget* m_statusTab = nullptr;
    QWidget* m_messagesTab = nullptr;
    // The content of the "Status" tab.
    BuddyTabWidget* m_buddyTabWidget = nullptr;
    // The content of the "Messages" tab.
    HistoryListWidget* m_historyList = nullptr;
};
