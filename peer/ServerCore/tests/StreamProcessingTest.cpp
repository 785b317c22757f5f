// A friend's requests answered on a real transport link over 127.0.0.1
// (through the TCP pairing relay) from a real media database file: the
// access check on file ids, the stored-file ranges and their masking, and
// the request limits.

#include "../../ServerDatabase/tests/MediaDatabaseTestSupport.h"
#include "BuddyList.h"
#include "SessionKey.h"
#include "StreamProcessing.h"
#include "TraceCapture.h"
#include "XRequests.h"
#include "XmlSerialize.h"
#include "ZdpLinkPairFixture.h"
#include "ZdpUtils.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace {

using namespace mediadb;

// 32 bytes: an AES-128 key and its IV, as a rendezvous hands them out.
constexpr char kKeyText[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr uint32_t kRequestId = 0x01020304;

class StreamProcessingTest : public MediaDatabaseTest {
protected:
    // The link fixture's set-up and tear-down run inside this one.
    class LinkPair : public ZdpLinkPairFixture {
    public:
        void TestBody() override {}
        using ZdpLinkPairFixture::Link;
        using ZdpLinkPairFixture::LinkTcp;
        void Up() { SetUp(); }
        void Down() { TearDown(); }
    };

    void SetUp() override {
        ASSERT_TRUE(DecodeSessionKey(kKeyText, true, _serverKey));
        _clientKey = _serverKey;
        _song = _folder.File("song.bin");
        _content = PatternBytes(5000, 3);
        std::ofstream(_song, std::ios::binary) << _content;
        const std::string photo = _folder.File("photo.bin");
        std::ofstream(photo, std::ios::binary) << PatternBytes(100, 4);
        ShareFolders({}, {});
        _database = Open();
        Sql(InsertSql({1, 0, _song, 1}) + InsertSql({2, 0, photo, 1, 0, Kind::Photo, 129}) +
            InsertSql({3, 0, _song + ".old", 1, 2}));
        BuddyList buddies;
        Buddy music;
        music.name = "musicfriend";
        music.groups = {"Music"};
        buddies.buddies = {music};
        ASSERT_TRUE(Config().SetBuddyList(buddies));
        _link.Up();
        _link.LinkTcp(_pair, "serving");
    }
    void TearDown() override {
        _pair.a.reset();
        _pair.b.reset();
        _link.Down();
    }

    // The client opens a stream and sends `bytes`; the serving side answers
    // it once on its own thread. The serving result and its code.
    bool Serve(const std::string& bytes, const std::string& asker, int& code, int& streamId) {
        EXPECT_EQ(_pair.a->OpenStream(streamId), 0);
        EXPECT_EQ(ZdpUtils::WriteSizedBuffer(_pair.a.get(), streamId, bytes.data(),
                                             static_cast<uint32_t>(bytes.size())),
                  0);
        int served = -1;
        EXPECT_EQ(_pair.b->WaitForNewStream(served, 20000), 0);
        StreamProcessing processing(*_database, nullptr);
        return processing.ReadWriteRequest(_pair.b.get(), served, _serverKey, asker, code);
    }

    template <class Record>
    std::string Encrypted(Record& record) {
        VekXmlEncoded encoded{nullptr, 0, true};
        EXPECT_TRUE(XmlEncryptAndSerialize(record, _clientKey, encoded));
        std::string bytes(encoded.data, encoded.length);
        delete[] encoded.data;
        return bytes;
    }

    XResponseFile ReadHeader(int streamId) {
        std::unique_ptr<char[]> buffer;
        uint32_t size = 0;
        EXPECT_EQ(ZdpUtils::AllocAndReadSizedBuffer(_pair.a.get(), streamId, buffer, size, 20000), 0);
        unsigned char* plain = nullptr;
        unsigned int plainSize = 0;
        EXPECT_TRUE(_clientKey.PadDecrypt(reinterpret_cast<unsigned char*>(buffer.get()), size,
                                          &plain, &plainSize));
        XResponseFile* header = nullptr;
        EXPECT_TRUE(XmlAllocateAndDeserialize(reinterpret_cast<char*>(plain), plainSize, &header, 0));
        delete[] plain;
        XResponseFile copy = header ? *header : XResponseFile();
        delete header;
        return copy;
    }

    // The stored-file request as the serving side sees it; the header.
    XResponseFile RequestFile(uint32_t fileId, uint32_t offset, const std::string& asker,
                              int& streamId) {
        XRequestFile request;
        request.requestId = kRequestId;
        request.fileId = fileId;
        request.offsetInBytes = offset;
        int code = -1;
        EXPECT_TRUE(Serve(Encrypted(request), asker, code, streamId));
        EXPECT_EQ(code, 0);
        return ReadHeader(streamId);
    }

    LinkPair _link;
    LinkPair::Link _pair;
    std::unique_ptr<LocalFileDatabase> _database;
    VekCrypto::Key _serverKey{0u}, _clientKey{0u};
    std::string _song, _content;
};

TEST_F(StreamProcessingTest, FileIdsOutsideTheAskersCatalogueAreInvalid) {
    const struct {
        uint32_t fileId;
        const char* asker;
        XResponseFileError error;
    } cases[] = {
        {2, "musicfriend", XRESPONSE_FILE_ERROR_INVALID_FILE_ID},  // a photo
        {3, "musicfriend", XRESPONSE_FILE_ERROR_INVALID_FILE_ID},  // deleted row
        {1, "stranger", XRESPONSE_FILE_ERROR_INVALID_FILE_ID},
        {1, "", XRESPONSE_FILE_ERROR_INVALID_FILE_ID},
        {1, "musicfriend", XRESPONSE_FILE_ERROR_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fileId) + " for " + c.asker);
        int streamId = -1;
        const XResponseFile header = RequestFile(c.fileId, 0, c.asker, streamId);
        EXPECT_EQ(header.error, c.error);
        EXPECT_EQ(header.requestId, kRequestId);
        if (c.error != XRESPONSE_FILE_ERROR_OK) {
            // Nothing follows the header: the stream ends.
            char byte = 0;
            unsigned long received = 0;
            EXPECT_NE(_pair.a->Recv(streamId, &byte, 1, received, 20000), 0);
            EXPECT_EQ(received, 0u);
        }
        _pair.a->CloseStream(streamId, true);
    }
}

