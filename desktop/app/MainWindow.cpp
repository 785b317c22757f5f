// The main window's construction, its tabs, menus and tray icon.

#include "MainWindow.h"

#include "AccountManager.h"
#include "AppObject.h"
#include "BuddyTabWidget.h"
#include "ChatDlg.h"
#include "ChatRouter.h"
#include "HistoryListWidget.h"
#include "MainWindowMenus.h"
#include "MainWindowTabs.h"
#include "PeerInterface.h"
#include "PeerMain.h"
#include "QTEventLoop.h"
#include "SupportDialogs.h"
#include "UiWrapper.h"
#include "UpdateManager.h"
#include "VekTrace.h"

#include <QAction>
#include <QGridLayout>
#include <QIcon>
#include <QKeySequence>
#include <QShortcut>
#include <QTimer>

const char* const MainWindow::kVersion = "2.5.1810";

// The order matters here: the engine thread comes first because the dialogs and tabs receive its
// pointer, the interface next because the connections below need its actions, and the sign-in
// last, from the event loop.
MainWindow::MainWindow(AppObject* app, const QString& versionFileUrl, bool)
    : QMainWindow(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint),
      m_userSession(this),
      m_connectors(*this, QTMainEventLoop::Loop()),
      _app(app) {
    m_peerInterface = PeerInterface::GetInstance();
    // A QThread object belongs to the thread that created it, so its slots would run there. Moving
    // it to itself makes queued requests run on the engine's own thread. The check skips a
    // repeated move, which Qt allows only from the thread the object currently belongs to.
    if (m_peerInterface->thread() != m_peerInterface)
        m_peerInterface->moveToThread(m_peerInterface);
    if (!m_peerInterface->isRunning())
        m_peerInterface->start(QThread::InheritPriority);

    // Without an application object the window still works, but filters no application events and
    // hears nothing of wake-ups or network changes.
    if (_app != nullptr) {
        _app->InitFromMainWindow();
        _app->installEventFilter(this);
        _app->_mainWindow = this;
        connectSystemStates();
    } else {
        VEK_WARNING("Missing Application object.");
    }

    m_help = std::make_unique<SupportDialogs>(*this, m_peerInterface);
    setupMainUi();
    // The size is set once the tabs exist and before centring, which depends on it.
    resize(FirstSize());
    positionInCenter();
    hide();

    // The first run: nothing goes on without the user's agreement, asked
    // for by the sign-in sequence.
    m_needsSetup = NeedsSetup();

    auto* close = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this);
    close->setContext(Qt::WindowShortcut);
    // closeEvent is overloaded; the empty qOverload picks the version without an event.
    connect(close, &QShortcut::activated, this, qOverload<>(&MainWindow::closeEvent));

    connect(m_menus->m_actionFAQ, &QAction::triggered, this, &MainWindow::showFaq);
    connect(m_menus->m_actionAbout, &QAction::triggered, this, &MainWindow::aboutApp);
    connect(m_menus->m_actionTutorial, &QAction::triggered, this, &MainWindow::showTutorial);
    connect(m_menus->m_actionStartHalvaneViewer, &QAction::triggered, this,
            &MainWindow::startHalvaneViewer);
    connect(m_menus->m_actionTroubleshoot, &QAction::triggered, this,
            &MainWindow::troubleshootTool);
    // The lambda drops the checked flag of triggered(). Connected directly, its false would arrive
    // as tabIndex 0 in place of the default 100.
    connect(m_menus->m_actionOptions, &QAction::triggered, this, [this] { allSettings(); });

    // Requests to the engine are queued, so emitting one returns at once and the work is done
    // later, in the order emitted.
    connect(this, &MainWindow::StartPeer, m_peerInterface, &PeerInterface::StartPeer,
            Qt::QueuedConnection);
    connect(this, &MainWindow::StopPeer, m_peerInterface, &PeerInterface::StopPeer,
            Qt::QueuedConnection);
    connect(this, &MainWindow::ResetPeer, m_peerInterface, &PeerInterface::ResetPeer,
            Qt::QueuedConnection);

    connect(&m_userSession, &UserSession::updateFullNameAndEmail, this,
            &MainWindow::updateFullNameAndEmail);
    connect(&m_userSession, &UserSession::loggedIn, this, &MainWindow::loggedIn);
    // Here too the lambda keeps the checked flag out: false would become loginDialog and suppress
    // the sign-in dialog.
    connect(m_menus->m_actionSignOut, &QAction::triggered, this, [this] { signOut(true); });
    connect(m_menus->m_actionShutdown, &QAction::triggered, this, &MainWindow::shutdownApp);
    // The engine's answers are queued as well, so these slots run on the window's thread, where
    // widgets may be touched.
    connect(m_peerInterface, &PeerInterface::peerStarted, this, &MainWindow::peerStarted,
            Qt::QueuedConnection);
    connect(m_peerInterface, &PeerInterface::peerStopped, this, &MainWindow::peerStopped,
            Qt::QueuedConnection);
    connect(m_peerInterface, &PeerInterface::peerReset, this, &MainWindow::peerReset,
            Qt::QueuedConnection);
    // These engine signals are not Qt signals; m_connectors holds their connections until the
    // destructor drops them.
    m_connectors.Connect(PeerSignals::_gSignals.CriticalError,
                         &MainWindow::onCriticalErrorRecord);
    m_updateManager = std::make_unique<UpdateManager>(this, &m_userSession, versionFileUrl);
    connect(m_updateManager.get(), &UpdateManager::shutdownForUpgrade, this, &MainWindow::shutdownApp);
    connect(m_updateManager.get(), &UpdateManager::exitRequested, this, &MainWindow::shutdownApp);
    connect(m_updateManager.get(), &UpdateManager::restartUi, this, &MainWindow::restartUi);
    m_connectors.Connect(PeerSignals::_gSignals.PeerClientDpapLimitEvent,
                         &MainWindow::onPeerDpapAlbumLimitReached);
    // Without an account manager the window is still built, but no received message is connected
    // to it.
    if (AccountManager::_sInstance == nullptr)
        VEK_ASSERT(AccountManager::_sInstance);
    else
        m_connectors.Connect(AccountManager::_sInstance->_messageReceivedSignal,
                             &MainWindow::onMessageReceived);
    publishSessionState();

    // A zero timer fires only once the event loop runs, after the constructor has returned. Having
    // this window as context cancels the call if the window is destroyed first.
    QTimer::singleShot(0, this, [this] { StartLoginSequence(); });
}

