// Two peers in processes of their own, each running the engine's own side:
// alice's serving side registers at the connection-server stand-in (run
// here on 127.0.0.1) and shares one music folder; bob's client side lists
// his online friends there, and his catalogue and content caches reach her
// through the friend link its manager makes, which meets her through the
// stand-in. bob's catalogue reaches her revision and a file of more than
// 5 MB arrives byte for byte; when alice's process dies in the middle of a
// transfer, every read bob has pending ends with an error.

#include "Accounts.h"
#include "ConnectionServer.h"
#include "MusicFixtures.h"
#include "PeerHandle.h"
#include "TlsTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <iostream>

namespace {

constexpr auto kCatalogueLimit = std::chrono::seconds(300);
constexpr auto kLinkLimit = std::chrono::seconds(180);
constexpr off_t kFiveMegabytes = 5 * 1024 * 1024;

std::string PasswordOf(const std::string& name) { return name + "-engine-link-pw"; }

std::string Output(const std::vector<std::string>& argv) {
    std::string output;
    EXPECT_EQ(RunProgram(argv, "", &output), 0) << argv[0] << ": " << output;
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

std::string Sha256(const std::string& path) {
    const std::string line = Output({"sha256sum", path});
    return line.substr(0, line.find(' '));
}

// The shared song, made once: more than 5 MB of MP3 at 320 kbit/s.
class BigSong {
public:
    BigSong() {
        const std::string wav = _folder.File("tone.wav");
        EXPECT_TRUE(MakeSine(wav, 44100, 2, "140"));
        EXPECT_TRUE(RunTool({"mkdir", "-p", Folder()}));
        EXPECT_TRUE(RunTool({"lame", "--quiet", "-b", "320", wav, Path()}));
        unlink(wav.c_str());
        struct stat info {};
        EXPECT_EQ(stat(Path().c_str(), &info), 0);
        EXPECT_GT(info.st_size, kFiveMegabytes);
        _size = info.st_size;
    }
    std::string Folder() const { return _folder.File("Music"); }
    std::string Path() const { return _folder.File("Music/long.mp3"); }
    off_t Size() const { return _size; }

private:
    TempFolder _folder{"halvane-engine-link-media"};
    off_t _size = 0;
};

class EngineLink : public testing::Test {
protected:
    static void SetUpTestSuite() { _song = new BigSong(); }
    static void TearDownTestSuite() {
        delete _song;
        _song = nullptr;
    }

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(_pki.Create(_folder.Path(), error)) << error;
        Accounts accounts;
        for (const char* name : {"alice", "bob"})
            ASSERT_TRUE(accounts.Set(_folder.File("accounts"), name, PasswordOf(name), error)) << error;
        ServerOptions options =
            ServerOptions::Loopback(_pki.serverCertificate, _pki.serverKey, _folder.File("accounts"));
        options.transport = Transport();
        _server = std::make_unique<ConnectionServer>(options);
        ASSERT_TRUE(_server->Start(error)) << error;
        ASSERT_NO_FATAL_FAILURE(_alice.Start(_folder.File("alice.log")));
        ASSERT_NO_FATAL_FAILURE(_bob.Start(_folder.File("bob.log")));
    }

    // How the connection server has the two engines meet.
    virtual TransportChoice Transport() const { return TransportChoice::kUdp; }

    void TearDown() override {
        if (HasFailure()) {
            for (const char* log : {"alice.log", "bob.log"}) {
                const std::string text = ReadTextFile(_folder.File(log));
                std::cout << "---- " << log << " (end)\n"
                          << text.substr(text.size() > 8000 ? text.size() - 8000 : 0) << "\n";
            }
        }
    }

    std::string Engine(const std::string& name) const {
        return "engine " + std::to_string(_server->TcpPort()) + " " + std::to_string(_server->UdpPort()) + " " +
               _pki.caCertificate + " " + PasswordOf(name);
    }

    // alice shares the song and has imported it; bob's catalogue then
    // reaches her revision through his own list loop and catalogue passes.
    void Link() {
        _alice.Ask(Engine("alice"));
        _alice.Ask("share " + _song->Folder());
        std::vector<std::string> state;
        ASSERT_TRUE(WaitUntil(
            [&] {
                state = _alice.Ask("state");
                return state.size() == 3 && state[1] == "1";
            },
            kCatalogueLimit))
            << "alice never imported the song";
        ASSERT_TRUE(_server->WaitForRegistrations(1));
        _aliceRevision = state[0];
        _aliceDatabase = state[2];
        _songId = Output({"sqlite3", "-cmd", ".timeout 30000", _aliceDatabase,
                          "select Id from XFILES where RevisionDeleted is null and FileHandle like '%long.mp3'"});
        ASSERT_FALSE(_songId.empty());

        _bobDatabase = _bob.Ask(Engine("bob")).at(0);
        _bob.Ask("open");
        // alice's import may still add revisions: bob follows to her last.
        std::string revision;
        EXPECT_TRUE(WaitUntil(
            [&] {
                _aliceRevision = _alice.Ask("state").at(0);
                revision = _bob.Ask("state").at(0);
                return revision == _aliceRevision;
            },
            kCatalogueLimit))
            << "bob's catalogue stayed at revision " << revision << " of alice's " << _aliceRevision;
    }

    // bob fetches alice's song; it arrives whole over a live link, and both
    // engines stop cleanly.
    void FetchWhole() {
        ASSERT_NO_FATAL_FAILURE(Link());
        const std::string copy = _folder.File("fetched.mp3");
        const std::vector<std::string> fetched = _bob.Ask("fetch " + _songId + " " + copy);
        ASSERT_EQ(fetched.size(), 2u);
        EXPECT_EQ(fetched[0], std::to_string(_song->Size()));
        EXPECT_EQ(fetched[1], "0");
        EXPECT_EQ(Sha256(copy), Sha256(_song->Path()));
        // The friend link is the manager's, and alive.
        EXPECT_EQ(_bob.Ask("links").at(0), "1");
        EXPECT_EQ(_bob.Ask("alive").at(0), "1");
        ASSERT_NO_FATAL_FAILURE(_bob.Stop());
        ASSERT_NO_FATAL_FAILURE(_alice.Stop());
    }

    std::string ContentSql(const std::string& sql) {
        return Output({"sqlite3", "-cmd", ".timeout 30000", _bobDatabase + "/ClientContent.db", sql});
    }

    static BigSong* _song;
    TempFolder _folder{"halvane-engine-link"};
    TestPki _pki;
    std::unique_ptr<ConnectionServer> _server;
    PeerHandle _alice{"register", _folder.File("alice")};
    PeerHandle _bob{"link", _folder.File("bob")};
    std::string _aliceRevision, _aliceDatabase, _bobDatabase, _songId;
};

BigSong* EngineLink::_song = nullptr;

TEST_F(EngineLink, TheCatalogueReachesTheFriendsRevisionAndAFiveMegabyteFileArrivesWhole) { FetchWhole(); }

// The connection server pairs the two engines through its relay: the
// rendezvous carries the relay behaviour, and neither side traces a broken
// expectation on its way to the song.
class EngineLinkThroughTheRelay : public EngineLink {
protected:
    TransportChoice Transport() const override { return TransportChoice::kRelay; }
};

TEST_F(EngineLinkThroughTheRelay, TheSongArrivesWholeAndNeitherSideBreaksAnExpectation) { FetchWhole(); }

TEST_F(EngineLink, AFriendKilledMidTransferEndsEveryPendingReadWithAnError) {
    ASSERT_NO_FATAL_FAILURE(Link());
    // alice's process ends itself as it starts sending the song.
    _alice.Ask("die-when-sending");
    _bob.Ask("queue " + _songId);
    ASSERT_TRUE(WaitUntil([&] { return !_alice.Running(); }, kLinkLimit)) << "alice never started sending";
    // bob notices: the read ends with an error and the link is no longer alive.
    EXPECT_TRUE(WaitUntil([&] { return _bob.Ask("queued") == std::vector<std::string>{"1", "1"}; }, kLinkLimit));
    EXPECT_TRUE(WaitUntil([&] { return _bob.Ask("alive").at(0) == "0"; }, kLinkLimit));
    // Three more requests wait on the dead friend's link; the link is retired
    // (a network change) and each of them ends with an error, none hangs.
    _bob.Ask("queue " + _songId + " " + _songId + " " + _songId);
    _bob.Ask("refresh");
    EXPECT_EQ(_bob.Ask("links").at(0), "0");
    EXPECT_TRUE(WaitUntil([&] { return _bob.Ask("queued") == std::vector<std::string>{"4", "4"}; }, kLinkLimit))
        << "queued plays ended, with error: " << testing::PrintToString(_bob.Ask("queued"));
    // Nothing of the song is kept as if it had arrived whole.
    EXPECT_EQ(ContentSql("select coalesce(sum(Size), 0) < " + std::to_string(_song->Size()) +
                         " from SEGMENTS where RemoteId = " + _songId),
              "1");
    ASSERT_NO_FATAL_FAILURE(_bob.Stop());
}

}  // namespace
