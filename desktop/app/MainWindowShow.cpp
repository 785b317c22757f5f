// The main window's placement, showing and hiding, events, the preferences
// dialog and the user's own attributes.

#include "MainWindow.h"

#include "AppObject.h"
#include "BuddyTabWidget.h"
#include "ChatRouter.h"
#include "DesktopPlatform.h"
#include "MainWindowMenus.h"
#include "MainWindowTabs.h"
#include "OptionsDlg.h"
#include "ThreadHandOff.h"
#include "UiWrapper.h"
#include "VekTrace.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QStyle>
#include <QTabWidget>

#include <algorithm>
#include <mutex>

namespace {

// Guards the test and creation of the preferences dialog.
std::mutex _lock;

}  // namespace

// Gives the largest of 250 by 300, the layout's minimum and the title's width. With a title 120
// pixels wide and a title bar 24 high, the width needed is 120 + 6 * 24 = 264, so the window
// starts 264 wide; the height is not affected by the title.
QSize MainWindow::FirstSize() const {
    // The window manager draws the title in a bold face beside the window's
    // icon and buttons: room for it, in title-bar heights, keeps it whole.
    QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    titleFont.setBold(true);
    const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(windowTitle()) + 6 * titleBar;
    return QSize(250, 300).expandedTo(minimumSizeHint()).expandedTo(QSize(titleWidth, 0));
}

void MainWindow::positionInCenter(QWidget* widget) {
    DesktopPlatform::PlaceInCentre(*widget);
}

// Places the window at the lower right of the available area. The horizontal offset is the larger
// of the frame's two sides: with the area ending at 1919, 1039 and a frame of 270 by 330, the
// window goes to x = 1919 - 330 = 1589 and y = 1039 - 330 = 709.
void MainWindow::positionAboveTaskBar() {
    m_tabs->ShowStatus();
    const QRect available = DesktopPlatform::AvailableGeometry();
    const QRect frame = frameGeometry();
    move(available.right() - std::max(frame.width(), frame.height()),
         available.bottom() - frame.height());
}

// Corrects only the right and bottom edges, each on its own. A frame 270 wide at x = 1800 ends at
// 2069; with the area ending at 1919 it moves to x = 1649 and keeps its y if the bottom fits.
void MainWindow::positionInsideDesktop() {
    m_tabs->ShowStatus();
    const QRect available = DesktopPlatform::AvailableGeometry();
    const QRect frame = frameGeometry();
    QPoint to = frame.topLeft();
    if (frame.right() > available.right())
        to.setX(available.right() - frame.width());
    if (frame.bottom() > available.bottom())
        to.setY(available.bottom() - frame.height());
    if (to != frame.topLeft())
        move(to);
}

// A minimised widget counts as visible, so show() would leave it minimised; showNormal() restores
// it. Raising and activating then bring it before other windows and give it the focus.
void MainWindow::showWidget(QWidget* widget) {
    if (widget->isMinimized())
        widget->showNormal();
    else
        widget->show();
    widget->raise();
    widget->activateWindow();
}

// When signed out, the sign-in dialog is asked for in place of the window. A window already on
// screen keeps its place and is only brought to the front.
void MainWindow::showMainWindow() {
    if (!IsSignedIn()) {
        emit makeLoginVisible();
        return;
    }
    if (isHidden() || isMinimized())
        positionAboveTaskBar();
    showWidget(this);
}

void MainWindow::closeEvent() {
    closeEvent(nullptr);
}

// Closing never ends the application: the event is ignored and the window is put away. The event
// is null when the engine control methods call this through the overload without arguments.
void MainWindow::closeEvent(QCloseEvent* event) {
    if (event != nullptr)
        event->ignore();
    if (isHidden())
        return;
    // With a tray icon the window can be hidden, since the icon's menu offers a way back;
    // otherwise it stays reachable as a minimised window.
    if (m_menus->m_trayIcon != nullptr)
        hide();
    else
        showMinimized();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
}

bool MainWindow::event(QEvent* evt) {
    // Every event of type QEvent::User sent to this window must be a UiWrapperEvent, because the
    // cast below does not check. Another kind of custom event needs a type of its own.
    if (evt->type() == QEvent::User) {
        // Posted by UiWrapper from the web API's threads.
        HandOffAcquire(evt);
        static_cast<UiWrapperEvent*>(evt)->hanldeUiWrapperEvent(this);
        return true;
    }
    return QMainWindow::event(evt);
}

