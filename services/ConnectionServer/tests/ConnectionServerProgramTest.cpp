// The program `connection-server` as a user runs it.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include "Accounts.h"
#include "ServiceProcess.h"
#include "TlsTestSupport.h"
#include "TestTree.h"

namespace {

// Runs the built program as a child process, with fresh certificates and an account file for each
// test. The account is made by the program's own add-account command, so every test also depends
// on that command working.
class ConnectionServerProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_folder.Valid());
        std::string error;
        ASSERT_TRUE(_pki.Create(_folder.Path(), error)) << error;
        // The program refuses to start with a key file that others may read; one test below
        // loosens the mode again on purpose.
        ASSERT_EQ(::chmod(_pki.serverKey.c_str(), 0600), 0);
        // The password goes in through standard input, ended by a newline, and so never appears
        // among the arguments.
        ASSERT_EQ(RunProgram({BuildTreePath(CONNECTION_SERVER_PROGRAM), "add-account", "alice", "--accounts",
                              _folder.File("accounts")},
                             "alice-program-pw\n"),
                  0);
    }

    std::vector<std::string> ServerCommand(uint16_t port) const {
        return {BuildTreePath(CONNECTION_SERVER_PROGRAM), "--listen", "127.0.0.1:" + std::to_string(port),
                "--cert",  _pki.serverCertificate, "--key", _pki.serverKey,
                "--accounts", _folder.File("accounts")};
    }

    // The command is built in a callback because the port is known only once StartListening
    // supplies it. The result is also returned, so that a test can stop at once with an assertion.
    bool StartServer(ServiceProcess& server) {
        std::string error;
        bool started = server.StartListening(
            [this](uint16_t port, std::string&) { return ServerCommand(port); },
            _folder.File("server.log"), error);
        EXPECT_TRUE(started) << error;
        return started;
    }

    // Returns the exit code of the openssl client, 0 when the handshake succeeded. The verify
    // options turn a wrong chain or host name into a failure, and the empty input lets the client
    // end by itself.
    int Handshake(uint16_t port, const std::vector<std::string>& extra) {
        std::vector<std::string> argv = {"openssl", "s_client", "-connect",
                                         "127.0.0.1:" + std::to_string(port), "-CAfile",
                                         _pki.caCertificate, "-verify_return_error",
                                         "-verify_hostname", TestPki::kServerName};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return RunProgram(argv, "");
    }

    TempFolder _folder{"halvane-connection-server-program"};
    TestPki _pki;
};

TEST_F(ConnectionServerProgramTest, AccountFileHoldsASaltedHashOnly) {
    const std::string text = ReadTextFile(_folder.File("accounts"));
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(text.rfind("alice pbkdf2-sha256 ", 0), 0u);
    EXPECT_EQ(text.find("alice-program-pw"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(_folder.File("accounts").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    Accounts accounts;
    std::string error;
    ASSERT_TRUE(accounts.Load(_folder.File("accounts"), error)) << error;
    EXPECT_TRUE(accounts.Check("alice", "alice-program-pw"));
    // One character short, to show that the whole password counts; the next line asks for a name
    // that has no account.
    EXPECT_FALSE(accounts.Check("alice", "alice-program-p"));
    EXPECT_FALSE(accounts.Check("bob", "alice-program-pw"));
    // A space separates the fields of an account line, so a name holding one has to be refused.
    EXPECT_NE(RunProgram({BuildTreePath(CONNECTION_SERVER_PROGRAM), "add-account", "has space", "--accounts",
                          _folder.File("accounts")},
                         "pw\n"),
              0);
}

TEST_F(ConnectionServerProgramTest, HandshakesWithTls12OrLaterOnlyAndStopsOnSigterm) {
    ServiceProcess server;
    ASSERT_TRUE(StartServer(server));
    EXPECT_EQ(Handshake(server.Port(), {}), 0);
    // The low security level lets the client offer TLS 1.1 at all, so that
    // the refusal is the server's.
    EXPECT_NE(Handshake(server.Port(), {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"}), 0);
    // A program killed by the signal would not count as exited; it has to handle SIGTERM itself
    // and return 0.
    const int status = server.Stop(ServiceProcess::kCleanExitMilliSeconds);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ConnectionServerProgramTest, RefusesAKeyFileOthersMayRead) {
    // Mode 0644 leaves 044 in the group and other bits, which is enough for the refusal.
    ASSERT_EQ(::chmod(_pki.serverKey.c_str(), 0644), 0);
    std::string output;
    // The program must end by itself with code 1, since RunProgram waits for it; the text is the
    // one MakeServerTlsContext reports.
    EXPECT_EQ(RunProgram(ServerCommand(FreeLoopbackPort()), "", &output), 1);
    EXPECT_NE(output.find("may be read by its group or others"), std::string::npos) << output;
}

}  // namespace
