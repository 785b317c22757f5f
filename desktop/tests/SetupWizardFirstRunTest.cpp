// The first run with the real setup wizard offscreen, the account layer
// recorded and the engine stand-in: the proposed computer name and the
// login item before the intro wizard; the intro closed with nothing, the
// exit question, a new wizard on Cancel and the end of the program on OK;
// a password reset from the intro; a sign-in from the intro followed by the
// second wizard at the sign-in page and the tutorial.

#include "AccountManager.h"
#include "AdditionalInfoWidget.h"
#include "AppUtils.h"
#include "DesktopIntervals.h"
#include "DesktopResources.h"
#include "DesktopTestSupport.h"
#include "EngineStub.h"
#include "MainWindow.h"
#include "MusicSharingSettingsWidget.h"
#include "PhotoSharingSettingsWidget.h"
#include "RecordingProvider.h"
#include "SetupWizardPages.h"
#include "SupportDialogs.h"
#include "TestSlowdown.h"
#include "TraceCapture.h"
#include "WizardScript.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

constexpr std::chrono::seconds kPatience = TestPatience(std::chrono::seconds(60));

// Clicks the button instead of calling next(): a disabled button ignores click(), so a page that
// is not complete holds the script up as it would a user.
void Continue(SetupWizard& wizard) { wizard.button(QWizard::NextButton)->click(); }

// The second wizard with a computer name and nothing shared, to Done.
void FinishSecondWizard(SetupWizard& wizard, const QString& computerName) {
    // A cast that fails means the wizard is not on the expected page, for instance because the
    // page before refused its entries. The function then returns without a message, and the
    // caller's checks of the stored location and sharing types show the failure.
    auto* info = dynamic_cast<AdditionalInfoPage*>(wizard.currentPage());
    if (info == nullptr)
        return;
    info->m_form->ui_computerName->setText(computerName);
    // setText() is not typing and emits no textEdited(), so the form's check is run by hand before
    // Continue.
    info->m_form->checkDone();
    Continue(wizard);
    auto* music = dynamic_cast<MusicSharingPage*>(wizard.currentPage());
    if (music == nullptr)
        return;
    music->m_form->ui_shareNothing->click();
    Continue(wizard);
    auto* photo = dynamic_cast<PhotoSharingPage*>(wizard.currentPage());
    if (photo == nullptr)
        return;
    photo->m_form->ui_shareNothing->click();
    wizard.button(QWizard::FinishButton)->click();
}

class SetupWizardFirstRunTest : public testing::Test {
protected:
    SetupWizardFirstRunTest()
        : config(ProbePort(probe, true), 9, "", "", "http://127.0.0.1:9"),
          manager([this](AccountManagementProviderCallbacks& callbacks) {
              // The manager receives the ownership. The fixture keeps a plain pointer to read the
              // log, valid as long as the manager keeps its provider.
              auto made = std::make_unique<RecordingProvider>(callbacks);
              provider = made.get();
              return made;
          }) {
        InitDesktopResources();
        AccountManager::_sInstance = &manager;
        enginestub::Reset();
        AppUtils::SetHostNameForTest(QStringLiteral("deskhost"));
        MainWindow::SetSetupWizardForTest(nullptr);
    }
    ~SetupWizardFirstRunTest() override {
        DrainEngineRequests();
        // The window goes while the manager is still the registered instance and the configuration
        // exists; outstanding engine requests have been drained before that.
        window.reset();
        enginestub::Reset();
        DesktopMessageBox::SetAnswererForTest(nullptr);
        AppUtils::SetHostNameForTest(QString());
        MainWindow::SetSetupWizardForTest([](int, SetupAnswers&) { return false; });
        AccountManager::_sInstance = nullptr;
    }

