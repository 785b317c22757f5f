// The main window's sign-in sequence: the first-run setup, the ordinary
// sign-in, what follows an accepted sign-in, and signing out.

#include "MainWindow.h"

#include "AppUtils.h"
#include "BuddyTabWidget.h"
#include "ChatRouter.h"
#include "ConfigManager.h"
#include "DesktopIntervals.h"
#include "DesktopMessageBox.h"
#include "MainWindowMenus.h"
#include "MainWindowTabs.h"
#include "PeerInterface.h"
#include "SetupWizard.h"
#include "VekTrace.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <utility>

namespace {

constexpr int kAdvancedTab = 106;

// runSetupWizard converts between the two enumerations by value, so a page renumbered in just one
// of them would open the wrong page.
static_assert(int(MainWindow::Page_Intro) == int(SetupWizard::Page_Intro) &&
                  int(MainWindow::Page_AccountCreated) == int(SetupWizard::Page_AccountCreated) &&
                  int(MainWindow::Page_LoggedIn) == int(SetupWizard::Page_LoggedIn),
              "the sign-in sequence opens the wizard's own pages");

std::string utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

MainWindow::SetupWizardRun gSetupWizardRun;

// Counts bytes of the stored string, not characters, so an accented letter can count as more than
// one. Callers must have made sure that TheConfig is set.
size_t configuredLength(void (ConfigManager::*getter)(VekUtf8String&) const) {
    VekUtf8String value;
    (TheConfig->*getter)(value);
    return value.ToStdString().size();
}

}  // namespace

// One missing item is enough: a location or screen name shorter than two bytes, or a sharing type
// for music or photos that was never chosen. Without a configuration, setup is needed as well.
bool MainWindow::NeedsSetup() {
    if (TheConfig == nullptr)
        return true;
    return configuredLength(&ConfigManager::GetLocation) < 2 ||
           configuredLength(&ConfigManager::GetScreenName) < 2 ||
           TheConfig->GetMusicFileSharingType() == ConfigManager::FileSharing_NotConfigured ||
           TheConfig->GetPhotoFileSharingType() == ConfigManager::FileSharing_NotConfigured;
}

// Chooses between the first-run setup and the ordinary sign-in. Nothing starts during a shutdown
// or before the licence is agreed. The outcome of a sign-in arrives later, in loggedIn or
// loginCanceled.
void MainWindow::StartLoginSequence(bool forceCreateTab, bool firstTimeCall, bool silentRelogin) {
    VEK_INFO("MainWindow::StartLoginSequence(%d, %d, %d)", forceCreateTab, firstTimeCall,
             silentRelogin);
    if (m_shuttingDown || !licenceAgreed())
        return;
    // The sequence can run more than once, for instance after offlineSetupRelogin. A second
    // connection would make one cancellation call shutdownApp twice.
    connect(&m_userSession, &UserSession::loginCanceled, this, &MainWindow::loginCanceled,
            Qt::UniqueConnection);
    // A silent sign-in does not go through the wizard. With a connection, setup is dropped and the
    // stored account is used; without one, the user is told and gets the preferences first.
    if (m_needsSetup && silentRelogin) {
        if (!AppUtils::IsConnectedToInternet()) {
            offlineSetupRelogin();
            return;
        }
        m_needsSetup = false;
    }
    if (m_needsSetup)
        setupSequence(forceCreateTab, firstTimeCall);
    else
        ordinarySignIn(forceCreateTab, firstTimeCall, silentRelogin);
}

void MainWindow::ordinarySignIn(bool forceCreateTab, bool firstTimeCall, bool silentRelogin) {
    showTrayIcon();
    if (silentRelogin)
        m_userSession.Relogin();
    else
        m_userSession.LoginUi(forceCreateTab, firstTimeCall);
}

// Clears the stored name, password and location, shows the preferences, and then begins the
// sign-in sequence anew. m_needsSetup is left set, so the new run still counts as a first setup.
void MainWindow::offlineSetupRelogin() {
    MessageBoxRequest request;
    request.kind = MessageKind::Critical;
    request.title = DesktopMessageBox::DefaultTitle();
    request.text = tr("Your internet connection seems to be down or you are connected to a proxy. "
                      "Please check your internet connectivity.");
    request.buttons = QMessageBox::Ok;
    request.escapeButton = QMessageBox::Ok;
    DesktopMessageBox::Show(this, request);
    const VekUtf8String empty;
    TheConfig->SetScreenName(empty);
    TheConfig->SetPassword(empty);
    TheConfig->SetLocation(empty);
    allSettings(kAdvancedTab, false);
    // Starts over from the event loop, so that the present StartLoginSequence call returns first
    // and repeated failures do not nest ever deeper.
    QTimer::singleShot(0, this, [this] { StartLoginSequence(); });
}

