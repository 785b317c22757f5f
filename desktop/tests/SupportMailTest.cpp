// The support request sent for real: the dialog opened by the main window,
// its mail on python3-aiosmtpd on 127.0.0.1 (STARTTLS with a test authority,
// AUTH), the log files and the music library file attached gzip-compressed
// from a private folder, the outcome box of the main window, and what is left
// on disk afterwards; a server without TLS, no mail settings at all, and a
// compression that fails.

#include "AccountManager.h"
#include "AppObject.h"
#include "ConfigManager.h"
#include "DesktopTestSupport.h"
#include "MainWindow.h"
#include "RecordingProvider.h"
#include "ReportSendingThread.h"
#include "SimpleSmtpClient.h"
#include "SupportRequestDlg.h"
#include "TraceCapture.h"
#include "XmppDesktopConfig.h"
#include "XmppTestServer.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>
#include "TestTree.h"

namespace {

// One address plays every part here: the login written to the server's credentials file, the
// configured mailbox, and the sender and recipient the first test expects in the mail.
const char* const kMailbox = "support@halvane.test";
// Compared character by character with the start of the box text, so its spelling has to stay the
// same as the program's message.
const char* const kPrefix = "The following error occured while sending the report: ";

// Null when the running application object is not an AppObject; the result goes straight into the
// MainWindow constructor.
AppObject* Application() {
    return qobject_cast<AppObject*>(QCoreApplication::instance());
}

// Works on bytes, so gzip data with zero bytes and UTF-8 text both come through whole: "6d6961"
// gives "mia".
std::string FromHex(const std::string& hex) {
    return QByteArray::fromHex(QByteArray::fromStdString(hex)).toStdString();
}

// email_summary.py's lines: key -> values in order.
std::multimap<std::string, std::string> Summary(const std::string& text) {
    // A multimap because "attachment" comes once per attached file; a plain map would keep only
    // the first.
    std::multimap<std::string, std::string> lines;
    for (const QString& line : QString::fromStdString(text).split('\n', Qt::SkipEmptyParts)) {
        // Only the first '=' splits, so a value may contain more of them. A line without one gives
        // -1, and both left(-1) and mid(0) return the whole line, which then serves as key and
        // value.
        const int equals = line.indexOf('=');
        lines.emplace(line.left(equals).toStdString(), line.mid(equals + 1).toStdString());
    }
    return lines;
}

// Gives each test its own certificates, configuration, temporary folder and main window. A test
// adds logs, usually starts the mail server, sends through the real dialog and then inspects three
// places: the recorded message boxes, the .eml files the server wrote, and what remains in the
// temporary and log folders.
class SupportMail : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // Has to come before the configuration, which is handed the path of the CA file.
        ASSERT_TRUE(_pki.Create(error)) << error;
        _config = std::make_unique<XmppDesktopConfig>("127.0.0.1", 1, _pki.CaFile());
        ASSERT_TRUE(_config->Valid());
        ASSERT_TRUE(_config->Session().StartSecretService(error)) << error;
        // Each stubbed command prints its own name, so "lsof" yields "lsof-output", a fixed text
        // the first test can look for in the mail body on any machine.
        for (const char* command : {"df", "id", "ip", "ps", "lscpu", "lsof"})
            _commands.Set(command, std::string("echo ") + command + "-output");
        // The private folders are made here, so that the test sees what is left.
        _previousTmp = qEnvironmentVariable("TMPDIR");
        // Set before the window exists and before anything is sent; ReportFolders looks for
        // leftovers in this same folder.
        qputenv("TMPDIR", QByteArray::fromStdString(_tmp.Path()));
        // The global pointer refers to a member of this fixture, so it is set before the window is
        // built and cleared in TearDown only after the window is gone.
        AccountManager::_sInstance = &_manager;
        _window = std::make_unique<MainWindow>(Application(),
                                               QStringLiteral("https://127.0.0.1/v.txt"));
        // Both passwords are stored so that the program really holds them; otherwise
        // ExpectNoSecret would search for values that could never leak.
        ASSERT_TRUE(Config().SetPassword(VekUtf8String(_accountPassword.c_str())));
        ASSERT_TRUE(Config().SetNetworkProxyPassword(VekUtf8String(_proxyPassword.c_str())));
        // Mailbox on the first line, password on the second. StartMailServer passes this folder to
        // the server, so the file must be there before it is called.
        ASSERT_TRUE(WriteTextFile(_folder.File("credentials"),
                                  std::string(kMailbox) + "\n" + _mailPassword + "\n"));
        _logFolder = QString::fromUtf8(Config().GetLogFolder().GetText());
        QDir().mkpath(_logFolder);
    }
    void TearDown() override {
        // The window goes first, while the account manager and the mail server it may use still
        // exist.
        _window.reset();
        AccountManager::_sInstance = nullptr;
        qputenv("TMPDIR", _previousTmp.toUtf8());
        _mail.Stop();
        for (const std::string& file : _logFiles)
            std::remove(file.c_str());
    }

    ConfigManager& Config() { return _config->Config(); }

    // Can be called in the middle of a test, to move from no mail settings to a working
    // configuration. A failed ASSERT leaves only this helper; the calling test carries on with the
    // failure recorded.
    void StartMailServer(const std::string& mode) {
        std::string error;
        ASSERT_TRUE(StartTestMailServer(_mail, SourceTreePath(SMTP_TEST_SERVER), _pki, _folder, mode, error))
            << error;
        // GetXmlDefaults returns a const reference, so the cast edits the configuration's own
        // defaults in place, and the settings last for the rest of the test.
        XmppServerConfig& server =
            const_cast<ConfigXml&>(Config().GetXmlDefaults()).CommonConfig.XmppServer;
        server.ResetMailHost = "127.0.0.1";
        // Known only once the server runs, which is why the settings are filled in after the
        // start.
        server.ResetMailPort = _mail.Port();
        // True for "starttls", false for "plain".
        server.ResetMailStartTls = mode == "starttls";
        server.ResetMailbox = kMailbox;
        ASSERT_TRUE(Config().SetPasswordResetMailPassword(VekUtf8String(_mailPassword.c_str())));
    }

    std::string AddLog(const std::string& name, const std::string& content) {
        const std::string path = _logFolder.toStdString() + "/" + name;
        // EXPECT, since ASSERT cannot be used in a function that returns a value. The path is
        // recorded even after a failed write; removing a missing file in TearDown does no harm.
        EXPECT_TRUE(WriteTextFile(path, content));
        _logFiles.push_back(path);
        return path;
    }

    // The support request through the main window's entry, filled and sent;
    // returns once the main window has shown the outcome.
    void SendThroughTheMainWindow(const QString& from, const QString& description,
                                  bool withLibrary) {
        // Filled in once the main window runs it modally.
        QTimer filler;
        // reportIssue does not return while the dialog is open, so the filling has to happen from
        // a timer that fires inside the dialog's own event loop. Hidden dialogs are passed over
        // until one is visible.
        QObject::connect(&filler, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<SupportRequestDlg*>(widget);
                if (dialog == nullptr || !dialog->isVisible())
                    continue;
                // Stopped before the click, so that a later tick cannot fill in and send a second
                // time.
                filler.stop();
                dialog->ui_fromLineEdit->setText(from);
                dialog->ui_bodyLineEdit->setPlainText(description);
                dialog->ui_iTuneLibCheckBox->setChecked(withLibrary);
                dialog->ui_buttonBox->button(QDialogButtonBox::Ok)->click();
            }
        });
        filler.start(10);
        // The boxes add up over a test, so the wait is for one more than before: the second send
        // of a test waits for the count to go from 1 to 2.
        const int shown = _boxes.Requests().size();
        _window->reportIssue();
        // Keeps events running while the sending goes on, for at most two minutes. On a timeout
        // only this helper returns, so the tests check the number of boxes again themselves.
        ASSERT_TRUE(QTest::qWaitFor([&] { return _boxes.Requests().size() > shown; }, 120000));
    }

    // The sending threads' private folders still there.
    QStringList ReportFolders() const {
        // Matches files as well as folders, so a stray file with that prefix counts as a leftover
        // too.
        return QDir(QString::fromStdString(_tmp.Path())).entryList({"halvane-report-*"}, QDir::AllEntries | QDir::Hidden);
    }

    std::vector<std::string> Mails() {
        std::vector<std::string> mails;
        // A mail folder that does not exist gives an empty list, the same as no mail received.
        const QFileInfoList files = QDir(QString::fromStdString(_folder.File("mail")))
                                        .entryInfoList({"*.eml"}, QDir::Files, QDir::Name);
        for (const QFileInfo& file : files)
            mails.push_back(file.absoluteFilePath().toStdString());
        return mails;
    }

    // Nothing with any of the test's secrets in `text`.
    void ExpectNoSecret(const std::string& text, const std::string& where) {
        // A failure names the place through `where` and does not print the secret itself.
        for (const std::string& secret : {_accountPassword, _proxyPassword, _mailPassword})
            EXPECT_EQ(text.find(secret), std::string::npos) << where;
    }

    XmppTestPki _pki;
    std::unique_ptr<XmppDesktopConfig> _config;
    ReportCommandStubs _commands;
    // Holds the credentials, the received mails under "mail" and the attachments written out for
    // unpacking. It is kept apart from _tmp so that none of these look like leftovers of the
    // sending.
    TempFolder _folder{"halvane-support-mail"};
    TempFolder _tmp{"halvane-support-tmp"};
    QString _previousTmp;
    QString _logFolder;
    std::vector<std::string> _logFiles;
    ServiceProcess _mail;
    AccountManager _manager{[](AccountManagementProviderCallbacks& callbacks) {
        return std::make_unique<RecordingProvider>(callbacks);
    }};
    std::unique_ptr<MainWindow> _window;
    ScriptedMessageBoxes _boxes{QMessageBox::Close};
    // Random parts keep a match from being chance, and the different prefixes tell the three
    // passwords apart.
    std::string _accountPassword = "acc-" + RandomToken(10);
    std::string _proxyPassword = "prx-" + RandomToken(10);
    std::string _mailPassword = "mail-" + RandomToken(12);
};

