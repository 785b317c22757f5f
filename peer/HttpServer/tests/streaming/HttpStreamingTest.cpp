// Streaming a friend's song, photo or album art into an HTTP answer: ranges
// and lengths, the probes some players make, the DLNA and ICY fields, the
// play event, and photos converted with and without chunked coding. Real
// catalogue and content caches; the friend answers from the test's fixtures;
// raw requests on 127.0.0.1, curl, ImageMagick and mutagen as the clients.

#include "StreamingTestSupport.h"

#include "Base64.h"
#include "ConfigManager.h"
#include "ExpectAssertion.h"
#include "ThreadSyncHelpers.h"
#include "TraceCapture.h"

using namespace streamtest;

namespace {

// A 192 kbit/s MP3 that players asking 128 kbit/s get converted: L = 16 x 10000.
constexpr uint32_t kConverted = 10;
constexpr uint32_t kConvertedLength = 160000;
// A 128 kbit/s MP3 sent as stored.
constexpr uint32_t kStored = 11;
constexpr uint32_t kStoredSize = 50000;
// A 100 kbit/s M4A: converted to 100 kbit/s, L = 12 x 10000.
constexpr uint32_t kM4a = 12;
constexpr uint32_t kPhoto = 20;

class StreamingTest : public StreamingFixture {
protected:
    void SetUp() override {
        Open();
        Add(Song(kConverted, FILETYPE_MP3, 192, 10000, 240000));
        Add(Song(kStored, FILETYPE_MP3, 128, 10000, kStoredSize));
        Add(Song(kM4a, FILETYPE_M4A, 100, 10000, 125000));
        // The friend's conversion is exactly as long as announced.
        _link.SetFile(kConverted, {deliverytest::Source(240000, 1), deliverytest::Source(kConvertedLength, 2), ""});
        _link.SetFile(kStored, {deliverytest::Source(kStoredSize, 3), "", ""});
        _link.SetFile(kM4a, {deliverytest::Source(125000, 4), deliverytest::Source(200000, 5), ""});
    }
    std::string Converted(size_t from, size_t length) { return _link.files[kConverted].converted.substr(from, length); }
    std::string Stored(size_t from) { return _link.files[kStored].stored.substr(from); }
};

// The range table on a song sent as stored, and on a converted one: its
// bytes are made anew for each answer, so only their number is checked.
TEST_F(StreamingTest, RangesOfAStoredAndOfAConvertedSong) {
    for (const rangetest::RangeCase& c : rangetest::Cases(kStoredSize))
        rangetest::Check(c, Request("GET", "/file/11", "User-Agent: Plain/1.0\r\n" + rangetest::Header(c)),
                         _link.files[kStored].stored, "stored");
    for (const rangetest::RangeCase& c : rangetest::Cases(kConvertedLength))
        rangetest::Check(c, Request("GET", "/file/10", "User-Agent: Plain/1.0\r\n" + rangetest::Header(c)),
                         std::string(), "converted", false);
}

// A converted song is announced with an estimated length and sent with
// exactly that many bytes: a longer conversion is cut, a shorter one filled
// up with zero bytes, also in a range.
TEST_F(StreamingTest, AConvertedSongHasTheLengthItAnnounces) {
    constexpr uint32_t kShort = 14;
    Add(Song(kShort, FILETYPE_MP3, 192, 10000, 240000));
    const std::string conversion = deliverytest::Source(100000, 6);
    _link.SetFile(kShort, {deliverytest::Source(240000, 7), conversion, ""});
    struct Case {
        const char* agent;
        uint32_t id;
        const char* range;
        int status;
        uint32_t length;
    } cases[] = {
        {"Plain/1.0", kM4a, "", 200, 120000},     // 200000 bytes made: cut
        {"Fudge/1.0", kM4a, "", 200, 132000},     // L grows by 2 x 5 % for M4A
        {"Fudge/1.0", kConverted, "", 200, 158400},  // and shrinks by 1 % else
        {"Plain/1.0", kShort, "", 200, 160000},   // 100000 bytes made: filled
        {"Plain/1.0", kShort, "bytes=150000-", 206, 10000},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.agent) + " file " + std::to_string(c.id) + " " + c.range;
        std::string headers = std::string("User-Agent: ") + c.agent + "\r\n";
        if (*c.range)
            headers += std::string("Range: ") + c.range + "\r\n";
        const Answer answer = Request("GET", "/file/" + std::to_string(c.id), headers);
        EXPECT_EQ(answer.status, c.status) << what << "\n" << answer.head;
        EXPECT_EQ(answer.Header("Content-Length"), std::to_string(c.length)) << what;
        EXPECT_EQ(answer.body.size(), c.length) << what;
    }
    const Answer whole = Request("GET", "/file/14", "User-Agent: Plain/1.0\r\n");
    EXPECT_TRUE(whole.body == conversion + std::string(60000, '\0'));
    // From 150000 of 160000: the friend starts at that fraction of its
    // 100000 bytes (the start as a fraction in units of 1/32767).
    const Answer tail = Request("GET", "/file/14", "User-Agent: Plain/1.0\r\nRange: bytes=150000-\r\n");
    const size_t from = static_cast<size_t>(static_cast<uint32_t>(150000.0 / 160000 * 32767) / 32767.0 * 100000);
    EXPECT_TRUE(tail.body == conversion.substr(from) + std::string(10000 - (100000 - from), '\0'));
}

