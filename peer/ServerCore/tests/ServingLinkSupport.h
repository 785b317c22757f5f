#pragma once
// What the serving side's link tests share: a real media database file (a
// song, a photo and a deleted row, the buddy "musicfriend" in "Music"), a
// transport link over 127.0.0.1 through the TCP pairing relay, the link's
// key on both ends (each stream starts from a copy of it, as the cipher
// chains from one message to the next), and the friend's side of the
// requests: encrypted records out, decrypted headers and catalogue deltas in.

#include "../../ServerDatabase/tests/MediaDatabaseTestSupport.h"
#include "BuddyList.h"
#include "SessionKey.h"
#include "TraceCapture.h"
#include "XFileSetDelta.h"
#include "XRequests.h"
#include "XmlSerialize.h"
#include "ZdpLinkPairFixture.h"
#include "ZdpUtils.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace servinglink {

using namespace mediadb;

// 32 bytes: an AES-128 key and its IV, as a rendezvous hands them out.
constexpr char kKeyText[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr uint32_t kRequestId = 0x01020304;
// Generous: only a hang takes this long.
constexpr int kWaitMilliSeconds = 20000;

// The ids of the seeded rows.
constexpr uint32_t kSongId = 1;
constexpr uint32_t kPhotoId = 2;
constexpr uint32_t kDeletedId = 3;

class ServingLinkTest : public MediaDatabaseTest {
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
        ASSERT_TRUE(DecodeSessionKey(kKeyText, true, _key));
        _song = _folder.File("song.bin");
        _content = PatternBytes(5000, 3);
        std::ofstream(_song, std::ios::binary) << _content;
        const std::string photo = _folder.File("photo.bin");
        std::ofstream(photo, std::ios::binary) << PatternBytes(100, 4);
        ShareFolders({}, {});
        _database = Open();
        Sql(InsertSql({kSongId, 0, _song, 1}) +
            InsertSql({kPhotoId, 0, photo, 1, 0, Kind::Photo, 129}) +
            InsertSql({kDeletedId, 0, _song + ".old", 1, 2}) +
            "update XFILES set PhotoColors = 24 where Id = " + std::to_string(kPhotoId) + ";");
        BuddyList buddies;
        Buddy music;
        music.name = "musicfriend";
        music.groups = {"Music"};
        buddies.buddies = {music};
        ASSERT_TRUE(Config().SetBuddyList(buddies));
        _link.Up();
        Relink();
    }
    void TearDown() override {
        _pair.a.reset();
        _pair.b.reset();
        _link.Down();
    }

    // A new link in place of the current one.
    void Relink() {
        _pair.a.reset();
        _pair.b.reset();
        _clientKeys.clear();
        _serverKeys.clear();
        _link.LinkTcp(_pair, "serving" + std::to_string(++_links));
    }

    // The key of a stream on either side.
    VekCrypto::Key& ClientKey(int streamId) { return _clientKeys.emplace(streamId, _key).first->second; }
    VekCrypto::Key& ServerKey(int streamId) { return _serverKeys.emplace(streamId, _key).first->second; }

    // A new stream from the friend's side (its key starts afresh).
    int OpenStream() {
        int streamId = -1;
        EXPECT_EQ(_pair.a->OpenStream(streamId), 0);
        _clientKeys.erase(streamId);
        return streamId;
    }
    // The serving side's next stream (its key starts afresh).
    int Take() {
        int streamId = -1;
        EXPECT_EQ(_pair.b->WaitForNewStream(streamId, kWaitMilliSeconds), 0);
        _serverKeys.erase(streamId);
        return streamId;
    }

    // Sends the bytes on the stream, a new one when none is given; its id.
    int Send(const std::string& bytes, int streamId = -1) {
        if (streamId < 0)
            streamId = OpenStream();
        EXPECT_EQ(ZdpUtils::WriteSizedBuffer(_pair.a.get(), streamId, bytes.data(),
                                             static_cast<uint32_t>(bytes.size())),
                  0);
        return streamId;
    }
    // The same with the record encrypted with the stream's key.
    template <class Record>
    int SendRecord(Record& record, int streamId = -1) {
        if (streamId < 0)
            streamId = OpenStream();
        VekXmlEncoded encoded{nullptr, 0, true};
        EXPECT_TRUE(XmlEncryptAndSerialize(record, ClientKey(streamId), encoded));
        const std::string bytes(encoded.data, encoded.length);
        delete[] encoded.data;
        return Send(bytes, streamId);
    }

    // One encrypted record from the stream, decrypted; none when nothing
    // (or something else) came.
    template <class Record>
    std::unique_ptr<Record> Read(int streamId) {
        std::unique_ptr<char[]> buffer;
        uint32_t size = 0;
        if (ZdpUtils::AllocAndReadSizedBuffer(_pair.a.get(), streamId, buffer, size,
                                              kWaitMilliSeconds) != 0)
            return nullptr;
        unsigned char* plain = nullptr;
        unsigned int plainSize = 0;
        if (!ClientKey(streamId).PadDecrypt(reinterpret_cast<unsigned char*>(buffer.get()), size, &plain,
                                   &plainSize))
            return nullptr;
        Record* record = nullptr;
        XmlAllocateAndDeserialize(reinterpret_cast<char*>(plain), plainSize, &record, 0);
        delete[] plain;
        return std::unique_ptr<Record>(record);
    }
    XResponseFile ReadHeader(int streamId) {
        std::unique_ptr<XResponseFile> header = Read<XResponseFile>(streamId);
        EXPECT_TRUE(header);
        return header ? *header : XResponseFile();
    }

    // The media-type bits of the files a delta adds.
    static uint32_t DeltaMediaTypes(const XFileSetDelta& delta) {
        uint32_t types = 0;
        if (delta.addedFiles)
            for (const XFile& file : *delta.addedFiles)
                types |= static_cast<uint32_t>(file.GetMediaType());
        return types;
    }

    // Nothing follows on the stream: it ends.
    void ExpectStreamEnds(int streamId) {
        char byte = 0;
        unsigned long received = 0;
        EXPECT_NE(_pair.a->Recv(streamId, &byte, 1, received, kWaitMilliSeconds), 0);
        EXPECT_EQ(received, 0u);
    }

    LinkPair _link;
    LinkPair::Link _pair;
    int _links = 0;
    std::unique_ptr<LocalFileDatabase> _database;
    VekCrypto::Key _key{0u};
    std::map<int, VekCrypto::Key> _clientKeys, _serverKeys;
    std::string _song, _content;
};

}  // namespace servinglink
