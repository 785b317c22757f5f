#pragma once
// What the desktop's entry forms share when they check a field: a pattern
// that must match the whole text, the refusal of a field (one warning box,
// then the focus back on the field), and the keeping of the account
// password, which goes to the Secret Service or nowhere.

#include <QRegularExpressionValidator>
#include <QString>

class QLineEdit;
class QWidget;

namespace FormEntryCheck {

// An e-mail address as the service takes it (whole text).
extern const char* const kEmailAddressPattern;

// A validator of `pattern` (case-sensitive; the whole text must match).
QRegularExpressionValidator* MakeValidator(const char* pattern, QObject* parent);
// Whether `validator` takes all of `text` as it is.
bool Accepts(const QRegularExpressionValidator& validator, const QString& text);
// The warning `text` with `form` as parent, then the focus on `field`; false.
bool Refuse(QWidget* form, QLineEdit* field, const QString& text);
// Keeps the account password in the Secret Service. Without one the sign-in
// goes on with the typed password and nothing is kept anywhere else: the
// next start asks again (a warning trace tells, never the password).
void KeepPassword(const QString& password);

}  // namespace FormEntryCheck
