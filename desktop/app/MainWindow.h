#pragma once
// The one window of the desktop that lives for the whole run, and the owner
// of the rest of the interface: the account session, the "Status" and
// "Messages" tabs (MainWindowTabs), the menus and their actions with the
// tray icon (MainWindowMenus), the routing of received messages to the chat
// windows (ChatRouter) and the help and support dialogs (SupportDialogs).
// It leads the sign-in sequence and the peer engine's control; its slots are
// what menus, other windows and the local command bridge reach. It is
// created hidden, placed on the primary screen's available area, and closing
// it never ends the program: with a tray icon the window hides, otherwise it
// is minimised to the taskbar (a hidden window without a tray could only be
// brought back by starting a second copy).

#include "FriendsListHost.h"
#include "PeerMain.h"
#include "SignalSlot.h"
#include "UserSession.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class AppObject;
class ChatDlg;
class ChatRouter;
class MainWindowMenus;
class MainWindowTabs;
class PeerInterface;
class QCloseEvent;
class QDialog;
class QSystemTrayIcon;
class SupportDialogs;
class UpdateManager;

// What the setup wizard hands back to the sign-in sequence.
struct SetupAnswers {
    bool newAccount = false;
    bool passwordReset = false;
    QString screenName;
    QString password;
    QString email;
    QString fullName;
};

class MainWindow : public QMainWindow, public FriendsListHost {
    Q_OBJECT
public:
    // The version shown in the about box.
    static const char* const kVersion;

    // The setup wizard's pages the sign-in sequence opens.
    enum SetupPage { Page_Intro = 0, Page_AccountCreated = 1, Page_LoggedIn = 2 };

    // Replace the licence agreement's answer and the end of the process in
    // test programs (empty functions put the real ones back). Both are
    // reached from the constructor and the destructor, where an override
    // would not be.
    using LicenceAnswer = std::function<bool(QWidget* parent)>;
    using ProcessEnd = std::function<void()>;
    static void SetLicenceAnswerForTest(LicenceAnswer answer);
    static void SetProcessEndForTest(ProcessEnd end);
    // The setup wizard's stand-in in test programs, answering as
    // runSetupWizard does (an empty function puts the real wizard back).
    using SetupWizardRun = std::function<bool(int page, SetupAnswers& answers)>;
    static void SetSetupWizardForTest(SetupWizardRun run);

    // `app` may be null (nothing is then filtered); the last argument is
    // not used.
    MainWindow(AppObject* app, const QString& versionFileUrl, bool unused = false);
    ~MainWindow() override;

    void setupMainUi();
    void setupMenus();
    // The tray icon and its menu (once).
    void createTrayIcon();
    // The "Status" and "Messages" tabs.
    MainWindowTabs& tabs() const { return *m_tabs; }
    // The actions, the window's menu and the tray icon with its menu.
    MainWindowMenus& menus() const { return *m_menus; }
    // The chat windows and the badge's count.
    ChatRouter& chats() const { return *m_chats; }
    // The FAQ, about, tutorial, viewer, diagnostics and support request.
    SupportDialogs& help() const { return *m_help; }
    // The size the window opens at: the Status tab's layout and the title
    // whole, never below 250 x 300.
    QSize FirstSize() const;
    // Centres the widget's frame on the available area.
    void positionInCenter(QWidget* widget);
    void positionInCenter() { positionInCenter(this); }
    void showWidget(QWidget* widget);
    // The user's own e-mail and full name from the friends list; false, both
    // empty, when not signed in or unknown.
    bool GetLoggedAccountAttributes(AccountAttributes& attributes);
    bool IsSignedIn() const { return m_userSession.State() == AccountSession::SessionLoggedIn; }

    // ---- the friends list's host ----
    FriendsMaps& friendsMaps() override { return m_friendsMaps; }
    QSystemTrayIcon* trayIcon() const override;
    QWidget* hostWindow() override { return this; }

