// The demo friend: its built-in catalogue, and its downloads from a demo
// content host (nginx on 127.0.0.1 serving tracks made by the project's
// script) into a delivery's sink.

#include "ClientCacheTestSupport.h"
#include "ContentDeliveryTestSupport.h"
#include "DemoContentHost.h"
#include "HttpResults.h"
#include "NPT_CacheOutputStream.h"
#include "TestBuddy.h"
#include "TestBuddyTcpConnector.h"

#include <gtest/gtest.h>

#include <memory>

using deliverytest::MemoryOutputStream;
using deliverytest::Sink;

namespace {

// Each test gets its own buddy with no catalogue yet. GetXFileSetDelta makes the catalogue and
// GetXFile looks ids up in it, so the tests that need files call GetXFileSetDelta first.
class TestBuddyCatalogue : public ::testing::Test {
protected:
    TestBuddy _buddy{"alice", TestBuddy::kLocation};
};

// The lookup does not make the catalogue by itself: id 2 is the first track once it exists, and
// null before.
TEST_F(TestBuddyCatalogue, NoFileBeforeTheCatalogueIsMade) { EXPECT_EQ(_buddy.GetXFile(2), nullptr); }

TEST_F(TestBuddyCatalogue, RevisionSignatureAndTracks) {
    const XFileSetDelta* delta = _buddy.GetXFileSetDelta();
    ASSERT_NE(delta, nullptr);
    EXPECT_EQ(_buddy.GetXFileSetDelta(), delta);  // kept, not made again
    EXPECT_EQ(delta->toRevision, 2u);
    EXPECT_EQ(delta->currentRevision, 2u);
    EXPECT_EQ(delta->fromRevision, 0u);
    EXPECT_FALSE(delta->hasMoreDelta);
    EXPECT_EQ(delta->databaseSignature, 1234567890);
    EXPECT_EQ(delta->server.screenName, "alice");
    EXPECT_EQ(delta->server.location, "Halvane Demo");
    ASSERT_TRUE(delta->addedFiles);
    // One folder with id 1 and twelve tracks with ids 2 to 13.
    ASSERT_EQ(delta->addedFiles->size(), 13u);

    const XFile* folder = _buddy.GetXFile(1);
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(folder->isFolder);
    EXPECT_EQ(folder->size, 0u);
    EXPECT_EQ(folder->fileType, FILETYPE_FOLDER);
    EXPECT_EQ(folder->usage, XFILE_USAGE_NONE);

    std::string album, artist;
    // Track numbers run one behind the ids: id 2 is track 1 and id 13 is track 12.
    for (uint32_t id = 2; id <= 13; ++id) {
        const XFile* track = _buddy.GetXFile(id);
        ASSERT_NE(track, nullptr) << id;
        // Asserted rather than expected, because the next line dereferences Music().
        ASSERT_EQ(track->GetMediaType(), XMEDIA_TYPE_MUSIC);
        const XMusic& music = *track->Music();
        EXPECT_EQ(track->fileType, FILETYPE_MP3);
        EXPECT_EQ(track->usage, XFILE_USAGE_ID3_ALBUM_ART);
        EXPECT_EQ(music.transcodingtype, XFILE_RAW_FORMAT_ONLY) << id;
        EXPECT_EQ(music.bitrate, 128u);
        EXPECT_EQ(music.tracknumber, id - 1);
        EXPECT_EQ(music.trackcount, 12u);
        // Play times are in milliseconds and grow by 14 seconds a track: 125000 for id 2, 139000
        // for id 3, 279000 for id 13. At 128 kbit/s a millisecond takes 16 bytes, so id 2 should
        // be within 10000 bytes of 2000000.
        EXPECT_EQ(music.stoptime, 125000u + (id - 2) * 14000u);
        EXPECT_EQ(music.channels, 2u);
        EXPECT_EQ(music.samplerate, 44100u);
        // Sizes grow with the play time, about 16000 bytes a second.
        EXPECT_NEAR(static_cast<double>(track->size), music.stoptime * 16.0, 10000.0) << id;
        // The first track sets the album and artist that the eleven others must repeat.
        if (id == 2) {
            album = music.album;
            artist = music.artist;
        }
        EXPECT_EQ(music.album, album);
        EXPECT_EQ(music.artist, artist);
    }
    // The first id past the last track.
    EXPECT_EQ(_buddy.GetXFile(14), nullptr);
}

TEST(NPT_CacheOutputStreamTest, ForwardsIntoTheSink) {
    auto sink = std::make_shared<Sink>();
    MemoryOutputStream target(sink);
    NPT_CacheOutputStream stream(target);
    // Starts at a value the check below does not accept, so a Write that left the count untouched
    // would fail the test.
    size_t written = 7;
    EXPECT_EQ(stream.Write("abc", 3, written), 0);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(stream.WriteFully("de", 2), 0);
    EXPECT_EQ(sink->Bytes(), "abcde");
    uint64_t position = 0;
    // The adapter only passes bytes forward: asking for a position or setting one is refused with
    // the same code, while Flush and Close succeed.
    EXPECT_EQ(stream.Seek(1), -20013);
    EXPECT_EQ(stream.Tell(position), -20013);
    EXPECT_EQ(stream.Flush(), 0);
    EXPECT_EQ(stream.Close(), 0);
    EXPECT_FALSE(sink->Closed());  // closing is the sink owner's

    CacheOutputStream refusing;  // the defaults take nothing
    NPT_CacheOutputStream failing(refusing);
    EXPECT_EQ(failing.Write("abc", 3, written), -1);
    // The count still held 3 from the first stream, so the failing Write itself must have set it
    // to 0.
    EXPECT_EQ(written, 0u);
}

// Downloads over HTTP from the demo host. The buddy belongs to one test, so a test may change its
// base URL without touching another.
class TestBuddyDownload : public demohost::WithDemoContentHost<::testing::Test> {
protected:
    // The order matters: a failed assertion here keeps the test body from running, and the
    // catalogue must exist before StreamFile can find an id in it.
    void SetUp() override {
        _host = &Host();
        ASSERT_TRUE(_host->Ok());
        ASSERT_NE(_buddy.GetXFileSetDelta(), nullptr);
        _buddy.SetContentBaseUrl(_host->BaseUrl());
    }
    // Streams the first track (file id 2) into a new sink.
    bool Stream(uint64_t offset, XRequestType type, std::shared_ptr<Sink>& sink, uint32_t fileId = 2) {
        // A new sink replaces the caller's on each call, so the bytes and read error of an earlier
        // download cannot leak into the next check. The shared pointer keeps it alive after the
        // local stream is gone.
        sink = std::make_shared<Sink>();
        MemoryOutputStream stream(sink);
        return _buddy.StreamFile(fileId, offset, type, stream);
    }