TEST_F(SupportMail, ArrivesFromTheMailboxWithTheUsersReplyAddressAndTheCompressedFiles) {
    StartMailServer("starttls");
    const std::string first = AddLog("HalvaneSupportA.log", "first log\nline two\n");
    // The closing "end" shows whether a long file was cut short on its way through compression.
    const std::string second = AddLog("HalvaneSupportB.log", std::string(10000, 'x') + "end\n");
    // Already compressed, and not a log of the program: neither is sent.
    AddLog("HalvaneSupportA.log.gz", "users own compressed copy");
    AddLog("OtherSupport.log", "not ours");
    TempFolder library("halvane-support-library");
    ASSERT_TRUE(WriteTextFile(library.File("library.xml"), "<plist>library</plist>\n"));
    ASSERT_TRUE(WriteTextFile(library.File("library.xml.gz"), "the user's own file"));
    ASSERT_TRUE(Config().SetITunesLibraryPath(VekUtf8String(library.File("library.xml").c_str())));
    ASSERT_TRUE(Config().SetScreenName(VekUtf8String("mia")));

    // The spaces around the address must be gone in Reply-To, while the leading newlines and the
    // "ü" of the description must survive.
    SendThroughTheMainWindow(" mia@halvane.test ", "\n\nSharing stops, über all.", true);
    ASSERT_EQ(_boxes.Requests().size(), 1);
    EXPECT_EQ(_boxes.Requests()[0].kind, MessageKind::Information);
    EXPECT_EQ(_boxes.Requests()[0].text, "Report sent successfully to Halvane Media");

    const std::vector<std::string> mails = Mails();
    ASSERT_EQ(mails.size(), 1u);
    std::string output;
    ASSERT_EQ(RunProgram({"/usr/bin/python3", SourceTreePath(EMAIL_SUMMARY), mails[0]}, "", &output), 0) << output;
    const auto summary = Summary(output);
    EXPECT_EQ(summary.find("X-Envelope-From")->second, kMailbox);
    EXPECT_EQ(summary.find("From")->second, kMailbox);
    EXPECT_EQ(summary.find("X-Envelope-To")->second, kMailbox);
    EXPECT_EQ(summary.find("X-Auth-User")->second, kMailbox);
    // Asserted before the lookup, because find on a missing key returns end(), which must not be
    // dereferenced.
    ASSERT_EQ(summary.count("Reply-To"), 1u);
    EXPECT_EQ(summary.find("Reply-To")->second, "mia@halvane.test");
    EXPECT_EQ(FromHex(summary.find("Subject")->second), "Support Request from mia");
    const QString text = QString::fromStdString(FromHex(summary.find("text/plain")->second));
    // Mail lines end in CRLF; dropping the CR lets the checks below use plain newlines.
    const std::string body = QString(text).remove('\r').toStdString();
    // rfind with position 0 matches only at the very start, so 0 means the body begins with the
    // description, directly followed by the separator.
    EXPECT_EQ(body.rfind("\n\nSharing stops, über all.\n=====", 0), 0u) << body;
    EXPECT_NE(body.find("Screen Name: mia\n"), std::string::npos);
    EXPECT_NE(body.find("\nlsof-output\n"), std::string::npos) << body;
    // 39 is the length of the expected ending: 37 characters and the two newlines around them.
    EXPECT_EQ(body.substr(body.size() - 39), "\nNot sent from the TroubleshootingTool\n");
    EXPECT_NE(ReadTextFile(mails[0]).find("Content-Type: text/plain; charset=utf-8\r\n"
                                          "Content-Transfer-Encoding: base64"),
              std::string::npos);

    // One attachment per log file (directory order), then the library.
    std::map<std::string, std::string> attachments;
    auto range = summary.equal_range("attachment");
    for (auto it = range.first; it != range.second; ++it) {
        // Three fields split by colons: the name in hex, a middle one not checked here, and the
        // content in hex. Hex digits contain no colon, so the split is unambiguous.
        const QStringList parts = QString::fromStdString(it->second).split(':');
        ASSERT_EQ(parts.size(), 3);
        attachments[FromHex(parts[0].toStdString())] = FromHex(parts[2].toStdString());
    }
    const std::map<std::string, std::string> expected = {
        {"HalvaneSupportA.log.gz", ReadTextFile(first)},
        {"HalvaneSupportB.log.gz", ReadTextFile(second)},
        {"library.xml.gz", "<plist>library</plist>\n"}};
    for (const auto& [name, content] : expected) {
        ASSERT_EQ(attachments.count(name), 1u) << name;
        const std::string packed = _folder.File(name);
        ASSERT_TRUE(WriteTextFile(packed, attachments[name]));
        std::string unpacked;
        EXPECT_EQ(RunProgram({"/bin/gzip", "-dc", packed}, "", &unpacked), 0);
        EXPECT_EQ(unpacked, content) << name;
    }
    // The reverse check: a name such as "OtherSupport.log.gz" would pass the loop above unnoticed
    // but fails here.
    for (const auto& [name, content] : attachments)
        EXPECT_TRUE(name.rfind("Halvane", 0) == 0 || name == "library.xml.gz") << name;

    // Nothing left behind; the user's own files untouched.
    EXPECT_TRUE(ReportFolders().isEmpty());
    EXPECT_EQ(ReadTextFile(library.File("library.xml.gz")), "the user's own file");
    // Only the copy planted by this test may be there, which shows that the compressed logs were
    // not written beside their sources.
    EXPECT_EQ(QDir(_logFolder).entryList({"*.gz"}, QDir::Files),
              QStringList{"HalvaneSupportA.log.gz"});
    ExpectNoSecret(ReadTextFile(mails[0]), "mail");
    for (const QFileInfo& log : QDir(_logFolder).entryInfoList(QDir::Files))
        ExpectNoSecret(ReadTextFile(log.absoluteFilePath().toStdString()),
                       log.fileName().toStdString());
}

