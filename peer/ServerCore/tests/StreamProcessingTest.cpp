// A friend's requests answered on a real transport link over 127.0.0.1
// (through the TCP pairing relay) from a real media database file: the
// access check on file ids, the stored-file ranges and their masking, the
// request limits, and the answers converted for the friend's player
// (checked with ffprobe).

#include "MusicFixtures.h"
#include "ServingLinkSupport.h"
#include "StreamProcessing.h"
#include "VekFileMask.h"

#include <sstream>
#include <thread>

namespace {

using namespace servinglink;

class StreamProcessingTest : public ServingLinkTest {
protected:
    // The serving side takes the stream the client opened and answers its
    // request once. The serving result and its code.
    bool Serve(const std::string& asker, int& code) {
        const int served = Take();
        StreamProcessing processing(*_database, nullptr);
        return processing.ReadWriteRequest(_pair.b.get(), served, ServerKey(served), asker, code);
    }

    // The stored-file request as the serving side sees it; the header.
    XResponseFile RequestFile(uint32_t fileId, uint32_t offset, const std::string& asker,
                              int& streamId) {
        XRequestFile request;
        request.requestId = kRequestId;
        request.fileId = fileId;
        request.offsetInBytes = offset;
        int code = -1;
        streamId = SendRecord(request);
        EXPECT_TRUE(Serve(asker, code));
        EXPECT_EQ(code, 0);
        return ReadHeader(streamId);
    }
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
        if (c.error != XRESPONSE_FILE_ERROR_OK)
            ExpectStreamEnds(streamId);  // nothing follows the header
        _pair.a->CloseStream(streamId, true);
    }
}

TEST_F(StreamProcessingTest, StoredFileRangesAndTheirMask) {
    ZdpTransferMask mask;
    mask.sessionKey = &_key;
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
        // On the wire: neither the file's bytes nor those bytes XORed with
        // the key's bytes; the transfer's mask at the file's positions
        // gives them back.
        int streamId = -1;
        ASSERT_EQ(RequestFile(1, 1000, "musicfriend", streamId).error, XRESPONSE_FILE_ERROR_OK);
        uint32_t size = 0, offset = 0;
        ASSERT_EQ(ZdpUtils::ReadSizeAndOffset(_pair.a.get(), streamId, size, offset,
                                              kWaitMilliSeconds),
                  0);
        EXPECT_EQ(size, 4000u);
        EXPECT_EQ(offset, 1000u);
        std::string wire(size, '\0');
        size_t have = 0;
        while (have < wire.size()) {
            unsigned long received = 0;
            ASSERT_EQ(_pair.a->Recv(streamId, &wire[have], wire.size() - have, received,
                                    kWaitMilliSeconds),
                      0);
            have += received;
        }
        const std::string tail = _content.substr(1000);
        std::string keyXored = tail;
        for (size_t i = 0; i < keyXored.size(); ++i)
            keyXored[i] = static_cast<char>(keyXored[i] ^ ((1000 + i) % 16));  // key bytes 00..0f
        EXPECT_NE(wire, tail);
        EXPECT_NE(wire, keyXored);
        const std::unique_ptr<VekCrypto::FileMask> unmask = mask.CreateMask();
        ASSERT_TRUE(unmask);
        ASSERT_TRUE(unmask->Apply(1000, reinterpret_cast<unsigned char*>(&wire[0]), wire.size()));
        EXPECT_EQ(wire, tail);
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
        ExpectStreamEnds(streamId);
    }
}

TEST_F(StreamProcessingTest, RequestLimitsAndUnreadableRequests) {
    int code = -1;
    TraceCapture capture;
    // 16384 bytes: refused before it is read, as the friend's bad request
    // (an error trace; no broken expectation, which would fail this test).
    Send(std::string(16384, 'x'));
    EXPECT_FALSE(Serve("musicfriend", code));
    EXPECT_EQ(code, 10);
    EXPECT_TRUE(capture.Contains("CANNOT FIT IN READ BUFFER (16384 bytes, room for 16383)"));
    // Not encrypted with the link's key.
    Send(std::string(16383, 'x'));
    EXPECT_FALSE(Serve("musicfriend", code));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(capture.Contains("Unexpected message . CHECK NETWORK KEY!!!"));
    // A record of another kind.
    XResponseFile other;
    SendRecord(other);
    EXPECT_FALSE(Serve("musicfriend", code));
    EXPECT_EQ(code, StreamProcessing::kUnexpectedMessage);
}

