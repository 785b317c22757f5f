// The desktop's account session against a real XMPP service: prosody on
// 127.0.0.1 with certificates of a throw-away test CA, which the
// configuration names as its trusted CA file. A registered account signs in;
// a wrong password ends in the authentication box and the sign-in sequence;
// a configured account signs in by itself when the program starts, and the
// peer engine's critical errors end that session once per sign-in.

#include "AccountManager.h"
#include "ConfigManager.h"
#include "DesktopTestSupport.h"
#include "EngineStub.h"
#include "LoginDlg.h"
#include "MainWindow.h"
#include "ThreadSyncHelpers.h"
#include "TraceCapture.h"
#include "XmppDesktopConfig.h"
#include "XmppTestServer.h"

#include <QApplication>
#include <QDir>
#include <QSignalSpy>

#include <log4cxx/fileappender.h>
#include <log4cxx/helpers/class.h>
#include <log4cxx/helpers/pool.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Longer than a local exchange should need; it bounds each wait on the real server and ends early
// once the condition holds.
constexpr std::chrono::seconds kPatience(60);

// The program's log file while it lives: every record, with its level, as the
// rolling log of a started program holds it. Made by the logging library
// itself, whose classes' sizes need not match its headers.
class LogFileAppender {
public:
    explicit LogFileAppender(const std::string& file) {
        using namespace log4cxx;
        auto* layout = dynamic_cast<PatternLayout*>(
            helpers::Class::forName(LOG4CXX_STR("org.apache.log4j.PatternLayout")).newInstance());
        auto* appender = dynamic_cast<FileAppender*>(
            helpers::Class::forName(LOG4CXX_STR("org.apache.log4j.FileAppender")).newInstance());
        // newInstance() returns plain pointers, so the shared pointers take ownership at once. If
        // the library does not provide a class, the cast gives null and the set-up stops before
        // anything is attached to the root logger.
        _layout.reset(layout);
        _appender.reset(appender);
        if (!_layout || !_appender)
            return;
        helpers::Pool pool;
        // Each record becomes its level, a bar and the message, such as "DEBUG|text"; the test
        // below searches for that level. Options take effect in activateOptions, so the pattern
        // and the file name must be set before the call that belongs to each.
        _layout->setConversionPattern(LOG4CXX_STR("%p|%m%n"));
        _layout->activateOptions(pool);
        _appender->setLayout(_layout);
        // This macro declares fileText, the file name in the library's own string type.
        LOG4CXX_DECODE_CHAR(fileText, file);
        _appender->setFile(fileText);
        _appender->activateOptions(pool);
        // The old level is kept before it is overwritten, so that Detach can put it back. The root
        // logger must let debug records through or they would never reach the file.
        _previousLevel = Logger::getRootLogger()->getLevel();
        Logger::getRootLogger()->setLevel(Level::getDebug());
        Logger::getRootLogger()->addAppender(_appender);
    }
    ~LogFileAppender() { Detach(); }
    bool Attached() const { return _appender != nullptr; }
    // May be called more than once: the appender is released at the end, so the destructor does
    // nothing after an explicit call. The appender leaves the logger before it is closed, so no
    // record is sent to a closed file.
    void Detach() {
        if (!_appender)
            return;
        log4cxx::Logger::getRootLogger()->removeAppender(_appender);
        log4cxx::Logger::getRootLogger()->setLevel(_previousLevel);
        _appender->close();
        _appender.reset();
    }

private:
    std::shared_ptr<log4cxx::PatternLayout> _layout;
    std::shared_ptr<log4cxx::FileAppender> _appender;
    log4cxx::LevelPtr _previousLevel;
};

