// One friend's connection, serving side, over a real transport link on
// 127.0.0.1 from a real media database file: what the friend's catalogue
// requests return by who asks, how the serving threads take streams (two at
// once, the next only after one ended, an aborting error ending a thread),
// the stale connection, the shutdown that ends blocked reads, and the
// converted answers checked with ffprobe.

#include "MusicFixtures.h"
#include "PeerRendezVous.h"
#include "ServerConnectionProcessor.h"
#include "ServingLinkSupport.h"
#include "StreamProcessing.h"
#include "ThreadSyncHelpers.h"
#include "VekFileMask.h"
#include "ZdpInputStream.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace servinglink;

// The serving connection with the link the fixture made in place of the
// transport's meeting.
class LinkedConnectionProcessor : public ServerConnectionProcessor {
public:
    LinkedConnectionProcessor(const std::string& asker, std::unique_ptr<ZdpConnection> link,
                              LocalFileDatabase& database, const char* keyText = kKeyText)
        : ServerConnectionProcessor(NewRendezVous(asker, keyText), database, nullptr),
          _link(std::move(link)) {}

    static std::unique_ptr<PeerRendezVous> NewRendezVous(const std::string& asker,
                                                         const char* keyText) {
        const sockaddr_in nowhere{};
        return std::make_unique<PeerRendezVous>(Peer("alice", "Study"), Peer(asker.c_str(), "Attic"),
                                                nowhere, 0, -1, nowhere, 0, 1, true, 2, 1,
                                                keyText, 1);
    }

protected:
    int attemptPeerToPeerConnection(PeerRendezVous&,
                                    std::unique_ptr<ZdpConnection>& connection) override {
        connection = std::move(_link);
        return connection ? 0 : 21;
    }

private:
    std::unique_ptr<ZdpConnection> _link;
};

class ServerConnectionProcessorTest : public ServingLinkTest {
protected:
    void TearDown() override {
        if (_processor) {
            _processor->Shutdown();
            _processor->WaitShutdownCompletion();
            _processor.reset();
        }
        ServingLinkTest::TearDown();
    }

    // Serves the current link for `asker`.
    void StartServing(const std::string& asker) {
        _processor = std::make_unique<LinkedConnectionProcessor>(asker, std::move(_pair.b),
                                                                 *_database);
        ASSERT_TRUE(_processor->Startup(false)) << _capture.Dump();
    }

    // Sends a catalogue request on the stream (a new one when none is given).
    int AskCatalogue(uint32_t mediaTypes, int streamId = -1) {
        XRequestDatabase request;
        request.mediaTypes = mediaTypes;
        return SendRecord(request, streamId);
    }

    static bool WaitFor(const std::function<bool()>& condition) {
        return WaitUntil(condition, std::chrono::milliseconds(kWaitMilliSeconds));
    }


    TraceCapture _capture;
    std::unique_ptr<LinkedConnectionProcessor> _processor;
};

TEST_F(ServerConnectionProcessorTest, TheCatalogueShowsWhatTheAskerMaySee) {
    BuddyList buddies;
    const struct {
        const char* name;
        std::vector<std::string> groups;
    } known[] = {{"photofriend", {"Photo"}},
                 {"bothfriend", {"Music", "Photo"}},
                 {"nogroups", {}},
                 {"emptygroup", {""}}};
    for (const auto& k : known) {
        Buddy buddy;
        buddy.name = k.name;
        buddy.groups = k.groups;
        buddies.buddies.push_back(buddy);
    }
    ASSERT_TRUE(Config().SetBuddyList(buddies));
    const unsigned current = _database->GetCurrentRevision();

    const struct {
        const char* asker;
        uint32_t requested;
        uint32_t shown;  // 0: an empty delta to the current revision
    } cases[] = {
        {"stranger", 3, 0},   {"photofriend", 3, 2}, {"photofriend", 1, 0},
        {"bothfriend", 3, 3}, {"bothfriend", 1, 1},  {"nogroups", 3, 0},
        {"emptygroup", 3, 0}, {"alice", 3, 3},       {"", 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.asker + "\" asking for " + std::to_string(c.requested));
        StartServing(c.asker);
        const int streamId = AskCatalogue(c.requested);
        std::unique_ptr<XFileSetDelta> delta = Read<XFileSetDelta>(streamId);
        ASSERT_TRUE(delta);
        EXPECT_EQ(DeltaMediaTypes(*delta), c.shown);
        EXPECT_EQ(delta->toRevision, current);
        if (c.shown == 0) {
            EXPECT_FALSE(delta->addedFiles && !delta->addedFiles->empty());
        }
        _pair.a->CloseStream(streamId, true);
        _processor->Shutdown();
        _processor->WaitShutdownCompletion();
        _processor.reset();
        Relink();
    }
}

