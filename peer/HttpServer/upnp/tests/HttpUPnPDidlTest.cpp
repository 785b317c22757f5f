// The DIDL-Lite items of a friend's songs and photos as GUPnP-AV reads them:
// the sizes, durations and bit rates of converted songs, the shared album-art
// URL, the filter, and the addresses of the media URLs.

#include "ClientCacheDeltaSupport.h"
#include "HttpUPnPExtension.h"
#include "ServiceProcess.h"
#include "UPnPServerTestSupport.h"
#include "UpnpDidl.h"
#include "UpnpNetwork.h"

#include <gtest/gtest.h>

#include <sstream>
#include "TestTree.h"

namespace {

using namespace upnpservertest;

// The friend whose hash is the number between the path and the file name in each media URL.
const Peer kNightowl("nightowl", "Den");

// Each test gets a started device for one online friend and lets one of its containers write items
// for records made in the test. The converters are called directly, so no browse action and no
// HTTP connection takes part.
class UPnPDidl : public UPnPServerTest {
protected:
    void SetUp() override {
        // The order matters: the device's constructor reads the friend's revision from the cache,
        // so the user and the friend have to be there first.
        StartUser();
        Online({kNightowl});
        _device = NewDevice(kNightowl, false, false);
        // A fatal failure here skips the test body, which would otherwise build its expected URLs
        // from a device that is not running.
        ASSERT_EQ(_device->Start(), 0);
    }
    // Releases the device, and with it its housekeeping thread, while the cache it refers to still
    // exists.
    void TearDown() override { _device.reset(); }
    // Any container will do, because the parent id and the item prefix are passed in by the caller
    // instead of coming from the container.
    const HttpUPnPExtension& AnyContainer() const { return *_device->Containers().front(); }
    uint32_t PeerId() const { return ClientCache::HashPeer(kNightowl); }
    // Asked of the running device, as a taken port is replaced at the start and the number can
    // differ from the one requested.
    std::string Port() const { return std::to_string(_device->GetPort()); }

    // GUPnP-AV's lines for the songs (or photos) written for a request that
    // arrived on `localAddress`.
    std::string Read(const XFileList& files, bool photos, const std::string& filter = "*",
                     const std::string& localAddress = "127.0.0.1", int* written = nullptr) {
        // Carries no headers, so no particular player is recognised and the default profiles
        // decide what gets converted.
        HttpRequest request;
        // The first address is the one the request arrived on; the device derives the host of the
        // media URLs from it.
        HttpRequestContext context{localAddress, _device->GetPort(), localAddress, 40000};
        std::string didl;
        int count = 0;
        // The parent id and the prefix show up in the result: "4" with "AllMusicSong" reads as
        // "item AllMusicSong/7 4", and "B" with "AllPicturesPhoto" as "item AllPicturesPhoto/9 B".
        const int rc = photos ? AnyContainer().ConvertPhotosToDidl(request, files, "B", "AllPicturesPhoto", didl,
                                                                   context, filter, count, true, false)
                              : AnyContainer().ConvertSongsToDidl(request, files, "4", "AllMusicSong", didl, context,
                                                                  filter, count, true, true);
        EXPECT_EQ(rc, 0);
        if (written)
            *written = count;
        std::string output;
        // The converters write bare items, so the header and footer are put around them to make a
        // document an XML parser accepts. The script's output doubles as the message when it
        // fails.
        EXPECT_EQ(RunProgram({"/usr/bin/python3", SourceTreePath(UPNP_HOST_TEST_SCRIPTS) + "/didl_read.py"},
                             UpnpDidl::Header() + didl + UpnpDidl::Footer(), &output),
                  0)
            << output;
        return output;
    }

