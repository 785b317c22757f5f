/*
 * Connects the account session to the desktop: it turns what the user enters in the login dialog
 * into account calls, and the session's outcomes into message boxes and new login sequences.
 * LoginUi wires a dialog to login and resetLogin, which convert the text to UTF-8 and pass it on.
 * When a connection ends for good, HandleDisconnect looks the reason up in a table, shows its box
 * and sends the user back to signing in or creating an account. The overrides that extend a base
 * handler call it first, so they act on the state it leaves.
 */
#include "UserSession.h"

#include "AppUtils.h"
#include "ConfigManager.h"
#include "DesktopIntervals.h"
#include "DesktopMessageBox.h"
#include "LoginDlg.h"
#include "MainWindow.h"
#include "VekTrace.h"

#include <QTimer>

namespace {

// What follows a disconnect's message box.
enum class Then { SignIn, CreateAccount };

// One row per reason that is shown to the user, so a new reason with a box needs a row and no new
// code. The text is an untranslated key.
struct DisconnectBox {
    AccountManagerInterface::DisconnectReason reason;
    MessageKind kind;
    const char* text;
    bool numbered;            // %1 is the reason in decimal
    bool endsWithSupportAddress;
    Then then;
};

using Reason = AccountManagerInterface::DisconnectReason;

// The macro only marks the text for translation under the class's context; tr looks it up when the
// box is shown, in the language then in use.
const char* const kConnectionFailed = QT_TRANSLATE_NOOP(
    "UserSession",
    "Connection to server failed with error code %1.\nIf this problem persists please contact: ");

// The reasons that end in a box; 6 and 7 show none, others are unknown.
const DisconnectBox kDisconnectBoxes[] = {
    {Reason::ConnectionFailed, MessageKind::Critical, kConnectionFailed, true, true, Then::SignIn},
    {Reason::ConnectionRefused, MessageKind::Critical, kConnectionFailed, true, true, Then::SignIn},
    {Reason::OtherError, MessageKind::Critical, kConnectionFailed, true, true, Then::SignIn},
    {Reason::AuthenticationFailed, MessageKind::Critical,
     QT_TRANSLATE_NOOP("UserSession", "Incorrect screen name or password.\nAuthentication failed!"),
     false, false, Then::SignIn},
    {Reason::AccountAlreadyExists, MessageKind::Critical,
     QT_TRANSLATE_NOOP("UserSession", "An account with this name already exists"), false, false,
     Then::CreateAccount},
    {Reason::AccountCreationError, MessageKind::Critical,
     QT_TRANSLATE_NOOP("UserSession", "Account Creation Error"), false, false, Then::CreateAccount},
    {Reason::AccountCreationDisabled, MessageKind::Critical,
     QT_TRANSLATE_NOOP("UserSession",
                       "Account creation is temporarily disabled.\nIf this problem persists please "
                       "contact: "),
     false, true, Then::CreateAccount},
    {Reason::PasswordResetSent, MessageKind::Information,
     QT_TRANSLATE_NOOP("UserSession", "Reset Password request was sent"), false, false,
     Then::SignIn},
    {Reason::PasswordResetFailed, MessageKind::Critical,
     QT_TRANSLATE_NOOP("UserSession", "Reset Password request failed"), false, false, Then::SignIn},
};

// Null means that the reason has no box.
const DisconnectBox* boxFor(Reason reason) {
    for (const DisconnectBox& box : kDisconnectBoxes) {
        if (box.reason == reason)
            return &box;
    }
    return nullptr;
}

QString supportAddress() {
    return TheConfig ? QString::fromStdString(
                           TheConfig->GetXmlDefaults().DesktopConfig.SupportAddress)
                     : QString();
}

// The account layer takes UTF-8 in std::string, so text from the dialogs passes through here.
std::string utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

}  // namespace

// The window is expected but only asserted, so calls on it elsewhere are guarded against null.
UserSession::UserSession(MainWindow* mainWindow) : _mainWindow(mainWindow) {
    const bool parent = mainWindow != nullptr;
    VEK_ASSERT(parent);
}

void UserSession::login(QString account, QString password, bool createAccount) {
    AccountLoginParameters parameters;
    parameters.screenName = utf8(account);
    parameters.password = utf8(password);
    parameters.newAccount = createAccount;
    Login(parameters);
}

