// The local command bridge: the entry points (any thread) and the actions
// (GUI thread).

#include "UiWrapper.h"

#include "AccountSession.h"
#include "MainWindow.h"
#include "ThreadHandOff.h"
#include "UiWrapperInterface.h"
#include "VekTrace.h"

#include <QCoreApplication>
#include <QString>

#include <memory>
#include <mutex>
#include <utility>

namespace {

// What post needs to judge a command. The two values are replaced together, so a request thread
// never pairs one window with the session state published for another. The default values refuse
// every command, because there is no window to post to.
struct Snapshot {
    MainWindow* mainWindow = nullptr;
    int sessionState = AccountSession::SessionDisconnected;
};

std::mutex gSnapshotLock;
Snapshot gSnapshot;

// What the engine's web API calls: the entry points, through the interface
// the engine declares (it does not link the desktop).
class UiWrapperBridge final : public UiWrapperInterface {
public:
    bool Shutdown() override { return UiWrapper::Shutdown(); }
    bool Restart() override { return UiWrapper::Restart(); }
    bool InviteUser(const std::string& name) override { return UiWrapper::InviteUser(name); }
    bool DeleteUser(const std::string& name) override { return UiWrapper::DeleteUser(name); }
    bool AcceptUserInvitation(const std::string& name) override { return UiWrapper::AcceptUserInvitation(name); }
    bool RejectUserInvitation(const std::string& name) override { return UiWrapper::RejectUserInvitation(name); }
    bool SetNameAndEmail(const std::string& fullName, const std::string& email) override {
        return UiWrapper::SetNameAndEmail(fullName, email);
    }
    bool SetBuddyACL(const std::string& name, bool music, bool photo, bool video) override {
        return UiWrapper::SetBuddyACL(name, music, photo, video);
    }
};

// Returns a copy, so the lock is held only while copying and the caller decides without it.
Snapshot currentSnapshot() {
    std::lock_guard<std::mutex> lock(gSnapshotLock);
    return gSnapshot;
}

// The account operations that take the friend's screen name alone.
using ScreenNameOperation = void (AccountSession::*)(const std::string&);
// Ties a command code to the session method that carries it out, called with the event's first
// string. Another command of this shape needs a code and a row here, with no new branch in the
// handler.
struct ScreenNameRow {
    int code;
    ScreenNameOperation operation;
};
const ScreenNameRow kScreenNameOperations[] = {
    {UiWrapperEvent::DeleteUser, &AccountSession::DeleteRosterItem},
    {UiWrapperEvent::AcceptInvitation, &AccountSession::AcceptInvitation},
    {UiWrapperEvent::RejectInvitation, &AccountSession::DeclineInvitation},
};

// The main window's actions without arguments.
struct WindowRow {
    int code;
    // The lambdas in the table capture nothing, which is what lets them convert to plain function
    // pointers.
    void (*action)(MainWindow&);
};
const WindowRow kWindowActions[] = {
    {UiWrapperEvent::SignOut, [](MainWindow& w) { w.signOut(false); }},
    {UiWrapperEvent::Shutdown, [](MainWindow& w) { w.shutdownApp(); }},
    {UiWrapperEvent::Restart, [](MainWindow& w) { w.relaunchUi(); }},
    {UiWrapperEvent::StartPeer, [](MainWindow& w) { w.startPeer(); }},
    {UiWrapperEvent::StopPeer, [](MainWindow& w) { w.stopPeer(); }},
    {UiWrapperEvent::RestartPeer, [](MainWindow& w) { w.restartPeer(); }},
};

}  // namespace

// All commands share the type QEvent::User and differ only in their code. The strings are taken by
// value and moved in, so the event owns its text and does not depend on the request that supplied
// it.
UiWrapperEvent::UiWrapperEvent(int code, std::string first, std::string second, bool music,
                               bool photo, bool video)
    : QEvent(QEvent::User),
      _code(code),
      _first(std::move(first)),
      _second(std::move(second)),
      _music(music),
      _photo(photo),
      _video(video) {}

// Looks the code up in the window actions, then in the screen-name operations, and leaves the
// commands with other arguments to the switch. The first match ends the search, so a code belongs
// in just one of the three places. A null window drops the command.
void UiWrapperEvent::hanldeUiWrapperEvent(MainWindow* mainWindow) {
    VEK_ASSERT(this->type() == QEvent::User);
    if (mainWindow == nullptr)
        return;
    for (const WindowRow& row : kWindowActions) {
        if (row.code == _code) {
            row.action(*mainWindow);
            return;
        }
    }
    AccountSession& session = mainWindow->m_userSession;
    for (const ScreenNameRow& row : kScreenNameOperations) {
        if (row.code == _code) {
            (session.*row.operation)(_first);
            return;
        }
    }
    switch (_code) {
    case SetNameAndEmail:
        mainWindow->m_userSession.SetNameAndEmail(QString::fromUtf8(_first.c_str()),
                                                  QString::fromUtf8(_second.c_str()));
        return;
    case Invite: {
        // The command carries no choice of media, so an invitation offers all three kinds.
        AccountMediaSharing sharing;
        sharing.music = sharing.photo = sharing.video = true;
        session.SendInvitation(_first, sharing);
        return;
    }
    case SetBuddyAcl: {
        Buddy buddy;
        buddy.name = _first;
        // The flags become group names: music and video without photo give "Music" and "Video".
        // With all three false the list stays empty and the update is still sent.
        const std::pair<bool, const char*> groups[] = {
            {_music, "Music"}, {_photo, "Photo"}, {_video, "Video"}};
        for (const auto& group : groups) {
            if (group.first)
                buddy.groups.push_back(group.second);
        }
        // The session takes a list, so the single friend is wrapped in one.
        BuddyList buddies;
        buddies.buddies.push_back(buddy);
        session.UpdateRosterGroups(buddies);
        return;
    }
    default:
        // Reached only by a code that is in neither table nor a case above.
        VEK_ASSERT(false);
    }
}

