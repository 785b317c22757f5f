// The friend's playlists, the video container, the union searches and the
// general search of the media-server device.

#include "TraceCapture.h"
#include "UPnPMusicFixture.h"
#include "UpnpDidl.h"

#include <gtest/gtest.h>

namespace {

using namespace upnpservertest;
using Ids = std::vector<std::string>;

// Checks what the media-server device answers about playlists, videos, mixed searches and its
// unions of containers. Children, Metadata and Search return an Answer, whose parsed objects and
// reported counts are compared with tables of cases. Tests that need one container by itself take
// it with Place and hand it an Action, which carries the window in and the results out.
// ExpectAssertion and TraceCapture objects are declared before the call they watch.
class UPnPLists : public UPnPMusicTest {};

// A count of "0" means the rest of the list, and "5" from place 2 is clipped to the one playlist
// left. A negative count or a start at the end gives an empty page that still succeeds. The total
// stays "3" whatever the window.
TEST_F(UPnPLists, PlaylistsAreListedByNameAndPagedInMemory) {
    const struct {
        const char* start;
        const char* count;
        Ids ids;
        // Runs parallel to ids: entry i is the child count of playlist i, so the two lists must
        // change together.
        std::vector<int> counts;
    } cases[] = {
        {"1", "1", {"Playlist/Evening"}, {1}},
        {"0", "0", {"Playlist/Drive", "Playlist/Evening", "Playlist/Rock/Pop"}, {2, 1, 2}},
        {"2", "5", {"Playlist/Rock/Pop"}, {2}},
        {"0", "-1", {}, {}},
        {"3", "0", {}, {}},
    };
    for (const auto& c : cases) {
        const Answer answer = Children("13", c.start, c.count);
        ASSERT_EQ(answer.rc, 0) << c.start << "/" << c.count;
        EXPECT_EQ(answer.Ids(), c.ids) << c.start << "/" << c.count;
        EXPECT_EQ(answer.totalMatches, "3");
        EXPECT_EQ(answer.numberReturned, std::to_string(c.ids.size()));
        for (size_t i = 0; i < answer.objects.size(); ++i) {
            // A listed playlist names its parent by title, while the metadata of the same playlist
            // gives "13".
            EXPECT_EQ(answer.objects[i].parentId, "All Playlists");
            EXPECT_EQ(answer.objects[i].childCount, c.counts[i]) << answer.objects[i].id;
            EXPECT_EQ(answer.objects[i].upnpClass, "object.container.playlistContainer");
        }
    }
    EXPECT_EQ(Children("13", "1", "1").objects.at(0).title, "Evening");
}

// Drive holds 3 before 1, so sorting by id or by title (Blue, Red) would fail here. An unknown
// name is an empty list with rc 0, not an error. "evening" finds its song in spite of the small
// letter, and the ids keep the spelling asked for.
TEST_F(UPnPLists, APlaylistListsItsSongsInItsOwnOrder) {
    const struct {
        const char* id;
        const char* start;
        const char* count;
        Ids ids;
        const char* total;
        size_t assertions;  // a name with "/" or one the cache does not know
    } cases[] = {
        {"Playlist/Drive", "0", "0", {"PlaylistSong/Drive/3", "PlaylistSong/Drive/1"}, "2", 0},
        {"Playlist/Drive", "1", "1", {"PlaylistSong/Drive/1"}, "2", 0},
        {"Playlist/All", "0", "2", {"PlaylistSong/All/1", "PlaylistSong/All/2"}, "6", 0},
        {"Playlist/evening", "0", "0", {"PlaylistSong/evening/12"}, "1", 0},
        {"Playlist/Nobody", "0", "0", {}, "0", 2},
        {"Playlist/Rock/Pop", "0", "0", {}, "0", 3},  // only "Rock" is looked up
    };
    for (const auto& c : cases) {
        // Made anew in each round, since Seen() is compared with the number for this case alone.
        ExpectAssertion expected("");
        const Answer answer = Children(c.id, c.start, c.count);
        ASSERT_EQ(answer.rc, 0) << c.id;
        EXPECT_EQ(answer.Ids(), c.ids) << c.id;
        EXPECT_EQ(answer.totalMatches, c.total) << c.id;
        EXPECT_EQ(expected.Seen(), c.assertions) << c.id;
        for (const DidlObject& song : answer.objects) {
            EXPECT_EQ(song.parentId, c.id);
            // rfind takes the part after the last slash because the playlist's name stands in
            // between: "PlaylistSong/Drive/3" gives "3" and so "AllMusicSong/3".
            EXPECT_EQ(song.refId, "AllMusicSong/" + song.id.substr(song.id.rfind('/') + 1));
        }
    }
}

// Here "Rock/Pop" keeps its slash and counts 2 songs, although listing the same id finds none. A
// name nobody holds still gets a container with 0 children, and so does "All", whose listing gives
// six songs.
TEST_F(UPnPLists, PlaylistMetadataUsesTheWholeName) {
    const struct {
        const char* asked;
        const char* title;
        int childCount;
    } cases[] = {
        {"Playlist/Rock/Pop", "Rock/Pop", 2},
        {"Playlist/Evening", "Evening", 1},
        {"Playlist/All", "All", 0},  // no playlist of that name
        {"Playlist/Nobody", "Nobody", 0},
    };
    for (const auto& c : cases) {
        const Answer answer = Metadata(c.asked);
        ASSERT_EQ(answer.rc, 0) << c.asked;
        ASSERT_EQ(answer.objects.size(), 1u) << c.asked;
        EXPECT_EQ(answer.objects[0].id, c.asked);
        EXPECT_EQ(answer.objects[0].parentId, "13");
        EXPECT_EQ(answer.objects[0].title, c.title);
        EXPECT_EQ(answer.objects[0].childCount, c.childCount) << c.asked;
        EXPECT_EQ(answer.objects[0].upnpClass, "object.container.playlistContainer");
    }
    const Answer all = Metadata("13");
    ASSERT_EQ(all.objects.size(), 1u);
    EXPECT_EQ(all.objects[0].title, "All Playlists");
    EXPECT_EQ(all.objects[0].parentId, "1");
    EXPECT_EQ(all.objects[0].childCount, 3);

    // The middle part of the id becomes the parent, and the last part picks the song.
    const Answer song = Metadata("PlaylistSong/Drive/3");
    ASSERT_EQ(song.rc, 0);
    ASSERT_EQ(song.objects.size(), 1u);
    EXPECT_EQ(song.objects[0].id, "PlaylistSong/Drive/3");
    EXPECT_EQ(song.objects[0].parentId, "Playlist/Drive");
    EXPECT_EQ(song.objects[0].title, "Red");
}

// A missing part and a file id that is not held both end in 701. A slash in the name shifts the
// parts: in "PlaylistSong/Rock/Pop/4" the third is "Pop", so song 4 is not reached.
TEST_F(UPnPLists, PlaylistIdsWithoutTheirPartsAreNoSuchObject) {
    const struct {
        const char* id;
        bool children;
        size_t assertions;
    } cases[] = {
        {"PlaylistSong/x", false, 0},
        {"PlaylistSong", false, 0},
        {"PlaylistSong/Drive/999999", false, 0},
        {"PlaylistSong/Rock/Pop/4", false, 1},  // its third part is no file id
        {"Playlist", false, 0},
        {"Playlist", true, 0},
    };
    for (const auto& c : cases) {
        ExpectAssertion expected("components.size()");
        const Answer answer = c.children ? Children(c.id) : Metadata(c.id);
        EXPECT_EQ(answer.rc, -1) << c.id;
        EXPECT_EQ(answer.error, 701) << c.id;
        EXPECT_EQ(expected.Seen(), c.assertions) << c.id;
    }
    // A search inside a playlist is never the playlist's own.
    TraceCapture capture;
    // Goes straight to the container, past the device's choice of who answers. The device's own
    // search of "Playlist/Drive" for audio items does list its songs (see
    // SearchesReachTheListOrTheSongsTheyName), so this -1 is not what a client gets there.
    EXPECT_EQ(Place(10).Search({*Action("Search").Window("0", "0"), HttpRequest(), "Playlist/Drive",
                                HttpRequestContext{"127.0.0.1", 0, "127.0.0.1", 0}, "*"}),
              -1);
    EXPECT_TRUE(capture.Contains("Playlist Items Search (Playlist/Drive : *)"));
}

// Browsing the video ids fails with 800, but a search for videos succeeds with an empty list and
// zero counts.
TEST_F(UPnPLists, VideosAreNotOffered) {
    EXPECT_EQ(Children("2").error, 800);
    EXPECT_EQ(Metadata("2").error, 800);
    for (const char* id : {"8", "15"})
        EXPECT_EQ(Children(id).error, 800) << id;
    const Answer search = Search("2", "upnp:class derivedfrom \"object.item.videoItem\"");
    ASSERT_EQ(search.rc, 0);
    EXPECT_TRUE(search.objects.empty());
    EXPECT_EQ(search.numberReturned, "0");
    EXPECT_EQ(search.totalMatches, "0");
}

TEST_F(UPnPLists, TheGeneralSearchTakesEveryOtherClass) {
    const struct {
        std::string criteria;
        Ids ids;
        // True where a song must refer to its "AllMusicSong" twin; otherwise refId has to be
        // empty.
        bool referred;
    } cases[] = {
        {"upnp:class = \"object.item.audioItem.musicTrack\"",
         {"AllMusicSong/1", "AllMusicSong/2", "AllMusicSong/3", "AllMusicSong/4", "AllMusicSong/5", "AllMusicSong/12"},
         false},
        {"upnp:class = \"object.item.audioItem.musicTrack\" and upnp:artist = \"Zenith\"", {"AllMusicSong/5"}, false},
        {"dc:title = \"Red\" and @refID exists true", {"Song/3"}, true},
        {"upnp:class exists true and upnp:genre = \"Jazz\"", {"AllMusicSong/1", "AllMusicSong/2"}, false},
    };
    for (const auto& c : cases) {
        const Answer answer = Search("0", c.criteria);
        ASSERT_EQ(answer.rc, 0) << c.criteria;
        EXPECT_EQ(answer.Ids(), c.ids) << c.criteria;
        EXPECT_EQ(answer.totalMatches, std::to_string(c.ids.size())) << c.criteria;
        for (const DidlObject& song : answer.objects) {
            // The parent is "All Music" even for "Song/3", whereas the metadata of "Song/12" names
            // the song itself as parent.
            EXPECT_EQ(song.parentId, "4");
            EXPECT_EQ(song.refId, c.referred ? "AllMusicSong/" + song.id.substr(song.id.find('/') + 1) : "");
        }
    }
    // Six songs match, so a start of 4 leaves two, and the count of 5 is cut to them.
    EXPECT_EQ(Search("0", "upnp:class = \"object.item.audioItem.musicTrack\"", "4", "5").Ids(),
              (Ids{"AllMusicSong/5", "AllMusicSong/12"}));
}

// The music side of the union of containers: the photo containers add
// their folders beside these (and some of the containers they join fail,
// which is traced).
TEST_F(UPnPLists, TheUnionOfContainersPagesEachContributor) {
    // The window applies to each contributor, not to the joined list. With count 1 the six lists
    // give one object each, so 6 come back; with 10 none is cut, and 3 + 3 + 4 + 4 + 2 + 3 = 19
    // come back. The artists appear twice because the artist songs container lists them too.
    const struct {
        const char* count;
        Ids ids;
        const char* returned;
    } cases[] = {
        {"10",
         {"Playlist/Drive", "Playlist/Evening", "Playlist/Rock/Pop", "Artist/Aurora", "Artist/Nocturne",
          "Artist/Zenith",
          "Album/Dawn", "Album/Midnight", "Album/Night", "Album/Peak", "Genre/Blues", "Genre/Jazz", "Genre/Pop",
          "Genre/Rock", "Composer/Bach", "Composer/Haydn", "Artist/Aurora", "Artist/Nocturne", "Artist/Zenith"},
         "19"},
        {"1",
         {"Playlist/Drive", "Artist/Aurora", "Album/Dawn", "Genre/Blues", "Composer/Bach", "Artist/Aurora"},
         "6"},
    };
    for (const auto& c : cases) {
        ExpectAssertion expected("false");
        const Answer answer = Search("0", "upnp:class = \"object.container\"", "0", c.count);
        ASSERT_EQ(answer.rc, 0) << c.count;
        EXPECT_EQ(answer.Ids(), c.ids) << c.count;
        EXPECT_EQ(answer.numberReturned, c.returned) << c.count;
        EXPECT_EQ(answer.totalMatches, "19") << c.count;
        for (const DidlObject& object : answer.objects) {
            EXPECT_TRUE(object.container) << object.id;
            EXPECT_EQ(object.parentId, "Root") << object.id;
        }
        EXPECT_GE(expected.Seen(), 1u);  // "Music" joins and fails
    }
    // A class that holds "object.container" goes there too.
    ExpectAssertion expected("false");
    // With "contains" the album class reaches the union even from container 7: the total is 19,
    // where "=" with the same class lists the 4 albums.
    EXPECT_EQ(Search("7", "upnp:class contains \"object.container.album.musicAlbum\"", "0", "1").totalMatches, "19");
}

TEST_F(UPnPLists, TheUnionOfEntriesAsksEveryContainerBeforeIt) {
    HttpUPnPExtension& entries = Place(28);
    // The place number depends on the table's order, so the test stops here if another container
    // has come to stand at 28.
    ASSERT_EQ(entries.Class(), "upnp:class exists");
    const HttpRequestContext context{"127.0.0.1", 0, "127.0.0.1", 0};
    {
        ExpectAssertion expected("false");
        Action action("Search");
        action.Window("0", "1");
        ASSERT_EQ(entries.Search({*action, HttpRequest(), "0", context, "upnp:class exists true"}), 0);
        // The root, "All Music", "Song" and its five subclasses list every
        // song (6 each), the playlist, artist, album, genre and composer
        // lists and the artist containers their groups (3 + 13 + 3); each
        // gives one object.
        EXPECT_EQ(action.Out("TotalMatches"), "67");
        // Eight song lists give 8 x 6 = 48 and the group lists 19, together 67. At a count of 1,
        // those eight and the six group lists give one object each, which makes 14.
        EXPECT_EQ(action.Out("NumberReturned"), "14");
        EXPECT_GE(expected.Seen(), 1u);
    }
    for (const char* criteria : {"upnp:class exists false", "upnp:class exists", "*"}) {
        Action action("Search");
        action.Window("0", "0");
        // Criteria other than "exists true" are no failure: the call returns 0 with an empty but
        // readable document.
        ASSERT_EQ(entries.Search({*action, HttpRequest(), "0", context, criteria}), 0) << criteria;
        EXPECT_EQ(action.Out("TotalMatches"), "0") << criteria;
        EXPECT_TRUE(ReadDidl(action.Out("Result")).empty()) << criteria;
    }
    // Neither union is browsed.
    for (size_t place : {size_t(1), size_t(28), size_t(29)}) {
        Action action("Browse");
        action.Window("0", "0");
        EXPECT_EQ(Place(place).Browse({*action, HttpRequest(), "All Containers", context}), -1) << place;
        EXPECT_EQ(Place(place).BrowseMetaData({*action, HttpRequest(), "All Containers", context}), -1) << place;
    }
}

// With photos in the catalogue the photo containers join the union
// through the same table: its answer is exactly what each container whose
// class is a kind of "object.container" adds by itself, in the table's
// order, counted when it succeeds.
class UPnPUnionWithPhotos : public UPnPMusicTest {
protected:
    // Adds to the base fixture's music instead of replacing it, so the music side still gives its
    // 19 objects. Photos 200 and 201 go to "Summer", 202 to "Winter".
    clientcachetest::DeltaParts Catalogue() override {
        clientcachetest::DeltaParts parts = UPnPMusicTest::Catalogue();
        for (uint32_t id : {200u, 201u, 202u}) {
            XFile photo = clientcachetest::Photo(id);
            photo.displayPath = {"Pictures", id == 202u ? "Winter" : "Summer"};
            parts.files.push_back(photo);
        }
        return parts;
    }
};

TEST_F(UPnPUnionWithPhotos, TheUnionIsItsContributorsInTableOrder) {
    ExpectAssertion expected("");  // containers that join and fail may trace it
    const HttpRequestContext context{"127.0.0.1", 0, "127.0.0.1", 0};
    std::string objects;
    int returned = 0, total = 0;
    for (const auto& container : _device->Containers()) {
        if (container->Class().find("object.container") == std::string::npos)
            continue;
        Action window("Search");
        // Must be the same window as in the Search below, or the two would hold different objects.
        window.Window("0", "2");
        std::string didl;
        // Zeroed for each container, and added to the sums only when that container succeeds.
        int n = 0, t = 0;
        if (container->AddSearchDidl(
                didl, {*window, HttpRequest(), "Root", context, "upnp:class = \"object.container\""}, n, t) == 0) {
            returned += n;
            total += t;
        }
        // Added even after a failure: what a container wrote before it gave up is expected in the
        // union's bytes, though its counts are not.
        objects += didl;
    }
    const Answer answer = Search("0", "upnp:class = \"object.container\"", "0", "2");
    ASSERT_EQ(answer.rc, 0);
    EXPECT_EQ(answer.result, UpnpDidl::Header() + objects + UpnpDidl::Footer());
    EXPECT_EQ(answer.numberReturned, std::to_string(returned));
    EXPECT_EQ(answer.totalMatches, std::to_string(total));
    // A floor that keeps the comparison from passing with both sides empty.
    EXPECT_GE(total, 19);  // the music side's lists, whatever the photo side adds
}

}  // namespace
