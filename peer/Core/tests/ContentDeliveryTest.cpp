// Delivery of friends' files to local players: from the stores, from the
// friend's answer, time-outs, and the checks that keep one friend's answer
// out of another friend's play and out of another transfer's rows.

#include "ContentDeliveryHarness.h"
#include "HttpResults.h"
#include "HttpStreams.h"
#include "PlatinumOutputStreamWrapper.h"
#include "XProfileClients.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace contentcachetest;
using namespace deliverytest;

namespace {

class ContentDeliveryTest : public ::testing::Test, public DeliveryHarness {};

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
    EXPECT_EQ(_requests.Count(), 0u);
    EXPECT_EQ(_cache->GetReadRequestCount(), 0u);

    // One byte short: both plays go to the friend, with consecutive ids.
    ASSERT_NE(Play(_alice, kAlice, MusicFile(42, 300001), false, _music), nullptr);
    const SentRequest first = _requests.Last();
    ASSERT_NE(Play(_alice, kAlice, MusicFile(42, 300001), false, _music), nullptr);
    ASSERT_EQ(_requests.Count(), 2u);
    EXPECT_EQ(_requests.Last().requestId, first.requestId + 1);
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
    EXPECT_EQ(_requests.Count(), 0u);
    EXPECT_TRUE(sink->Closed());
    EXPECT_EQ(sink->Bytes(), encoded.substr(500000));
}

// A file's segments served in offset order whatever order their rows were
// stored in (a row of another file between them, rows stored backwards, a
// start inside a segment); a segment whose DateUsed is older than a minute
// gets the time it was served, a more recent one keeps its own.
TEST_F(ContentDeliveryTest, SegmentsAreServedInOrderWhateverTheirRowOrder) {
    struct Case {
        const char* name;
        std::vector<int> rowOrder;  // segment indexes in the order their rows are stored
        bool otherFileBetween;
        uint32_t start;
    };
    const Case cases[] = {
        {"in order", {0, 1, 2, 3}, false, 0},
        {"backwards", {3, 2, 1, 0}, false, 0},
        {"mixed with another file", {0, 2, 1, 3}, true, 0},
        {"from inside the second segment", {0, 1, 2, 3}, true, 1500},
    };
    constexpr uint32_t kSegment = 1000;
    constexpr uint32_t kSize = 4 * kSegment;
    const std::string track = Source(kSize, 5);
    const auto hex = [](const std::string& bytes) {
        static const char* const digits = "0123456789ABCDEF";
        std::string text;
        for (unsigned char c : bytes) {
            text += digits[c >> 4];
            text += digits[c & 15];
        }
        return text;
    };
    uint32_t remoteId = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        ++remoteId;
        for (int index : c.rowOrder) {
            // Odd segments were used a moment ago, even ones an hour ago.
            const int32_t used = kStart - (index % 2 ? 10 : 3600);
            Sql("insert into SEGMENTS (PeerId, RemoteId, DateAdded, DateUsed, FileSize, Offset, Size, Data) values (" +
                std::to_string(kAlice) + ", " + std::to_string(remoteId) + ", 1, " + std::to_string(used) + ", " +
                std::to_string(kSize) + ", " + std::to_string(index * kSegment) + ", " + std::to_string(kSegment) +
                ", X'" + hex(track.substr(index * kSegment, kSegment)) + "')");
            if (c.otherFileBetween)
                Sql("insert into SEGMENTS (PeerId, RemoteId, DateAdded, DateUsed, FileSize, Offset, Size, Data) "
                    "values (" + std::to_string(kAlice) + ", 999, 1, 1, 2000, " + std::to_string(index * 500) +
                    ", 500, zeroblob(500))");
        }
        std::shared_ptr<Sink> sink = Play(_alice, kAlice, MusicFile(remoteId, kSize), false, _music, 0, c.start);
        ASSERT_NE(sink, nullptr);
        ServeAll();
        EXPECT_TRUE(sink->Closed());
        EXPECT_EQ(_requests.Count(), 0u);
        EXPECT_TRUE(sink->Bytes() == track.substr(c.start)) << sink->Bytes().size();
        const uint32_t firstServed = c.start / kSegment;
        for (uint32_t index = 0; index < 4; ++index) {
            const std::string used = Sql("select DateUsed from SEGMENTS where RemoteId = " + std::to_string(remoteId) +
                                         " and Offset = " + std::to_string(index * kSegment));
            const int32_t expected = index < firstServed ? kStart - (index % 2 ? 10 : 3600)
                                     : index % 2        ? kStart - 10
                                                        : kStart;
            EXPECT_EQ(used, std::to_string(expected)) << "segment " << index;
        }
    }
}