// The engine's web API reaches the entry points while a main window is
// published.
void UiWrapper::Publish(MainWindow* mainWindow, int sessionState) {
    {
        // The snapshot is set before the bridge is installed, so a call arriving through the
        // bridge already finds the window. The inner block releases the lock first, so
        // SetUiWrapper is not called with it held.
        std::lock_guard<std::mutex> lock(gSnapshotLock);
        gSnapshot = Snapshot{mainWindow, sessionState};
    }
    // The bridge has no state of its own, so one object made on first use serves every later call.
    static const auto bridge = std::make_shared<UiWrapperBridge>();
    SetUiWrapper(mainWindow ? bridge : nullptr);
}

// Only the window that is currently published can withdraw itself. If A is published, then B, a
// late withdrawal by A finds B in the snapshot and changes nothing.
void UiWrapper::Withdraw(MainWindow* mainWindow) {
    bool withdrawn = false;
    {
        std::lock_guard<std::mutex> lock(gSnapshotLock);
        // Kept in a local so that the bridge can be removed after the lock is released. By then
        // the snapshot is empty, and a call still coming through the bridge is refused in post.
        withdrawn = gSnapshot.mainWindow == mainWindow;
        if (withdrawn)
            gSnapshot = Snapshot{};
    }
    if (withdrawn)
        SetUiWrapper(nullptr);
}

// The common path of all entry points. It takes ownership of the event: each refusal returns false
// and frees it, and true means that it is in the window's queue.
bool UiWrapper::post(bool needsSignIn, UiWrapperEvent* event) {
    std::unique_ptr<UiWrapperEvent> owned(event);
    VEK_ASSERT(qApp);
    if (QCoreApplication::instance() == nullptr)
        return false;
    const Snapshot snapshot = currentSnapshot();
    if (snapshot.mainWindow == nullptr)
        return false;
    // Judged by the state last published, not by asking the session, which belongs to the GUI
    // thread.
    if (needsSignIn && snapshot.sessionState != AccountSession::SessionLoggedIn)
        return false;
    // Read on the main window's thread (MainWindowShow.cpp).
    HandOffRelease(owned.get());
    // Qt owns the event from here and deletes it after delivery. The GUI thread may handle it at
    // once, so nothing may touch it after this call, and the hand-off mark has to come before.
    QCoreApplication::postEvent(snapshot.mainWindow, owned.release());
    return true;
}

bool UiWrapper::InviteUser(const std::string& screenName) {
    return post(true, new UiWrapperEvent(UiWrapperEvent::Invite, screenName));
}

bool UiWrapper::SetBuddyACL(const std::string& screenName, bool music, bool photo, bool video) {
    VEK_DEBUG("%s: name=%s music=%d photo=%d video=%d", "UiWrapper::SetBuddyACL()",
              screenName.c_str(), music ? 1 : 0, photo ? 1 : 0, video ? 1 : 0);
    // The empty braces fill the unused second string, so that the flags land in their own
    // parameters.
    return post(true, new UiWrapperEvent(UiWrapperEvent::SetBuddyAcl, screenName, {}, music,
                                         photo, video));
}

bool UiWrapper::RejectUserInvitation(const std::string& screenName) {
    return post(true, new UiWrapperEvent(UiWrapperEvent::RejectInvitation, screenName));
}

bool UiWrapper::AcceptUserInvitation(const std::string& screenName) {
    return post(true, new UiWrapperEvent(UiWrapperEvent::AcceptInvitation, screenName));
}

bool UiWrapper::DeleteUser(const std::string& screenName) {
    return post(true, new UiWrapperEvent(UiWrapperEvent::DeleteUser, screenName));
}

bool UiWrapper::Restart() {
    // Needs no sign-in, because restarting acts on the window and not on the account; Shutdown is
    // posted the same way.
    return post(false, new UiWrapperEvent(UiWrapperEvent::Restart));
}

bool UiWrapper::Shutdown() {
    return post(false, new UiWrapperEvent(UiWrapperEvent::Shutdown));
}

bool UiWrapper::SetNameAndEmail(const std::string& fullName, const std::string& email) {
    return post(true, new UiWrapperEvent(UiWrapperEvent::SetNameAndEmail, fullName, email));
}
