// Delivery of friends' files to local players: from the stores, from the
// friend's answer, time-outs, and the checks that keep one friend's answer
// out of another friend's play and out of another transfer's rows.

#include "ClientContentCacheTestSupport.h"
#include "ContentDeliveryTestSupport.h"
#include "HttpResults.h"
#include "HttpStreams.h"
#include "PlatinumOutputStreamWrapper.h"
#include "XProfileClients.h"

#include <cstdlib>
#include <thread>

using namespace contentcachetest;
using namespace deliverytest;

namespace {

constexpr uint32_t kAlice = 101;
constexpr uint32_t kBob = 202;
constexpr int32_t kStart = 1700000000;

class ContentDeliveryTest : public ::testing::Test {
protected:
    ContentDeliveryTest() { ClientContentCache::SetSecondsForTest(kStart); }
    ~ContentDeliveryTest() override {
        _cache.reset();
        ClientContentCache::SetSecondsForTest(0);
    }

    DeliveryCache& Open(unsigned long limitMB = 256) {
        _cache = std::make_unique<DeliveryCache>(_manager, _owner, VekFilePath(_folder.Path()), limitMB);
        EXPECT_TRUE(_cache->Initialize());
        _cache->ids = {{"alice", kAlice}, {"bob", kBob}};
        _cache->SetOnline(kAlice, true);
        _cache->SetOnline(kBob, true);
        return *_cache;
    }

    // Hands a play to the cache; the sink, or null when it was refused.
    std::shared_ptr<Sink> Play(const Peer& peer, uint32_t peerId, const XFile& file, bool transcode,
                               const XProfile& profile, uint32_t seconds = 0, uint32_t bytes = 0) {
        auto sink = std::make_shared<Sink>();
        std::unique_ptr<CacheOutputStream> stream = std::make_unique<MemoryOutputStream>(sink);
        if (!_cache->AsyncWriteXFileToOutputStream(stream, peerId, peer, file, transcode, profile, seconds, bytes)) {
            EXPECT_NE(stream, nullptr);  // the caller keeps its stream
            return nullptr;
        }
        EXPECT_EQ(stream, nullptr);
        return sink;
    }
    void ServeAll() {
        while (_cache->processCacheReadRequests()) {
        }
    }
    void Drain() {
        while (_cache->processNextCacheWriteRequestInQueue()) {
        }
    }
    void Store(std::unique_ptr<CacheWriteRequest> request) {
        ASSERT_TRUE(_cache->queueOrDropWriteRequest(std::move(request)));
        Drain();
    }
    std::string Sql(const std::string& sql) {
        return sqltest::QueryWithTool(_folder.File(ClientContentCache::kFileName), sql);
    }
    void SetNow(int32_t seconds) { ClientContentCache::SetSecondsForTest(seconds); }

    const Peer _alice{"alice", "Study"};
    const Peer _bob{"bob", "Den"};
    XMusicProfile _music;
    ScopedTestConfig _config;
    sqltest::TempFolder _folder;
    FileRequestManager _manager;
    ClientCache _owner{_manager, VekFilePath(_folder.Path())};
    std::unique_ptr<DeliveryCache> _cache;
};

std::unique_ptr<CacheWriteRequest> RawRun(uint32_t peerId, uint32_t remoteId, const std::string& bytes,
                                          uint32_t fileSize) {
    auto data = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), data.get());
    return std::make_unique<RawMusicCacheWriteRequest>(CACHE_WRITE_REQUEST_INSERT, 1, peerId, remoteId, fileSize, 0,
                                                       static_cast<uint32_t>(bytes.size()), std::move(data));
}

std::unique_ptr<CacheWriteRequest> TranscodedRun(uint32_t peerId, uint32_t remoteId, const std::string& bytes,
                                                 CacheWriteRequestAction action = CACHE_WRITE_REQUEST_INSERT) {
    const bool insert = action == CACHE_WRITE_REQUEST_INSERT;
    auto data = insert ? std::make_unique<uint8_t[]>(bytes.size()) : nullptr;
    if (insert)
        std::copy(bytes.begin(), bytes.end(), data.get());
    return std::make_unique<TranscodedMusicCacheWriteRequest>(action, 2, peerId, remoteId, 0, 0,
                                                              static_cast<uint32_t>(bytes.size()), std::move(data));
}

// From the stores.

