// Photo retrieval over the real catalogue and content caches: the friend's
// link holds every file request until the test answers it, and the
// retriever's polls step a frozen clock instead of sleeping.

#include "StreamingTestSupport.h"

#include "ClientCacheDeltaSupport.h"
#include "DpapUtils.h"
#include "TraceCapture.h"
#include "VekClock.h"
#include "VekPortC.h"

#include <cstring>
#include <functional>
#include <map>

namespace {

using clientcachetest::Adding;
using clientcachetest::MakeDelta;

constexpr uint32_t kThumbnailBit = 0x40000000;
constexpr uint32_t kMissingPhoto = 999;

// What the friend answers for one photo.
enum class Reply { kImage, kNothing, kOneByte };

// The friend's link: file requests wait until the test answers them, each
// to the sink it came with.
class HeldFriendLink : public FriendLinkRequests {
public:
    bool RequestFileWithProfile(const Peer& peer, const XRequestFileWithProfile& request,
                                std::shared_ptr<FileAnswerSink> sink) override {
        std::lock_guard<std::mutex> lock(_mutex);
        if (refuse)
            return false;
        _pending.push_back({peer, request, std::move(sink)});
        sent.push_back(request);
        return true;
    }
    bool PreCreateClientProcessor(const Peer&) override { return true; }

    size_t Pending() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _pending.size();
    }
    // Answers the oldest waiting requests, each as `replies` says for its
    // photo (an image when it says nothing).
    void Answer(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            Asked next;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                if (_pending.empty())
                    return;
                next = _pending.front();
                _pending.erase(_pending.begin());
            }
            answer(next);
        }
    }

    std::map<uint32_t, Reply> replies;  // by photo id, set before requests
    std::vector<XRequestFileWithProfile> sent;  // as requested
    bool refuse = false;                // the link takes no request

private:
    // A request waiting for its answer, with the sink it came with.
    struct Asked {
        Peer peer;
        XRequestFileWithProfile request;
        std::shared_ptr<FileAnswerSink> sink;
    };

    void answer(const Asked& asked) {
        const XRequestFileWithProfile& request = asked.request;
        XResponseFile header;
        header.error = XRESPONSE_FILE_ERROR_OK;
        header.requestId = request.requestId;
        // The photo's own id, as the serving side answers (the thumbnail bit
        // travels in the request only).
        header.fileId = request.fileId & ~kThumbnailBit;
        header.transcoded = true;
        header.isEof = true;
        const auto found = replies.find(request.fileId & ~kThumbnailBit);
        const Reply reply = found == replies.end() ? Reply::kImage : found->second;
        const std::string image = deliverytest::Source(5000, request.fileId & 0xff);
        std::string bytes = reply == Reply::kNothing ? "" : reply == Reply::kOneByte ? "x" : image;
        header.length = static_cast<uint32_t>(bytes.size());
        deliverytest::ScriptedInput input(bytes, 16384);
        asked.sink->Receive(asked.peer, header, input);
    }

    std::mutex _mutex;
    std::vector<Asked> _pending;
};

// Each poll moves the frozen clock on by the poll interval and lets the
// friend act on the retriever's thread.
class SteppedRetriever : public PhotoRetriever {
public:
    SteppedRetriever(ClientCache& cache, ClientContentCache& content, const XPhotoProfile& profile, long fullSize,
                     long thumbnail, std::function<void(int poll)> friendStep)
        : PhotoRetriever(cache, content, profile, fullSize, thumbnail), _friendStep(std::move(friendStep)) {}
    int polls = 0;

protected:
    void Pause() override {
        _now += kPollMilliSeconds;
        TheTestClock().FreezeSteadyAt(_now);
        _friendStep(++polls);
    }

private:
    uint32_t _now = 1000000;
    std::function<void(int)> _friendStep;
};

class PhotoRetrieverTest : public ::testing::Test {
protected:
    void SetUp() override {
        AccountManager::_sInstance = &_account;
        TheTestClock().FreezeSteadyAt(1000000);
        _cache = std::make_unique<streamtest::StreamingCache>(_link, VekFilePath(_folder.Path()));
        ASSERT_TRUE(_cache->Initialize());
        streamtest::ListBob(*_cache);
        std::vector<XFile> photos;
        for (uint32_t id = 1; id <= 45; ++id)
            photos.push_back(clientcachetest::Photo(id));
        _cache->ReceiveXFileSetDelta(_bob, MakeDelta(_bob, 77, 0, 5, Adding(photos)));
        ASSERT_EQ(_cache->GetRevisionByPeerId(_bobId), 5);
    }
    void TearDown() override {
        _cache.reset();
        TheTestClock().ReleaseSteady();
        AccountManager::_sInstance = nullptr;
    }
    const XPhotoProfile& Profile() { return _cache->GetXPhotoProfile("iPhoto/9.0", "smallImage"); }
    ClientContentCache& Content() { return *_cache->GetClientContentCache(); }
    void Add(PhotoRetriever& retriever, uint32_t id, bool thumbnail) {
        retriever.AddRequest(std::make_unique<PhotoRequest>(_bob, _bobId, static_cast<int>(id), true, thumbnail));
    }

