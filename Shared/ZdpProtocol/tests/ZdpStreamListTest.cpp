// The stream list: ids handed out in turn with wrap and skip, the peer's ids,
// reference counting and deletion, and closing everything at the end of a
// connection. Most cases use the list alone (without a connection).

#include "ExpectAssertion.h"
#include "TraceCapture.h"
#include "ZdpTestConnection.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class ZdpStreamListTest : public testing::Test {
protected:
    void TearDown() override {
        list.WaitForAllStreamsDeletion();
        EXPECT_EQ(TestZdpStream::Instances(), 0);
    }

    // A local stream whose caller reference is already given back.
    int openLocal() {
        TestZdpStream* stream = list.CreateStream(true, 0);
        if (!stream)
            return -1;
        const int id = stream->GetStreamId();
        list.ReleaseStreamRef(stream, 1);
        return id;
    }

    // Closes a stream as the connection does: the list's reference goes.
    void closeStream(int id) {
        TestZdpStream* stream = list.GetStreamRef(id);
        ASSERT_NE(stream, nullptr);
        ASSERT_EQ(stream->Close(false), Zdp::E_OK);
        list.ReleaseStreamRef(stream, 2);
        EXPECT_EQ(stream, nullptr);
    }

    TestZdpStreamList list{nullptr};
};

TEST_F(ZdpStreamListTest, LocalIdsGoInTurnAndSkipThoseInUse) {
    EXPECT_EQ(openLocal(), 0);
    EXPECT_EQ(openLocal(), 1);
    EXPECT_EQ(openLocal(), 2);
    closeStream(1);
    EXPECT_EQ(openLocal(), 3);  // 1 is free again but the turn goes on
    for (int expected = 4; expected <= 255; ++expected)
        ASSERT_EQ(openLocal(), expected);
    EXPECT_EQ(openLocal(), 1);  // wrapped; 0 is in use
    TraceCapture capture;
    EXPECT_EQ(openLocal(), -1);
    EXPECT_EQ(capture.Count("StreamList::CreateStream(): all stream IDs are in use!", 3), 1u);
    closeStream(200);
    EXPECT_EQ(openLocal(), 200);
}

TEST_F(ZdpStreamListTest, CreationTracesTheIdAndWhoOpened) {
    TraceCapture capture;
    openLocal();
    EXPECT_TRUE(capture.Contains("StreamList::CreateStream(): creating stream id 0 with createByApiClient=1", 1));
    TestZdpStream* peer = list.CreateStream(false, 42);
    ASSERT_NE(peer, nullptr);
    EXPECT_FALSE(peer->IsCreatedByApiClient());
    EXPECT_EQ(peer->GetRefCount(), 2);  // the list's and the caller's
    list.ReleaseStreamRef(peer, 1);
    EXPECT_TRUE(capture.Contains("StreamList::CreateStream(): creating stream id 42 with createByApiClient=0", 1));
}

TEST_F(ZdpStreamListTest, PeerIdInUseIsRefusedWithoutATrace) {
    ASSERT_EQ(openLocal(), 0);
    TraceCapture capture;
    EXPECT_EQ(list.CreateStream(false, 0), nullptr);
    EXPECT_EQ(capture.Count("StreamList"), 0u) << capture.Dump();
    TestZdpStream* local = list.GetStreamRef(0);
    ASSERT_NE(local, nullptr);
    EXPECT_TRUE(local->IsCreatedByApiClient());
    EXPECT_TRUE(local->IsOpened());
    EXPECT_EQ(local->GetRefCount(), 2);  // the list's and this one
    list.ReleaseStreamRef(local, 1);
}

TEST_F(ZdpStreamListTest, PeerIdOutOfRangeIsAnAssertion) {
    for (int id : {-1, 256}) {
        ExpectAssertion expected(
            "createByApiClient || (streamId >= 0 && streamId <= ZDP_MAX_STREAM_ID)");
        EXPECT_EQ(list.CreateStream(false, id), nullptr) << id;
        EXPECT_EQ(expected.Seen(), 1u);
    }
    EXPECT_EQ(TestZdpStream::Instances(), 0);
}

TEST_F(ZdpStreamListTest, ReleasingMoreThanHeldDeletesOnce) {
    TestZdpStream* stream = list.CreateStream(true, 0);
    list.ReleaseStreamRef(stream, 1);
    ASSERT_EQ(stream->GetRefCount(), 1);
    TestZdpStream* last = list.GetStreamRef(0);
    list.ReleaseStreamRef(last, 1);
    EXPECT_EQ(TestZdpStream::Instances(), 1);
    list.ReleaseStreamRef(stream, 2);  // one held: deleted, no second decrement
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(TestZdpStream::Instances(), 0);
    EXPECT_EQ(list.GetStreamRef(0), nullptr);
    EXPECT_EQ(openLocal(), 1);
}

TEST_F(ZdpStreamListTest, ReleaseCountMustBePositive) {
    const int id = openLocal();
    TestZdpStream* stream = list.GetStreamRef(id);
    ExpectAssertion expected("count > 0");
    list.ReleaseStreamRef(stream, 0);
    EXPECT_EQ(expected.Seen(), 1u);
    EXPECT_EQ(stream->GetRefCount(), 2);
    list.ReleaseStreamRef(stream, 1);
}

