// The common sending loop with a scripted source, and the two streamers
// that need no decoding: album art alone and photos from the photo cache.

#include "ExpectAssertion.h"
#include "MusicTranscoderNull.h"
#include "PhotoCacheDatabase.h"
#include "PhotoTranscoder.h"
#include "ServiceProcess.h"
#include "StreamTestSupport.h"
#include "TraceCapture.h"
#include "XProfile.h"

#include <functional>

using namespace streamtest;

namespace {

constexpr char kCorner1[] = "CORNER CASE (1/2). Transcoded buffer size=";
constexpr char kCorner2[] = "CORNER CASE (2/2). Done with delay write";

// Hands out blocks of the scripted lengths (-1: an error), then the end.
class ScriptedTranscoder : public MediaTranscoder {
public:
    explicit ScriptedTranscoder(std::vector<int> lengths, std::function<void(size_t call)> onCall = {})
        : _lengths(std::move(lengths)), _onCall(std::move(onCall)) {}

    bool Init() override { return true; }

    const char* GetNextBuffer(int& length) override {
        const size_t call = ++_calls;
        if (_onCall)
            _onCall(call);
        if (call > _lengths.size() || _failed) {
            length = _failed ? -1 : 0;
            return nullptr;
        }
        length = _lengths[call - 1];
        if (length < 0) {
            _failed = true;
            return nullptr;
        }
        _block = Pattern(static_cast<size_t>(length), static_cast<unsigned>(call));
        produced += _block;
        return _block.data();
    }

    std::string produced;

private:
    const std::vector<int> _lengths;
    std::function<void(size_t)> _onCall;
    size_t _calls = 0;
    bool _failed = false;
    std::string _block;
};

struct LoopCase {
    const char* name;
    std::vector<int> blocks;
    std::vector<unsigned long> sends;
    size_t cornerCases;  // traces of each kind
};

}  // namespace

// Sends are whole blocks gathered above 4284 bytes, at most the working
// buffer; a block that does not fit is sent after the pending bytes, and
// one larger than the buffer goes out whole, buffer by buffer.
TEST(StreamLoop, SendsGatherWholeBlocks) {
    const LoopCase cases[] = {
        {"two large blocks", {100000, 40000}, {100000, 40000}, 0},
        {"postponed block", {3000, 130000}, {3000, 130000}, 1},
        {"raw-sized reads", {4283, 4283, 4283, 4283, 4283}, {8566, 8566, 4283}, 0},
        {"exactly the buffer, then one byte", {131072, 1}, {131072, 1}, 0},
        {"one block above the buffer", {200000}, {131072, 68928}, 0},
        {"above the buffer behind pending bytes", {3000, 200000, 10}, {3000, 131072, 68938}, 1},
        {"empty blocks count for nothing", {0, 5000, 0}, {5000}, 0},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        RecordingConnection link;
        ScriptedTranscoder source(c.blocks);
        std::string media;
        EXPECT_EQ(StreamAll(source, link, media), Zdp::E_OK);
        EXPECT_EQ(link.sends, c.sends);
        EXPECT_TRUE(media == source.produced) << media.size() << " bytes";
        EXPECT_FALSE(link.IsStreamOpened(link.streamId)) << "closed at the end";
        EXPECT_EQ(trace.Count(kCorner1, 2), c.cornerCases) << trace.Dump();
        EXPECT_EQ(trace.Count(kCorner2, 2), c.cornerCases);
    }
}

// The postponed block's traces come in order around the send of the
// pending bytes.
TEST(StreamLoop, CornerCaseTracesBracketTheDelayedBlock) {
    TraceCapture trace;
    RecordingConnection link;
    ScriptedTranscoder source({3000, 130000});
    std::string media;
    ASSERT_EQ(StreamAll(source, link, media), Zdp::E_OK);
    std::vector<std::string> corners;
    for (const TraceRecord& record : trace.Records())
        if (record.message.find("CORNER CASE") != std::string::npos)
            corners.push_back(record.message);
    ASSERT_EQ(corners.size(), 2u);
    EXPECT_NE(corners[0].find("Transcoded buffer size=130000 + existing ZDP buffer size=3000 is larger "
                              "than ZDP buffer size=131072"),
              std::string::npos);
    EXPECT_NE(corners[1].find(kCorner2), std::string::npos);
}