TEST_F(ContentDeliveryTest, UnconfirmedTranscodingGoesToTheFriend) {
    Open();
    Store(TranscodedRun(kAlice, 9, Source(3000000)));
    ASSERT_NE(Play(_alice, kAlice, MusicFile(9, 7000000), true, _music, 30, 0), nullptr);
    EXPECT_EQ(_requests.Count(), 1u);
}

TEST_F(ContentDeliveryTest, WithoutACacheEveryPlayGoesToTheFriendAndNothingIsStored) {
    Open(0);
    std::shared_ptr<Sink> sink = Play(_alice, kAlice, MusicFile(42, 5000), false, _music);
    ASSERT_NE(sink, nullptr);
    ASSERT_EQ(_requests.Count(), 1u);
    const std::string track = Source(5000);
    ScriptedInput input(track, 1000);
    EXPECT_TRUE(_requests.Last().sink->Receive(_alice, Answer(_requests.Last(), 5000), input));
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
    EXPECT_EQ(_requests.Count(), 1u);
}

TEST_F(ContentDeliveryTest, OfflineFriendRefusesAPlayNotAllCached) {
    Open();
    _cache->SetOnline(kAlice, false);
    EXPECT_EQ(Play(_alice, kAlice, MusicFile(42, 5000), false, _music), nullptr);
    EXPECT_EQ(_requests.Count(), 0u);
    EXPECT_EQ(_cache->GetReadRequestCount(), 0u);

    _cache->SetOnline(kAlice, true);
    _requests.accept = false;
    EXPECT_EQ(Play(_alice, kAlice, MusicFile(42, 5000), false, _music), nullptr);
    EXPECT_EQ(_cache->GetReadRequestCount(), 0u);
}

// From the friend.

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
    EXPECT_TRUE(_requests.Last().sink->Receive(_alice, Answer(_requests.Last(), 0, true), input));
    EXPECT_EQ(sink->Bytes(), encoded);
    // The earlier fill, the first block and the abort that replaced the second.
    EXPECT_EQ(_cache->GetWriteQueueLength(), 3u);
    Drain();
    EXPECT_EQ(Sql("select count(*) from TFSEGMENTS"), "0");
}

// Time-outs.

