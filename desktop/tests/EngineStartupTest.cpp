// The engine as the desktop program starts it: the program's start-up object
// and the desktop's engine bridge (PeerInterface), with the real engine, not
// the stand-in. Signed in with a shared music folder, the engine scans it
// (the serving side exists) and answers on its web API (the client side's
// local servers exist); the bridge then reads the running engine's cache.

#include "AccountManager.h"
#include "DesktopSession.h"
#include "EngineTestSupport.h"
#include "LoopbackSockets.h"
#include "MusicFixtures.h"
#include "PeerEngineStartup.h"
#include "PeerInterface.h"
#include "StatsRecords.h"
#include "ServiceProcess.h"
#include "UserPreferencesPList.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace enginetest;

// The web API's status document, or what the exchange gave instead.
std::string StatusDocument(uint16_t port) {
    return ExchangeWith("127.0.0.1", port,
                        "GET /Status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nConnection: close\r\n\r\n");
}

// Polls until `done` holds; false after the hang limit.
bool PollUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMilliSeconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

class EngineStartup : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_session.Valid());
        ASSERT_TRUE(_folder.Valid());
        AccountManager::_sInstance = &_account;
    }
    void TearDown() override { AccountManager::_sInstance = nullptr; }

    // Starts the engine's process side as the program does, on a
    // configuration whose connection server is `server`.
    std::unique_ptr<PeerEngineStartup> Start(const ReachableServer& server) {
        CommonSection common;
        common.tcpPort = server.Port();
        const std::string path = _folder.File("config.xml");
        EXPECT_TRUE(WriteTextFile(path, ConfigDocument(common.Xml() + ClientSection(""))));
        const std::vector<const char*> argv{"tests/desktop-engine", "-f", path.c_str()};
        ConfigManager::StartupHooks hooks;
        hooks.createPreferenceStore = [] { return std::make_unique<UserPreferencesPList>(); };
        return std::make_unique<PeerEngineStartup>(static_cast<int>(argv.size()), argv.data(), &hooks);
    }

    DesktopSession _session;
    AccountManager _account;
    TempFolder _folder{"halvane-desktop-engine"};
};

TEST_F(EngineStartup, SharesAFolderAndOpensTheWebApi) {
    const std::string music = _folder.File("music");
    ASSERT_TRUE(RunTool({"mkdir", "-p", music}));
    const std::string wave = _folder.File("tone.wav");
    ASSERT_TRUE(MakeSine(wave, 44100, 2, "2"));
    ASSERT_TRUE(RunTool({"lame", "--quiet", "--tt", "Startup Song", "--ta", "Tester", wave,
                         music + "/startup.mp3"}));

    ReachableServer server;
    std::unique_ptr<PeerEngineStartup> engine = Start(server);
    // No trusted CA file: the TLS context fails (Initialized() is false),
    // which only the friends' links need; TheConfig exists all the same.
    ASSERT_NE(TheConfig, nullptr);
    ASSERT_TRUE(TheConfig->SetScreenName(VekUtf8String("desktopuser")));
    ASSERT_TRUE(TheConfig->SetLocation(VekUtf8String("desk")));
    ASSERT_TRUE(TheConfig->SetMusicFileSharingType(ConfigManager::FileSharing_MusicFolders));
    ASSERT_TRUE(TheConfig->SetMusicServerSharedFolders({VekFilePath(music.c_str())}));
    // The proxy switch leaves the NAT tests out; the server is reachable.
    ASSERT_TRUE(TheConfig->SetNetworkProxyEnabled(true));

    // The bridge registers the desktop's own callback when it is made; the
    // test's replaces it for the run.
    PeerInterface* bridge = PeerInterface::GetInstance();
    RecordingCallback callback;
    PeerSetCallback(&callback);
    ASSERT_TRUE(bridge->StartPeer());
    ASSERT_TRUE(callback.WaitForStarted(1)) << "the engine did not start";

    // The web API on the port the engine obtained (8087, or another one
    // when a program of the machine holds that).
    uint16_t port = 0;
    std::string status;
    const bool scanned = PollUntil([&] {
        port = static_cast<uint16_t>(TheConfig->GetHttpPort());
        if (port == 0)
            return false;
        status = StatusDocument(port);
        // 6: the serving side's scan found files.
        return status.find("<scan status=\"6\"") != std::string::npos;
    });
    EXPECT_TRUE(scanned) << "port " << port << ": " << status;
    EXPECT_NE(status.find("HTTP/1.1 200"), std::string::npos) << status;

    // The bridge reads the running engine's catalogue cache.
    std::vector<PeerItem> peers;
    EXPECT_TRUE(bridge->GetOnlinePeerList(peers));

    EXPECT_TRUE(bridge->StopPeer(false));
    EXPECT_EQ(callback.StoppedCount(), 1);
    PeerSetCallback(nullptr);
    engine.reset();
    EXPECT_EQ(TheConfig, nullptr);
    // Nothing listens any more.
    const int fd = ConnectLoopback(port);
    EXPECT_EQ(fd, -1);
    if (fd >= 0)
        close(fd);
}

}  // namespace