    ScopedTestConfig _config;
    AccountManager _account;
    TempFolder _folder{"halvane-retriever"};
    HeldFriendLink _link;
    std::unique_ptr<streamtest::StreamingCache> _cache;
    const Peer _bob{"bob", "Den"};
    const uint32_t _bobId = ClientCache::HashPeer(Peer("bob", "Den"));
};

TEST_F(PhotoRetrieverTest, FortyFivePhotosRunThirtyAtATimeAndOnlyWholeImagesCount) {
    _link.replies = {{3, Reply::kNothing}, {4, Reply::kOneByte}};
    TraceCapture capture;
    std::vector<size_t> inFlight;
    // The friend answers seven transfers at each poll (the time-out only
    // bounds a broken run).
    SteppedRetriever retriever(*_cache, Content(), Profile(), 600, 600, [&](int) {
        inFlight.push_back(_link.Pending());
        _link.Answer(7);
    });
    for (uint32_t id = 1; id <= 45; ++id)
        Add(retriever, id == 40 ? kMissingPhoto : id, true);
    EXPECT_TRUE(retriever.RetrievePhotos());
    EXPECT_EQ(retriever.polls, 7) << capture.Dump();

    // The missing record never reached the friend and held nothing back.
    ASSERT_FALSE(inFlight.empty());
    EXPECT_EQ(inFlight[0], 30u);
    for (size_t pending : inFlight)
        EXPECT_LE(pending, 30u);
    EXPECT_EQ(_link.sent.size(), 44u);
    for (const XRequestFileWithProfile& sent : _link.sent) {
        ASSERT_EQ(sent.GetProfileType(), XPROFILE_TYPE_PHOTO);
        EXPECT_EQ(sent.PhotoProfile()->maxWidth, 240u) << sent.fileId;
    }
    EXPECT_EQ(_link.Pending(), 0u);

    const auto& requests = retriever.GetRequests();
    ASSERT_EQ(requests.size(), 45u);
    for (const auto& request : requests) {
        EXPECT_EQ(request->GetStatus(), PhotoRequest::kDone);
        const XFile* photo = request->GetXFile();
        if (!photo) {
            EXPECT_FALSE(request->IsSuccessful());
            continue;
        }
        // Record ids are left as read: the thumbnail bit was only for the request.
        EXPECT_EQ(photo->id & kThumbnailBit, 0u);
        switch (photo->id) {
        case 3:  // nothing arrived
            EXPECT_FALSE(request->IsSuccessful()) << photo->id;
            break;
        case 4:
            EXPECT_TRUE(request->IsSuccessful());
            EXPECT_EQ(request->GetData(), "x");
            break;
        default:
            EXPECT_TRUE(request->IsSuccessful()) << photo->id;
            EXPECT_EQ(request->GetData().size(), 5000u) << photo->id;
        }
    }
}

TEST_F(PhotoRetrieverTest, AnEmptyBatchFails) {
    TraceCapture capture;
    PhotoRetriever retriever(*_cache, Content(), Profile(), 60, 80);
    EXPECT_FALSE(retriever.RetrievePhotos());
    EXPECT_TRUE(capture.Contains("PhotoRetriever::Retrieve(): Empty list of requests", 3));
}

TEST_F(PhotoRetrieverTest, ARequestTheLinkRefusesFailsAtOnce) {
    TraceCapture capture;
    _link.refuse = true;
    SteppedRetriever retriever(*_cache, Content(), Profile(), 60, 80, [](int) {});
    Add(retriever, 1, false);
    EXPECT_TRUE(retriever.RetrievePhotos());
    EXPECT_EQ(retriever.polls, 1);
    ASSERT_EQ(retriever.GetRequests().size(), 1u);
    EXPECT_EQ(retriever.GetRequests()[0]->GetStatus(), PhotoRequest::kDone);
    EXPECT_FALSE(retriever.GetRequests()[0]->IsSuccessful());
    EXPECT_TRUE(capture.Contains("PhotoRequest::Start(): Failed to request remote file", 3));
}

// What the content cache reports through a stream decides the request's
// outcome; a request handed over is deleted by its stream's close, once.
class RecordingCallback : public RequestCallback {
public:
    RecordingCallback(bool owned, int& deleted) : _owned(owned), _deleted(deleted) {}
    ~RecordingCallback() override { ++_deleted; }
    bool Write(const char* data, int length) override {
        bytes.append(data, static_cast<size_t>(length));
        return true;
    }
    void Close(bool failed) override { closes.push_back(failed); }
    bool IsOwnershipTransfered() override { return _owned; }
    std::string bytes;
    std::vector<bool> closes;

private:
    const bool _owned;
    int& _deleted;
};

