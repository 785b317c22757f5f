#pragma once
// What the tests of peer-runner as a program share: a private session, a
// folder for the configuration file and the program's output, the program
// started with the account on its command line (the password on standard
// input), its stop by SIGTERM, and the services on 127.0.0.1 its engine needs
// to start. PEER_RUNNER names the program, below the build tree.

#include "EngineTestSupport.h"
#include "ScriptedStunServer.h"
#include "TestTree.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace enginetest {

class RunnerFixture : public ::testing::Test {
protected:
    // The runner's configuration: the common section as given, and a client
    // section whose trusted-CA file is `caFile` as the configuration names it
    // (empty: a file that does not exist, for runs that make no TLS connection).
    struct Run {
        std::string commonXml;
        std::string netns;     // the network namespace to run in; empty: this one
        std::string password;  // on standard input when not empty
        std::string caFile;
        std::vector<std::string> arguments;  // before the account's
    };

    // Starts peer-runner as the user alice at "Den".
    void start(const Run& run) {
        const std::string config = _folder.File("config.xml");
        const std::string caFile = run.caFile.empty() ? _folder.File("no-ca.pem") : run.caFile;
        ASSERT_TRUE(WriteTextFile(config, ConfigDocument(run.commonXml + ClientSection(caFile))));
        std::vector<std::string> argv;
        if (!run.netns.empty())
            argv = {"ip", "netns", "exec", run.netns};
        argv.push_back(BuildTreePath(PEER_RUNNER));
        argv.insert(argv.end(), run.arguments.begin(), run.arguments.end());
        argv.insert(argv.end(), {"-n", "alice", "-l", "Den", "-f", config});
        if (!run.password.empty())
            argv.insert(argv.end(), {"-p", "-"});
        std::string error;
        ASSERT_TRUE(_runner.Start(argv, _output, error, run.password)) << error;
    }
    void start(const std::string& commonXml, const std::string& netns, const std::string& password) {
        start(Run{commonXml, netns, password, "", {}});
    }

    // A STUN server pair and a connection server that accepts, both on
    // 127.0.0.1 for the rest of the test, and the common section naming them:
    // what the engine needs to start on this computer.
    void startLoopbackServices(CommonSection& common) {
        _stun = std::make_unique<ScriptedStunServer>();
        ASSERT_TRUE(_stun->Valid()) << _stun->Error();
        _server = std::make_unique<ReachableServer>();
        common.tcpPort = _server->Port();
        common.stunPort1 = _stun->Port1();
        common.stunPort2 = _stun->Port2();
    }

    std::string output() const { return ReadTextFile(_output); }

    // SIGTERM; the exit status of a clean stop, or -1 when it did not exit by itself.
    int stop() {
        const int status = _runner.Stop(kHangMilliSeconds);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    DesktopSession _session;
    TempFolder _folder{"halvane-runner"};
    std::string _output = _folder.File("runner.out");
    // Made by startLoopbackServices; declared before the runner so that they
    // outlive it when a test ends without its stop.
    std::unique_ptr<ScriptedStunServer> _stun;
    std::unique_ptr<ReachableServer> _server;
    ServiceProcess _runner;
};

}  // namespace enginetest
