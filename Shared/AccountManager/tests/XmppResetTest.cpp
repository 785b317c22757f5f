// The password-reset request: a mail to the configured mailbox over TLS on a
// python3-aiosmtpd server on 127.0.0.1 with AUTH, the mail account's password
// in the session's Secret Service (stored there with secret-tool), no XMPP
// connection; and the refusals that send nothing.

#include "AccountManagerGlooxImpl.h"
#include "Base64.h"
#include "ServiceProcess.h"
#include "TraceCapture.h"
#include "UserPreferencesPList.h"
#include "XmppTestServer.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <vector>
#include "TestTree.h"

namespace {

const char* const kMailbox = "reset@halvane.test";

class XmppReset : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(_pki.Create(error)) << error;
        _config = std::make_unique<XmppTestConfig>("127.0.0.1", 1, _pki.CaFile());
        ASSERT_TRUE(_config->Valid());
        ASSERT_TRUE(_config->Session().StartSecretService(error)) << error;
        ASSERT_TRUE(WriteTextFile(_folder.File("credentials"),
                                  std::string(kMailbox) + "\n" + _mailPassword + "\n"));
    }
    void StartMailServer(const std::string& mode) {
        std::string error;
        ASSERT_TRUE(StartTestMailServer(_mail, SourceTreePath(SMTP_TEST_SERVER), _pki, _folder, mode, error))
            << error;
    }
    // The reset mailbox on the mail server, STARTTLS, and its password stored
    // the way the desktop's own tool stores it.
    void ConfigureMailAccount(bool storePassword = true) {
        _config->SetResetMailbox("127.0.0.1", _mail.Port(), kMailbox);
        if (storePassword) {
            ASSERT_EQ(RunProgram({"secret-tool", "store", "--label=reset", "application",
                                  UserPreferencesPList::kServiceName, "account",
                                  "Password Reset Mail Password"},
                                 _mailPassword),
                      0);
        }
    }
    std::vector<std::string> Mails() {
        std::vector<std::string> mails;
        if (DIR* dir = opendir(_folder.File("mail").c_str())) {
            while (dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".eml") == 0)
                    mails.push_back(ReadTextFile(_folder.File("mail") + "/" + name));
            }
            closedir(dir);
        }
        return mails;
    }

    XmppTestPki _pki;
    TempFolder _folder{"halvane-reset"};
    std::unique_ptr<XmppTestConfig> _config;
    ServiceProcess _mail;
    std::string _mailPassword = "mail-" + RandomToken(12);
    RecordingCallbacks _reports;
};

TEST_F(XmppReset, TheRequestGoesToTheMailboxOverTlsWithoutAnXmppConnection) {
    StartMailServer("starttls");
    ConfigureMailAccount();
    TraceCapture trace;
    {
        AccountManagerGlooxImpl provider(_reports);
        provider.ResetPassword("mia");
        EXPECT_EQ(_reports.Events(), std::vector<std::string>{"Disconnected:8"});
    }
    const std::vector<std::string> mails = Mails();
    ASSERT_EQ(mails.size(), 1u);
    const std::string& mail = mails[0];
    EXPECT_NE(mail.find("X-Envelope-From: " + std::string(kMailbox)), std::string::npos) << mail;
    EXPECT_NE(mail.find("X-Envelope-To: " + std::string(kMailbox)), std::string::npos);
    EXPECT_NE(mail.find("X-Auth-User: " + std::string(kMailbox)), std::string::npos);
    EXPECT_NE(mail.find("Subject: PASSWORD REQUEST"), std::string::npos);
    EXPECT_NE(mail.find("JID: mia@" + std::string(kXmppTestDomain) + "\r\n"), std::string::npos);
    // Neither the password nor its AUTH LOGIN form reaches the log.
    std::string encoded;
    Base64::Encode(reinterpret_cast<const unsigned char*>(_mailPassword.data()),
                   _mailPassword.size(), encoded, false);
    const std::string log = trace.Dump();
    EXPECT_EQ(log.find(_mailPassword), std::string::npos);
    EXPECT_EQ(log.find(encoded), std::string::npos);
}

TEST_F(XmppReset, WithoutAMailAccountOrWithoutTlsNothingIsSent) {
    AccountManagerGlooxImpl provider(_reports);
    // Nothing configured at all.
    provider.ResetPassword("mia");
    StartMailServer("plain");
    // The mailbox without its password.
    ConfigureMailAccount(false);
    provider.ResetPassword("mia");
    // A server that offers no STARTTLS.
    ConfigureMailAccount();
    provider.ResetPassword("mia");
    EXPECT_EQ(_reports.Events(),
              (std::vector<std::string>{"Disconnected:9", "Disconnected:9", "Disconnected:9"}));
    EXPECT_TRUE(Mails().empty());
}

}  // namespace