TEST_F(StreamingTest, BodiesAndTheOffsetsHandedOn) {
    // A converted song: the start goes to the friend as a fraction of the
    // song in units of 1/32767, and in seconds.
    Answer answer = Request("GET", "/file/10", "User-Agent: Plain/1.0\r\nRange: bytes=80000-\r\n");
    ASSERT_EQ(answer.status, 206);
    std::vector<XRequestFileWithProfile> sent = _link.Requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].offsetInBytes, 16383u);  // 80000 / 160000 x 32767, truncated
    EXPECT_EQ(sent[0].offsetInSeconds, 5u);
    EXPECT_EQ(sent[0].GetProfileType(), XPROFILE_TYPE_MUSIC);
    EXPECT_EQ(sent[0].MusicProfile()->requestedBitRate, 128u);
    EXPECT_TRUE(answer.body == Converted(79997, 80000));

    // A stored song: the byte offset itself.
    answer = Request("GET", "/file/11", "User-Agent: Plain/1.0\r\nRange: bytes=5-5\r\n");
    ASSERT_EQ(answer.status, 206);
    sent = _link.Requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].offsetInBytes, 5u);
    EXPECT_EQ(sent[1].offsetInSeconds, 0u);
    EXPECT_EQ(sent[1].GetProfileType(), XPROFILE_TYPE_BASE);
    EXPECT_TRUE(answer.body == Stored(5).substr(0, 1));
    EXPECT_EQ(answer.Header("Content-Type"), "audio/mpeg");
}

// The tag read by mutagen from the 128 bytes of a probe's answer.
std::string TagSeenByMutagen(const std::string& bytes) {
    TempFolder folder("halvane-id3");
    const std::string path = folder.File("tag.bin");
    WriteTextFile(path, bytes);
    std::string output;
    RunProgram({"/usr/bin/python3", "-c",
                "import sys\nfrom mutagen.id3 import ParseID3v1\n"
                "f = ParseID3v1(open(sys.argv[1], 'rb').read())\n"
                "print('%s|%s|%s' % (f['TPE1'], f['TALB'], f['TIT2']))\n",
                path},
               "", &output);
    return output;
}