// Each send is masked from where the one before it ended: the keystream
// is that of the whole transfer, never restarted per send.
TEST(StreamLoop, MaskingPositionRunsOnAcrossSends) {
    RecordingConnection link;
    ScriptedTranscoder source({100000, 40000});
    std::string media;
    ASSERT_EQ(StreamAll(source, link, media), Zdp::E_OK);
    const std::string wire = link.Sent();
    ASSERT_EQ(wire.size(), 140000u);
    EXPECT_TRUE(wire.substr(0, 64) != source.produced.substr(0, 64)) << "masked on the wire";
    // The second send alone, unmasked from position 100000, is the second block.
    EXPECT_TRUE(Unmask(wire.substr(100000), 100000) == source.produced.substr(100000));
    EXPECT_TRUE(Unmask(wire.substr(100000), 0) != source.produced.substr(100000));
}

// Failures leave the stream open for the caller to abort.
TEST(StreamLoop, FailuresAnswerTenAndLeaveTheStreamOpen) {
    {
        SCOPED_TRACE("error block after a send");
        RecordingConnection link;
        ScriptedTranscoder source({5000, -1});
        std::string media;
        EXPECT_EQ(StreamAll(source, link, media), Zdp::E_SOCKET_ERROR);
        EXPECT_EQ(link.sends, std::vector<unsigned long>{5000});
        EXPECT_TRUE(link.IsStreamOpened(link.streamId));
    }
    {
        SCOPED_TRACE("error block with pending bytes");
        RecordingConnection link;
        ScriptedTranscoder source({100, -1});
        std::string media;
        EXPECT_EQ(StreamAll(source, link, media), Zdp::E_SOCKET_ERROR);
        EXPECT_TRUE(link.sends.empty());
        EXPECT_TRUE(link.IsStreamOpened(link.streamId));
    }
    {
        SCOPED_TRACE("stale connection");
        RecordingConnection link;
        ScriptedTranscoder source({5000, 5000, 5000}, [&](size_t call) {
            if (call == 2)
                link.CloseConnection(false);
        });
        std::string media;
        EXPECT_EQ(StreamAll(source, link, media), Zdp::E_SOCKET_ERROR);
        EXPECT_EQ(link.sends, std::vector<unsigned long>{5000});
    }
    {
        SCOPED_TRACE("no key: nothing is sent");
        RecordingConnection link;
        ScriptedTranscoder source({5000});
        const VekCrypto::Key empty(0u);
        EXPECT_EQ(source.StreamToZdp(Request(), &link, link.streamId, empty), Zdp::E_SOCKET_ERROR);
        EXPECT_TRUE(link.sends.empty());
        EXPECT_TRUE(link.IsStreamOpened(link.streamId));
    }
    {
        SCOPED_TRACE("failed send");
        TraceCapture trace;
        RecordingConnection link;
        ScriptedTranscoder source({5000});
        link.CloseStream(link.streamId, false);
        std::string media;
        EXPECT_EQ(StreamAll(source, link, media), Zdp::E_NO_SUCH_STREAM);
        EXPECT_TRUE(trace.Contains("ZDP::send( buffer ) failed with error 30", 3)) << trace.Dump();
    }
}

TEST(StreamLoop, EmptySourceClosesTheStreamWithNothingSent) {
    RecordingConnection link;
    ScriptedTranscoder source({});
    std::string media;
    EXPECT_EQ(StreamAll(source, link, media), Zdp::E_OK);
    EXPECT_TRUE(link.sends.empty());
    EXPECT_FALSE(link.IsStreamOpened(link.streamId));
}

// The album art alone, in blocks of at most the working buffer.
TEST(SmallStreamers, AlbumArtGoesOutWhole) {
    XMusicProfile profile;
    for (const uint32_t size : {131073u, 1000u, 0u}) {
        SCOPED_TRACE(size);
        const std::string art = Pattern(size, 3);
        MusicTranscoderNull streamer(VekFilePath("/nowhere.mp3"), FILETYPE_MP3, profile, 0, 0, 2, 44100,
                                     reinterpret_cast<const uint8_t*>(art.data()), size);
        ASSERT_TRUE(streamer.Init());
        if (size == 131073u) {
            int length = 0;
            EXPECT_NE(streamer.GetNextBuffer(length), nullptr);
            EXPECT_EQ(length, 131072);
            EXPECT_NE(streamer.GetNextBuffer(length), nullptr);
            EXPECT_EQ(length, 1);
            EXPECT_EQ(streamer.GetNextBuffer(length), nullptr);
            EXPECT_EQ(length, 0);
            EXPECT_EQ(streamer.GetNextBuffer(length), nullptr);
            EXPECT_EQ(length, 0);
        }
        MusicTranscoderNull sender(VekFilePath("/nowhere.mp3"), FILETYPE_MP3, profile, 0, 0, 2, 44100,
                                   reinterpret_cast<const uint8_t*>(art.data()), size);
        ASSERT_TRUE(sender.Init());
        RecordingConnection link;
        std::string media;
        EXPECT_EQ(StreamAll(sender, link, media), Zdp::E_OK);
        EXPECT_TRUE(media == art) << media.size() << " bytes";
        if (size == 131073u) {
            EXPECT_EQ(link.sends, (std::vector<unsigned long>{131072, 1}));
        }
        EXPECT_FALSE(link.IsStreamOpened(link.streamId));
    }
}

