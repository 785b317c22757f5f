// The media URLs the device hands out, fetched by a real client on
// 127.0.0.1 from a friend that really serves its files: a song's bytes come
// through unchanged, a photo's thumbnail is a JPEG within the small size.

#include "StreamingTestSupport.h"

#include "ClientCacheDeltaSupport.h"
#include "HttpUPnPServer.h"
#include "RangeCases.h"
#include "UPnPServerTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include "TestTree.h"

namespace {

constexpr uint32_t kSongId = 123;
constexpr uint32_t kSongSize = 100000;
constexpr uint32_t kPhotoId = 200;

class UPnPStreaming : public streamtest::StreamingFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(_config.Config().SetUPnPLocalOnly(true));
        Open();
        ASSERT_EQ(RunProgram({"convert", "-size", "1200x900", "gradient:navy-gold", _photos.File("beach.jpg")}, ""),
                  0);
        XFile song = clientcachetest::Song(kSongId, FILETYPE_MP3, 128);
        song.size = kSongSize;
        _cache->ReceiveXFileSetDelta(
            _bob, clientcachetest::MakeDelta(_bob, 77, 0, 5,
                                             clientcachetest::Adding({song, clientcachetest::Photo(kPhotoId)})));
        ASSERT_EQ(_cache->GetRevisionByPeerId(_bobId), 5);
        _link.SetFile(kSongId, {deliverytest::Source(kSongSize, 9), "", ""});
        _link.SetFile(kPhotoId, {"", "", _photos.File("beach.jpg")});
        _device = std::make_unique<upnpservertest::RecordingDevice>(*_cache, *_cache->GetClientContentCache(), _bobId,
                                                                    "Den: bob:Den", false,
                                                                    "5a1e0000-0000-4000-8000-00000000b0b0", 0, false);
        ASSERT_EQ(_device->Start(), 0);
    }
    void TearDown() override { _device.reset(); }

    // GUPnP-AV's reading of a DIDL-Lite result.
    static std::string Read(const std::string& didl) {
        std::string output;
        EXPECT_EQ(RunProgram({"/usr/bin/python3", SourceTreePath(UPNP_HOST_TEST_SCRIPTS) + "/didl_read.py"}, didl,
                             &output),
                  0)
            << output;
        return output;
    }
    // The first URL after `key` in the reader's lines.
    static std::string UrlAfter(const std::string& lines, const std::string& key) {
        const size_t at = lines.find(key);
        if (at == std::string::npos)
            return std::string();
        const size_t from = at + key.size();
        return lines.substr(from, lines.find_first_of(" \n", from) - from);
    }
    // The body curl got (no User-Agent: the default player profile).
    static std::string Fetch(const std::string& url) {
        std::string body;
        EXPECT_EQ(RunProgram({"curl", "-s", "-f", "-A", "", "-o", "-", url}, "", &body, ProgramErrors::Passed), 0)
            << url;
        return body;
    }

    // A raw exchange with the device on a new connection.
    rangetest::Received Ask(const std::string& path, const std::string& headers = "") {
        return rangetest::Split(
            httptest::Exchange(_device->GetPort(), httptest::Get(path, "Connection: close\r\n" + headers)));
    }

    TempFolder _photos{"halvane-upnp-photos"};
    std::unique_ptr<upnpservertest::RecordingDevice> _device;
};

TEST_F(UPnPStreaming, ASongsResourceUrlStreamsTheFriendsBytes) {
    upnpservertest::Action browse("Browse");
    browse.In("ObjectID", "4").In("BrowseFlag", "BrowseDirectChildren").Window("0", "0");
    ASSERT_EQ(_device->OnBrowseDirectChildren(*browse), 0);
    const std::string url = UrlAfter(Read(browse.Out("Result")), "res ");
    ASSERT_EQ(url, "http://127.0.0.1:" + std::to_string(_device->GetPort()) + "/Play/" + std::to_string(_bobId) +
                       "/123.mp3");
    const std::string body = Fetch(url);
    EXPECT_EQ(body.size(), kSongSize);
    EXPECT_TRUE(body == _link.files[kSongId].stored);
}

TEST_F(UPnPStreaming, APhotosUrlsFromABrowseStreamThePhotoAndItsThumbnail) {
    upnpservertest::Action browse("Browse");
    browse.In("ObjectID", "B").In("BrowseFlag", "BrowseDirectChildren").Window("0", "0");
    ASSERT_EQ(_device->OnBrowseDirectChildren(*browse), 0);
    const std::string lines = Read(browse.Out("Result"));
    const std::string view = "http://127.0.0.1:" + std::to_string(_device->GetPort()) + "/View/" +
                             std::to_string(_bobId) + "/" + std::to_string(kPhotoId) + ".jpg";
    ASSERT_EQ(UrlAfter(lines, "res "), view) << lines;
    ASSERT_EQ(UrlAfter(lines, " art="), view + "?imageSize=smallImage") << lines;

    const XPhotoProfile& small = _cache->GetXPhotoProfile(nullptr, "smallImage");
    ASSERT_GT(small.maxWidth, 0);
    const struct {
        std::string url;
        uint32_t maxWidth, maxHeight;
    } cases[] = {{view, 1200, 900}, {view + "?imageSize=smallImage", small.maxWidth, small.maxHeight}};
    for (const auto& c : cases) {
        const std::string body = Fetch(c.url);
        std::string identified;
        ASSERT_EQ(RunProgram({"identify", "-format", "%m %w %h", "-"}, body, &identified, ProgramErrors::Passed), 0)
            << c.url;
        std::istringstream fields(identified);
        std::string format;
        uint32_t width = 0, height = 0;
        fields >> format >> width >> height;
        EXPECT_EQ(format, "JPEG") << c.url;
        EXPECT_GT(width, 0u) << c.url;
        EXPECT_LE(width, c.maxWidth) << c.url;
        EXPECT_LE(height, c.maxHeight) << c.url;
    }
    // The friend was asked for both, once each.
    EXPECT_EQ(_link.Requests().size(), 2u);
}

