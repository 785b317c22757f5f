// The web API's plays: "/Play", "/WMPNSSv4" and "/View" reach the friend's
// file through the content cache and the ring buffer; and a real player
// (VLC without interface or sound) plays an album's M3U playlist.

#include "../../../Core/tests/ClientCacheDeltaSupport.h"
#include "HttpAppServer.h"
#include "StreamingTestSupport.h"
#include "TraceCapture.h"

#include <pwd.h>
#include <set>
#include <unistd.h>

using namespace streamtest;

namespace {

constexpr uint32_t kSong = 345;
constexpr uint32_t kOther = 346;

class PlayTest : public StreamingFixture {
protected:
    // Two short real MP3 files (sox and lame), which a real player can play.
    static void SetUpTestSuite() {
        TempFolder folder("halvane-play");
        for (int i = 0; i < 2; ++i) {
            const std::string wav = folder.File("song.wav");
            const std::string mp3 = folder.File("song.mp3");
            std::string output;
            ASSERT_EQ(RunProgram({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "0.4", "sine",
                                  std::to_string(440 + 220 * i)},
                                 "", &output),
                      0)
                << output;
            ASSERT_EQ(RunProgram({"lame", "--silent", "-b", "128", wav, mp3}, "", &output), 0) << output;
            _mp3[i] = ReadTextFile(mp3);
        }
    }
    void SetUp() override {
        ASSERT_FALSE(_mp3[0].empty() || _mp3[1].empty());
        Open();
        _art = deliverytest::Source(3000, 9);
        Catalogue({{kSong, _mp3[0]}, {kOther, _mp3[1]}});
        _link.SetFile(kSong | kAlbumArtBit, {_art, "", ""});
        _app = std::make_unique<HttpAppServer>(*_cache, *_cache->GetClientContentCache(), 0);
        ASSERT_TRUE(_app->InitializeHttpServer());
    }
    void TearDown() override { _app.reset(); }

    // Bob's songs of the album, tracks in the given order, with their bytes.
    void Catalogue(const std::vector<std::pair<uint32_t, std::string>>& songs) {
        std::vector<XFile> files;
        uint16_t track = 1;
        for (const auto& song : songs) {
            XFile file = Song(song.first, FILETYPE_MP3, 128, 1000, static_cast<uint32_t>(song.second.size()));
            file.Music()->transcodingtype = XFILE_NO_TRANSCODING;
            file.Music()->tracknumber = track++;
            file.Music()->name = "Track " + std::to_string(song.first);
            file.Music()->albumartsize = static_cast<uint32_t>(_art.size());
            files.push_back(file);
            _link.SetFile(song.first, {song.second, "", ""});
        }
        _cache->ReceiveXFileSetDelta(_bob, clientcachetest::MakeDelta(_bob, 77, 0, 5, clientcachetest::Adding(files)));
    }
    Answer Play(const std::string& method, const std::string& target,
                const std::string& headers = "User-Agent: Plain/1.0\r\n") {
        const std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                                    "Connection: close\r\n\r\n";
        return Parse(httptest::Exchange(_app->GetPort(), request));
    }
    std::string Path(const std::string& kind, const std::string& file) const {
        return "/" + kind + "/" + std::to_string(_bobId) + "/" + file;
    }