// A waiting request ends at the file request's time-out while its friend is
// online, at the network time-out once the friend is offline. The configured
// receive time-out of the friend links sets the offline friend's time-out
// too; one past half the file request's own ends with the file request's.
TEST_F(ContentDeliveryTest, WaitingRequestTimesOutAfterTheNetworkOrFileTimeout) {
    struct Case {
        uint32_t receiveTimeoutMs;
        bool online;
        int32_t kept;
        int32_t ended;
    };
    constexpr uint32_t kBuiltIn = ClientContentCache::kDefaultZdpReceiveTimeoutMs;
    const Case cases[] = {
        {kBuiltIn, false, 29, 30}, {kBuiltIn, true, 119, 120}, {5000, false, 9, 10},
        {40000, false, 79, 80},    {600000, false, 119, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.receiveTimeoutMs << (c.online ? " online" : " offline"));
        Open(256, c.receiveTimeoutMs);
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
    const SentRequest sent = _requests.Last();
    const XResponseFile header = Answer(sent, 100000);
    bool delivered = false;
    std::thread link([&] { delivered = sent.sink->Receive(_alice, header, input); });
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
    const SentRequest sent = _requests.Last();

    ScriptedInput forged(Source(60000, 99), 10000);
    EXPECT_FALSE(sent.sink->Receive(_bob, Answer(sent, 60000), forged));
    XResponseFile otherFile = Answer(sent, 60000);
    otherFile.fileId = 43;
    ScriptedInput wrongFile(Source(60000, 99), 10000);
    EXPECT_FALSE(sent.sink->Receive(_alice, otherFile, wrongFile));
    XResponseFile otherRequest = Answer(sent, 60000);
    otherRequest.requestId = sent.requestId + 1;
    ScriptedInput wrongRequest(Source(60000, 99), 10000);
    EXPECT_FALSE(sent.sink->Receive(_alice, otherRequest, wrongRequest));
    XResponseFile error = Answer(sent, 0);
    error.error = XRESPONSE_FILE_ERROR_INVALID_FILE_ID;
    sent.sink->Fail(_bob, error);
    EXPECT_EQ(_cache->GetReadRequestCount(), 1u);
    EXPECT_EQ(sink->Bytes(), "");
    Drain();
    EXPECT_EQ(Sql("select count(*) from SEGMENTS"), "0");

    const std::string track = Source(60000);
    ScriptedInput genuine(track, 10000);
    EXPECT_TRUE(sent.sink->Receive(_alice, Answer(sent, 60000), genuine));
    EXPECT_EQ(sink->Bytes(), track);

    // An error answer of the asked friend ends its request, as a failure:
    // the player must not take the empty stream for the whole file.
    std::shared_ptr<Sink> second = Play(_alice, kAlice, MusicFile(42, 60001), false, _music);
    ASSERT_NE(second, nullptr);
    XResponseFile ended = Answer(_requests.Last(), 0);
    ended.error = XRESPONSE_FILE_ERROR_INVALID_FILE_ID;
    _requests.Last().sink->Fail(_alice, ended);
    EXPECT_EQ(_cache->GetReadRequestCount(), 0u);
    EXPECT_TRUE(second->Closed());
    EXPECT_NE(second->readError, 0);
}

// The sink queued with a request outlives it: an answer after the request
// timed out, or after its content cache went away, is refused and touches
// neither the player's stream nor the stores.
TEST_F(ContentDeliveryTest, AnAnswerAfterItsRequestEndedIsRefused) {
    Open();
    std::shared_ptr<Sink> sink = Play(_alice, kAlice, MusicFile(42, 60000), false, _music);
    ASSERT_NE(sink, nullptr);
    const SentRequest sent = _requests.Last();
    _cache->SetOnline(kAlice, false);
    SetNow(kStart + 30);
    _cache->processCacheReadRequests();
    ASSERT_EQ(_cache->GetReadRequestCount(), 0u);
    EXPECT_TRUE(sink->Closed());
    ScriptedInput late(Source(60000), 10000);
    EXPECT_FALSE(sent.sink->Receive(_alice, Answer(sent, 60000), late));
    sent.sink->Fail(_alice, Answer(sent, 0));
    EXPECT_EQ(sink->Bytes(), "");
    Drain();
    EXPECT_EQ(Sql("select count(*) from SEGMENTS"), "0");

    _cache->SetOnline(kAlice, true);
    ASSERT_NE(Play(_alice, kAlice, MusicFile(43, 60000), false, _music), nullptr);
    const SentRequest orphan = _requests.Last();
    ASSERT_NE(orphan.requestId, sent.requestId);
    _cache.reset();
    ScriptedInput afterwards(Source(60000), 10000);
    EXPECT_FALSE(orphan.sink->Receive(_alice, Answer(orphan, 60000), afterwards));
    orphan.sink->Fail(_alice, Answer(orphan, 0));
}

// A friend's answer that breaks after `breakAfter` bytes.
class BreakingInput : public InputStreamInterface {
public:
    static constexpr int kBroken = 23;  // a transport's failure code
    BreakingInput(std::string data, size_t breakAfter) : _data(std::move(data)), _breakAfter(breakAfter) {}
    int RawRead(void* buffer, uint32_t length, uint32_t& count) override {
        if (_position >= _breakAfter) {
            count = kFailedCount;
            return kBroken;
        }
        if (_position == _data.size()) {
            count = 0;
            return kEndOfStream;
        }
        const size_t end = std::min({_data.size(), _position + length, _breakAfter});
        count = static_cast<uint32_t>(end - _position);
        std::copy(_data.begin() + _position, _data.begin() + end, static_cast<char*>(buffer));
        _position = end;
        return kSuccess;
    }

private:
    const std::string _data;
    const size_t _breakAfter;
    size_t _position = 0;
};

// A player that stops taking bytes (it went, or has what it asked for) does
// not end the friend's answer: the rest is still stored, and a conversion
// is confirmed when the answer came whole, never when it broke. A broken
// answer is never taken for a whole one: the player learns it failed.
TEST_F(ContentDeliveryTest, PlayerThatStopsTakingBytesLeavesTheAnswerToTheStores) {
    const std::string encoded = Source(32768 * 5 + 1000);
    struct Case {
        uint32_t fileId;
        size_t length;          // of the answer
        uint32_t playerWrites;  // writes the player takes (0: all)
        size_t breakAfter;
        bool delivered;
        size_t playerBytes;
        const char* rows;
    } cases[] = {
        {21, encoded.size(), 2, std::string::npos, true, 2 * 32768, "6|0|164840|164840"},
        {22, encoded.size(), 2, 32768 * 4, false, 2 * 32768, "0|||"},
        {23, encoded.size(), 0, 32768 * 4, false, 4 * 32768, "0|||"},
        {24, encoded.size(), 0, std::string::npos, true, encoded.size(), "6|0|164840|164840"},
        // Read ahead whole: its end comes with its last bytes.
        {25, 33000, 0, std::string::npos, true, 33000, "2|0|33000|33000"},
    };
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileId);
        std::shared_ptr<Sink> sink = Play(_alice, kAlice, MusicFile(c.fileId, 9000000), true, _music);
        ASSERT_NE(sink, nullptr);
        sink->notWritableAfter = c.playerWrites;
        BreakingInput input(encoded.substr(0, c.length), c.breakAfter);
        EXPECT_EQ(_requests.Last().sink->Receive(_alice, Answer(_requests.Last(), 0, true), input), c.delivered);
        Drain();
        EXPECT_EQ(sink->Bytes(), encoded.substr(0, c.playerBytes));
        EXPECT_TRUE(sink->Closed());
        EXPECT_EQ(sink->readError != 0, !c.delivered);
        EXPECT_EQ(Sql("select count(*), min(Offset), min(FileSize), max(FileSize) from TFSEGMENTS where RemoteId = " +
                      std::to_string(c.fileId)),
                  c.rows);
        EXPECT_EQ(_cache->GetReadRequestCount(), 0u);
    }
}

