// Answers from the friend over a real UDP link on 127.0.0.1: the serving
// side is scripted (the answer's header as a sized buffer, then the file
// range masked for the request), the receiving side reads the header and
// hands a transport input stream to the content cache as the friend link
// does.

#include "ContentDeliveryHarness.h"
#include "TraceCapture.h"
#include "VekCrypto.h"
#include "XmlSerialize.h"
#include "ZdpInputStream.h"
#include "ZdpUdpConnectionFixture.h"
#include "ZdpUtils.h"

#include <fcntl.h>
#include <thread>

using namespace deliverytest;

namespace {

constexpr char kSessionKey[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr int kWait = 20000;

class ContentDeliveryOverUdp : public ZdpUdpConnectionFixture, public DeliveryHarness {
protected:
    void SetUp() override {
        ZdpUdpConnectionFixture::SetUp();
        _server = std::make_unique<ZdpUdpConnection>(2);
        _link = std::make_unique<ZdpUdpConnection>(2);
        const Meeting meeting = MeetThroughRelay(*_server, *_link, _relay);
        ASSERT_EQ(meeting.resultA, Zdp::E_OK);
        ASSERT_EQ(meeting.resultB, Zdp::E_OK);
    }
    void TearDown() override {
        _server.reset();
        _link.reset();
        ZdpUdpConnectionFixture::TearDown();
    }

    // The friend's side: one stream with the header, then `bytes` as the
    // range at the header's byte offset, masked for the header's request.
    void Serve(const XResponseFile& header, const std::string& bytes) {
        XResponseFile copy(header);
        VekXmlEncoded encoded{nullptr, 0, false};
        ASSERT_TRUE(XmlSerialize(copy, encoded, 0));
        const std::string document(encoded.data, encoded.length);
        delete[] encoded.data;
        const std::string path = _folder.File("range");
        ASSERT_TRUE(WriteTextFile(path, std::string(header.offsetInBytes, '\0') + bytes));
        int id = -1;
        ASSERT_EQ(_server->OpenStream(id), Zdp::E_OK);
        EXPECT_EQ(ZdpUtils::WriteSizedBuffer(_server.get(), id, document.data(),
                                             static_cast<uint32_t>(document.size())),
                  Zdp::E_OK);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const int result = ZdpUtils::WriteSizedBufferFromFileDescriptor(
            _server.get(), id, fd, Mask(header), header.offsetInBytes, static_cast<uint32_t>(bytes.size()));
        close(fd);
        // A refused answer is aborted by the receiving side; what it did not
        // read may fail to leave.
        if (_expectDelivered) {
            EXPECT_EQ(result, Zdp::E_OK);
        }
        _server->CloseStream(id, false);
    }

    // The friend link's side: the header, then the cache reads the range.
    bool Receive(const Peer& from) {
        int id = -1;
        EXPECT_EQ(_link->WaitForNewStream(id, kWait), Zdp::E_OK);
        if (id < 0)
            return false;
        std::unique_ptr<char[]> document;
        uint32_t size = 0;
        EXPECT_EQ(ZdpUtils::AllocAndReadSizedBuffer(_link.get(), id, document, size, kWait), Zdp::E_OK);
        XResponseFile* header = nullptr;
        EXPECT_TRUE(XmlAllocateAndDeserialize(document.get(), size, &header, 0));
        std::unique_ptr<XResponseFile> owned(header);
        if (!owned)
            return false;
        ZdpInputStream input(_link.get(), id, Mask(*owned), kWait);
        // The answer goes to the sink queued with the request it answers.
        const bool delivered = _requests.Last().sink->Receive(from, *owned, input);
        _link->CloseStream(id, !delivered);
        return delivered;
    }

    // One answer carried end to end; what the request's sink answered.
    bool Answer(const Peer& from, const XResponseFile& header, const std::string& bytes, bool delivered = true) {
        _expectDelivered = delivered;
        std::thread server([&] { Serve(header, bytes); });
        const bool result = Receive(from);
        server.join();
        return result;
    }

    static ZdpTransferMask Mask(const XResponseFile& header) {
        static const VekCrypto::Key key(kSessionKey);
        ZdpTransferMask mask;
        mask.sessionKey = &key;
        mask.requestId = header.requestId;
        mask.fileId = header.fileId;
        return mask;
    }

    UdpLossRelay _relay;
    std::unique_ptr<ZdpUdpConnection> _server;
    std::unique_ptr<ZdpUdpConnection> _link;
    bool _expectDelivered = true;
};

TEST_F(ContentDeliveryOverUdp, AnswerIsDeliveredWholeAndCachedOnlyFromTheStart) {
    struct Case {
        uint32_t remoteId;
        uint32_t seconds;
        uint32_t fileIdBits;
        bool cached;
    };
    Open();
    for (const Case& c : {Case{42, 0, 0, true}, Case{43, 0, XRequestThumbnailImage, true}, Case{44, 12, 0, false}}) {
        SCOPED_TRACE(c.remoteId);
        const std::string track = Source(300000, c.remoteId);
        std::shared_ptr<Sink> sink = Play(_alice, kAlice, MusicFile(c.remoteId, 300000), false, _music, c.seconds, 0);
        ASSERT_NE(sink, nullptr);
        XResponseFile header = deliverytest::Answer(_requests.Last(), 300000);
        header.fileId |= c.fileIdBits;
        EXPECT_TRUE(Answer(_alice, header, track));
        Drain();
        EXPECT_EQ(sink->Bytes(), track);
        EXPECT_TRUE(sink->Closed());
        EXPECT_EQ(Sql("select coalesce(sum(Size), 0) from SEGMENTS where PeerId = 101 and RemoteId = " +
                      std::to_string(c.remoteId)),
                  c.cached ? "300000" : "0");
        // The request ended: a second answer for it is refused.
        EXPECT_FALSE(Answer(_alice, header, Source(1000, 5), false));
        EXPECT_EQ(sink->Bytes(), track);
    }
}

TEST_F(ContentDeliveryOverUdp, RefusedBlockStopsCachingOfTheRestOfTheTransfer) {
    Open();
    // The queue has room for about one block of the transfer; the link's
    // reads decide where the blocks end, so the room is checked by bytes.
    const uint32_t room = 40000;
    const uint32_t fill = ClientContentCache::kWriteQueueByteLimit - room;
    ASSERT_TRUE(_cache->queueOrDropWriteRequest(RawRun(kBob, 1, Source(fill), 20000000)));
    std::shared_ptr<Sink> sink = Play(_alice, kAlice, MusicFile(9, 9000000), true, _music);
    ASSERT_NE(sink, nullptr);
    const std::string encoded = Source(32768 * 4);
    TraceCapture traces;
    EXPECT_TRUE(Answer(_alice, deliverytest::Answer(_requests.Last(), 0, true), encoded));
    EXPECT_EQ(sink->Bytes(), encoded);
    // One block was refused and none after it was offered to the queue.
    EXPECT_EQ(traces.Count("dropping cache write requests"), 1u) << traces.Dump();
    EXPECT_LE(_cache->GetWriteQueueByteSize(), ClientContentCache::kWriteQueueByteLimit);
    EXPECT_GE(_cache->GetWriteQueueLength(), 2u);  // the fill and the abort at least
    Drain();
    EXPECT_EQ(Sql("select count(*) from TFSEGMENTS"), "0");
}

}  // namespace