TEST_F(ZdpStreamListTest, AllRefsInIdOrder) {
    for (int id : {30, 5, 17}) {
        TestZdpStream* stream = list.CreateStream(false, id);
        list.ReleaseStreamRef(stream, 1);
    }
    std::vector<TestZdpStream*> all{nullptr};  // cleared first
    list.GetAllStreamRefs(all);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]->GetStreamId(), 5);
    EXPECT_EQ(all[1]->GetStreamId(), 17);
    EXPECT_EQ(all[2]->GetStreamId(), 30);
    for (TestZdpStream* stream : all)
        EXPECT_EQ(stream->GetRefCount(), 2);
    all.push_back(nullptr);
    ExpectAssertion expected("*i");
    list.ReleaseAllStreamRefs(all);
    EXPECT_EQ(expected.Seen(), 1u);
    for (int id : {5, 17, 30}) {
        TestZdpStream* stream = list.GetStreamRef(id);
        EXPECT_EQ(stream->GetRefCount(), 2) << id;
        list.ReleaseStreamRef(stream, 1);
    }
}

TEST_F(ZdpStreamListTest, CloseAllStreamsAbortsAndDropsTheListsReferences) {
    openLocal();
    openLocal();
    closeStream(0);  // already gone
    TestZdpStream* held = list.GetStreamRef(1);
    list.CloseAllStreams();
    ASSERT_NE(held, nullptr);
    EXPECT_FALSE(held->IsOpened());
    EXPECT_TRUE(held->WasAborted());
    EXPECT_EQ(held->GetRefCount(), 1);  // only this holder's
    list.ReleaseStreamRef(held, 1);
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(TestZdpStream::Instances(), 0);
}

TEST_F(ZdpStreamListTest, WaitForAllStreamsDeletionEmptiesAndRestartsIds) {
    openLocal();
    openLocal();
    list.WaitForAllStreamsDeletion();
    EXPECT_EQ(TestZdpStream::Instances(), 0);
    EXPECT_EQ(openLocal(), 0);
}

// A reference held past the wait: the list gives up after about a second,
// forgets the stream and leaves it to its holder.
TEST_F(ZdpStreamListTest, StreamHeldElsewhereOutlivesTheWait) {
    openLocal();
    TestZdpStream* held = list.GetStreamRef(0);
    {
        ExpectAssertion expected("_streams.size() == 0");
        list.WaitForAllStreamsDeletion();
        EXPECT_EQ(expected.Seen(), 1u);
    }
    EXPECT_EQ(TestZdpStream::Instances(), 1);
    EXPECT_EQ(list.GetStreamRef(0), nullptr);
    EXPECT_EQ(openLocal(), 0);  // a new stream under the same id
    ExpectAssertion missing("i != _streams.end()");
    list.ReleaseStreamRef(held, 1);
    EXPECT_EQ(missing.Seen(), 1u);
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(TestZdpStream::Instances(), 1);  // the new one is untouched
    TestZdpStream* fresh = list.GetStreamRef(0);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(fresh->IsOpened());
    list.ReleaseStreamRef(fresh, 1);
}

// What a transport's connection does with its list.
TEST(ZdpConnectionStreams, OpenIdsAndTheLimitOf256) {
    TestZdpConnection connection;
    int id = 0;
    EXPECT_EQ(connection.OpenStream(id), Zdp::E_NOT_CONNECTED);
    EXPECT_EQ(id, -1);
    sockaddr_in nowhere{};
    ASSERT_EQ(connection.RendezVousWithPeer(-1, nowhere, ZdpConnection::CONNECT_DIRECT, "", "", 0, 0),
              Zdp::E_OK);
    for (int expected = 0; expected < 256; ++expected) {
        ASSERT_EQ(connection.OpenStream(id), Zdp::E_OK);
        ASSERT_EQ(id, expected);
    }
    EXPECT_EQ(connection.OpenStream(id), Zdp::E_NO_FREE_STREAM_ID);
    EXPECT_EQ(id, -1);
    // The peer cannot take an id a local stream uses: its data is dropped.
    EXPECT_FALSE(connection.PeerOpensStream(8));
    EXPECT_EQ(connection.Send(8, "abc", 3), Zdp::E_OK);
    ZdpStream* local = connection.GetStreamRef(8);
    EXPECT_TRUE(static_cast<TestZdpStream*>(local)->IsCreatedByApiClient());
    EXPECT_EQ(static_cast<TestZdpStream*>(local)->Sent(), "abc");
    connection.ReleaseStreamRef(local, 1);
}

TEST(ZdpConnectionStreams, DestroyingTheConnectionDeletesItsStreams) {
    {
        TestZdpConnection connection;
        sockaddr_in nowhere{};
        connection.RendezVousWithPeer(-1, nowhere, ZdpConnection::CONNECT_DIRECT, "", "", 0, 0);
        int id;
        for (int i = 0; i < 10; ++i)
            connection.OpenStream(id);
        connection.PeerOpensStream(100);
        EXPECT_EQ(TestZdpStream::Instances(), 11);
    }
    EXPECT_EQ(TestZdpStream::Instances(), 0);
}

}  // namespace