TEST_F(StreamingTest, ProbesAnsweredWithATagOrTwoBytes) {
    // The tag stands for the song's last 128 bytes: a probe reaching
    // further gets those, one reaching less the part of the tag it reaches.
    struct Case {
        const char* agent;
        const char* range;
        const char* contentRange;
    } tagCases[] = {{"Sonos", "bytes=159872-", "bytes 159872-159999/160000"},
                    {"PLAYSTATION 3", "bytes=159872-159999", "bytes 159872-159999/160000"},
                    {"PLAYSTATION 3", "bytes=159861-159999", "bytes 159872-159999/160000"}};
    std::string tag;
    for (const Case& c : tagCases) {
        const Answer answer =
            Request("GET", "/file/10", std::string("User-Agent: ") + c.agent + "\r\nRange: " + c.range + "\r\n");
        EXPECT_EQ(answer.status, 206) << c.agent;
        EXPECT_EQ(answer.Header("Content-Range"), c.contentRange) << c.agent << " " << c.range;
        EXPECT_EQ(answer.Header("Content-Type"), "audio/mpeg");
        EXPECT_EQ(answer.Header("Content-Length"), "128");
        ASSERT_EQ(answer.body.size(), 128u) << c.agent;
        EXPECT_EQ(TagSeenByMutagen(answer.body), "The Lantern Quarry|Northbound Weather|Harbour Lights\n") << c.agent;
        tag = answer.body;
    }
    const Answer shorter = Request("GET", "/file/10", "User-Agent: PLAYSTATION 3\r\nRange: bytes=159900-159999\r\n");
    EXPECT_EQ(shorter.status, 206);
    EXPECT_EQ(shorter.Header("Content-Range"), "bytes 159900-159999/160000");
    EXPECT_EQ(shorter.Header("Content-Length"), "100");
    EXPECT_EQ(shorter.body, tag.substr(28));
    // Not a probe: a longer tail for the console, the Sonos tail with an
    // end, or another player asking the same.
    const char* audio[][2] = {{"PLAYSTATION 3", "bytes=159860-159999"},
                              {"Sonos", "bytes=159872-159999"},
                              {"Plain/1.0", "bytes=159872-"}};
    for (const auto& c : audio) {
        const Answer answer =
            Request("GET", "/file/10", std::string("User-Agent: ") + c[0] + "\r\nRange: " + c[1] + "\r\n");
        EXPECT_EQ(answer.status, 206) << c[0];
        EXPECT_NE(answer.body.compare(0, 3, "TAG"), 0) << c[0];
    }
    EXPECT_EQ(_link.Requests().size(), 3u);

    Answer answer = Request("GET", "/file/10", "User-Agent: Probe/1.0\r\nRange: bytes=0-1\r\n");
    EXPECT_EQ(answer.status, 206);
    EXPECT_EQ(answer.body, "ID");
    EXPECT_EQ(answer.Header("Content-Range"), "bytes 0-1/160000");
    EXPECT_EQ(answer.Header("Content-Type"), "text/html");
    // Without the switch the same range is two bytes of the song.
    answer = Request("GET", "/file/10", "User-Agent: Plain/1.0\r\nRange: bytes=0-1\r\n");
    EXPECT_EQ(answer.status, 206);
    EXPECT_EQ(answer.Header("Content-Range"), "bytes 0-1/160000");
    EXPECT_TRUE(answer.body == Converted(0, 2));
}

TEST_F(StreamingTest, DlnaAndIcyFields) {
    struct Case {
        uint32_t id;
        std::string headers;
        int status;
        std::string field, value;
    } cases[] = {
        {kConverted, "transferMode.dlna.org: Interactive\r\n", 406, "transferMode.dlna.org", "(none)"},
        {kConverted, "TimeSeekRange.dlna.org: npt=10-\r\n", 406, "", ""},
        {kConverted, "transferMode.dlna.org: Streaming\r\nTimeSeekRange.dlna.org: npt=0-\r\n", 406, "", ""},
        {kConverted, "transferMode.dlna.org: Streaming\r\n", 200, "transferMode.dlna.org", "Streaming"},
        {kConverted, "", 200, "scmsFlag.dlna.org", "11"},
        {kConverted, "getContentFeatures.dlna.org: 1\r\n", 200, "contentFeatures.dlna.org",
         "DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=1"},
        {kStored, "getContentFeatures.dlna.org: 1\r\n", 200, "contentFeatures.dlna.org",
         "DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
        {kStored, "getContentFeatures.dlna.org: 1\r\nX-AV-Client-Info: mn=\"PLAYSTATION 3\"\r\n", 200,
         "contentFeatures.dlna.org", "DLNA.ORG_OP=01"},
        {kStored, "getContentFeatures.dlna.org: 0\r\n", 400, "", ""},
        {kStored, "getContentFeatures.dlna.org: yes\r\n", 400, "", ""},
        {kConverted, "Icy-MetaData: 1\r\n", 200, "icy-name", "The Lantern Quarry - Harbour Lights"},
        {kConverted, "Icy-MetaData: 1\r\n", 200, "icy-br", "128"},
        {kStored, "", 200, "icy-name", "(none)"},
    };
    for (const Case& c : cases) {
        const Answer answer = Request("HEAD", "/file/" + std::to_string(c.id), "User-Agent: Plain/1.0\r\n" + c.headers);
        EXPECT_EQ(answer.status, c.status) << c.headers << answer.head;
        if (!c.field.empty()) {
            EXPECT_EQ(answer.Header(c.field), c.value) << c.headers;
        }
    }
    EXPECT_EQ(_link.Requests().size(), 0u);
}

// The friend's catalogue texts go into header fields: a line break in
// them never starts a field of its own.
TEST_F(StreamingTest, IcyNameOfAFriendsTextWithALineBreak) {
    XFile song = Song(13, FILETYPE_MP3, 128, 10000, 1000);
    song.Music()->artist = "Evil\r\nSet-Cookie: taken=1";
    Add(song);
    const Answer answer = Request("HEAD", "/file/13", "User-Agent: Plain/1.0\r\nIcy-MetaData: 1\r\n");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.Header("Set-Cookie"), "(none)") << answer.head;
    EXPECT_EQ(answer.Header("icy-name"), "(none)") << answer.head;
    EXPECT_EQ(answer.Header("icy-br"), "128");
}