TEST_F(UPnPStreaming, RangesOfASong) {
    const std::string path = "/Play/" + std::to_string(_bobId) + "/123.mp3";
    for (const rangetest::RangeCase& c : rangetest::Cases(kSongSize))
        rangetest::Check(c, Ask(path, rangetest::Header(c)), _link.files[kSongId].stored, "UPnP");
}

// A file id past 32 bits names nothing: cut to 32 bits it would name the song,
// the photo or (past the variant bit) the photo's thumbnail. The friend is
// never asked.
TEST_F(UPnPStreaming, IdsPastThirtyTwoBitsNameNothing) {
    const std::string bob = std::to_string(_bobId);
    const uint64_t wrap = uint64_t{1} << 32;
    const uint64_t thumbnail = wrap + (uint64_t{1} << 30) + kPhotoId;
    for (const std::string& path :
         {"/Play/" + bob + "/" + std::to_string(wrap + kSongId) + ".mp3",
          "/View/" + bob + "/" + std::to_string(wrap + kPhotoId) + ".jpg",
          "/View/" + bob + "/" + std::to_string(thumbnail) + ".jpg",
          "/View/" + bob + "/" + std::string(40, '9') + ".jpg", "/View/" + bob + "/x.jpg"}) {
        const rangetest::Received answer = Ask(path);
        EXPECT_EQ(answer.status, 404) << path;
    }
    EXPECT_TRUE(_link.Requests().empty());
}

// A friend makes every picture anew for the player, even one the player
// takes as it is: its resource states no size, and every URL of it (the
// photo, its thumbnail) serves the whole picture with its true length or
// none, for a player naming itself as a browser and for one naming nothing.
// Whatever the range asked, the whole picture: its bytes are not known
// before they come.
TEST_F(UPnPStreaming, EveryPictureOfEverySizeArrivesWhole) {
    const XPhotoProfile& player = _cache->GetXPhotoProfile(nullptr, "");
    ASSERT_GT(player.maxWidth, 0u);
    const std::vector<servingfriend::PhotoForm> cases = {
        {301, 500, 400, 98}, {302, 64, 48, 50}, {303, player.maxWidth * 2, player.maxHeight * 2, 90}};
    const std::vector<XFile> photos = servingfriend::MakePhotos(_link, _photos, cases);
    ASSERT_EQ(photos.size(), cases.size());
    _cache->ReceiveXFileSetDelta(_bob, clientcachetest::MakeDelta(_bob, 77, 5, 6, clientcachetest::Adding(photos)));
    ASSERT_EQ(_cache->GetRevisionByPeerId(_bobId), 6);
    _device->DoHouseKeeping();

    upnpservertest::Action browse("Browse");
    browse.In("ObjectID", "B").In("BrowseFlag", "BrowseDirectChildren").Window("0", "0");
    ASSERT_EQ(_device->OnBrowseDirectChildren(*browse), 0);
    const std::string lines = Read(browse.Out("Result"));
    const std::string prefix = "http://127.0.0.1:" + std::to_string(_device->GetPort());
    for (const auto& c : cases) {
        const std::string key = "/View/" + std::to_string(_bobId) + "/" + std::to_string(c.id) + ".jpg ";
        const size_t at = lines.find(key);
        ASSERT_NE(at, std::string::npos) << lines;
        const std::string line = lines.substr(at, lines.find('\n', at) - at);
        EXPECT_EQ(UrlAfter(line, "size="), "-") << line;
        const std::string res = UrlAfter(lines.substr(lines.rfind("res ", at)), "res ");
        const std::string art = UrlAfter(lines.substr(lines.rfind("item ", at)), " art=");
        for (const std::string& url : {res, art}) {
            ASSERT_EQ(url.compare(0, prefix.size(), prefix), 0) << url;
            for (const std::string& agent :
                 {std::string(), "User-Agent: " + std::string(servingfriend::kBrowserUserAgent) + "\r\n"}) {
                const std::string what = url + " " + agent;
                const rangetest::Received answer = Ask(url.substr(prefix.size()), agent);
                EXPECT_EQ(answer.status, 200) << what << answer.head;
                const std::string length = answer.Field("Content-Length");
                EXPECT_TRUE(length.empty() || length == std::to_string(answer.body.size()))
                    << what << ": " << length << " announced, " << answer.body.size() << " sent";
                EXPECT_TRUE(servingfriend::DecodesWhole(answer.body)) << what;
                EXPECT_EQ(servingfriend::Identify(answer.body).format, "JPEG") << what;
            }
        }
    }
    // Ranges of a picture: answered whole.
    const std::string path = "/View/" + std::to_string(_bobId) + "/301.jpg";
    const rangetest::Received whole = Ask(path);
    ASSERT_TRUE(servingfriend::DecodesWhole(whole.body));
    for (const rangetest::RangeCase& c : rangetest::Cases(whole.body.size()))
        rangetest::CheckIgnored(c, Ask(path, rangetest::Header(c)), whole.body, "UPnP /View");
}

}  // namespace
