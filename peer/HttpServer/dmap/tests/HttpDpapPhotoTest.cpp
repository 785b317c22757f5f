// Photos seen by a Perl photo client (Net::DPAP::Client): it logs in, lists
// the albums and their images, and fetches thumbnails and a full-size image,
// which the friend scales with ImageMagick and the content cache delivers.

#include "StreamingTestSupport.h"

#include "ClientCacheDeltaSupport.h"
#include "HttpDpapServer.h"
#include "RangeCases.h"

#include <sstream>

namespace {

using clientcachetest::Item;
using clientcachetest::List;

// Prints "album <name> <count>" per album and "image <id> <thumbnail file>"
// per image; writes each thumbnail to the folder, and the first image's
// full-size form as "hires-<id>.jpg". The client library's records lack
// accessors for some fields the server sends; they are added here. Its item
// listing names no "dmap.itemid" among the fields it asks for, and the
// server sends only the fields asked for: the id is added to the request.
const char* const kClient = R"PERL(
use strict; use Net::DPAP::Client;
my ($port, $dir) = @ARGV;
Net::DPAP::Client::Album->mk_accessors(qw(kind));
Net::DPAP::Client::Image->mk_accessors(qw(imagefilesize));
my $get = \&Net::DPAP::Client::_do_get;
{ no warnings 'redefine';
  *Net::DPAP::Client::_do_get = sub {
    my ($self, $path, @form) = @_;
    for (my $i = 0; $i < @form; $i += 2) {
      $form[$i + 1] = "dmap.itemid,$form[$i + 1]" if $form[$i] eq 'meta' && $path =~ m{/items$};
    }
    return $get->($self, $path, @form);
  };
}
my $client = Net::DPAP::Client->new;
$client->hostname('127.0.0.1');
$client->port($port);
my $hires = 0;
for my $album ($client->connect) {
  printf "album %s %d\n", $album->name, $album->count;
  for my $image (@{$album->images}) {
    my $id = $image->id;
    my $file = "$dir/thumb-$id.jpg";
    open my $out, '>:raw', $file or die; print $out $image->thumbnail; close $out;
    print "image $id $file\n";
    next if $hires++;
    open $out, '>:raw', "$dir/hires-$id.jpg" or die; print $out $image->hires; close $out;
  }
}
)PERL";

struct Size {
    int width = 0;
    int height = 0;
};

Size Identify(const std::string& path) {
    std::string output;
    EXPECT_EQ(RunProgram({"identify", "-format", "%m %w %h", path}, "", &output), 0) << output;
    std::istringstream in(output);
    std::string format;
    Size size;
    in >> format >> size.width >> size.height;
    EXPECT_EQ(format, "JPEG") << path;
    return size;
}

class DpapPhotoTest : public streamtest::StreamingFixture {
protected:
    void SetUp() override {
        Open();
        // Two photos shot with a wide and a tall camera; both in one album.
        const struct {
            uint32_t id;
            const char* size;
        } kPhotos[] = {{21, "3000x2000"}, {22, "600x900"}};
        std::vector<XFile> photos;
        for (const auto& photo : kPhotos) {
            const std::string path = _images.File("photo" + std::to_string(photo.id) + ".jpg");
            ASSERT_EQ(RunProgram({"convert", "-size", photo.size, "gradient:navy-orange", path}, ""), 0);
            XFile file = clientcachetest::Photo(photo.id);
            file.displayPath.clear();
            photos.push_back(file);
            _link.SetFile(photo.id, {"", "", path});
        }
        clientcachetest::DeltaParts parts = clientcachetest::Adding(photos);
        parts.lists = {List(5, "Harbour", XCOLLECTION_TYPE_PHOTO_ALBUM)};
        parts.items = {Item(1, 5, 21), Item(2, 5, 22)};
        _cache->ReceiveXFileSetDelta(_bob, clientcachetest::MakeDelta(_bob, 77, 0, 5, parts));
        ASSERT_EQ(_cache->GetRevisionByPeerId(_bobId), 5);
        _dpap = std::make_unique<HttpDpapServer>(*_cache, *_cache->GetClientContentCache(), 0, _bob, _bobId, false);
        ASSERT_TRUE(_dpap->Startup(false));
    }
    void TearDown() override {
        _dpap->Shutdown();
        _dpap->WaitShutdownCompletion();
        _dpap.reset();
    }

    TempFolder _images{"halvane-dpap"};
    std::unique_ptr<HttpDpapServer> _dpap;
};

