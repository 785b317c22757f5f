// The demo friend as the source of its catalogue and files: the catalogue
// cache chooses it for the demo friend's id only while the demo is on; it is
// online without a PEERS row saying so, writes its built-in catalogue again
// when asked for it, and its tracks reach a player through the content cache
// from the demo content host (nginx on 127.0.0.1 serving tracks made by the
// project's script).

#include "ClientCacheTestSupport.h"
#include "ContentDeliveryTestSupport.h"
#include "DemoContentHost.h"
#include "PlayerProfiles.h"
#include "TestBuddy.h"

#include <gtest/gtest.h>

#include <memory>

using deliverytest::MemoryOutputStream;
using deliverytest::Sink;

namespace {

class DemoFriendSourceTest : public demohost::WithDemoContentHost<clientcachetest::ClientCacheTest> {
protected:
    void SetUp() override {
        StartConfig();
        ASSERT_TRUE(Config().SetHalvaneDemoEnabled(true));
        Open();
        ASSERT_NE(TheTestBuddy, nullptr);
        _demo = TheTestBuddy->GetPeerId();
    }
    uint32_t _demo = 0;
    const uint32_t _bob = Id("bob", "Den");
};

TEST_F(DemoFriendSourceTest, ChosenForTheDemoFriendWhileTheDemoIsOn) {
    FriendSource& demo = _cache->SourceOf(_demo);
    FriendSource& link = _cache->SourceOf(_bob);
    EXPECT_NE(&demo, &link);
    EXPECT_TRUE(demo.IsOnline(_demo));
    EXPECT_TRUE(demo.IsOnline(TheTestBuddy->peer));
    EXPECT_TRUE(_cache->IsPeerServerOnline(_demo));
    // bob has no row: his link's online state is the friend list's.
    EXPECT_FALSE(link.IsOnline(_bob));
    EXPECT_FALSE(_cache->IsPeerServerOnline(Peer("bob", "Den")));

    ASSERT_TRUE(Config().SetHalvaneDemoEnabled(false));
    EXPECT_EQ(&_cache->SourceOf(_demo), &link);
}

TEST_F(DemoFriendSourceTest, AskedForItsCatalogueItWritesTheBuiltInOne) {
    const int tracks = _cache->GetXFilesCount(XMEDIA_TYPE_MUSIC, _demo, -1, TestBuddy::kDatabaseRevision,
                                              g_DefaultMusicProfile);
    EXPECT_EQ(tracks, 12);
    // Another signature drops the cached catalogue; asking the source brings it back.
    ASSERT_TRUE(_cache->verifyOrChangeDatabaseSignature(_demo, 5));
    EXPECT_EQ(_cache->GetXFilesCount(XMEDIA_TYPE_MUSIC, _demo, -1, TestBuddy::kDatabaseRevision,
                                     g_DefaultMusicProfile),
              0);
    EXPECT_TRUE(_cache->SourceOf(_demo).RequestCatalogue(*TheTestBuddy, 0, 0));
    EXPECT_EQ(_cache->GetXFilesCount(XMEDIA_TYPE_MUSIC, _demo, -1, TestBuddy::kDatabaseRevision,
                                     g_DefaultMusicProfile),
              tracks);
    // No catalogue request went over a friend link.
    EXPECT_TRUE(_manager.databaseRequests.empty());
}

TEST_F(DemoFriendSourceTest, ATrackReachesThePlayerThroughTheContentCache) {
    TheTestBuddy->SetContentBaseUrl(Host().BaseUrl());
    const XFile* track = TheTestBuddy->GetXFile(2);
    ASSERT_NE(track, nullptr);
    ClientContentCache* content = _cache->GetClientContentCache();
    ASSERT_NE(content, nullptr);

    auto sink = std::make_shared<Sink>();
    std::unique_ptr<CacheOutputStream> stream = std::make_unique<MemoryOutputStream>(sink);
    ASSERT_TRUE(content->AsyncWriteXFileToOutputStream(stream, _demo, TheTestBuddy->peer, *track, false,
                                                       g_DefaultMusicProfile, 0, 0));
    // Served without a friend link and without a store: the read step
    // downloads the track and ends the request.
    EXPECT_TRUE(content->processCacheReadRequests());
    EXPECT_EQ(content->GetReadRequestCount(), 0u);
    std::lock_guard<std::mutex> lock(sink->mutex);
    EXPECT_EQ(sink->bytes, Host().Track(1, 128));
    EXPECT_TRUE(sink->closed);
}

}  // namespace