TEST_F(StreamProcessingTest, StoredFileRangesAndTheirMask) {
    ZdpTransferMask mask;
    mask.sessionKey = &_clientKey;
    mask.requestId = kRequestId;
    mask.fileId = 1;
    {
        int streamId = -1;
        const XResponseFile header = RequestFile(1, 1000, "musicfriend", streamId);
        ASSERT_EQ(header.error, XRESPONSE_FILE_ERROR_OK);
        EXPECT_EQ(header.fileSize, 5000u);
        EXPECT_EQ(header.length, 4000u);
        EXPECT_TRUE(header.isEof);
        ZdpInputStream in(_pair.a.get(), streamId, mask, 20000);
        std::string bytes;
        std::vector<char> buffer(8192);
        for (;;) {
            uint32_t count = 0;
            if (in.RawRead(buffer.data(), static_cast<uint32_t>(buffer.size()), count) != 0 ||
                count == 0)
                break;
            bytes.append(buffer.data(), count);
        }
        EXPECT_EQ(bytes, _content.substr(1000));
    }
    {
        int streamId = -1;
        const XResponseFile header = RequestFile(1, 5000, "musicfriend", streamId);
        EXPECT_EQ(header.error, XRESPONSE_FILE_ERROR_OK);
        EXPECT_EQ(header.length, 0u);
        EXPECT_TRUE(header.isEof);
    }
    {
        int streamId = -1;
        const XResponseFile header = RequestFile(1, 5001, "musicfriend", streamId);
        EXPECT_EQ(header.error, XRESPONSE_FILE_ERROR_INVALID_OFFSET);
    }
}

TEST_F(StreamProcessingTest, RequestLimitsAndUnreadableRequests) {
    int code = -1, streamId = -1;
    TraceCapture capture;
    // 16384 bytes: refused before it is read.
    {
        ExpectAssertion expected("false");
        EXPECT_FALSE(Serve(std::string(16384, 'x'), "musicfriend", code, streamId));
        EXPECT_EQ(code, 10);
    }
    // Not encrypted with the link's key.
    EXPECT_FALSE(Serve(std::string(16383, 'x'), "musicfriend", code, streamId));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(capture.Contains("Unexpected message . CHECK NETWORK KEY!!!"));
    // A record of another kind.
    XResponseFile other;
    EXPECT_FALSE(Serve(Encrypted(other), "musicfriend", code, streamId));
    EXPECT_EQ(code, StreamProcessing::kUnexpectedMessage);
}

}  // namespace