TEST_F(ServerConnectionProcessorTest, EachThreadServesOneStreamAtATime) {
    ASSERT_EQ(ServerConnectionProcessor::StreamThreadCount(), 2);
    StartServing("musicfriend");
    // A catalogue answer leaves its stream open for the next request, so
    // each of these two streams holds one serving thread.
    const int first = AskCatalogue(1);
    const int second = AskCatalogue(1);
    ASSERT_TRUE(Read<XFileSetDelta>(first));
    ASSERT_TRUE(Read<XFileSetDelta>(second));
    // The same stream carries the next request.
    AskCatalogue(1, first);
    ASSERT_TRUE(Read<XFileSetDelta>(first));

    // A third stream is taken once the first ends: a file answer closes
    // its stream, and the thread renews.
    const int third = AskCatalogue(1);
    XRequestFile file;
    file.requestId = kRequestId;
    file.fileId = kSongId;
    SendRecord(file, first);
    EXPECT_EQ(ReadHeader(first).error, XRESPONSE_FILE_ERROR_OK);
    EXPECT_TRUE(Read<XFileSetDelta>(third));
    EXPECT_EQ(_capture.Count("ServerConnectionProcessor::connectionProcessingLoop: renewing stream"),
              1u);
    EXPECT_EQ(_capture.Count("returning for connection renewal"), 0u);
}

TEST_F(ServerConnectionProcessorTest, AnAbortingErrorEndsThatThreadOnly) {
    StartServing("musicfriend");
    {
        // 16384 bytes: refused with code 10 before it is read.
        const int refused = Send(std::string(16384, 'x'));
        ExpectStreamEnds(refused);
        ASSERT_TRUE(WaitFor([&] {
            return _capture.Contains("returning for connection renewal");
        }));
    }
    EXPECT_EQ(_capture.Count("ServerConnectionProcessor::Process(): returning for thread index"),
              1u);
    // The other thread still serves.
    const int next = AskCatalogue(1);
    EXPECT_TRUE(Read<XFileSetDelta>(next));
    EXPECT_FALSE(_processor->IsConnectionStale());
}

TEST_F(ServerConnectionProcessorTest, AClosedLinkGoesStaleAndEndsEveryThread) {
    StartServing("musicfriend");
    const int open = AskCatalogue(1);
    ASSERT_TRUE(Read<XFileSetDelta>(open));
    _pair.a->CloseConnection(true);
    ASSERT_TRUE(WaitFor([&] { return _processor->IsConnectionStale(); }));
    ASSERT_TRUE(WaitFor([&] {
        return _capture.Count("ServerConnectionProcessor::Process(): returning for thread index") ==
               2;
    }));
}

TEST_F(ServerConnectionProcessorTest, ShutdownEndsTheThreadsWaitingForARequest) {
    StartServing("musicfriend");
    // Both threads wait for the next request on an open stream.
    const int first = AskCatalogue(1);
    const int second = AskCatalogue(1);
    ASSERT_TRUE(Read<XFileSetDelta>(first));
    ASSERT_TRUE(Read<XFileSetDelta>(second));
    _processor->Shutdown();
    EXPECT_TRUE(_processor->WaitShutdownCompletion());
    EXPECT_EQ(_capture.Count("ServerConnectionProcessor::Process(): returning for thread index"),
              2u);
    _processor.reset();
}

TEST_F(ServerConnectionProcessorTest, KeysOtherThanAesFailTheStart) {
    for (const char* key : {"0001020304050607", "000102030405060708090a0b0c0d0e0f", "zz"}) {
        SCOPED_TRACE(key);
        LinkedConnectionProcessor processor("musicfriend", nullptr, *_database, key);
        EXPECT_FALSE(processor.Initialize());
        EXPECT_FALSE(processor.IsInitialized());
    }
}

}  // namespace
