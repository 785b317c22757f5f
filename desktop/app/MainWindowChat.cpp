// The main window's routing of what arrives for the user: friends' chat
// messages to one chat window per friend, a friend's report that a song of
// the user's library plays and the service's notices to the "Messages" tab
// (the notices also to the notice window), and the peer engine's album-limit
// notice; the chat windows themselves, the invite dialog and the review
// after the friends' silent move into sharing groups.

#include "MainWindow.h"

#include "AppUtils.h"
#include "BuddyTabWidget.h"
#include "ChatDlg.h"
#include "ConfigManager.h"
#include "DesktopMessageBox.h"
#include "DesktopPlatform.h"
#include "HistoryListWidget.h"
#include "InviteUserDlg.h"
#include "OptionsDlg.h"
#include "PeerClientEvents.h"
#include "VekTrace.h"

#include <QSystemTrayIcon>
#include <QTabWidget>

#include <algorithm>

namespace {

const char kEventSubject[] = "XML";
const char kTestNoticePrefix[] = "test";
constexpr int kBalloonMilliSeconds = 10000;

QString utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

bool MainWindow::isFriend(const QString& name) const {
    const BuddyStateList& people = m_buddyTabWidget->m_buddyStateList;
    return std::any_of(people.begin(), people.end(),
                       [&](const BuddyState& person) { return person.name == name; });
}

bool MainWindow::isOffline(const QString& name) const {
    if (m_buddyTabWidget == nullptr)
        return false;
    const BuddyStateList& people = m_buddyTabWidget->m_buddyStateList;
    return std::any_of(people.begin(), people.end(), [&](const BuddyState& person) {
        return person.name == name && person.state == BuddyState::Offline;
    });
}

bool MainWindow::isStaff() const {
    if (TheConfig == nullptr)
        return false;
    const std::string& self = m_userSession.LoginParameters().screenName;
    const std::vector<std::string>& staff = TheConfig->GetXmlDefaults().DesktopConfig.StaffNames;
    return std::find(staff.begin(), staff.end(), self) != staff.end();
}

void MainWindow::onMessageReceived(const AccountMessage& message) {
    if (m_historyList == nullptr)
        return;
    const QString sender = utf8(message.user);
    if (!sender.isEmpty() && !message.body.empty()) {
        if (!isFriend(sender)) {
            closeChatWindow(sender);
            return;
        }
        if (message.subject != kEventSubject) {
            if (ChatDlg* chat = openChatWindow(sender, !isMinimized() && !isHidden()))
                chat->AddMessageToHistory(utf8(message.body), ChatDlg::MsgBuddy);
            return;
        }
        QString text;
        if (deserializeAndFormatChatMsg(message, text)) {
            const bool own = message.user == m_userSession.LoginParameters().screenName;
            m_historyList->AddMessageToHistory(text, own ? QString() : sender);
            m_tabWidget->setCurrentWidget(m_messagesTab);
        }
        return;
    }
    // A message without a sender is the service's own; the account layer
    // lets such a message through only from the service's bare domain.
    if (!sender.isEmpty() || !message.subject.empty() || !message.location.empty() ||
        message.body.empty()) {
        VEK_ERROR("Received an invalid message, ignored.");
        return;
    }
    const QString body = utf8(message.body);
    if (body.startsWith(QLatin1String(kTestNoticePrefix)) && !isStaff())
        return;
    m_historyList->AddMessageToHistory(tr("Halvane Media notification: %1").arg(body.trimmed()),
                                       QString());
    m_tabWidget->setCurrentWidget(m_messagesTab);
    if (ChatDlg* notice = openChatWindow(ChatDlg::NoticeWindowName(), !isMinimized()))
        notice->AddMessageToHistory(body, ChatDlg::MsgAdmin);
}

bool MainWindow::deserializeAndFormatChatMsg(const AccountMessage& message, QString& text) {
    text.clear();
    const std::unique_ptr<PeerClientMusicEvent> event =
        PeerClientMusicEvent::FromChatBody(message.body);
    if (event == nullptr)
        return false;
    const QString name = utf8(event->music.name);
    const QString album = utf8(event->music.album);
    const QString artist = utf8(event->music.artist);
    QString song;
    if (!album.isEmpty() && !artist.isEmpty())
        song = tr("%1 (%2) by %3", "Music + Album + Artist").arg(name, album, artist);
    else if (!album.isEmpty())
        song = tr("%1 (%2)", "Music + Album").arg(name, album);
    else if (!artist.isEmpty())
        song = tr("%1 by %2", "Music + Artist").arg(name, artist);
    else
        song = name;
    const std::string& self = m_userSession.LoginParameters().screenName;
    if (message.user != event->peerName && event->peerName == self)
        text = tr("%1 is listening to %2 from your library").arg(utf8(message.user), song);
    return !text.isEmpty();
}

ChatDlg* MainWindow::openChatWindow(QString buddyName, bool isParentVisible) {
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
    } else if (m_trayIcon == nullptr) {
        chat->showNormal();
        chat->activateWindow();
        ++m_unreadMessages;
        AppUtils::UpdateDockIcon(m_unreadMessages);
        DesktopPlatform::Alert(this);
    } else if (chat->isMinimized() || !chat->isVisible()) {
        DesktopPlatform::ShowTrayMessage(*m_trayIcon, tr("Halvane Media"),
                                         tr("You have received a new message from %1").arg(buddyName),
                                         QSystemTrayIcon::Information, kBalloonMilliSeconds);
        chat->showMinimized();
    } else {
        chat->activateWindow();
    }
    return chat;
}

