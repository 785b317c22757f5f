// The main window's side of what arrives for the user: received messages and
// the chat windows' slots hand on to the chat routing (ChatRouter); the peer
// engine's album-limit notice, the invite dialog and the review after the
// friends' silent move into sharing groups are the window's own.

#include "MainWindow.h"

#include "ChatRouter.h"
#include "ConfigManager.h"
#include "DesktopMessageBox.h"
#include "InviteUserDlg.h"
#include "OptionsDlg.h"
#include "PeerClientEvents.h"
#include "VekTrace.h"

namespace {

QString utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

void MainWindow::onMessageReceived(const AccountMessage& message) {
    if (m_chats != nullptr)
        m_chats->onMessageReceived(message);
}

bool MainWindow::deserializeAndFormatChatMsg(const AccountMessage& message, QString& text) {
    return m_chats->deserializeAndFormatChatMsg(message, text);
}

ChatDlg* MainWindow::openChatWindow(QString buddyName, bool isParentVisible) {
    return m_chats->openChatWindow(buddyName, isParentVisible);
}

ChatDlg* MainWindow::getChatWindow(QString buddyName) {
    return m_chats->getChatWindow(buddyName);
}

bool MainWindow::closeChatWindow(QString buddyName) {
    return m_chats->closeChatWindow(buddyName);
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
