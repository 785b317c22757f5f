// The main window's "Status" and "Messages" tabs.

#include "MainWindowTabs.h"

#include "BuddyTabWidget.h"
#include "HistoryListWidget.h"
#include "MainWindow.h"

#include <QGridLayout>
#include <QTabWidget>

namespace {

// The layout is made with the page as its parent, which installs it; the constructor can therefore
// add the content through layout().
QWidget* tabPage(QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* layout = new QGridLayout(page);
    layout->setContentsMargins(2, 2, 2, 2);
    return page;
}

}  // namespace

// The order of the addTab calls matters: "Status" goes in first and gets index 0, which ShowStatus
// relies on. The friends list is initialised before its page becomes a tab.
MainWindowTabs::MainWindowTabs(QWidget& parent, MainWindow* window, UserSession* session,
                               PeerInterface* peerInterface) {
    m_tabWidget = new QTabWidget(&parent);
    m_tabWidget->setObjectName(QStringLiteral("m_tabWidget"));
    m_tabWidget->setTabPosition(QTabWidget::South);
    m_statusTab = tabPage(m_tabWidget);
    m_buddyTabWidget = new BuddyTabWidget(m_statusTab);
    m_statusTab->layout()->addWidget(m_buddyTabWidget);
    m_buddyTabWidget->Init(window, session, peerInterface);
    m_tabWidget->addTab(m_statusTab, tr("Status"));
    m_messagesTab = tabPage(m_tabWidget);
    m_historyList = new HistoryListWidget(m_messagesTab);
    m_historyList->setObjectName(QStringLiteral("m_historyList"));
    m_messagesTab->layout()->addWidget(m_historyList);
    m_tabWidget->addTab(m_messagesTab, tr("Messages"));
}

void MainWindowTabs::ShowStatus() {
    // Index 0 is the "Status" page because the constructor adds it first; a tab inserted before it
    // would be shown here in its place.
    m_tabWidget->setCurrentIndex(0);
}

// Returns a reference to the list held by the friends widget, not a copy, so it is valid only
// while that widget lives.
const BuddyStateList& MainWindowTabs::Friends() const {
    return m_buddyTabWidget->m_buddyStateList;
}

void MainWindowTabs::ShowMessages() {
    m_tabWidget->setCurrentWidget(m_messagesTab);
}