// The order matters: the case without settings has to come first, since StartMailServer fills them
// in for the rest of the test.
TEST_F(SupportMail, FailuresShowThePrefixedErrorAndLeaveNothingBehind) {
    AddLog("HalvaneSupportA.log", "first log\n");
    // No mail settings at all.
    SendThroughTheMainWindow("mia@halvane.test", "It breaks", false);
    ASSERT_EQ(_boxes.Requests().size(), 1);
    EXPECT_EQ(_boxes.Requests()[0].kind, MessageKind::Critical);
    EXPECT_TRUE(_boxes.Requests()[0].text.startsWith(QString(kPrefix) +
                                                     "The support mail is not configured"))
        << _boxes.Requests()[0].text.toStdString();
    EXPECT_TRUE(ReportFolders().isEmpty());

    // A server that offers no TLS: the client stops before AUTH, nothing arrives.
    StartMailServer("plain");
    SendThroughTheMainWindow("mia@halvane.test", "It breaks", false);
    ASSERT_EQ(_boxes.Requests().size(), 2);
    EXPECT_EQ(_boxes.Requests()[1].kind, MessageKind::Critical);
    EXPECT_TRUE(_boxes.Requests()[1].text.startsWith(kPrefix));
    // Together with the line above, this requires an actual reason after the prefix.
    EXPECT_NE(_boxes.Requests()[1].text, QString(kPrefix));
    EXPECT_TRUE(Mails().empty());
    EXPECT_TRUE(ReportFolders().isEmpty());
    EXPECT_EQ(QDir(_logFolder).entryList({"*.gz"}, QDir::Files), QStringList());
}

