// The DAAP song listing streamed from the catalogue while it is sent, held
// to the listing as it was made before: every song read first, each one's
// way of being served decided per song, the lengths measured record by
// record. Byte for byte, for several players, field selections, revision
// windows, texts beyond ASCII and fields left empty; whole and true to its
// Content-Length when the friend's catalogue changes while it is sent.

#include "ClientCacheDeltaSupport.h"
#include "ClientCacheTestSupport.h"
#include "FileTypeUtils.h"
#include "HttpDaapServer.h"
#include "HttpDaapSongListing.h"
#include "HttpDxapUtils.h"
#include "HttpResults.h"
#include "HttpTestSupport.h"
#include "TraceCapture.h"

#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace clientcachetest;
using namespace httptest;

constexpr const char* kDesktopPlayerFields =
    "dmap.itemkind,dmap.itemid,dmap.itemname,dmap.persistentid,daap.songalbum,daap.songartist,"
    "daap.songalbumartist,daap.songbitrate,daap.songcompilation,daap.songcomposer,daap.songdateadded,"
    "daap.songdatemodified,daap.songdisccount,daap.songdiscnumber,daap.songformat,daap.songgenre,"
    "daap.songsamplerate,daap.songsize,daap.songtime,daap.songtrackcount,daap.songtracknumber,"
    "daap.songyear,daap.songdatakind";
constexpr const char* kEveryField =
    "dmap.itemkind,daap.songdatakind,dmap.itemname,dmap.itemid,dmap.persistentid,daap.songalbum,daap.songartist,"
    "daap.songalbumartist,daap.songbitrate,daap.songbeatsperminute,daap.songcomment,daap.songcompilation,"
    "daap.songcomposer,daap.songdateadded,daap.songdatemodified,daap.songdisccount,daap.songdiscnumber,"
    "daap.songdisabled,daap.songformat,daap.songgenre,daap.songdescription,daap.songrelativevolume,"
    "daap.songsamplerate,daap.songsize,daap.songstarttime,daap.songstoptime,daap.songtime,daap.songtrackcount,"
    "daap.songtracknumber,daap.songuserrating,daap.songyear,daap.songdataurl";

// Texts of one, two, three and four bytes a character, and texts left empty.
const char* const kArtists[] = {"Sigur Rós", "坂本龍一", "Mötley Crüe", "", "Radiohead", "🎵 Notes", "Ólafur"};

// A song of many kinds: stored as MP3 at several bit rates, FLAC the friend
// can convert, protected AAC; texts beyond ASCII, empty or left out.
XFile Varied(uint32_t id) {
    XFile song = id % 13 == 0  ? Song(id, FILETYPE_FLAC, 900, XFILE_TRANSCODING_EXPECTED)
                 : id % 17 == 0 ? Song(id, FILETYPE_M4P, 256)
                 : id % 5 == 0  ? Song(id, FILETYPE_MP3, 320)
                 : id % 7 == 0  ? Song(id, FILETYPE_FLAC, 1411)
                                : Song(id, FILETYPE_MP3, static_cast<uint16_t>(128 + id % 64));
    XMusic& music = *song.music;
    music.name = id % 11 == 0 ? "Ünïcödé « " + std::to_string(id) + " »" : "Song " + std::to_string(id);
    music.artist = std::string(kArtists[id % 7]) + (id % 3 == 0 ? "" : " " + std::to_string(id % 50));
    music.album = id % 4 == 0 ? std::string() : "Album " + std::to_string(id / 10) + " — ½";
    music.albumartist = id % 3 == 0 ? music.artist : std::string();
    music.composer = id % 6 == 0 ? "Компози́тор " + std::to_string(id % 9) : std::string();
    music.comment = id % 8 == 0 ? std::string(id % 300, 'c') + "é" : std::string();
    music.genre = id % 9 == 0 ? std::string() : "Genre " + std::to_string(id % 12);
    music.year = static_cast<uint16_t>(1950 + id % 70);
    music.tracknumber = static_cast<uint16_t>(id % 12);
    music.trackcount = 12;
    music.samplerate = id % 2 == 0 ? 44100 : 48000;
    music.compilation = static_cast<uint8_t>(id % 19 == 0);
    return song;
}

