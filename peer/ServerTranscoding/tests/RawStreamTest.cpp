// The raw streamer over real connections on 127.0.0.1: UDP through the
// loss relay (passing everything) and TCP through the pairing relay, whose
// frame log shows the sends. The receiving side reads through the same
// input stream as a friend's content cache.

#include "MediaTranscoderRaw.h"
#include "MusicFixtures.h"
#include "ServiceProcess.h"
#include "StreamTestSupport.h"
#include "TraceCapture.h"

#include <fcntl.h>

using namespace streamtest;

namespace {

constexpr int kWait = 20000;
// What the serving side announces ahead of a streamer's bytes.
constexpr uint32_t kAnnouncedSize = 104857600;

class RawStream : public ZdpLinkPairFixture {
protected:
    void SetUp() override {
        ZdpLinkPairFixture::SetUp();
        ASSERT_TRUE(_folder.Valid());
    }

    std::string File(const std::string& name, size_t size) {
        const std::string path = _folder.File(name);
        EXPECT_TRUE(WriteTextFile(path, Pattern(size, static_cast<unsigned>(size))));
        return path;
    }

    // A serves the file on a new stream as the serving side does: range
    // header, then the streamer; B reads it back. The streamer's result.
    static int Serve(Link& link, const std::string& path, uint32_t offsetInSeconds, uint32_t offsetInBytes,
                     std::string& received, int& endResult) {
        int result = -1;
        std::thread server([&] {
            int id = -1;
            if (link.a->OpenStream(id) != Zdp::E_OK ||
                ZdpUtils::WriteSizeAndOffset(link.a.get(), id, kAnnouncedSize, 0) != Zdp::E_OK)
                return;
            MediaTranscoderRaw streamer(VekFilePath(path), offsetInSeconds, offsetInBytes);
            if (streamer.Init())
                result = streamer.StreamToZdp(Request(offsetInSeconds, offsetInBytes), link.a.get(), id,
                                              SessionKey());
        });
        endResult = ReceiveRange(*link.b, TransferMask(), received, kWait);
        server.join();
        return result;
    }

    // The sends of stream data from A after the first `skip` frames of the
    // relay's log, rebuilt from the frames: a send is cut into full frames
    // and one shorter frame.
    std::vector<int> SendsOfA(const std::string& token, size_t skip) {
        std::vector<int> sends;
        int current = 0;
        const std::vector<TcpPairingRelay::Frame> frames = _tcpRelay.Frames(token);
        for (size_t i = skip; i < frames.size(); ++i) {
            const TcpPairingRelay::Frame& frame = frames[i];
            if (frame.direction != 0 || frame.type != FRAME_TYPE_DATA)
                continue;
            const int payload = frame.length - 6;
            if (payload == 0)  // the end of the stream
                continue;
            current += payload;
            if (payload < 4096) {
                sends.push_back(current);
                current = 0;
            }
        }
        return sends;
    }

    TempFolder _folder{"halvane-raw-stream"};
};

}  // namespace

// Whole files of every size arrive byte-exact on both transports, in sends
// of two reads (8566 bytes), the last one shorter.
TEST_F(RawStream, FilesArriveWholeOnBothTransports) {
    const size_t sizes[] = {0, 1, 8566, 1048576};
    Link udp, tcp;
    LinkUdp(udp);
    LinkTcp(tcp, "raw");
    ASSERT_TRUE(udp.a && tcp.a);
    for (const size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string path = File("song-" + std::to_string(size), size);
        const std::string expected = ReadAll(path);
        {
            SCOPED_TRACE("UDP");
            std::string received;
            int end = -1;
            EXPECT_EQ(Serve(udp, path, 0, 0, received, end), Zdp::E_OK);
            EXPECT_EQ(end, Zdp::E_END_OF_STREAM);
            EXPECT_TRUE(received == expected) << received.size() << " of " << expected.size();
        }
        {
            SCOPED_TRACE("TCP");
            const size_t logged = _tcpRelay.Frames("raw").size();
            std::string received;
            int end = -1;
            EXPECT_EQ(Serve(tcp, path, 0, 0, received, end), Zdp::E_OK);
            EXPECT_EQ(end, Zdp::E_END_OF_STREAM);
            EXPECT_TRUE(received == expected) << received.size() << " of " << expected.size();
            // The range header, then the media in sends of 8566 bytes.
            std::vector<int> sends = SendsOfA("raw", logged);
            ASSERT_FALSE(sends.empty());
            EXPECT_EQ(sends.front(), 8);
            sends.erase(sends.begin());
            std::vector<int> expectedSends(size / 8566, 8566);
            if (size % 8566)
                expectedSends.push_back(static_cast<int>(size % 8566));
            EXPECT_EQ(sends, expectedSends);
        }
    }
}

// The start point is a fraction of the file, taken only with a start in
// seconds.
TEST_F(RawStream, StartPointFollowsTheRequest) {
    const std::string path = File("long", 1000000);
    const std::string whole = ReadAll(path);
    struct Case {
        uint32_t seconds, bytes;
        size_t start;
    };
    const Case cases[] = {{5, 16383, 499984}, {0, 16383, 0}, {0, 16000, 0}, {1, 32767, 1000000}, {1, 0, 0}};
    Link link;
    LinkTcp(link, "start");
    ASSERT_TRUE(link.a);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + " s, " + std::to_string(c.bytes));
        std::string received;
        int end = -1;
        EXPECT_EQ(Serve(link, path, c.seconds, c.bytes, received, end), Zdp::E_OK);
        EXPECT_EQ(end, Zdp::E_END_OF_STREAM);
        EXPECT_TRUE(received == whole.substr(c.start)) << received.size();
    }
}
// A file that cannot be opened never starts; an open file is not opened twice.
TEST_F(RawStream, InitOpensOnce) {
    TraceCapture trace;
    MediaTranscoderRaw missing(VekFilePath(_folder.File("missing.mp3")), 0, 0);
    EXPECT_FALSE(missing.Init());
    EXPECT_TRUE(trace.Contains("Error 2 opening file <" + _folder.File("missing.mp3") + ">", 3)) << trace.Dump();
    MediaTranscoderRaw present(VekFilePath(File("present", 10)), 0, 0);
    EXPECT_TRUE(present.Init());
    EXPECT_FALSE(present.Init());
}

// A read error is an error of the stream, never its end: the transfer is
// not reported complete.
TEST_F(RawStream, ReadErrorEndsTheStreamAsAnError) {
    // A folder opens for reading but every read fails (EISDIR).
    MediaTranscoderRaw streamer(VekFilePath(_folder.Path()), 0, 0);
    ASSERT_TRUE(streamer.Init());
    int length = 0;
    EXPECT_EQ(streamer.GetNextBuffer(length), nullptr);
    EXPECT_EQ(length, -1);
    EXPECT_EQ(streamer.GetNextBuffer(length), nullptr);
    EXPECT_EQ(length, 0);

    MediaTranscoderRaw again(VekFilePath(_folder.Path()), 0, 0);
    ASSERT_TRUE(again.Init());
    RecordingConnection link;
    std::string media;
    EXPECT_EQ(StreamAll(again, link, media), Zdp::E_SOCKET_ERROR);
    EXPECT_TRUE(link.IsStreamOpened(link.streamId));
}