TEST_F(SupportMail, AFileThatCannotBeCompressedIsLeftOut) {
    StartMailServer("starttls");
    const std::string good = AddLog("HalvaneSupportA.log", "first log\n");
    const std::string bad = AddLog("HalvaneSupportB.log", std::string(9000, 'y'));
    // The hook is static and captures `bad` by reference, so it must be cleared before this test
    // ends. A failed ASSERT inside SendThroughTheMainWindow returns here, so the reset still runs.
    ReportSendingThread::SetBlockWriterForTest(
        [&](const QString& source, void* gzip, const char* block, unsigned size) {
            // Reports a failed write for this one source; other files go through the real gzwrite.
            if (source.toStdString() == bad)
                return -1;
            return gzwrite(static_cast<gzFile>(gzip), block, size);
        });
    TraceCapture trace;
    SendThroughTheMainWindow("mia@halvane.test", "It breaks", false);
    ReportSendingThread::SetBlockWriterForTest(nullptr);
    ASSERT_EQ(_boxes.Requests().size(), 1);
    // One file that fails does not stop the report: the user still sees success, and the omission
    // appears only in the trace.
    EXPECT_EQ(_boxes.Requests()[0].kind, MessageKind::Information);
    EXPECT_NE(trace.Dump().find("Could not compress file " + bad), std::string::npos);
    const std::vector<std::string> mails = Mails();
    ASSERT_EQ(mails.size(), 1u);
    std::string output;
    ASSERT_EQ(RunProgram({"/usr/bin/python3", SourceTreePath(EMAIL_SUMMARY), mails[0]}, "", &output), 0);
    const auto summary = Summary(output);
    ASSERT_EQ(summary.count("attachment"), 1u);
    EXPECT_EQ(FromHex(summary.find("attachment")->second.substr(
                  0, summary.find("attachment")->second.find(':'))),
              "HalvaneSupportA.log.gz");
    EXPECT_TRUE(ReportFolders().isEmpty());
}