// Shows the wizard until its answers lead somewhere: a password reset, a sign-in, the stored
// account, or a confirmed exit. Declining to exit goes round the loop and shows the wizard again.
void MainWindow::setupSequence(bool forceCreateTab, bool firstTimeCall) {
    while (!m_shuttingDown) {
        // A location shorter than four bytes is replaced by the computer's name before the wizard
        // opens.
        if (configuredLength(&ConfigManager::GetLocation) < 4) {
            QString name;
            AppUtils::GetCompliantComputerName(name);
            TheConfig->SetLocation(VekUtf8String(utf8(name)));
        }
        AppUtils::SetUiAutoStart(true);
        SetupAnswers answers;
        const bool ran = runSetupWizard(Page_Intro, answers);
        // The wizard runs its own event loop, in which a quit can arrive; its answers must then
        // not start a sign-in.
        if (m_shuttingDown)
            return;
        if (!ran) {
            // Without a wizard the sign-in dialog is the way to an account.
            ordinarySignIn(forceCreateTab, firstTimeCall, false);
            return;
        }
        // Kept in a member because the sign-in finishes after this method has returned; loggedIn
        // reads the new-account choice from it.
        m_introAnswers = answers;
        // Tested before the sign-in, so a requested reset wins even if a password was filled in
        // too. It needs a screen name; without one the later cases decide.
        if (answers.passwordReset && !answers.screenName.isEmpty()) {
            m_userSession.ResetPassword(utf8(answers.screenName));
            return;
        }
        if (!answers.screenName.isEmpty() && !answers.password.isEmpty()) {
            m_userSession.login(answers.screenName, answers.password, answers.newAccount);
            return;
        }
        // The wizard gave no complete account, but a name and password are already stored, so the
        // ordinary sign-in can go on with them.
        if (configuredLength(&ConfigManager::GetScreenName) > 0 &&
            configuredLength(&ConfigManager::GetPassword) > 0) {
            ordinarySignIn(forceCreateTab, firstTimeCall, false);
            return;
        }
        MessageBoxRequest request;
        request.kind = MessageKind::Warning;
        request.title = DesktopMessageBox::DefaultTitle();
        request.text = tr("Do you really want to exit Halvane Media?");
        request.buttons = QMessageBox::Ok | QMessageBox::Cancel;
        request.defaultButton = QMessageBox::Cancel;
        request.escapeButton = QMessageBox::Cancel;
        // Cancel is both the default and the escape button, so dismissing the question keeps the
        // application running. The shutdown flag is tested again because a quit can come while the
        // question is open, and shutdownApp has then already run.
        if (DesktopMessageBox::Show(this, request) == QMessageBox::Ok && !m_shuttingDown) {
            m_introAnswers.reset();
            shutdownApp();
            return;
        }
    }
}

void MainWindow::SetSetupWizardForTest(SetupWizardRun run) {
    gSetupWizardRun = std::move(run);
}

// Returns whether a wizard ran, not whether it was completed: the real one returns true even when
// it is dismissed. The caller judges by the answers, which are copied from the wizard's fields
// after it closes.
bool MainWindow::runSetupWizard(SetupPage page, SetupAnswers& answers) {
    if (gSetupWizardRun)
        return gSetupWizardRun(page, answers);
    SetupWizard wizard(this, static_cast<SetupWizard::PageId>(page));
    wizard.exec();
    answers.newAccount = wizard.m_newAccount;
    answers.passwordReset = wizard.m_passwordReset;
    answers.screenName = wizard.m_screenName;
    answers.password = wizard.m_password;
    answers.email = wizard.m_email;
    answers.fullName = wizard.m_fullName;
    return true;
}

// Cancelling the sign-in quits the whole application, since there is no signed-out main window to
// return to.
void MainWindow::loginCanceled() {
    positionInCenter();
    hide();
    shutdownApp();
}