    // Reads the configuration anew on each call, so a script can look at the name while its wizard
    // is open.
    std::string Location() {
        VekUtf8String location;
        TheConfig->GetLocation(location);
        return location.ToStdString();
    }
    // rfind() with position 0 tries the start of the event only: "Login:" matches
    // "Login:olduser/old-pw1/" but not an event that has it further on.
    bool Logged(const std::string& prefix) {
        for (const std::string& event : provider->log.Events())
            if (event.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    // Runs the event loop while waiting, since a request made in the wizard need not have reached
    // the provider when the window's constructor returns.
    bool ProviderHas(const std::string& prefix) {
        return ProcessEventsUntil([&] { return Logged(prefix); });
    }

    QTcpServer probe;
    DesktopTestConfig config;
    RecordingProvider* provider = nullptr;
    AccountManager manager;
    // Made in each test and not in the constructor, because the script and message box answers
    // have to be in place before the window opens its wizard.
    std::unique_ptr<MainWindow> window;
};

TEST_F(SetupWizardFirstRunTest, ClosedIntroAsksToExitCancelRunsANewOneAndOkEndsWithStatusZero) {
    // Off at the start, so that finding it on below proves that the first run set it. Each test
    // here switches it off again at its end.
    ASSERT_FALSE(AppUtils::GetUiAutoStart());
    int questions = 0;
    QStringList texts;
    DesktopMessageBox::SetAnswererForTest([&](const MessageBoxRequest& request) {
        texts.append(request.text);
        EXPECT_EQ(request.kind, MessageKind::Warning);
        EXPECT_EQ(request.buttons, QMessageBox::Ok | QMessageBox::Cancel);
        EXPECT_EQ(request.defaultButton, QMessageBox::Cancel);
        EXPECT_EQ(request.escapeButton, QMessageBox::Cancel);
        // The first question gets Cancel and leads to a second wizard, the next gets OK and ends
        // the program. Two questions and two intro pages are therefore expected.
        return ++questions == 1 ? QMessageBox::Cancel : QMessageBox::Ok;
    });
    // The first closes with the window's close control, the second with Escape.
    std::string locationSeen;
    // One step for each wizard, in the order they are shown. The location is read in the first
    // step to prove that the name was proposed before the user could enter anything.
    WizardScript script({[&](SetupWizard& wizard) {
                             locationSeen = Location();
                             wizard.close();
                         },
                         [](SetupWizard& wizard) { QTest::keyClick(&wizard, Qt::Key_Escape); }});
    TraceCapture traces;
    window = std::make_unique<MainWindow>(nullptr, QString());
    ASSERT_TRUE(window->m_needsSetup);
    QEventLoop loop;
    // Only a failure waits this long: the loop ends with the program's exit.
    QTimer::singleShot(std::chrono::milliseconds(kPatience), &loop, [] { QCoreApplication::exit(1); });
    // QCoreApplication::exit() ends the running event loops with its status, so exec() returns the
    // program's own: 0 from the confirmed exit, 1 from the timer.
    EXPECT_EQ(loop.exec(), 0);

    EXPECT_EQ(script.Shown(), (std::vector<int>{SetupWizard::Page_Intro, SetupWizard::Page_Intro}));
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Do you really want to exit Halvane Media?"),
                                  QStringLiteral("Do you really want to exit Halvane Media?")}));
    EXPECT_TRUE(traces.Contains("Exiting app"));
    // Before the wizard: a proposed computer name and the login item.
    EXPECT_EQ(locationSeen.rfind("deskhost_", 0), 0u) << locationSeen;
    EXPECT_TRUE(AppUtils::GetUiAutoStart());
    EXPECT_FALSE(Logged("Login:"));
    AppUtils::SetUiAutoStart(false);
}

TEST_F(SetupWizardFirstRunTest, PasswordResetFromTheIntroGoesToTheAccountService) {
    ScriptedMessageBoxes boxes(QMessageBox::Ok);
    WizardScript script({[](SetupWizard& wizard) {
        auto* intro = dynamic_cast<IntroPage*>(wizard.currentPage());
        ASSERT_NE(intro, nullptr);
        // Yes brings up the sign-in form, which holds the password reset.
        intro->ui.ui_yesButton->click();
        intro->ui.ui_loginWidget->ui_screenName->setText(QStringLiteral("forgetful"));
        intro->ui.ui_loginWidget->requestPasswordReset();
    }});
    window = std::make_unique<MainWindow>(nullptr, QString());
    EXPECT_TRUE(ProviderHas("ResetPassword:forgetful"));
    // The reset closes the intro without a second wizard following it, and no sign-in is
    // attempted.
    EXPECT_EQ(script.Shown().size(), 1u);
    EXPECT_FALSE(Logged("Login:"));
    AppUtils::SetUiAutoStart(false);
}

TEST_F(SetupWizardFirstRunTest, SignInFromTheIntroThenTheSignInPageAndTheTutorial) {
    ScriptedMessageBoxes boxes(QMessageBox::Ok);
    WizardScript script({[](SetupWizard& wizard) {
                             auto* intro = dynamic_cast<IntroPage*>(wizard.currentPage());
                             ASSERT_NE(intro, nullptr);
                             intro->ui.ui_yesButton->click();
                             QTest::keyClicks(intro->ui.ui_loginWidget->ui_screenName,
                                              QStringLiteral("olduser"));
                             QTest::keyClicks(intro->ui.ui_loginWidget->ui_accountPassword,
                                              QStringLiteral("old-pw1"));
                             Continue(wizard);
                         },
                         [](SetupWizard& wizard) {
                             auto* info = dynamic_cast<AdditionalInfoPage*>(wizard.currentPage());
                             ASSERT_NE(info, nullptr);
                             // The account already exists, so its name and e-mail are not asked
                             // for.
                             EXPECT_TRUE(info->m_form->ui_accountInfoBox->isHidden());
                             FinishSecondWizard(wizard, QStringLiteral("attic"));
                         }});
    TraceCapture traces;
    window = std::make_unique<MainWindow>(nullptr, QString());
    ASSERT_TRUE(ProviderHas("Login:olduser/old-pw1/"));
    // The recording provider signs nobody in, so the success is reported by hand. The second
    // wizard runs inside this call: its page is expected in the list right after.
    window->m_userSession.OnLoggedIn(0x0100007f);
    EXPECT_EQ(script.Shown(),
              (std::vector<int>{SetupWizard::Page_Intro, SetupWizard::Page_LoggedIn}));
    EXPECT_EQ(traces.Count("MainWindow::loggedIn() call StartPeer()"), 1u);
    EXPECT_EQ(Location(), "attic");
    EXPECT_EQ(TheConfig->GetMusicFileSharingType(), ConfigManager::FileSharing_None);
    EXPECT_EQ(TheConfig->GetPhotoFileSharingType(), ConfigManager::FileSharing_None);
    EXPECT_NE(window->help().m_tutorialDlg, nullptr);
    EXPECT_FALSE(window->m_needsSetup);
    EXPECT_FALSE(MainWindow::NeedsSetup());
    // A sign-in with an existing account stores no name or e-mail.
    EXPECT_FALSE(Logged("StoreAccountAttributes:"));
    window->signOut(false);
    AppUtils::SetUiAutoStart(false);
}

}  // namespace
