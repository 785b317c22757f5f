// Playing a friend's song: what the player's profile decides (conversion,
// bit rate, the length the player is told, where a start lands), what the
// play records, and when its delivery starts and is announced, over a real
// catalogue cache file with the test program's own player profiles.

#include "CacheOutputStream.h"
#include "ClientCacheTestSupport.h"
#include "FriendPlayback.h"
#include "FriendSongMessages.h"
#include "PeerClientEvents.h"
#include "PeerMain.h"
#include "SignalSlot.h"
#include "TraceCapture.h"
#include "XRequests.h"

#include <ctime>

namespace {

using namespace clientcachetest;

constexpr uint32_t kStoptime = 200000;  // ms
constexpr uint32_t kSize = 4000000;

// The friend's link as the content cache reaches it: the links warmed and
// the file requests sent, each accepted or refused as the test says.
class FriendLinks : public FriendLinkRequests {
public:
    bool PreCreateClientProcessor(const Peer& peer) override {
        warmed.push_back(peer.screenName);
        return true;
    }
    bool RequestFileWithProfile(const Peer&, const XRequestFileWithProfile& request,
                                std::shared_ptr<FileAnswerSink> sink) override {
        if (!accept)
            return false;
        requests.push_back(request);
        sinks.push_back(std::move(sink));
        return true;
    }
    bool accept = true;
    std::vector<std::string> warmed;
    std::vector<XRequestFileWithProfile> requests;
    std::vector<std::shared_ptr<FileAnswerSink>> sinks;
};

XFile song(XFileType type, uint32_t bitrate, XFileTranscoding transcoding = XFILE_TRANSCODING_EXPECTED) {
    XFile file;
    file.id = 31;
    file.fileType = type;
    file.size = kSize;
    file.SetMediaType(XMEDIA_TYPE_MUSIC);
    XMusic& music = *file.Music();
    music.bitrate = bitrate;
    music.stoptime = kStoptime;
    music.name = "Harbour Lights";
    music.artist = "The Lantern Quarry";
    music.transcodingtype = transcoding;
    return file;
}

class Playback : public ClientCacheTest {
protected:
    // The user alice; her friend bob at "Den" and her own laptop, online
    // with their catalogues cached.
    void OpenWithFriends() {
        closeAll();
        StartConfig();
        _cache = std::make_unique<TestableCache>(_links, VekFilePath(_folder.Path()));
        ASSERT_TRUE(_cache->Initialize());
        Merge({Listed("bob", "Den", 1, 77, 9), Listed("alice", "Laptop", 1, 77, 9)});
        Sql("update PEERS set DatabaseRevision = 9, DatabaseSignature = 77");
        _playback = std::make_unique<FriendPlayback>(*_cache, Content());
        _listeners.Connect(PeerSignals::_gSignals.PeerClientMusicEvent, &Playback::onMusic);
        _listeners.Connect(FriendSongMessages(), &Playback::onMessage);
    }
    ~Playback() override { closeAll(); }
    void closeAll() {
        _listeners.DisconnectAll();
        _playback.reset();
        _links.sinks.clear();
        _links.requests.clear();
        _links.warmed.clear();
        events.clear();
        messages.clear();
        _cache.reset();
    }
    void onMusic(const PeerClientMusicEvent& event) { events.push_back(event.peerName); }
    void onMessage(const FriendSongMessage& message) {
        messages.push_back(message.friendName);
        EXPECT_FALSE(message.chatBody.empty());
    }

    std::string playerName() {
        VekUtf8String name;
        TheConfig->GetPlayerName(name);
        return name.ToStdString();
    }