TEST_F(StreamingTest, HeadPlayEventAndPlayerValues) {
    Answer answer = Request("HEAD", "/file/10", "User-Agent: Plain/1.0\r\n");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.Header("Content-Length"), "160000");
    EXPECT_EQ(answer.Header("Content-Type"), "audio/mpeg");
    EXPECT_EQ(answer.Header("Server"), "Halvane Media");
    EXPECT_EQ(answer.Header("Accept-Ranges"), "bytes");
    EXPECT_NE(answer.Header("Date"), "(none)");
    EXPECT_EQ(answer.Header("transferMode.dlna.org"), "Streaming");
    EXPECT_EQ(answer.body, "");
    EXPECT_EQ(Events().size(), 0u);
    EXPECT_EQ(Messages().size(), 0u);
    EXPECT_EQ(_link.Requests().size(), 0u);

    answer = Request("GET", "/file/10", "User-Agent: Plain/1.0\r\nRange: bytes=1000-\r\n");
    EXPECT_EQ(answer.status, 206);
    EXPECT_EQ(Events().size(), 0u);
    EXPECT_EQ(Messages().size(), 0u);

    TheConfig->SetLastPlayedTime(0);
    answer = Request("GET", "/file/10", "User-Agent: Plain/1.0\r\n");
    EXPECT_EQ(answer.status, 200);
    const std::vector<PeerClientMusicEvent> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].peerName, "bob");
    EXPECT_EQ(events[0].music.name, "Harbour Lights");
    EXPECT_EQ(events[0].music.artist, "The Lantern Quarry");
    // The friend's chat message: the event's chat form, one line of Base64
    // holding the event's document.
    const std::vector<FriendSongMessage> messages = Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].friendName, "bob");
    const std::string& body = messages[0].chatBody;
    EXPECT_EQ(body, events[0].ToChatBody());
    EXPECT_EQ(body.find_first_of("\r\n"), std::string::npos);
    std::string decoded;
    ASSERT_TRUE(Base64::Decode(body.data(), body.size(), decoded));
    EXPECT_EQ(decoded.rfind("<?xml", 0), 0u);
    EXPECT_EQ(decoded.find('\0'), std::string::npos);
    EXPECT_NE(decoded.find("<PeerClientMusicEvent"), std::string::npos);
    EXPECT_NE(decoded.find("Harbour Lights"), std::string::npos);
    EXPECT_EQ(decoded.back(), '>');
    VekUtf8String player, agent;
    TheConfig->GetPlayerName(player);
    TheConfig->GetPlayerUserAgent(agent);
    EXPECT_STREQ(player.GetText(), "Plain Player");
    EXPECT_STREQ(agent.GetText(), "Plain/1.0");
    EXPECT_GT(TheConfig->GetLastPlayedTime(), 0);
}