// Calls compress directly, without window or mail server, so this test needs no fixture.
TEST(ReportCompression, SourcesThatCannotBeReadOrTargetsThatExistLeaveNothing) {
    TempFolder folder("halvane-compress");
    ASSERT_TRUE(WriteTextFile(folder.File("a.log"), "content\n"));
    ASSERT_EQ(mkdir(folder.File("out").c_str(), 0700), 0);
    const QString out = QString::fromStdString(folder.File("out"));
    QString target;
    EXPECT_FALSE(ReportSendingThread::compress(QString::fromStdString(folder.File("missing.log")),
                                               out, target));
    EXPECT_TRUE(QDir(out).isEmpty());
    ASSERT_TRUE(ReportSendingThread::compress(QString::fromStdString(folder.File("a.log")), out,
                                              target));
    // The target is the output folder plus the source's file name with ".gz" added, which is why a
    // second call with the same source meets an existing file.
    EXPECT_EQ(target, out + "/a.log.gz");
    std::string unpacked;
    EXPECT_EQ(RunProgram({"/bin/gzip", "-dc", target.toStdString()}, "", &unpacked), 0);
    EXPECT_EQ(unpacked, "content\n");
    // Never over a file that is there.
    EXPECT_FALSE(ReportSendingThread::compress(QString::fromStdString(folder.File("a.log")), out,
                                               target));
    std::remove((out + "/a.log.gz").toStdString().c_str());
}

}  // namespace
