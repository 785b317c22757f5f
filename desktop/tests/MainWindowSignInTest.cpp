// The main window's sign-in sequence and peer control offscreen, with the
// application object as the program's application and the engine stand-in:
// the first-run test and the licence (and a quit while it is shown), the
// returning sign-in without a tray, the ordinary and silent sign-in, the
// setup sequence with and without a wizard, what a sign-in starts, critical
// errors, the system states, the shutdown's two endings, a cancelled
// sign-in and a restart whose relauncher cannot start.

#include "AccountManager.h"
#include "AppObject.h"
#include "ConfigManager.h"
#include "DesktopIntervals.h"
#include "DesktopTestSupport.h"
#include "EngineStub.h"
#include "ExpectAssertion.h"
#include "LoginDlg.h"
#include "MainWindow.h"
#include "MainWindowMenus.h"
#include "OptionsDlg.h"
#include "RecordingProvider.h"
#include "SupportDialogs.h"
#include "ThreadSyncHelpers.h"
#include "TraceCapture.h"

#include <QApplication>
#include <QPushButton>
#include <QDir>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The result is null when the running application object is not an AppObject, because qobject_cast
// checks the type. MakeWindow() passes it on as the window's first argument, and the system state
// test sends its states through it.
AppObject* Application() {
    return qobject_cast<AppObject*>(QCoreApplication::instance());
}

// Takes the getter as a member pointer, so one helper serves the screen name, password and
// location getters, which hand back their value through an out parameter.
std::string Text(void (ConfigManager::*getter)(VekUtf8String&) const) {
    VekUtf8String value;
    (TheConfig->*getter)(value);
    return value.ToStdString();
}

// A main window whose setup wizard answers from a script, one answer per run.
class ScriptedWizardWindow : public MainWindow {
public:
    using MainWindow::MainWindow;
    // Used up from the front, one per wizard run, so a test lists the answers in the order the
    // sequence asks for them.
    std::vector<SetupAnswers> answers;
    // The page of each wizard request, in order. It grows across sequences, so tests clear it
    // before they check a later one.
    std::vector<SetupPage> pages;
    // When false, runSetupWizard() returns false and the sequence has to manage without a wizard.
    bool hasWizard = true;

protected:
    bool runSetupWizard(SetupPage page, SetupAnswers& out) override {
        // Recorded before the check below, so a request is visible to the test even when there is
        // no wizard to answer it.
        pages.push_back(page);
        if (!hasWizard)
            return false;
        // With the script used up, the wizard still counts as run but leaves `out` untouched.
        // Tests use this for a user who answered nothing.
        if (!answers.empty()) {
            out = answers.front();
            answers.erase(answers.begin());
        }
        return true;
    }
};

// Gives each test its own configuration, account manager and recording provider, and replaces the
// process end with a counter. The window is not made here, because tests must first set the
// configuration it starts from.
class MainWindowSignInTest : public ::testing::Test {
protected:
    // The argument goes to ProbePort(), whose result configures the internet probe. It has to be
    // known at construction, since the configuration is built from it in the initializer list.
    explicit MainWindowSignInTest(bool internetAnswers = true)
        : config(ProbePort(probe, internetAnswers), 9, "",
                 "<HomePage>http://127.0.0.1:9/home/</HomePage>"),
          manager([this](AccountManagementProviderCallbacks& callbacks) {
              // Ownership goes back to the manager with the return value. The raw pointer is kept
              // so that tests can read the log.
              auto made = std::make_unique<RecordingProvider>(callbacks);
              provider = made.get();
              return made;
          }) {
        // Installed before a test can make a window, and cleared in the destructor only after the
        // window is gone.
        AccountManager::_sInstance = &manager;
        enginestub::Reset();
        // Counts process ends in place of ending the process, so a test can go on and check what
        // happened around one.
        MainWindow::SetProcessEndForTest([this] { ++processEnds; });
    }
    ~MainWindowSignInTest() override {
        // A test that stopped early may still hold the engine's stop. It is let go before the
        // drain and the window's destruction, which could otherwise meet a stop that does not
        // finish.
        enginestub::HoldShutdown(false);
        DrainEngineRequests();
        window.reset();
        enginestub::HoldShutdown(false);
        enginestub::Reset();
        // The interval scale and the hooks below are set through static or free functions and
        // outlive the fixture, so they are put back for the next test.
        SetDesktopIntervalScaleForTest(1);
        // The counting hook captured this fixture, so it must not stay installed once the fixture
        // is destroyed.
        MainWindow::SetProcessEndForTest([] {});
        // Tests install answers that refer to their local variables. The replacement accepts the
        // licence and refers to nothing.
        MainWindow::SetLicenceAnswerForTest([](QWidget*) { return true; });
        AccountManager::_sInstance = nullptr;
    }