// When the content cache refuses the play (the friend's link cannot take
// the request), the answer is 404 with its line of text in place of the
// song (no length promised for the song) and nobody hears of a play.
TEST_F(StreamingTest, RefusedDeliveryIsNotFound) {
    _link.refuse = true;
    const Answer answer = Request("GET", "/file/11", "User-Agent: Plain/1.0\r\n");
    EXPECT_EQ(answer.head.compare(0, 12, "HTTP/1.1 404"), 0) << answer.head;
    const std::string text = HttpOutcomeOf(HttpOutcome::kNotFound).body;
    EXPECT_EQ(answer.Header("Content-Length"), std::to_string(text.size()));
    EXPECT_EQ(answer.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(answer.body, text);
    EXPECT_EQ(Events().size(), 0u);
    EXPECT_EQ(Messages().size(), 0u);
}

TEST_F(StreamingTest, AlbumArt) {
    XFile song = Song(kStored, FILETYPE_MP3, 128, 10000, kStoredSize);
    const std::string art = deliverytest::Source(3000, 9);
    song.Music()->albumartsize = static_cast<uint32_t>(art.size());
    Add(song);
    _link.SetFile(kStored | kAlbumArtBit, {art, "", ""});
    // The friend makes the art anew for the player: its length is known
    // only at its end, which the connection's end marks.
    Answer answer = Request("GET", "/art/11", "User-Agent: Plain/1.0\r\n");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.Header("Content-Type"), "image/jpeg");
    EXPECT_EQ(answer.Header("Content-Length"), "(none)");
    EXPECT_EQ(answer.Header("Connection"), "close");
    EXPECT_EQ(answer.Header("Accept-Ranges"), "none");
    EXPECT_TRUE(answer.body == art);
    const std::vector<XRequestFileWithProfile> sent = _link.Requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].fileId, kStored);
    ASSERT_EQ(sent[0].GetProfileType(), XPROFILE_TYPE_MUSIC);
    EXPECT_TRUE(sent[0].MusicProfile()->albumArtOnly);
    EXPECT_EQ(sent[0].MusicProfile()->maxAlbumArtSize, 64u);

    TraceCapture traces;
    answer = Request("GET", "/art/11", "User-Agent: NoArt/1.0\r\n");
    EXPECT_EQ(answer.head.compare(0, 12, "HTTP/1.1 404"), 0) << answer.head;
    EXPECT_TRUE(traces.Contains("Album Art not found : Client Size(0), Album Art Size(3000)", 0)) << traces.Dump();
    EXPECT_EQ(_link.Requests().size(), 1u);
}

class PhotoStreamingTest : public StreamingFixture {
protected:
    static void SetUpTestSuite() {
        _photos = new TempFolder("halvane-photos");
        std::string output;
        ASSERT_EQ(RunProgram({"convert", "-size", "3000x2000", "gradient:navy-gold", "-quality", "80",
                              _photos->File("big.jpg")},
                             "", &output),
                  0)
            << output;
    }
    static void TearDownTestSuite() {
        delete _photos;
        _photos = nullptr;
    }
    void SetUp() override {
        Open();
        XFile photo;
        photo.id = kPhoto;
        photo.fileType = FILETYPE_JPEG;
        photo.size = static_cast<uint32_t>(ReadTextFile(_photos->File("big.jpg")).size());
        photo.SetMediaType(XMEDIA_TYPE_PHOTO);
        photo.Photo()->width = 3000;
        photo.Photo()->height = 2000;
        Add(photo);
        _link.SetFile(kPhoto, {"", "", _photos->File("big.jpg")});
    }
    // Fetches with curl into a file; the verbose output and the picture's size.
    std::string Fetch(const std::string& target, const std::string& agent, std::string& size,
                      const std::vector<std::string>& options = {}) {
        TempFolder out("halvane-photo-out");
        std::vector<std::string> arguments = options;
        arguments.insert(arguments.end(), {"-A", agent, "-o", out.File("photo.jpg"), Url(target)});
        const std::string output = httptest::Curl(arguments);
        std::string identified;
        RunProgram({"identify", "-format", "%w %h", out.File("photo.jpg")}, "", &identified, ProgramErrors::Passed);
        size = identified;
        return output;
    }
    static TempFolder* _photos;
};
TempFolder* PhotoStreamingTest::_photos = nullptr;

bool Within(const std::string& size, int width, int height) {
    int w = 0, h = 0;
    return std::sscanf(size.c_str(), "%d %d", &w, &h) == 2 && w > 0 && h > 0 && w <= width && h <= height;
}

