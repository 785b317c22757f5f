#pragma once
// Every message box of the desktop goes through here, so that boxes look
// alike (title "Halvane Media" unless a window needs another, the usual
// button sets) and tests can answer them without a person: a scripted
// answerer sees each request and returns the button "pressed".

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

enum class MessageKind { Information, Warning, Critical, Question, About };

struct MessageBoxRequest {
    MessageKind kind = MessageKind::Information;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QMessageBox::StandardButton escapeButton = QMessageBox::NoButton;
};

namespace DesktopMessageBox {

// The title of the desktop's boxes.
QString DefaultTitle();

// Shows the box modally (or asks the test's answerer) and returns the button
// that closed it.
QMessageBox::StandardButton Show(QWidget* parent, const MessageBoxRequest& request);

// A failed connection or a critical error: one Close button, default and escape.
QMessageBox::StandardButton Failure(QWidget* parent, const QString& text,
                                    const QString& title = DefaultTitle());
// A form's warning: one OK button.
QMessageBox::StandardButton Warning(QWidget* parent, const QString& text,
                                    const QString& title = DefaultTitle());
// A notice: one button (OK unless given), default and escape.
QMessageBox::StandardButton Information(QWidget* parent, const QString& text,
                                        QMessageBox::StandardButton button = QMessageBox::Ok,
                                        const QString& title = DefaultTitle());
// The platform's about box (rich text, the application's icon).
void About(QWidget* parent, const QString& title, const QString& text);
// A confirmation: OK and Cancel, Cancel the default unless `okIsDefault`.
QMessageBox::StandardButton Confirm(QWidget* parent, const QString& text, bool okIsDefault = false,
                                    const QString& title = DefaultTitle());

using Answerer = std::function<QMessageBox::StandardButton(const MessageBoxRequest&)>;
// Replaces the real boxes while set; an empty function puts them back.
void SetAnswererForTest(Answerer answerer);

}  // namespace DesktopMessageBox
