#pragma once
// The test's end of one peer process (integration-peer) and its control line.

#include "ControlLine.h"
#include "LoopbackSockets.h"
#include "ServiceProcess.h"
#include "ThreadSyncHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>
#include "TestTree.h"

// A peer's answer may wait for a conversion or a whole catalogue (ASan
// builds on a loaded machine): a bound on broken runs, not a measure.
constexpr int kReplyLimitMilliSeconds = 300000;
constexpr char kPeerTimeLimit[] = "840";

// One peer process and its control line.
class PeerHandle {
public:
    PeerHandle(const std::string& role, const std::string& home) : _role(role), _home(home) {}
    ~PeerHandle() {
        _control.Close();
        if (_process.IsRunning()) {
            EXPECT_TRUE(WaitUntil([&] { return !_process.IsRunning(); }, std::chrono::seconds(60)));
        }
        _process.Stop();
    }

    bool Running() { return _process.IsRunning(); }

    void Start(const std::string& log) {
        LoopbackListener listener;
        std::string error;
        ASSERT_TRUE(_process.Start({"timeout", kPeerTimeLimit, BuildTreePath(INTEGRATION_PEER), _role,
                                    std::to_string(listener.Port()), _home},
                                   log, error))
            << error;
        // Starting a sanitizer build takes a second of the processor; on a
        // loaded machine that can be minutes of the clock. A peer that ends
        // instead is seen at once.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyLimitMilliSeconds);
        int fd = -1;
        bool running = true;
        while (fd < 0 && (running = _process.IsRunning()) && std::chrono::steady_clock::now() < deadline)
            fd = listener.Accept(1000);
        ASSERT_GE(fd, 0) << _role << (running ? " never called back" : " ended before calling back");
        _control.Adopt(fd);
    }

    // The answer's words after "OK"; a "FAIL" fails the test.
    std::vector<std::string> Ask(const std::string& command) {
        std::string line;
        EXPECT_TRUE(_control.Write(command));
        EXPECT_TRUE(_control.Read(line, kReplyLimitMilliSeconds)) << _role << ": no answer to " << command;
        std::vector<std::string> words = SplitWords(line);
        EXPECT_TRUE(!words.empty() && words[0] == "OK") << _role << ": " << command << " -> " << line;
        if (!words.empty())
            words.erase(words.begin());
        return words;
    }
    long Number(const std::string& command, size_t index = 0) {
        const std::vector<std::string> words = Ask(command);
        return index < words.size() ? std::stol(words[index]) : -1;
    }

    // Stops the peer: all its threads ended, nothing leaked, no broken
    // expectation traced.
    void Stop() {
        const std::vector<std::string> words = Ask("stop");
        ASSERT_EQ(words.size(), 3u);
        EXPECT_EQ(words[0], "1") << _role << ": threads left running";
        EXPECT_EQ(words[1], "0") << _role << ": broken expectations were traced";
        EXPECT_EQ(words[2], "0") << _role << ": memory leaked";
    }

private:
    const std::string _role, _home;
    ServiceProcess _process;
    ControlLine _control;
};