// The parts of a raw answer.
struct Answer {
    std::string head;
    std::string body;
    size_t contentLength = 0;
};

Answer Split(const std::string& raw) {
    Answer answer;
    const size_t end = raw.find("\r\n\r\n");
    answer.head = raw.substr(0, end == std::string::npos ? raw.size() : end + 4);
    answer.body = end == std::string::npos ? std::string() : raw.substr(end + 4);
    const size_t at = answer.head.find("Content-Length: ");
    if (at != std::string::npos)
        answer.contentLength = std::stoul(answer.head.substr(at + 16));
    return answer;
}

class DaapSongListingTest : public ClientCacheTest {
protected:
    void SetUp() override {
        StartConfig();
        Open();
        Merge({Listed("bob", "Den", 3, 77, 0)});
        server = std::make_unique<HttpDaapServer>(*_cache, Content(), 0, bob, bobId, false);
        ASSERT_TRUE(server->Startup(false));
    }
    void TearDown() override {
        server->Shutdown();
        server->WaitShutdownCompletion();
        server.reset();
    }

    void Deliver(uint32_t from, uint32_t to, const DeltaParts& parts) {
        _cache->ReceiveXFileSetDelta(bob, MakeDelta(bob, 77, from, to, parts));
        ASSERT_EQ(_cache->GetRevisionByPeerId(bobId), static_cast<int32_t>(to));
    }

    std::string Raw(const std::string& path, const std::string& agent, const std::string& method = "GET",
                    const std::string& more = "") {
        std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + more;
        if (!agent.empty())
            request += "User-Agent: " + agent + "\r\n";
        return Exchange(server->GetPort(), request + "\r\n", 60000);
    }

    // The body of the listing made the way it was before it was streamed,
    // with the window and the counts the server takes from the request.
    std::string WholeListing(const std::string& meta, const std::string& agent, int requested, int delta) {
        uint64_t mask = 0;
        ParseMeta(mask, meta);
        const XMusicProfile& profile = _cache->GetXMusicProfile(agent.empty() ? nullptr : agent.c_str());
        const int current = _cache->GetRevisionByPeerId(bobId);
        const int to = std::max(std::min(requested, current), 1);
        const int from = std::min(delta, to);
        SongTable songs(DaapSongListing::Columns(mask));
        _cache->GetSongs(bobId, delta != 0 ? from : -1, to, songs, profile);
        const int total =
            delta != 0 ? _cache->GetXFilesCount(XMEDIA_TYPE_MUSIC, bobId, -1, to, profile) : static_cast<int>(songs.Rows());
        std::vector<uint32_t> removed;
        if (delta != 0) {
            if (auto ids = _cache->GetXFileRemovedIds(XMEDIA_TYPE_MUSIC, bobId, from, to, profile))
                removed = std::move(*ids);
        }
        std::vector<DaapSongListing::Served> served(songs.Rows(), DaapSongListing::Served{"", false});
        if (DaapSongListing::NeedsServed(mask)) {
            const ClientCache::FriendConversion conversion = _cache->ConversionFor(bobId);
            const int fileType = songs.ColumnOf(DaapSongListing::kFileTypeColumn);
            const int transcoding = songs.ColumnOf(DaapSongListing::kTranscodingColumn);
            const int bitRate = songs.ColumnOf(DaapSongListing::kBitRateColumn);
            XFile song;
            song.SetMediaType(XMEDIA_TYPE_MUSIC);
            for (size_t i = 0; i < songs.Rows(); ++i) {
                if (!songs.IsSong(i))
                    continue;
                song.fileType = static_cast<XFileType>(songs.Number(i, fileType));
                song.music->transcodingtype = static_cast<XFileTranscoding>(songs.Number(i, transcoding));
                song.music->bitrate = static_cast<uint16_t>(songs.Number(i, bitRate));
                bool transcode = false, ownComputer = false;
                const XFileType type = _cache->Transcode(song, conversion, profile, transcode, ownComputer);
                const char* format = FileTypeUtils::MapFileTypeToFileExtension(type);
                served[i] = DaapSongListing::Served{format ? format : "", transcode};
            }
        }
        DaapSongListing listing(delta != 0, static_cast<unsigned>(total), std::move(songs), std::move(served), mask,
                                std::move(removed));
        std::string body;
        char buffer[70000];
        for (;;) {
            size_t got = 0;
            const int rc = listing.Read(buffer, sizeof buffer, got);
            if (rc == HttpResult::kEndOfStream)
                break;
            EXPECT_EQ(rc, HttpResult::kSuccess);
            if (rc != HttpResult::kSuccess)
                break;
            body.append(buffer, got);
        }
        EXPECT_EQ(static_cast<int64_t>(body.size()), listing.Length());
        return body;
    }