    // An account as a previous run left it (a password goes to the
    // session's keyring, started for it).
    void ConfigureAccount(const std::string& name, const std::string& password) {
        // An empty password starts no keyring and leaves the stored password as it is.
        TheConfig->SetScreenName(VekUtf8String(name));
        if (!password.empty()) {
            std::string error;
            if (!keyring) {
                keyring = config.Session().StartSecretService(error);
                // A failed ASSERT returns from this helper only. The calling test goes on, with
                // the failure recorded and the settings below not made.
                ASSERT_TRUE(keyring) << error;
            }
            ASSERT_TRUE(TheConfig->SetPassword(VekUtf8String(password)));
        }
        // With a three-letter location and both sharing choices made, NeedsSetup() is false for a
        // name like "alice". Tests that want a setup undo one of these settings afterwards.
        TheConfig->SetLocation(VekUtf8String("den"));
        TheConfig->SetMusicFileSharingType(ConfigManager::FileSharing_None);
        TheConfig->SetPhotoFileSharingType(ConfigManager::FileSharing_None);
    }

    // Makes the window and lets its start-up call of the sequence run.
    void MakeWindow(bool runSequence = true) {
        // The new window is built before the assignment destroys a previous one. Tests that must
        // not have both at once reset the window first. Without runSequence the start-up call
        // stays queued until the test next runs the event loop.
        window = std::make_unique<ScriptedWizardWindow>(Application(), QString());
        if (runSequence)
            QApplication::processEvents();
    }

    // Signs the session in without waiting for an answer from the provider: it reports the login
    // itself, so the window is signed in on return. The password is derived from the name, so
    // "alice" uses "pw-alice".
    void SignIn(const std::string& name) {
        AccountLoginParameters parameters;
        parameters.screenName = name;
        parameters.password = "pw-" + name;
        // A sign-out's disconnect is answered first, as the account layer would.
        if (window->m_userSession.State() == AccountSession::SessionDisconnecting)
            window->m_userSession.OnDisconnected(AccountManagerInterface::UserRequest);
        window->m_userSession.Login(parameters);
        window->m_userSession.OnLoggedIn(0x0100007f);
        ASSERT_TRUE(window->IsSignedIn());
    }

    // A relogin of a signed-in session disconnects first; the account layer
    // answers, and the session signs in again.
    void ReloginDisconnectDone() {
        // Makes sure that the relogin did begin with a disconnect, so that the answer below is one
        // the session is waiting for.
        ASSERT_EQ(window->m_userSession.State(), AccountSession::SessionDisconnecting);
        window->m_userSession.OnDisconnected(AccountManagerInterface::UserRequest);
    }
    // Counts visible dialogs only. One that was closed but is still a child of the window does not
    // count.
    int LoginDialogs() const {
        int open = 0;
        for (LoginDlg* dialog : window->findChildren<LoginDlg*>())
            open += dialog->isVisible() ? 1 : 0;
        return open;
    }
    // Deletes the dialogs and does not reject them, because a rejected sign-in dialog shuts the
    // program down. findChildren() returns a list of its own, so deleting children does not
    // disturb the loop.
    void CloseLoginDialogs() {
        for (LoginDlg* dialog : window->findChildren<LoginDlg*>())
            delete dialog;
    }
    // Counts the events that start with the prefix, since rfind() from position 0 can match only
    // there. "Login:alice/" matches "Login:alice/pw-alice", and the slash keeps out longer names
    // that begin with "alice".
    size_t ProviderCount(const std::string& prefix) const {
        size_t count = 0;
        for (const std::string& event : provider->log.Events())
            count += event.rfind(prefix, 0) == 0 ? 1 : 0;
        return count;
    }

    // Declared before the configuration, whose initializer passes it to ProbePort(). Members are
    // built in this order, whatever the initializer list says.
    QTcpServer probe;
    DesktopTestConfig config;
    // Declared before the manager, so that its null initializer cannot overwrite the pointer which
    // the manager's factory stores.
    RecordingProvider* provider = nullptr;
    AccountManager manager;
    std::unique_ptr<ScriptedWizardWindow> window;
    // How often the window asked for the process to be ended. Tests set it back to zero when they
    // go on with another window.
    int processEnds = 0;
    // Whether the session's secret service already runs, so that a second ConfigureAccount() does
    // not start it again.
    bool keyring = false;
};

