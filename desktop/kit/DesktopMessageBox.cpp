/*
 * Turns each kind of message into a request with fixed buttons and gets it answered in one place.
 * The helpers fill in a MessageBoxRequest and pass it to Show, which either asks the installed
 * answerer or runs a modal QMessageBox. About is the exception: it uses Qt's own about box and
 * therefore consults the answerer itself. The answerer is shared by the whole process and stays in
 * force until it is replaced.
 */
#include "DesktopMessageBox.h"

#include <QCoreApplication>

namespace {

// Returns a reference to one static object, so what SetAnswererForTest assigns is what Show and
// About see.
DesktopMessageBox::Answerer& answerer() {
    static DesktopMessageBox::Answerer instance;
    return instance;
}

QMessageBox::Icon iconOf(MessageKind kind) {
    switch (kind) {
        case MessageKind::Information:
            return QMessageBox::Information;
        case MessageKind::Warning:
            return QMessageBox::Warning;
        case MessageKind::Critical:
            return QMessageBox::Critical;
        case MessageKind::Question:
            return QMessageBox::Question;
        case MessageKind::About:
            return QMessageBox::NoIcon;
    }
    return QMessageBox::NoIcon;
}

MessageBoxRequest request(MessageKind kind, const QString& title, const QString& text,
                          QMessageBox::StandardButtons buttons,
                          QMessageBox::StandardButton defaultButton,
                          QMessageBox::StandardButton escapeButton) {
    MessageBoxRequest r;
    r.kind = kind;
    r.title = title;
    r.text = text;
    r.buttons = buttons;
    r.defaultButton = defaultButton;
    r.escapeButton = escapeButton;
    return r;
}

}  // namespace

namespace DesktopMessageBox {

QString DefaultTitle() {
    return QCoreApplication::translate("DesktopMessageBox", "Halvane Media");
}

// Inside this function `request` is the parameter, which hides the helper of that name above.
QMessageBox::StandardButton Show(QWidget* parent, const MessageBoxRequest& request) {
    // With an answerer set no box is created, `parent` goes unused and the answer is returned as
    // given.
    if (answerer())
        return answerer()(request);
    QMessageBox box(iconOf(request.kind), request.title, request.text, request.buttons, parent);
    // NoButton leaves the choice of default button to Qt; the same holds for the escape button
    // below.
    if (request.defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(request.defaultButton);
    if (request.escapeButton != QMessageBox::NoButton)
        box.setEscapeButton(request.escapeButton);
    box.exec();
    // Closing the box with the Escape key counts as a click on its escape button, so callers get
    // that button's value.
    return box.standardButton(box.clickedButton());
}

QMessageBox::StandardButton Failure(QWidget* parent, const QString& text, const QString& title) {
    return Show(parent, request(MessageKind::Critical, title, text, QMessageBox::Close,
                                QMessageBox::Close, QMessageBox::Close));
}

QMessageBox::StandardButton Warning(QWidget* parent, const QString& text, const QString& title) {
    return Show(parent, request(MessageKind::Warning, title, text, QMessageBox::Ok,
                                QMessageBox::Ok, QMessageBox::Ok));
}

QMessageBox::StandardButton Information(QWidget* parent, const QString& text,
                                        QMessageBox::StandardButton button, const QString& title) {
    // The single button is also the escape button, so the box gives the same result however the
    // user closes it.
    return Show(parent, request(MessageKind::Information, title, text, button, button, button));
}

void About(QWidget* parent, const QString& title, const QString& text) {
    if (answerer()) {
        // The answerer sees the request, but its answer is dropped, as About returns nothing.
        answerer()(request(MessageKind::About, title, text, QMessageBox::Ok, QMessageBox::Ok,
                           QMessageBox::Ok));
        return;
    }
    QMessageBox::about(parent, title, text);
}

QMessageBox::StandardButton Confirm(QWidget* parent, const QString& text, bool okIsDefault,
                                    const QString& title) {
    // Escape gives Cancel even when OK is the default, so `okIsDefault` changes only what Enter
    // does when the box opens.
    return Show(parent, request(MessageKind::Question, title, text,
                                QMessageBox::Ok | QMessageBox::Cancel,
                                okIsDefault ? QMessageBox::Ok : QMessageBox::Cancel,
                                QMessageBox::Cancel));
}

// An empty function tests as false in Show and About, which brings the real boxes back.
void SetAnswererForTest(Answerer a) {
    answerer() = std::move(a);
}

}  // namespace DesktopMessageBox