// The request type is the friend's choice: the three types this side does
// not serve are bad requests (an error, no answer, the stream ends), never a
// broken expectation of ours (the test run fails on one).
TEST_F(StreamProcessingTest, ARefusedRequestTypeEndsTheStreamWithoutAnAnswer) {
    for (const XRequestType type : {XREQUEST_TYPE_ITUNES, XREQUEST_TYPE_WINAMP, XREQUEST_TYPE_EDGE64K}) {
        SCOPED_TRACE(static_cast<int>(type));
        TraceCapture capture;
        XRequestFile request;
        request.requestId = kRequestId;
        request.fileId = 1;
        request.requestType = type;
        const int streamId = SendRecord(request);
        const int served = Take();
        int code = -1;
        StreamProcessing processing(*_database, nullptr);
        EXPECT_FALSE(processing.ReadWriteRequest(_pair.b.get(), served, ServerKey(served), "musicfriend",
                                                 code));
        EXPECT_EQ(code, StreamProcessing::kRefusedRequestType);
        EXPECT_TRUE(capture.Contains("refused request type " + std::to_string(static_cast<int>(type))));
        // The serving loop ends a stream on a non-zero code; no header came before.
        ZdpUtils::CloseStreamIfOpen(*_pair.b, served, true);
        ExpectStreamEnds(streamId);
        _pair.a->CloseStream(streamId, true);
    }
}

// Converted answers: a FLAC song with its cover, row 4.
class ConvertedAnswerTest : public StreamProcessingTest {
protected:
    static constexpr uint32_t kFlacId = 4;
    static constexpr uint32_t kBitRate = 96;

    void SetUp() override {
        StreamProcessingTest::SetUp();
        const std::string wav = _folder.File("tone.wav");
        const std::string art = _folder.File("art.jpg");
        _flac = _folder.File("tone.flac");
        ASSERT_TRUE(MakeSine(wav, 44100, 2, "4"));
        ASSERT_TRUE(RunTool({"convert", "-size", "64x48", "gradient:orange-navy", art}));
        ASSERT_TRUE(RunTool({"flac", "-s", "-f", "--picture=" + art, "-o", _flac, wav}));
        Sql(InsertSql({kFlacId, 0, _flac, 1, 0, Kind::Music, FILETYPE_FLAC}) +
            "update XFILES set Usage = " + std::to_string(XFILE_USAGE_FLAC_ALBUM_ART) +
            ", MusicChannels = 2, MusicSampleRate = 44100 where Id = " +
            std::to_string(kFlacId) + ";");
    }

    XRequestFileWithProfile ProfileRequest(uint32_t fileId, uint32_t offsetInSeconds,
                                           XProfileType type) {
        XRequestFileWithProfile request(kRequestId, fileId, offsetInSeconds, 0);
        request.SetProfileType(type);
        if (type == XPROFILE_TYPE_MUSIC) {
            XMusicProfile& profile = *request.MusicProfile();
            profile.fileFormatsSupported = {FILETYPE_MP3};
            profile.requestedBitRate = kBitRate;
            profile.maxAlbumArtSize = 64;
        }
        return request;
    }

    // Serves one request already sent on `streamId`.
    bool ServeNext(int streamId, int& code) {
        StreamProcessing processing(*_database, nullptr);
        return processing.ReadWriteRequest(_pair.b.get(), streamId, ServerKey(streamId), "musicfriend",
                                           code);
    }