    static std::string Path(const std::string& meta, int requested, int delta) {
        std::string path = "/databases/1/items?revision-number=" + std::to_string(requested);
        if (delta != 0)
            path += "&delta=" + std::to_string(delta);
        if (!meta.empty())
            path += "&meta=" + meta;
        return path;
    }

    const Peer bob{"bob", "Den"};
    const uint32_t bobId = Id("bob", "Den");
    std::unique_ptr<HttpDaapServer> server;
};

// 3 000 songs in 30 deltas, some removed along the way: each listing, as a
// player that takes FLAC, one that needs it converted and one that names
// itself not, is the listing read whole, to the byte, and as long as it says.
TEST_F(DaapSongListingTest, StreamedListingIsTheListingReadWhole) {
    uint32_t next = 1;
    for (uint32_t revision = 0; revision < 30; ++revision) {
        DeltaParts parts;
        for (int i = 0; i < 100; ++i)
            parts.files.push_back(Varied(next++));
        // Songs of earlier deltas removed, some of them twice.
        if (revision % 4 == 3)
            parts.deletedFiles = {next - 150, next - 170, next - 171, next - 260, next - 150};
        Deliver(revision, revision + 1, parts);
    }
    const std::vector<std::string> metas = {"",
                                            "dmap.itemid",
                                            kDesktopPlayerFields,
                                            kEveryField,
                                            "dmap.itemname,daap.songartist,daap.songalbum,daap.songcomment",
                                            "daap.songformat,daap.songsize,dmap.itemid"};
    // The current library, an earlier revision, and deltas.
    const std::vector<std::pair<int, int>> windows = {{30, 0}, {15, 0}, {30, 10}, {30, 29}, {20, 3}};
    for (const char* agent : {"VLC/3.0", "Windows-Media-Player/12", ""}) {
        for (const std::string& meta : metas) {
            for (const auto& window : windows) {
                const std::string path = Path(meta, window.first, window.second);
                SCOPED_TRACE(std::string(agent) + " " + path);
                const Answer answer = Split(Raw(path, agent));
                ASSERT_EQ(answer.head.rfind("HTTP/1.1 200 OK", 0), 0u) << answer.head;
                EXPECT_EQ(answer.body.size(), answer.contentLength);
                const std::string whole = WholeListing(meta, agent, window.first, window.second);
                EXPECT_GT(whole.size(), 60u);
                EXPECT_TRUE(answer.body == whole) << answer.body.size() << " bytes streamed, " << whole.size()
                                                  << " read whole";
            }
        }
    }
    // A HEAD says the same length; a range is that part of the listing.
    const std::string path = Path(kDesktopPlayerFields, 30, 0);
    const std::string whole = WholeListing(kDesktopPlayerFields, "VLC/3.0", 30, 0);
    const Answer head = Split(Raw(path, "VLC/3.0", "HEAD"));
    EXPECT_EQ(head.contentLength, whole.size());
    EXPECT_EQ(head.body, "");
    const Answer range = Split(Raw(path, "VLC/3.0", "GET", "Range: bytes=100000-200099\r\n"));
    EXPECT_EQ(range.head.rfind("HTTP/1.1 206", 0), 0u) << range.head;
    EXPECT_TRUE(range.body == whole.substr(100000, 100100));
}

