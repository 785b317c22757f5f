#pragma once
// The chat window with one friend: the conversation above, a small input
// below in which Return sends the typed line. Everything shown is plain
// text: a friend's message (or a notice of the service) is never read as
// markup, whatever it holds. The window named "a" shows the service's
// urgent notices and has no input. Closing a chat window only hides it; the
// main window keeps it until the user signs out.

#include "ui_ChatDlg.h"

#include <QColor>
#include <QDialog>
#include <QString>

class QCloseEvent;

class ChatDlg : public QDialog, public Ui::ChatDlg {
    Q_OBJECT
public:
    // The kinds of history lines.
    enum MsgType : int {
        MsgUser = 0,    // the user's own message
        MsgBuddy = 1,   // the friend's message
        MsgNotice = 2,  // a plain notice line
        MsgAdmin = 3,   // a message of the service's administrator
    };
    // The friend name of the window for the service's notices.
    static const QString& NoticeWindowName();
    // What the user may send in one message, in characters.
    static constexpr int kMaxMessageLength = 1024;

    // The head ("[time] ... wrote: ") and colour of a kind; false for a
    // value that is not a kind.
    static bool KindStyle(int kind, const QString& time, const QString& buddyName, QString& head,
                          QColor& colour);

    // `parent` only places the window (it is a window of its own, without a
    // Qt parent): to its left when the window fits there.
    ChatDlg(QWidget* parent, const QString& buddyName);

    const QString& BuddyName() const { return _buddyName; }
    void AddMessageToHistory(const QString& text, int kind);

signals:
    void newUserMessage(QString recipient, QString msg);

public slots:
    // Sends once the input holds a line break or more than a message.
    void checkUserInput();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void placeLeftOf(const QWidget* parent);

    QString _buddyName;
};