    demohost::DemoContentHost* _host = nullptr;
    TestBuddy _buddy{"alice", TestBuddy::kLocation};
};

TEST_F(TestBuddyDownload, TheCatalogueListsTheRealSizeOfTheFile) {
    // File id 2 is track 1, so the size in the catalogue must equal the byte count of that track's
    // 128 kbit/s file.
    EXPECT_EQ(_buddy.GetXFile(2)->size, _host->Track(1, 128).size());
}

// The offsets of the variants, from a host that answers ranges and from one
// that ignores them and sends every track whole (its first bytes skipped).
template <class Ranges>
class TestBuddyDownloadFrom : public demohost::WithDemoContentHost<::testing::Test, Ranges::value> {
protected:
    void SetUp() override {
        // The base class depends on the template parameter, so its members are found only through
        // this->.
        _host = &this->Host();
        ASSERT_TRUE(_host->Ok());
        ASSERT_NE(_buddy.GetXFileSetDelta(), nullptr);
        _buddy.SetContentBaseUrl(_host->BaseUrl());
    }
    bool Stream(uint64_t offset, XRequestType type, std::shared_ptr<Sink>& sink) {
        sink = std::make_shared<Sink>();
        MemoryOutputStream stream(sink);
        return _buddy.StreamFile(2, offset, type, stream);
    }