    std::unique_ptr<RecordingDevice> _device;
};

// Copies each record into an object of its own, because the list holds owning pointers. Tests can
// thus write records as plain values and use them again.
XFileList Files(std::vector<XFile> records) {
    XFileList files;
    for (XFile& record : records)
        files.push_back(std::make_unique<XFile>(record));
    return files;
}

// Checks the arithmetic alone, without a device. At 128 kbit/s a second takes 128 * 1000 / 8 =
// 16000 bytes, so 149 seconds make 2384000.
TEST(UPnPDidlNumbers, ConvertedSongsAreToldTheirEstimatedSize) {
    const struct {
        uint16_t bitRate;
        XFileType source;
        // Acts as a percentage on an M4A source: 2384000 * 1.05 = 2503200. For the MP3 and ALAC
        // rows a factor of 5 gives 1% less instead, 2384000 * 0.99 = 2360160, and the FLAC rows
        // with 0 keep the plain product.
        int32_t fudge;
        int64_t size, seconds, bytesPerSecond;
    } cases[] = {
        {128, FILETYPE_FLAC, 0, 2384000, 149, 16000},
        {128, FILETYPE_M4A, 5, 2503200, 149, 16000},
        {128, FILETYPE_MP3, 5, 2360160, 149, 16000},
        {128, FILETYPE_ALAC, 5, 2360160, 149, 16000},  // only an M4A source grows
        {320, FILETYPE_FLAC, 0, 2980000, 149, 20000},  // capped at the profile's rate
    };
    for (const auto& c : cases) {
        XFile file = clientcachetest::Song(1, c.source, c.bitRate);
        // In milliseconds, hence the 149 seconds expected in every row.
        file.music->stoptime = 149000;
        XMusicProfile profile;
        // The ceiling for the rate: 160 kbit/s is 20000 bytes per second, so the 320 kbit/s song
        // is told 149 * 20000 = 2980000, while the 128 kbit/s songs stay below it and keep their
        // own rate.
        profile.requestedBitRate = 160;
        profile.transcodeFudgeFactor = c.fudge;
        const auto numbers = HttpUPnPExtension::TranscodedNumbers(*file.music, c.source, profile);
        EXPECT_EQ(numbers.size, c.size) << c.source << " " << c.fudge;
        EXPECT_EQ(numbers.durationSeconds, c.seconds);
        EXPECT_EQ(numbers.bytesPerSecond, c.bytesPerSecond);
    }
}

TEST_F(UPnPDidl, AConvertedSongReadsWithItsEstimate) {
    // The default player takes MP3 only: an M4A song is sent converted.
    XFile song = clientcachetest::Song(7, FILETYPE_M4A, 128);
    song.music->stoptime = 149000;
    // The ampersand has to survive the round trip: escaped by the writer, and plain again in what
    // the parser returns.
    song.music->album = "Blue & Green";
    // Only a year is known, so the item's date becomes the first of January; song 8 gets no year
    // and reads "date=-".
    song.music->year = 2009;
    song.music->tracknumber = 3;
    XFile plain = clientcachetest::Song(8, FILETYPE_MP3, 128);
    plain.music->stoptime = 149000;
    // The photo is there to be left out: the converter for songs must write no item for it.
    const std::string lines = Read(Files({song, plain, clientcachetest::Photo(9)}), false);
    // The part the two art URLs share; the number that follows is the song's id with bit 30 set,
    // 1073741831 for song 7.
    const std::string art = "http://127.0.0.1:" + Port() + "/AlbumArt/" + std::to_string(PeerId()) + "/";
    // The converted song states its estimate, 149 * 16000 = 2384000, and an ".mp3" name although
    // it is stored as M4A. Song 8 is sent as it is stored and states its stored size, 4000008,
    // which no product of rate and time gives.
    EXPECT_EQ(lines,
              "item AllMusicSong/7 4 refID=AllMusicSong/7 class=object.item.audioItem.musicTrack title=Song 7 "
              "artist=Artist creator=Artist genre=Unknown album=Blue & Green track=3 date=2009-01-01 art=" +
                  art + std::to_string(7 | (1 << 30)) +
                  ".jpg\n"
                  "res http://127.0.0.1:" +
                  Port() + "/Play/" + std::to_string(PeerId()) +
                  "/7.mp3 http-get:*:audio/mpeg:MP3 size=2384000 duration=149 bitrate=16000 resolution=- "
                  "depth=-\n"
                  "item AllMusicSong/8 4 refID=AllMusicSong/8 class=object.item.audioItem.musicTrack title=Song 8 "
                  "artist=Artist creator=Artist genre=Unknown album=Unknown track=0 date=- art=" +
                  art + std::to_string(8 | (1 << 30)) +
                  ".jpg\n"
                  "res http://127.0.0.1:" +
                  Port() + "/Play/" + std::to_string(PeerId()) +
                  "/8.mp3 http-get:*:audio/mpeg:MP3 size=4000008 duration=149 bitrate=16000 resolution=- "
                  "depth=-\n");
}

// Ten songs of one album have to point at the art of the first of them, so that a player can fetch
// the picture once; a song of another album keeps its own.
TEST_F(UPnPDidl, OneAlbumSharesOneAlbumArtUrl) {
    std::vector<XFile> records;
    for (uint32_t id = 20; id < 30; ++id) {
        records.push_back(clientcachetest::Song(id));
        records.back().music->album = "One";
    }
    // Follows the ten directly, so it also shows that the shared URL is not carried over into the
    // next album.
    records.push_back(clientcachetest::Song(40));
    records.back().music->album = "Other";
    int written = 0;
    std::istringstream lines(Read(Files(records), false, "*", "127.0.0.1", &written));
    // Ten songs from 20 to 29 and the one with id 40.
    EXPECT_EQ(written, 11);
    std::vector<std::string> arts;
    // The art is the last field of an item line, so the rest of the line after " art=", five
    // characters long, is the URL. The "res" lines are passed over.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("item ", 0) == 0)
            arts.push_back(line.substr(line.find(" art=") + 5));
    // Fatal on a mismatch, because the checks below index up to 10.
    ASSERT_EQ(arts.size(), 11u);
    // From the last slash on, the URL is the file name: 20 with bit 30 set gives
    // "/1073741844.jpg", and 40 gives "/1073741864.jpg".
    const std::string first = "/" + std::to_string(20 | (1 << 30)) + ".jpg";
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(arts[i].substr(arts[i].rfind('/')), first) << i;
    EXPECT_EQ(arts[10].substr(arts[10].rfind('/')), "/" + std::to_string(40 | (1 << 30)) + ".jpg");
}

TEST_F(UPnPDidl, TheFilterLeavesOutOptionalProperties) {
    // With only the title asked for, the id, the parent and the class remain, and there is no
    // "res" line at all, hence no URL to play.
    EXPECT_EQ(Read(Files({clientcachetest::Song(7)}), false, "dc:title"),
              "item AllMusicSong/7 4 refID=- class=object.item.audioItem.musicTrack title=Song 7 artist=- creator=- "
              "genre=- album=- track=- date=- art=-\n");
}

// A song's item as players have always been sent it, byte for byte: a
// converted song with a year, a track, an hour-long duration, text that needs
// escaping (markup, quotes, a control character, broken UTF-8) and its
// reference; a song sent as stored; and both again through a filter.
TEST_F(UPnPDidl, SongItemBytesStayTheSame) {
    XFile converted = clientcachetest::Song(7, FILETYPE_M4A, 128);
    // Has each of the five characters XML escapes: both angle brackets, the apostrophe, the quotes
    // and the ampersand.
    converted.music->name = "<Tom's> \"Song\" & more";
    // The accented letter is valid UTF-8 and has to pass unchanged. The control character, which
    // XML 1.0 does not allow, and the lone last byte each have to come out as U+FFFD, the bytes EF
    // BF BD.
    converted.music->artist = "Caf\xc3\xa9 \x01 Trio \xff";
    converted.music->album = "Blue & Green";
    converted.music->genre = "Jazz";
    converted.music->year = 2009;
    converted.music->tracknumber = 3;
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds, "1:02:05.000", and at 16000 bytes each
    // they give the size 59600000.
    converted.music->stoptime = 3725000;
    XFile plain = clientcachetest::Song(8, FILETYPE_MP3, 128);
    // Less than a minute, so the zero hours and the padded minutes are checked too: "0:00:59.000".
    plain.music->stoptime = 59000;
    // The same album name as the first song, yet the expected art URLs differ, 1073741831 and
    // 1073741832: these two items each name their own song.
    plain.music->album = "Blue & Green";
    const XFileList files = Files({converted, plain});
    const std::string port = Port();
    const std::string peer = std::to_string(PeerId());
    // The address's port and the friend's number vary from run to run; the
    // rest is compared as it was recorded before the writer was made faster.
    const struct {
        // The second filter names one attribute of the resource, "res@duration". That brings in
        // the whole element with its protocol info and URL, but leaves out size and bitrate.
        const char* filter;
        std::string didl;
    } cases[] = {
        {"*",
         "<item id=\"AllMusicSong/7\" parentID=\"4\" refID=\"AllMusicSong/7\" restricted=\"1\">"
         "<dc:title>&lt;Tom&apos;s&gt; &quot;Song&quot; &amp; more</dc:title>"
         "<dc:creator>Caf\xC3\xA9 \xEF\xBF\xBD Trio \xEF\xBF\xBD</dc:creator>"
         "<dc:date>2009-01-01</dc:date>"
         "<upnp:artist role=\"\">Caf\xC3\xA9 \xEF\xBF\xBD Trio \xEF\xBF\xBD</upnp:artist>"
         "<upnp:genre>Jazz</upnp:genre><upnp:album>Blue &amp; Green</upnp:album>"
         "<upnp:originalTrackNumber>3</upnp:originalTrackNumber>"
         "<upnp:albumArtURI>http://127.0.0.1:PORT/AlbumArt/PEER/1073741831.jpg</upnp:albumArtURI>"
         "<upnp:class>object.item.audioItem.musicTrack</upnp:class>"
         "<res protocolInfo=\"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_CI=1;DNLA.ORG_FLAGS=21100000000000000000000000000000\" size=\"59600000\" duration=\"1:02:05.000\" bitrate=\"16000\">http://127.0.0.1:PORT/Play/PEER/7.mp3</res>"
         "</item><item id=\"AllMusicSong/8\" parentID=\"4\" refID=\"AllMusicSong/8\" restricted=\"1\">"
         "<dc:title>Song 8</dc:title><dc:creator>Artist</dc:creator>"
         "<upnp:artist role=\"\">Artist</upnp:artist><upnp:genre>Unknown</upnp:genre>"
         "<upnp:album>Blue &amp; Green</upnp:album><upnp:originalTrackNumber>0</upnp:originalTrackNumber>"
         "<upnp:albumArtURI>http://127.0.0.1:PORT/AlbumArt/PEER/1073741832.jpg</upnp:albumArtURI>"
         "<upnp:class>object.item.audioItem.musicTrack</upnp:class>"
         "<res protocolInfo=\"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0\" size=\"4000008\" duration=\"0:00:59.000\" bitrate=\"16000\">http://127.0.0.1:PORT/Play/PEER/8.mp3</res>"
         "</item>"},
        {"dc:title,@refID,res@duration,upnp:originalTrackNumber,upnp:albumArtURI",
         "<item id=\"AllMusicSong/7\" parentID=\"4\" refID=\"AllMusicSong/7\" restricted=\"1\">"
         "<dc:title>&lt;Tom&apos;s&gt; &quot;Song&quot; &amp; more</dc:title>"
         "<upnp:originalTrackNumber>3</upnp:originalTrackNumber>"
         "<upnp:albumArtURI>http://127.0.0.1:PORT/AlbumArt/PEER/1073741831.jpg</upnp:albumArtURI>"
         "<upnp:class>object.item.audioItem.musicTrack</upnp:class>"
         "<res protocolInfo=\"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_CI=1;DNLA.ORG_FLAGS=21100000000000000000000000000000\" duration=\"1:02:05.000\">http://127.0.0.1:PORT/Play/PEER/7.mp3</res>"
         "</item><item id=\"AllMusicSong/8\" parentID=\"4\" refID=\"AllMusicSong/8\" restricted=\"1\">"
         "<dc:title>Song 8</dc:title><upnp:originalTrackNumber>0</upnp:originalTrackNumber>"
         "<upnp:albumArtURI>http://127.0.0.1:PORT/AlbumArt/PEER/1073741832.jpg</upnp:albumArtURI>"
         "<upnp:class>object.item.audioItem.musicTrack</upnp:class>"
         "<res protocolInfo=\"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0\" duration=\"0:00:59.000\">http://127.0.0.1:PORT/Play/PEER/8.mp3</res>"
         "</item>"},
    };
    for (const auto& c : cases) {
        HttpRequest request;
        HttpRequestContext context{"127.0.0.1", _device->GetPort(), "127.0.0.1", 40000};
        std::string didl;
        int count = 0;
        ASSERT_EQ(AnyContainer().ConvertSongsToDidl(request, files, "4", "AllMusicSong", didl, context, c.filter,
                                                    count, true, true),
                  0);
        EXPECT_EQ(count, 2);
        // Works on a copy in which the two varying numbers are replaced by the words PORT and
        // PEER.
        std::string pinned = didl;
        // The delimiters belong to the pattern, so equal digits inside a size or an id are not
        // touched. Each search resumes behind the replacement just made.
        for (const auto& [from, to] : {std::pair<std::string, std::string>{":" + port + "/", ":PORT/"},
                                       std::pair<std::string, std::string>{"/" + peer + "/", "/PEER/"}})
            for (size_t at = pinned.find(from); at != std::string::npos; at = pinned.find(from, at + to.size()))
                pinned.replace(at, from.size(), to);
        EXPECT_EQ(pinned, c.didl) << c.filter;
    }
}

// The photo is larger than the built-in default profile's box, so a player
// without a profile of its own gets it converted: no size is stated for it.
TEST_F(UPnPDidl, PhotosCarryTheirViewAndThumbnailUrls) {
    const XPhotoProfile& player = _cache->GetXPhotoProfile(nullptr, "");
    // The expectation below holds only if a 640x480 photo exceeds the default box, so the test
    // stops here if that profile ever grows.
    ASSERT_TRUE(player.maxWidth < 640 || player.maxHeight < 480);
    // This time the song is the stray record that must not produce an item.
    const std::string lines = Read(Files({clientcachetest::Photo(9), clientcachetest::Song(1)}), true);
    // The thumbnail is the same URL with "?imageSize=smallImage" added, so one string serves both
    // checks.
    const std::string view = "http://127.0.0.1:" + Port() + "/View/" + std::to_string(PeerId()) + "/9.jpg";
    EXPECT_EQ(lines, "item AllPicturesPhoto/9 B refID=- class=object.item.imageItem.photo title=Unknown artist=- "
                     "creator=- genre=- album=- track=- date=2011-03-13 art=" +
                         view + "?imageSize=smallImage\nres " + view +
                         " http-get:*:image/jpeg:JPEG_LRG size=- duration=- bitrate=- resolution=640x480 "
                         "depth=24\n");
}

// With "UPnP Local Only" on, every URL names the address the request came
// to, loopback included.
TEST_F(UPnPDidl, LocalOnlyUrlsNameTheAddressTheRequestReached) {
    // The second address is loopback as well but not the usual one, which shows that the request's
    // address is repeated and not a fixed text.
    for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
        const std::string lines =
            Read(Files({clientcachetest::Song(3)}), false, "*", address) +
            Read(Files({clientcachetest::Photo(4)}), true, "*", address);
        size_t urls = 0;
        for (size_t at = lines.find("http://"); at != std::string::npos; at = lines.find("http://", at + 1)) {
            ++urls;
            EXPECT_EQ(lines.compare(at, 8 + std::strlen(address), "http://" + std::string(address) + ":"), 0)
                << lines;
        }
        // Two for the song and two for the photo, art and resource each; without the count, a text
        // with no URLs would pass.
        EXPECT_EQ(urls, 4u) << lines;
    }
}