namespace {

class TestPhotoCache : public PhotoCacheDatabase {
public:
    using PhotoCacheDatabase::HashPath;
    using PhotoCacheDatabase::insertImageAsBlob;
    using PhotoCacheDatabase::PhotoCacheDatabase;
};

XPhotoProfile PhotoProfile() {
    XPhotoProfile profile;
    profile.maxWidth = 320;
    profile.maxHeight = 240;
    profile.fileFormatsSupported = {FILETYPE_JPEG};
    return profile;
}

}  // namespace

// The photo cache's copy for the profile goes out in sends of 4284 bytes.
TEST(SmallStreamers, PhotoGoesOutInFixedSends) {
    TempFolder folder("halvane-photo-stream");
    ASSERT_TRUE(folder.Valid());
    TestPhotoCache cache(nullptr, VekFilePath(folder.Path()));
    ASSERT_TRUE(cache.Initialize());
    const VekFilePath path(folder.File("photo.jpg"));
    const std::string image = Pattern(10000, 5);
    ASSERT_TRUE(cache.insertImageAsBlob(TestPhotoCache::HashPath(path), path, FILETYPE_JPEG, 320, 240,
                                        reinterpret_cast<const uint8_t*>(image.data()), 10000, false));
    const XPhotoProfile profile = PhotoProfile();

    PhotoTranscoder streamer(path, FILETYPE_JPEG, profile, &cache);
    ASSERT_TRUE(streamer.Init());
    RecordingConnection link;
    std::string media;
    EXPECT_EQ(StreamAll(streamer, link, media), Zdp::E_OK);
    EXPECT_EQ(link.sends, (std::vector<unsigned long>{4284, 4284, 1432}));
    EXPECT_TRUE(media == image) << media.size() << " bytes";
    EXPECT_FALSE(link.IsStreamOpened(link.streamId));

    {
        SCOPED_TRACE("nothing cached and no photo file");
        PhotoTranscoder missing(VekFilePath(folder.File("missing.jpg")), FILETYPE_JPEG, profile, &cache);
        EXPECT_FALSE(missing.Init());
    }
    {
        SCOPED_TRACE("a 0-byte image closes the stream at once");
        PhotoTranscoder empty(path, FILETYPE_JPEG, profile, &cache);
        RecordingConnection emptyLink;
        EXPECT_EQ(StreamAll(empty, emptyLink, media), Zdp::E_OK);
        EXPECT_TRUE(emptyLink.sends.empty());
        EXPECT_FALSE(emptyLink.IsStreamOpened(emptyLink.streamId));
    }
    {
        SCOPED_TRACE("a failed send ends the photo loop with -1");
        PhotoTranscoder again(path, FILETYPE_JPEG, profile, &cache);
        ASSERT_TRUE(again.Init());
        RecordingConnection closed;
        closed.CloseStream(closed.streamId, false);
        EXPECT_EQ(StreamAll(again, closed, media), -1);
    }
    {
        SCOPED_TRACE("no key: nothing is sent");
        PhotoTranscoder again(path, FILETYPE_JPEG, profile, &cache);
        ASSERT_TRUE(again.Init());
        RecordingConnection keyless;
        const VekCrypto::Key empty(0u);
        EXPECT_EQ(again.StreamToZdp(Request(), &keyless, keyless.streamId, empty), Zdp::E_SOCKET_ERROR);
        EXPECT_TRUE(keyless.sends.empty());
    }
}

TEST(SmallStreamers, PhotoStreamerWithoutCacheNeverStarts) {
    ExpectAssertion expected("db != NULL");
    const XPhotoProfile profile = PhotoProfile();
    PhotoTranscoder streamer(VekFilePath("/nowhere.jpg"), FILETYPE_JPEG, profile, nullptr);
    EXPECT_EQ(expected.Seen(), 1u);
    EXPECT_FALSE(streamer.Init());
    ExpectAssertion never("false");
    int length = 0;
    EXPECT_EQ(streamer.GetNextBuffer(length), nullptr);
    EXPECT_EQ(length, -1);
}