TEST_F(ContentDeliveryTest, RawPlayIsServedFromTheStoresOnlyWhenEveryByteIsThere) {
    Open();
    const std::string track = Source(300000);
    Store(RawRun(kAlice, 42, track, 300000));

    std::shared_ptr<Sink> cached = Play(_alice, kAlice, MusicFile(42, 300000), false, _music);
    ASSERT_NE(cached, nullptr);
    ServeAll();
    EXPECT_EQ(cached->Bytes(), track);
    EXPECT_TRUE(cached->Closed());
    EXPECT_EQ(_manager.Count(), 0u);
    EXPECT_EQ(_cache->GetReadRequestCount(), 0u);

    // One byte short: both plays go to the friend, with consecutive ids.
    ASSERT_NE(Play(_alice, kAlice, MusicFile(42, 300001), false, _music), nullptr);
    const SentRequest first = _manager.Last();
    ASSERT_NE(Play(_alice, kAlice, MusicFile(42, 300001), false, _music), nullptr);
    ASSERT_EQ(_manager.Count(), 2u);
    EXPECT_EQ(_manager.Last().requestId, first.requestId + 1);
    EXPECT_EQ(first.fileId, 42u);
    EXPECT_EQ(first.screenName, "alice");
}

TEST_F(ContentDeliveryTest, ConfirmedTranscodingStartsAtTheScaledPosition) {
    Open();
    const std::string encoded = Source(3000000);
    Store(TranscodedRun(kAlice, 9, encoded));
    Store(TranscodedRun(kAlice, 9, encoded, CACHE_WRITE_REQUEST_CLOSE));

    std::shared_ptr<Sink> sink = Play(_alice, kAlice, MusicFile(9, 7000000), true, _music, 30, 0);
    ASSERT_NE(sink, nullptr);
    ServeAll();
    EXPECT_EQ(_manager.Count(), 0u);
    EXPECT_TRUE(sink->Closed());
    EXPECT_EQ(sink->Bytes(), encoded.substr(500000));
}

TEST_F(ContentDeliveryTest, UnconfirmedTranscodingGoesToTheFriend) {
    Open();
    Store(TranscodedRun(kAlice, 9, Source(3000000)));
    ASSERT_NE(Play(_alice, kAlice, MusicFile(9, 7000000), true, _music, 30, 0), nullptr);
    EXPECT_EQ(_manager.Count(), 1u);
}

TEST_F(ContentDeliveryTest, WithoutACacheEveryPlayGoesToTheFriendAndNothingIsStored) {
    Open(0);
    std::shared_ptr<Sink> sink = Play(_alice, kAlice, MusicFile(42, 5000), false, _music);
    ASSERT_NE(sink, nullptr);
    ASSERT_EQ(_manager.Count(), 1u);
    const std::string track = Source(5000);
    ScriptedInput input(track, 1000);
    EXPECT_TRUE(_cache->ReceiveXResponse(_alice, Answer(_manager.Last(), 5000), input));
    Drain();
    EXPECT_EQ(sink->Bytes(), track);
    EXPECT_EQ(Sql("select count(*) from SEGMENTS"), "0");

    // The demo friend's tracks still play, from its own download.
    _cache->demoId = 999;
    _cache->demoTrack = Source(70000, 3);
    std::shared_ptr<Sink> demo = Play(Peer("demo", "Halvane Demo"), 999, MusicFile(5, 70000), false, _music);
    ASSERT_NE(demo, nullptr);
    ServeAll();
    EXPECT_EQ(demo->Bytes(), _cache->demoTrack);
    EXPECT_TRUE(demo->Closed());
    EXPECT_EQ(_manager.Count(), 1u);
}

TEST_F(ContentDeliveryTest, OfflineFriendRefusesAPlayNotAllCached) {
    Open();
    _cache->SetOnline(kAlice, false);
    EXPECT_EQ(Play(_alice, kAlice, MusicFile(42, 5000), false, _music), nullptr);
    EXPECT_EQ(_manager.Count(), 0u);
    EXPECT_EQ(_cache->GetReadRequestCount(), 0u);

    _cache->SetOnline(kAlice, true);
    _manager.accept = false;
    EXPECT_EQ(Play(_alice, kAlice, MusicFile(42, 5000), false, _music), nullptr);
    EXPECT_EQ(_cache->GetReadRequestCount(), 0u);
}

// From the friend.