TEST_F(PhotoStreamingTest, ConvertedChunkedOrCloseDelimited) {
    std::string size;
    std::string output = Fetch("/file/20", "Chunky/1.0", size);
    EXPECT_NE(output.find("< Transfer-Encoding: chunked"), std::string::npos) << output;
    EXPECT_EQ(output.find("< Content-Length"), std::string::npos) << output;
    EXPECT_TRUE(Within(size, 1024, 768)) << size;
    // Chunked coding is HTTP/1.1's: a 1.0 client reads to the close.
    output = Fetch("/file/20", "Chunky/1.0", size, {"--http1.0"});
    EXPECT_NE(output.find("< HTTP/1.0 200"), std::string::npos) << output;
    EXPECT_EQ(output.find("< Transfer-Encoding"), std::string::npos) << output;
    EXPECT_NE(output.find("< Connection: close"), std::string::npos) << output;
    EXPECT_TRUE(Within(size, 1024, 768)) << size;

    // An HTTP/1.0 client knows no chunked coding: its answer ends with the connection.
    const Answer old = Parse(httptest::Exchange(
        _server->GetPort(), "GET /file/20 HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: Chunky/1.0\r\n\r\n"));
    EXPECT_EQ(old.status, 200) << old.head;
    EXPECT_EQ(old.Header("Transfer-Encoding"), "(none)") << old.head;
    EXPECT_EQ(old.Header("Content-Length"), "(none)") << old.head;
    EXPECT_TRUE(servingfriend::DecodesWhole(old.body));

    output = Fetch("/file/20", "Plain/1.0", size);
    EXPECT_EQ(output.find("< Transfer-Encoding"), std::string::npos) << output;
    EXPECT_EQ(output.find("< Content-Length"), std::string::npos) << output;
    EXPECT_NE(output.find("< Connection: close"), std::string::npos) << output;
    EXPECT_TRUE(Within(size, 1024, 768)) << size;

    output = Fetch("/file/20?imageSize=customImage&width=320&height=240", "Plain/1.0", size);
    EXPECT_TRUE(Within(size, 320, 240)) << size << output;
    // Without a height the player's profile decides.
    output = Fetch("/file/20?imageSize=customImage&width=320", "Plain/1.0", size);
    EXPECT_TRUE(Within(size, 1024, 768)) << size;
    EXPECT_FALSE(Within(size, 320, 240)) << size;
    for (const XRequestFileWithProfile& sent : _link.Requests())
        EXPECT_EQ(sent.GetProfileType(), XPROFILE_TYPE_PHOTO);
}

// A photo the player takes as it is still comes made anew by the friend:
// its answer states no length (the stored file's would cut the picture
// or leave the player waiting), whatever range is asked, and a second
// play from the content cache's stores is the whole picture too, though
// the catalogue gives the stored file as smaller.
TEST_F(PhotoStreamingTest, APhotoThatFitsArrivesWholeAlsoFromTheStores) {
    constexpr uint32_t kSmall = 21;
    const std::string path = _photos->File("small.jpg");
    ASSERT_EQ(RunProgram({"convert", "-seed", "3", "-size", "500x400", "plasma:fractal", "-quality", "95", path}, ""),
              0);
    XFile photo;
    photo.id = kSmall;
    photo.fileType = FILETYPE_JPEG;
    photo.size = 100;
    photo.SetMediaType(XMEDIA_TYPE_PHOTO);
    photo.Photo()->width = 500;
    photo.Photo()->height = 400;
    Add(photo);
    _link.SetFile(kSmall, {"", "", path});
    StartContentCache();

    const Answer first = Request("GET", "/file/21", "User-Agent: Plain/1.0\r\n");
    EXPECT_EQ(first.status, 200) << first.head;
    EXPECT_EQ(first.Header("Content-Length"), "(none)");
    EXPECT_EQ(first.Header("Accept-Ranges"), "none");
    ASSERT_TRUE(servingfriend::DecodesWhole(first.body)) << first.body.size() << " bytes";
    // Larger than one of the stores' segments.
    ASSERT_GT(first.body.size(), 100000u);
    // The stores have it once the friend's transfer is confirmed.
    _link.Join();
    ASSERT_TRUE(WaitUntil([this] { return _cache->GetClientContentCache()->GetCacheKBytes(XMEDIA_TYPE_PHOTO) > 0; }));
    for (const rangetest::RangeCase& c : rangetest::Cases(first.body.size()))
        rangetest::CheckIgnored(c, Request("GET", "/file/21", "User-Agent: Plain/1.0\r\n" + rangetest::Header(c)),
                                first.body, "a photo");
    EXPECT_EQ(_link.Requests().size(), 1u);
}

}  // namespace
