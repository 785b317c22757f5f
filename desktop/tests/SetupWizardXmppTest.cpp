// The first run as a user meets it against a real XMPP service: prosody on
// 127.0.0.1 with in-band registration and certificates of a throw-away test
// CA (the configured CA file). No stored account: the intro wizard creates
// one, the service registers it, the second wizard takes display name,
// e-mail and computer name and runs through the sharing pages; the account
// then holds that name and e-mail in its vCard, read back by a slixmpp
// script.

#include "AccountManager.h"
#include "AdditionalInfoWidget.h"
#include "AppUtils.h"
#include "ConfigManager.h"
#include "DesktopResources.h"
#include "DesktopTestSupport.h"
#include "EngineStub.h"
#include "MainWindow.h"
#include "MusicSharingSettingsWidget.h"
#include "PhotoSharingSettingsWidget.h"
#include "SetupWizardPages.h"
#include "SupportDialogs.h"
#include "TraceCapture.h"
#include "WizardScript.h"
#include "XmppDesktopConfig.h"
#include "XmppTestServer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include "TestTree.h"

namespace {

void Continue(SetupWizard& wizard) { wizard.button(QWizard::NextButton)->click(); }

class SetupWizardXmppTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitDesktopResources();
        std::string error;
        ASSERT_TRUE(pki.Create(error)) << error;
        ASSERT_TRUE(server.Start({true, true, pki.Cert("good"), pki.Key("good")}, error)) << error;
        config = std::make_unique<XmppDesktopConfig>("127.0.0.1", server.Port(), pki.CaFile());
        ASSERT_TRUE(config->Valid());
        // The tutorial's pages come from a closed loopback port.
        const_cast<ConfigXml&>(config->Config().GetXmlDefaults()).DesktopConfig.WebSite =
            "http://127.0.0.1:9";
        manager = std::make_unique<AccountManager>();
        AccountManager::_sInstance = manager.get();
        enginestub::Reset();
        MainWindow::SetSetupWizardForTest(nullptr);
    }
    void TearDown() override {
        MainWindow::SetSetupWizardForTest([](int, SetupAnswers&) { return false; });
        if (window) {
            window->signOut(false);
            ProcessEventsUntil([&] { return window->m_userSession.IsDisconnected(); });
        }
        DrainEngineRequests();
        window.reset();
        enginestub::Reset();
        manager.reset();
        AccountManager::_sInstance = nullptr;
        config.reset();
    }

    XmppTestPki pki;
    ProsodyServer server;
    std::unique_ptr<XmppDesktopConfig> config;
    std::unique_ptr<AccountManager> manager;
    std::unique_ptr<MainWindow> window;
};

TEST_F(SetupWizardXmppTest, FirstRunCreatesTheAccountAndStoresNameEmailAndComputerName) {
    const std::string name = "newcomer";
    const std::string password = "pw-" + RandomToken(12);
    // Every box of the run is a note with one button, or the ignore question.
    std::vector<std::string> boxes;
    DesktopMessageBox::SetAnswererForTest([&](const MessageBoxRequest& request) {
        boxes.push_back(request.text.toStdString());
        return request.buttons.testFlag(QMessageBox::Ignore) ? QMessageBox::Ignore : QMessageBox::Ok;
    });
    int licenceAsked = 0;
    MainWindow::SetLicenceAnswerForTest([&](QWidget*) { return ++licenceAsked > 0; });
    WizardScript script(
        {[&](SetupWizard& wizard) {
             auto* intro = dynamic_cast<IntroPage*>(wizard.currentPage());
             ASSERT_NE(intro, nullptr);
             EXPECT_TRUE(intro->ui.ui_noButton->isChecked());
             CreateAccountWidget* create = intro->ui.ui_createAccountWidget;
             QTest::keyClicks(create->ui_newAccount, QString::fromStdString(name));
             QTest::keyClicks(create->ui_newPassword, QString::fromStdString(password));
             QTest::keyClicks(create->ui_newPassword2, QString::fromStdString(password));
             Continue(wizard);
         },
         [&](SetupWizard& wizard) {
             auto* info = dynamic_cast<AdditionalInfoPage*>(wizard.currentPage());
             ASSERT_NE(info, nullptr);
             EXPECT_FALSE(info->m_form->ui_accountInfoBox->isHidden());
             QTest::keyClicks(info->m_form->ui_fullName, QStringLiteral("Nora Newcomer"));
             QTest::keyClicks(info->m_form->ui_emailAddress, QStringLiteral("nora@example.org"));
             info->m_form->ui_computerName->clear();
             QTest::keyClicks(info->m_form->ui_computerName, QStringLiteral("study"));
             Continue(wizard);
             auto* music = dynamic_cast<MusicSharingPage*>(wizard.currentPage());
             ASSERT_NE(music, nullptr);
             music->m_form->ui_shareNothing->click();
             Continue(wizard);
             auto* photo = dynamic_cast<PhotoSharingPage*>(wizard.currentPage());
             ASSERT_NE(photo, nullptr);
             photo->m_form->ui_shareNothing->click();
             wizard.button(QWizard::FinishButton)->click();
         }});
    TraceCapture traces;
    window = std::make_unique<MainWindow>(nullptr, QString());
    ASSERT_TRUE(ProcessEventsUntil([&] { return traces.Contains("MainWindow::loggedIn() call StartPeer()"); }))
        << traces.Dump() << server.Log();
    MainWindow::SetLicenceAnswerForTest([](QWidget*) { return true; });
    EXPECT_EQ(licenceAsked, 1);
    EXPECT_EQ(script.Shown(),
              (std::vector<int>{SetupWizard::Page_Intro, SetupWizard::Page_AccountCreated}));
    EXPECT_TRUE(window->IsSignedIn());
    EXPECT_NE(window->help().m_tutorialDlg, nullptr);
    EXPECT_FALSE(window->m_needsSetup);

    VekUtf8String location, screenName;
    TheConfig->GetLocation(location);
    TheConfig->GetScreenName(screenName);
    EXPECT_EQ(location.ToStdString(), "study");
    EXPECT_EQ(screenName.ToStdString(), name);
    EXPECT_EQ(TheConfig->GetMusicFileSharingType(), ConfigManager::FileSharing_None);
    EXPECT_EQ(TheConfig->GetPhotoFileSharingType(), ConfigManager::FileSharing_None);
    AccountAttributes own;
    ASSERT_TRUE(window->GetLoggedAccountAttributes(own));
    EXPECT_EQ(own.email, "nora@example.org");
    EXPECT_EQ(own.fullName, "Nora Newcomer");

    // The service holds the account with that vCard (the store is sent after
    // the sign-in; the reader asks until it is there).
    std::string card;
    const std::string expected = "FN Nora Newcomer\nEMAIL nora@example.org\n";
    ProcessEventsUntil([&] {
        card.clear();
        const int status =
            RunProgram({"/usr/bin/python3", SourceTreePath(XMPP_VCARD_READER), name + "@" + kXmppTestDomain,
                        std::to_string(server.Port()), pki.CaFile()},
                       password + "\n", &card, ProgramErrors::Passed);
        return status == 0 && card == expected;
    });
    EXPECT_EQ(card, expected) << server.Log();
    AppUtils::SetUiAutoStart(false);
}

}  // namespace
