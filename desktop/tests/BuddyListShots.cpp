// The main window's "Status" tab with a fixture roster, in a real X session
// for the GUI-session screenshot: the user, three friends (two with a
// computer online and part of its catalogue copied, one offline), the
// user's own computer, and one received invitation.
//   Desktop_BuddyListShots

#include "AccountManager.h"
#include "BuddyTabWidget.h"
#include "DesktopResources.h"
#include "DesktopTestSupport.h"
#include "GuiReady.h"
#include "MainWindow.h"
#include "MainWindowTabs.h"
#include "PeerInterface.h"
#include "RecordingProvider.h"
#include "XFileEnums.h"

#include <QApplication>
#include <QTabWidget>

#include <memory>

namespace {

VekRosterItem Item(const char* name, VekRosterItem::Status status) {
    VekRosterItem item;
    item.name = name;
    item.status = status;
    item.active = true;
    item.groups = {"Music"};
    return item;
}

MediaStats Files(uint32_t music, uint32_t photo) {
    MediaStats stats;
    stats.mediaTypes = 3;
    stats.musicFiles = music;
    stats.photoFiles = photo;
    return stats;
}

struct Computer {
    const char* name;
    const char* location;
    uint32_t id;
    MediaStats local;
    MediaStats remote;
};

const Computer kComputers[] = {
    {"una", "Attic", 1, Files(120, 30), Files(120, 30)},
    {"bob", "Den", 11, Files(310, 40), Files(900, 100)},
    {"cara", "Studio", 12, Files(150, 0), Files(250, 350)},
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QuitOnTermination();
    InitDesktopResources();
    DesktopTestConfig config(0, 0);
    // An account is configured: no first run, no tutorial.
    config.Config().SetScreenName(VekUtf8String("una"));
    config.Config().SetLocation(VekUtf8String("Attic"));
    config.Config().SetMusicFileSharingType(ConfigManager::FileSharing_MusicFolders);
    config.Config().SetPhotoFileSharingType(ConfigManager::FileSharing_PhotoFolders);
    config.Config().SetFileCountEstimate(XMEDIA_TYPE_MUSIC, 120);
    config.Config().SetFileCountEstimate(XMEDIA_TYPE_PHOTO, 30);

    PeerInterface::CacheReads reads;
    reads.onlinePeers = [](std::vector<PeerItem>& list) {
        for (const Computer& computer : kComputers) {
            PeerItem item;
            item.Id = computer.id;
            item.ScreenName = computer.name;
            item.Location = computer.location;
            list.push_back(item);
        }
        return true;
    };
    reads.stats = [](Stats& stats) {
        std::vector<PeerStats>& entries = stats.peerStats.emplace();
        for (const Computer& computer : kComputers) {
            PeerStats entry;
            entry.peer.screenName = computer.name;
            entry.peer.location = computer.location;
            entry.peerId = computer.id;
            entry.localStats = computer.local;
            entry.remoteStats = computer.remote;
            stats.localTotalStats += computer.local;
            stats.remoteTotalStats += computer.remote;
            entries.push_back(entry);
        }
        return true;
    };
    PeerInterface::SetCacheReadsForTest(reads);

    AccountManagementProviderCallbacks* callbacks = nullptr;
    AccountManager manager([&callbacks](AccountManagementProviderCallbacks& made) {
        callbacks = &made;
        return std::make_unique<RecordingProvider>(made);
    });
    AccountManager::_sInstance = &manager;
    // The first run's licence and setup wizard would stand in front of the list.
    MainWindow::SetLicenceAnswerForTest([](QWidget*) { return true; });
    MainWindow::SetSetupWizardForTest([](int, SetupAnswers&) { return false; });
    // The window's end must not end this program before its temporary
    // folders go.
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

        BuddyTabWidget* tab = window.tabs().m_buddyTabWidget;
        tab->onBuddyAttributesUpdate(AccountWithAttributes{"bob", "bob@example.test", "Bob Brown"});
        tab->onRosterUpdateCallback(VekRoster{Item("bob", VekRosterItem::StatusFriend),
                                              Item("cara", VekRosterItem::StatusFriend),
                                              Item("dan", VekRosterItem::StatusFriend),
                                              Item("eve", VekRosterItem::StatusInvitationReceived)});
        // The user's own computer shows from the second refresh on; the
        // animation has had a while to move the bars.
        tab->updateBuddyList();
        tab->updateBuddyList();
        for (int frame = 0; frame < 300; ++frame)
            tab->frameChanged();

        window.resize(320, 520);
        window.tabs().m_tabWidget->setCurrentIndex(0);
        // The main window itself is covered by its tabs: the tab widget's
        // paint is the frame's.
        GuiFirstPaint firstPaint;
        window.tabs().m_tabWidget->installEventFilter(&firstPaint);
        window.show();
        status = application.exec();
    }
    AccountManager::_sInstance = nullptr;
    PeerInterface::SetCacheReadsForTest({});
    return status;
}