MainWindow::~MainWindow() {
    // The main window lives until the process ends.
    killUi();
    UiWrapper::Withdraw(this);
    // Connections outside Qt's own are cut here, before the members their handlers use are
    // destroyed.
    m_connectors.DisconnectAll();
    if (_app != nullptr) {
        _app->removeEventFilter(this);
        // The back pointer is cleared only while it still names this window, so that of another
        // window survives.
        if (_app->_mainWindow == this)
            _app->_mainWindow = nullptr;
    }
}

// Needs a non-null _app. Network loss stops the engine and its return starts it, while a switch of
// network or a wake-up restarts it.
void MainWindow::connectSystemStates() {
    connect(_app, &AppObject::systemWakeUp, this, &MainWindow::restartPeerOnWakeup);
    connect(_app, &AppObject::networkReachable, this, &MainWindow::startPeer);
    connect(_app, &AppObject::networkUnreachable, this, &MainWindow::stopPeer);
    connect(_app, &AppObject::networkSwitched, this, &MainWindow::restartPeer);
    connect(_app, &AppObject::shutdownApp, this, &MainWindow::shutdownApp);
}

// Builds the tabs, then the menus, then the chat router, which takes references to both. The chat
// lambdas connected on the way call through m_chats, so they must not fire before the last step.
void MainWindow::setupMainUi() {
    setWindowIcon(QIcon(QStringLiteral(":/logo/Icon32x32x32bits.png")));
    setWindowTitle(tr("Halvane Media - Media List"));
    auto* central = new QWidget(this);
    auto* layout = new QGridLayout(central);
    layout->setContentsMargins(4, 4, 4, 12);
    m_tabs = std::make_unique<MainWindowTabs>(*central, this, &m_userSession, m_peerInterface);
    // The signals carry one argument; the chat window opens in view.
    connect(m_tabs->m_buddyTabWidget, &BuddyTabWidget::openChatWindow, this,
            [this](QString name) { openChatWindow(name); });
    connect(m_tabs->m_buddyTabWidget, &BuddyTabWidget::closeChatWindow, this,
            [this](QString name) { closeChatWindow(name); });
    connect(m_tabs->m_historyList, &HistoryListWidget::openChatWindow, this,
            [this](QString name) { openChatWindow(name); });
    layout->addWidget(m_tabs->m_tabWidget);
    setCentralWidget(central);
    setupMenus();
    m_chats = std::make_unique<ChatRouter>(*this, m_userSession, *m_menus, *m_tabs);
}

void MainWindow::setupMenus() {
    m_menus = std::make_unique<MainWindowMenus>(*this);
    // The taskbar presence has no menu of its own.
    if (MainWindowMenus::TrayPresence())
        createTrayIcon();
}

// Reads through m_menus, so it may be called only after setupMenus() has created it.
QSystemTrayIcon* MainWindow::trayIcon() const {
    return m_menus->m_trayIcon;
}

void MainWindow::createTrayIcon() {
    // The action is connected only when CreateTrayIcon() answers true; connecting on every call
    // would run showMainWindow() several times for one click.
    if (m_menus->CreateTrayIcon())
        connect(m_menus->m_actionShowMainWindow, &QAction::triggered, this,
                &MainWindow::showMainWindow);
}
