// The whole container tree of one friend, walked as a thorough player
// would: from the root "0" every container's children in pages of three,
// each object's metadata once, and the searches players send. Every answer
// (status, counts, update id and the exact DIDL-Lite bytes) goes into one
// text record compared byte for byte with the one kept beside this file, so
// that any change to an object id, a child's order or a byte of DIDL shows.
//
// After a deliberate change of the device's answers, write the record anew
// and review its diff before committing it:
//   HALVANE_UPDATE_GOLDEN=1 ctest --test-dir build/asan -R UPnPGoldenWalk
//
// The actions are made by code (no socket): the device is not started, so
// its URLs name the requesting address 127.0.0.1 and no port of the run.
// A port after that address is still replaced by "PORT", should one ever
// appear; nothing else is normalised.

#include "TestTree.h"
#include "UPnPMusicFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

using namespace upnpservertest;

constexpr const char* kGoldenFile = "HttpUPnPGoldenWalk.txt";
// Small enough that most containers take several pages.
constexpr int kPageSize = 3;
// A walk that reaches more objects than this runs in a circle.
constexpr size_t kMostObjects = 400;

// The music friend with photos in two folders (one nested) over two months.
class UPnPGoldenWalk : public UPnPMusicTest {
protected:
    clientcachetest::DeltaParts Catalogue() override {
        clientcachetest::DeltaParts parts = UPnPMusicTest::Catalogue();
        // Taken at noon: the day is the same in every time zone near UTC.
        constexpr int32_t kJuly2009 = 1246406400 + 12 * 3600;  // 2009-07-01 12:00 UTC
        constexpr int32_t kDay = 86400;
        for (const XFile& photo : {PhotoIn(21, {"Holidays"}, kJuly2009 + 40 * kDay),
                             PhotoIn(22, {"Holidays", "2009"}, kJuly2009 + 11 * kDay),
                             PhotoIn(23, {"Holidays", "2009"}, kJuly2009 + 4 * kDay),
                             PhotoIn(24, {"Work"}, kJuly2009 + 45 * kDay)})
            parts.files.push_back(photo);
        return parts;
    }

    // One action's answer as the record keeps it, with how many broken
    // expectations it traced (a playlist named with a "/" traces some);
    // false when it failed.
    bool Record(const std::string& title, Action& action, int rc, const ExpectAssertion& broken) {
        static const std::regex kPort(R"(127\.0\.0\.1:[0-9]+)");
        _record << "== " << title << "\n"
                << "rc=" << rc << " error=" << (*action).ErrorCode() << " broken=" << broken.Seen()
                << " NumberReturned=" << action.Out("NumberReturned")
                << " TotalMatches=" << action.Out("TotalMatches") << " UpdateID=" << action.Out("UpdateID") << "\n"
                << std::regex_replace(action.Out("Result"), kPort, "127.0.0.1:PORT") << "\n";
        return rc == 0;
    }

    // The children of `id`, page after page, until a page comes back short.
    std::vector<DidlObject> Children(const std::string& id) {
        std::vector<DidlObject> children;
        for (int start = 0;; start += kPageSize) {
            Action action("Browse");
            action.In("ObjectID", id)
                .In("BrowseFlag", "BrowseDirectChildren")
                .Window(std::to_string(start), std::to_string(kPageSize));
            const ExpectAssertion broken;
            const int rc = _device->OnBrowseDirectChildren(*action);
            if (!Record("BrowseDirectChildren " + id + " from " + std::to_string(start), action, rc, broken))
                break;
            const std::vector<DidlObject> page = ReadDidl(action.Out("Result"));
            children.insert(children.end(), page.begin(), page.end());
            if (page.size() < static_cast<size_t>(kPageSize))
                break;
        }
        return children;
    }

    void Metadata(const std::string& id) {
        Action action("Browse");
        action.In("ObjectID", id).In("BrowseFlag", "BrowseMetadata").Window("0", "0");
        const ExpectAssertion broken;
        const int rc = _device->OnBrowseMetadata(*action);
        Record("BrowseMetadata " + id, action, rc, broken);
    }

