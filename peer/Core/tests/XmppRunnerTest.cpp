// peer-runner --sign-in against a prosody server on 127.0.0.1: it signs in
// with the configured account, the roster puts the friend in the buddy list,
// the engine starts after the login, and SIGTERM stops the engine and signs
// out with exit status 0.

#include "EngineTestSupport.h"
#include "ScriptedStunServer.h"
#include "XmppTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/wait.h>
#include <thread>
#include "TestTree.h"

namespace {

using namespace enginetest;

// `absolutePath` as the runner's configuration names it: relative to the
// runner's own folder, which is its resource folder.
std::string relativeToRunner(const std::string& absolutePath) {
    const std::string runner = BuildTreePath(PEER_RUNNER);
    const std::string folder = runner.substr(0, runner.rfind('/'));
    std::string up;
    for (char c : folder)
        if (c == '/')
            up += "../";
    return up + absolutePath.substr(1);
}

TEST(XmppRunner, SignsInFillsTheBuddyListStartsTheEngineAndStopsCleanly) {
    DesktopSession session;
    std::string error;
    ASSERT_TRUE(session.StartSecretService(error)) << error;
    XmppTestPki pki;
    ASSERT_TRUE(pki.Create(error)) << error;
    ProsodyServer prosody;
    ProsodyOptions options;
    options.certificate = pki.Cert("good");
    options.key = pki.Key("good");
    ASSERT_TRUE(prosody.Start(options, error)) << error;
    const std::string password = "runner-pw-7";
    ASSERT_TRUE(prosody.AddUser("alice", password, error)) << error;
    ASSERT_TRUE(prosody.AddUser("bob", "bob-pw-7", error)) << error;
    const std::string domain = kXmppTestDomain;
    ASSERT_TRUE(prosody.WriteRoster("alice", {{"bob@" + domain, "bob", "both", false, {"Music"}}}));

    ScriptedStunServer stun;
    ASSERT_TRUE(stun.Valid()) << stun.Error();
    ReachableServer server;
    CommonSection common;
    common.tcpPort = server.Port();
    common.stunPort1 = stun.Port1();
    common.stunPort2 = stun.Port2();
    std::string commonXml = common.Xml();
    commonXml.insert(commonXml.rfind("</CommonConfig>"),
                     "<XmppServer><Name>127.0.0.1</Name><Port>" + std::to_string(prosody.Port()) +
                         "</Port><Domain>" + domain + "</Domain></XmppServer>");
    TempFolder folder("halvane-runner");
    const std::string config = folder.File("config.xml");
    ASSERT_TRUE(WriteTextFile(config, ConfigDocument(commonXml + ClientSection(relativeToRunner(pki.CaFile())))));
    const std::string output = folder.File("runner.out");
    ServiceProcess runner;
    ASSERT_TRUE(runner.Start({BuildTreePath(PEER_RUNNER), "--sign-in", "-n", "alice", "-l", "Den", "-f", config,
                              "-p", "-"},
                             output, error, password))
        << error;
    auto read = [&] { return ReadTextFile(output); };
    ASSERT_TRUE(WaitForText(read, "peer-runner: buddies: bob")) << read() << prosody.Log();
    ASSERT_TRUE(WaitForText(read, "peer-runner: engine started")) << read();
    EXPECT_LT(read().find("peer-runner: signed in"), read().find("peer-runner: engine started"));
    const int status = runner.Stop(kHangMilliSeconds);
    ASSERT_TRUE(WIFEXITED(status)) << read();
    EXPECT_EQ(WEXITSTATUS(status), 0) << read();
    EXPECT_NE(read().find("peer-runner: engine stopped"), std::string::npos);
    EXPECT_NE(read().find("peer-runner: clean stop"), std::string::npos);
    EXPECT_EQ(read().find(password), std::string::npos);
}

}  // namespace
