// A song played from the DAAP server: the friend's bytes come through the
// content cache and the ring buffer into the player's answer.

#include "StreamingTestSupport.h"

#include "ClientCacheDeltaSupport.h"
#include "HttpDaapServer.h"

namespace {

constexpr uint32_t kSongId = 123;
constexpr uint32_t kSongSize = 100000;

class DaapStreamingTest : public streamtest::StreamingFixture {
protected:
    void SetUp() override {
        Open();
        XFile song = clientcachetest::Song(kSongId, FILETYPE_MP3, 128);
        // The catalogue's size and the length of the bytes given to _link come from the same
        // constant; the body and range checks count on the two agreeing.
        song.size = kSongSize;
        _cache->ReceiveXFileSetDelta(_bob, clientcachetest::MakeDelta(_bob, 77, 0, 5, clientcachetest::Adding({song})));
        ASSERT_EQ(_cache->GetRevisionByPeerId(_bobId), 5);
        _link.SetFile(kSongId, {deliverytest::Source(kSongSize, 9), "", ""});
        // This constructor also takes the content cache, which the listing tests' server does
        // without.
        _daap = std::make_unique<HttpDaapServer>(*_cache, *_cache->GetClientContentCache(), 0, _bob, _bobId, false);
        ASSERT_TRUE(_daap->Startup(false));
    }
    void TearDown() override {
        _daap->Shutdown();
        _daap->WaitShutdownCompletion();
        _daap.reset();
    }
    // The extra headers go straight after a line break, so they must start with a header name.
    streamtest::Answer Play(const std::string& path, const std::string& headers = "") {
        return streamtest::Parse(httptest::Exchange(
            _daap->GetPort(), httptest::Get(path, "User-Agent: VLC/3.0\r\nConnection: close\r\n" + headers)));
    }

    std::unique_ptr<HttpDaapServer> _daap;
};

TEST_F(DaapStreamingTest, SongWithAndWithoutExtensionGivesTheFriendsBytes) {
    for (const char* path : {"/databases/1/items/123.mp3", "/databases/1/items/123"}) {
        const streamtest::Answer answer = Play(path);
        EXPECT_EQ(answer.status, 200) << path << answer.head;
        EXPECT_EQ(answer.Header("Content-Type"), "audio/mpeg") << path;
        EXPECT_EQ(answer.body.size(), kSongSize) << path;
        // Compared inside EXPECT_TRUE, so a mismatch prints the path and not two bodies of 100,000
        // bytes.
        EXPECT_TRUE(answer.body == _link.files[kSongId].stored) << path;
    }
}

TEST_F(DaapStreamingTest, RangesOfASong) {
    // Each case supplies the request's header and is then checked against the stored bytes, with
    // the ranges worked out for a body of kSongSize bytes.
    for (const rangetest::RangeCase& c : rangetest::Cases(kSongSize))
        rangetest::Check(c, Play("/databases/1/items/123.mp3", rangetest::Header(c)),
                         _link.files[kSongId].stored, "DAAP");
}

}  // namespace
