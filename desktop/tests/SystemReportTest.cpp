// The support request's system report, built with stand-in commands on PATH
// and preferences of a test configuration; the subject; the form; the input
// checks of OK; and no secret in the report.

#include "DesktopTestSupport.h"
#include "SupportRequestDlg.h"
#include "VekFilePath.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QSysInfo>
#include <QThread>
#include <QWidget>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

const char* const kMailbox = "support@halvane.test";

// The dialog builds its report while it is constructed, so a test sets up configuration and
// commands first and then calls Report(). Calling it again after a change gives a fresh report,
// which lets one test look at several states.
class SystemReport : public ::testing::Test {
protected:
    void SetUp() override {
        const char* const outputs[][2] = {{"df", "DF-OUT"},       {"id", "uid=7(mia)"},
                                          {"ip", "IP-OUT"},       {"ps", "PS-OUT"},
                                          {"lscpu", "CPU-OUT"},   {"lsof", "LSOF-OUT"}};
        for (const auto& command : outputs)
            _commands.Set(command[0], std::string("echo '") + command[1] + "'");
        // A cast to a reference needs an existing object, so the address is written into the
        // defaults that the configuration holds, not into a copy. It has to be there before a
        // dialog is built.
        const_cast<ConfigXml&>(_config.Config().GetXmlDefaults())
            .CommonConfig.XmppServer.ResetMailbox = kMailbox;
    }

    QString Report() {
        // No event loop is run between construction and reading, so the report must be complete
        // when the constructor returns. The text is returned by value and outlives the dialog.
        SupportRequestDlg dialog(&_parent, QString());
        return dialog.ui_reportTextBrowser->toPlainText();
    }

    // The texts appear in this order (each after the end of the previous one).
    static void ExpectInOrder(const QString& report, const QStringList& texts) {
        // The search goes on behind the previous match, so neighbouring texts cannot share a
        // character. For example, the text that ends the build line uses up its line break, and
        // "\nProcessor Type: " then needs another one after it.
        int from = 0;
        for (const QString& text : texts) {
            const int at = report.indexOf(text, from);
            // ASSERT_GE leaves only this helper, so the calling test carries on after a missing
            // text.
            ASSERT_GE(at, 0) << "missing after offset " << from << ": " << text.toStdString()
                             << "\n--- report:\n"
                             << report.toStdString();
            from = at + text.size();
        }
    }

    DesktopTestConfig _config{1, 1};
    ReportCommandStubs _commands;
    QWidget _parent;
};

TEST_F(SystemReport, SectionsComeInOrderWithTheLinuxSources) {
    ASSERT_TRUE(_config.Config().SetScreenName(VekUtf8String("mia")));
    ASSERT_TRUE(_config.Config().SetLocation(VekUtf8String("Den")));
    ASSERT_TRUE(_config.Config().SetPhotoFileSharingType(ConfigManager::FileSharing_DefaultFolder));
    ASSERT_TRUE(_config.Config().SetLastNatScanStatus(static_cast<ConfigManager::NatScanStatus>(2)));
    ASSERT_TRUE(_config.Config().SetNatCategory(0x1011));
    ASSERT_TRUE(_config.Config().SetNatHairpin(true));
    ASSERT_TRUE(_config.Config().SetLocalIp(htonl(0xC0A80107)));
    ASSERT_TRUE(_config.Config().SetArpAddr("00:11:22:33:44:55"));
    // Switched on, but no proxy was ever set up.
    ASSERT_TRUE(_config.Config().SetNetworkProxyEnabled(true));

    const QString report = Report();
    // The rule brings a line break at both ends, so the "\n" ahead of "Application Build Number"
    // adds an empty line below the heading.
    const QString rule = QStringLiteral("\n===============================================\n");
    EXPECT_TRUE(report.startsWith(rule + "The information below is needed by Technical Support" +
                                  rule + "\nApplication Build Number: 1810 (built "))
        << report.toStdString();
    ExpectInOrder(report,
                  {"Application folder: ", "Disk availability:\nDF-OUT\n",
                   "iTunes Library Path: \n", "iPhoto Library Path: ", "AIR not found!\n",
                   "Screen Name: mia\n", "Host name: ", "Location Name: Den\n",
                   // id's own line break ends the line.
                   "User Name and Group(s): uid=7(mia)\nOS Name: ", "\nOS Version: ",
                   " (build: " + QSysInfo::kernelVersion() + ")\n",
                   "\nProcessor Type: " + QSysInfo::currentCpuArchitecture() + "\n",
                   "Music Sharing: Illegal value 4294967295\n",
                   "Photo Sharing:  Sharing by folder, with no shared folders set!!!\n",
                   "Network Scan Status: TCP Error\n", "Network Type: 0x1011 (hairpin = true)\n",
                   "Network Local: 192.168.1.7\n", "NIC Addr: 00:11:22:33:44:55\n",
                   "Proxy ERROR: Enabled and not configured proxy (type = 0)\n", "IP-OUT\n",
                   "PS-OUT\n", "CPU-OUT\n", "LSOF-OUT\n"});
}