// Which transfers are stored.

TEST_F(ContentDeliveryTest, ConvertedPlayStartingInsideTheFileIsNotStored) {
    Open();
    std::shared_ptr<Sink> sink = Play(_alice, kAlice, MusicFile(9, 9000000), true, _music, 0, 500);
    ASSERT_NE(sink, nullptr);
    const std::string encoded = Source(70000);
    ScriptedInput input(encoded, 32768);
    EXPECT_TRUE(_requests.Last().sink->Receive(_alice, Answer(_requests.Last(), 0, true), input));
    Drain();
    EXPECT_EQ(sink->Bytes(), encoded);
    EXPECT_EQ(Sql("select count(*) from TFSEGMENTS"), "0");
}

TEST_F(ContentDeliveryTest, OfTwoConvertedPlaysAtOnceOnlyTheFirstIsStored) {
    Open();
    const std::string first = Source(100000, 1);
    const std::string second = Source(90000, 2);
    std::shared_ptr<Sink> sinkA = Play(_alice, kAlice, MusicFile(9, 9000000), true, _music);
    const SentRequest sentA = _requests.Last();
    std::shared_ptr<Sink> sinkB = Play(_alice, kAlice, MusicFile(9, 9000000), true, _music);
    const SentRequest sentB = _requests.Last();
    ASSERT_TRUE(sinkA && sinkB);

    ScriptedInput inputA(first, 32768, 32768);
    bool deliveredA = false;
    std::thread link([&] { deliveredA = sentA.sink->Receive(_alice, Answer(sentA, 0, true), inputA); });
    sinkA->WaitForBytes(32768);
    ScriptedInput inputB(second, 32768);
    EXPECT_TRUE(sentB.sink->Receive(_alice, Answer(sentB, 0, true), inputB));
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
    EXPECT_TRUE(_requests.Last().sink->Receive(_alice, Answer(_requests.Last(), 0, true), input));
    Drain();
    EXPECT_EQ(sink->Bytes(), scaled);
    EXPECT_EQ(Sql("select count(*) from PHOTOCACHE"), "0");
}

// Twenty plays at once.