// The dialog reports back through signals alone: complete details go to login, a reset request to
// resetLogin and a rejection to loginCanceled. No pointer to it is kept here.
void UserSession::LoginUi(bool showCreateAccount, bool allowAutoSignIn) {
    auto* dialog = new LoginDlg(_mainWindow, showCreateAccount, allowAutoSignIn);
    connect(dialog, &LoginDlg::loginInfoComplete, this, &UserSession::login);
    connect(dialog, &LoginDlg::passwordResetRequested, this, &UserSession::resetLogin);
    connect(dialog, &QDialog::rejected, this, &UserSession::loginCanceled);
    if (_mainWindow)
        connect(_mainWindow, &MainWindow::makeLoginVisible, dialog, &LoginDlg::moveToTop);
    // A dialog left behind other windows comes back by itself; the timer
    // goes with the dialog.
    auto* raise = new QTimer(dialog);
    raise->setObjectName(QStringLiteral("raiseTimer"));
    connect(raise, &QTimer::timeout, dialog, &LoginDlg::moveToTop);
    // The timer is not single-shot, so the dialog is raised again after each interval for as long
    // as it exists.
    raise->start(DesktopIntervalFullMs(DesktopInterval::FiveMinutes));
}

void UserSession::resetLogin(QString account) {
    ResetPassword(utf8(account));
}

void UserSession::sendMessage(QString recipient, QString body) {
    AccountMessage message;
    message.user = utf8(recipient);
    message.body = utf8(body);
    SendMessage(message);
}

void UserSession::OnLoggedIn(unsigned long localIp) {
    VEK_INFO("UserSession::onLoggedIn");
    // Read before the base handler runs, since that may change it. loggedIn is emitted only for
    // the step from logging in to logged in, so a repeated report while already signed in emits
    // nothing.
    const bool signingIn = State() == SessionLoggingIn;
    AccountSession::OnLoggedIn(localIp);
    if (signingIn && State() == SessionLoggedIn)
        emit loggedIn();
}

// A first connection that fails while the computer is offline is worth repeating. With a working
// internet connection the failure lies elsewhere, and no retry is asked for. The reason and the
// count play no part.
bool UserSession::ShouldRetryInitialConnectionFailure(DisconnectReason, int) {
    return !AppUtils::IsConnectedToInternet();
}

void UserSession::OnDisconnected(DisconnectReason reason) {
    AccountSession::OnDisconnected(reason);
    // Follows the base handler, so that the window publishes the state after the disconnect.
    if (_mainWindow != nullptr)
        _mainWindow->publishSessionState();
}

void UserSession::HandleDisconnect(DisconnectReason reason, DisconnectRequest, bool, int,
                                   bool& reconnect) {
    VEK_INFO("UserSession::HandleDisconnect - status: %d", reason);
    // Another attempt is already decided, so the user is not disturbed with a box or a login
    // dialog.
    if (reconnect)
        return;
    // ConnectionFailed and OtherError are the two ends of the accepted range. A reason added
    // outside them is only logged until this test is widened.
    if (reason > OtherError || reason < ConnectionFailed) {
        VEK_WARNING("Received unknown connection status %d", reason);
        return;
    }
    if (reason == ConnectionLost) {
        // The account layer retries every lost connection it can.
        VEK_ASSERT(reconnect);
        return;
    }
    const DisconnectBox* box = boxFor(reason);
    // A known reason without a row ends here, so it starts no login sequence either.
    if (box == nullptr)
        return;
    if (reason == AccountCreationDisabled)
        VEK_ERROR("XMPP Server config problem: Account Creation disabled at this time.");
    QString text = tr(box->text);
    // The number goes in before the address is appended, so arg works on the translated text
    // alone. For ConnectionFailed, %1 becomes the reason's number and the address then follows
    // "contact: ".
    if (box->numbered)
        text = text.arg(static_cast<int>(reason));
    if (box->endsWithSupportAddress)
        text += supportAddress();
    if (box->kind == MessageKind::Information)
        DesktopMessageBox::Information(_mainWindow, text, QMessageBox::Close);
    else
        DesktopMessageBox::Failure(_mainWindow, text);
    // Comes after the box. The first argument is true only for rows marked CreateAccount:
    // AccountAlreadyExists passes true, AuthenticationFailed false.
    if (_mainWindow)
        _mainWindow->StartLoginSequence(box->then == Then::CreateAccount, false, false);
}

// Starts the same sequence as a disconnect that leads to signing in, but with the last argument
// true.
void UserSession::HandleReconnect() {
    if (_mainWindow)
        _mainWindow->StartLoginSequence(false, false, true);
}

void UserSession::OnChangePasswordComplete(bool success) {
    AccountSession::OnChangePasswordComplete(success);
    if (success)
        DesktopMessageBox::Information(_mainWindow, tr("Password successfully changed!"));
    else
        DesktopMessageBox::Warning(_mainWindow, tr("Password could not be changed"));
}

void UserSession::OnSendInvitationComplete(SendInvitationStatus status, std::string user) {
    AccountSession::OnSendInvitationComplete(status, user);
    // The one failure reported to the user here. It returns early because the assertion below
    // accepts nothing but a sent invitation, which passes without a message.
    if (status == ScreenNameNotFound) {
        DesktopMessageBox::Warning(_mainWindow, tr("Screen name not found"),
                                   tr("Halvane Media - Invitation Error"));
        return;
    }
    VEK_ASSERT(status == AccountManagerInterface::InvitationSent);
}
