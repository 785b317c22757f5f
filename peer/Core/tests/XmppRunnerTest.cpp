// peer-runner --sign-in against a prosody server on 127.0.0.1: it signs in
// with the configured account, the roster puts the friend in the buddy list,
// the engine starts after the login, and SIGTERM stops the engine and signs
// out with exit status 0.

#include "RunnerFixture.h"
#include "XmppTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

class XmppRunner : public RunnerFixture {};

TEST_F(XmppRunner, SignsInFillsTheBuddyListStartsTheEngineAndStopsCleanly) {
    std::string error;
    ASSERT_TRUE(_session.StartSecretService(error)) << error;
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

    CommonSection common;
    startLoopbackServices(common);
    std::string commonXml = common.Xml();
    commonXml.insert(commonXml.rfind("</CommonConfig>"),
                     "<XmppServer><Name>127.0.0.1</Name><Port>" + std::to_string(prosody.Port()) +
                         "</Port><Domain>" + domain + "</Domain></XmppServer>");
    start({commonXml, "", password, relativeToRunner(pki.CaFile()), {"--sign-in"}});
    auto read = [this] { return output(); };
    ASSERT_TRUE(WaitForText(read, "peer-runner: buddies: bob")) << read() << prosody.Log();
    ASSERT_TRUE(WaitForText(read, "peer-runner: engine started")) << read();
    EXPECT_LT(read().find("peer-runner: signed in"), read().find("peer-runner: engine started"));
    EXPECT_EQ(stop(), 0) << read();
    EXPECT_NE(read().find("peer-runner: engine stopped"), std::string::npos);
    EXPECT_NE(read().find("peer-runner: clean stop"), std::string::npos);
    EXPECT_EQ(read().find(password), std::string::npos);
}

}  // namespace