ChatDlg* MainWindow::getChatWindow(QString buddyName) {
    const auto known = m_chatWindows.find(buddyName);
    if (known != m_chatWindows.end())
        return known->second.get();
    auto made = std::make_unique<ChatDlg>(this, buddyName);
    ChatDlg* chatWindow = made.get();
    connect(chatWindow, &ChatDlg::newUserMessage, &m_userSession, &UserSession::sendMessage);
    // The account service gives no word back about a message: a friend the
    // list shows offline is said so under the line, so that the user does
    // not wait for an answer that may not come.
    connect(chatWindow, &ChatDlg::newUserMessage, this,
            [this, chatWindow](const QString& recipient, const QString& text) {
                if (!text.isEmpty() && isOffline(recipient))
                    chatWindow->AddMessageToHistory(
                        tr("%1 is offline: the message may not be delivered.").arg(recipient),
                        ChatDlg::MsgNotice);
            });
    m_chatWindows.emplace(buddyName, std::move(made));
    VEK_ASSERT(chatWindow);
    return chatWindow;
}

bool MainWindow::closeChatWindow(QString buddyName) {
    const auto known = m_chatWindows.find(buddyName);
    if (known == m_chatWindows.end())
        return false;
    known->second->hide();
    return true;
}

void MainWindow::onPeerDpapAlbumLimitReached(const PeerClientDpapLimitEvent& event) {
    DesktopMessageBox::Failure(
        this, tr("The number of photo albums shown from peer \"%1\" was trimmed from %2 to %3. "
                 "This action was taken to prevent performance problems in iPhoto.")
                  .arg(utf8(event.peerName))
                  .arg(event.numberOfAlbums)
                  .arg(event.maxNumberOfAlbums));
}

void MainWindow::checkOnRosterSilentUpgrade() {
    if (TheConfig == nullptr ||
        TheConfig->GetRosterGroupsSilentlyUpdated() != ConfigManager::RosterUpgrade_ReviewNeeded)
        return;
    VEK_INFO("User roster upgraded, user now prompted to review settings");
    DesktopMessageBox::Warning(this, tr("Please note that by default you are only sharing music "
                                        "with others. Please click OK and review your settings."));
    allSettings(OptionsDlg::UsersTab, false);
    TheConfig->SetRosterGroupsSilentlyUpdated(ConfigManager::RosterUpgrade_Reviewed);
}

void MainWindow::inviteBuddy() {
    if (!IsSignedIn())
        return;
    InviteUserDlg dialog(this, &m_userSession);
    dialog.exec();
}