// A class of its own because TEST_F builds its fixture without arguments, and the probe is set up
// during construction.
class MainWindowOfflineTest : public MainWindowSignInTest {
protected:
    MainWindowOfflineTest() : MainWindowSignInTest(false) {}
};

TEST_F(MainWindowSignInTest, FirstRunTestNeedsLocationNameAndBothSharingChoices) {
    // The names need care: `music` holds FileSharing_None, which is a choice made, while `none`
    // holds FileSharing_NotConfigured, which is no choice yet. The rows also fix the shortest
    // lengths: "de" and "al" pass, "d" and "a" do not.
    const auto music = ConfigManager::FileSharing_None;
    const auto none = ConfigManager::FileSharing_NotConfigured;
    const struct {
        const char* location;
        const char* name;
        ConfigManager::FileSharingType music, photo;
        bool needsSetup;
    } cases[] = {
        {"den", "alice", music, music, false},
        {"de", "al", music, music, false},
        {"d", "alice", music, music, true},
        {"den", "a", music, music, true},
        {"den", "alice", none, music, true},
        {"den", "alice", music, none, true},
        {"", "", none, none, true},
    };
    for (const auto& c : cases) {
        TheConfig->SetLocation(VekUtf8String(c.location));
        TheConfig->SetScreenName(VekUtf8String(c.name));
        TheConfig->SetMusicFileSharingType(c.music);
        TheConfig->SetPhotoFileSharingType(c.photo);
        EXPECT_EQ(MainWindow::NeedsSetup(), c.needsSetup) << c.location << "/" << c.name;
    }
}

TEST_F(MainWindowSignInTest, LicenceIsAskedOnTheFirstRunOnlyAndItsRefusalEndsTheProcess) {
    int asked = 0;
    bool accept = true;
    MainWindow::SetLicenceAnswerForTest([&](QWidget* parent) {
        ++asked;
        EXPECT_NE(parent, nullptr);
        return accept;
    });
    // A configured account needs no setup, so this window must not ask for the licence. It is
    // destroyed before its start-up call has had a chance to run.
    ConfigureAccount("alice", "secret");
    MakeWindow(false);
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(window->m_needsSetup);
    window.reset();
    processEnds = 0;

    // The sign-in sequence asks, once the event loop runs; once per process.
    TheConfig->SetScreenName(VekUtf8String(""));
    MakeWindow(false);
    // Set before the event loop runs, because the queued sequence looks for the wizard then.
    // Without one it opens the sign-in dialog.
    window->hasWizard = false;
    EXPECT_EQ(asked, 0);
    QApplication::processEvents();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(window->m_needsSetup);
    EXPECT_EQ(processEnds, 0);
    CloseLoginDialogs();
    // A second sequence in the same window does not ask again. The count goes up only with the
    // next window made below.
    window->StartLoginSequence();
    EXPECT_EQ(asked, 1);
    CloseLoginDialogs();
    window.reset();
    processEnds = 0;

    // The installed answer refers to this variable, so it refuses from here on without being
    // installed again.
    accept = false;
    // Started before the window is made, because the refusal happens inside MakeWindow().
    TraceCapture traces;
    MakeWindow();
    EXPECT_EQ(asked, 2);
    // The end is only counted here, so the window survives the refusal and can be checked for
    // dialogs that should not have opened.
    EXPECT_EQ(processEnds, 1);
    EXPECT_EQ(traces.Count("Killing app"), 1u);
    EXPECT_EQ(LoginDialogs(), 0);
}

TEST_F(MainWindowSignInTest, AQuitWhileTheLicenceIsShownEndsTheUsualWay) {
    // The quit ends the licence dialog's loop, which then answers "no".
    MainWindow::SetLicenceAnswerForTest([&](QWidget*) {
        // The sequence runs from the event loop after MakeWindow() has assigned the window, so the
        // pointer is already valid here.
        window->shutdownApp();
        return false;
    });
    TraceCapture traces;
    MakeWindow();
    // The orderly end needs the event loop, so the condition itself processes events while it
    // waits.
    EXPECT_TRUE(WaitUntil([&] {
        QApplication::processEvents();
        return traces.Contains("Exiting app");
    })) << traces.Dump();
    // The refusal would otherwise end the process. With a shutdown already begun it must not, and
    // neither a wizard nor a sign-in dialog may follow.
    EXPECT_EQ(processEnds, 0);
    EXPECT_FALSE(traces.Contains("Killing app"));
    EXPECT_EQ(LoginDialogs(), 0);
    EXPECT_TRUE(window->pages.empty());
}