    void Search(const std::string& container, const std::string& criteria) {
        Action action("Search");
        action.In("ContainerID", container).In("SearchCriteria", criteria).Window("0", "0");
        const ExpectAssertion broken;
        const int rc = _device->OnSearch(*action);
        Record("Search " + container + " : " + criteria, action, rc, broken);
    }

    // Depth first, children in the order the device lists them; an object
    // reached twice (the same song under several containers) is described
    // and entered once.
    void Walk(const std::string& id) {
        if (!_seen.insert(id).second)
            return;
        ASSERT_LT(_seen.size(), kMostObjects) << "the walk runs in a circle at " << id;
        Metadata(id);
        for (const DidlObject& child : Children(id)) {
            if (child.container)
                Walk(child.id);
            else if (_seen.insert(child.id).second)
                Metadata(child.id);
        }
    }

    std::ostringstream _record;
    std::set<std::string> _seen;
};

TEST_F(UPnPGoldenWalk, TheWholeTreeAnswersAsRecorded) {
    Walk("0");
    // The well-known ids players of desktop media sharing start from.
    for (const char* id : {"4", "8", "13", "15", "B", "100", "107", "108"})
        Walk(id);
    // Ids no listing names: the plain song item, ids of nothing the cache
    // holds and a playlist song without its file.
    for (const char* id : {"Song/12", "Song/999999", "ArtistSong/999999", "AlbumSong/999999", "GenreSong/999999",
                           "AllMusicSong/999999", "PlaylistSong/Drive", "Artist/Nobody", "Album/Nowhere",
                           "Genre/None", "Composers", "Folder/Nowhere", "Timeline/1999-01"})
        Walk(id);
    const struct {
        const char* container;
        const char* criteria;
    } searches[] = {
        {"0", "upnp:class derivedfrom \"object.item.audioItem\""},
        {"0", "upnp:class derivedfrom \"object.item.audioItem\" and upnp:artist = \"Nocturne\""},
        {"0", "upnp:class = \"object.item.audioItem\" and dc:title contains \"re\""},
        {"Artist/Aurora", "upnp:class derivedfrom \"object.item.audioItem\""},
        {"Album/Night", "upnp:class derivedfrom \"object.item.audioItem\""},
        {"Genre/Rock", "upnp:class derivedfrom \"object.item.audioItem\""},
        {"Playlist/Drive", "upnp:class derivedfrom \"object.item.audioItem\""},
        {"0", "upnp:class = \"object.container.person.musicArtist\""},
        {"0", "upnp:class = \"object.container.album.musicAlbum\""},
        {"0", "upnp:class = \"object.container.genre.musicGenre\""},
        {"0", "upnp:class = \"object.container.playlistContainer\""},
        {"108", "upnp:class = \"object.container.person.musicArtist\""},
        {"0", "upnp:class derivedfrom \"object.item.imageItem\""},
        {"Artist/Aurora", "upnp:class = \"object.container.person.musicArtist\" and dc:title contains \"o\""},
        {"0", "upnp:class = \"object.item.ArtistSong\""},
        {"0", "upnp:class = \"object.item.Album\""},
        {"0", "upnp:class = \"object.item.Genre\""},
        {"0", "upnp:class = \"object.item.videoItem\""},
        {"0", "upnp:class derivedfrom \"object.container\""},
        {"0", "upnp:class exists true"},
        {"0", "@refID exists false"},
    };
    for (const auto& search : searches)
        Search(search.container, search.criteria);

    const std::string path = SourceTreePath(UPNP_TEST_SCRIPTS) + "/" + kGoldenFile;
    const char* update = std::getenv("HALVANE_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        std::ofstream(path, std::ios::binary) << _record.str();
        GTEST_SKIP() << "wrote " << path;
    }
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << path << " is missing: write it with HALVANE_UPDATE_GOLDEN=1";
    std::ostringstream golden;
    golden << file.rdbuf();
    // Compared line by line first, so that a failure shows where it starts.
    std::istringstream expected(golden.str()), actual(_record.str());
    std::string want, got;
    for (int line = 1; std::getline(expected, want); ++line) {
        ASSERT_TRUE(std::getline(actual, got)) << "the record ends early at line " << line;
        ASSERT_EQ(got, want) << "line " << line;
    }
    EXPECT_EQ(_record.str(), golden.str());
}

}  // namespace
