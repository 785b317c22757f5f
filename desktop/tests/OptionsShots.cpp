// Shows the preferences dialog of a signed-in session on one of its tabs,
// with stored settings and a few friends, in a real X session for the
// GUI-session screenshots:
//   Desktop_OptionsShots account|computer|music|photo|users|advanced

#include "AccountManager.h"
#include "DesktopResources.h"
#include "DesktopTestSupport.h"
#include "GuiReady.h"
#include "OptionsDlg.h"
#include "ProxyConfig.h"
#include "RecordingProvider.h"
#include "UserSession.h"

#include <QApplication>
#include <QDir>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

using Config = ConfigManager;

// Stores the values the dialog will show. The folder settings hold only paths, so main creates
// Music and Pictures under home before calling this. It must also run before the dialog is built.
void StoreSettings(DesktopTestConfig& config, const std::string& home) {
    ConfigManager& cfg = config.Config();
    cfg.SetScreenName(VekUtf8String("una"));
    cfg.SetLocation(VekUtf8String("Study"));
    cfg.SetMusicFileSharingType(Config::FileSharing_DefaultFolder);
    cfg.SetMusicServerSharedFolders({VekFilePath(home + "/Music")});
    cfg.SetPhotoFileSharingType(Config::FileSharing_DefaultFolder);
    cfg.SetPhotoServerSharedFolders({VekFilePath(home + "/Pictures")});
    cfg.SetServerRescanInterval(7200);
    cfg.SetUPnPLocalOnly(false);
    config.UseProxy(ProxyConfig::WEB, 3128);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QuitOnTermination();
    InitDesktopResources();
    const std::map<std::string, OptionsDlg::TabName> tabs = {
        {"account", OptionsDlg::AccountTab}, {"computer", OptionsDlg::ComputerTab},
        {"music", OptionsDlg::MusicTab},     {"photo", OptionsDlg::PhotoTab},
        {"users", OptionsDlg::UsersTab},     {"advanced", OptionsDlg::AdvancedTab},
    };
    // Without an argument the key is "account", which is in the map, so the error branch below is
    // reached only when argv[1] was given and can be printed.
    const auto tab = tabs.find(argc > 1 ? argv[1] : "account");
    if (tab == tabs.end()) {
        fprintf(stderr, "unknown tab %s\n", argv[1]);
        // Exit status 2 means a wrong argument; 1 below means the folders could not be made.
        return 2;
    }
    DesktopTestConfig config(0, 0);
    const std::string home = config.Session().Home();
    if (!QDir().mkpath(QString::fromStdString(home + "/Music")) ||
        !QDir().mkpath(QString::fromStdString(home + "/Pictures"))) {
        fprintf(stderr, "cannot make the media folders\n");
        return 1;
    }
    StoreSettings(config, home);
    AccountManager manager([](AccountManagementProviderCallbacks& callbacks) {
        return std::make_unique<RecordingProvider>(callbacks);
    });
    // The static pointer refers to a local of main, so the manager has to be declared before the
    // session and the dialog and outlive both. It is set before Login, so that code asking for the
    // instance during sign-in finds the recording provider behind it.
    AccountManager::_sInstance = &manager;
    // A session signed in as the service would have it; no main window, so
    // that no sign-in sequence opens windows of its own.
    UserSession session(nullptr);
    AccountLoginParameters parameters;
    parameters.screenName = "una";
    parameters.password = "pw";
    session.Login(parameters);
    session.OnLoggedIn(0x0100007f);
    BuddyStateList buddies = {OnlineFriend("una", 3), OnlineFriend("alice", 1), OnlineFriend("bob", 3),
                              OnlineFriend("carol", 0), OnlineFriend("dave", 2)};
    const AccountAttributes attributes{"una@example.org", "Una Example"};
    GuiFirstPaint firstPaint;
    // The dialog is given the addresses of the session, the friends and the attributes, all locals
    // declared earlier, which therefore stay alive longer than the dialog.
    auto dialog = std::make_unique<OptionsDlg>(nullptr, &session, &buddies, &attributes, tab->second, false);
    dialog->installEventFilter(&firstPaint);
    // QDialog emits finished for accept and reject alike, so closing the dialog either way ends
    // exec below.
    QObject::connect(dialog.get(), &QDialog::finished, &application, &QApplication::quit);
    const int status = application.exec();
    // Ends the dialog while the session, the friends, the attributes and the event filter still
    // exist.
    dialog.reset();
    return status;
}