TEST_F(MainWindowSignInTest, AReturningSignInWithoutATrayLeavesTheWindowShown) {
    ConfigureAccount("alice", "");
    MakeWindow();
    CloseLoginDialogs();
    // The test has a meaning only without a tray icon: a window hidden at sign-in could then not
    // be brought back from one.
    ASSERT_EQ(window->menus().m_trayIcon, nullptr);
    SignIn("alice");
    // Several rounds, so that work queued by the sign-in, and work queued by that in turn, has run
    // before the window is checked.
    for (int round = 0; round < 3; ++round)
        QApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
}

TEST_F(MainWindowSignInTest, OrdinarySequenceOpensTheSignInDialogOrSignsInAgainSilently) {
    ConfigureAccount("alice", "");
    TraceCapture traces;
    MakeWindow();
    EXPECT_EQ(traces.Count("MainWindow::StartLoginSequence(0, 1, 0)"), 1u) << traces.Dump();
    EXPECT_EQ(LoginDialogs(), 1);
    EXPECT_EQ(ProviderCount("Login:"), 0u);

    // Each such call opens a dialog of its own. The one from the start-up sequence is still open,
    // hence two.
    window->StartLoginSequence(true, false, false);
    EXPECT_EQ(LoginDialogs(), 2);
    CloseLoginDialogs();

    SignIn("alice");
    // SignIn() above goes through the same provider, so only a rise over this count shows the
    // relogin.
    const size_t logins = ProviderCount("Login:alice/");
    // The silent call opens no dialog. It disconnects the session first and logs in again once the
    // disconnect is answered.
    window->StartLoginSequence(false, false, true);
    ReloginDisconnectDone();
    EXPECT_TRUE(WaitUntil([&] {
        QApplication::processEvents();
        return ProviderCount("Login:alice/") > logins;
    }));
    EXPECT_EQ(LoginDialogs(), 0);
}

TEST_F(MainWindowSignInTest, SilentReloginDuringSetupWithTheInternetLeavesTheSetup) {
    MakeWindow(false);
    ASSERT_TRUE(window->m_needsSetup);
    // A sign-in under way, whose connection is to be made again.
    AccountLoginParameters parameters;
    parameters.screenName = "alice";
    parameters.password = "pw-alice";
    // Left without OnLoggedIn(), so the session is still signing in when the relogin reaches it.
    window->m_userSession.Login(parameters);
    const size_t logins = ProviderCount("Login:alice/");
    window->StartLoginSequence(false, false, true);
    // Cleared before the call returns, not when the new login succeeds. This is the difference
    // from the offline case, where the setup starts over.
    EXPECT_FALSE(window->m_needsSetup);
    ReloginDisconnectDone();
    EXPECT_TRUE(WaitUntil([&] {
        QApplication::processEvents();
        return ProviderCount("Login:alice/") > logins;
    }));
    EXPECT_TRUE(window->pages.empty());
}

TEST_F(MainWindowOfflineTest, SilentReloginDuringSetupOfflineEmptiesTheAccountAndStartsOver) {
    MakeWindow(false);
    window->hasWizard = false;
    // Runs the start-up sequence now, so that its wizard request can be cleared and only the later
    // one is left to check.
    QApplication::processEvents();
    window->pages.clear();
    // The window keeps its setup state although the configuration is now complete, as the
    // assertion below makes sure.
    ConfigureAccount("alice", "secret");
    ASSERT_TRUE(window->m_needsSetup);
    ScriptedMessageBoxes boxes(QMessageBox::Ok);
    TraceCapture traces;
    // The preferences open on the Advanced tab; the user closes them.
    QString preferencesPage;
    // Queued before the call because the preferences run a loop of their own inside it. The timer
    // fires in that loop, and its click on Cancel lets the call return.
    QTimer::singleShot(0, window.get(), [&] {
        auto* options = qobject_cast<OptionsDlg*>(window->m_optionsDlg);
        ASSERT_NE(options, nullptr);
        preferencesPage = options->ui_tabWidget->currentWidget()->objectName();
        options->ui_buttonBox->button(QDialogButtonBox::Cancel)->click();
    });
    window->StartLoginSequence(false, false, true);
    EXPECT_EQ(preferencesPage, "ui_advancedTab");
    ASSERT_EQ(boxes.Requests().size(), 1u);
    const MessageBoxRequest& box = boxes.Requests().front();
    EXPECT_EQ(box.kind, MessageKind::Critical);
    EXPECT_EQ(box.title.toStdString(), "Halvane Media");
    EXPECT_EQ(box.text.toStdString(),
              "Your internet connection seems to be down or you are connected to a proxy. "
              "Please check your internet connectivity.");
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(box.escapeButton, QMessageBox::Ok);
    EXPECT_EQ(Text(&ConfigManager::GetScreenName), "");
    EXPECT_EQ(Text(&ConfigManager::GetPassword), "");
    // The new sequence is queued, not called directly: there is no trace of it yet here, and
    // exactly one after the events are processed.
    EXPECT_EQ(traces.Count("MainWindow::StartLoginSequence(0, 1, 0)"), 0u);
    QApplication::processEvents();
    // The new sequence is a setup again: a location is proposed anew.
    EXPECT_EQ(traces.Count("MainWindow::StartLoginSequence(0, 1, 0)"), 1u);
    // The location configured above, "den", has three characters, so four or more can only come
    // from a new proposal.
    EXPECT_GE(Text(&ConfigManager::GetLocation).size(), 4u);
    EXPECT_EQ(window->pages, std::vector<MainWindow::SetupPage>{MainWindow::Page_Intro});
}