    // ---- members ----
    PeerInterface* m_peerInterface = nullptr;
    UserSession m_userSession;
    bool m_needsSetup = true;
    // The first run's licence, asked once the event loop runs (so that a
    // quit meanwhile ends the program the usual way).
    bool m_licenceAgreed = false;
    bool m_criticalErrorShown = false;
    // Set once a shutdown has begun: the sign-in sequence then opens no
    // window again and starts nothing (the nested loops of its wizards and
    // boxes return at once while the application quits).
    bool m_shuttingDown = false;
    // The intro wizard's answers from the setup sequence to the next
    // loggedIn (none when no intro wizard ran).
    std::optional<SetupAnswers> m_introAnswers;
    ConnectorGroup<MainWindow> m_connectors;
    // The preferences dialog while it runs.
    QDialog* m_optionsDlg = nullptr;
    FriendsMaps m_friendsMaps;
    // The software-update poller, for the window's whole life.
    std::unique_ptr<UpdateManager> m_updateManager;

signals:
    // The open sign-in dialog is to come to the front.
    void makeLoginVisible();
    void StartPeer();
    void StopPeer(bool resetDb);
    void ResetPeer(bool resetDb);
    // From the engine bridge's thread: every request queued to it before
    // has been carried out.
    void engineRequestsCarriedOut();

public slots:
    // The sign-in sequence: from the event loop at start, after a
    // disconnect and for a reconnection.
    void StartLoginSequence(bool forceCreateTab = false, bool firstTimeCall = true,
                            bool silentRelogin = false);
    void updateFullNameAndEmail(QString name, QString email);
    void positionAboveTaskBar();
    void positionInsideDesktop() override;
    void showMainWindow();
    void macUiActivated();
    // Closing without an event (Ctrl+W): hides or minimises, never ends.
    void closeEvent();
    // The preferences on `tabIndex`; false when one was already open (it is
    // brought to the front) or none could be made.
    bool allSettings(int tabIndex = 100, bool firstTimeSetup = false);
    void showFaq();
    void aboutApp();
    void showTutorial();
    void startHalvaneViewer();
    // The diagnostics dialog, run modally over this window.
    void troubleshootTool();
    // The support request (extra text: not from the diagnostics); no action
    // or signal leads here (the diagnostics dialog offers its own).
    void reportIssue();
    // The support request's outcome: tells the user, removes the compressed
    // files with their folder and deletes the finished sending thread.
    void reportSendingStatus(void* reportSendingThread, QStringList compressedFiles, bool success,
                             QString errMsg = QString());
    void newFileStats(QString) {}
    // Opens the invite dialog while signed in.
    void inviteBuddy() override;

    // ---- chat windows ----
    // Shows the friend's chat window (made when needed); when the main
    // window is out of view the user is told as the presence allows.
    ChatDlg* openChatWindow(QString buddyName, bool isParentVisible = true);
    ChatDlg* getChatWindow(QString buddyName);
    // Hides the friend's chat window; false when there is none.
    bool closeChatWindow(QString buddyName);

    // ---- sign-in, peer control, shutdown and restart ----
    void loginCanceled();
    void loggedIn();
    // Ten seconds after the first sign-in of a setup: once the account
    // layer has moved the friends into sharing groups on its own, the user
    // is asked to review them.
    void checkOnRosterSilentUpgrade();
    // Signs out; returns once the engine has stopped, so that nothing of
    // the account is served or listed any more. The sign-in dialog opens
    // afterwards when `loginDialog`.
    void signOut(bool loginDialog = true);
    void startPeer();
    void stopPeer();
    void restartPeer();
    void restartPeerOnWakeup();
    void peerStarted(bool success);
    void peerStopped(bool success);
    void peerReset(bool success);
    // One critical error of the peer engine per sign-in.
    void onCriticalErrorOccurred(int code);
    void shutdownApp();
    void restartUi(bool resetDb);
    // Starts the relauncher and ends the process; when it cannot be
    // started the program says so and goes on running.
    void relaunchUi();
    void exitUi();
    void killUi();

public:
    bool event(QEvent* evt) override;
    bool eventFilter(QObject* object, QEvent* evt) override;

    // The first-run test: no location or account name configured, or the
    // music or photo sharing not yet chosen.
    static bool NeedsSetup();
    // The session's state as the local command bridge sees it.
    void publishSessionState();
    void onCriticalErrorRecord(struct PeerSignals::CriticalError error) {
        onCriticalErrorOccurred(error.code);
    }
    // A chat message, an encoded event or a notice of the service.
    void onMessageReceived(const AccountMessage& message);
    // The line of a friend's report that a song of the user's library
    // plays; false (text empty) when there is nothing to show.
    bool deserializeAndFormatChatMsg(const AccountMessage& message, QString& text);
    void onPeerDpapAlbumLimitReached(const PeerClientDpapLimitEvent& event);

protected:
    // Runs the setup wizard modally at `page` and takes what its pages
    // accepted; false when there is no wizard to run (the answers are then
    // untouched).
    virtual bool runSetupWizard(SetupPage page, SetupAnswers& answers);
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // The preferences dialog for allSettings (owned by the caller).
    virtual QDialog* createOptionsDlg(const AccountAttributes* attributes, int tabIndex,
                                      bool firstTimeSetup);

private:
    void connectSystemStates();
    // The licence agreement of the first run; false when refused.
    bool licenceAccepted();
    // Asks for the licence when the first run still needs it; false when it
    // was refused (the process then ends) or a quit came meanwhile.
    bool licenceAgreed();
    // Ends the process at once with status 0.
    static void terminateProcess();
    void ordinarySignIn(bool forceCreateTab, bool firstTimeCall, bool silentRelogin);
    void offlineSetupRelogin();
    void setupSequence(bool forceCreateTab, bool firstTimeCall);
    void accountCreated();
    void showTrayIcon();
    // Handles every event but the user's input until the engine bridge has
    // carried out every request queued to it so far.
    void waitForEngineRequests();

    AppObject* _app = nullptr;
    // Built by the constructor and setupMainUi, before anything can reach
    // them; the chat windows go first.
    std::unique_ptr<MainWindowTabs> m_tabs;
    std::unique_ptr<MainWindowMenus> m_menus;
    std::unique_ptr<SupportDialogs> m_help;
    std::unique_ptr<ChatRouter> m_chats;
};