    const Peer _bob{"bob", "Den"};
    const uint32_t _bobId = Id("bob", "Den");
    FriendLinks _links;
    std::unique_ptr<FriendPlayback> _playback;
    std::vector<std::string> events;
    std::vector<std::string> messages;
    ConnectorGroup<Playback> _listeners{*this, nullptr};
};

TEST_F(Playback, TheProfileDecidesConversionBitRateAndLength) {
    OpenWithFriends();
    const Peer laptop("alice", "Laptop");
    struct Case {
        const char* name;
        const char* agent;  // null: no User-Agent
        XFile song;
        const Peer* owner;
        bool converted;
        uint32_t bitRate;
        uint32_t length;
        const char* type;
    };
    const Case cases[] = {
        // A format the player takes at no more than its rate: stored, the length known.
        {"stored", "TunePlayer/2.1", song(FILETYPE_MP3, 160), &_bob, false, 160, kSize, "audio/mpeg"},
        {"stored M4A", "TunePlayer/2.1", song(FILETYPE_M4A, 128), &_bob, false, 128, kSize, "audio/mp4a-latm"},
        // Above the player's rate: converted, the length estimated as
        // (rate / 8) bytes per millisecond.
        {"above the rate", "TunePlayer/2.1", song(FILETYPE_MP3, 256), &_bob, true, 192, 24 * kStoptime,
         "audio/mpeg"},
        {"a format the player does not take", "Other/1", song(FILETYPE_MP3, 128), &_bob, true, 96,
         12 * kStoptime, "audio/mpeg"},
        {"below the player's rate", "Other/1", song(FILETYPE_MP3, 80), &_bob, true, 80, 10 * kStoptime,
         "audio/mpeg"},
        // The friend cannot convert it, or the player names no format.
        {"stored only", "Other/1", song(FILETYPE_FLAC, 900, XFILE_RAW_FORMAT_ONLY), &_bob, false, 96, kSize,
         "audio/x-flac"},
        {"no formats", "NoFormats/1", song(FILETYPE_MP3, 320), &_bob, false, 128, kSize, "audio/mpeg"},
        // The user's own computer sends it as stored at its own rate.
        {"own computer", "TunePlayer/2.1", song(FILETYPE_MP3, 256), &laptop, false, 256, kSize, "audio/mpeg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string agent = c.agent ? c.agent : "";
        const SongPlay play = _playback->Open(ClientCache::HashPeer(*c.owner), *c.owner, c.song,
                                              c.agent ? &agent : nullptr);
        EXPECT_EQ(play.Converted(), c.converted);
        EXPECT_EQ(play.BitRate(), c.bitRate);
        EXPECT_EQ(play.Length(), c.length);
        EXPECT_EQ(play.RangeBase(), c.converted ? c.length : kSize);
        EXPECT_EQ(play.ContentType(), c.type);
        EXPECT_EQ(&play.Song(), &c.song);
    }
}

TEST_F(Playback, OpeningWarmsTheLinkAndRecordsThePlayer) {
    OpenWithFriends();
    const XFile file = song(FILETYPE_MP3, 160);
    const std::string agent = "TunePlayer/2.1 (X11)";
    TraceCapture traces;
    const int32_t before = static_cast<int32_t>(std::time(nullptr));
    const SongPlay play = _playback->Open(_bobId, _bob, file, &agent);
    EXPECT_EQ(play.Profile().playerName, "Tune Player");
    EXPECT_EQ(_links.warmed, std::vector<std::string>{"bob"});
    EXPECT_TRUE(traces.Contains("HttpServerBase::SendRemoteFile: User Agent TunePlayer/2.1 (X11) will not transcode"));
    EXPECT_EQ(playerName(), "Tune Player");
    VekUtf8String stored;
    TheConfig->GetPlayerUserAgent(stored);
    EXPECT_EQ(stored.ToStdString(), agent);
    EXPECT_GE(TheConfig->GetLastPlayedTime(), before);
    EXPECT_LE(TheConfig->GetLastPlayedTime(), static_cast<int32_t>(std::time(nullptr)));
    // Opening is no play yet: nothing is announced.
    EXPECT_TRUE(events.empty());
}

TEST_F(Playback, AStartIsAByteOffsetOrAPointInTheConvertedSong) {
    OpenWithFriends();
    const std::string agent = "TunePlayer/2.1";
    const XFile stored = song(FILETYPE_MP3, 160);
    const XFile converted = song(FILETYPE_MP3, 256);
    const SongPlay asStored = _playback->Open(_bobId, _bob, stored, &agent);
    const SongPlay asConverted = _playback->Open(_bobId, _bob, converted, &agent);
    struct Case {
        const SongPlay* play;
        uint32_t first;
        uint32_t seconds;
        uint32_t handedOn;
    };
    const Case cases[] = {
        {&asStored, 0, 0, 0},
        {&asStored, 1000, 0, 1000},
        {&asConverted, 0, 0, 0},
        {&asConverted, 24 * kStoptime / 2, kStoptime / 2000, 16383},  // the middle
        {&asConverted, 24 * kStoptime - 1, 199, 32766},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + (c.play->Converted() ? " converted" : " stored"));
        const SongStart start = c.play->StartAt(c.first);
        EXPECT_EQ(start.seconds, c.seconds);
        EXPECT_EQ(start.handedOn, c.handedOn);
    }
}

TEST_F(Playback, AWholeSongStartedIsAnnouncedToItsFriendAPartIsNot) {
    OpenWithFriends();
    const std::string agent = "TunePlayer/2.1";
    const XFile file = song(FILETYPE_MP3, 256);
    const SongPlay play = _playback->Open(_bobId, _bob, file, &agent);
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "whole" : "part");
        std::unique_ptr<CacheOutputStream> body = std::make_unique<CacheOutputStream>();
        EXPECT_TRUE(play.Deliver(body, 24 * kStoptime / 2, whole));
        EXPECT_EQ(body, nullptr);  // the content cache has it
    }
    ASSERT_EQ(_links.requests.size(), 2u);
    XRequestFileWithProfile& request = _links.requests.front();
    EXPECT_EQ(request.fileId, 31u);
    EXPECT_EQ(request.offsetInSeconds, 100u);
    EXPECT_EQ(request.offsetInBytes, 16383u);
    ASSERT_EQ(request.GetProfileType(), XPROFILE_TYPE_MUSIC);
    EXPECT_EQ(request.MusicProfile()->requestedBitRate, 192u);
    EXPECT_EQ(events, std::vector<std::string>{"bob"});
    EXPECT_EQ(messages, std::vector<std::string>{"bob"});
}