    static std::string _mp3[2];
    std::string _art;
    std::unique_ptr<HttpAppServer> _app;
};

std::string PlayTest::_mp3[2];

TEST_F(PlayTest, SongWithOrWithoutExtension) {
    for (const char* file : {"345.mp3", "345", "345x"}) {
        const Answer answer = Play("GET", Path("Play", file));
        EXPECT_EQ(answer.status, 200) << file << "\n" << answer.head;
        EXPECT_EQ(answer.Header("Content-Length"), std::to_string(_mp3[0].size())) << file;
        EXPECT_TRUE(answer.body == _link.files[kSong].stored) << file;
    }
    const std::vector<XRequestFileWithProfile> sent = _link.Requests();
    ASSERT_EQ(sent.size(), 3u);
    for (const auto& request : sent)
        EXPECT_EQ(request.fileId, kSong);
    // "/WMPNSSv4" without album art is the song too.
    EXPECT_TRUE(Play("GET", Path("WMPNSSv4", "346")).body == _link.files[kOther].stored);
}

TEST_F(PlayTest, RangesOfASong) {
    for (const char* kind : {"Play", "WMPNSSv4"})
        for (const rangetest::RangeCase& c : rangetest::Cases(_mp3[0].size()))
            rangetest::Check(c, Play("GET", Path(kind, "345.mp3"), "User-Agent: Plain/1.0\r\n" + rangetest::Header(c)),
                             _mp3[0], kind);
}

// A friend's photo on "/View" is made anew by the friend even when the
// player takes it as it is: it arrives whole, with its true length or none,
// for a browser and for a client naming nothing, in full and small size.
// Its bytes are not known before they come: a range is answered whole.
TEST_F(PlayTest, PhotosOfEverySizeArriveWholeOnView) {
    TempFolder folder("halvane-view");
    const std::vector<servingfriend::PhotoForm> cases = {{401, 500, 400, 98}, {402, 64, 48, 50}, {403, 1600, 1200, 90}};
    const std::vector<XFile> photos = servingfriend::MakePhotos(_link, folder, cases);
    ASSERT_EQ(photos.size(), cases.size());
    _cache->ReceiveXFileSetDelta(_bob, clientcachetest::MakeDelta(_bob, 77, 5, 6, clientcachetest::Adding(photos)));
    ASSERT_EQ(_cache->GetRevisionByPeerId(_bobId), 6);
    for (const auto& c : cases)
        for (const std::string& agent :
             {std::string(), "User-Agent: " + std::string(servingfriend::kBrowserUserAgent) + "\r\n"})
            for (const char* size : {"", "?imageSize=smallImage"}) {
                const std::string target = Path("View", std::to_string(c.id) + ".jpg" + size);
                const Answer answer = Play("GET", target, agent);
                const std::string what = target + " " + agent;
                EXPECT_EQ(answer.status, 200) << what << answer.head;
                const std::string length = answer.Header("Content-Length");
                EXPECT_TRUE(length == "(none)" || length == std::to_string(answer.body.size()))
                    << what << ": " << length << " announced, " << answer.body.size() << " sent";
                EXPECT_TRUE(servingfriend::DecodesWhole(answer.body)) << what;
            }
    const Answer whole = Play("GET", Path("View", "401.jpg"), "");
    ASSERT_TRUE(servingfriend::DecodesWhole(whole.body));
    for (const rangetest::RangeCase& c : rangetest::Cases(whole.body.size()))
        rangetest::CheckIgnored(c, Play("GET", Path("View", "401.jpg"), rangetest::Header(c)), whole.body,
                                "/View");
}

TEST_F(PlayTest, AlbumArtBySongOrArtId) {
    for (const char* file : {"1073742169?albumArt=true", "345?albumArt=true"}) {
        const Answer answer = Play("GET", Path("WMPNSSv4", file));
        EXPECT_EQ(answer.status, 200) << file << "\n" << answer.head;
        EXPECT_EQ(answer.Header("Content-Type"), "image/jpeg") << file;
        EXPECT_TRUE(answer.body == _art) << file;
    }
    const std::vector<XRequestFileWithProfile> sent = _link.Requests();
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& request : sent) {
        EXPECT_EQ(request.fileId, kSong);
        EXPECT_TRUE(request.MusicProfile()->albumArtOnly);
    }
    // "clientProfile" stands for the User-Agent: this player takes no art.
    TraceCapture traces;
    const Answer artless = Play("GET", Path("WMPNSSv4", "345?albumArt=true&clientProfile=NoArt/1.0"));
    EXPECT_EQ(artless.head.compare(0, 12, "HTTP/1.1 404"), 0) << artless.head;
    EXPECT_TRUE(traces.Contains("Album Art not found : Client Size(0)", 0)) << traces.Dump();
    EXPECT_EQ(_link.Requests().size(), 2u);
}