TEST_F(ContentDeliveryTest, AnswerIsDeliveredAndCachedOnlyFromTheStart) {
    struct Case {
        uint32_t remoteId;
        uint32_t seconds;
        uint32_t fileIdBits;
        bool cached;
    };
    Open();
    for (const Case& c : {Case{42, 0, 0, true}, Case{43, 0, XRequestThumbnailImage, true}, Case{44, 12, 0, false}}) {
        SCOPED_TRACE(c.remoteId);
        const std::string track = Source(200000, c.remoteId);
        std::shared_ptr<Sink> sink = Play(_alice, kAlice, MusicFile(c.remoteId, 200000), false, _music, c.seconds, 0);
        ASSERT_NE(sink, nullptr);
        XResponseFile header = Answer(_manager.Last(), 200000);
        header.fileId |= c.fileIdBits;
        ScriptedInput input(track, 50000);
        EXPECT_TRUE(_cache->ReceiveXResponse(_alice, header, input));
        Drain();
        EXPECT_EQ(sink->Bytes(), track);
        EXPECT_TRUE(sink->Closed());
        EXPECT_EQ(Sql("select coalesce(sum(Size), 0) from SEGMENTS where PeerId = 101 and RemoteId = " +
                      std::to_string(c.remoteId)),
                  c.cached ? "200000" : "0");
        // The request ended: a second answer finds nothing.
        ScriptedInput again(track, 50000);
        EXPECT_FALSE(_cache->ReceiveXResponse(_alice, header, again));
    }
}

TEST_F(ContentDeliveryTest, RefusedBlockStopsCachingOfTheRestOfTheTransfer) {
    Open();
    // Fill the write queue to just over one block short of its limit.
    const uint32_t room = 40000;
    ASSERT_TRUE(_cache->queueOrDropWriteRequest(
        RawRun(kBob, 1, Source(ClientContentCache::kWriteQueueByteLimit - room), 20000000)));
    std::shared_ptr<Sink> sink = Play(_alice, kAlice, MusicFile(9, 9000000), true, _music);
    ASSERT_NE(sink, nullptr);
    const std::string encoded = Source(32768 * 4);
    ScriptedInput input(encoded, 32768);
    EXPECT_TRUE(_cache->ReceiveXResponse(_alice, Answer(_manager.Last(), 0, true), input));
    EXPECT_EQ(sink->Bytes(), encoded);
    // The earlier fill, the first block and the abort that replaced the second.
    EXPECT_EQ(_cache->GetWriteQueueLength(), 3u);
    Drain();
    EXPECT_EQ(Sql("select count(*) from TFSEGMENTS"), "0");
}

// Time-outs.

TEST_F(ContentDeliveryTest, WaitingRequestTimesOutAfterTheNetworkOrFileTimeout) {
    struct Case {
        bool online;
        int32_t kept;
        int32_t ended;
    };
    for (const Case& c : {Case{false, 29, 30}, Case{true, 119, 120}}) {
        SCOPED_TRACE(c.online);
        Open();
        SetNow(kStart);
        std::shared_ptr<Sink> sink = Play(_alice, kAlice, MusicFile(42, 5000), false, _music);
        ASSERT_NE(sink, nullptr);
        _cache->SetOnline(kAlice, c.online);
        SetNow(kStart + c.kept);
        _cache->processCacheReadRequests();
        EXPECT_EQ(_cache->GetReadRequestCount(), 1u);
        SetNow(kStart + c.ended);
        _cache->processCacheReadRequests();
        EXPECT_EQ(_cache->GetReadRequestCount(), 0u);
        EXPECT_TRUE(sink->Closed());
        _cache.reset();
    }
}

// A play the friend never answered ends at its time-out as a broken answer
// for the player (the body of the real HTTP sink is aborted), never as a
// whole one.
TEST_F(ContentDeliveryTest, TimedOutPlayEndsTheAnswerAsBroken) {
    Open();
    SetNow(kStart);
    auto ring = std::make_shared<HttpRingBuffer>();
    std::unique_ptr<CacheOutputStream> stream = std::make_unique<PlatinumOutputStreamWrapper>(ring, -1);
    ASSERT_TRUE(_cache->AsyncWriteXFileToOutputStream(stream, kAlice, _alice, MusicFile(42, 5000), false, _music, 0,
                                                      0));
    _cache->SetOnline(kAlice, false);
    SetNow(kStart + 30);
    _cache->processCacheReadRequests();
    EXPECT_EQ(_cache->GetReadRequestCount(), 0u);
    char byte = 0;
    size_t got = 0;
    EXPECT_EQ(ring->Read(&byte, 1, got), HttpResult::kAborted);
}