TEST_F(MainWindowSignInTest, SetupSequenceFollowsTheWizardsAnswers) {
    MakeWindow(false);
    // Two characters are enough for NeedsSetup(), but the setup still replaces so short a
    // location. The missing name is what makes this a first run.
    TheConfig->SetLocation(VekUtf8String("ab"));
    SetupAnswers reset;
    reset.passwordReset = true;
    reset.screenName = "bob";
    window->answers = {reset};
    window->StartLoginSequence();
    EXPECT_TRUE(WaitUntil([&] { return provider->log.Has("ResetPassword:bob"); }));
    // A short location is replaced by a proposed one, and the program
    // becomes a login item.
    EXPECT_GE(Text(&ConfigManager::GetLocation).size(), 4u);
    EXPECT_FALSE(QDir(QString::fromStdString(config.Session().ConfigFolder()) + "/autostart")
                     .entryList({"*.desktop"}, QDir::Files)
                     .isEmpty());

    SetupAnswers credentials;
    credentials.screenName = "carol";
    credentials.password = "pw-carol";
    credentials.newAccount = true;
    // A name and password from the wizard go straight to the provider as a login, so no sign-in
    // dialog opens.
    window->answers = {credentials};
    window->StartLoginSequence();
    EXPECT_TRUE(WaitUntil([&] { return ProviderCount("Login:carol/pw-carol") == 1; }));
    EXPECT_EQ(LoginDialogs(), 0);

    // Nothing answered and nothing stored: quit? Cancel runs the wizard
    // again, OK shuts down.
    int asked = 0;
    // Both scripted answers are used up, so the wizard now returns with nothing filled in. The
    // first question gets Cancel and leads to a second wizard run. The second gets OK, which makes
    // two questions, two pages and one stop.
    DesktopMessageBox::SetAnswererForTest([&](const MessageBoxRequest& request) {
        EXPECT_EQ(request.text.toStdString(), "Do you really want to exit Halvane Media?");
        EXPECT_EQ(request.kind, MessageKind::Warning);
        EXPECT_EQ(request.defaultButton, QMessageBox::Cancel);
        return ++asked == 1 ? QMessageBox::Cancel : QMessageBox::Ok;
    });
    window->pages.clear();
    QSignalSpy stops(window.get(), &MainWindow::StopPeer);
    window->StartLoginSequence();
    // Removed at once, because the answerer refers to the local counter.
    DesktopMessageBox::SetAnswererForTest(nullptr);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(window->pages.size(), 2u);
    EXPECT_EQ(stops.count(), 1);

    // Once the shutdown began, the sequence opens nothing again: a wizard's
    // loop that returns while the program quits brings up no next one.
    window->pages.clear();
    window->StartLoginSequence();
    EXPECT_TRUE(window->pages.empty());
    EXPECT_EQ(LoginDialogs(), 0);
    EXPECT_EQ(stops.count(), 1);

    // A new window for the rest: this one is on its way out.
    MakeWindow(false);

    // Nothing answered but an account stored: the sign-in dialog.
    ConfigureAccount("dave", "pw-dave");
    // One open sharing choice is enough to need the setup, although name, password and location
    // are stored.
    TheConfig->SetMusicFileSharingType(ConfigManager::FileSharing_NotConfigured);
    window->StartLoginSequence();
    EXPECT_EQ(LoginDialogs(), 1);

    // Without a wizard the sign-in dialog is the way in.
    window->hasWizard = false;
    window->StartLoginSequence();
    // The dialog of the previous sequence is still open, so the new one is the second.
    EXPECT_EQ(LoginDialogs(), 2);
}