// With it off, a request that came over loopback is told this computer's
// first address; thumbnails stay on the address the device started with.
TEST_F(UPnPDidl, WithoutLocalOnlyLoopbackRequestsGetTheFirstAddress) {
    std::string first;
    // Repeats the device's own choice, the first entry that is not loopback, so both sides depend
    // on the same order of interfaces.
    for (const UpnpInterface& entry : UpnpNetwork::ListInterfaces())
        if (!entry.loopback && first.empty())
            first = entry.address;
    if (first.empty())
        GTEST_SKIP() << "this computer has no address but loopback";
    // Changed after the device has started, which works because the setting is read whenever a
    // media URL is made.
    ASSERT_TRUE(Config().SetUPnPLocalOnly(false));
    // The loopback address is never looked for in the list, so the first address is taken in its
    // place.
    const std::string song = Read(Files({clientcachetest::Song(3)}), false, "*", "127.0.0.1");
    EXPECT_NE(song.find("res http://" + first + ":" + Port() + "/Play/"), std::string::npos) << song;
    EXPECT_NE(song.find("art=http://" + first + ":" + Port() + "/AlbumArt/"), std::string::npos) << song;
    const std::string photo = Read(Files({clientcachetest::Photo(4)}), true, "*", "127.0.0.1");
    EXPECT_NE(photo.find("res http://" + first + ":" + Port() + "/View/"), std::string::npos) << photo;
    // The thumbnail is compared with the device's own view base URL and not with the first
    // address, since the start may have chosen a different interface.
    EXPECT_NE(photo.find("art=" + _device->ViewBaseUrl() + "/"), std::string::npos) << photo;
}

}  // namespace
