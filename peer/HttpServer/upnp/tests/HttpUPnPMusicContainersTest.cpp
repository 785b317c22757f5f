// The friend's music as a client of the media-server device walks it: the
// root and "Music" folders, the artist, album, genre and composer lists,
// the songs of one of them, "All Music" and the song items, and the
// searches that reach them.

#include "ServiceProcess.h"
#include "TraceCapture.h"
#include "UPnPMusicFixture.h"
#include "UpnpTestSupport.h"

#include <gtest/gtest.h>
#include "TestTree.h"

namespace {

using namespace upnpservertest;
using Ids = std::vector<std::string>;

// Checks the music half of the device from single ids up to whole walks over HTTP. Most tests ask
// through Children, Metadata or Search and compare the parsed objects with a table; two compare
// raw bytes or printed lines, so that the wire form is fixed as well. The expectations rest on one
// catalogue of six songs, 1 to 5 and 12, and a change to it shifts counts in many tables. Tests
// that go over HTTP must start the device before they ask for its port.
class UPnPMusic : public UPnPMusicTest {};

// Six items in id order. Songs of one album share one art link: Blue and Green both end in
// 1073741825.jpg. AllMusicPage cuts this text at the item tags of songs 3 and 5, so those tags
// must keep their exact spelling.
const std::string kWholeAllMusic =
    "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">"
    "<item id=\"AllMusicSong/1\" parentID=\"4\" restricted=\"1\"><dc:title>Blue</dc:title><dc:creator>Nocturne"
    "</dc:creator><upnp:artist role=\"\">Nocturne</upnp:artist><upnp:genre>Jazz</upnp:genre><upnp:album>Night"
    "</upnp:album><upnp:originalTrackNumber>0</upnp:originalTrackNumber>"
    "<upnp:albumArtURI>http://127.0.0.1:0/AlbumArt/92094634/1073741825.jpg</upnp:albumArtURI>"
    "<upnp:class>object.item.audioItem.musicTrack</upnp:class>"
    "<res protocolInfo=\"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0\" size=\"4000001\" duration=\"0:03:00.000\" bitrate=\"16000\">http://127.0.0.1:10243/WMPNSSv4/92094634/1.mp3"
    "</res></item><item id=\"AllMusicSong/2\" parentID=\"4\" restricted=\"1\"><dc:title>Green</dc:title>"
    "<dc:creator>Nocturne</dc:creator><upnp:artist role=\"\">Nocturne</upnp:artist><upnp:genre>Jazz</upnp:genre>"
    "<upnp:album>Night</upnp:album><upnp:originalTrackNumber>0</upnp:originalTrackNumber>"
    "<upnp:albumArtURI>http://127.0.0.1:0/AlbumArt/92094634/1073741825.jpg</upnp:albumArtURI>"
    "<upnp:class>object.item.audioItem.musicTrack</upnp:class>"
    "<res protocolInfo=\"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0\" size=\"4000002\" duration=\"0:03:00.000\" bitrate=\"16000\">http://127.0.0.1:10243/WMPNSSv4/92094634/2.mp3"
    "</res></item><item id=\"AllMusicSong/3\" parentID=\"4\" restricted=\"1\"><dc:title>Red</dc:title>"
    "<dc:creator>Aurora</dc:creator><upnp:artist role=\"\">Aurora</upnp:artist><upnp:genre>Rock</upnp:genre>"
    "<upnp:album>Dawn</upnp:album><upnp:originalTrackNumber>0</upnp:originalTrackNumber>"
    "<upnp:albumArtURI>http://127.0.0.1:0/AlbumArt/92094634/1073741827.jpg</upnp:albumArtURI>"
    "<upnp:class>object.item.audioItem.musicTrack</upnp:class>"
    "<res protocolInfo=\"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0\" size=\"4000003\" duration=\"0:03:00.000\" bitrate=\"16000\">http://127.0.0.1:10243/WMPNSSv4/92094634/3.mp3"
    "</res></item><item id=\"AllMusicSong/4\" parentID=\"4\" restricted=\"1\"><dc:title>Amber</dc:title>"
    "<dc:creator>Aurora</dc:creator><upnp:artist role=\"\">Aurora</upnp:artist><upnp:genre>Rock</upnp:genre>"
    "<upnp:album>Dawn</upnp:album><upnp:originalTrackNumber>0</upnp:originalTrackNumber>"
    "<upnp:albumArtURI>http://127.0.0.1:0/AlbumArt/92094634/1073741827.jpg</upnp:albumArtURI>"
    "<upnp:class>object.item.audioItem.musicTrack</upnp:class>"
    "<res protocolInfo=\"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0\" size=\"4000004\" duration=\"0:03:00.000\" bitrate=\"16000\">http://127.0.0.1:10243/WMPNSSv4/92094634/4.mp3"
    "</res></item><item id=\"AllMusicSong/5\" parentID=\"4\" restricted=\"1\"><dc:title>Grey</dc:title>"
    "<dc:creator>Zenith</dc:creator><upnp:artist role=\"\">Zenith</upnp:artist><upnp:genre>Pop</upnp:genre>"
    "<upnp:album>Peak</upnp:album><upnp:originalTrackNumber>0</upnp:originalTrackNumber>"
    "<upnp:albumArtURI>http://127.0.0.1:0/AlbumArt/92094634/1073741829.jpg</upnp:albumArtURI>"
    "<upnp:class>object.item.audioItem.musicTrack</upnp:class>"
    "<res protocolInfo=\"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0\" size=\"4000005\" duration=\"0:03:00.000\" bitrate=\"16000\">http://127.0.0.1:10243/WMPNSSv4/92094634/5.mp3"
    "</res></item><item id=\"AllMusicSong/12\" parentID=\"4\" restricted=\"1\"><dc:title>Twelve</dc:title>"
    "<dc:creator>Nocturne</dc:creator><upnp:artist role=\"\">Nocturne</upnp:artist><upnp:genre>Blues</upnp:genre>"
    "<upnp:album>Midnight</upnp:album><upnp:originalTrackNumber>0</upnp:originalTrackNumber>"
    "<upnp:albumArtURI>http://127.0.0.1:0/AlbumArt/92094634/1073741836.jpg</upnp:albumArtURI>"
    "<upnp:class>object.item.audioItem.musicTrack</upnp:class>"
    "<res protocolInfo=\"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0\" size=\"4000012\" duration=\"0:03:00.000\" bitrate=\"16000\">http://127.0.0.1:10243/WMPNSSv4/92094634/12.mp3"
    "</res></item></DIDL-Lite>";
// A page of two from the third song: the same items, byte for byte, within
// the same document element.
std::string AllMusicPage() {
    // Where the first item begins, and so the length of the opening document element that the page
    // reuses.
    const size_t itemsAt = kWholeAllMusic.find("<item ");
    // Were this tag not found, substr below would throw std::out_of_range, as npos lies beyond the
    // string.
    const size_t from = kWholeAllMusic.find("<item id=\"AllMusicSong/3\"");
    // The end is exclusive: the cut stops before song 5 and so holds songs 3 and 4, the two that a
    // start of 2 and a count of 2 select.
    const size_t to = kWholeAllMusic.find("<item id=\"AllMusicSong/5\"");
    return kWholeAllMusic.substr(0, itemsAt) + kWholeAllMusic.substr(from, to - from) + "</DIDL-Lite>";
}

// "All Music" whole and a page of it, as the bytes players have always been
// sent (recorded before the listing was made faster): every song's item with
// its escaping, resources, album-art link and class.
TEST_F(UPnPMusic, AllMusicBytesStayTheSame) {
    const Answer whole = Children("4");
    const Answer page = Children("4", "2", "2");
    ASSERT_EQ(whole.rc, 0);
    ASSERT_EQ(page.rc, 0);
    // The raw text is compared, not the parsed objects, so a changed attribute order, escape or
    // element order fails here even if a parser would read the same songs.
    EXPECT_EQ(whole.result, kWholeAllMusic);
    EXPECT_EQ(page.result, AllMusicPage());
}

// A player paging through "All Music" is told the container's size with
// every page: the same while the songs stay as they were, and the new size
// once the friend has removed a song.
TEST_F(UPnPMusic, EveryPageTellsTheContainersSizeAsTheSongsChange) {
    EXPECT_EQ(Children("4", "0", "2").totalMatches, "6");
    EXPECT_EQ(Children("4", "2", "2").totalMatches, "6");
    // Moves the friend's catalogue one revision on and deletes song 5 between two pages of the
    // same listing.
    _cache->ReceiveXFileSetDelta(
        kMusicFriend, MakeDelta(kMusicFriend, kSignature, kRevision, kRevision + 1, clientcachetest::Deleting({5})));
    // Songs 1, 2, 3, 4 and 12 are left, so a start of 4 finds only the last. A size remembered
    // from the earlier pages would still say 6, and an old list would put song 5 in this page.
    const Answer after = Children("4", "4", "2");
    EXPECT_EQ(after.totalMatches, "5");
    EXPECT_EQ(after.Ids(), Ids{"AllMusicSong/12"});
}

// The rules for a window on a fixed folder: a count of 0 takes the rest, a negative one takes
// nothing, a start equal to the size gives an empty page, and a count past the end is clipped.
// From "1", a start of 4 and a count of 9 give just "13". The total is the folder's full size in
// each case.
TEST_F(UPnPMusic, TheFixedFoldersPageInMemory) {
    const struct {
        const char* id;
        const char* start;
        const char* count;
        Ids ids;
        const char* total;
    } cases[] = {
        {"0", "1", "1", {"3"}, "2"},
        {"0", "2", "0", {}, "2"},
        {"0", "0", "0", {"1", "3"}, "2"},
        {"0", "0", "-1", {}, "2"},
        {"1", "0", "2", {"7", "6"}, "5"},
        {"1", "0", "-3", {}, "5"},
        {"1", "3", "0", {"4", "13"}, "5"},
        {"1", "4", "9", {"13"}, "5"},
    };
    for (const auto& c : cases) {
        const Answer answer = Children(c.id, c.start, c.count);
        ASSERT_EQ(answer.rc, 0) << c.id << " " << c.start << "/" << c.count;
        EXPECT_EQ(answer.Ids(), c.ids) << c.id << " " << c.start << "/" << c.count;
        EXPECT_EQ(answer.numberReturned, std::to_string(c.ids.size()));
        EXPECT_EQ(answer.totalMatches, c.total);
    }

    // The views count what each holds.
    const Answer views = Children("1");
    // In listing order, which is fixed and not alphabetical. Composers is missing although its
    // metadata names "1" as parent: it can be asked for as "108" but is not among the five views.
    const struct {
        const char* title;
        int childCount;
    } expected[] = {{"Albums", 4}, {"Artists", 3}, {"Genres", 4}, {"All Music", 6}, {"All Playlists", 3}};
    // Stops the test before the loop, which uses the same index for the answer and for the table
    // of five.
    ASSERT_EQ(views.objects.size(), 5u);
    for (size_t i = 0; i < views.objects.size(); ++i) {
        EXPECT_EQ(views.objects[i].title, expected[i].title);
        EXPECT_EQ(views.objects[i].childCount, expected[i].childCount) << expected[i].title;
        EXPECT_EQ(views.objects[i].parentId, "1");
        // The listing calls every view searchable, yet the metadata of Artists and Genres says 0;
        // the two answers differ and both are pinned.
        EXPECT_EQ(views.objects[i].searchable, 1);
        EXPECT_EQ(views.objects[i].upnpClass, "object.container");
    }
    const Answer root = Children("0");
    EXPECT_EQ(root.objects.at(0).title, "Music");
    EXPECT_EQ(root.objects.at(0).childCount, 5);
    EXPECT_EQ(root.objects.at(1).title, "Pictures");
    EXPECT_EQ(root.objects.at(1).childCount, 3);
}

TEST_F(UPnPMusic, MetadataNamesEachObjectsParentAndCounts) {
    const struct {
        const char* asked;
        bool container;
        const char* id;
        // In metadata a group's parent is the list's number, such as "6", while the group lists
        // give the title, "Artists". The parent of a song comes from its own tags: song 12 belongs
        // to "Artist/Nocturne", "Album/Midnight" or "Genre/Blues" according to the prefix asked
        // with. "Song/12" is its own parent.
        const char* parent;
        const char* title;
        // The item rows hold -1 here and in searchable, as items carry neither attribute.
        // "Artist/Nobody" is a container with 0 children, not an error.
        int childCount;
        int searchable;
        const char* upnpClass;
    } cases[] = {
        {"0", true, "0", "-1", "Root", 2, 1, "object.container"},
        {"1", true, "1", "0", "Music", 5, 1, "object.container"},
        {"4", true, "4", "1", "All Music", 6, 1, "object.container"},
        {"6", true, "6", "1", "Artists", 3, 0, "object.container"},
        {"7", true, "7", "1", "Albums", 4, 1, "object.container"},
        {"5", true, "5", "1", "Genres", 4, 0, "object.container"},
        {"108", true, "108", "1", "Composers", 2, 0, "object.container"},
        {"Artist/Nocturne", true, "Artist/Nocturne", "6", "Nocturne", 3, 1, "object.container.person.musicArtist"},
        {"Artist/Nobody", true, "Artist/Nobody", "6", "Nobody", 0, 1, "object.container.person.musicArtist"},
        {"Album/Night", true, "Album/Night", "7", "Night", 2, 1, "object.container.album.musicAlbum"},
        {"Genre/Rock", true, "Genre/Rock", "5", "Rock", 2, 1, "object.container.genre.musicGenre"},
        {"Song/12", false, "Song/12", "Song/12", "Twelve", -1, -1, "object.item.audioItem.musicTrack"},
        {"AllMusicSong/12", false, "AllMusicSong/12", "4", "Twelve", -1, -1, "object.item.audioItem.musicTrack"},
        {"ArtistSong/12", false, "ArtistSong/12", "Artist/Nocturne", "Twelve", -1, -1,
         "object.item.audioItem.musicTrack"},
        {"AlbumSong/12", false, "AlbumSong/12", "Album/Midnight", "Twelve", -1, -1,
         "object.item.audioItem.musicTrack"},
        {"GenreSong/12", false, "GenreSong/12", "Genre/Blues", "Twelve", -1, -1,
         "object.item.audioItem.musicTrack"},
    };
    for (const auto& c : cases) {
        const Answer answer = Metadata(c.asked);
        ASSERT_EQ(answer.rc, 0) << c.asked;
        EXPECT_EQ(answer.numberReturned, "1") << c.asked;
        EXPECT_EQ(answer.totalMatches, "1") << c.asked;
        ASSERT_EQ(answer.objects.size(), 1u) << c.asked;
        const DidlObject& object = answer.objects.front();
        EXPECT_EQ(object.container, c.container) << c.asked;
        EXPECT_EQ(object.id, c.id) << c.asked;
        EXPECT_EQ(object.parentId, c.parent) << c.asked;
        EXPECT_EQ(object.title, c.title) << c.asked;
        EXPECT_EQ(object.childCount, c.childCount) << c.asked;
        EXPECT_EQ(object.searchable, c.searchable) << c.asked;
        EXPECT_EQ(object.upnpClass, c.upnpClass) << c.asked;
        // Metadata never refers to "All Music" in these cases, not even for "ArtistSong/12",
        // though the same song carries a refID when it is listed under its artist.
        EXPECT_EQ(object.refId, "") << c.asked;
    }

    // The root tells what may be searched; an album names its artist.
    EXPECT_NE(Metadata("0").result.find(
                  "<upnp:searchClass includeDerived=\"1\">object.item.audioItem</upnp:searchClass>"
                  "<upnp:searchClass includeDerived=\"1\">object.item.imageItem</upnp:searchClass>"),
              std::string::npos);
    // Both songs of Dawn are by Aurora, so the album names her as artist and as creator.
    const std::string album = Metadata("Album/Dawn").result;
    EXPECT_NE(album.find("<upnp:artist role=\"\">Aurora</upnp:artist>"), std::string::npos) << album;
    EXPECT_NE(album.find("<dc:creator>Aurora</dc:creator>"), std::string::npos);
    EXPECT_NE(album.find("<upnp:album>Dawn</upnp:album>"), std::string::npos);
}

// Three ways to name nothing: a well-formed number that is not held, a part that is missing or no
// number, and a number too large or too small. 4294967308 is 2^32 + 12 and -4294967284 is -2^32 +
// 12, so both would pass as song 12 if only the low 32 bits were kept. "12x" must not be read as
// 12 either.
TEST_F(UPnPMusic, IdsThatNameNothingHeldAreNoSuchObject) {
    for (const char* id : {"AlbumSong/999999", "GenreSong/999999", "ArtistSong/999999", "AllMusicSong/999999",
                           "Song/999999", "Song/x", "AlbumSong/", "Album/Nobody", "Album",
                           // Numbers that a cut to 32 bits would turn into song 12.
                           "Song/4294967308", "AllMusicSong/4294967308", "Song/-4294967284", "Song/12x"}) {
        const Answer answer = Metadata(id);
        EXPECT_EQ(answer.rc, -1) << id;
        EXPECT_EQ(answer.error, 701) << id;
        EXPECT_TRUE(answer.result.empty()) << id;
    }
    // An artist or genre nobody holds is an empty list of its own name.
    for (const char* id : {"Artist/Nobody", "Genre/None", "Album/Nobody"}) {
        // "Album/Nobody" shows the difference between the two requests: its metadata is error 701,
        // but its children are an empty list with rc 0.
        const Answer answer = Children(id);
        ASSERT_EQ(answer.rc, 0) << id;
        EXPECT_EQ(answer.totalMatches, "0") << id;
        EXPECT_TRUE(answer.objects.empty()) << id;
    }
    // No container answers a composer's id.
    const Answer composer = Children("Composer/Bach");
    // The composer list itself hands out this id, yet browsing it gives 800, not the 701 of an id
    // that names nothing held.
    EXPECT_EQ(composer.rc, -1);
    EXPECT_EQ(composer.error, 800);
}

// Groups come sorted by name, and the total is the whole number of groups whatever the window. A
// list may answer to more than one id: "6" and "100" both give the artists, "108" and "Composers"
// the composers. The composer counts add up to 3 of the six songs, so the other songs form no
// group of their own.
TEST_F(UPnPMusic, GroupListsAreContainersOfTheirGroupsPagedInTheQuery) {
    const struct {
        const char* id;
        const char* start;
        const char* count;
        Ids ids;
        // Entry i is the number of songs in group i, in the same order as ids.
        std::vector<int> counts;
        const char* parent;
        const char* total;
    } cases[] = {
        {"6", "0", "0", {"Artist/Aurora", "Artist/Nocturne", "Artist/Zenith"}, {2, 3, 1}, "Artists", "3"},
        {"100", "2", "0", {"Artist/Zenith"}, {1}, "Artists", "3"},
        {"7", "1", "2", {"Album/Midnight", "Album/Night"}, {1, 2}, "Albums", "4"},
        {"5", "0", "0", {"Genre/Blues", "Genre/Jazz", "Genre/Pop", "Genre/Rock"}, {1, 2, 1, 2}, "Genres", "4"},
        {"108", "0", "0", {"Composer/Bach", "Composer/Haydn"}, {2, 1}, "Composers", "2"},
        {"Composers", "0", "1", {"Composer/Bach"}, {2}, "Composers", "2"},
    };
    for (const auto& c : cases) {
        const Answer answer = Children(c.id, c.start, c.count);
        ASSERT_EQ(answer.rc, 0) << c.id;
        EXPECT_EQ(answer.Ids(), c.ids) << c.id;
        EXPECT_EQ(answer.totalMatches, c.total) << c.id;
        EXPECT_EQ(answer.numberReturned, std::to_string(c.ids.size())) << c.id;
        // A wrong number of ids is only recorded above and does not end the test, so the second
        // bound keeps the index inside counts.
        for (size_t i = 0; i < answer.objects.size() && i < c.counts.size(); ++i) {
            EXPECT_EQ(answer.objects[i].childCount, c.counts[i]) << answer.objects[i].id;
            EXPECT_EQ(answer.objects[i].parentId, c.parent) << answer.objects[i].id;
            EXPECT_EQ(answer.objects[i].searchable, 1) << answer.objects[i].id;
            EXPECT_TRUE(answer.objects[i].container);
        }
    }
}

// The id prefix tells which kind of group a song was listed under, while refID leads back to the
// same file in "All Music". The paged case depends on the sort: by title Dawn is Amber (4), then
// Red (3), so the second place is song 3; in id order it would be song 4.
TEST_F(UPnPMusic, TheSongsOfOneGroupReferToAllMusic) {
    const struct {
        const char* id;
        const char* start;
        const char* count;
        Ids ids;
        const char* total;
    } cases[] = {
        {"Artist/Nocturne", "0", "0", {"ArtistSong/1", "ArtistSong/2", "ArtistSong/12"}, "3"},
        {"Album/Dawn", "1", "1", {"AlbumSong/3"}, "2"},  // Amber, then Red
        {"Genre/Jazz", "0", "5", {"GenreSong/1", "GenreSong/2"}, "2"},
    };
    for (const auto& c : cases) {
        const Answer answer = Children(c.id, c.start, c.count, "+dc:title");
        ASSERT_EQ(answer.rc, 0) << c.id;
        EXPECT_EQ(answer.Ids(), c.ids) << c.id;
        EXPECT_EQ(answer.totalMatches, c.total) << c.id;
        for (const DidlObject& song : answer.objects) {
            EXPECT_EQ(song.parentId, c.id);
            // The number starts after the first slash, as these ids have no name in between:
            // "ArtistSong/12" gives "AllMusicSong/12".
            EXPECT_EQ(song.refId, "AllMusicSong/" + song.id.substr(song.id.find('/') + 1));
            EXPECT_FALSE(song.container);
        }
    }
    // The children of "All Music" and of a song item are every song.
    for (const char* id : {"4", "Song/12", "AlbumSong/3"}) {
        // Asking a song for its children is not an error: the answer is the same six songs as for
        // "4", with that parent and that prefix whatever id was asked.
        const Answer answer = Children(id, "0", "0", "-dc:title");
        ASSERT_EQ(answer.rc, 0) << id;
        EXPECT_EQ(answer.totalMatches, "6") << id;
        ASSERT_EQ(answer.objects.size(), 6u) << id;
        for (const DidlObject& song : answer.objects) {
            EXPECT_EQ(song.parentId, "4");
            // rfind with position 0 can match only at the start, which makes this a test of the
            // prefix.
            EXPECT_EQ(song.id.rfind("AllMusicSong/", 0), 0u) << song.id;
        }
    }
    // From Z to A the titles run Twelve, Red, Grey, Green, Blue, Amber, so the first two are songs
    // 12 and 3. The sort must come before the window, or the page would hold songs 2 and 1.
    EXPECT_EQ(Children("4", "0", "2", "-dc:title").Ids(), (Ids{"AllMusicSong/12", "AllMusicSong/3"}));
}

// The criteria decide which container answers, and the id only narrows it in some cases.
// "Artist/Nocturne" with "*" gives all six songs, but with the audio class just the three by
// Nocturne. Quotes around a name in the id are accepted, as in the case of Rock. A class with
// "artist.musicArtist" in it leads to the composers, not to the artists.
TEST_F(UPnPMusic, SearchesReachTheListOrTheSongsTheyName) {
    const std::string audio = "upnp:class derivedfrom \"object.item.audioItem\"";
    const struct {
        const char* container;
        std::string criteria;
        Ids ids;
        const char* total;
        // Songs found through an artist or genre have "4" as parent, and those of a playlist keep
        // the playlist. Groups found from "0" have "Root". The last case leaves this empty because
        // no object comes back to compare.
        const char* parent;
    } cases[] = {
        {"Artist/Nocturne", "*",
         {"AllMusicSong/1", "AllMusicSong/2", "AllMusicSong/3", "AllMusicSong/4", "AllMusicSong/5", "AllMusicSong/12"},
         "6", "4"},
        {"Artist/Nocturne", audio + " and @refID exists false", {"AllMusicSong/1", "AllMusicSong/2", "AllMusicSong/12"},
         "3", "4"},
        {"Genre/\"Rock\"", audio, {"AllMusicSong/3", "AllMusicSong/4"}, "2", "4"},
        {"Playlist/Drive", audio, {"PlaylistSong/Drive/3", "PlaylistSong/Drive/1"}, "2", "Playlist/Drive"},
        {"Playlist/All", audio,
         {"PlaylistSong/All/1", "PlaylistSong/All/2", "PlaylistSong/All/3", "PlaylistSong/All/4",
          "PlaylistSong/All/5", "PlaylistSong/All/12"},
         "6", "Playlist/All"},
        {"0", "upnp:class = \"object.container.person.musicArtist\" and upnp:artist = \"Aurora\"",
         {"Artist/Aurora"}, "1", "Root"},
        {"7", "upnp:class = \"object.container.album.musicAlbum\"",
         {"Album/Dawn", "Album/Midnight", "Album/Night", "Album/Peak"}, "4", "Albums"},
        {"0", "upnp:class = \"object.container.genre.musicGenre\" and upnp:genre = \"Rock\"", {"Genre/Rock"}, "1",
         "Root"},
        {"0", "upnp:class = \"object.container.artist.musicArtist\" and upnp:artist = \"Aurora\"",
         {"Composer/Bach", "Composer/Haydn"}, "2", "Root"},
        {"0", "upnp:class = \"object.item.ArtistSong\" and upnp:album = \"Night\"",
         {"AllMusicSong/1", "AllMusicSong/2"}, "2", "4"},
        {"0", "upnp:class = \"object.item.GenreSong\" and @refID exists true", {}, "0", ""},
    };
    for (const auto& c : cases) {
        const Answer answer = Search(c.container, c.criteria);
        ASSERT_EQ(answer.rc, 0) << c.criteria;
        EXPECT_EQ(answer.Ids(), c.ids) << c.container << " " << c.criteria;
        EXPECT_EQ(answer.totalMatches, c.total) << c.criteria;
        EXPECT_EQ(answer.numberReturned, std::to_string(c.ids.size())) << c.criteria;
        for (const DidlObject& object : answer.objects)
            EXPECT_EQ(object.parentId, c.parent) << object.id;
    }

    // "All Music" refers to the songs when the criteria ask for references
    // after their start; a playlist's songs always do.
    const Answer referred = Search("4", audio + " and @refID exists true", "0", "1");
    ASSERT_EQ(referred.objects.size(), 1u);
    EXPECT_EQ(referred.objects[0].refId, "AllMusicSong/1");
    EXPECT_EQ(referred.totalMatches, "6");
    // The same two terms in the other order: the songs are still found, but without a refID.
    const Answer atStart = Search("4", "@refID exists true and " + audio, "0", "1");
    ASSERT_EQ(atStart.objects.size(), 1u);
    EXPECT_EQ(atStart.objects[0].refId, "");
    EXPECT_EQ(Search("Playlist/Drive", audio).objects.at(0).refId, "AllMusicSong/3");
}

// The total follows the criteria, not the size of the list: with one genre named it is 1, not 4.
// Without a name the window takes places 1 and 2 of the four, and the total is 4 again. The search
// works although the metadata of "5" says it is not searchable.
TEST_F(UPnPMusic, AGenreSearchCountsTheGenresItLists) {
    const Answer one = Search("5", "upnp:class = \"object.container.genre.musicGenre\" and upnp:genre = \"Jazz\"");
    ASSERT_EQ(one.rc, 0);
    EXPECT_EQ(one.Ids(), Ids{"Genre/Jazz"});
    EXPECT_EQ(one.totalMatches, "1");
    const Answer page = Search("5", "upnp:class = \"object.container.genre.musicGenre\"", "1", "2");
    EXPECT_EQ(page.Ids(), (Ids{"Genre/Jazz", "Genre/Pop"}));
    EXPECT_EQ(page.totalMatches, "4");
}

// Covers both ways a refusal shows: through the device, where the client gets 800, and as the -1
// that a union receives from a contributor.
TEST_F(UPnPMusic, ContainersThatDoNotSearchFailTheAction) {
    {
        // The album-songs container answers no search.
        ExpectAssertion expected("false");
        // The class in the criteria picks the container that refuses, as the search itself is made
        // from the root.
        const Answer album = Search("0", "upnp:class = \"object.item.Album\"");
        EXPECT_EQ(album.rc, -1);
        EXPECT_EQ(album.error, 800);
        EXPECT_EQ(expected.Seen(), 1u);
    }
    // Has to exist before the search, since the trace line is written while the search runs.
    TraceCapture capture;
    const Answer genre = Search("Genre/Rock", "upnp:class = \"object.item.Genre\"");
    EXPECT_EQ(genre.rc, -1);
    EXPECT_EQ(genre.error, 800);
    EXPECT_TRUE(capture.Contains("Genre Song Container Search Genre/Rock"));
    // Nor do "Music" and the genre songs add to a union.
    std::string didl;
    int returned = 7, total = 7;
    Action action("Search");
    action.Window("0", "0");
    // Asked directly because the refusal is hidden in a union, which succeeds with what the others
    // add. A container that refuses must leave the text empty, or its scraps would end up in the
    // joined document.
    EXPECT_EQ(Place(26).AddSearchDidl(didl, {*action, HttpRequest(), "0", (*action).Context(), "*"}, returned, total),
              -1);
    EXPECT_TRUE(didl.empty());
}

// This container holds songs when browsed, but gives a union its artists. That is why the artists
// appear twice in TheUnionOfContainersPagesEachContributor.
TEST_F(UPnPMusic, TheArtistSongsContainerListsArtistsForTheUnion) {
    std::string didl;
    // Neither -1 is a possible count, so the values checked below must have been written by the
    // call.
    int returned = -1, total = -1;
    Action action("Search");
    action.Window("1", "1");
    HttpUPnPExtension& artistSongs = Place(25);
    ASSERT_EQ(artistSongs.Name(), "Artist");
    // The class "x" matches no artist, yet the total is all three: the criteria do not filter
    // here. The window does, and place 1 of Aurora, Nocturne, Zenith is Nocturne.
    ASSERT_EQ(artistSongs.AddSearchDidl(
                  didl, {*action, HttpRequest(), "All Containers", (*action).Context(), "upnp:class = \"x\""},
                  returned, total),
              0);
    EXPECT_EQ(returned, 1);
    EXPECT_EQ(total, 3);
    const std::vector<DidlObject> objects = ReadDidl(didl);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].id, "Artist/Nocturne");
    // The id handed in becomes the parent, which is how objects from different containers get the
    // same one in a union.
    EXPECT_EQ(objects[0].parentId, "All Containers");
    EXPECT_NE(didl.find("<upnp:artist role=\"\">Nocturne</upnp:artist>"), std::string::npos);
    EXPECT_NE(didl.find("<upnp:genre>"), std::string::npos);
}