TEST_F(MainWindowSignInTest, SignInStartsTheEngineAndAnAccountCreatedStoresNameAndEmail) {
    MakeWindow(false);
    SetupAnswers intro;
    intro.newAccount = true;
    intro.screenName = "erin";
    intro.password = "pw-erin";
    SetupAnswers created;
    created.email = "erin@x.test";
    created.fullName = "Erin E";
    // The first answer serves the intro page and the second the page shown after the account is
    // created, as the recorded pages confirm below.
    window->answers = {intro, created};
    QSignalSpy starts(window.get(), &MainWindow::StartPeer);
    TraceCapture traces;
    // Set by hand to show that a sign-in clears it. Left set, it would keep back the critical
    // error box of the new sign-in.
    window->m_criticalErrorShown = true;
    window->StartLoginSequence();
    ASSERT_TRUE(WaitUntil([&] { return ProviderCount("Login:erin/") == 1; }));
    // The login is reported by hand once the provider has received it. What a sign-in starts, the
    // engine and the second wizard page, follows from this call.
    window->m_userSession.OnLoggedIn(0x0100007f);
    EXPECT_EQ(traces.Count("MainWindow::loggedIn() call StartPeer()"), 1u);
    EXPECT_EQ(starts.count(), 1);
    EXPECT_FALSE(window->m_criticalErrorShown);
    EXPECT_FALSE(window->m_needsSetup);
    EXPECT_EQ(window->pages, (std::vector<MainWindow::SetupPage>{MainWindow::Page_Intro,
                                                                 MainWindow::Page_AccountCreated}));
    EXPECT_TRUE(WaitUntil([&] { return provider->log.Has("StoreAccountAttributes:erin@x.test/Erin E"); }));
    AccountAttributes own;
    ASSERT_TRUE(window->GetLoggedAccountAttributes(own));
    EXPECT_EQ(own.email, "erin@x.test");
    EXPECT_FALSE(window->isHidden());
    // The tutorial opens after an account was created. An ordinary sign-in leaves this pointer
    // null.
    ASSERT_NE(window->help().m_tutorialDlg, nullptr);
}

TEST_F(MainWindowSignInTest, OrdinarySignInOpensNoWizardAndStoresNothing) {
    ConfigureAccount("frank", "");
    MakeWindow();
    SignIn("frank");
    EXPECT_TRUE(window->pages.empty());
    EXPECT_EQ(window->help().m_tutorialDlg, nullptr);
    EXPECT_EQ(ProviderCount("StoreAccountAttributes:"), 0u);
}

TEST_F(MainWindowSignInTest, CriticalErrorsOnePerSignInAndTheTooOldVersionEndsTheProcess) {
    ConfigureAccount("alice", "");
    MakeWindow();
    CloseLoginDialogs();
    SignIn("alice");
    QApplication::processEvents();
    // Shown first, so that a hidden window at the box can only be the work of the error handling.
    window->show();
    // The box is shown over a hidden main window.
    std::vector<bool> hiddenAtTheBox;
    DesktopMessageBox::SetAnswererForTest([&](const MessageBoxRequest&) {
        hiddenAtTheBox.push_back(window->isHidden());
        return QMessageBox::Close;
    });
    // The engine's error reaches the window through the event loop, so the wait below processes
    // events until the box has been asked for.
    enginestub::EmitCriticalError(1);
    ASSERT_TRUE(WaitUntil([&] {
        QApplication::processEvents();
        return !hiddenAtTheBox.empty();
    }));
    DesktopMessageBox::SetAnswererForTest(nullptr);
    EXPECT_EQ(hiddenAtTheBox, std::vector<bool>{true});

    // The same error in the next sign-in, its box recorded in full.
    CloseLoginDialogs();
    // A new sign-in allows one more box, even for the same error.
    SignIn("alice");
    ScriptedMessageBoxes boxes(QMessageBox::Close);
    enginestub::EmitCriticalError(1);
    ASSERT_TRUE(WaitUntil([&] {
        QApplication::processEvents();
        return boxes.Requests().size() == 1;
    }));
    const MessageBoxRequest& box = boxes.Requests().front();
    EXPECT_EQ(box.kind, MessageKind::Critical);
    EXPECT_EQ(box.text.toStdString(),
              "Authentication error due to password change. Please provide your new password.");
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Close));
    EXPECT_FALSE(window->IsSignedIn());
    EXPECT_EQ(LoginDialogs(), 1);

    // Still the same sign-in, which has had its box and is now signed out. A further error adds
    // neither a box nor a second dialog.
    window->onCriticalErrorOccurred(0);
    EXPECT_EQ(boxes.Requests().size(), 1u);
    EXPECT_EQ(LoginDialogs(), 1);

    CloseLoginDialogs();
    SignIn("alice");
    window->onCriticalErrorOccurred(0);
    ASSERT_EQ(boxes.Requests().size(), 2u);
    EXPECT_EQ(boxes.Requests().back().text.toStdString(),
              "Too many devices are signed in using this account. Please disconnect a computer "
              "or a device.");
    EXPECT_EQ(processEnds, 0);

    CloseLoginDialogs();
    SignIn("alice");
    // The one error here that ends the process: no sign-in dialog follows it. The link in its text
    // is the HomePage given to the fixture's configuration.
    window->onCriticalErrorOccurred(2);
    ASSERT_EQ(boxes.Requests().size(), 3u);
    EXPECT_EQ(boxes.Requests().back().text.toStdString(),
              "This version of Halvane Media is too old. Get the latest from: "
              "<a href=\"http://127.0.0.1:9/home/\">http://127.0.0.1:9/home/</a>");
    EXPECT_EQ(processEnds, 1);
    EXPECT_EQ(LoginDialogs(), 0);
}