// Carries on after an accepted sign-in: the remaining wizard pages and tutorial come first, then
// the engine starts, then the window is shown if needed.
void MainWindow::loggedIn() {
    if (!IsSignedIn())
        VEK_ASSERT(false);
    publishSessionState();
    bool newAccount = m_userSession.LoginParameters().newAccount;
    if (m_needsSetup) {
        // During setup the user's choice in the wizard takes precedence over the session's own
        // record. The answers are then dropped, so a later sign-in cannot pick them up.
        if (m_introAnswers)
            newAccount = m_introAnswers->newAccount;
        m_introAnswers.reset();
        if (!newAccount) {
            SetupAnswers answers;
            runSetupWizard(Page_LoggedIn, answers);
            if (m_shuttingDown)
                return;
            showTutorial();
            showTrayIcon();
        }
    }
    if (newAccount)
        accountCreated();
    // The wizard pages above run event loops, so a quit may have come in between; starting the
    // engine now would work against the stop already requested.
    if (m_shuttingDown)
        return;

    VEK_INFO("MainWindow::loggedIn() call StartPeer()");
    // A new session may report a critical error again; onCriticalErrorOccurred ignores reports
    // while this is set.
    m_criticalErrorShown = false;
    emit StartPeer();

    // Without a tray icon the window stays shown: minimised or hidden,
    // nothing would bring it back in a session without a taskbar.
    const bool tray = m_menus->m_trayIcon != nullptr;
    // With a tray icon, an existing account and no setup, the window is left as it is and the user
    // opens it from the tray. In the other cases it is placed and shown.
    if (!tray || m_needsSetup || newAccount) {
        positionAboveTaskBar();
        showWidget(this);
    }
    if (m_needsSetup)
        QTimer::singleShot(DesktopIntervalMs(DesktopInterval::TenSeconds), this,
                           &MainWindow::checkOnRosterSilentUpgrade);
    // Cleared last, because the window and the roster check above still depend on it. Later
    // sign-ins then skip the wizard.
    m_needsSetup = false;
}

void MainWindow::accountCreated() {
    SetupAnswers answers;
    runSetupWizard(Page_AccountCreated, answers);
    if (m_shuttingDown)
        return;
    showTutorial();
    const QString self = QString::fromStdString(m_userSession.LoginParameters().screenName);
    // The index operator creates the entry if the user has none yet, so GetLoggedAccountAttributes
    // finds the new account's data at once.
    AccountAttributes& attributes = m_friendsMaps.attributes[self];
    attributes.email = utf8(answers.email);
    attributes.fullName = utf8(answers.fullName);
    // If both fields were left blank, no update is sent to the session.
    if (!answers.email.isEmpty() || !answers.fullName.isEmpty())
        m_userSession.SetNameAndEmail(answers.fullName, answers.email);
    showTrayIcon();
}

// Requests the engine's stop first, then clears the window's friends and chats and ends the
// session, and finally waits for the engine before any new sign-in can begin. When already signed
// out it does nothing, not even open the sign-in dialog.
void MainWindow::signOut(bool loginDialog) {
    if (!IsSignedIn())
        return;
    emit StopPeer(false);
    hide();
    m_tabs->m_buddyTabWidget->ResetUiData();
    m_chats->DeleteAll();
    m_userSession.Logout();
    publishSessionState();
    // The account's per-friend servers, announcements and catalogue go
    // with the engine's stop: a sign-out that returned before would leave
    // them served beside the next account's sign-in.
    waitForEngineRequests();
    // The wait above processes events, so a quit may have arrived meanwhile; no sign-in dialog
    // should then appear.
    if (loginDialog && !m_shuttingDown)
        m_userSession.LoginUi(false, false);
}

// Blocks until the engine bridge has worked through the requests queued before this call. It posts
// a marker request behind them and handles events until the marker's answer comes back. User input
// is held back meanwhile, so clicks and keys cannot start new actions halfway through a sign-out.
void MainWindow::waitForEngineRequests() {
    bool carriedOut = false;
    // The answer's receiver on this thread; its connection goes with it.
    QObject receiver;
    // Connected before the marker is posted, so the answer cannot be missed. The queued connection
    // runs the lambda on the receiver's thread, which is this one, so the flag needs no lock, and
    // the delivery wakes the waiting loop.
    connect(this, &MainWindow::engineRequestsCarriedOut, &receiver,
            [&carriedOut] { carriedOut = true; }, Qt::QueuedConnection);
    // The bridge carries out its requests one after the other: this one
    // runs once those queued before it have ended. The window outlives it.
    QMetaObject::invokeMethod(
        m_peerInterface, [this] { emit engineRequestsCarriedOut(); }, Qt::QueuedConnection);
    // Not a nested QEventLoop: once the application was told to exit, such
    // a loop returns at once, and a quit meanwhile still needs the stop.
    while (!carriedOut)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                        QEventLoop::WaitForMoreEvents);
}

void MainWindow::showTrayIcon() {
    m_menus->SetTrayIconVisible(true);
}