TEST_F(DpapPhotoTest, APhotoClientListsTheAlbumsAndFetchesImagesWithinItsProfile) {
    std::string output;
    ASSERT_EQ(RunProgram({"perl", "-e", kClient, std::to_string(_dpap->GetPort()), _images.Path()}, "", &output), 0)
        << output;
    // The library and the album, each with both photos.
    EXPECT_NE(output.find("album All (Album) 2\n"), std::string::npos) << output;
    EXPECT_NE(output.find("album Harbour (Album) 2\n"), std::string::npos) << output;
    EXPECT_EQ(httptest::CountOf(output, "image "), 4u) << output;

    // The client says it is the photo application: its small and large profiles.
    const XPhotoProfile& small = _cache->GetXPhotoProfile("iPhoto/4.01 (Macintosh; PPC)", "smallImage");
    const XPhotoProfile& large = _cache->GetXPhotoProfile("iPhoto/4.01 (Macintosh; PPC)", "largeImage");
    ASSERT_EQ(small.maxWidth, 240u);
    ASSERT_EQ(large.maxWidth, 2048u);
    for (uint32_t id : {21u, 22u}) {
        const Size thumb = Identify(_images.File("thumb-" + std::to_string(id) + ".jpg"));
        EXPECT_GT(thumb.width, 0) << id;
        EXPECT_LE(thumb.width, static_cast<int>(small.maxWidth)) << id;
        EXPECT_LE(thumb.height, static_cast<int>(small.maxHeight)) << id;
    }
    // The first image listed is the wide one: scaled down to the large size.
    const Size hires = Identify(_images.File("hires-21.jpg"));
    EXPECT_EQ(hires.width, static_cast<int>(large.maxWidth));
    EXPECT_LE(hires.height, static_cast<int>(large.maxHeight));
    EXPECT_GT(hires.height, 1300);
}

// The image bytes of each "pfdt" field of a DMAP answer's body.
std::vector<std::string> ImageData(const std::string& body) {
    std::vector<std::string> images;
    for (size_t at = body.find("pfdt"); at != std::string::npos && at + 8 <= body.size();) {
        const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(body[at + 4 + i])); };
        const uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        images.push_back(body.substr(at + 8, length));
        at = body.find("pfdt", at + 8 + length);
    }
    return images;
}

// Photos of several sizes and qualities, made anew by the friend for the
// client: each image in the answer is whole, and the answer's length is
// that of its bytes, for a client naming itself as a browser and for one
// naming nothing. The answer is known whole before it is sent: the range
// table holds for it.
TEST_F(DpapPhotoTest, EveryImageArrivesWholeAndTheAnswerTakesRanges) {
    const std::vector<servingfriend::PhotoForm> cases = {{31, 500, 400, 98}, {32, 64, 48, 50}, {33, 1600, 1200, 90}};
    const std::vector<XFile> photos = servingfriend::MakePhotos(_link, _images, cases);
    ASSERT_EQ(photos.size(), cases.size());
    std::string query;
    for (const servingfriend::PhotoForm& c : cases)
        query += std::string(query.empty() ? "" : ",") + "'dmap.itemid:" + std::to_string(c.id) + "'";
    _cache->ReceiveXFileSetDelta(_bob, clientcachetest::MakeDelta(_bob, 77, 5, 6, clientcachetest::Adding(photos)));
    ASSERT_EQ(_cache->GetRevisionByPeerId(_bobId), 6);
    std::string last;
    for (const char* meta : {"dpap.hires", "dpap.thumb"})
        for (const std::string& agent :
             {std::string(), "User-Agent: " + std::string(servingfriend::kBrowserUserAgent) + "\r\n"}) {
            const std::string target =
                std::string("/databases/1/items?meta=dmap.itemid,") + meta + "&query=(" + query + ")";
            const rangetest::Received answer = rangetest::Split(
                httptest::Exchange(_dpap->GetPort(), httptest::Get(target, agent + "Connection: close\r\n")));
            const std::string what = meta + (" " + agent);
            EXPECT_EQ(answer.status, 200) << what << answer.head;
            EXPECT_EQ(answer.Field("Content-Length"), std::to_string(answer.body.size())) << what;
            const std::vector<std::string> images = ImageData(answer.body);
            EXPECT_EQ(images.size(), cases.size()) << what;
            for (const std::string& image : images)
                EXPECT_TRUE(servingfriend::DecodesWhole(image)) << what << ": " << image.size() << " bytes";
            last = target;
        }
    const rangetest::Received whole = rangetest::Split(httptest::Exchange(_dpap->GetPort(), httptest::Get(last)));
    ASSERT_EQ(ImageData(whole.body).size(), cases.size());
    for (const rangetest::RangeCase& c : rangetest::Cases(whole.body.size()))
        rangetest::Check(c,
                         rangetest::Split(httptest::Exchange(
                             _dpap->GetPort(), httptest::Get(last, "Connection: close\r\n" + rangetest::Header(c)))),
                         whole.body, "DPAP");
}

}  // namespace
