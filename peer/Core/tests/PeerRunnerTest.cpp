// peer-runner as a program: it starts the engine from its command line, says
// when the engine has started, and stops cleanly (exit status 0) on SIGTERM,
// also while the engine is still waiting for the network. The session is a
// private one; on a network of its own (root) the services' side offers the
// stand-in connection server and stund, and the keyring keeps the password.

#include "LoopbackSockets.h"
#include "RunnerFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <thread>

namespace {

using namespace enginetest;

// Everything the runner's log folder holds, as one text.
std::string runnerLogs(DesktopSession& session) {
    const std::string folder = session.Home() + "/.local/state/HalvaneMedia";
    std::string all;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0)
                all += ReadTextFile(folder + "/" + name);
        }
        closedir(dir);
    }
    return all;
}

class PeerRunner : public RunnerFixture {};

TEST_F(PeerRunner, StartsTheEngineAndStopsCleanlyOnSigterm) {
    CommonSection common;
    startLoopbackServices(common);
    start(common.Xml(), "", "");
    ASSERT_TRUE(WaitForText([this] { return output(); }, "peer-runner: engine started"))
        << output();
    EXPECT_EQ(stop(), 0) << output();
    EXPECT_NE(output().find("peer-runner: engine stopped"), std::string::npos) << output();
    EXPECT_NE(output().find("peer-runner: clean stop"), std::string::npos);
    EXPECT_NE(runnerLogs(_session).find("Screen Name: alice   -  Location: Den"),
              std::string::npos);
}

class PeerRunnerNamespace : public RunnerFixture {
protected:
    void SetUp() override {
        if (!_net.SkipReason().empty())
            GTEST_SKIP() << _net.SkipReason();
        ASSERT_TRUE(_net.SetupError().empty()) << _net.SetupError();
    }
    EngineNetwork _net;
};

TEST_F(PeerRunnerNamespace, SigtermWhileOfflineEndsTheWaitAndExitsZero) {
    CommonSection common;
    common.serverName = "10.78.0.2";  // no route on the engine's side
    start(common.Xml(), _net.EngineSide(), "");
    ASSERT_TRUE(WaitForText([this] { return runnerLogs(_session); },
                            "None of the available network interface(s) can reach"))
        << output();
    // The engine now waits 10 s before it tries again; the stop does not wait for that.
    EXPECT_EQ(stop(), 0) << output();
    EXPECT_EQ(output().find("peer-runner: engine started"), std::string::npos);
    EXPECT_NE(output().find("peer-runner: clean stop"), std::string::npos) << output();
}

TEST_F(PeerRunnerNamespace, StartsWithTheAccountAgainstStundAndStopsCleanly) {
    std::string error;
    ASSERT_TRUE(_session.StartSecretService(error)) << error;
    if (!_net.StartServices(_folder.File("stund.log"), error))
        GTEST_SKIP() << error;
    const std::string password = "alice-pw1";
    start(_net.Common().Xml(), _net.EngineSide(), password);
    ASSERT_TRUE(WaitForText([this] { return output(); }, "peer-runner: engine started"))
        << output() << runnerLogs(_session);
    EXPECT_EQ(stop(), 0) << output();
    const std::string logs = runnerLogs(_session);
    EXPECT_NE(logs.find("Network settings updated: NAT category detected: 4113"),
              std::string::npos);
    EXPECT_EQ(logs.find(password), std::string::npos);
    EXPECT_EQ(output().find(password), std::string::npos);
}

}  // namespace
