/*
 * Collects a display name, an e-mail address and a computer name, and stores the computer name in
 * the configuration once it passes. Checking has two stages: checkDone runs on each edit and
 * reports only whether the required fields are filled, while verifyInput applies the format and
 * length rules and emits inputVerified at the end.
 */
#include "AdditionalInfoWidget.h"

#include "AppUtils.h"
#include "ConfigManager.h"
#include "FormEntryCheck.h"
#include "VekTrace.h"

namespace {

// Both bounds are accepted. Lengths are QString sizes, in UTF-16 units, so an emoji outside the
// basic plane counts as two.
constexpr int kShortestComputerName = 3;
constexpr int kLongestComputerName = 32;

}  // namespace

AdditionalInfoWidget::AdditionalInfoWidget(QWidget* parent)
    : QWidget(parent),
      _emailValidator(FormEntryCheck::MakeValidator(
          "[-_a-zA-Z0-9\\.]{1,50}@[-_a-zA-Z0-9\\.]{2,50}\\.[a-zA-Z0-9]{2,10}", this)) {
    setupUi(this);
    // Continue waits for the e-mail address and the computer name, not for
    // the display name: the empty fields say which they are.
    ui_fullName->setPlaceholderText(tr("Optional"));
    ui_emailAddress->setPlaceholderText(tr("Required"));
    ui_computerName->setPlaceholderText(tr("Required"));
    // textEdited reports typing only, so filling in the stored name below does not emit inputDone.
    for (QLineEdit* field : {ui_fullName, ui_emailAddress, ui_computerName})
        connect(field, &QLineEdit::textEdited, this, &AdditionalInfoWidget::checkDone);
    connect(ui_fullName, &QLineEdit::returnPressed, ui_emailAddress,
            qOverload<>(&QWidget::setFocus));
    connect(ui_emailAddress, &QLineEdit::returnPressed, ui_computerName,
            qOverload<>(&QWidget::setFocus));
    connect(ui_computerName, &QLineEdit::returnPressed, this, &AdditionalInfoWidget::returnPressed);

    VEK_ASSERT(TheConfig);
    if (TheConfig) {
        VekUtf8String location;
        TheConfig->GetLocation(location);
        ui_computerName->setText(QString::fromStdString(location.ToStdString()));
    }
}

bool AdditionalInfoWidget::checkDone() {
    bool done = !ui_computerName->text().trimmed().isEmpty();
    // isHidden tells whether the box was hidden explicitly; isVisible would also be false while
    // the form itself is not yet on screen.
    if (!ui_accountInfoBox->isHidden())
        done = done && !ui_emailAddress->text().trimmed().isEmpty();
    emit inputDone(done);
    return done;
}

bool AdditionalInfoWidget::verifyInput() {
    // Stored before the checks, so FullName and Email change even when the input is then refused.
    _fullName = ui_fullName->text().trimmed();
    _email = ui_emailAddress->text().trimmed();
    // An empty address passes here; requiring one is left to checkDone.
    if (!_email.isEmpty() && !FormEntryCheck::Accepts(*_emailValidator, _email))
        return FormEntryCheck::Refuse(this, ui_emailAddress, tr("Invalid email address"));

    const QString computerName = ui_computerName->text().trimmed();
    if (computerName.size() < kShortestComputerName || computerName.size() > kLongestComputerName)
        return FormEntryCheck::Refuse(
            this, ui_computerName, tr("Your computer name must be between 3 and 32 characters"));
    if (AppUtils::hasIllegalUnicode(computerName))
        return FormEntryCheck::Refuse(
            this, ui_computerName,
            tr("spaces double-quotes & ' / : < > and @ are not allowed in computer names"));

    VEK_ASSERT(TheConfig);
    if (TheConfig)
        TheConfig->SetLocation(VekUtf8String(computerName.toUtf8().toStdString()));
    emit inputVerified();
    return true;
}