TEST_F(MainWindowSignInTest, SystemStatesSignedOutNeverResetOrStartTheEngine) {
    ConfigureAccount("alice", "");
    MakeWindow();
    // Signed out, a network switch only stops the engine. Signed in, it resets it and emits no
    // stop. Going to sleep leaves nothing but a trace.
    const struct {
        int state;
        bool signedIn;
        int starts, stops, resets;
        const char* trace;
    } cases[] = {
        {AppObject::NetworkSwitched, false, 0, 1, 0, "MainWindow::restartPeer()"},
        {AppObject::NetworkReachable, false, 0, 0, 0, "MainWindow::startPeer()"},
        {AppObject::NetworkUnreachable, false, 0, 1, 0, "MainWindow::stopPeer()"},
        {AppObject::NetworkSwitched, true, 0, 0, 1, "MainWindow::restartPeer()"},
        {AppObject::NetworkReachable, true, 1, 0, 0, "MainWindow::startPeer()"},
        {AppObject::WakeUp, true, 0, 0, 1, "MainWindow::restartPeerOnWakeup()"},
        {AppObject::GoingToSleep, true, 0, 0, 0, "Received state change 2"},
    };
    for (const auto& c : cases) {
        // The first row that needs it signs in, and nothing signs out again, so the signed-out
        // rows have to come first.
        if (c.signedIn && !window->IsSignedIn())
            SignIn("alice");
        // The spies are made after the sign-in, whose own StartPeer would otherwise be counted for
        // the row.
        QSignalSpy starts(window.get(), &MainWindow::StartPeer);
        QSignalSpy stops(window.get(), &MainWindow::StopPeer);
        QSignalSpy resets(window.get(), &MainWindow::ResetPeer);
        TraceCapture traces;
        Application()->emitState(c.state);
        EXPECT_EQ(traces.Count(c.trace), 1u) << c.state;
        EXPECT_EQ(starts.count(), c.starts) << c.state << " " << c.signedIn;
        EXPECT_EQ(stops.count(), c.stops) << c.state << " " << c.signedIn;
        EXPECT_EQ(resets.count(), c.resets) << c.state << " " << c.signedIn;
        for (const auto& stop : stops)
            EXPECT_FALSE(stop.at(0).toBool());
    }
}

TEST_F(MainWindowSignInTest, QuitEndsTheLoopOnceTheEngineStoppedOrKillsWhenItHangs) {
    ConfigureAccount("alice", "");
    MakeWindow();
    CloseLoginDialogs();
    SignIn("alice");
    {
        TraceCapture traces;
        window->menus().m_actionShutdown->trigger();
        // Hiding and signing out happen within the trigger. Only the end of the loop waits for the
        // engine to stop.
        EXPECT_TRUE(window->isHidden());
        EXPECT_FALSE(window->IsSignedIn());
        EXPECT_TRUE(WaitUntil([&] {
            QApplication::processEvents();
            return traces.Contains("Exiting app");
        }));
        EXPECT_EQ(processEnds, 0);
    }
    window.reset();
    processEnds = 0;

    MakeWindow();
    CloseLoginDialogs();
    SignIn("alice");
    // The stop can hang only if the engine runs, and it starts some time after the sign-in.
    ASSERT_TRUE(WaitUntil([] { return enginestub::Running(); }));
    enginestub::HoldShutdown(true);
    // Divides the long waits by 1000, so the time limit for the engine's stop passes within the
    // test's own wait.
    SetDesktopIntervalScaleForTest(1000);
    TraceCapture traces;
    window->shutdownApp();
    EXPECT_TRUE(WaitUntil([&] {
        QApplication::processEvents();
        return processEnds == 1;
    }));
    EXPECT_TRUE(traces.Contains("Killing app"));
    EXPECT_FALSE(traces.Contains("Exiting app"));
    enginestub::HoldShutdown(false);
}