// A listing larger than what the sockets hold, read slowly: the friend's
// catalogue changes while it is sent (songs not sent yet removed, others
// added; then the whole catalogue dropped for a new one), and the listing
// still arrives whole, as the catalogue was when it was asked, its length
// the one it announced. The next listing shows the change.
TEST_F(DaapSongListingTest, ACatalogueChangeWhileAListingIsSentLeavesItWhole) {
    constexpr uint32_t kSongs = 4000;
    DeltaParts first;
    for (uint32_t id = 1; id <= kSongs; ++id) {
        XFile song = Varied(id);
        song.music->comment = std::string(2000, 'c') + "ü" + std::to_string(id);
        first.files.push_back(std::move(song));
    }
    Deliver(0, 1, first);
    const std::string meta = "dmap.itemid,dmap.itemname,daap.songcomment,daap.songartist,daap.songformat";
    const std::string path = Path(meta, 1, 0);

    // Two changes: a delta, then a new catalogue (the friend's signature
    // changed, every file of the old one dropped).
    for (int change = 0; change < 2; ++change) {
        SCOPED_TRACE(change);
        const int revision = _cache->GetRevisionByPeerId(bobId);
        const std::string before = WholeListing(meta, "VLC/3.0", revision, 0);
        ASSERT_GT(before.size(), 5u * 1024 * 1024);

        TraceCapture traces;
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        const int small = 16 * 1024;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        const sockaddr_in address = LoopbackAddress(server->GetPort());
        ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_TRUE(SendAllBytes(fd, Get(Path(meta, revision, 0), "User-Agent: VLC/3.0\r\nConnection: close\r\n")));
        std::string start;
        ASSERT_TRUE(ReadExactly(fd, 20000, start, 60000));

        if (change == 0) {
            DeltaParts second;
            for (uint32_t id = kSongs / 2; id <= kSongs; id += 2)
                second.deletedFiles.push_back(id);
            for (uint32_t id = kSongs + 1; id <= kSongs + 300; ++id)
                second.files.push_back(Varied(id));
            Deliver(1, 2, second);
        } else {
            ASSERT_TRUE(_cache->verifyOrChangeDatabaseSignature(bobId, 78));
            EXPECT_EQ(_cache->GetRevisionByPeerId(bobId), 0);
        }
        // The listing kept the songs it had not read yet before the change.
        EXPECT_EQ(traces.Count("kept before a change"), 1u) << traces.Dump();

        const Answer answer = Split(start + ReadUntilClosed(fd, 120000));
        close(fd);
        EXPECT_EQ(answer.body.size(), answer.contentLength);
        EXPECT_TRUE(answer.body == before) << answer.body.size() << " bytes streamed, " << before.size()
                                           << " as it was asked";
        EXPECT_EQ(traces.Count("end as failed"), 0u) << traces.Dump();
    }

    // After the new catalogue's first delta, its songs alone.
    DeltaParts fresh;
    for (uint32_t id = 9000; id < 9100; ++id)
        fresh.files.push_back(Varied(id));
    _cache->ReceiveXFileSetDelta(bob, MakeDelta(bob, 78, 0, 1, fresh));
    ASSERT_EQ(_cache->GetRevisionByPeerId(bobId), 1);
    const Answer after = Split(Raw(path, "VLC/3.0"));
    EXPECT_EQ(after.body.size(), after.contentLength);
    EXPECT_TRUE(after.body == WholeListing(meta, "VLC/3.0", 1, 0));
    const int playable = _cache->GetXFilesCount(XMEDIA_TYPE_MUSIC, bobId, -1, 1, _cache->GetXMusicProfile("VLC/3.0"));
    EXPECT_GT(playable, 50);
    EXPECT_EQ(CountOf(after.body, "mlit"), static_cast<size_t>(playable));
}

}  // namespace
