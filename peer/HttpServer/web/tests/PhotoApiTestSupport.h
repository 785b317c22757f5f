#pragma once
// The photo tests' friend: bob of the web API's tests with a photo library
// added in two steps.
//
//   bob shares music and photos (his songs are gone)
//   revision 6  10 "2009/a.jpg" (3 days old), 11 "2009/Summer Trip/b.jpg"
//               (20 days), 12 "2009/Winter/c.jpg" (200 days, latitude -1,
//               longitude 5), 13 "2010/d.jpg" (800 days, in Paris, titled),
//               14 "2009/e.gif" (a type only the browsers' profile lists), album
//               "Holidays" (10, 11)
//   revision 7  13 removed, 15 "2010/f.jpg" (400 days) added
//
// Every photo is 1600 x 1200, larger than any size the servers ask for; with
// ServePhotos the friend's link really serves them (the GIF one as a GIF).

#include "ServingFriendFixture.h"
#include "AppServerTestSupport.h"
#include "HttpRequestHandler.h"
#include "HttpStreams.h"

#include <ctime>

namespace appservertest {

// The values of that attribute over the document, in order.
inline std::vector<std::string> AttributeValues(const std::string& document, const std::string& name) {
    std::vector<std::string> values;
    const std::string key = " " + name + "=\"";
    for (size_t at = document.find(key); at != std::string::npos; at = document.find(key, at + 1)) {
        const size_t start = at + key.size();
        values.push_back(document.substr(start, document.find('"', start) - start));
    }
    return values;
}

class PhotoApiTest : public AppServerTest {
protected:
    static constexpr int32_t kDay = 24 * 60 * 60;
    static constexpr uint32_t kWidth = 1600;
    static constexpr uint32_t kHeight = 1200;

    void SetUp() override {
        Start();
        // bob shares photos too: the cache drops what it held of bob and
        // starts again from revision 0.
        ShareWithUser({{"bob", {"Music", "Photo"}}});
        PeerWithState advertising = Listed("erin", "Attic", 1);
        advertising.peerState.musicFiles = 400;
        Merge({Listed("bob", "Den", 3), Listed("carol", "Loft", 1), Listed("dave", "Barn", 1), advertising});
        const int32_t now = static_cast<int32_t>(std::time(nullptr));
        DeltaParts photos = Adding({Picture(10, {"2009"}, now - 3 * kDay), Picture(11, {"2009", "Summer Trip"}, now - 20 * kDay),
                                    Picture(12, {"2009", "Winter"}, now - 200 * kDay),
                                    Picture(13, {"2010"}, now - 800 * kDay), Picture(14, {"2009"}, now - 3 * kDay, FILETYPE_GIF)});
        photos.files[2].photo->latitude = -1;
        photos.files[2].photo->longitude = 5;
        photos.files[3].photo->latitude = 48858000;
        photos.files[3].photo->longitude = 2294000;
        photos.files[3].photo->title = "Tower";
        photos.lists = {List(7, "Holidays", XCOLLECTION_TYPE_PHOTO_ALBUM)};
        photos.items = {Item(71, 7, 10), Item(72, 7, 11)};
        Send(MakeDelta(bob, kSignature, 0, 6, photos));
        DeltaParts change = Adding({Picture(15, {"2010"}, now - 400 * kDay)});
        change.deletedFiles = {13};
        Send(MakeDelta(bob, kSignature, 6, 7, change));
    }
    void TearDown() override {
        AppServerTest::TearDown();
        _link.Join();
        _manager.files = nullptr;
    }

    // bob's photos as files his link scales when asked.
    void ServePhotos() {
        const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
        for (const char* name : {"photo.jpg", "photo.gif"})
            ASSERT_EQ(0, RunProgram({"convert", "-size", size, "gradient:navy-orange", _images.File(name)}, ""));
        for (uint32_t id = 10; id <= 15; ++id) {
            const std::string path = _images.File(id == 14 ? "photo.gif" : "photo.jpg");
            _link.SetFile(id, {ReadTextFile(path), "", path});
        }
        _manager.files = &_link;
    }

    static XFile Picture(uint32_t id, std::vector<std::string> path, int32_t taken, XFileType type = FILETYPE_JPEG) {
        XFile file = Photo(id, type);
        file.displayPath = std::move(path);
        file.displayName = std::string(1, static_cast<char>('a' + id - 10)) + (type == FILETYPE_JPEG ? ".jpg" : ".gif");
        file.photo->dateTaken = static_cast<uint32_t>(taken);
        file.photo->width = kWidth;
        file.photo->height = kHeight;
        return file;
    }

    // The list id of the album, as clients name it.
    std::string AlbumId() {
        auto names = _cache->GetListNames(bobId, _cache->GetRevisionByPeerId(bobId), XCOLLECTION_TYPE_PHOTO_ALBUM);
        return names && names->size() == 1 ? std::to_string(names->front().first) : std::string("none");
    }

    // The handler's answer to a GET of the target, without a connection.
    static std::string Call(HttpRequestHandler& handler, const std::string& target, int* status = nullptr) {
        HttpRequest request;
        request.method = "GET";
        request.target = target;
        request.url.Parse(target);
        request.path = HttpUrlCoding::PercentDecode(request.url.path);
        request.headers.Set("Host", "127.0.0.1:8080");
        HttpRequestContext context;
        context.localAddress = "127.0.0.1";
        context.localPort = 8080;
        HttpResponse response(200, "OK", "HTTP/1.1");
        handler.SetupResponse(request, context, response);
        if (status)
            *status = response.GetStatus();
        std::string body;
        char buffer[4096];
        size_t got = 0;
        while (response.GetBody() && response.GetBody()->Read(buffer, sizeof buffer, got) == HttpResult::kSuccess && got > 0)
            body.append(buffer, got);
        return body;
    }

    TempFolder _images{"halvane-photo-files"};
    servingfriend::FriendLink _link;
};

}  // namespace appservertest
