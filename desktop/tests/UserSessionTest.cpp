// The desktop's account session over a real account thread whose provider
// records what reaches it: the message box and the next sign-in step for
// every disconnect reason, with and without a reconnection; the sign-in
// result that arrives too late; the password change and invitation results;
// the attributes, messages and sign-in dialog it hands on.

#include "AccountManager.h"
#include "DesktopTestSupport.h"
#include "ExpectAssertion.h"
#include "LoginDlg.h"
#include "LoginWidget.h"
#include "MainWindow.h"
#include "RecordingProvider.h"
#include "TraceCapture.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

// An upper bound, not a delay: a wait ends as soon as its condition holds.
constexpr std::chrono::seconds kPatience(30);
const char kSupport[] = "help@desk.test";

// A loopback port with a listener (the internet "answers") or without.
class UserSessionTest : public ::testing::Test {
protected:
    // The flag decides whether the port written into the configuration has a listener. The lambda
    // gives the recording provider to the account manager, which owns it; the fixture keeps a
    // plain pointer to script it and to read its log.
    explicit UserSessionTest(bool internetAnswers = true)
        : config(ProbePort(probe, internetAnswers), 9,
                 "", std::string("<SupportAddress>") + kSupport + "</SupportAddress>"),
          manager([this](AccountManagementProviderCallbacks& callbacks) {
              auto made = std::make_unique<RecordingProvider>(callbacks);
              provider = made.get();
              return made;
          }) {
        // Set before the window is made, so that the session inside the window finds this test's
        // manager.
        AccountManager::_sInstance = &manager;
        window = std::make_unique<MainWindow>(nullptr, QString(), false);
        // The start-up call of the sign-in sequence runs first.
        QApplication::processEvents();
    }
    ~UserSessionTest() override {
        // The window goes first because its session works with the manager. The manager itself is
        // a member and is destroyed after this body, when nothing refers to it through the
        // instance pointer.
        window.reset();
        AccountManager::_sInstance = nullptr;
    }

    UserSession& Session() { return window->m_userSession; }
    // Runs the GUI loop until the provider has seen `event`.
    bool ProviderSaw(const std::string& event) {
        return WaitUntil(
            [&] {
                QApplication::processEvents();
                return provider->log.Has(event);
            },
            kPatience);
    }
    // std::to_string turns a bool into 0 or 1, so SignInCall(false, false, true) gives
    // "MainWindow::StartLoginSequence(0, 0, 1)".
    static std::string SignInCall(bool forceCreateTab, bool firstTimeCall, bool silentRelogin) {
        return "MainWindow::StartLoginSequence(" + std::to_string(forceCreateTab) + ", " +
               std::to_string(firstTimeCall) + ", " + std::to_string(silentRelogin) + ")";
    }

    // The order of these members matters, as they are initialised from top to bottom. The
    // configuration needs the probe to learn its port, and provider must have its null value
    // before the manager's factory can write to it; declared after the manager, it could be
    // overwritten with null.
    QTcpServer probe;
    DesktopTestConfig config;
    RecordingProvider* provider = nullptr;
    AccountManager manager;
    std::unique_ptr<MainWindow> window;
};

// One row for each disconnect reason. The reason is a plain number so that the table can also hold
// 11, which the session reports as unknown. The text is not looked at in rows that expect no box.
struct DisconnectCase {
    int reason;
    MessageKind kind;  // of the one box; none for Question
    std::string text;
    bool forceCreateTab;
};

// The text shared by the reasons without wording of their own: Failed(10) ends its first line with
// "error code 10." and names the support address on the second.
std::string Failed(int reason) {
    return "Connection to server failed with error code " + std::to_string(reason) +
           ".\nIf this problem persists please contact: " + kSupport;
}