// The certificates, the server and its one account are made once and shared by all tests here. The
// configuration, the manager and the window are new for each test.
class UserSessionXmppTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        _pki = new XmppTestPki;
        _server = new ProsodyServer;
        _password = RandomToken(20);
        std::string error;
        // Each step needs the one before: the server needs the certificates, and the account needs
        // a running server. The first failure stops the chain and is only noted here; SetUp then
        // fails each test with that text. An empty text means success, so a failure without a
        // message gets one.
        if (!_pki->Create(error) ||
            !_server->Start({true, false, _pki->Cert("good"), _pki->Key("good")}, error) ||
            !_server->AddUser("erin", _password, error))
            _setUpError = error.empty() ? "set-up failed" : error;
    }
    static void TearDownTestSuite() {
        // The server goes before the certificates it was started with.
        delete _server;
        delete _pki;
        _server = nullptr;
        _pki = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(_setUpError.empty()) << _setUpError;
        // The manager is made under the finished configuration, and the window comes last because
        // its session uses both. TearDown takes them apart from the window down, and it also runs
        // when an assertion here fails, in which case some pointers are still empty.
        config = std::make_unique<XmppDesktopConfig>("127.0.0.1", _server->Port(), _pki->CaFile());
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
        return ProcessEventsUntil(done, kPatience);
    }

    static XmppTestPki* _pki;
    static ProsodyServer* _server;
    static std::string _password;
    static std::string _setUpError;

    std::unique_ptr<XmppDesktopConfig> config;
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
    // The loopback address as the socket stores it: the bytes 7f 00 00 01, read as a little-endian
    // number, give 0x0100007f.
    EXPECT_EQ(session.LocalIp(), 0x0100007ful);
    EXPECT_TRUE(window->IsSignedIn());

    session.Logout();
    // Signing out takes a round through the account thread and the server, so its end is waited
    // for. The count afterwards shows that it announced no further sign-in.
    ASSERT_TRUE(RunUntil([&] { return session.IsDisconnected(); }));
    EXPECT_EQ(loggedIn.count(), 1);
}

// The support request sends the log files by default: a sign-in traced at the
// debug level leaves the password in none of them.
TEST_F(UserSessionXmppTest, ADebugTracedSignInLeavesNoPasswordInTheLogFolder) {
    ConfigManager& configuration = config->Config();
    const int level = configuration.GetTraceLevel();
    const QDir logs(QString::fromUtf8(configuration.GetLogFolder().GetText()));
    // The folder must exist before the appender opens its file in it.
    ASSERT_TRUE(logs.mkpath(QStringLiteral(".")));
    LogFileAppender log(configuration.Folders().GetLogFile().ToStdString());
    ASSERT_TRUE(log.Attached());
    configuration.ChangeTraceLevel(0);
    TraceCapture traces;
    UserSession& session = window->m_userSession;
    QSignalSpy loggedIn(&session, &UserSession::loggedIn);
    session.login(QStringLiteral("erin"), QString::fromStdString(_password), false);
    ASSERT_TRUE(RunUntil([&] { return loggedIn.count() > 0; })) << _server->Log();
    // The sign-out is traced as well, so its records are searched for the password too.
    session.Logout();
    ASSERT_TRUE(RunUntil([&] { return session.IsDisconnected(); }));
    configuration.ChangeTraceLevel(static_cast<unsigned>(level));
    // Closes the file before the folder is read, so that the search sees the complete log.
    log.Detach();

    // The counts of traces and debug records guard the searches: if nothing had been written,
    // finding no password would prove nothing.
    EXPECT_GT(traces.Count("", 0), 0u);
    EXPECT_EQ(traces.Dump().find(_password), std::string::npos);
    const QFileInfoList files = logs.entryInfoList(QDir::Files | QDir::Hidden);
    ASSERT_FALSE(files.isEmpty());
    size_t debugRecords = 0;
    for (const QFileInfo& file : files) {
        const std::string text = ReadTextFile(file.absoluteFilePath().toStdString());
        EXPECT_EQ(text.find(_password), std::string::npos) << file.fileName().toStdString();
        for (size_t at = text.find("DEBUG"); at != std::string::npos; at = text.find("DEBUG", at + 1))
            ++debugRecords;
    }
    EXPECT_GT(debugRecords, 0u);
}

TEST_F(UserSessionXmppTest, AWrongPasswordShowsTheAuthenticationBoxThenTheSignIn) {
    ScriptedMessageBoxes boxes(QMessageBox::Close);
    TraceCapture traces;
    UserSession& session = window->m_userSession;
    QSignalSpy loggedIn(&session, &UserSession::loggedIn);
    // One letter added to the real password gives a wrong one, whatever random value this run has.
    session.login(QStringLiteral("erin"), QString::fromStdString(_password + "x"), false);
    ASSERT_TRUE(RunUntil([&] { return !boxes.Requests().isEmpty(); })) << traces.Dump();
    ASSERT_EQ(boxes.Requests().size(), 1);
    EXPECT_EQ(boxes.Requests().front().kind, MessageKind::Critical);
    EXPECT_EQ(boxes.Requests().front().text.toStdString(),
              "Incorrect screen name or password.\nAuthentication failed!");
    // The three zeros mean no forced creation tab, not the first call and not a silent sign-in:
    // the user has to enter the password again.
    EXPECT_EQ(traces.Count("MainWindow::StartLoginSequence(0, 0, 0)"), 1u) << traces.Dump();
    EXPECT_EQ(loggedIn.count(), 0);
    EXPECT_TRUE(session.IsDisconnected());
    // A refused password is final, so no timer may be left that would try it again.
    EXPECT_EQ(session.ReconnectTimer(), nullptr);
}