    // Everything the stream carries until it ends (`wire`), unmasked from
    // position 0.
    std::string ReadConverted(int streamId, uint32_t fileId, std::string& wire) {
        std::string bytes;
        std::vector<char> buffer(65536);
        for (;;) {
            unsigned long received = 0;
            if (_pair.a->Recv(streamId, buffer.data(), buffer.size(), received,
                              kWaitMilliSeconds) != 0 ||
                received == 0)
                break;
            bytes.append(buffer.data(), received);
        }
        wire = bytes;
        ZdpTransferMask transfer;
        transfer.sessionKey = &_key;
        transfer.requestId = kRequestId;
        transfer.fileId = fileId;
        const std::unique_ptr<VekCrypto::FileMask> mask = transfer.CreateMask();
        EXPECT_TRUE(mask && mask->Apply(0, reinterpret_cast<unsigned char*>(&bytes[0]),
                                        bytes.size()));
        return bytes;
    }

    // ffprobe's codec names and the audio's bit rate.
    std::string Probe(const std::string& bytes, const std::string& name) {
        const std::string path = _folder.File(name);
        std::ofstream(path, std::ios::binary) << bytes;
        std::string output;
        RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,bit_rate", "-of",
                    "compact=p=0:nk=1", path},
                   "", &output, ProgramErrors::Passed);
        return output;
    }

    std::string _flac;
};

TEST_F(ConvertedAnswerTest, MusicIsConvertedToTheProfilesFormatAndRate) {
    const struct {
        uint32_t offsetInSeconds;
        bool art;
    } cases[] = {{0, true}, {2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("from second " + std::to_string(c.offsetInSeconds));
        XRequestFileWithProfile request = ProfileRequest(kFlacId, c.offsetInSeconds, XPROFILE_TYPE_MUSIC);
        const int streamId = SendRecord(request);
        const int served = Take();
        int code = -1;
        std::thread serving([&] { ServeNext(served, code); });
        const XResponseFile header = ReadHeader(streamId);
        EXPECT_EQ(header.error, XRESPONSE_FILE_ERROR_OK);
        EXPECT_TRUE(header.transcoded);
        uint32_t size = 0, offset = 1;
        EXPECT_EQ(ZdpUtils::ReadSizeAndOffset(_pair.a.get(), streamId, size, offset,
                                              kWaitMilliSeconds),
                  0);
        EXPECT_EQ(size, StreamProcessing::kConvertedBlockSize);
        EXPECT_EQ(offset, 0u);
        std::string wire;
        const std::string mp3 = ReadConverted(streamId, kFlacId, wire);
        serving.join();
        EXPECT_EQ(code, 0);
        const std::string probed = Probe(mp3, "out" + std::to_string(c.offsetInSeconds) + ".mp3");
        EXPECT_NE(probed.find("mp3|" + std::to_string(kBitRate * 1000)), std::string::npos)
            << probed;
        EXPECT_EQ(probed.find("mjpeg") != std::string::npos, c.art) << probed;
        EXPECT_NE(wire, mp3);  // masked on the way
    }
}

TEST_F(ConvertedAnswerTest, AnUnknownIdLeavesTheStreamForTheNextRequest) {
    XRequestFileWithProfile unknown = ProfileRequest(99, 0, XPROFILE_TYPE_MUSIC);
    const int streamId = SendRecord(unknown);
    const int served = Take();
    int code = -1;
    EXPECT_TRUE(ServeNext(served, code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadHeader(streamId).error, XRESPONSE_FILE_ERROR_INVALID_FILE_ID);

    // The same stream: a request without a profile part is served stored.
    XRequestFileWithProfile stored = ProfileRequest(kSongId, 0, XPROFILE_TYPE_BASE);
    SendRecord(stored, streamId);
    EXPECT_TRUE(ServeNext(served, code));
    EXPECT_EQ(code, 0);
    const XResponseFile header = ReadHeader(streamId);
    EXPECT_EQ(header.error, XRESPONSE_FILE_ERROR_OK);
    EXPECT_FALSE(header.transcoded);
    EXPECT_EQ(header.fileSize, 5000u);
    EXPECT_EQ(header.length, 5000u);
}

}  // namespace
