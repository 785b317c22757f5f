// A song played from the DAAP server: the friend's bytes come through the
// content cache and the ring buffer into the player's answer.

#include "StreamingTestSupport.h"

#include "ClientCacheDeltaSupport.h"
#include "HttpDaapServer.h"
#include "LoopbackSockets.h"
#include "ThreadSyncHelpers.h"
#include "VekClock.h"

#include <ctime>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uint32_t kSongId = 123;
constexpr uint32_t kSongSize = 100000;
// Far more than the player's connection holds in its socket buffers (at
// most 4 MiB here), and less than the content cache's write queue takes.
constexpr uint32_t kLongSongId = 124;
constexpr uint32_t kLongSongSize = 8000000;
constexpr auto kPatience = std::chrono::seconds(60);

// A player on a connection of its own that reads the answer when told.
class Player {
public:
    Player(uint16_t port, const std::string& request) : _fd(ConnectLoopback(port)) {
        // A small receive buffer of its own: what the player leaves unread
        // stays on the server's side.
        const int small = 16384;
        setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        SendAllBytes(_fd, request);
    }
    ~Player() {
        if (_fd >= 0)
            close(_fd);
    }
    bool Read(size_t count) {
        std::string more;
        const bool whole = ReadExactly(_fd, count, more, 60000);
        _bytes += more;
        return whole;
    }
    // Reads on with a receive buffer of the usual size: a small one
    // crawls once the delayed acknowledgements pace it.
    void ReadToEnd() {
        const int usual = 1 << 20;
        setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &usual, sizeof usual);
        _bytes += ReadUntilClosed(_fd, 60000);
    }
    streamtest::Answer Answer() const { return streamtest::Parse(_bytes); }

private:
    const int _fd;
    std::string _bytes;
};

class DaapStreamingTest : public streamtest::StreamingFixture {
protected:
    void SetUp() override {
        Open();
        XFile song = clientcachetest::Song(kSongId, FILETYPE_MP3, 128);
        song.size = kSongSize;
        _cache->ReceiveXFileSetDelta(_bob, clientcachetest::MakeDelta(_bob, 77, 0, 5, clientcachetest::Adding({song})));
        ASSERT_EQ(_cache->GetRevisionByPeerId(_bobId), 5);
        _link.SetFile(kSongId, {deliverytest::Source(kSongSize, 9), "", ""});
        XFile longSong = clientcachetest::Song(kLongSongId, FILETYPE_MP3, 128);
        longSong.size = kLongSongSize;
        _cache->ReceiveXFileSetDelta(_bob,
                                     clientcachetest::MakeDelta(_bob, 77, 5, 6, clientcachetest::Adding({longSong})));
        ASSERT_EQ(_cache->GetRevisionByPeerId(_bobId), 6);
        _link.SetFile(kLongSongId, {deliverytest::Source(kLongSongSize, 5), "", ""});
        _daap = std::make_unique<HttpDaapServer>(*_cache, *_cache->GetClientContentCache(), 0, _bob, _bobId, false);
        ASSERT_TRUE(_daap->Startup(false));
    }
    void TearDown() override {
        _daap->Shutdown();
        _daap->WaitShutdownCompletion();
        _daap.reset();
        TheTestClock().ReleaseWall();
    }
    std::string Request(const std::string& path, const std::string& headers = "") {
        return httptest::Get(path, "User-Agent: VLC/3.0\r\nConnection: close\r\n" + headers);
    }
    // Waits until the content cache has stored `size` bytes of music.
    bool CachedWhole(uint32_t size) {
        ClientContentCache& content = *_cache->GetClientContentCache();
        return WaitUntil([&] { return content.GetWriteQueueLength() == 0 &&
                                      content.GetCacheKBytes(XMEDIA_TYPE_MUSIC) >= size / 1024; },
                         kPatience);
    }
    streamtest::Answer Play(const std::string& path, const std::string& headers = "") {
        return streamtest::Parse(httptest::Exchange(
            _daap->GetPort(), Request(path, headers)));
    }

    std::unique_ptr<HttpDaapServer> _daap;
};

TEST_F(DaapStreamingTest, SongWithAndWithoutExtensionGivesTheFriendsBytes) {
    for (const char* path : {"/databases/1/items/123.mp3", "/databases/1/items/123"}) {
        const streamtest::Answer answer = Play(path);
        EXPECT_EQ(answer.status, 200) << path << answer.head;
        EXPECT_EQ(answer.Header("Content-Type"), "audio/mpeg") << path;
        EXPECT_EQ(answer.body.size(), kSongSize) << path;
        EXPECT_TRUE(answer.body == _link.files[kSongId].stored) << path;
    }
}

TEST_F(DaapStreamingTest, RangesOfASong) {
    for (const rangetest::RangeCase& c : rangetest::Cases(kSongSize))
        rangetest::Check(c, Play("/databases/1/items/123.mp3", rangetest::Header(c)),
                         _link.files[kSongId].stored, "DAAP");
}

// A player that pauses does not hold back the friend's answer: it comes in
// whole and is stored while the player reads nothing, and the player then
// gets every byte.
TEST_F(DaapStreamingTest, PausedPlayerDoesNotHoldBackTheFriendsAnswer) {
    StartContentCache();
    Player player(_daap->GetPort(), Request("/databases/1/items/124.mp3"));
    ASSERT_TRUE(player.Read(65536));
    ASSERT_TRUE(WaitUntil([&] { return _link.answered.load() == 1; }, kPatience))
        << "the friend's answer waited for the player";
    EXPECT_TRUE(CachedWhole(kLongSongSize));
    player.ReadToEnd();
    const streamtest::Answer answer = player.Answer();
    EXPECT_EQ(answer.status, 200) << answer.head;
    EXPECT_EQ(answer.Header("Content-Length"), std::to_string(kLongSongSize));
    EXPECT_TRUE(answer.body == _link.files[kLongSongId].stored) << answer.body.size();
}

// Once the cache holds a song whole, every range of it is answered from the
// cache: no request reaches the friend, who may be gone. A song the cache
// does not hold is unavailable while the friend is offline.
TEST_F(DaapStreamingTest, RangesOfASongHeldWholeNeedNoFriend) {
    StartContentCache();
    ASSERT_EQ(Play("/databases/1/items/123.mp3").body, _link.files[kSongId].stored);
    ASSERT_TRUE(CachedWhole(kSongSize));
    ASSERT_EQ(_link.Requests().size(), 1u);
    _link.refuse = true;
    // Last listed an hour ago: offline.
    TheTestClock().PinWall(static_cast<int32_t>(std::time(nullptr)) + 3600);
    ASSERT_FALSE(_cache->IsPeerServerOnline(_bobId));
    for (const rangetest::RangeCase& c : rangetest::Cases(kSongSize))
        rangetest::Check(c, Play("/databases/1/items/123.mp3", rangetest::Header(c)),
                         _link.files[kSongId].stored, "DAAP from the cache");
    EXPECT_EQ(_link.Requests().size(), 1u);
    EXPECT_EQ(Play("/databases/1/items/124.mp3").status, 503);
}

}  // namespace