TEST_F(SystemReport, CommandOutcomesNameTheCommandThatRan) {
    // Output cut at the first NUL byte.
    _commands.Set("ps", "printf 'PS-HEAD\\000PS-TAIL'");
    // ":" is the shell command that succeeds and prints nothing, which separates an empty output
    // from a command that cannot be run, like ip after its removal.
    _commands.Set("id", ":");
    _commands.Remove("ip");
    _commands.Set("lsof", ":");
    QString report = Report();
    ExpectInOrder(report, {"User Name and Group(s): \n\nERROR: user name query empty output!\nOS Name: ",
                           "ip -brief address failed\n", "PS-HEAD\n", "CPU-OUT\n",
                           "\n\nERROR:lsof empty output!\n\n"});
    EXPECT_FALSE(report.contains("PS-TAIL"));

    // A command that outlives its limit is abandoned; without lscpu no lsof runs.
    _commands.Set("df", "exec /bin/sleep 60");
    _commands.Set("ip", ":");
    _commands.Set("ps", ":");
    _commands.Remove("lscpu");
    // lsof gets a visible output again, so that its absence below means it did not run, not that
    // it printed nothing.
    _commands.Set("lsof", "echo LSOF-OUT");
    report = Report();
    ExpectInOrder(report, {"Disk availability:\n'df' failed\niTunes Library Path: ",
                           "\n\nERROR: ip -brief address empty output!\n",
                           "\n\nERROR: ps -eo pid,user,comm empty output!\n\n", "lscpu failed\n"});
    EXPECT_TRUE(report.endsWith("lscpu failed\n")) << report.toStdString();
    EXPECT_FALSE(report.contains("LSOF-OUT"));
}

TEST(SystemReportMediaType, SharingLines) {
    const std::vector<VekFilePath> none;
    const std::vector<VekFilePath> two = {VekFilePath("/home/mia/Music"),
                                          VekFilePath("/srv/Musik älter")};
    // The type is a plain int so that values outside the named ones can be listed. As a 32-bit
    // unsigned number -1 reads 4294967295. In these cases the folders show up just for type 0:
    // with none the line complains, with two it lists them, while type 1 with the same two says
    // "iTunes".
    struct Case {
        int type;
        const std::vector<VekFilePath>* folders;
        const char* expected;
    } cases[] = {
        {-1, &two, "Kind: Illegal value 4294967295\n"},
        {10, &none, "Kind: Illegal value 10\n"},
        {0, &none, "Kind:  Sharing by folder, with no shared folders set!!!\n"},
        {0, &two, "Kind: sharing folder(s):\n     /home/mia/Music\n     /srv/Musik älter\n"},
        {1, &two, "Kind: iTunes\n"},
        {4, &none, "Kind: No sharing\n"},
        {5, &none, "Kind: Only 'My Pictures'\n"},
        {9, &none, "Kind: iPhoto 8 or later\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatMediaType("Kind", static_cast<ConfigManager::FileSharingType>(c.type),
                                  *c.folders)
                      .toStdString(),
                  c.expected)
            << c.type;
}