TEST_F(UserSessionTest, EachDisconnectReasonShowsItsBoxThenTheSignInOrNothingWhenReconnecting) {
    // Question can stand for "no box" because no reason is expected to ask one.
    const MessageKind none = MessageKind::Question;
    const DisconnectCase cases[] = {
        {0, MessageKind::Critical, Failed(0), false},
        {1, MessageKind::Critical, Failed(1), false},
        {2, MessageKind::Critical, "Incorrect screen name or password.\nAuthentication failed!", false},
        {3, MessageKind::Critical, "An account with this name already exists", true},
        {4, MessageKind::Critical, "Account Creation Error", true},
        {5, MessageKind::Critical,
         std::string("Account creation is temporarily disabled.\nIf this problem persists please "
                     "contact: ") + kSupport,
         true},
        {6, none, "", false},
        {7, none, "", false},
        {8, MessageKind::Information, "Reset Password request was sent", false},
        {9, MessageKind::Critical, "Reset Password request failed", false},
        {10, MessageKind::Critical, Failed(10), false},
        {11, none, "", false},
    };
    for (const DisconnectCase& c : cases) {
        // Twelve reasons, each with and without a reconnection, make 24 runs. The boxes and traces
        // are made anew inside the loop, so each count below starts from zero.
        for (bool reconnect : {false, true}) {
            SCOPED_TRACE("reason " + std::to_string(c.reason) + (reconnect ? " reconnecting" : ""));
            ScriptedMessageBoxes boxes(QMessageBox::Close);
            TraceCapture traces;
            // Created only for reason 6 without a reconnection, the one run in which the session's
            // own assertion has to fire. Making it in the other runs would expect an assertion
            // that never comes, hence the pointer.
            std::unique_ptr<ExpectAssertion> lostConnection;
            if (c.reason == 6 && !reconnect)
                lostConnection = std::make_unique<ExpectAssertion>("reconnect");
            // A separate variable, because the session could change it through the argument; the
            // check after the call makes sure that it did not.
            bool retry = reconnect;
            Session().HandleDisconnect(static_cast<AccountManagerInterface::DisconnectReason>(c.reason),
                                       AccountSession::DisconnectRequestNone, false, 1, retry);
            EXPECT_EQ(retry, reconnect);
            EXPECT_EQ(traces.Count("UserSession::HandleDisconnect - status: " +
                                   std::to_string(c.reason), 1), 1u);
            // Reason 3 without a reconnection gives one box and then StartLoginSequence(1, 0, 0),
            // which opens the sign-in for a new account. With a reconnection the same reason gives
            // neither.
            const bool shown = !reconnect && c.kind != none;
            ASSERT_EQ(boxes.Requests().size(), shown ? 1u : 0u);
            EXPECT_EQ(traces.Count("MainWindow::StartLoginSequence"), shown ? 1u : 0u);
            if (shown) {
                const MessageBoxRequest& box = boxes.Requests().front();
                EXPECT_EQ(box.kind, c.kind);
                EXPECT_EQ(box.title.toStdString(), "Halvane Media");
                EXPECT_EQ(box.text.toStdString(), c.text);
                EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Close));
                EXPECT_EQ(box.defaultButton, QMessageBox::Close);
                EXPECT_EQ(box.escapeButton, QMessageBox::Close);
                EXPECT_TRUE(traces.Contains(SignInCall(c.forceCreateTab, false, false))) << traces.Dump();
            }
            if (lostConnection) {
                EXPECT_EQ(lostConnection->Seen(), 1u);
            }
            // Reasons 6, 7 and 11 all show no box, so the trace is what tells the unknown one
            // apart. In the same way, the next check finds the server configuration message for
            // reason 5 alone.
            EXPECT_EQ(traces.Count("Received unknown connection status 11", 2),
                      c.reason == 11 && !reconnect ? 1u : 0u);
            EXPECT_EQ(traces.Count("XMPP Server config problem: Account Creation disabled at this time.", 3),
                      c.reason == 5 && !reconnect ? 1u : 0u);
        }
    }
}

TEST_F(UserSessionTest, AReconnectionRestartsTheSignInSilently) {
    TraceCapture traces;
    Session().HandleReconnect();
    EXPECT_EQ(traces.Count(SignInCall(false, false, true)), 1u) << traces.Dump();
}

TEST_F(UserSessionTest, ASignInResultEmitsLoggedInOnlyWhileTheSessionIsSigningIn) {
    QSignalSpy loggedIn(&Session(), &UserSession::loggedIn);
    // The provider answers the sign-in of this one name. A sign-in under another name gets no
    // answer and so can't add to the count.
    provider->onLogin = [](const AccountLoginParameters& p, AccountManagementProviderCallbacks& c) {
        if (p.screenName == "alice")
            c.LoggedIn(0x0100007f);
    };
    Session().login(QStringLiteral("alice"), QStringLiteral("secret-pw"), false);
    ASSERT_TRUE(WaitUntil([&] {
        QApplication::processEvents();
        return loggedIn.count() > 0;
    }, kPatience));
    EXPECT_TRUE(Session().IsLoggedIn());
    EXPECT_EQ(loggedIn.count(), 1);

    // A result that arrives after the user signed out, or a second one.
    Session().Logout();
    // Capturing begins after the sign-out, so the cancelled sign-in found below can only come from
    // the late result, which is handed to the session directly.
    TraceCapture traces;
    Session().OnLoggedIn(0x0100007f);
    EXPECT_TRUE(traces.Contains("Login cancelled", 2));
    EXPECT_EQ(loggedIn.count(), 1);
    EXPECT_FALSE(Session().IsLoggedIn());
}

