// Plays waiting on a friend link that is retired before it serves them: the
// content cache's reads end at once instead of waiting for their time-out.

#include "IdleLinks.h"
#include "ContentDeliveryHarness.h"
#include "TraceCapture.h"
#include "VekClock.h"

#include <gtest/gtest.h>

namespace {

using namespace deliverytest;

// Links whose threads never serve; a request's answer goes to the sink
// queued with it, the test's content cache.
class RetiringLinks : public IdleLinks {};

class ClientLinkRetirementTest : public ::testing::Test {
protected:
    void SetUp() override {
        TheTestClock().PinWall(kStart);
        _cache = std::make_unique<DeliveryCache>(_links, _owner, VekFilePath(_folder.Path()), 256);
        ASSERT_TRUE(_cache->Initialize());
        _cache->ids = {{"bob", kBob}};
        _cache->SetOnline(kBob, true);
    }
    void TearDown() override {
        _links.RefreshConnections();
        _cache.reset();
        TheTestClock().ReleaseWall();
    }
    std::shared_ptr<Sink> Play(uint32_t fileId) {
        auto sink = std::make_shared<Sink>();
        std::unique_ptr<CacheOutputStream> stream = std::make_unique<MemoryOutputStream>(sink);
        EXPECT_TRUE(_cache->AsyncWriteXFileToOutputStream(stream, kBob, _bob, MusicFile(fileId, 5000), false,
                                                          _music, 0, 0));
        return sink;
    }

    const Peer _bob{"bob", "Den"};
    XMusicProfile _music;
    ScopedTestConfig _config;
    sqltest::TempFolder _folder;
    RetiringLinks _links;
    ClientCache _owner{_links, VekFilePath(_folder.Path())};
    std::unique_ptr<DeliveryCache> _cache;
};

TEST_F(ClientLinkRetirementTest, PlaysQueuedOnARetiredLinkEndAtOnce) {
    TraceCapture traces;
    std::vector<std::shared_ptr<Sink>> sinks;
    for (uint32_t file = 1; file <= 3; ++file)
        sinks.push_back(Play(file));
    ASSERT_EQ(_links.getClientProcessorsCount(), 1);
    ASSERT_EQ(_cache->GetReadRequestCount(), 3u);
    // A network change retires the link with its three requests unsent.
    _links.RefreshConnections();
    EXPECT_EQ(_links.getClientProcessorsCount(), 0);
    EXPECT_EQ(_cache->GetReadRequestCount(), 0u);
    EXPECT_EQ(traces.Count("ends unanswered"), 3u);
    EXPECT_EQ(traces.Count("cannot find request id"), 0u);
    for (const auto& sink : sinks)
        EXPECT_TRUE(sink->Bytes().empty());
}

}  // namespace