TEST_F(SystemReport, ProxyLinesNeverHoldThePassword) {
    EXPECT_TRUE(Report().contains("NIC Addr: \nNo proxy enabled\nIP-OUT\n"));
    _config.UseProxy(ProxyConfig::SOCKS5, 1080, "mia", "pr0xyPass");
    QString report = Report();
    EXPECT_TRUE(report.contains("SOCKS Proxy enabled with host 127.0.0.1:1080 (127.0.0.1:1080) "
                                "and proxy account/password are set\n"))
        << report.toStdString();
    EXPECT_FALSE(report.contains("pr0xyPass"));
    _config.UseProxy(ProxyConfig::WEB, 3128, "", "");
    // The password is emptied explicitly too, so that nothing of the SOCKS case is left for the
    // line that reports no account.
    ASSERT_TRUE(_config.Config().SetNetworkProxyPassword(VekUtf8String("")));
    report = Report();
    EXPECT_TRUE(report.contains("WebProxy enabled with HTTP host 127.0.0.1:3128 (127.0.0.1:3128), "
                                "HTTPS host 127.0.0.1:3128 (127.0.0.1:3128) and no proxy account "
                                "is set\n"))
        << report.toStdString();
}

TEST_F(SystemReport, SubjectFollowsScreenAndComputerName) {
    struct Case {
        const char* screenName;
        const char* location;
        const char* subject;
    } cases[] = {
        {"", "Den", "Support Request"},
        {"mia", "", "Support Request from mia"},
        {"mia", "Den", "Support Request from mia's Den computer"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(_config.Config().SetScreenName(VekUtf8String(c.screenName)));
        ASSERT_TRUE(_config.Config().SetLocation(VekUtf8String(c.location)));
        SupportRequestDlg dialog(&_parent, QString());
        EXPECT_EQ(dialog.ui_subjectLineEdit->text().toStdString(), c.subject);
    }
}

TEST_F(SystemReport, TheForm) {
    SupportRequestDlg dialog(&_parent, QString());
    EXPECT_EQ(dialog.windowTitle(), "Halvane Media - Support Request");
    // Every text of the form shows whole at the size it opens with.
    EXPECT_EQ(ClippedTexts(&dialog), std::vector<std::string>{});
    // isHidden() is true for a widget hidden by the code itself, not for one that is merely off
    // screen because its window is, so it works without the dialog being on screen.
    EXPECT_TRUE(dialog.ui_dbCheckBox->isHidden());
    EXPECT_TRUE(dialog.ui_WinampLibCheckBox->isHidden());
    EXPECT_FALSE(dialog.ui_iTuneLibCheckBox->isHidden());
    EXPECT_TRUE(dialog.ui_logCheckBox->isChecked());
    EXPECT_FALSE(dialog.ui_iTuneLibCheckBox->isChecked());
    EXPECT_EQ(dialog.ui_toLineEdit->text(), kMailbox);
    EXPECT_TRUE(dialog.ui_toLineEdit->isReadOnly());
    EXPECT_TRUE(dialog.ui_reportTextBrowser->isReadOnly());
    EXPECT_TRUE(dialog.ui_bodyLineEdit->tabChangesFocus());
}

TEST_F(SystemReport, OkRefusesInputThatSupportCannotAnswer) {
    const QString noAddress =
        QStringLiteral("No email address provided.\nTechnical Support will not be able to respond");
    const QString badAddress = QStringLiteral(
        "This is not a valid email address.\nTechnical Support will not be able to respond");
    const QString noDescription = QStringLiteral("Please provide a description of the problem");
    // Each case has one fault, so the warning cannot come from another check. The last one also
    // shows that blanks around an address are accepted and that a description of blanks and line
    // breaks counts as empty.
    struct Case {
        const char* from;
        const char* description;
        QString warning;
    } cases[] = {
        {"", "It breaks", noAddress},
        {"   ", "It breaks", noAddress},
        {"mia@halvane.t", "It breaks", badAddress},
        {"mia+support@halvane.test", "It breaks", badAddress},
        {"mia@halvane.test extra", "It breaks", badAddress},
        {" mia@halvane.test ", " \n\t ", noDescription},
    };
    for (const Case& c : cases) {
        // The scripted box answers Ok and records the request, so no real message box waits for a
        // user.
        ScriptedMessageBoxes boxes(QMessageBox::Ok);
        SupportRequestDlg dialog(&_parent, QString());
        dialog.ui_fromLineEdit->setText(QString::fromUtf8(c.from));
        dialog.ui_bodyLineEdit->setPlainText(QString::fromUtf8(c.description));
        dialog.ui_buttonBox->button(QDialogButtonBox::Ok)->click();
        ASSERT_EQ(boxes.Requests().size(), 1) << c.from;
        EXPECT_EQ(boxes.Requests()[0].kind, MessageKind::Warning);
        EXPECT_EQ(boxes.Requests()[0].title, "Halvane Media");
        EXPECT_EQ(boxes.Requests()[0].text, c.warning) << c.from;
        // 0 is QDialog::Rejected and also the result before any answer, so OK did not accept the
        // dialog.
        EXPECT_EQ(dialog.result(), 0) << c.from;
        EXPECT_EQ(dialog.ui_fromLineEdit->text(), QString::fromUtf8(c.from));
    }
}

TEST_F(SystemReport, NoSecretReachesTheReport) {
    std::string error;
    ASSERT_TRUE(_config.Session().StartSecretService(error)) << error;
    ASSERT_TRUE(_config.Config().SetPassword(VekUtf8String("acc0untPass")));
    ASSERT_TRUE(_config.Config().SetPasswordResetMailPassword(VekUtf8String("ma1lSecret")));
    _config.UseProxy(ProxyConfig::SOCKS5, 1080, "mia", "pr0xyPass");
    // The real process list, while a process holds a password on its command line.
    _commands.Remove("ps");
    _commands.AppendToPath("/usr/bin:/bin");
    TempFolder folder("halvane-report-secret");
    ServiceProcess holder;
    // Python hands the arguments after the -c code to the program, which ignores them; they just
    // stay visible in the process's command line. The sleep keeps it alive while the report is
    // made.
    ASSERT_TRUE(holder.Start({"/usr/bin/python3", "-c", "import time; time.sleep(300)", "-p",
                              "s3cretXYZ"},
                             folder.File("holder.log"), error))
        << error;
    // Until the holder runs its own program with the password in its arguments.
    const QString cmdline = QStringLiteral("/proc/%1/cmdline").arg(holder.Pid());
    // Up to 1000 waits of 10 ms give the process about 10 seconds. Running out ends the loop
    // silently, so the condition is asserted once more behind it.
    for (int i = 0; i < 1000; ++i) {
        if (ReadTextFile(cmdline.toStdString()).find("s3cretXYZ") != std::string::npos)
            break;
        QThread::msleep(10);
    }
    ASSERT_NE(ReadTextFile(cmdline.toStdString()).find("s3cretXYZ"), std::string::npos);
    const pid_t pid = holder.Pid();
    const QString report = Report();
    holder.Stop();
    // The holder must be listed with its pid, a user and its bare name up to the line break.
    // Without this the missing secret would prove nothing, since the process might not have been
    // in the list.
    EXPECT_TRUE(report.contains(QRegularExpression(
        QStringLiteral("\\n *%1 +\\S+ +python3\\n").arg(pid))))
        << report.toStdString();
    for (const char* secret : {"s3cretXYZ", "acc0untPass", "ma1lSecret", "pr0xyPass"})
        EXPECT_FALSE(report.contains(QLatin1String(secret))) << secret;
}

}  // namespace