TEST_F(UserSessionTest, ALateSignInResultOnAFreshSessionEmitsNothing) {
    QSignalSpy loggedIn(&Session(), &UserSession::loggedIn);
    // No sign-in was asked for, so the result must neither be announced nor move the session out
    // of its disconnected state.
    Session().OnLoggedIn(0x0100007f);
    EXPECT_EQ(loggedIn.count(), 0);
    EXPECT_EQ(Session().State(), AccountSession::SessionDisconnected);
}

TEST_F(UserSessionTest, AnEmptyEmailIsStoredEmptyAndStillAnnounced) {
    QSignalSpy announced(&Session(), &UserSession::updateFullNameAndEmail);
    Session().SetNameAndEmail(QStringLiteral("Zoë Quill"), QString());
    ASSERT_EQ(announced.count(), 1);
    EXPECT_EQ(announced.at(0).at(0).toString(), QStringLiteral("Zoë Quill"));
    EXPECT_EQ(announced.at(0).at(1).toString(), QString());
    // The provider's entry has the e-mail before the slash and the name after it, the reverse of
    // the signal's order. An empty e-mail therefore leaves nothing between the colon and the
    // slash.
    EXPECT_TRUE(ProviderSaw("StoreAccountAttributes:/Zoë Quill"));
}

TEST_F(UserSessionTest, MessagesAndPasswordResetsReachTheAccountLayerAsUtf8) {
    Session().sendMessage(QStringLiteral("bob"), QStringLiteral("héllo"));
    Session().resetLogin(QStringLiteral("alice"));
    // The log holds bytes: the accented message has five characters but six bytes in UTF-8, so a
    // conversion to another encoding would not match.
    EXPECT_TRUE(ProviderSaw("SendMessage:bob/héllo//"));
    EXPECT_TRUE(ProviderSaw("ResetPassword:alice"));
}

