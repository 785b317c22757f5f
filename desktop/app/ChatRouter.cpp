// The routing of what arrives for the user, and the chat windows.

#include "ChatRouter.h"

#include "AccountManagerInterface.h"
#include "AppUtils.h"
#include "ChatDlg.h"
#include "ConfigManager.h"
#include "DesktopPlatform.h"
#include "HistoryListWidget.h"
#include "MainWindowMenus.h"
#include "MainWindowTabs.h"
#include "PeerClientEvents.h"
#include "UserSession.h"
#include "VekTrace.h"

#include <QMainWindow>
#include <QSystemTrayIcon>

#include <algorithm>

namespace {

// A friend's message with exactly this subject is parsed as an encoded event; one with another
// subject, or none, is chat text.
const char kEventSubject[] = "XML";
const char kTestNoticePrefix[] = "test";
constexpr int kBalloonMilliSeconds = 10000;

// The length is passed on, so a zero byte inside the text does not cut it short.
QString utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

ChatRouter::ChatRouter(QMainWindow& window, UserSession& session, const MainWindowMenus& menus,
                       MainWindowTabs& tabs)
    : _window(window), _session(session), _menus(menus), _tabs(tabs) {}

// Defined here because the header only declares ChatDlg, and deleting the windows in the map needs
// the full type.
ChatRouter::~ChatRouter() = default;

bool ChatRouter::isFriend(const QString& name) const {
    const BuddyStateList& people = _tabs.Friends();
    return std::any_of(people.begin(), people.end(),
                       [&](const BuddyState& person) { return person.name == name; });
}

// A name missing from the friends list gives false, the same answer as for a friend who is not
// offline.
bool ChatRouter::isOffline(const QString& name) const {
    const BuddyStateList& people = _tabs.Friends();
    return std::any_of(people.begin(), people.end(), [&](const BuddyState& person) {
        return person.name == name && person.state == BuddyState::Offline;
    });
}

// Until the configuration exists nobody counts as staff, so test notices are dropped.
bool ChatRouter::isStaff() const {
    if (TheConfig == nullptr)
        return false;
    const std::string& self = _session.LoginParameters().screenName;
    const std::vector<std::string>& staff = TheConfig->GetXmlDefaults().DesktopConfig.StaffNames;
    return std::find(staff.begin(), staff.end(), self) != staff.end();
}

void ChatRouter::onMessageReceived(const AccountMessage& message) {
    const QString sender = utf8(message.user);
    if (!sender.isEmpty() && !message.body.empty()) {
        // A sender outside the friends list gets nothing shown, and a chat window left from
        // earlier is hidden. This runs before the subject is looked at, so it covers events as
        // well as chat.
        if (!isFriend(sender)) {
            closeChatWindow(sender);
            return;
        }
        if (message.subject != kEventSubject) {
            const bool inView = !_window.isMinimized() && !_window.isHidden();
            if (ChatDlg* chat = openChatWindow(sender, inView))
                chat->AddMessageToHistory(utf8(message.body), ChatDlg::MsgBuddy);
            return;
        }
        QString text;
        // An event that cannot be read, or that is not about this user's library, ends here
        // without a line or a trace.
        if (deserializeAndFormatChatMsg(message, text)) {
            const bool own = message.user == _session.LoginParameters().screenName;
            _tabs.m_historyList->AddMessageToHistory(text, own ? QString() : sender);
            _tabs.ShowMessages();
        }
        return;
    }
    // A message without a sender is the service's own; the account layer
    // lets such a message through only from the service's bare domain.
    if (!sender.isEmpty() || !message.subject.empty() || !message.location.empty() ||
        message.body.empty()) {
        // Reached by a named sender with an empty body, and by a message without a sender that
        // carries a subject or a location or has no body. What passes has a body and nothing else.
        VEK_ERROR("Received an invalid message, ignored.");
        return;
    }
    const QString body = utf8(message.body);
    // The match is case-sensitive and made on the untrimmed body: "testing" is kept from ordinary
    // users, while "Test" or a leading space lets the notice through.
    if (body.startsWith(QLatin1String(kTestNoticePrefix)) && !isStaff())
        return;
    _tabs.m_historyList->AddMessageToHistory(
        tr("Halvane Media notification: %1").arg(body.trimmed()), QString());
    _tabs.ShowMessages();
    if (ChatDlg* notice = openChatWindow(ChatDlg::NoticeWindowName(), !_window.isMinimized()))
        notice->AddMessageToHistory(body, ChatDlg::MsgAdmin);
}

bool ChatRouter::deserializeAndFormatChatMsg(const AccountMessage& message, QString& text) {
    // Cleared first, so a false return always leaves the text empty, whatever the caller passed
    // in.
    text.clear();
    const std::unique_ptr<PeerClientMusicEvent> event =
        PeerClientMusicEvent::FromChatBody(message.body);
    if (event == nullptr)
        return false;
    const QString name = utf8(event->music.name);
    const QString album = utf8(event->music.album);
    const QString artist = utf8(event->music.artist);
    QString song;
    // An empty album or artist drops out with its punctuation: name "N" and album "A" without an
    // artist give "N (A)". The values go into one arg call, so a title that itself contains "%2"
    // is inserted unchanged.
    if (!album.isEmpty() && !artist.isEmpty())
        song = tr("%1 (%2) by %3", "Music + Album + Artist").arg(name, album, artist);
    else if (!album.isEmpty())
        song = tr("%1 (%2)", "Music + Album").arg(name, album);
    else if (!artist.isEmpty())
        song = tr("%1 by %2", "Music + Artist").arg(name, artist);
    else
        song = name;
    const std::string& self = _session.LoginParameters().screenName;
    // With "ann" signed in, a report from "bob" whose peerName is "ann" gives a line; one whose
    // peerName is "bob" leaves the text empty, and the result is false.
    if (message.user != event->peerName && event->peerName == self)
        text = tr("%1 is listening to %2 from your library").arg(utf8(message.user), song);
    return !text.isEmpty();
}

// Shows the window in one of four ways, by whether the main window is in view, whether a tray icon
// exists and how the chat window itself stands. The returned pointer stays owned by the map.
ChatDlg* ChatRouter::openChatWindow(const QString& buddyName, bool isParentVisible) {
    ChatDlg* chat = getChatWindow(buddyName);
    if (chat == nullptr)
        return nullptr;
    // Whether the application is in view cannot be asked of this platform:
    // the caller's answer about the main window stands. Another chat window
    // already shown must not count, or a second friend's message would go
    // unannounced.
    if (isParentVisible) {
        chat->showNormal();
        chat->activateWindow();
    } else if (_menus.m_trayIcon == nullptr) {
        chat->showNormal();
        chat->activateWindow();
        // Each call that comes this way adds one, also for the same friend: three messages while
        // the main window is minimized make 3.
        ++m_unreadMessages;
        AppUtils::UpdateDockIcon(m_unreadMessages);
        DesktopPlatform::Alert(&_window);
    } else if (chat->isMinimized() || !chat->isVisible()) {
        DesktopPlatform::ShowTrayMessage(
            *_menus.m_trayIcon, tr("Halvane Media"),
            tr("You have received a new message from %1").arg(buddyName),
            QSystemTrayIcon::Information, kBalloonMilliSeconds);
        // The window stays minimized after the balloon, so the next message takes this branch
        // again and is announced too.
        chat->showMinimized();
    } else {
        // The chat window is already open on the screen, so it is only brought forward, without
        // balloon or badge.
        chat->activateWindow();
    }
    return chat;
}

// A window hidden by closeChatWindow is still in the map and is returned again, so the connections
// below are made once per window. The pointer is valid until DeleteAll or the end of the router.
ChatDlg* ChatRouter::getChatWindow(const QString& buddyName) {
    const auto known = m_chatWindows.find(buddyName);
    if (known != m_chatWindows.end())
        return known->second.get();
    // The main window is the Qt parent, yet the map owns the dialog as well. The map must let go
    // first: a deleted child leaves its parent's list, but a parent deleting it would leave the
    // map with a dangling pointer.
    auto made = std::make_unique<ChatDlg>(&_window, buddyName);
    // Taken before the move into the map, which leaves `made` empty.
    ChatDlg* chatWindow = made.get();
    // Connected before the offline notice below: direct connections run in the order they were
    // made, so the message goes to the session first.
    QObject::connect(chatWindow, &ChatDlg::newUserMessage, &_session, &UserSession::sendMessage);
    // The account service gives no word back about a message: a friend the
    // list shows offline is said so under the line, so that the user does
    // not wait for an answer that may not come.
    QObject::connect(chatWindow, &ChatDlg::newUserMessage, &_window,
                     [this, chatWindow](const QString& recipient, const QString& text) {
                         if (!text.isEmpty() && isOffline(recipient))
                             chatWindow->AddMessageToHistory(
                                 tr("%1 is offline: the message may not be delivered.")
                                     .arg(recipient),
                                 ChatDlg::MsgNotice);
                     });
    m_chatWindows.emplace(buddyName, std::move(made));
    VEK_ASSERT(chatWindow);
    return chatWindow;
}

bool ChatRouter::closeChatWindow(const QString& buddyName) {
    const auto known = m_chatWindows.find(buddyName);
    if (known == m_chatWindows.end())
        return false;
    // Hidden and not deleted, so pointers handed out earlier stay valid and the next message can
    // show the same window.
    known->second->hide();
    return true;
}

void ChatRouter::ClearUnread() {
    m_unreadMessages = 0;
    AppUtils::UpdateDockIcon(0);
}

// Pointers from getChatWindow and openChatWindow dangle after this. The unread count is left as it
// is; ClearUnread resets it.
void ChatRouter::DeleteAll() {
    m_chatWindows.clear();
}
