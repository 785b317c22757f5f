/*
 * Builds and applies whole-text validators, reports a refused field and hands the password to the
 * configuration.
 */
#include "FormEntryCheck.h"

#include "ConfigManager.h"
#include "DesktopMessageBox.h"
#include "VekTrace.h"

#include <QLineEdit>

namespace FormEntryCheck {

const char* const kEmailAddressPattern =
    "[-_a-zA-Z0-9\\.]{1,50}@[-_a-zA-Z0-9\\.]{2,50}\\.[a-zA-Z0-9]{2,10}";

QRegularExpressionValidator* MakeValidator(const char* pattern, QObject* parent) {
    return new QRegularExpressionValidator(QRegularExpression(QString::fromLatin1(pattern)),
                                           parent);
}

bool Accepts(const QRegularExpressionValidator& validator, const QString& text) {
    QString copy = text;
    int position = 0;
    // An Intermediate result counts as a refusal: a single "a" against a pattern of two to 32
    // characters could still grow into a match, but is not one yet.
    return validator.validate(copy, position) == QValidator::Acceptable;
}

// The constant false lets a caller refuse and leave its own check in one return statement.
bool Refuse(QWidget* form, QLineEdit* field, const QString& text) {
    DesktopMessageBox::Warning(form, text);
    field->setFocus();
    return false;
}

void KeepPassword(const QString& password) {
    VEK_ASSERT(TheConfig);
    if (!TheConfig)
        return;
    if (!TheConfig->SetPassword(VekUtf8String(password.toUtf8().toStdString())))
        VEK_WARNING("The account password could not be kept in the Secret Service; it is used "
                    "for this sign-in only and asked for again at the next start");
}

}  // namespace FormEntryCheck
