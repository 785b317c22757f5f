#pragma once
// What arrives for the user, routed on the GUI thread: a friend's chat
// message to that friend's chat window, a friend's report that a song of the
// user's library plays and the service's notices to the "Messages" tab (the
// notices also to the notice window "a"). It owns the chat windows, one per
// friend, made on first need, hidden when closed and deleted at sign-out,
// and the count of those opened while the application was out of view (the
// badge).

#include <QCoreApplication>
#include <QString>

#include <map>
#include <memory>

struct AccountMessage;
class ChatDlg;
class MainWindowMenus;
class MainWindowTabs;
class QMainWindow;
class UserSession;

class ChatRouter {
    // The texts keep the main window's translation context.
    Q_DECLARE_TR_FUNCTIONS(MainWindow)
public:
    // `window` parents the chat windows and tells whether the application
    // is in view; the tray icon of `menus`, when there is one, carries the
    // balloons; the "Messages" tab of `tabs` shows the routed lines, and its
    // friends list holds the only senders whose messages are taken.
    ChatRouter(QMainWindow& window, UserSession& session, const MainWindowMenus& menus,
               MainWindowTabs& tabs);
    ~ChatRouter();
    ChatRouter(const ChatRouter&) = delete;
    ChatRouter& operator=(const ChatRouter&) = delete;

    // A chat message, an encoded event or a notice of the service.
    void onMessageReceived(const AccountMessage& message);
    // The line of a friend's report that a song of the user's library
    // plays; false (text empty) when there is nothing to show.
    bool deserializeAndFormatChatMsg(const AccountMessage& message, QString& text);
    // Shows the friend's chat window (made when needed); when the main
    // window is out of view the user is told as the presence allows.
    ChatDlg* openChatWindow(const QString& buddyName, bool isParentVisible = true);
    ChatDlg* getChatWindow(const QString& buddyName);
    // Hides the friend's chat window; false when there is none.
    bool closeChatWindow(const QString& buddyName);
    // The application came into view: the badge goes.
    void ClearUnread();
    // Sign-out: every chat window is deleted.
    void DeleteAll();

    // One chat window per friend; "a" is the window of the service's notices.
    std::map<QString, std::unique_ptr<ChatDlg>> m_chatWindows;
    // Chat windows opened while the application was not in view (the badge).
    int m_unreadMessages = 0;

private:
    bool isFriend(const QString& name) const;
    // Whether the friends list shows the friend offline.
    bool isOffline(const QString& name) const;
    // The user's own screen name is one of the service's staff.
    bool isStaff() const;

    QMainWindow& _window;
    UserSession& _session;
    const MainWindowMenus& _menus;
    MainWindowTabs& _tabs;
};