    demohost::DemoContentHost* _host = nullptr;
    TestBuddy _buddy{"alice", TestBuddy::kLocation};
};
// Runs the tests below once for each kind of host in the list.
TYPED_TEST_SUITE(TestBuddyDownloadFrom, demohost::HostKinds);

// Offsets count bytes of the 128 kbit/s file and are scaled to the variant's rate: 1000 * 64 / 128
// = 500 and 1000 * 32 / 128 = 250. The same place in the music is therefore reached in each
// variant.
TYPED_TEST(TestBuddyDownloadFrom, OffsetsOfTheVariants) {
    struct Case {
        XRequestType type;
        int rate;
        size_t from;  // asked of the host for offset 1000
    } cases[] = {{XREQUEST_TYPE_TEST_BUDDY_64K, 64, 500},
                 {XREQUEST_TYPE_TEST_BUDDY_32K, 32, 250},
                 {XREQUEST_TYPE_TEST_BUDDY_128K, 128, 1000}};
    for (const Case& c : cases) {
        std::shared_ptr<Sink> sink;
        EXPECT_TRUE(this->Stream(1000, c.type, sink)) << c.rate;
        const std::string track = this->_host->Track(1, c.rate);
        // Keeps substr within the track and the expected rest from being empty, which a download
        // of nothing would match.
        ASSERT_GT(track.size(), c.from);
        // Compared inside EXPECT_TRUE so that a failure prints a byte count and not the binary
        // contents of both strings.
        EXPECT_TRUE(sink->Bytes() == track.substr(c.from)) << c.rate << ": " << sink->Bytes().size() << " bytes";
        EXPECT_EQ(sink->readError, 0);
        EXPECT_FALSE(sink->Closed());
    }
    // From the start, the whole file; from its last byte, that byte.
    const std::string track = this->_host->Track(1, 128);
    std::shared_ptr<Sink> sink;
    EXPECT_TRUE(this->Stream(0, XREQUEST_TYPE_TEST_BUDDY_128K, sink));
    EXPECT_TRUE(sink->Bytes() == track);
    // The last valid offset is size - 1; it must give exactly one byte, on a host that ignores
    // ranges too.
    EXPECT_TRUE(this->Stream(track.size() - 1, XREQUEST_TYPE_TEST_BUDDY_128K, sink));
    EXPECT_EQ(sink->Bytes(), track.substr(track.size() - 1));
    // Past its end there is nothing to send: a failed read.
    EXPECT_FALSE(this->Stream(track.size() + 10, XREQUEST_TYPE_TEST_BUDDY_128K, sink));
    EXPECT_EQ(sink->Bytes(), "");
    EXPECT_NE(sink->readError, 0);
}

// Hosts whose answer to "bytes=1000-" begins elsewhere: an answer from an
// earlier byte has its lead skipped; one from a later byte, or a partial
// answer that does not say where it begins, cannot give the bytes asked.
TEST(TestBuddyHostAnswers, WhereTheBytesBegin) {
    // Twenty different characters, so the text passed on shows where skipping stopped. From byte
    // 990, ten are dropped to reach 1000 and "0123456789" remains. In the whole track, 995 fillers
    // and "abcde" are dropped and "fghij" remains.
    const std::string bytes = "abcdefghij0123456789";
    struct Case {
        const char* what;
        std::string answer;
        bool ok;
        std::string passed;
    } cases[] = {
        {"206 from an earlier byte",
         "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 990-1009/5000\r\nContent-Length: 20\r\n\r\n" + bytes,
         true, "0123456789"},
        {"200 of the whole track",
         "HTTP/1.0 200 OK\r\nContent-Length: 1005\r\n\r\n" + std::string(995, 'x') + bytes.substr(0, 10), true,
         "fghij"},
        {"206 from a later byte",
         "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 1010-1029/5000\r\nContent-Length: 20\r\n\r\n" + bytes,
         false, ""},
        {"206 without Content-Range", "HTTP/1.0 206 Partial Content\r\nContent-Length: 20\r\n\r\n" + bytes, false, ""},
        {"206 of another unit",
         "HTTP/1.0 206 Partial Content\r\nContent-Range: items 0-19/5000\r\nContent-Length: 20\r\n\r\n" + bytes,
         false, ""},
        {"200 shorter than the offset", "HTTP/1.0 200 OK\r\nContent-Length: 20\r\n\r\n" + bytes, false, ""},
    };
    // Each case has its own folder, host and buddy, so one canned answer cannot serve another
    // case.
    for (const Case& c : cases) {
        TempFolder folder("halvane-canned-host");
        WriteTextFile(folder.File("answer"), c.answer);
        // Reads the request up to its empty line, then sends the answer.
        WriteTextFile(folder.File("host.sh"), "sed -u '/^\r$/q' >/dev/null\ncat '" + folder.File("answer") + "'\n");
        // Declared after the folder, so it is destroyed before the script and answer it serves
        // from.
        ServiceProcess host;
        std::string error;
        ASSERT_TRUE(host.StartListening(
            [&](uint16_t port, std::string&) {
                // With fork, socat keeps listening after a connection and runs the script anew for
                // each one, so every request gets the same answer.
                return std::vector<std::string>{"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,fork",
                                                "EXEC:sh " + folder.File("host.sh")};
            },
            "", error))
            << error;
        TestBuddy buddy("alice", TestBuddy::kLocation);
        ASSERT_NE(buddy.GetXFileSetDelta(), nullptr);
        buddy.SetContentBaseUrl("http://127.0.0.1:" + std::to_string(host.Port()) + "/demo/");
        auto sink = std::make_shared<Sink>();
        MemoryOutputStream stream(sink);
        // The 128 kbit/s variant leaves the offset unscaled, so byte 1000 is what the answers in
        // the table are measured against.
        EXPECT_EQ(buddy.StreamFile(2, 1000, XREQUEST_TYPE_TEST_BUDDY_128K, stream), c.ok) << c.what;
        EXPECT_EQ(sink->Bytes(), c.passed) << c.what;
        // The sink is told of a read error exactly when StreamFile returns false.
        EXPECT_EQ(sink->readError != 0, !c.ok) << c.what;
        host.Stop();
    }
}

TEST_F(TestBuddyDownload, FailuresWriteNothing) {
    std::shared_ptr<Sink> sink;
    // Not in the catalogue, or a request type of no variant: nothing asked.
    EXPECT_FALSE(Stream(0, XREQUEST_TYPE_TEST_BUDDY_128K, sink, 14));
    EXPECT_EQ(sink->Bytes(), "");
    // These refusals come before any request, so the sink sees no read error; in the cases below
    // the read itself fails and must be reported.
    EXPECT_EQ(sink->readError, 0);
    EXPECT_FALSE(Stream(0, XREQUEST_TYPE_TRANSCODED, sink));
    EXPECT_EQ(sink->Bytes(), "");

    struct Case {
        const char* what;
        std::string base;
    } cases[] = {
        {"404 from the host", _host->BaseUrl() + "missing/"},
        {"no host configured", ""},
        {"nobody listening", "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/demo/"},
    };
    for (const Case& c : cases) {
        // Only the base URL changes between cases; the catalogue made in SetUp stays, so the file
        // is still found and the failure comes from the host.
        _buddy.SetContentBaseUrl(c.base);
        EXPECT_FALSE(Stream(0, XREQUEST_TYPE_TEST_BUDDY_128K, sink)) << c.what;
        EXPECT_EQ(sink->Bytes(), "") << c.what;
        EXPECT_NE(sink->readError, 0) << c.what;
        // Even after a failure, closing is left to the sink's owner.
        EXPECT_FALSE(sink->Closed()) << c.what;
    }
}

TEST(TestBuddyTcpConnectorTest, ConnectsAndTellsBothEnds) {
    TempFolder folder("halvane-connector");
    ServiceProcess listener;
    std::string error;
    ASSERT_TRUE(listener.StartListening(
        [](uint16_t port, std::string&) {
            // Each accepted connection runs a command that ends at once; the test needs a
            // completed connect and no data.
            return std::vector<std::string>{"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,fork",
                                            "SYSTEM:true"};
        },
        "", error))
        << error;
    TestBuddyTcpConnector connector;
    const int fd = connector.Connect("127.0.0.1", listener.Port(), 5000);
    ASSERT_GE(fd, 0);
    // The descriptor is the caller's to close. GetInfo comes after the close, so the addresses
    // must have been recorded while connecting.
    close(fd);
    TestBuddyTcpConnector::SocketInfo info;
    connector.GetInfo(info);
    EXPECT_EQ(info.remoteAddress, "127.0.0.1");
    EXPECT_EQ(info.remotePort, listener.Port());
    EXPECT_EQ(info.localAddress, "127.0.0.1");
    // The system picks the local port, so only its being set can be checked.
    EXPECT_NE(info.localPort, 0);
    EXPECT_EQ(connector.Host(), "127.0.0.1");
    listener.Stop();
    // With the listener gone the same port gives a negative result in place of a descriptor.
    EXPECT_LT(connector.Connect("127.0.0.1", listener.Port(), 5000), 0);
}

// The configuration file names the content host; by default there is none.
class TestBuddyConfiguration : public clientcachetest::ClientCacheTest {};

TEST_F(TestBuddyConfiguration, ContentHostFromTheConfigurationFile) {
    StartConfig();
    Open();
    // The demo friend exists even when no content host is configured; only its base URL is empty.
    ASSERT_NE(TheTestBuddy, nullptr);
    EXPECT_EQ(TheTestBuddy->GetContentBaseUrl(), "");
    Close();
    // The first run is closed before a new configuration is written, and the new value shows up
    // after the next Open, exactly as the file spells it.
    StartConfig("<DemoContentBaseUrl>http://127.0.0.1:8/demo/</DemoContentBaseUrl>");
    Open();
    ASSERT_NE(TheTestBuddy, nullptr);
    EXPECT_EQ(TheTestBuddy->GetContentBaseUrl(), "http://127.0.0.1:8/demo/");
}

}  // namespace