TEST_F(UserSessionTest, PasswordChangeResultsAreShownWithOneOkButton) {
    std::string error;
    ASSERT_TRUE(config.Session().StartSecretService(error)) << error;
    for (bool success : {true, false}) {
        ScriptedMessageBoxes boxes(QMessageBox::Ok);
        Session().ChangePassword("new-password-1");
        // The result is handed in directly and does not wait for the account thread. Each pass has
        // its own box script, so exactly one box is expected each time.
        Session().OnChangePasswordComplete(success);
        ASSERT_EQ(boxes.Requests().size(), 1u);
        const MessageBoxRequest& box = boxes.Requests().front();
        EXPECT_EQ(box.kind, success ? MessageKind::Information : MessageKind::Warning);
        EXPECT_EQ(box.text.toStdString(),
                  success ? "Password successfully changed!" : "Password could not be changed");
        EXPECT_EQ(box.title.toStdString(), "Halvane Media");
        EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
    // Looked at after a success followed by a failure: the accepted password is still the one used
    // for signing in, and the failed change has left nothing pending.
    EXPECT_EQ(Session().LoginParameters().password, "new-password-1");
    EXPECT_TRUE(Session().PendingPassword().empty());
}

TEST_F(UserSessionTest, OnlyAnUnknownScreenNameShowsAnInvitationError) {
    {
        ScriptedMessageBoxes boxes(QMessageBox::Ok);
        Session().OnSendInvitationComplete(AccountManagerInterface::InvitationSent, "bob");
        EXPECT_TRUE(boxes.Requests().empty());
    }
    {
        ScriptedMessageBoxes boxes(QMessageBox::Ok);
        Session().OnSendInvitationComplete(AccountManagerInterface::ScreenNameNotFound, "nobody");
        ASSERT_EQ(boxes.Requests().size(), 1u);
        const MessageBoxRequest& box = boxes.Requests().front();
        EXPECT_EQ(box.kind, MessageKind::Warning);
        EXPECT_EQ(box.title.toStdString(), "Halvane Media - Invitation Error");
        EXPECT_EQ(box.text.toStdString(), "Screen name not found");
        EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
    {
        ScriptedMessageBoxes boxes(QMessageBox::Ok);
        // The expectation is matched by the text of the asserted expression, so rewording that
        // condition in the session means changing it here too. The value 7 is not a known status;
        // it is traced and the user sees no box.
        ExpectAssertion unknown("status == AccountManagerInterface::InvitationSent");
        Session().OnSendInvitationComplete(static_cast<AccountManagerInterface::SendInvitationStatus>(7),
                                           "bob");
        EXPECT_TRUE(boxes.Requests().empty());
        EXPECT_EQ(unknown.Seen(), 1u);
    }
}

TEST_F(UserSessionTest, AnInitialFailureIsRetriedOnlyWhileTheInternetIsOutOfReach) {
    // The base fixture has a listener on the probe port, so the internet counts as reachable and
    // the failure is not retried. The offline fixture below differs in that listener and expects
    // the opposite.
    EXPECT_FALSE(Session().ShouldRetryInitialConnectionFailure(AccountManagerInterface::ConnectionFailed, 9));
}

class UserSessionOfflineTest : public UserSessionTest {
protected:
    UserSessionOfflineTest() : UserSessionTest(false) {}
};

TEST_F(UserSessionOfflineTest, AnInitialFailureIsRetriedWhileTheInternetIsOutOfReach) {
    EXPECT_TRUE(Session().ShouldRetryInitialConnectionFailure(AccountManagerInterface::ConnectionFailed, 0));
}

TEST_F(UserSessionTest, TheMetaObjectAnswersToBothClassNames) {
    UserSession& session = Session();
    EXPECT_STREQ(session.metaObject()->className(), "UserSession");
    EXPECT_TRUE(session.inherits("AccountSession"));
    // qt_metacast returns an untyped pointer, so it is compared with the address of the base part
    // that a static_cast finds, which need not be the address of the whole object.
    EXPECT_EQ(session.qt_metacast("AccountSession"), static_cast<AccountSession*>(&session));
}

TEST_F(UserSessionTest, ASessionWithoutAWindowIsTraced) {
    ExpectAssertion missing("parent");
    UserSession orphan(nullptr);
    EXPECT_EQ(missing.Seen(), 1u);
}

TEST_F(UserSessionTest, TheSignInDialogIsWiredToTheSessionAndRaisedEveryFiveMinutes) {
    // Only the dialog opened here (not the start-up sequence's).
    qDeleteAll(window->findChildren<LoginDlg*>());
    Session().LoginUi(true, false);
    auto dialogs = window->findChildren<LoginDlg*>();
    ASSERT_EQ(dialogs.size(), 1);
    LoginDlg* dialog = dialogs.front();
    // The true passed to LoginUi asks for the account creation tab.
    EXPECT_EQ(dialog->ui_tabWidget->currentWidget(), dialog->tab_2);
    // The timer is found by its object name, which therefore has to stay as it is. Its settings
    // are checked instead of waiting for it: 5 * 60 * 1000 = 300000 milliseconds, repeating and
    // already running.
    auto* raise = dialog->findChild<QTimer*>(QStringLiteral("raiseTimer"));
    ASSERT_NE(raise, nullptr);
    EXPECT_EQ(raise->interval(), 300000);
    EXPECT_FALSE(raise->isSingleShot());
    EXPECT_TRUE(raise->isActive());

    // Hidden first, so that being visible afterwards can only be the work of the signal.
    dialog->hide();
    emit window->makeLoginVisible();
    EXPECT_TRUE(dialog->isVisible());

    QSignalSpy canceled(&Session(), &UserSession::loginCanceled);
    // Both signals are emitted without waiting in between, and the provider's log is searched for
    // each call later. The true given with the second one arrives as "new" at the end of the
    // sign-in entry.
    emit dialog->passwordResetRequested(QStringLiteral("carol"));
    emit dialog->loginInfoComplete(QStringLiteral("dave"), QStringLiteral("pw-dave-1"), true);
    EXPECT_TRUE(ProviderSaw("ResetPassword:carol"));
    EXPECT_TRUE(ProviderSaw("Login:dave/pw-dave-1///new"));
    // One cancellation in total also shows that completing the sign-in form above was not reported
    // as a cancellation.
    dialog->reject();
    EXPECT_EQ(canceled.count(), 1);
}

}  // namespace