// The ids range from fixed folders to a group and a song, and each of them can be listed with a
// proper window, so the refusal is due to the "x" alone. No part of a document may be left in
// Result.
TEST_F(UPnPMusic, AWindowThatIsNotNumbersIsRefusedBeforeAnyQuery) {
    for (const char* id : {"0", "1", "4", "6", "Artist/Nocturne", "Song/12"}) {
        Action action("Browse");
        action.In("ObjectID", id).In("BrowseFlag", "BrowseDirectChildren").Window("x", "1");
        EXPECT_EQ(_device->OnBrowseDirectChildren(*action), -1) << id;
        EXPECT_EQ((*action).ErrorCode(), 800) << id;
        EXPECT_EQ(action.Out("Result"), "") << id;
    }
}

// A player's walk over HTTP, read by GUPnP-AV: the root, "Music", the
// albums, the first album and its first song, then the metadata of song
// items and of the lists. (A negative window reaches the containers only
// from code: see TheFixedFoldersPageInMemory.)
TEST_F(UPnPMusic, AGupnpAvWalkReadsTheMusicTree) {
    ASSERT_EQ(_device->Start(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(_device->GetPort()) + "/ContentDirectory/control";
    // The script and the control URL come first; each further argument is one request, written as
    // id, flag, start and count.
    std::vector<std::string> argv = {"/usr/bin/python3", SourceTreePath(UPNP_TEST_SCRIPTS) + "/media_server_walk.py", url};
    // "@container" and "@item" stand for the first container and the first item of the answer
    // before, so those requests depend on their place in this list: after the albums they become
    // "Album/Dawn" and then "AlbumSong/3".
    for (const char* request :
         {"0,BrowseDirectChildren,1,1", "1,BrowseDirectChildren,0,2", "1,BrowseDirectChildren,0,-1",
          "7,BrowseDirectChildren,0,0", "@container,BrowseDirectChildren,0,0", "@item,BrowseMetadata,0,0",
          "Song/12,BrowseMetadata,0,0", "AllMusicSong/12,BrowseMetadata,0,0", "6,BrowseMetadata,0,0",
          "5,BrowseMetadata,0,0", "108,BrowseMetadata,0,0", "7,BrowseMetadata,0,0",
          "AlbumSong/999999,BrowseMetadata,0,0", "GenreSong/999999,BrowseMetadata,0,0"})
        argv.push_back(request);
    std::string output;
    // Refused requests do not make the script fail: it prints them as "error" lines and goes on,
    // so an exit status of 0 says nothing about the answers.
    ASSERT_EQ(RunProgram(argv, "", &output), 0) << output;
    const char* const track = "class=object.item.audioItem.musicTrack";
    const std::string album = "class=object.container.album.musicAlbum title=";
    // One block for each of the fourteen requests, in the order of argv. Dawn is asked for with no
    // sort and gives 3 before 4, unlike the title order elsewhere. Artists has searchable=1 when
    // listed but 0 in its own metadata, as in the tests without HTTP.
    const std::string expected =
        "browse 0 BrowseDirectChildren returned=1 total=2\n"
        "container 3 0 class=object.container title=Pictures children=3 searchable=1\n"
        "browse 1 BrowseDirectChildren returned=2 total=5\n"
        "container 7 1 class=object.container title=Albums children=4 searchable=1\n"
        "container 6 1 class=object.container title=Artists children=3 searchable=1\n"
        "error 600\n"  // RequestedCount is unsigned on the wire: the device host refuses -1
        "browse 7 BrowseDirectChildren returned=4 total=4\n"
        "container Album/Dawn Albums " + album + "Dawn children=2 searchable=1\n"
        "container Album/Midnight Albums " + album + "Midnight children=1 searchable=1\n"
        "container Album/Night Albums " + album + "Night children=2 searchable=1\n"
        "container Album/Peak Albums " + album + "Peak children=1 searchable=1\n"
        "browse Album/Dawn BrowseDirectChildren returned=2 total=2\n"
        "item AlbumSong/3 Album/Dawn refID=AllMusicSong/3 " + track + " title=Red album=Dawn\n"
        "item AlbumSong/4 Album/Dawn refID=AllMusicSong/4 " + track + " title=Amber album=Dawn\n"
        "browse AlbumSong/3 BrowseMetadata returned=1 total=1\n"
        "item AlbumSong/3 Album/Dawn refID=- " + track + " title=Red album=Dawn\n"
        "browse Song/12 BrowseMetadata returned=1 total=1\n"
        "item Song/12 Song/12 refID=- " + track + " title=Twelve album=Midnight\n"
        "browse AllMusicSong/12 BrowseMetadata returned=1 total=1\n"
        "item AllMusicSong/12 4 refID=- " + track + " title=Twelve album=Midnight\n"
        "browse 6 BrowseMetadata returned=1 total=1\n"
        "container 6 1 class=object.container title=Artists children=3 searchable=0\n"
        "browse 5 BrowseMetadata returned=1 total=1\n"
        "container 5 1 class=object.container title=Genres children=4 searchable=0\n"
        "browse 108 BrowseMetadata returned=1 total=1\n"
        "container 108 1 class=object.container title=Composers children=2 searchable=0\n"
        "browse 7 BrowseMetadata returned=1 total=1\n"
        "container 7 1 class=object.container title=Albums children=4 searchable=1\n"
        "error 701\n"
        "error 701\n";
    EXPECT_EQ(output, expected);
}

// Tags hold whatever their writers put there: control characters (BEL,
// 0x01, 0x1F), bytes that are no UTF-8, markup characters. A player reading
// the whole Browse answer over HTTP must still list every song.
class UPnPHostileTags : public UPnPMusicTest {
protected:
    // Starts from empty parts, so these five tunes replace the base fixture's songs instead of
    // joining them.
    clientcachetest::DeltaParts Catalogue() override {
        clientcachetest::DeltaParts parts;
        // Each tune breaks a different rule of text in XML: control characters, a lone Latin-1
        // byte, a sequence cut short, bytes that never occur in UTF-8, an encoded surrogate, an
        // overlong form and a bare "]]>". The fifth is valid UTF-8 and must come through
        // unchanged. In a literal, a hex escape swallows every hex digit after it, so a space,
        // another escape or the end has to follow.
        parts.files = {
            Tune(1, "Bell\x07 Song", "Ring\x01", "Album\x1F", "Rock", ""),
            Tune(2, "Caf\xE9 Latin-1", "Half \xC3", "\xFF\xFE", "Jazz", "\xED\xA0\x80"),
            Tune(3, "<b>&amp;</b> \"quoted\" 'single'", "A & B", "]]>", "Pop", "\x7F"),
            Tune(4, "Tab\tLine\nReturn\r", "Esc\x1B", "Over\xC0\xAF", "Folk", ""),
            Tune(5, "Plain \xE2\x82\xAC \xF0\x9F\x8E\xB5", "Artist", "Album", "Blues", ""),
        };
        return parts;
    }
};

TEST_F(UPnPHostileTags, AGupnpPlayerReadsEverySongOfTheBrowseAnswer) {
    ASSERT_EQ(_device->Start(), 0);
    // A count of 0 asks for the whole list, so that one bad tag would spoil the answer for all
    // five songs.
    const std::string browse = "<ObjectID>4</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag>"
                               "<Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount>"
                               "<SortCriteria></SortCriteria>";
    // Used in the SOAPACTION header and in the envelope, which have to name the same service.
    const std::string type = "urn:schemas-upnp-org:service:ContentDirectory:1";
    std::string answer;
    // curl exits with 0 even on an HTTP error status, as it is not told to fail on one, so the
    // answer's content is checked next.
    ASSERT_EQ(RunProgram({"curl", "-s", "--max-time", "60", "-X", "POST", "-H", "Content-Type: text/xml; charset=\"utf-8\"",
                          "-H", "SOAPACTION: \"" + type + "#Browse\"", "--data-binary",
                          upnptest::Envelope(type, "Browse", browse),
                          "http://127.0.0.1:" + std::to_string(_device->GetPort()) + "/ContentDirectory/control"},
                         "", &answer),
              0);
    // Stops here if the answer is no listing of five, before the reader is run on it; the answer
    // is printed with the failure.
    ASSERT_NE(answer.find("<TotalMatches>5</TotalMatches>"), std::string::npos) << answer;
    std::string lines;
    ASSERT_EQ(RunProgram({"/usr/bin/python3", SourceTreePath(UPNP_HOST_TEST_SCRIPTS) + "/didl_read.py", "--soap"}, answer,
                         &lines),
              0)
        << lines << "\n" << answer;
    // U+FFFD, the replacement character, in UTF-8. Each character that XML or UTF-8 does not allow
    // is expected as one of these in the titles below.
    const std::string R = "\xEF\xBF\xBD";
    // Markup must come back as it was tagged, so "&amp;" stays five characters and is not turned
    // into "&". Tab and line feed survive. The fourth title stops before its carriage return, so
    // the search leaves open what becomes of that.
    const std::vector<std::string> titles = {"title=Bell" + R + " Song", "title=Caf" + R + " Latin-1",
                                             "title=<b>&amp;</b> \"quoted\" 'single'", "title=Tab\tLine\nReturn",
                                             "title=Plain \xE2\x82\xAC \xF0\x9F\x8E\xB5"};
    for (const std::string& title : titles)
        EXPECT_NE(lines.find(title), std::string::npos) << title << "\n" << lines;
    // Counted by the marker and not by lines, because the title with a line feed spreads over two.
    size_t items = 0;
    for (size_t at = lines.find("item AllMusicSong/"); at != std::string::npos; at = lines.find("item AllMusicSong/", at + 1))
        ++items;
    EXPECT_EQ(items, 5u) << lines;
}

}  // namespace