TEST_F(MainWindowSignInTest, SignOutReturnsOnlyOnceTheEngineHasStopped) {
    ConfigureAccount("alice", "");
    MakeWindow();
    CloseLoginDialogs();
    SignIn("alice");
    ASSERT_TRUE(WaitUntil([] { return enginestub::Running(); }));
    // The engine's stop is held until this timer lets it go; only a
    // sign-out that waits for the stop runs the timer before it returns.
    enginestub::HoldShutdown(true);
    // Shared with the timer because a sign-out that did not wait would leave the timer to fire
    // later, possibly after this function's locals are gone.
    auto heldDuringSignOut = std::make_shared<bool>(false);
    QTimer::singleShot(0, window.get(), [heldDuringSignOut] {
        *heldDuringSignOut = enginestub::WaitUntilShutdownHeld() && enginestub::Running();
        enginestub::HoldShutdown(false);
    });
    window->menus().m_actionSignOut->trigger();
    // True only if the timer ran inside the sign-out and found the stop held with the engine still
    // running. Together with the next check it shows the order: held, released, stopped, returned.
    EXPECT_TRUE(*heldDuringSignOut);
    EXPECT_FALSE(enginestub::Running());
    EXPECT_FALSE(window->IsSignedIn());
    EXPECT_EQ(LoginDialogs(), 1);

    // The next account's sign-in starts the engine again.
    CloseLoginDialogs();
    SignIn("bob");
    EXPECT_TRUE(WaitUntil([] { return enginestub::Running(); }));
}

TEST_F(MainWindowSignInTest, ClosingTheSignInDialogShutsDown) {
    ConfigureAccount("alice", "");
    MakeWindow();
    ASSERT_EQ(LoginDialogs(), 1);
    TraceCapture traces;
    QSignalSpy stops(window.get(), &MainWindow::StopPeer);
    // Rejecting is what the user's closing does, and the stop is emitted before the call returns.
    window->findChildren<LoginDlg*>().front()->reject();
    EXPECT_EQ(stops.count(), 1);
    EXPECT_TRUE(window->isHidden());
    EXPECT_TRUE(WaitUntil([&] {
        QApplication::processEvents();
        return traces.Contains("Exiting app");
    }));
}

TEST_F(MainWindowSignInTest, RestartWithoutItsRelauncherSaysSoAndKeepsRunning) {
    ConfigureAccount("alice", "");
    MakeWindow();
    CloseLoginDialogs();
    SignIn("alice");
    ScriptedMessageBoxes boxes(QMessageBox::Close);
    // Made after the sign-in, so the one start counted below is the engine being started again
    // after the failed restart.
    QSignalSpy starts(window.get(), &MainWindow::StartPeer);
    TraceCapture traces;
    const QString relauncher =
        QString::fromUtf8(TheConfig->GetExecutableFolder().GetText()) + "/Contents/Resources/Relauncher";
    // The test depends on this file being absent. With a relauncher in place the restart would not
    // fail.
    ASSERT_FALSE(QFile::exists(relauncher)) << relauncher.toStdString();
    window->restartUi(false);
    ASSERT_TRUE(WaitUntil([&] {
        QApplication::processEvents();
        return boxes.Requests().size() == 1;
    }));
    EXPECT_EQ(boxes.Requests().front().text.toStdString(),
              "Halvane Media could not restart itself. Please quit and start it again.");
    EXPECT_TRUE(traces.Contains("Relauncher could not be started"));
    EXPECT_EQ(processEnds, 0);
    EXPECT_EQ(starts.count(), 1);
    // A later engine stop does not try the restart again.
    window->stopPeer();
    // The first of the two stops belongs to the failed restart, the second to the call above.
    ASSERT_TRUE(WaitUntil([&] {
        QApplication::processEvents();
        return traces.Count("Exiting PeerInterface::StopPeer()") == 2;
    }));
    // One more round for whatever the finished stop has queued, so that a second restart attempt
    // would show up in the checks below.
    QApplication::processEvents();
    EXPECT_EQ(boxes.Requests().size(), 1u);
    EXPECT_EQ(processEnds, 0);
}

}  // namespace
