/*
 * Drives the account form from typing to a verified entry. While the user types, checkDone reports
 * whether all three fields hold text; Enter walks from field to field and leaves the last one as
 * returnPressed. verifyInput then reads the fields into the members, applies its checks in a fixed
 * order and stops at the first refusal. Only an entry that passes them all reaches the
 * configuration and is announced with inputVerified.
 */
#include "CreateAccountWidget.h"

#include "ConfigManager.h"
#include "FormEntryCheck.h"
#include "VekTrace.h"

namespace {

// Names holding one of these, in any case, count as taken.
const char* const kReservedWords[] = {"halvan", "test"};

// The word may stand anywhere in the name: "latest" is reserved because it contains "test".
bool isReserved(const QString& name) {
    for (const char* word : kReservedWords) {
        if (name.contains(QLatin1String(word), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

}  // namespace

// Both validators get the form as their parent, which deletes them with it. The name pattern has
// no capitals, so names must be lowercased before the check.
CreateAccountWidget::CreateAccountWidget(QWidget* parent)
    : QWidget(parent),
      _nameValidator(FormEntryCheck::MakeValidator("[a-z0-9\\.]{3,32}", this)),
      _passwordValidator(FormEntryCheck::MakeValidator("\\S{6,32}", this)) {
    setupUi(this);
    // textEdited fires for the user's typing but not for setText, so code that fills a field must
    // call checkDone itself.
    for (QLineEdit* field : {ui_newAccount, ui_newPassword, ui_newPassword2})
        connect(field, &QLineEdit::textEdited, this, &CreateAccountWidget::checkDone);
    connect(ui_newAccount, &QLineEdit::returnPressed, ui_newPassword,
            qOverload<>(&QWidget::setFocus));
    connect(ui_newPassword, &QLineEdit::returnPressed, ui_newPassword2,
            qOverload<>(&QWidget::setFocus));
    connect(ui_newPassword2, &QLineEdit::returnPressed, this, &CreateAccountWidget::returnPressed);
}

bool CreateAccountWidget::checkDone() {
    bool done = true;
    for (const QLineEdit* field : {ui_newAccount, ui_newPassword, ui_newPassword2})
        done = done && !field->text().trimmed().isEmpty();
    emit inputDone(done);
    return done;
}

// The members are set before the checks, so after a refusal they hold the refused entry.
bool CreateAccountWidget::verifyInput() {
    _screenName = ui_newAccount->text().trimmed().toLower();
    _password = ui_newPassword->text().trimmed();
    const QString repeated = ui_newPassword2->text().trimmed();
    if (_screenName.isEmpty() || _password.isEmpty() || repeated.isEmpty())
        return FormEntryCheck::Refuse(this, ui_newAccount,
                                      tr("Please answer all of the questions"));

    bool reserved = false;
    // The "*" must go before the pattern check, which would refuse it. "mytest*" becomes "mytest"
    // and skips the reserved words; only one star is removed, so "anna**" still fails the pattern.
    if (_screenName.endsWith(QLatin1Char('*')))
        _screenName.chop(1);
    else
        reserved = isReserved(_screenName);

    if (!FormEntryCheck::Accepts(*_nameValidator, _screenName))
        return FormEntryCheck::Refuse(
            this, ui_newAccount,
            tr("Your screen name must be between 3 and 32 characters.\nOnly letters, digits and "
               "'.' are allowed in screen names."));
    // Reported only after the pattern check, so "test!" gets the message about allowed characters
    // instead.
    if (reserved)
        return FormEntryCheck::Refuse(this, ui_newAccount,
                                      tr("An account with this name already exists"));
    if (_password != repeated)
        return FormEntryCheck::Refuse(this, ui_newPassword, tr("Passwords are not identical"));
    if (!FormEntryCheck::Accepts(*_passwordValidator, _password))
        return FormEntryCheck::Refuse(this, ui_newPassword,
                                      tr("Passwords must be between 6 and 32 characters"));
    // Works in both directions: name "anna" refuses password "anna2024", and name "secretgarden"
    // refuses "secret".
    if (_password.contains(_screenName) || _screenName.contains(_password))
        return FormEntryCheck::Refuse(this, ui_newPassword,
                                      tr("Screen name and password are too similar"));

    VEK_ASSERT(TheConfig);
    // Stored before inputVerified is emitted, so that directly connected slots already find the
    // new name in the configuration.
    if (TheConfig) {
        TheConfig->SetScreenName(VekUtf8String(_screenName.toUtf8().toStdString()));
        FormEntryCheck::KeepPassword(_password);
        TheConfig->SetAutoLogon(ConfigManager::LoginStyle_NotChosen);
    }
    emit inputVerified();
    return true;
}