TEST(MemoryCacheOutputStream, ClosingReportsFailureForNoBytesOrAReadError) {
    struct Case {
        const char* bytes;
        bool readError;
        bool failed;
    };
    for (const Case& c : {Case{"", false, true}, Case{"x", false, false}, Case{"a truncated image", true, true},
                          Case{"", true, true}}) {
        int deleted = 0;
        RecordingCallback request(false, deleted);
        {
            MemoryCacheOutputStream stream(&request, 7);
            if (*c.bytes) {
                EXPECT_TRUE(stream.Write(c.bytes, static_cast<uint32_t>(std::strlen(c.bytes))));
            }
            if (c.readError)
                stream.SetReadError(InputStreamInterface::kStreamFailed);
            EXPECT_EQ(stream.GetSentSize(), std::strlen(c.bytes));
            stream.Close();
            EXPECT_TRUE(stream.IsClosed());
            // A second close (the content cache closes a timed-out transfer
            // before deleting it) reports nothing more, and writes go nowhere.
            stream.Close();
            EXPECT_FALSE(stream.Write("y", 1));
        }
        EXPECT_EQ(request.closes, std::vector<bool>{c.failed}) << c.bytes << c.readError;
        EXPECT_EQ(request.bytes, c.bytes);
        EXPECT_EQ(deleted, 0);
    }
}

TEST(MemoryCacheOutputStream, AHandedOverRequestIsDeletedByTheCloseOnly) {
    int deleted = 0;
    {
        MemoryCacheOutputStream stream(new RecordingCallback(true, deleted), 7);
        EXPECT_TRUE(stream.Write("abc", 3));
        EXPECT_EQ(deleted, 0);
        stream.Close();
        EXPECT_EQ(deleted, 1);
        stream.Close();
    }
    EXPECT_EQ(deleted, 1);
}

// The first request's kind chooses the time-out; the batch ends at the first
// check after it. A transfer that finished before the end stays with the
// retriever, one never started too; running ones go to their streams, which
// free them when the friend's answer finally ends.
struct TimeOutCase {
    bool firstIsThumbnail;
    int polls;  // 500 ms each: 1 s needs 3 polls to pass, 2 s needs 5
};

class PhotoRetrieverTimeOutTest : public PhotoRetrieverTest, public ::testing::WithParamInterface<TimeOutCase> {};

TEST_P(PhotoRetrieverTimeOutTest, EndsAtTheFirstCheckAfterTheTimeOutAndFreesEveryRequestOnce) {
    TraceCapture capture;
    int polls = 0;
    {
        SteppedRetriever retriever(*_cache, Content(), Profile(), 2, 1, [&](int poll) {
            if (poll == 2)
                _link.Answer(1);  // photo 1 arrives just before the end
        });
        for (uint32_t id = 1; id <= 45; ++id)
            Add(retriever, id, id == 1 ? GetParam().firstIsThumbnail : !GetParam().firstIsThumbnail);
        EXPECT_TRUE(retriever.RetrievePhotos());
        polls = retriever.polls;
        EXPECT_TRUE(capture.Contains(
            "Reached timeout=" + std::to_string(GetParam().polls == 3 ? 1000 : 2000) + "ms", 2));

        // 30 started; photo 1 answered at the second poll made room for
        // photo 31. Photo 1 and the fourteen never started stay.
        const auto& kept = retriever.GetRequests();
        ASSERT_EQ(kept.size(), 15u);
        EXPECT_TRUE(kept[0]->IsSuccessful());
        EXPECT_EQ(kept[0]->GetXFile()->id, 1u);
        for (size_t i = 1; i < kept.size(); ++i) {
            EXPECT_EQ(kept[i]->GetStatus(), PhotoRequest::kNotStarted);
            EXPECT_FALSE(kept[i]->IsSuccessful());
        }
        EXPECT_EQ(_link.Pending(), 30u);
    }
    EXPECT_EQ(polls, GetParam().polls);
    // The handed-over requests still take their bytes after the retriever is gone.
    _link.Answer(30);
    EXPECT_EQ(_link.Pending(), 0u);
    std::map<std::string, int> freed;
    for (const TraceRecord& record : capture.Records())
        ++freed[record.message];
    for (uint32_t id = 1; id <= 45; ++id)
        EXPECT_EQ(freed["PhotoRequest::~PhotoRequest(): xfileId=" + std::to_string(id)], 1) << id;
}

INSTANTIATE_TEST_SUITE_P(FirstRequest, PhotoRetrieverTimeOutTest,
                         ::testing::Values(TimeOutCase{true, 3}, TimeOutCase{false, 5}),
                         [](const ::testing::TestParamInfo<TimeOutCase>& info) {
                             return std::string(info.param.firstIsThumbnail ? "Thumbnail" : "FullSize");
                         });

}  // namespace