TEST_F(UserSessionXmppTest, AConfiguredAccountSignsInWithoutInputAndCriticalErrorsEndIt) {
    // The window from SetUp started without a stored account. It is dropped so that a new one,
    // made after the settings are written, goes through the start-up with them.
    window.reset();
    std::string error;
    // Started before the password is stored, and a failure ends the test here with the service's
    // own message.
    ASSERT_TRUE(config->Session().StartSecretService(error)) << error;
    ConfigManager& stored = *TheConfig;
    stored.SetScreenName(VekUtf8String("erin"));
    stored.SetPassword(VekUtf8String(_password));
    stored.SetLocation(VekUtf8String("den"));
    stored.SetMusicFileSharingType(ConfigManager::FileSharing_None);
    stored.SetPhotoFileSharingType(ConfigManager::FileSharing_None);
    stored.SetAutoLogon(ConfigManager::LoginStyle_Automatic);
    TraceCapture traces;
    window = std::make_unique<MainWindow>(nullptr, QString());
    // Waits until the trace has been seen exactly this many times since capturing began, which was
    // before the window was made. One sign-in too many makes the wait fail instead of passing
    // unseen.
    const auto signedIn = [&](size_t times) {
        return RunUntil([&] {
            return traces.Count("MainWindow::loggedIn() call StartPeer()") == times;
        });
    };
    ASSERT_TRUE(signedIn(1)) << traces.Dump() << _server->Log();
    EXPECT_TRUE(window->IsSignedIn());

    // Each box's text, and whether the main window was hidden under it.
    std::vector<std::pair<std::string, bool>> boxes;
    // A function of its own instead of scripted boxes, because it has to look at the window at the
    // moment the box is open. It refers to local variables and is therefore removed at the end of
    // the test.
    DesktopMessageBox::SetAnswererForTest([&](const MessageBoxRequest& request) {
        boxes.emplace_back(request.text.toStdString(), window->isHidden());
        return QMessageBox::Close;
    });
    const auto openDialogs = [&] {
        int open = 0;
        // Only visible dialogs count, since a closed one may still be a child of the window.
        for (LoginDlg* dialog : window->findChildren<LoginDlg*>())
            open += dialog->isVisible() ? 1 : 0;
        return open;
    };
    // The window is shown first, so that finding it hidden under the box is a change made by the
    // error.
    window->show();
    enginestub::EmitCriticalError(1);
    ASSERT_TRUE(RunUntil([&] { return boxes.size() == 1; }));
    EXPECT_EQ(boxes.front().first,
              "Authentication error due to password change. Please provide your new password.");
    EXPECT_TRUE(boxes.front().second);
    EXPECT_FALSE(window->IsSignedIn());
    // The sign-in dialog is open again; a second error shows nothing.
    EXPECT_EQ(openDialogs(), 1);
    enginestub::EmitCriticalError(1);
    // Gives a second box the chance to appear before the count is checked.
    QApplication::processEvents();
    EXPECT_EQ(boxes.size(), 1u);

    // The next sign-in, from that dialog, can show one error again.
    ASSERT_TRUE(RunUntil([&] { return window->m_userSession.IsDisconnected(); }));
    window->m_userSession.login(QStringLiteral("erin"), QString::fromStdString(_password), false);
    ASSERT_TRUE(signedIn(2)) << traces.Dump();
    // A different error code this time. One more box shows that the new sign-in has lifted the
    // limit, and the session has to end again as it did after the first.
    enginestub::EmitCriticalError(0);
    ASSERT_TRUE(RunUntil([&] { return boxes.size() == 2; }));
    ASSERT_TRUE(RunUntil([&] { return window->m_userSession.IsDisconnected(); }));
    DesktopMessageBox::SetAnswererForTest(nullptr);
}

}  // namespace