TEST_F(PlayTest, RefusedPlays) {
    struct Case {
        std::string method;
        std::string target;
        std::string statusLine;  // the answer's first line
    };
    const Case cases[] = {
        {"POST", Path("Play", "345.mp3"), "HTTP/1.1 404 File Not Found"},
        {"PUT", Path("WMPNSSv4", "345"), "HTTP/1.1 404 File Not Found"},
        {"GET", Path("Play", "999"), "HTTP/1.1 404 File Not Found"},
        {"GET", "/Play/12345/345", "HTTP/1.1 404 File Not Found"},  // no such friend
        {"GET", Path("View", "345"), "HTTP/1.1 404 File Not Found"},  // a song is no photo
        {"GET", Path("Play", "-1"), "HTTP/1.1 404 File Not Found"},
        // Too few pieces name no file either.
        {"GET", "/Play/" + std::to_string(_bobId), "HTTP/1.1 404 File Not Found"},
        {"GET", "/Play", "HTTP/1.1 404 File Not Found"},
        {"GET", "/Play/abc.mp3", "HTTP/1.1 404 File Not Found"},
        {"GET", "/WMPNSSv4/abc", "HTTP/1.1 404 File Not Found"},
        {"GET", "/View/1", "HTTP/1.1 404 File Not Found"},
        {"GET", "/Nothing/here", "HTTP/1.1 404 File Not Found"},
        // Paths of another kind that a prefix entry let in: any page can
        // ask for them, so they trip nothing.
        {"GET", "/Playlists/1/345", "HTTP/1.1 404 File Not Found"},
        {"GET", "/Player/1/2", "HTTP/1.1 404 File Not Found"},
        {"GET", "/Viewer/1/2", "HTTP/1.1 404 File Not Found"},
    };
    TraceCapture traces;
    for (const Case& c : cases) {
        const Answer answer = Play(c.method, c.target);
        EXPECT_EQ(answer.head.substr(0, answer.head.find("\r\n")), c.statusLine) << c.method << " " << c.target;
        EXPECT_EQ(answer.body, HttpOutcomeOf(HttpOutcome::kNotFound).body) << c.method << " " << c.target;
    }
    EXPECT_TRUE(_link.Requests().empty());
    EXPECT_EQ(traces.Count("", 3), 0u) << traces.Dump();
}

// The user "nobody" for a program that refuses to run as root.
std::vector<std::string> AsUnprivileged(std::vector<std::string> argv, std::string& reason) {
    if (geteuid() != 0)
        return argv;
    const passwd* user = getpwnam("nobody");
    if (!user) {
        reason = "no user nobody to run the player as";
        return {};
    }
    std::vector<std::string> run = {"setpriv", "--reuid=" + std::to_string(user->pw_uid),
                                    "--regid=" + std::to_string(user->pw_gid), "--clear-groups", "--"};
    run.insert(run.end(), argv.begin(), argv.end());
    return run;
}

// VLC loads the album's M3U playlist from the web API and plays both songs
// through "/Play" to the end.
TEST_F(PlayTest, RealPlayerPlaysTheAlbumPlaylist) {
    if (access("/usr/bin/cvlc", X_OK) != 0)
        GTEST_SKIP() << "cvlc (package vlc) is not installed";
    const std::string playlist = "http://127.0.0.1:" + std::to_string(_app->GetPort()) + "/Playlist/Album/" +
                                 "Northbound%20Weather?peerId=" + std::to_string(_bobId) + "&format=m3u";
    std::string reason;
    const std::vector<std::string> argv =
        // No look-up of album art or metadata on the Internet: loopback only.
        AsUnprivileged({"timeout", "120", "cvlc", "-I", "dummy", "-A", "dummy", "--no-video",
                        "--no-metadata-network-access", "--album-art=0", "--http-user-agent=Plain/1.0",
                        "--play-and-exit", playlist},
                       reason);
    if (argv.empty())
        GTEST_SKIP() << reason;
    std::string output;
    const int status = RunProgram(argv, "", &output);
    EXPECT_EQ(status, 0) << output;
    // Both songs were asked of the friend through "/Play".
    std::set<uint32_t> played;
    for (const auto& request : _link.Requests())
        played.insert(request.fileId);
    EXPECT_EQ(played, (std::set<uint32_t>{kSong, kOther})) << output;
    EXPECT_EQ(output.find("/Play/"), std::string::npos) << output;  // no error about a play
}

}  // namespace
