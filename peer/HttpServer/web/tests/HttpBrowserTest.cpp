// The browse pages as a person sees them: headless Chromium opens the
// friends page, a friend's containers, a song list and the photos over the
// web API of a catalogue cache whose friend's link really serves songs and
// photos; the pages are read back from its DOM, and a song's link answers
// with the song.

#include "PhotoApiTestSupport.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace {

using namespace appservertest;

class BrowserPages : public PhotoApiTest {
protected:
    static constexpr uint32_t kSongId = 300;

    void SetUp() override {
        PhotoApiTest::SetUp();
        ServePhotos();
        // A short real song on erin's new album: about 33 KB.
        const std::string wav = _images.File("song.wav");
        const std::string mp3 = _images.File("song.mp3");
        std::string output;
        ASSERT_EQ(RunProgram({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "2", "sine", "440"}, "",
                             &output),
                  0)
            << output;
        ASSERT_EQ(RunProgram({"lame", "--silent", "-b", "128", wav, mp3}, "", &output), 0) << output;
        _song = ReadTextFile(mp3);
        ASSERT_GT(_song.size(), 1024u);
        XFile file = Track(kSongId, "Short Song", "Erin", "Short", "Folk", 1, 2000);
        file.size = static_cast<uint32_t>(_song.size());
        Send(MakeDelta(erin, kSignature, 5, 6, Adding({file})));
        _link.SetFile(kSongId, {_song, "", ""});
    }

    std::string Url(const std::string& target) const {
        return "http://127.0.0.1:" + std::to_string(_server->GetPort()) + target;
    }

    // Chromium without a window, with a profile of its own, talking to
    // nothing but this computer; bounded in time as a whole.
    int Chromium(const std::vector<std::string>& action, const std::string& url, std::string* output) {
        // Its settings, caches and crash reports go to the test's folder.
        const std::string home = _profile.File("home");
        std::vector<std::string> argv = {"env", "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                                         "XDG_CACHE_HOME=" + home + "/.cache", "XDG_DATA_HOME=" + home + "/.local/share",
                                         "timeout", "-k", "10", "240", "chromium", "--headless",
                                         "--disable-gpu", "--no-first-run", "--no-default-browser-check",
                                         "--user-data-dir=" + _profile.File("chromium"),
                                         "--disable-background-networking", "--disable-component-update",
                                         "--disable-sync", "--disable-extensions", "--disable-default-apps",
                                         "--no-proxy-server", "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"};
        // Root cannot have the sandbox.
        if (geteuid() == 0)
            argv.push_back("--no-sandbox");
        argv.insert(argv.end(), action.begin(), action.end());
        argv.push_back(url);
        return RunProgram(argv, "", output, ProgramErrors::Passed);
    }

    // The page's DOM once Chromium loaded it.
    std::string Dom(const std::string& target) {
        std::string dom;
        EXPECT_EQ(Chromium({"--dump-dom"}, Url(target), &dom), 0) << target;
        // Nothing of the browser's own XML viewer or its warning about
        // style sheets applied by the browser.
        EXPECT_EQ(dom.find("XSLT"), std::string::npos) << dom;
        EXPECT_EQ(dom.find("xml-viewer"), std::string::npos) << dom;
        EXPECT_NE(dom.find("<body>"), std::string::npos) << dom;
        return dom;
    }

    // The texts between `open` and the next `close`, in document order.
    static std::vector<std::string> Between(const std::string& dom, const std::string& open, const std::string& close) {
        std::vector<std::string> found;
        for (size_t at = dom.find(open); at != std::string::npos; at = dom.find(open, at + 1)) {
            const size_t start = at + open.size();
            found.push_back(dom.substr(start, dom.find(close, start) - start));
        }
        return found;
    }

    TempFolder _profile{"halvane-chromium"};
    std::string _song;
};

TEST_F(BrowserPages, FriendsContainersSongsAndPhotos) {
    // The address alone is the friends page.
    const std::string friends = Dom("/");
    EXPECT_NE(friends.find("<title>Friends - Halvane Media</title>"), std::string::npos) << friends;
    for (const auto& row : {std::make_pair("bob", bobId), std::make_pair("carol", carolId),
                            std::make_pair("dave", daveId), std::make_pair("erin", erinId)})
        EXPECT_NE(friends.find("<a href=\"/Browse/Containers?peerId=" + std::to_string(row.second) + "\">" +
                               row.first + "</a>"),
                  std::string::npos)
            << row.first << "\n" << friends;

    const std::string containers = Dom("/Browse/Containers?peerId=" + std::to_string(bobId));
    const std::vector<std::string> names = Between(containers, "?peerId=" + std::to_string(bobId) + "\" class=\"", "</a>");
    EXPECT_EQ(names, (std::vector<std::string>{"Albums\">All Albums", "Artists\">All Artists", "Genres\">All Genres",
                                               "Songs\">All Songs", "Photos\">All Photos"}))
        << containers;

    // A title plays its song; the size as a person reads it.
    const std::string songs = Dom("/Browse/Album/Short?peerId=" + std::to_string(erinId));
    const std::string link = "/Play/" + std::to_string(erinId) + "/" + std::to_string(kSongId);
    EXPECT_NE(songs.find("<a class=\"song\" href=\"" + link + "\">Short Song</a>"), std::string::npos) << songs;
    const std::string size = std::to_string((_song.size() + 512) / 1024) + " KB";
    EXPECT_NE(songs.find(">" + size + "<"), std::string::npos) << size << "\n" << songs;
    EXPECT_EQ(songs.find(" MB<"), std::string::npos) << songs;

    // Oldest first; a and e, taken at the same moment, by name.
    const std::string photos = Dom("/Browse/Container/All%20Photos?peerId=" + std::to_string(bobId));
    EXPECT_EQ(Between(photos, "<div class=\"caption\">", "</div>"),
              (std::vector<std::string>{"f.jpg", "c.jpg", "b.jpg", "a.jpg", "e.gif"}))
        << photos;

    // The song's link answers with the song itself.
    const std::string body = _profile.File("song.mp3");
    std::string type;
    ASSERT_EQ(RunProgram({"curl", "-sS", "--max-time", "120", "-o", body, "-w", "%{content_type}", Url(link)}, "",
                         &type, ProgramErrors::Passed),
              0);
    EXPECT_EQ(type, "audio/mpeg");
    EXPECT_TRUE(ReadTextFile(body) == _song);
}

// The friends page as a picture; kept where HALVANE_SCREENSHOT_DIR points.
TEST_F(BrowserPages, FriendsPageScreenshot) {
    const std::string picture = _profile.File("friends.png");
    std::string output;
    ASSERT_EQ(Chromium({"--hide-scrollbars", "--window-size=900,420", "--screenshot=" + picture}, Url("/"), &output),
              0);
    const std::string png = ReadTextFile(picture);
    ASSERT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    if (const char* keep = std::getenv("HALVANE_SCREENSHOT_DIR")) {
        EXPECT_TRUE(WriteTextFile(std::string(keep) + "/friends.png", png));
    }
}

}  // namespace
