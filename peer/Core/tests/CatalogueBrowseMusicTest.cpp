// Browsing a friend's music by artist, album, genre and composer: what
// groups together, what counts, page windows and the player's profile.

#include "ClientCacheDeltaSupport.h"
#include "ClientCacheTestSupport.h"

#include <algorithm>
#include <set>

namespace {

using namespace clientcachetest;

// Built positionally, so a row reads id, artist, album, genre, composer. An empty string leaves
// the song without that name, and the groups of that kind then pass it over.
struct Tags {
    uint32_t id;
    const char* artist;
    const char* album;
    const char* genre;
    const char* composer;
};

// Starts from the stock Song() and overwrites only its four names. The default of 128 kbit/s keeps
// a song playable for the built-in profile; a caller passes a higher rate to push it out.
XFile Tagged(const Tags& tags, uint16_t bitRate = 128) {
    XFile file = Song(tags.id, FILETYPE_MP3, bitRate);
    file.music->artist = tags.artist;
    file.music->album = tags.album;
    file.music->genre = tags.genre;
    file.music->composer = tags.composer;
    return file;
}

// bob at revision 7: songs 1 to 6 at 5; 7 too but at 192 kbit/s, above the
// built-in profile's threshold; 8 at 5 and deleted at 6; 9 added at 7.
// carol shares photos only; dave has 35 albums by 35 artists.
class MusicBrowse : public ClientCacheTest {
protected:
    void SetUp() override {
        StartConfig();
        Open();
        Merge({Listed("bob", "Den", 3), Listed("carol", "Loft", 3), Listed("dave", "Barn", 3)});
        std::vector<XFile> songs;
        // Songs 1 to 3 spell one artist three ways, and 1 and 2 differ in album, genre and
        // composer only by letter case. Songs 4 and 6 share an album across two artists. Song 8 is
        // sent here so that the next delta has something to delete.
        for (const Tags& tags : {Tags{1, "The Beatles", "Abbey Road", "Rock", "Lennon"},
                                 Tags{2, "Beatles, The", "abbey road", "rock", "lennon"},
                                 Tags{3, "beatles", "Help", "Pop", ""},
                                 Tags{4, "Miles Davis", "Kind of Blue", "Jazz", "Davis"},
                                 Tags{5, "", "", "", ""},
                                 Tags{6, "O'Brien", "Kind of Blue", "jazz", ""},
                                 Tags{8, "Gone", "Gone Album", "Gone Genre", "Gone Composer"}})
            songs.push_back(Tagged(tags));
        songs.push_back(Tagged({7, "Loud", "Loud Album", "Loud Genre", "Loud Composer"}, 192));
        // The deltas form a chain, 0 to 5, 5 to 6, 6 to 7: each starts at the revision where the
        // previous one ended. A new step must continue from 7.
        Send(MakeDelta(bob, 77, 0, 5, Adding(songs)));
        Send(MakeDelta(bob, 77, 5, 6, Deleting({8})));
        Send(MakeDelta(bob, 77, 6, 7, Adding({Tagged({9, "Later", "Later Album", "Later Genre", "Later C"})})));
        Send(MakeDelta(carol, 77, 0, 5, Adding({Photo(20)})));
        std::vector<XFile> many;
        // The numbers are padded to two digits so that text order equals number order. Without the
        // padding "Artist 10" would sort before "Artist 2", and the page that starts at row 20
        // would not begin with number 20.
        for (uint32_t n = 0; n < 35; ++n) {
            const std::string number = (n < 10 ? "0" : "") + std::to_string(n);
            // Tags holds bare pointers, so the names built from number are assigned to the file's
            // own fields instead of being passed through it.
            XFile file = Tagged({100 + n, "", "", "", ""});
            file.music->artist = "Artist " + number;
            file.music->album = "Album " + number;
            file.music->genre = "Genre " + number;
            file.music->composer = "Composer " + number;
            many.push_back(file);
        }
        Send(MakeDelta(dave, 77, 0, 5, Adding(many)));
    }
    // The peer is copied out before the move. The order in which arguments are evaluated is not
    // fixed, so delta->server in the call itself could be read after delta had been emptied.
    void Send(std::unique_ptr<XFileSetDelta> delta) {
        const Peer server = delta->server;
        _cache->ReceiveXFileSetDelta(server, std::move(delta));
    }
    // Gives one "name:count/albumCount;" per row in listing order, such as "Miles Davis:1/1;".
    // Composer listings use the same row type with the composer's name in artist, so they are read
    // with album set to false.
    static std::string Rows(const std::vector<AlbumArtistCount>& rows, bool album) {
        std::string text;
        for (const AlbumArtistCount& row : rows)
            text += (album ? row.album : row.artist) + ":" + std::to_string(row.count) + "/" +
                    std::to_string(row.albumCount) + ";";
        return text;
    }
    static std::string Rows(const std::vector<GenreCount>& rows) {
        std::string text;
        for (const GenreCount& row : rows)
            text += row.genre + ":" + std::to_string(row.count) + ";";
        return text;
    }
    const Peer bob{"bob", "Den"};
    const Peer carol{"carol", "Loft"};
    const Peer dave{"dave", "Barn"};
    // These ids are member initialisers and run before SetUp opens the cache, so Id() has to work
    // without an open one.
    const uint32_t bobId = Id("bob", "Den");
    const uint32_t carolId = Id("carol", "Loft");
    const uint32_t daveId = Id("dave", "Barn");
    // A reference to the shared built-in profile; a test that needs other limits changes a copy.
    const XMusicProfile& music = g_DefaultMusicProfile;
    const DatabaseSearchCriteria none;
};

TEST_F(MusicBrowse, GroupsCountOnlyNamedPlayableFilesPresentAtTheRevision) {
    // Revision 5 and 6: 8 is deleted (at 6) and 9 not yet added; 7 is not
    // playable; 5 has no names at all.
    for (int revision : {5, 6}) {
        // Both revisions expect the same figures: the deletion at 6 also hides song 8 from a
        // listing asked for at 5.
        SCOPED_TRACE(revision);
        // One canonical artist for the three spellings, shown as one of them.
        auto artists = _cache->GetMusicArtists(bobId, none, revision, music, nullptr);
        // Fatal on purpose, because front() and begin() + 1 below need rows to exist.
        ASSERT_EQ(artists->size(), 3u);
        const std::set<std::string> spellings = {"The Beatles", "Beatles, The", "beatles"};
        EXPECT_EQ(spellings.count(artists->front().artist), 1u) << artists->front().artist;
        EXPECT_EQ(artists->front().count, 3);
        // Three albums for one artist: "Abbey Road" and "abbey road" count separately, and "Help"
        // is the third.
        EXPECT_EQ(artists->front().albumCount, 3);
        // The Beatles row comes first even when it is shown as "The Beatles", so the order follows
        // the canonical name and not the shown text, which would sort after "O'Brien".
        EXPECT_EQ(Rows({artists->begin() + 1, artists->end()}, false), "Miles Davis:1/1;O'Brien:1/1;");
        // Counts groups, not songs: three artists here from five named songs.
        EXPECT_EQ(_cache->GetMusicArtistsCount(bobId, none, revision, music), 3);

        // Albums differing in letter case stay apart.
        auto albums = _cache->GetMusicAlbums(bobId, none, revision, music, nullptr);
        ASSERT_EQ(albums->size(), 4u);
        // A multiset, because the order between the two spellings of Abbey Road is left open; only
        // the last row is pinned below.
        std::multiset<std::string> albumRows;
        for (const AlbumArtistCount& row : *albums)
            albumRows.insert(Rows({row}, true));
        EXPECT_EQ(albumRows, (std::multiset<std::string>{"Abbey Road:1/1;", "abbey road:1/1;", "Help:1/1;",
                                                          "Kind of Blue:2/1;"}));
        EXPECT_EQ(albums->back().album, "Kind of Blue");
        EXPECT_EQ(_cache->GetMusicAlbumsCount(bobId, none, revision, music), 4);

        // Genres and composers group and sort without regard to case.
        auto genres = _cache->GetMusicGenres(bobId, none, revision, music, nullptr);
        // Jazz from songs 4 and 6, Pop from 3, Rock from 1 and 2. The first and last are checked
        // by count only, since either spelling may be the one shown.
        ASSERT_EQ(genres->size(), 3u);
        EXPECT_EQ((*genres)[0].count, 2);
        EXPECT_EQ((*genres)[1].genre, "Pop");
        EXPECT_EQ((*genres)[2].count, 2);
        EXPECT_EQ(_cache->GetMusicGenresCount(bobId, revision, music), 3);
        auto composers = _cache->GetMusicComposers(bobId, none, revision, music, nullptr);
        // Songs 3 and 6 have no composer and form no group, which leaves Davis and the two
        // spellings of Lennon.
        ASSERT_EQ(composers->size(), 2u);
        EXPECT_EQ(Rows({composers->front()}, false), "Davis:1/1;");
        EXPECT_EQ(composers->back().count, 2);
        EXPECT_EQ(_cache->GetMusicComposersCount(bobId, none, revision, music), 2);
    }
    // At 7 the later song counts.
    EXPECT_EQ(_cache->GetMusicArtistsCount(bobId, none, 7, music), 4);
    EXPECT_EQ(_cache->GetMusicGenresCount(bobId, 7, music), 4);
    // The louder song counts for a player that takes it.
    XMusicProfile loud = music;
    // A limit of 320 admits song 7 at 192. At revision 6 the composers become Davis, Lennon and
    // Loud, and "Loud Genre" sorts second, between Jazz and Pop.
    loud.bitRateThreshold = 320;
    EXPECT_EQ(_cache->GetMusicComposersCount(bobId, none, 6, loud), 3);
    auto genres = _cache->GetMusicGenres(bobId, none, 6, loud, nullptr);
    ASSERT_EQ(genres->size(), 4u);
    EXPECT_EQ((*genres)[1].genre, "Loud Genre");
}

TEST_F(MusicBrowse, CriteriaNarrowTheGroups) {
    // Upper case matches both "Jazz" and "jazz", so songs 4 and 6 remain: two artists, but one
    // album.
    const DatabaseSearchCriteria jazz = {{"MusicGenre", {SEARCH_EQUAL, "JAZZ"}}};
    EXPECT_EQ(Rows(*_cache->GetMusicArtists(bobId, jazz, 6, music, nullptr), false), "Miles Davis:1/1;O'Brien:1/1;");
    EXPECT_EQ(_cache->GetMusicArtistsCount(bobId, jazz, 6, music), 2);
    EXPECT_EQ(_cache->GetMusicAlbumsCount(bobId, jazz, 6, music), 1);
    const DatabaseSearchCriteria obrien = {{"MusicArtist", {SEARCH_EQUAL, "O'Brien"}}};
    // Criteria act before grouping: "Kind of Blue" has two songs without them and one here.
    EXPECT_EQ(Rows(*_cache->GetMusicAlbums(bobId, obrien, 6, music, nullptr), true), "Kind of Blue:1/1;");
    EXPECT_EQ(_cache->GetMusicComposersCount(bobId, obrien, 6, music), 0);
}

TEST_F(MusicBrowse, APageWindowCutsTheOrderedListingButNoCount) {
    // Ten rows after skipping twenty, so rows 20 to 29 counted from zero.
    const XPageRequest page(10, 20);
    struct Listing {
        const char* what;
        std::vector<std::string> all, paged;
    };
    auto names = [](const std::vector<AlbumArtistCount>& rows, bool album) {
        std::vector<std::string> texts;
        for (const AlbumArtistCount& row : rows)
            texts.push_back(album ? row.album : row.artist);
        return texts;
    };
    auto genreNames = [](const std::vector<GenreCount>& rows) {
        std::vector<std::string> texts;
        for (const GenreCount& row : rows)
            texts.push_back(row.genre);
        return texts;
    };
    const std::vector<std::string> genres = genreNames(*_cache->GetMusicGenres(daveId, none, 5, music, nullptr));
    const std::vector<std::string> pagedGenres = genreNames(*_cache->GetMusicGenres(daveId, none, 5, music, &page));
    const Listing listings[] = {
        {"artists", names(*_cache->GetMusicArtists(daveId, none, 5, music, nullptr), false),
         names(*_cache->GetMusicArtists(daveId, none, 5, music, &page), false)},
        {"albums", names(*_cache->GetMusicAlbums(daveId, none, 5, music, nullptr), true),
         names(*_cache->GetMusicAlbums(daveId, none, 5, music, &page), true)},
        {"composers", names(*_cache->GetMusicComposers(daveId, none, 5, music, nullptr), false),
         names(*_cache->GetMusicComposers(daveId, none, 5, music, &page), false)},
        {"genres", genres, pagedGenres},
    };
    for (const Listing& listing : listings) {
        SCOPED_TRACE(listing.what);
        // Must be fatal: the slice below steps to begin() + 30, which is only valid when the rows
        // are there.
        ASSERT_EQ(listing.all.size(), 35u);
        EXPECT_TRUE(std::is_sorted(listing.all.begin(), listing.all.end()));
        EXPECT_EQ(listing.paged, std::vector<std::string>(listing.all.begin() + 20, listing.all.begin() + 30));
    }
    EXPECT_EQ(listings[1].paged.front(), "Album 20");
    EXPECT_EQ(_cache->GetMusicArtistsCount(daveId, none, 5, music), 35);
    EXPECT_EQ(_cache->GetMusicAlbumsCount(daveId, none, 5, music), 35);
    EXPECT_EQ(_cache->GetMusicGenresCount(daveId, 5, music), 35);
    EXPECT_EQ(_cache->GetMusicComposersCount(daveId, none, 5, music), 35);
}

TEST_F(MusicBrowse, AFriendWithoutMusicHasEmptyListingsAndZeroCounts) {
    // A friend with only a photo and a peer that was never merged must look alike: an empty list
    // that can be dereferenced, not null, and a count of zero.
    for (uint32_t peerId : {carolId, Id("nobody", "Nowhere")}) {
        EXPECT_TRUE(_cache->GetMusicArtists(peerId, none, 5, music, nullptr)->empty());
        EXPECT_TRUE(_cache->GetMusicAlbums(peerId, none, 5, music, nullptr)->empty());
        EXPECT_TRUE(_cache->GetMusicGenres(peerId, none, 5, music, nullptr)->empty());
        EXPECT_TRUE(_cache->GetMusicComposers(peerId, none, 5, music, nullptr)->empty());
        EXPECT_EQ(_cache->GetMusicArtistsCount(peerId, none, 5, music), 0);
        EXPECT_EQ(_cache->GetMusicAlbumsCount(peerId, none, 5, music), 0);
        EXPECT_EQ(_cache->GetMusicGenresCount(peerId, 5, music), 0);
        EXPECT_EQ(_cache->GetMusicComposersCount(peerId, none, 5, music), 0);
    }
}

TEST_F(MusicBrowse, TheListingsARecordTheFriendsUseAndTheCountsDoNot) {
    Sql("update PEERS set DateLastUse = null");
    // Closing and reopening after the direct update makes the calls below start from the stored
    // null rather than from anything the old cache object held.
    _cache.reset();
    Open();
    // Neither this genre listing nor the artist count sets the stamp; of the calls in this test,
    // the album listing is the one that does.
    _cache->GetMusicGenres(bobId, none, 6, music, nullptr);
    _cache->GetMusicArtistsCount(bobId, none, 6, music);
    EXPECT_EQ(Sql("select ifnull(DateLastUse, 'null') from PEERS where Name = 'bob'"), "null");
    _cache->GetMusicAlbums(bobId, none, 6, music, nullptr);
    EXPECT_EQ(Sql("select DateLastUse from PEERS where Name = 'bob'"), std::to_string(_now));
}

}  // namespace

