/*
 * Collects a screen name and password from one of two forms and passes them on by signal. A button
 * click makes its form verify the input, and the form's inputVerified signal then leads to the
 * matching completion slot. The automatic sign-in timer reaches the same slot as the sign-in form.
 * Each way out runs finish() before its signal, so the dialog is already hidden when receivers
 * react.
 */
#include "LoginDlg.h"

#include "AppUtils.h"
#include "ConfigManager.h"
#include "DesktopPlatform.h"

namespace {

constexpr int kAutoSignInDelayMs = 750;

// Without a configuration the name stays empty, which counts as not configured.
bool screenNameConfigured() {
    VekUtf8String name;
    if (TheConfig)
        TheConfig->GetScreenName(name);
    return !name.IsEmpty();
}

}  // namespace

LoginDlg::LoginDlg(QWidget* parent, bool showCreateAccount, bool allowAutoSignIn)
    : QDialog(parent) {
    AppUtils::SetFrontProcess();
    setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint);
    // tab_2 opens on request and also whenever no screen name is stored, even if showCreateAccount
    // is false.
    ui_tabWidget->setCurrentWidget(showCreateAccount || !screenNameConfigured() ? tab_2 : tab);

    // The size is fixed first, because the centring below works with size().
    setFixedSize(sizeHint());
    QRect placed(QPoint(), size());
    placed.moveCenter(DesktopPlatform::AvailableGeometry().center());
    move(placed.topLeft());

    connect(ui_loginWidget, &LoginWidget::returnPressed, ui_loginButton,
            qOverload<>(&QWidget::setFocus));
    connect(ui_loginWidget, &LoginWidget::inputDone, ui_loginButton, &QWidget::setEnabled);
    connect(ui_loginButton, &QPushButton::clicked, ui_loginWidget, &LoginWidget::verifyInput);
    connect(ui_loginWidget, &LoginWidget::inputVerified, this, &LoginDlg::loginInputComplete);
    connect(ui_loginWidget, &LoginWidget::passwordReset, this, &LoginDlg::passwordReset);
    connect(ui_createAccountWidget, &CreateAccountWidget::returnPressed, ui_createAccountButton,
            qOverload<>(&QWidget::setFocus));
    connect(ui_createAccountWidget, &CreateAccountWidget::inputDone, ui_createAccountButton,
            &QWidget::setEnabled);
    connect(ui_createAccountButton, &QPushButton::clicked, ui_createAccountWidget,
            &CreateAccountWidget::verifyInput);
    connect(ui_createAccountWidget, &CreateAccountWidget::inputVerified, this,
            &LoginDlg::newAccountInputComplete);

    _autoSignInTimer.setObjectName(QStringLiteral("autoSignInTimer"));
    _autoSignInTimer.setSingleShot(true);
    // The timeout goes straight to loginInputComplete(), without the verifyInput() step that a
    // click takes.
    connect(&_autoSignInTimer, &QTimer::timeout, this, &LoginDlg::loginInputComplete);
    const bool filledIn = ui_loginWidget->checkDone();
    // The box shows "Sign me in automatically" ticked unless the user
    // unticked it, so an account whose choice was never made (a new account
    // keeps it unmade) signs in by itself too, once the form is filled in
    // from the configuration; a box the user ticked signs in as it is.
    const ConfigManager::LoginStyle choice =
        TheConfig ? TheConfig->GetAutoLogon() : ConfigManager::LoginStyle_Manual;
    // LoginStyle_Automatic starts the timer whatever filledIn says; LoginStyle_NotChosen needs it.
    // A missing configuration gives LoginStyle_Manual, so nothing starts.
    if (allowAutoSignIn && (choice == ConfigManager::LoginStyle_Automatic ||
                            (choice == ConfigManager::LoginStyle_NotChosen && filledIn)))
        _autoSignInTimer.start(kAutoSignInDelayMs);

    moveToTop();
}

void LoginDlg::moveToTop() {
    show();
    raise();
    activateWindow();
}

void LoginDlg::finish() {
    _autoSignInTimer.stop();
    // Hiding must come before close(): QDialog's close event calls reject() on a dialog still
    // visible, which would lead back here and emit rejected() even after a sign-in.
    hide();
    // With this attribute close() only schedules the deletion for the event loop, so callers may
    // still emit signals after finish().
    setAttribute(Qt::WA_DeleteOnClose);
    close();
}

void LoginDlg::reject() {
    finish();
    QDialog::reject();
}

void LoginDlg::loginInputComplete() {
    // Local copies keep the signal's arguments independent of the form once finish() has run.
    const QString screenName = ui_loginWidget->ScreenName();
    const QString password = ui_loginWidget->Password();
    finish();
    emit loginInfoComplete(screenName, password, false);
}

void LoginDlg::newAccountInputComplete() {
    const QString screenName = ui_createAccountWidget->ScreenName();
    const QString password = ui_createAccountWidget->Password();
    finish();
    emit loginInfoComplete(screenName, password, true);
}

void LoginDlg::passwordReset() {
    const QString screenName = ui_loginWidget->ScreenName();
    // Without a screen name there is no account to reset, so the dialog stays open and no signal
    // goes out.
    if (screenName.isEmpty())
        return;
    finish();
    if (TheConfig) {
        // The name is stored and the old password emptied before the signal, so that a directly
        // connected receiver already finds both in the configuration.
        TheConfig->SetScreenName(VekUtf8String(screenName.toUtf8().toStdString()));
        TheConfig->SetPassword(VekUtf8String());
    }
    emit passwordResetRequested(screenName);
}