TEST_F(ContentDeliveryTest, ReceivingRequestIsNeverTimedOut) {
    Open();
    std::shared_ptr<Sink> sink = Play(_alice, kAlice, MusicFile(42, 100000), false, _music);
    ASSERT_NE(sink, nullptr);
    const std::string track = Source(100000);
    ScriptedInput input(track, 10000, 20000);
    const XResponseFile header = Answer(_manager.Last(), 100000);
    bool delivered = false;
    std::thread link([&] { delivered = _cache->ReceiveXResponse(_alice, header, input); });
    sink->WaitForBytes(20000);
    _cache->SetOnline(kAlice, false);
    SetNow(kStart + 1000);
    _cache->processCacheReadRequests();
    EXPECT_EQ(_cache->GetReadRequestCount(), 1u);
    input.Release();
    link.join();
    EXPECT_TRUE(delivered);
    EXPECT_EQ(sink->Bytes(), track);
}

TEST_F(ContentDeliveryTest, PlayFromTheStoresThatRunsOutOfDataTimesOut) {
    Open();
    Store(RawRun(kAlice, 42, Source(5000), 5000));
    std::shared_ptr<Sink> sink = Play(_alice, kAlice, MusicFile(42, 5000), false, _music);
    ASSERT_NE(sink, nullptr);
    _cache->DeleteFromCache(kAlice, {42});  // the cleanup took it meanwhile
    _cache->processCacheReadRequests();
    EXPECT_EQ(_cache->GetReadRequestCount(), 1u);
    _cache->SetOnline(kAlice, false);
    SetNow(kStart + 29);
    _cache->processCacheReadRequests();
    EXPECT_EQ(_cache->GetReadRequestCount(), 1u);
    SetNow(kStart + 30);
    _cache->processCacheReadRequests();
    EXPECT_EQ(_cache->GetReadRequestCount(), 0u);
    EXPECT_TRUE(sink->Closed());
    EXPECT_EQ(sink->Bytes(), "");
}

// Answers from the wrong friend or for the wrong file.

TEST_F(ContentDeliveryTest, OnlyTheAskedFriendMayAnswerOrEndARequest) {
    Open();
    std::shared_ptr<Sink> sink = Play(_alice, kAlice, MusicFile(42, 60000), false, _music);
    ASSERT_NE(sink, nullptr);
    const SentRequest sent = _manager.Last();

    ScriptedInput forged(Source(60000, 99), 10000);
    EXPECT_FALSE(_cache->ReceiveXResponse(_bob, Answer(sent, 60000), forged));
    XResponseFile otherFile = Answer(sent, 60000);
    otherFile.fileId = 43;
    ScriptedInput wrongFile(Source(60000, 99), 10000);
    EXPECT_FALSE(_cache->ReceiveXResponse(_alice, otherFile, wrongFile));
    XResponseFile error = Answer(sent, 0);
    error.error = XRESPONSE_FILE_ERROR_INVALID_FILE_ID;
    _cache->ReceiveXResponseFileWithError(_bob, error);
    EXPECT_EQ(_cache->GetReadRequestCount(), 1u);
    EXPECT_EQ(sink->Bytes(), "");
    Drain();
    EXPECT_EQ(Sql("select count(*) from SEGMENTS"), "0");

    const std::string track = Source(60000);
    ScriptedInput genuine(track, 10000);
    EXPECT_TRUE(_cache->ReceiveXResponse(_alice, Answer(sent, 60000), genuine));
    EXPECT_EQ(sink->Bytes(), track);

    // An error answer of the asked friend ends its request.
    std::shared_ptr<Sink> second = Play(_alice, kAlice, MusicFile(42, 60001), false, _music);
    ASSERT_NE(second, nullptr);
    XResponseFile ended = Answer(_manager.Last(), 0);
    ended.error = XRESPONSE_FILE_ERROR_INVALID_FILE_ID;
    _cache->ReceiveXResponseFileWithError(_alice, ended);
    EXPECT_EQ(_cache->GetReadRequestCount(), 0u);
    EXPECT_TRUE(second->Closed());
}

