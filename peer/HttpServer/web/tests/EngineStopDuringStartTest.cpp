// A stop that reaches the engine while it is still starting, with the
// program's own members (the serving side over a music folder, the client
// side and its web API on 127.0.0.1 while a browser keeps asking it for
// pages): the run ends in order wherever the start was, nothing waits for
// ever and no internal expectation fails.

#include "EngineTestSupport.h"
#include "HttpClientLocalServers.h"
#include "HttpTestSupport.h"
#include "PeerGlobals.h"
#include "ServerProcessor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

namespace {

using namespace enginetest;

// A port nobody listens on now, for the web API to take.
uint16_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// Asks the web API for its pages, one connection after the other, until it goes.
class BusyBrowser {
public:
    explicit BusyBrowser(uint16_t port)
        : _thread([this, port] {
              while (!_stop) {
                  const std::string answer = httptest::Exchange(
                      port, "GET /Browse HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 2000);
                  if (answer == "(no connection)")
                      std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          }) {}
    ~BusyBrowser() {
        _stop = true;
        _thread.join();
    }
    BusyBrowser(const BusyBrowser&) = delete;
    BusyBrowser& operator=(const BusyBrowser&) = delete;

private:
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

class EngineStopDuringStart : public ::testing::Test {
protected:
    void SetUp() override {
        CommonSection common;
        common.tcpPort = _server.Port();
        _setup.Init(common.Xml() + ClientSection(_setup.Folder().File("absent-ca.pem")));
        ASSERT_NE(TheConfig, nullptr) << _setup.Error();
        _setup.SetAccount("alice", "Den");
        _setup.SetProxySwitch(true);
        ASSERT_TRUE(TheConfig->SetMusicFileSharingType(ConfigManager::FileSharing_MusicFolders));
        ASSERT_TRUE(TheConfig->SetEmulateWindowsMediaConnect(false));
        ASSERT_TRUE(TheConfig->SetUPnPEnabled(false));
        _port = freeLoopbackPort();
        ASSERT_NE(_port, 0);
        // The process's first answer is the default port: taken here, so
        // that the engine asks for the test's own.
        TheConfig->GetHttpPort();
        ASSERT_TRUE(TheConfig->SetHttpPort(_port));
        PeerSetEngineMemberFactory(&_members);
    }
    void TearDown() override { PeerSetEngineMemberFactory(nullptr); }

    // PeerShutdown, which must return: a hang ends the test program, as
    // nothing else could end the run thread.
    void shutdownOrAbort() {
        auto done = std::async(std::launch::async, [] { PeerShutdown(); });
        if (done.wait_for(std::chrono::milliseconds(kHangMilliSeconds)) != std::future_status::ready) {
            ADD_FAILURE() << "PeerShutdown() hangs\n" << _capture.Dump();
            std::abort();
        }
    }

    TraceCapture _capture;
    ReachableServer _server;
    EngineSetup _setup;
    HttpClientLocalServers _servers;
    PeerEngineMembers _members{&ServerProcessor::Create, &_servers};
    RecordingCallback _callback;
    ScopedPeerCallback _registered{_callback};
    uint16_t _port = 0;
};

// Each point of the start the stop may meet, by the trace that begins it;
// each case also stops a second run at a fixed delay after its start, so
// that the points between these traces are met too.
TEST_F(EngineStopDuringStart, TheRunEndsInOrderWhereverTheStopMeetsTheStart) {
    struct Case {
        const char* after;  // the trace the stop waits for; none: at once
        int delayMilliSeconds;
    };
    const Case cases[] = {
        {nullptr, 0},
        {"Server Processor::Initialize() done", 5},
        {"ClientProcessorManager::Initialize() starts", 10},
        {"HttpAppServer::HttpAppServer() port=", 20},
        {"HttpServer listening on", 40},
        {"ClientProcessorManager::Initialize() done", 80},
        {"ClientProcessorManager started", 160},
        {">>>>>>> App processor started up <<<<<<", 320},
    };
    BusyBrowser browser(_port);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after ? c.after : "at once");
        for (bool byDelay : {false, true}) {
            _capture.Clear();
            const int started = _callback.StartedCount();
            const int stopped = _callback.StoppedCount();
            ASSERT_EQ(PeerStart(), 0);
            if (byDelay) {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMilliSeconds));
            } else if (c.after) {
                ASSERT_TRUE(WaitForTrace(_capture, c.after)) << _capture.Dump();
            }
            shutdownOrAbort();
            EXPECT_EQ(TheAppProcessor, nullptr);
            // A run that reported its start reports its end.
            EXPECT_GE(_callback.StoppedCount() - stopped, _callback.StartedCount() - started);
            EXPECT_FALSE(_capture.Contains("Assertion failure")) << _capture.Dump();
            // The web API is gone with the run.
            const int left = ConnectLoopback(_port);
            EXPECT_EQ(left, -1);
            if (left >= 0)
                ::close(left);
        }
    }
}

}  // namespace
