/*
 * Turns typing into outgoing messages and shows both sides of a chat. Each change of the input
 * runs checkUserInput, which returns until a message is complete, then records it in the history
 * and passes it on through newUserMessage. AddMessageToHistory takes head and colour from the kind
 * table and escapes the text before it becomes markup.
 */
#include "ChatDlg.h"

#include "DesktopPlatform.h"
#include "DesktopResources.h"
#include "VekTrace.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QIcon>
#include <QLocale>

#include <algorithm>
#include <iterator>

namespace {

// Rows are indexed by MsgType, so their order must follow the enum.
struct KindRow {
    QRgb colour;
    const char* head;
};

// By kind: the user's own, the friend's, a notice, the administrator's.
const KindRow kKinds[] = {
    {qRgb(4, 4, 90), QT_TRANSLATE_NOOP("ChatDlg", "[%1] you wrote: ")},
    {qRgb(90, 4, 4), QT_TRANSLATE_NOOP("ChatDlg", "[%1] %2 wrote: ")},
    {qRgb(90, 90, 90), QT_TRANSLATE_NOOP("ChatDlg", "[%1]")},
    {qRgb(178, 34, 34), QT_TRANSLATE_NOOP("ChatDlg", "[%1] The Administator wrote:")},
};

// Plain text as markup that shows exactly that text, line breaks kept.
QString escaped(const QString& text) {
    // Escaping has to come first, or the added break tags would be escaped too. The CR LF pair
    // goes before its single characters, so that a Windows line end gives one break, not two.
    QString html = text.toHtmlEscaped();
    html.replace(QLatin1String("\r\n"), QLatin1String("<br/>"));
    html.replace(QLatin1Char('\n'), QLatin1String("<br/>"));
    html.replace(QLatin1Char('\r'), QLatin1String("<br/>"));
    html.replace(QChar::LineSeparator, QLatin1String("<br/>"));
    html.replace(QChar::ParagraphSeparator, QLatin1String("<br/>"));
    return html;
}

bool isLineBreak(QChar c) {
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator ||
           c == QChar::ParagraphSeparator;
}

}  // namespace

const QString& ChatDlg::NoticeWindowName() {
    static const QString name = QStringLiteral("a");
    return name;
}

bool ChatDlg::KindStyle(int kind, const QString& time, const QString& buddyName, QString& head,
                        QColor& colour) {
    if (kind < 0 || kind >= static_cast<int>(std::size(kKinds)))
        return false;
    const KindRow& row = kKinds[kind];
    head = QCoreApplication::translate("ChatDlg", row.head, "Chat Window").arg(time);
    // Only the friend's head still has a marker (%2) after the time is filled in.
    if (kind == MsgBuddy)
        head = head.arg(buddyName);
    colour = QColor(row.colour);
    return true;
}

ChatDlg::ChatDlg(QWidget* parent, const QString& buddyName)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint),
      _buddyName(buddyName) {
    setupUi(this);
    InitDesktopResources();
    setWindowIcon(QIcon(QStringLiteral(":/logo/Icon32x32x32bits.png")));
    setFocusProxy(ui_chatInputCtrl);
    activateWindow();
    if (parent == nullptr)
        VEK_ASSERT(parent);
    else
        placeLeftOf(parent);
    if (_buddyName == NoticeWindowName()) {
        setWindowTitle(tr("Urgent Notification"));
        ui_chatInputCtrl->hide();
    } else {
        setWindowTitle(tr("%1 - chat", "Chat Window Title").arg(_buddyName));
    }
    connect(ui_chatInputCtrl, &QTextEdit::textChanged, this, &ChatDlg::checkUserInput);
}

void ChatDlg::placeLeftOf(const QWidget* parent) {
    const QRect parentFrame = parent->frameGeometry();
    QRect frame = frameGeometry();
    // With the parent's left edge at 500 and a window 300 wide, x becomes 200; at 100 it would be
    // -200, outside an available area starting at 0, and the window is not moved.
    frame.moveTopLeft(QPoint(parentFrame.left() - frame.width(), parentFrame.top()));
    if (DesktopPlatform::AvailableGeometry().contains(frame))
        move(frame.topLeft());
}

void ChatDlg::AddMessageToHistory(const QString& text, int kind) {
    const QString time = QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
    QString head;
    QColor colour;
    if (!KindStyle(kind, time, _buddyName, head, colour)) {
        VEK_ASSERT(false);
        return;
    }
    // Built from escaped parts: automatic format detection would read a
    // friend's tags (links, a forged "you wrote:" line) as markup.
    ui_chatHistoryCtrl->setTextColor(colour);
    // One arg() call fills the three markers in a single pass, so a "%1" typed in a message stays
    // as text. The colour of MsgUser, for instance, becomes #04045a.
    ui_chatHistoryCtrl->append(QStringLiteral("<span style=\"color:%1; white-space:pre-wrap\">%2 %3</span>")
                                   .arg(colour.name(), escaped(head), escaped(text)));
}

void ChatDlg::checkUserInput() {
    QString text = ui_chatInputCtrl->toPlainText();
    if (std::none_of(text.cbegin(), text.cend(), isLineBreak) && text.size() <= kMaxMessageLength)
        return;
    // Line breaks trigger the sending but are not sent. A paste of 1025 characters without one
    // triggers it too, and the first 1024 go out.
    text.erase(std::remove_if(text.begin(), text.end(), isLineBreak), text.end());
    if (!text.isEmpty()) {
        text.truncate(kMaxMessageLength);
        AddMessageToHistory(text, MsgUser);
    }
    // clear() fires textChanged and so re-enters this method; the nested call finds an empty input
    // and returns at the first test.
    ui_chatInputCtrl->clear();
    emit newUserMessage(_buddyName, text);
}

void ChatDlg::closeEvent(QCloseEvent* event) {
    hide();
    // Ignoring the event keeps Qt from going on with the close.
    event->ignore();
}