TEST_F(ContentDeliveryTest, PlayerThatStopsTakingBytesLeavesNoConfirmedRows) {
    Open();
    std::shared_ptr<Sink> sink = Play(_alice, kAlice, MusicFile(9, 9000000), true, _music);
    ASSERT_NE(sink, nullptr);
    sink->notWritableAfter = 2;
    ScriptedInput input(Source(32768 * 5), 32768);
    EXPECT_FALSE(_cache->ReceiveXResponse(_alice, Answer(_manager.Last(), 0, true), input));
    Drain();
    EXPECT_EQ(sink->Bytes().size(), 2u * 32768);
    EXPECT_EQ(Sql("select count(*) from TFSEGMENTS"), "0");
}

// Which transfers are stored.

TEST_F(ContentDeliveryTest, ConvertedPlayStartingInsideTheFileIsNotStored) {
    Open();
    std::shared_ptr<Sink> sink = Play(_alice, kAlice, MusicFile(9, 9000000), true, _music, 0, 500);
    ASSERT_NE(sink, nullptr);
    const std::string encoded = Source(70000);
    ScriptedInput input(encoded, 32768);
    EXPECT_TRUE(_cache->ReceiveXResponse(_alice, Answer(_manager.Last(), 0, true), input));
    Drain();
    EXPECT_EQ(sink->Bytes(), encoded);
    EXPECT_EQ(Sql("select count(*) from TFSEGMENTS"), "0");
}

TEST_F(ContentDeliveryTest, OfTwoConvertedPlaysAtOnceOnlyTheFirstIsStored) {
    Open();
    const std::string first = Source(100000, 1);
    const std::string second = Source(90000, 2);
    std::shared_ptr<Sink> sinkA = Play(_alice, kAlice, MusicFile(9, 9000000), true, _music);
    const SentRequest sentA = _manager.Last();
    std::shared_ptr<Sink> sinkB = Play(_alice, kAlice, MusicFile(9, 9000000), true, _music);
    const SentRequest sentB = _manager.Last();
    ASSERT_TRUE(sinkA && sinkB);

    ScriptedInput inputA(first, 32768, 32768);
    bool deliveredA = false;
    std::thread link([&] { deliveredA = _cache->ReceiveXResponse(_alice, Answer(sentA, 0, true), inputA); });
    sinkA->WaitForBytes(32768);
    ScriptedInput inputB(second, 32768);
    EXPECT_TRUE(_cache->ReceiveXResponse(_alice, Answer(sentB, 0, true), inputB));
    inputA.Release();
    link.join();
    EXPECT_TRUE(deliveredA);
    EXPECT_EQ(sinkA->Bytes(), first);
    EXPECT_EQ(sinkB->Bytes(), second);
    Drain();
    EXPECT_EQ(Sql("select min(Offset), sum(Size), min(FileSize), max(FileSize) from TFSEGMENTS"),
              "0|100000|100000|100000");
}

TEST_F(ContentDeliveryTest, PhotoAnswerInsideTheFileIsNotStored) {
    Open();
    XPhotoProfile photo;
    photo.maxWidth = 640;
    photo.maxHeight = 480;
    XFile file;
    file.id = 11;
    file.size = 50000;
    file.SetMediaType(XMEDIA_TYPE_PHOTO);
    std::shared_ptr<Sink> sink = Play(_alice, kAlice, file, false, photo, 0, 100);
    ASSERT_NE(sink, nullptr);
    const std::string scaled = Source(20000);
    ScriptedInput input(scaled, 8000);
    EXPECT_TRUE(_cache->ReceiveXResponse(_alice, Answer(_manager.Last(), 0, true), input));
    Drain();
    EXPECT_EQ(sink->Bytes(), scaled);
    EXPECT_EQ(Sql("select count(*) from PHOTOCACHE"), "0");
}

// One converted copy per song serves every converting player, which holds
// only while every shipped music profile converts to MP3.
TEST(ShippedMusicProfiles, FirstConvertibleFormatIsMp3) {
    const char* root = std::getenv("HALVANE_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    MusicClients clients;
    ASSERT_EQ(clients.Load(VekFilePath((std::string(root) + "/desktop/resources/MusicClients.xml").c_str())),
              kXProfileFileRead);
    ASSERT_FALSE(clients.profiles.empty());
    for (const XMusicProfile& profile : clients.profiles) {
        SCOPED_TRACE(profile.profileName);
        auto it = std::find_if(profile.fileFormatsSupported.begin(), profile.fileFormatsSupported.end(),
                               [](XFileType type) { return type == FILETYPE_MP3 || type == FILETYPE_OGGVORBIS; });
        ASSERT_NE(it, profile.fileFormatsSupported.end());
        EXPECT_EQ(*it, FILETYPE_MP3);
    }
}

}  // namespace
