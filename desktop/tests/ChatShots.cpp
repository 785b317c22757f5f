// The chat views in a real X session, for the GUI-session screenshots:
//   Desktop_ChatShots window     bob's chat window beside the main window,
//                                with a conversation and a friend's markup
//                                shown as text
//   Desktop_ChatShots messages   the "Messages" tab with song events and a
//                                notice of the service, and the notice window
//   Desktop_ChatShots invite     the invite dialog

#include "AccountManager.h"
#include "BuddyTabFixture.h"
#include "BuddyTabWidget.h"
#include "ChatDlg.h"
#include "DesktopResources.h"
#include "DesktopTestSupport.h"
#include "GuiReady.h"
#include "HistoryListWidget.h"
#include "InviteUserDlg.h"
#include "MainWindow.h"
#include "MainWindowTabs.h"
#include "PeerClientEvents.h"
#include "RecordingProvider.h"

#include <QApplication>
#include <QChildEvent>
#include <QTabWidget>
#include <QTimer>

#include <cstring>
#include <memory>

namespace {

AccountMessage Message(const char* user, const std::string& body, const char* subject = "") {
    AccountMessage message;
    message.user = user;
    message.body = body;
    message.subject = subject;
    return message;
}

std::string SongEvent(const char* name, const char* album, const char* artist) {
    PeerClientMusicEvent event;
    event.peerName = "una";
    event.music.name = name;
    event.music.album = album;
    event.music.artist = artist;
    return event.ToChatBody();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QuitOnTermination();
    InitDesktopResources();
    const char* view = argc > 1 ? argv[1] : "window";
    DesktopTestConfig config(0, 0, "", "<WelcomePage>https://halvane-media.invalid/welcome/</WelcomePage>");
    // An account is configured: no first run, no tutorial.
    ConfigManager& settings = config.Config();
    settings.SetScreenName(VekUtf8String("una"));
    settings.SetLocation(VekUtf8String("Attic"));
    settings.SetMusicFileSharingType(ConfigManager::FileSharing_None);
    settings.SetPhotoFileSharingType(ConfigManager::FileSharing_None);
    AccountManager manager([](AccountManagementProviderCallbacks& callbacks) {
        return std::make_unique<RecordingProvider>(callbacks);
    });
    AccountManager::_sInstance = &manager;
    MainWindow::SetLicenceAnswerForTest([](QWidget*) { return true; });
    MainWindow::SetProcessEndForTest([] {});
    int status = 0;
    {
        MainWindow window(nullptr, QStringLiteral("https://127.0.0.1/v.txt"));
        StartWithSignInOffScreen(window);
        AccountLoginParameters parameters;
        parameters.screenName = "una";
        parameters.password = "pw";
        window.m_userSession.Login(parameters);
        window.m_userSession.OnLoggedIn(0x0100007f);
        // The taskbar presence puts the window away after the sign-in.
        QCoreApplication::processEvents();
        using buddytest::Item;
        window.tabs().m_buddyTabWidget->onRosterUpdateCallback(
            VekRoster{Item("una", 0), Item("bob", 0), Item("cara", 0)});
        window.resize(280, 420);
        window.move(700, 150);
        window.showNormal();

        GuiFirstPaint firstPaint;
        std::unique_ptr<InviteUserDlg> invite;
        if (std::strcmp(view, "invite") == 0) {
            invite = std::make_unique<InviteUserDlg>(&window, &window.m_userSession);
            invite->ui_inviteeScreenName->setText(QStringLiteral("alice.b"));
            invite->ui_sharePhoto->setChecked(true);
            invite->installEventFilter(&firstPaint);
            window.positionInCenter(invite.get());
            invite->show();
        } else if (std::strcmp(view, "messages") == 0) {
            // After the friends list has placed the window (which shows the
            // "Status" tab) the events switch to the "Messages" tab.
            QTimer::singleShot(1000, &window, [&window, &firstPaint] {
                window.tabs().m_historyList->installEventFilter(&firstPaint);
                window.onMessageReceived(Message("bob", SongEvent("River", "Blue", "Joni"), "XML"));
                window.onMessageReceived(
                    Message("cara", SongEvent("So What", "", "Miles Davis"), "XML"));
                window.onMessageReceived(Message("", "The service will be down for maintenance "
                                                     "tonight from 02:00 to 02:30 UTC."));
            });
        } else {
            window.onMessageReceived(Message("bob", "Are you around? I put the new album up."));
            ChatDlg* chat = window.getChatWindow(QStringLiteral("bob"));
            chat->ui_chatInputCtrl->insertPlainText(QStringLiteral("Yes! Listening now.\n"));
            window.onMessageReceived(Message("bob", "<b>bold?</b> <a href='http://example.invalid/'>a link</a>"));
            chat->installEventFilter(&firstPaint);
        }
        status = application.exec();
        window.signOut(false);
    }
    AccountManager::_sInstance = nullptr;
    return status;
}
