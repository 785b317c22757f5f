/*
 * Fills the sign-in form from the configuration, checks what the user typed and writes the
 * accepted values back. Edits run checkDone, which only reports whether both fields hold
 * something; verifyInput does the real checks, updates _screenName and _password, saves them and
 * then emits inputVerified. The automatic sign-in choice is saved on each click as well as in a
 * successful verifyInput.
 */
#include "LoginWidget.h"

#include "AppUtils.h"
#include "ConfigManager.h"
#include "DesktopMessageBox.h"
#include "FormEntryCheck.h"
#include "VekTrace.h"

namespace {

QString configuredScreenName() {
    VekUtf8String name;
    if (TheConfig)
        TheConfig->GetScreenName(name);
    return QString::fromUtf8(name.GetText());
}

QString storedPassword() {
    VekUtf8String password;
    if (TheConfig)
        TheConfig->GetPassword(password);
    return QString::fromUtf8(password.GetText());
}

}  // namespace

const QString& LoginWidget::PasswordPlaceholder() {
    static const QString placeholder(12, QChar(0x000A));
    return placeholder;
}

LoginWidget::LoginWidget(QWidget* parent)
    : QWidget(parent),
      _nameValidator(FormEntryCheck::MakeValidator("[a-z0-9\\.]{2,32}", this)),
      _passwordValidator(FormEntryCheck::MakeValidator(".{2,32}", this)) {
    setupUi(this);
    VEK_ASSERT(TheConfig);
    _screenName = configuredScreenName();
    ui_screenName->setText(_screenName);
    // Without a screen name the stored password is not read, so the form starts with both fields
    // empty.
    const QString stored = _screenName.isEmpty() ? QString() : storedPassword();
    if (!stored.isEmpty()) {
        ui_accountPassword->setText(PasswordPlaceholder());
        _password = stored;
    } else {
        ui_accountPassword->clear();
        _password.clear();
    }
    ui_accountPassword->setEchoMode(QLineEdit::Password);
    ui_automaticSigninCheckBox->setChecked(
        !TheConfig || TheConfig->GetAutoLogon() != ConfigManager::LoginStyle_Manual);

    // textEdited and clicked do not fire for setText and setChecked, so filling the form neither
    // emits inputDone nor writes the configuration. An owner that needs the initial state has to
    // call checkDone itself.
    connect(ui_screenName, &QLineEdit::textEdited, this, &LoginWidget::checkDone);
    connect(ui_accountPassword, &QLineEdit::textEdited, this, &LoginWidget::checkDone);
    connect(ui_screenName, &QLineEdit::returnPressed, ui_accountPassword,
            qOverload<>(&QWidget::setFocus));
    connect(ui_forgotPasswordText, &QLabel::linkActivated, this,
            &LoginWidget::requestPasswordReset);
    connect(ui_automaticSigninCheckBox, &QCheckBox::clicked, this,
            &LoginWidget::updateAutomaticSigninStatus);
    connect(ui_accountPassword, &QLineEdit::returnPressed, this, &LoginWidget::returnPressed);
}

bool LoginWidget::checkDone() {
    const QString password = ui_accountPassword->text();
    // The placeholder needs its own comparison: it is all white space, so trimmed() would make it
    // look like an empty field.
    const bool done = !ui_screenName->text().trimmed().isEmpty() &&
                      (password == PasswordPlaceholder() || !password.trimmed().isEmpty());
    emit inputDone(done);
    return done;
}

void LoginWidget::takeScreenName() {
    _screenName = ui_screenName->text().trimmed().toLower();
}

bool LoginWidget::verifyInput() {
    // Lower-casing comes before the check because the pattern takes only small letters: " Ann.B "
    // is tested, and later saved, as "ann.b".
    takeScreenName();
    if (!FormEntryCheck::Accepts(*_nameValidator, _screenName))
        return FormEntryCheck::Refuse(this, ui_screenName, tr("Incorrect screen name"));
    // An untouched placeholder leaves _password at the stored value; anything else replaces it,
    // without its outer white space.
    if (ui_accountPassword->text() != PasswordPlaceholder())
        _password = ui_accountPassword->text().trimmed();
    if (!FormEntryCheck::Accepts(*_passwordValidator, _password))
        return FormEntryCheck::Refuse(this, ui_accountPassword, tr("Incorrect password"));

    if (TheConfig)
        TheConfig->SetScreenName(VekUtf8String(_screenName.toUtf8().toStdString()));
    FormEntryCheck::KeepPassword(_password);
    updateAutomaticSigninStatus();
    // Automatic start comes back only if disableAutomaticStartup switched it off in this form; a
    // user who had it off before keeps it off.
    if (_autoStartSwitchedOff && ui_automaticSigninCheckBox->isChecked())
        AppUtils::SetUiAutoStart(true);
    emit inputVerified();
    return true;
}

void LoginWidget::requestPasswordReset() {
    // This updates _screenName, so a receiver of passwordReset can read the checked name from
    // ScreenName().
    takeScreenName();
    if (!FormEntryCheck::Accepts(*_nameValidator, _screenName)) {
        FormEntryCheck::Refuse(this, ui_screenName, tr("Incorrect screen name"));
        return;
    }
    MessageBoxRequest request;
    request.kind = MessageKind::Warning;
    request.title = DesktopMessageBox::DefaultTitle();
    request.text = tr("Please confirm that you would like your password to be reset. An email "
                      "will be sent to the email address you have listed with your Halvane "
                      "Media account.");
    // Cancel is both the default and the escape button, so a hasty Enter or Escape requests no
    // reset.
    request.buttons = QMessageBox::Ok | QMessageBox::Cancel;
    request.defaultButton = QMessageBox::Cancel;
    request.escapeButton = QMessageBox::Cancel;
    if (DesktopMessageBox::Show(this, request) == QMessageBox::Ok)
        emit passwordReset();
}

void LoginWidget::updateAutomaticSigninStatus() {
    VEK_ASSERT(TheConfig);
    if (TheConfig)
        TheConfig->SetAutoLogon(ui_automaticSigninCheckBox->isChecked()
                                    ? ConfigManager::LoginStyle_Automatic
                                    : ConfigManager::LoginStyle_Manual);
}

void LoginWidget::disableAutomaticStartup() {
    if (ui_automaticSigninCheckBox->isChecked() || !AppUtils::GetUiAutoStart())
        return;
    AppUtils::SetUiAutoStart(false);
    _autoStartSwitchedOff = true;
}
