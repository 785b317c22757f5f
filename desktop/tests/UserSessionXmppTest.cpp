// The desktop's account session against a real XMPP service: prosody on
// 127.0.0.1 with certificates of a throw-away test CA, which the
// configuration names as its trusted CA file. A registered account signs in;
// a wrong password ends in the authentication box and the sign-in sequence.

#include "AccountManager.h"
#include "DesktopTestSupport.h"
#include "MainWindow.h"
#include "ThreadSyncHelpers.h"
#include "TraceCapture.h"
#include "XmppTestServer.h"

#include <QApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

constexpr std::chrono::seconds kPatience(60);

class UserSessionXmppTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        _pki = new XmppTestPki;
        _server = new ProsodyServer;
        _password = RandomToken(20);
        std::string error;
        if (!_pki->Create(error) ||
            !_server->Start({true, false, _pki->Cert("good"), _pki->Key("good")}, error) ||
            !_server->AddUser("erin", _password, error))
            _setUpError = error.empty() ? "set-up failed" : error;
    }
    static void TearDownTestSuite() {
        delete _server;
        delete _pki;
        _server = nullptr;
        _pki = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(_setUpError.empty()) << _setUpError;
        config = std::make_unique<XmppTestConfig>("127.0.0.1", _server->Port(), _pki->CaFile());
        ASSERT_TRUE(config->Valid());
        manager = std::make_unique<AccountManager>();
        AccountManager::_sInstance = manager.get();
        window = std::make_unique<MainWindow>(nullptr, QString());
    }
    void TearDown() override {
        window.reset();
        manager.reset();
        AccountManager::_sInstance = nullptr;
        config.reset();
    }

    static bool RunUntil(const std::function<bool()>& done) {
        return WaitUntil(
            [&] {
                QApplication::processEvents();
                return done();
            },
            kPatience);
    }

    static XmppTestPki* _pki;
    static ProsodyServer* _server;
    static std::string _password;
    static std::string _setUpError;

    std::unique_ptr<XmppTestConfig> config;
    std::unique_ptr<AccountManager> manager;
    std::unique_ptr<MainWindow> window;
};

XmppTestPki* UserSessionXmppTest::_pki = nullptr;
ProsodyServer* UserSessionXmppTest::_server = nullptr;
std::string UserSessionXmppTest::_password;
std::string UserSessionXmppTest::_setUpError;

TEST_F(UserSessionXmppTest, ARegisteredAccountSignsIn) {
    UserSession& session = window->m_userSession;
    QSignalSpy loggedIn(&session, &UserSession::loggedIn);
    session.login(QStringLiteral("erin"), QString::fromStdString(_password), false);
    ASSERT_TRUE(RunUntil([&] { return loggedIn.count() > 0; })) << _server->Log();
    EXPECT_TRUE(session.IsLoggedIn());
    EXPECT_EQ(session.LocalIp(), 0x0100007ful);
    EXPECT_TRUE(window->IsSignedIn());

    session.Logout();
    ASSERT_TRUE(RunUntil([&] { return session.IsDisconnected(); }));
    EXPECT_EQ(loggedIn.count(), 1);
}

TEST_F(UserSessionXmppTest, AWrongPasswordShowsTheAuthenticationBoxThenTheSignIn) {
    ScriptedMessageBoxes boxes(QMessageBox::Close);
    TraceCapture traces;
    UserSession& session = window->m_userSession;
    QSignalSpy loggedIn(&session, &UserSession::loggedIn);
    session.login(QStringLiteral("erin"), QString::fromStdString(_password + "x"), false);
    ASSERT_TRUE(RunUntil([&] { return !boxes.Requests().isEmpty(); })) << traces.Dump();
    ASSERT_EQ(boxes.Requests().size(), 1);
    EXPECT_EQ(boxes.Requests().front().kind, MessageKind::Critical);
    EXPECT_EQ(boxes.Requests().front().text.toStdString(),
              "Incorrect screen name or password.\nAuthentication failed!");
    EXPECT_EQ(traces.Count("MainWindow::StartLoginSequence(0, 0, 0)"), 1u) << traces.Dump();
    EXPECT_EQ(loggedIn.count(), 0);
    EXPECT_TRUE(session.IsDisconnected());
    EXPECT_EQ(session.ReconnectTimer(), nullptr);
}

}  // namespace