TEST_F(Playback, NothingStartsForAFriendOfflineOrALinkThatRefuses) {
    struct Case {
        const char* name;
        const char* change;  // SQL applied to the friends' rows
        bool linkAccepts;
    };
    const Case cases[] = {
        // The catalogue cached is not the one the friend now shares: the
        // friend counts as offline until it is brought up to date.
        {"friend offline", "update PEERS set DatabaseSignature = 78", true},
        {"link refuses", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenWithFriends();
        if (*c.change)
            Sql(c.change);
        ASSERT_EQ(_cache->IsPeerServerOnline(_bob), *c.change == '\0');
        _links.accept = c.linkAccepts;
        const XFile file = song(FILETYPE_MP3, 160);
        const SongPlay play = _playback->Open(_bobId, _bob, file, nullptr);
        auto body = std::make_unique<CacheOutputStream>();
        CacheOutputStream* const given = body.get();
        std::unique_ptr<CacheOutputStream> stream = std::move(body);
        EXPECT_FALSE(play.Deliver(stream, 0, true));
        EXPECT_EQ(stream.get(), given);  // still the caller's
        EXPECT_TRUE(_links.requests.empty());
        EXPECT_TRUE(events.empty());
        EXPECT_TRUE(messages.empty());
    }
}

TEST_F(Playback, AskingWhatAPlayWouldGetWarmsTheListedFriendsLink) {
    OpenWithFriends();
    const XFile file = song(FILETYPE_MP3, 160);
    // The play names bob by a name of another letter case; the catalogue's
    // own entry is the one warmed.
    const Peer named("Bob", "Den");
    const SongPlay play = _playback->Open(_bobId, named, file, nullptr);
    _links.warmed.clear();
    play.WarmListedLink();
    EXPECT_EQ(_links.warmed, std::vector<std::string>{"bob"});
}

}  // namespace