// Returns false in every case, so the filter only observes and the event still reaches its
// receiver. The event type is tested before the cast, which is valid only for a state change.
bool MainWindow::eventFilter(QObject* object, QEvent* evt) {
    if (_app != nullptr && object == _app && evt->type() == QEvent::ApplicationStateChange &&
        static_cast<QApplicationStateChangeEvent*>(evt)->applicationState() ==
            Qt::ApplicationActive) {
        macUiActivated();
        VEK_DEBUG("MainWindow::eventFilter()");
    }
    return false;
}

void MainWindow::macUiActivated() {
    m_chats->ClearUnread();
}

// Runs the preferences dialog and returns true only if it was accepted. If the dialog is already
// open, it is brought to the front and the result is false, as it is when none could be created.
bool MainWindow::allSettings(int tabIndex, bool firstTimeSetup) {
    AccountAttributes attributes;
    const bool found = GetLoggedAccountAttributes(attributes);
    std::unique_lock<std::mutex> lock(_lock);
    if (m_optionsDlg != nullptr) {
        lock.unlock();
        positionInCenter(m_optionsDlg);
        showWidget(m_optionsDlg);
        return false;
    }
    // The handle is set while the lock is held, so that a second caller finds the dialog and makes
    // no other. The lock is released before the dialog runs: exec() has its own event loop, from
    // which this method can be entered again, and the mutex is not recursive.
    m_optionsDlg = createOptionsDlg(found ? &attributes : nullptr, tabIndex, firstTimeSetup);
    lock.unlock();
    if (m_optionsDlg == nullptr)
        return false;
    positionInCenter(m_optionsDlg);
    showWidget(m_optionsDlg);
    if (auto* options = qobject_cast<OptionsDlg*>(m_optionsDlg)) {
        connect(options, &OptionsDlg::restartUi, this, &MainWindow::restartUi);
        // Connects signal to signal: the dialog's request goes straight on to the engine, as a
        // reset when signed in and as a stop otherwise.
        connect(options, &OptionsDlg::restartPeer, this,
                IsSignedIn() ? &MainWindow::ResetPeer : &MainWindow::StopPeer);
    }
    // Blocks until the dialog is closed. The handle stays set for that time, which is how a nested
    // call recognises the open dialog, and it is cleared after the deletion so that the next call
    // makes a new one.
    const bool accepted = m_optionsDlg->exec() == QDialog::Accepted;
    delete m_optionsDlg;
    m_optionsDlg = nullptr;
    return accepted;
}

// The attributes are null when the user's own entry was not found. Otherwise they point to a local
// variable of allSettings, which outlives the dialog because the dialog is deleted before that
// method returns.
QDialog* MainWindow::createOptionsDlg(const AccountAttributes* attributes, int tabIndex,
                                      bool firstTimeSetup) {
    BuddyStateList* buddies = &m_tabs->m_buddyTabWidget->m_buddyStateList;
    return new OptionsDlg(this, &m_userSession, buddies, attributes,
                          static_cast<OptionsDlg::TabName>(tabIndex), firstTimeSetup);
}

// Succeeds only when signed in and with an entry under the user's own screen name. On failure the
// output is reset to defaults, so no earlier values remain in it.
bool MainWindow::GetLoggedAccountAttributes(AccountAttributes& attributes) {
    const QString self = QString::fromStdString(m_userSession.LoginParameters().screenName);
    const auto entry = m_friendsMaps.attributes.constFind(self);
    if (!IsSignedIn() || entry == m_friendsMaps.attributes.constEnd()) {
        attributes = AccountAttributes();
        return false;
    }
    attributes = *entry;
    return true;
}

void MainWindow::updateFullNameAndEmail(QString name, QString email) {
    if (!IsSignedIn())
        return;
    const QString self = QString::fromStdString(m_userSession.LoginParameters().screenName);
    m_friendsMaps.fullNames[self] = name;
    // Uses find and not the index operator, which would insert an empty entry for a user who has
    // none. The full name above is stored in either case.
    auto entry = m_friendsMaps.attributes.find(self);
    if (entry == m_friendsMaps.attributes.end())
        return;
    entry->email = email.toUtf8().toStdString();
    entry->fullName = name.toUtf8().toStdString();
}