// Ten plays from the stores and ten from the friend run together while a
// thread serves the stores and drains the write queue, as the cache's own
// thread does. One network player stalls in the middle of its transfer: the
// others finish meanwhile, the clock moving on does not time it out while
// it receives, and it completes once released. One friend never answers and
// goes offline: that play times out after the network time-out.
TEST_F(ContentDeliveryTest, TwentyPlaysAtOnceCompleteOrTimeOut) {
    constexpr uint32_t kPlays = 10;
    constexpr uint32_t kSize = 300000;
    Open();
    for (uint32_t file = 1; file <= kPlays; ++file)
        Store(RawRun(kAlice, file, Source(kSize, file), kSize));

    std::atomic<bool> stop{false};
    std::thread cacheThread([&] {
        while (!stop) {
            const bool served = _cache->processCacheReadRequests();
            const bool wrote = _cache->processNextCacheWriteRequestInQueue();
            if (!served && !wrote)
                std::this_thread::yield();
        }
    });

    std::vector<std::shared_ptr<Sink>> cached, fromFriend;
    std::vector<SentRequest> sent;
    for (uint32_t file = 1; file <= kPlays; ++file)
        cached.push_back(Play(_alice, kAlice, MusicFile(file, kSize), false, _music));
    for (uint32_t file = kPlays + 1; file < 2 * kPlays; ++file) {
        fromFriend.push_back(Play(_alice, kAlice, MusicFile(file, kSize), false, _music));
        sent.push_back(_requests.Last());
    }
    std::shared_ptr<Sink> unanswered = Play(_bob, kBob, MusicFile(77, kSize), false, _music);
    ASSERT_EQ(_requests.Count(), kPlays);
    for (const auto& sink : cached)
        ASSERT_NE(sink, nullptr);
    for (const auto& sink : fromFriend)
        ASSERT_NE(sink, nullptr);
    ASSERT_NE(unanswered, nullptr);

    // Nine answered plays of one friend and one of a friend that never
    // answers. The first player stalls once it holds its first bytes.
    const uint32_t kStallAt = 32768;
    std::vector<std::unique_ptr<ScriptedInput>> inputs;
    std::vector<std::thread> links;
    std::atomic<uint32_t> delivered{0};
    for (size_t i = 0; i < sent.size(); ++i)
        inputs.push_back(std::make_unique<ScriptedInput>(Source(kSize, sent[i].fileId), 20000,
                                                         i == 0 ? kStallAt : std::string::npos));
    for (size_t i = 0; i < sent.size(); ++i)
        links.emplace_back([&, i, input = inputs[i].get()] {
            if (sent[i].sink->Receive(_alice, Answer(sent[i], kSize), *input))
                ++delivered;
        });
    fromFriend[0]->WaitForBytes(kStallAt);
    fromFriend[0]->Stall(true);
    inputs[0]->Release();

    for (size_t i = 0; i < cached.size(); ++i) {
        cached[i]->WaitClosed();
        EXPECT_EQ(cached[i]->Bytes(), Source(kSize, static_cast<uint32_t>(i + 1))) << i;
    }
    for (size_t i = 1; i < fromFriend.size(); ++i) {
        fromFriend[i]->WaitClosed();
        EXPECT_EQ(fromFriend[i]->Bytes(), Source(kSize, sent[i].fileId)) << i;
    }
    // Far later: the stalled transfer is still receiving and is kept, the
    // unanswered play of the offline friend is ended.
    _cache->SetOnline(kBob, false);
    SetNow(kStart + 1000);
    unanswered->WaitClosed();
    EXPECT_EQ(unanswered->Bytes(), "");
    EXPECT_FALSE(fromFriend[0]->Closed());
    EXPECT_EQ(_cache->GetReadRequestCount(), 1u);

    fromFriend[0]->Stall(false);
    for (std::thread& link : links)
        link.join();
    fromFriend[0]->WaitClosed();
    EXPECT_EQ(fromFriend[0]->Bytes(), Source(kSize, sent[0].fileId));
    EXPECT_EQ(delivered.load(), kPlays - 1);
    stop = true;
    cacheThread.join();
    Drain();
    EXPECT_EQ(_cache->GetReadRequestCount(), 0u);
    EXPECT_EQ(Sql("select count(distinct RemoteId), sum(Size) from SEGMENTS"),
              std::to_string(2 * kPlays - 1) + "|" + std::to_string((2 * kPlays - 1) * kSize));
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
