// What the local servers read of a friend's cached catalogue: files at a
// revision, added or removed between revisions, counts and single files,
// seen through a player's profile, and the SQL fragments behind them.

#include "ClientCacheDeltaSupport.h"
#include "ClientCacheTestSupport.h"
#include "ExpectAssertion.h"
#include "TraceCapture.h"

#include <algorithm>
#include <cstdint>
#include <map>

namespace {

using namespace clientcachetest;

// Song ids: 1 MP3 at 128 kbit/s (deleted at 8), 2 MP3 at 192 kbit/s, 3 MP3 at
// 192 kbit/s marked for transcoding, 4 M4P, all at revision 5; 5 at 7; 6 at 9.
// Photos: 20 JPEG, 21 GIF at 5; 22 JPEG at 6.
class Queries : public ClientCacheTest {
protected:
    // Both computers get the same catalogue by the same five deltas, so any difference between
    // their listings comes from who owns them: alice's laptop counts as the user's own, bob's does
    // not.
    void SetUp() override {
        StartConfig();
        Open();
        Merge({Listed("bob", "Den", 3), Listed("alice", "Laptop", 3)});
        for (const Peer& owner : {bob, laptop}) {
            Send(MakeDelta(owner, 77, 0, 5,
                           Adding({Song(1), Song(2, FILETYPE_MP3, 192),
                                       Song(3, FILETYPE_MP3, 192, XFILE_TRANSCODING_EXPECTED),
                                       Song(4, FILETYPE_M4P), Photo(20), Photo(21, FILETYPE_GIF)})));
            Send(MakeDelta(owner, 77, 5, 6, Adding({Photo(22)})));
            // A quote inside a stored name, so that criteria and song tables are tried with text
            // that needs escaping in SQL.
            XFile song5 = Song(5);
            song5.music->artist = "O'Brien";
            Send(MakeDelta(owner, 77, 6, 7, Adding({song5})));
            Send(MakeDelta(owner, 77, 7, 8, Deleting({1})));
            Send(MakeDelta(owner, 77, 8, 9, Adding({Song(6)})));
        }
        // Shows that each delta of both chains was applied. A fatal failure in SetUp keeps the
        // test body from running on a half-filled cache.
        ASSERT_EQ(Sql("select group_concat(DatabaseRevision) from PEERS"), "9,9");
    }
    // The peer is taken out of the delta before ownership passes to the cache; reading it in the
    // same call could come after the move.
    void Send(std::unique_ptr<XFileSetDelta> delta) {
        const Peer server = delta->server;
        _cache->ReceiveXFileSetDelta(server, std::move(delta));
    }
    // Null gives "null" and an empty list gives "", so a refused query cannot pass for one without
    // results. Ids are sorted here, so this helper never checks order; tests about order build
    // their own text.
    static std::string Join(const std::vector<uint32_t>* ids) {
        if (!ids)
            return "null";
        std::vector<uint32_t> sorted = *ids;
        std::sort(sorted.begin(), sorted.end());
        std::string text;
        for (uint32_t id : sorted)
            text += (text.empty() ? "" : ",") + std::to_string(id);
        return text;
    }
    static std::string Join(const XFileList& files) {
        std::vector<uint32_t> ids;
        for (const auto& file : files)
            ids.push_back(file->id);
        return Join(&ids);
    }
    const Peer bob{"bob", "Den"};
    const Peer laptop{"alice", "Laptop"};
    const uint32_t bobId = Id("bob", "Den");
    const uint32_t laptopId = Id("alice", "Laptop");
    const XMusicProfile& music = g_DefaultMusicProfile;
    const XPhotoProfile& photo = g_DefaultPhotoProfile[XPHOTO_LARGE_IMAGE];
};

TEST_F(Queries, RevisionWindowsSelectAddedLiveFiles) {
    struct Case {
        int from, to;
        const char* music;
        const char* photos;
    };
    // A window takes files added after from and up to and including to: 6 to 7 gives song 5, added
    // at 7. A from of -1 takes everything up to to. In 4 to 6 only song 3 is left of the four: 1
    // was deleted later, 2 is above the threshold and 4 is protected. The GIF, photo 21, is not
    // listed either.
    for (const Case& c : {Case{6, 7, "5", ""}, Case{6, 9, "5,6", ""}, Case{4, 6, "3", "20,22"}, Case{5, 6, "", "22"},
                          Case{-1, 5, "3", "20"}, Case{-1, 9, "3,5,6", "20,22"}}) {
        SCOPED_TRACE(std::to_string(c.from) + " " + std::to_string(c.to));
        XFileList files;
        _cache->GetXFiles(XMEDIA_TYPE_MUSIC, bobId, c.from, c.to, files, music, nullptr);
        EXPECT_EQ(Join(files), c.music);
        EXPECT_EQ(_cache->GetXFilesCount(XMEDIA_TYPE_MUSIC, bobId, c.from, c.to, music),
                  static_cast<int>(files.size()));
        // The count above is compared first, because freeing the result also empties the list.
        ClientCache::FreeXFileResult(files);
        EXPECT_TRUE(files.empty());
        _cache->GetXFiles(XMEDIA_TYPE_PHOTO, bobId, c.from, c.to, files, photo, nullptr);
        EXPECT_EQ(Join(files), c.photos);
        // The queries for added ids are tried with a real starting revision only; for -1 the plain
        // id listing, which takes just the end revision, must give the same songs.
        if (c.from >= 0) {
            EXPECT_EQ(Join(_cache->GetXFileAddedIds(XMEDIA_TYPE_MUSIC, bobId, c.from, c.to, music).get()), c.music);
            // By now files holds the photos, so this compares the photo count with the photo
            // listing.
            EXPECT_EQ(_cache->GetXFileAddedIdsCount(XMEDIA_TYPE_PHOTO, bobId, c.from, c.to, photo),
                      static_cast<int>(files.size()));
        } else {
            EXPECT_EQ(Join(_cache->GetXFileIds(XMEDIA_TYPE_MUSIC, bobId, c.to, music, nullptr).get()), c.music);
        }
    }
}

// A listing's songs read into a table of the asked columns only: the same
// songs and revision windows as the file records, numbers and texts as
// stored, a column of neither table left at its default, and a text shared
// by several songs kept once.
TEST_F(Queries, SongTableHoldsTheAskedColumnsOfTheListedSongs) {
    // The flag says whether a column is read as text or as a number. Number() and Text() below
    // take the position in this list, so the unknown column is 4 and Size is 5.
    const std::vector<SongTable::Column> columns = {
        {"RemoteId", false}, {"MusicArtist", true}, {"MusicBitRate", false},
        {"MusicAlbum", true}, {"NoSuchColumn; drop table XFILES", false}, {"Size", false}};
    for (const auto& window : {std::make_pair(-1, 9), std::make_pair(6, 9), std::make_pair(4, 6)}) {
        SongTable songs(columns);
        _cache->GetSongs(bobId, window.first, window.second, songs, music);
        XFileList files;
        _cache->GetXFiles(XMEDIA_TYPE_MUSIC, bobId, window.first, window.second, files, music, nullptr);
        // Fatal, because files[row] is indexed below. Rows are compared one to one, so the table
        // must also have the order of the file records.
        ASSERT_EQ(songs.Rows(), files.size());
        for (size_t row = 0; row < songs.Rows(); ++row) {
            const XFile& file = *files[row];
            SCOPED_TRACE(file.id);
            EXPECT_TRUE(songs.IsSong(row));
            EXPECT_EQ(songs.Number(row, 0), file.id);
            EXPECT_EQ(songs.Text(row, 1), file.Music()->artist);
            EXPECT_EQ(songs.Number(row, 2), file.Music()->bitrate);
            EXPECT_EQ(songs.Text(row, 3), file.Music()->album);
            // A number column that no table has reads as 0 and does not make the query fail.
            EXPECT_EQ(songs.Number(row, 4), 0u);
            EXPECT_EQ(songs.Number(row, 5), file.size);
        }
    }
    // The unknown name went nowhere near the statement.
    EXPECT_NE(Sql("select count(*) from XFILES"), "0");

    SongTable all(columns);
    _cache->GetSongs(bobId, -1, 9, all, music);
    ASSERT_EQ(all.Rows(), 3u);
    // Songs 3 and 6 have the same artist, kept once; song 5's holds a quote.
    std::map<uint32_t, size_t> rowOf;
    for (size_t row = 0; row < all.Rows(); ++row)
        rowOf[all.Number(row, 0)] = row;
    ASSERT_EQ(rowOf.size(), 3u);
    EXPECT_EQ(all.Text(rowOf[5], 1), "O'Brien");
    EXPECT_EQ(all.Text(rowOf[3], 1), "Artist");
    // Compares addresses, not contents: both rows must point at the same stored bytes. Comparing
    // the texts would also pass with two copies.
    EXPECT_EQ(all.Text(rowOf[3], 1).data(), all.Text(rowOf[6], 1).data());
    // Gives the position in the asked list, and -1 for a name that was not asked, even if it is a
    // real column such as MusicGenre.
    EXPECT_EQ(all.ColumnOf("MusicAlbum"), 3);
    EXPECT_EQ(all.ColumnOf("MusicGenre"), -1);
}

// The songs of GetSongs read as pages after their summary (OpenSongs):
// the same rows in the same order whatever the page size, counted with their
// texts' bytes by the summary, for players that take different formats and
// bit rates, from the friend's kept summary and, for a column it has not
// (DisplayName), by a pass of their own.
TEST_F(Queries, SongPagesGiveTheRowsOfGetSongsAsTheirSummaryCountsThem) {
    // Not const, because the second round of the outer loop adds DisplayName. The column then
    // stays, so the round without it has to run first.
    std::vector<SongTable::Column> columns = {{"RemoteId", false},    {"MusicArtist", true},
                                              {"MusicName", true},    {"FileType", false},
                                              {"MusicBitRate", false}, {"NoSuchColumn", true}};
    // The limits cut the songs at different places: 150 lies between the fixture's 128 and 192,
    // while the narrow profile allows 320 but does not take MP3. Song 3 is marked for transcoding
    // and so passes whatever the rate or format.
    XMusicProfile low = music;
    low.bitRateThreshold = 150;
    XMusicProfile narrow = music;
    narrow.fileFormatsSupported = {FILETYPE_M4P, FILETYPE_WMA};
    narrow.bitRateThreshold = 320;
    for (bool ownPass : {false, true}) {
        if (ownPass)
            columns.push_back({"DisplayName", true});
        // The casts give the braced list a single element type: &music already points to const,
        // while &low and &narrow do not.
        for (const XMusicProfile* profile : {&music, static_cast<const XMusicProfile*>(&low), static_cast<const XMusicProfile*>(&narrow)}) {
            for (const auto& window : {std::make_pair(-1, 9), std::make_pair(6, 9), std::make_pair(4, 6),
                                       std::make_pair(-1, 5)}) {
                // Totals have to agree without grouping and with three keys. TranscodingType is
                // not among the asked columns, so a grouping key need not be one.
                for (const std::vector<std::string>& groupBy :
                     {std::vector<std::string>(), std::vector<std::string>{"FileType", "TranscodingType", "MusicBitRate"}}) {
                    SCOPED_TRACE(std::to_string(ownPass) + " " + std::to_string(profile->bitRateThreshold) + " " +
                                 std::to_string(window.first) + " " + std::to_string(window.second) + " " +
                                 std::to_string(groupBy.size()));
                    // The reference for the combination, read once and compared with each page
                    // size.
                    SongTable whole(columns);
                    _cache->GetSongs(bobId, window.first, window.second, whole, *profile);
                    // One row per page, a size that can leave a partial last page, and one larger
                    // than the listing. Next() uses the pages up, so they are opened again for
                    // each size.
                    for (size_t most : {1u, 2u, 100u}) {
                        auto pages = _cache->OpenSongs(bobId, window.first, window.second, columns, groupBy, *profile);
                        // The row total is known from the summary before any page has been read.
                        ASSERT_EQ(pages->Rows(), whole.Rows());
                        uint64_t rows = 0, songs = 0;
                        std::vector<uint64_t> bytes(columns.size(), 0);
                        // Adds the groups up again, so the test does not depend on how many there
                        // are or in which order they come.
                        for (const SongPages::Group& group : pages->Groups()) {
                            EXPECT_EQ(group.keys.size(), groupBy.size());
                            rows += group.rows;
                            songs += group.songs;
                            for (size_t column = 0; column < columns.size(); ++column)
                                bytes[column] += group.textBytes[column];
                        }
                        EXPECT_EQ(rows, whole.Rows());
                        SongTable page(columns, false);
                        // Runs on across pages while at restarts on each, so a row skipped or
                        // repeated at a page boundary shifts all later comparisons.
                        size_t row = 0;
                        uint64_t wholeSongs = 0;
                        std::vector<uint64_t> wholeBytes(columns.size(), 0);
                        // The same table is filled again on each call and holds at most most rows;
                        // texts must be used before the next call.
                        while (pages->Next(page, most)) {
                            ASSERT_LE(page.Rows(), most);
                            for (size_t at = 0; at < page.Rows(); ++at, ++row) {
                                // Stops before whole is read past its end if the pages give too
                                // many rows.
                                ASSERT_LT(row, whole.Rows());
                                EXPECT_EQ(page.IsSong(at), whole.IsSong(row));
                                wholeSongs += whole.IsSong(row) ? 1 : 0;
                                for (size_t column = 0; column < columns.size(); ++column) {
                                    if (columns[column].text) {
                                        EXPECT_EQ(page.Text(at, column), whole.Text(row, column));
                                        // The summary counts text bytes for rows that are songs
                                        // only, so other rows are compared but not added.
                                        if (whole.IsSong(row))
                                            wholeBytes[column] += whole.Text(row, column).size();
                                    } else {
                                        EXPECT_EQ(page.Number(at, column), whole.Number(row, column));
                                    }
                                }
                            }
                        }
                        // The end of the loop does not by itself show a complete reading, so
                        // failure is asked for separately and the row total is checked too.
                        EXPECT_FALSE(pages->Failed());
                        EXPECT_EQ(row, whole.Rows());
                        EXPECT_EQ(songs, wholeSongs);
                        EXPECT_EQ(bytes, wholeBytes);
                    }
                }
            }
        }
    }
}

// Pages opened before a delta give the songs as they were when opened: the
// rows they had not given yet are read before the delta lands. Pages opened
// after it see it.
TEST_F(Queries, SongPagesOpenedBeforeADeltaGiveTheSongsAsTheyWere) {
    const std::vector<SongTable::Column> columns = {{"RemoteId", false}, {"MusicName", true}};
    SongTable before(columns);
    _cache->GetSongs(bobId, -1, 9, before, music);
    ASSERT_EQ(before.Rows(), 3u);
    // Opened over songs 3, 5 and 6, with one row taken below. Two rows are therefore still unread
    // when the delta arrives.
    auto pages = _cache->OpenSongs(bobId, -1, 9, columns, {}, music);
    SongTable page(columns, false);
    ASSERT_TRUE(pages->Next(page, 1));
    EXPECT_EQ(page.Number(0, 0), before.Number(0, 0));

    // Starts just before the delta, so the record counted below comes from the delta and not from
    // opening the pages.
    TraceCapture traces;
    // Deletes exactly the two unread songs and adds one in the same step: pages read late would
    // lose 5 and 6 and show 7.
    DeltaParts tenth = Deleting({5, 6});
    tenth.files = {Song(7)};
    Send(MakeDelta(bob, 77, 9, 10, tenth));
    ASSERT_EQ(Sql("select DatabaseRevision from PEERS where Name = 'bob'"), "10");
    // The trace tells that the two outstanding rows were read ahead, once, before the delta
    // changed them.
    EXPECT_EQ(traces.Count("2 songs of friend"), 1u) << traces.Dump();
    // Row 0 was taken before the delta, so the comparison goes on at 1.
    size_t row = 1;
    while (pages->Next(page, 1)) {
        ASSERT_LT(row, before.Rows());
        EXPECT_EQ(page.Number(0, 0), before.Number(row, 0));
        EXPECT_EQ(page.Text(0, 1), before.Text(row, 1));
        ++row;
    }
    EXPECT_EQ(row, before.Rows());
    EXPECT_FALSE(pages->Failed());

    // Opened now: song 7 in place of 5 and 6, counted by the summary the
    // delta kept up to date.
    SongTable after(columns);
    // Song 3 stays and 7 is new, so two rows are expected from the direct read and from the
    // summary alike.
    _cache->GetSongs(bobId, -1, 10, after, music);
    auto now = _cache->OpenSongs(bobId, -1, 10, columns, {}, music);
    EXPECT_EQ(now->Rows(), 2u);
    std::vector<uint32_t> ids;
    while (now->Next(page, 10))
        for (size_t at = 0; at < page.Rows(); ++at)
            ids.push_back(page.Number(at, 0));
    EXPECT_EQ(ids, (std::vector<uint32_t>{3, 7}));
    EXPECT_EQ(after.Rows(), 2u);
}

// A large listing: many distinct texts (more than the look-up first has
// room for) among repeated ones, texts that differ only in their last
// byte or hold a NUL, each read back as set and each distinct one kept once,
// also for a text set after the filling ended.
TEST(SongTableTexts, ManyDistinctTextsAreEachKeptOnce) {
    // Works on the table alone, without a cache or database: rows are set by hand.
    SongTable table({{"MusicName", true}, {"MusicArtist", true}, {"Size", false}});
    // Distinct for each row, so 20000 titles have to be told apart, among them neighbours such as
    // "Title 10" and "Title 11".
    const auto title = [](size_t row) { return "Title " + std::to_string(row); };
    // The explicit length of 3 keeps the text whole, since a plain literal would end at the NUL.
    // The other rows share fewer than a thousand names, so most are repeats.
    const auto artist = [](size_t row) {
        return row % 7 == 0 ? std::string("A\0B", 3) : "Artist " + std::to_string(row % 1000);
    };
    constexpr size_t kRows = 20000;
    for (size_t row = 0; row < kRows; ++row) {
        // Adds a row that the setters after it fill; they take a column but no row, so the order
        // of these calls matters.
        table.AddRow(true);
        table.SetText(0, title(row));
        // Empty wins where both rules apply: row 77 is divisible by 11 and by 7 and gets no
        // artist. The check below repeats the same condition.
        table.SetText(1, row % 11 == 0 ? std::string() : artist(row));
        table.SetNumber(2, static_cast<int64_t>(row));
    }
    table.EndFilling();
    // A row added after the filling ended must still find the texts already kept. Row 3 has "Title
    // 3" and "Artist 3", since 3 is divisible by neither 7 nor 11.
    table.AddRow(true);
    table.SetText(0, title(3));
    table.SetText(1, "Artist 3");
    ASSERT_EQ(table.Rows(), kRows + 1);
    // Remembers the address first seen for each text. The string key is built from a view with its
    // length, so a NUL inside does not cut it short.
    std::map<std::string, const char*> kept;
    for (size_t row = 0; row < kRows; ++row) {
        SCOPED_TRACE(row);
        ASSERT_EQ(table.Text(row, 0), title(row));
        ASSERT_EQ(table.Text(row, 1), row % 11 == 0 ? std::string() : artist(row));
        ASSERT_EQ(table.Number(row, 2), row);
        for (size_t column : {0u, 1u}) {
            const std::string_view text = table.Text(row, column);
            // For a known text emplace changes nothing and returns the earlier entry, so the
            // address compared is that of the first occurrence.
            const auto known = kept.emplace(std::string(text), text.data()).first;
            ASSERT_EQ(known->second, text.data()) << "a second copy of \"" << text << "\"";
        }
    }
    EXPECT_EQ(table.Text(kRows, 0).data(), table.Text(3, 0).data());
    EXPECT_EQ(table.Text(kRows, 1).data(), table.Text(3, 1).data());
}

// A count is made once while the files stay as they were, and made afresh
// after any change to them: a delta adding or deleting files, a friend's new
// catalogue and a friend's removal.
TEST_F(Queries, ACountFollowsEveryChangeOfTheFiles) {
    // The window is fixed at -1 to 11, beyond the fixture's last revision, so each call asks
    // exactly the same question. Only a change of the files can change the answer.
    const auto count = [&](uint32_t peerId) {
        return _cache->GetXFilesCount(XMEDIA_TYPE_MUSIC, peerId, -1, 11, music);
    };
    EXPECT_EQ(count(bobId), 3);
    // Asked twice with nothing in between, so a kept count has to agree with the first one.
    EXPECT_EQ(count(bobId), 3);
    Send(MakeDelta(bob, 77, 9, 10, Adding({Song(7), Song(8)})));
    // Songs 3, 5 and 6 with 7 and 8 make five, and the deletion of 7 then leaves four.
    EXPECT_EQ(count(bobId), 5);
    Send(MakeDelta(bob, 77, 10, 11, Deleting({7})));
    EXPECT_EQ(count(bobId), 4);
    // The same statement for another friend is another count.
    EXPECT_EQ(count(laptopId), 3);
    // The deltas all carried 77. Changing to 78 means a new catalogue, and the songs of the old
    // one no longer count.
    ASSERT_TRUE(_cache->verifyOrChangeDatabaseSignature(bobId, 78));
    EXPECT_EQ(count(bobId), 0);
    ASSERT_TRUE(_cache->deletePeer(laptopId));
    EXPECT_EQ(count(laptopId), 0);
}

TEST_F(Queries, APageFollowsEveryChangeOfTheFiles) {
    // Pages of two at a given offset, with ids in the order returned. The end revision is again
    // fixed, so a page kept from before a change would be asked for in the same words.
    const auto page = [&](int offset) {
        const XPageRequest window(2, offset);
        XFileList files;
        _cache->GetXFiles(XMEDIA_TYPE_MUSIC, bobId, -1, 11, DatabaseSearchCriteria(), files, music, &window, nullptr);
        std::string ids;
        for (const auto& file : files)
            ids += (ids.empty() ? "" : ",") + std::to_string(file->id);
        return ids;
    };
    EXPECT_EQ(page(1), "5,6");
    EXPECT_EQ(page(1), "5,6");
    Send(MakeDelta(bob, 77, 9, 10, Adding({Song(7), Song(8)})));
    // The listing is now 3, 5, 6, 7, 8, so offset 3 gives the two new songs.
    EXPECT_EQ(page(3), "7,8");
    Send(MakeDelta(bob, 77, 10, 11, Deleting({5})));
    // Without 5 the listing is 3, 6, 7, 8: the page at offset 1 moves on by one song.
    EXPECT_EQ(page(1), "6,7");
    ASSERT_TRUE(_cache->verifyOrChangeDatabaseSignature(bobId, 78));
    EXPECT_EQ(page(1), "");
}

TEST_F(Queries, ThePlayersProfileDecidesWhichSongsItSees) {
    // 2 is above the threshold, 3 is too but will be transcoded; 4 is
    // protected and listed only for the user's own computer.
    EXPECT_EQ(Join(_cache->GetXFileIds(XMEDIA_TYPE_MUSIC, bobId, 9, music, nullptr).get()), "3,5,6");
    EXPECT_EQ(Join(_cache->GetXFileIds(XMEDIA_TYPE_MUSIC, laptopId, 9, music, nullptr).get()), "3,5,6");
    // A copy that also takes M4P. Bob's song 4 still stays hidden, while the laptop's appears: the
    // format alone is not enough for a protected song.
    XMusicProfile withProtected = music;
    withProtected.fileFormatsSupported = {FILETYPE_MP3, FILETYPE_M4P};
    EXPECT_EQ(Join(_cache->GetXFileIds(XMEDIA_TYPE_MUSIC, bobId, 9, withProtected, nullptr).get()), "3,5,6");
    EXPECT_EQ(Join(_cache->GetXFileIds(XMEDIA_TYPE_MUSIC, laptopId, 9, withProtected, nullptr).get()), "3,4,5,6");
    // The limit is inclusive, so song 2 at exactly 192 comes in.
    withProtected.bitRateThreshold = 192;
    EXPECT_EQ(Join(_cache->GetXFileIds(XMEDIA_TYPE_MUSIC, bobId, 9, withProtected, nullptr).get()), "2,3,5,6");
    // The second argument is false, and M4P is then left out of the format list although the
    // profile names it: two formats go in and one number comes out. The transcoding branch stands
    // outside the rate test, which is why song 3 is listed at any threshold.
    EXPECT_EQ(ClientCache::getSqlIsSupportedMusic(withProtected, false),
              "XFILESMUSIC.MusicName is not null AND ((XFILES.fileType in (5) and XFILESMUSIC.MusicBitRate <= 192) "
              "or (XFILESMUSIC.transcodingType = 10))");
    EXPECT_EQ(ClientCache::getSqlIsSupportedPhoto(photo), "XFILES.fileType in (118, 129)");
}

TEST_F(Queries, ADeletedFileIsGoneAtEveryRevisionButFoundByIdBeforeItsDeletion) {
    // Song 1 was present at 5 and 7, yet a listing leaves it out once it is deleted. Looking for
    // the character '1' is enough because the fixture's song ids have one digit.
    for (int revision : {5, 7, 9})
        EXPECT_EQ(Join(_cache->GetXFileIds(XMEDIA_TYPE_MUSIC, bobId, revision, music, nullptr).get()).find('1'),
                  std::string::npos)
            << revision;
    struct Case {
        int revision;
        bool found;
    };
    // By id the deleted song is found up to the revision before its deletion, so 7 finds it and 8
    // does not. Revision 0 does not find it either, although the same revision finds the live song
    // 2 below.
    for (const Case& c : {Case{5, true}, Case{7, true}, Case{8, false}, Case{0, false}}) {
        std::unique_ptr<XFile> file = _cache->GetMusicXFileById(bobId, 1, c.revision);
        EXPECT_EQ(file != nullptr, c.found) << c.revision;
    }
    // The id finds a file whatever the player.
    EXPECT_TRUE(_cache->GetMusicXFileById(bobId, 2, 0));
    EXPECT_FALSE(_cache->GetMusicXFileById(laptopId + 1, 2, 0));
}

TEST_F(Queries, RemovedIdsAreThoseThatExistedAtFromAndWentUpToTo) {
    // The window is open at from and closed at to: song 1, deleted at 8, is reported for 7 to 8
    // but not for 8 to 9, where it was already gone.
    EXPECT_EQ(Join(_cache->GetXFileRemovedIds(XMEDIA_TYPE_MUSIC, bobId, 7, 8, music).get()), "1");
    EXPECT_EQ(Join(_cache->GetXFileRemovedIds(XMEDIA_TYPE_MUSIC, bobId, 5, 9, music).get()), "1");
    EXPECT_EQ(Join(_cache->GetXFileRemovedIds(XMEDIA_TYPE_MUSIC, bobId, 8, 9, music).get()), "");
    EXPECT_EQ(Join(_cache->GetXFileRemovedIds(XMEDIA_TYPE_PHOTO, bobId, 7, 8, photo).get()), "");
    TraceCapture traces;
    // A music profile does not fit a photo query. The call gives null, which differs from the
    // empty list for "nothing removed", and leaves a trace at level 3.
    EXPECT_EQ(_cache->GetXFileRemovedIds(XMEDIA_TYPE_PHOTO, bobId, 7, 8, music), nullptr);
    EXPECT_TRUE(traces.Contains("ClientCache::GetXFileRemovedIds(): Failed to create media query", 3));
}

TEST_F(Queries, CriteriaOrderAndPageWindow) {
    DatabaseSearchCriteria criteria{{"MusicArtist", {SEARCH_EQUAL, "o'brien"}}};
    XFileList files;
    _cache->GetXFiles(XMEDIA_TYPE_MUSIC, bobId, -1, 9, criteria, files, music, nullptr, nullptr);
    EXPECT_EQ(Join(files), "5");  // the name collation ignores case
    EXPECT_EQ(_cache->GetXFilesCount(XMEDIA_TYPE_MUSIC, bobId, -1, 9, criteria, music), 1);

    struct Page {
        int max, offset;
        const char* ids;
    };
    // The whole listing in this order is 6, 5, 3. A maximum of 0 or less sets no limit: 0 with
    // offset 2 gives the rest from the third row, and -1 gives all of it.
    for (const Page& p : {Page{1, 0, "6"}, Page{2, 1, "5,3"}, Page{0, 2, "3"}, Page{-1, 0, "6,5,3"}}) {
        const XPageRequest page(p.max, p.offset);
        // files is passed in again without being cleared, and the ids expected are those of this
        // page alone: the query replaces what the list held.
        _cache->GetXFiles(XMEDIA_TYPE_MUSIC, bobId, -1, 9, DatabaseSearchCriteria(), files, music, &page,
                          "RemoteId DESC");
        // Joined in the order returned; Join would sort the ids and hide a wrong order.
        std::string ids;
        for (const auto& file : files)
            ids += (ids.empty() ? "" : ",") + std::to_string(file->id);
        EXPECT_EQ(ids, p.ids) << p.max << " " << p.offset;
    }
}

// A later revision adds songs of lower ids than an earlier one, titles and
// albums repeat, and some songs are deleted or beyond the player's bit rate:
// a page is the slice of the whole listing at its window, in every order.
TEST_F(Queries, EveryPageIsTheSliceOfTheWholeListingAtItsWindow) {
    // Four titles and three albums over all these ids make many ties. If ties could fall
    // differently from one query to the next, pages would repeat or lose songs.
    const auto song = [](uint32_t id, uint16_t bitRate = 128) {
        XFile file = Song(id, FILETYPE_MP3, bitRate);
        file.music->name = "Tie " + std::to_string(id % 4);
        file.music->album = "Album " + std::to_string(id % 3);
        return file;
    };
    std::vector<XFile> later;
    // Ids 105, 112 and 119 are divisible by 7 and get 320 kbit/s, above the player's limit. With
    // 101 deleted below, 16 of the 20 remain.
    for (uint32_t id = 100; id < 120; ++id)
        later.push_back(song(id, id % 7 == 0 ? 320 : 128));
    Send(MakeDelta(bob, 77, 9, 10, Adding(later)));
    std::vector<XFile> lowerIds;
    for (uint32_t id = 50; id < 60; ++id)
        lowerIds.push_back(song(id));
    // Lower ids come at a higher revision, so order by id and order of arrival disagree.
    Send(MakeDelta(bob, 77, 10, 11, Adding(lowerIds)));
    Send(MakeDelta(bob, 77, 11, 12, Deleting({52, 101})));

    // Writes a slice of a list as "id:name " texts. A start at or past the end gives an empty
    // text. Testing i - from against count, rather than i against from + count, avoids an overflow
    // when count is SIZE_MAX.
    const auto listed = [](const XFileList& files, size_t from = 0, size_t count = SIZE_MAX) {
        std::string text;
        for (size_t i = from; i < files.size() && i - from < count; ++i)
            text += std::to_string(files[i]->id) + ":" + files[i]->music->name + " ";
        return text;
    };
    // The cast gives the null order the same type as the literals, which the braced list needs.
    for (const char* order : {static_cast<const char*>(nullptr), "MusicName ASC", "MusicName DESC",
                              "MusicAlbum ASC, MusicName DESC"}) {
        SCOPED_TRACE(order ? order : "no order");
        XFileList whole;
        _cache->GetXFiles(XMEDIA_TYPE_MUSIC, bobId, -1, 12, DatabaseSearchCriteria(), whole, music, nullptr, order);
        const int total = _cache->GetXFilesCount(XMEDIA_TYPE_MUSIC, bobId, -1, 12, music);
        ASSERT_EQ(whole.size(), 28u);  // 3, 5, 6, 16 of the later 20, 9 of the lower 10
        ASSERT_EQ(total, 28);

        struct Window {
            const char* name;
            int max, offset;
        };
        // Of 28 rows, the window at 25 holds three, those at 28 and 30 hold none, and the one
        // without a maximum holds the 17 from offset 11.
        for (const Window& w : {Window{"first", 7, 0}, Window{"middle", 7, 11}, Window{"last, partial", 7, 25},
                                Window{"the rest", 0, 11}, Window{"past the end", 7, 30},
                                Window{"at the end", 7, 28}}) {
            SCOPED_TRACE(w.name);
            const XPageRequest page(w.max, w.offset);
            XFileList files;
            _cache->GetXFiles(XMEDIA_TYPE_MUSIC, bobId, -1, 12, DatabaseSearchCriteria(), files, music, &page, order);
            EXPECT_EQ(listed(files), listed(whole, static_cast<size_t>(w.offset),
                                            w.max > 0 ? static_cast<size_t>(w.max) : SIZE_MAX));
        }
        std::string paged;
        // Seven pages of four, laid end to end, must give the whole listing again with nothing
        // repeated or missing.
        for (int offset = 0; offset < total; offset += 4) {
            const XPageRequest page(4, offset);
            XFileList files;
            _cache->GetXFiles(XMEDIA_TYPE_MUSIC, bobId, -1, 12, DatabaseSearchCriteria(), files, music, &page, order);
            paged += listed(files);
        }
        EXPECT_EQ(paged, listed(whole));
    }
}

TEST_F(Queries, FragmentTexts) {
    struct CriteriaCase {
        DatabaseSearchType type;
        const char* text;
        const char* sql;
    };
    // Quotes are doubled inside the literal, and only a plain number after < or > goes in
    // unquoted. An unknown search type adds no condition, just the collation.
    for (const CriteriaCase& c : {
             CriteriaCase{SEARCH_EQUAL, "O'Brien", " and MusicArtist = 'O''Brien' collate HALVANE "},
             CriteriaCase{SEARCH_CONTAINS, "it's", " and MusicArtist like '%it''s%' collate HALVANE "},
             CriteriaCase{SEARCH_LESS_THAN, "3", " and MusicArtist < 3 collate HALVANE "},
             CriteriaCase{SEARCH_GREATER_THAN, "3", " and MusicArtist > 3 collate HALVANE "},
             CriteriaCase{SEARCH_GREATER_THAN, "-2.5", " and MusicArtist > -2.5 collate HALVANE "},
             // an operand that is not a plain number is quoted, never pasted
             CriteriaCase{SEARCH_LESS_THAN, "3 or 1=1", " and MusicArtist < '3 or 1=1' collate HALVANE "},
             CriteriaCase{SEARCH_GREATER_THAN, "1'); drop table XFILES; --",
                          " and MusicArtist > '1''); drop table XFILES; --' collate HALVANE "},
             CriteriaCase{SEARCH_LESS_THAN, "", " and MusicArtist < '' collate HALVANE "},
             CriteriaCase{SEARCH_NOT_EMPTY, "", " and MusicArtist is not null and MusicArtist != '' collate HALVANE "},
             CriteriaCase{SEARCH_EMPTY, "", " and (MusicArtist is null or MusicArtist = '') collate HALVANE "},
             CriteriaCase{static_cast<DatabaseSearchType>(9), "x", " collate HALVANE "},
         }) {
        // Starts with some text to show that the criteria are appended and do not replace what is
        // there.
        std::string sql = "head";
        ClientCache::appendSqlCriteria(sql, {{"MusicArtist", {c.type, c.text}}});
        EXPECT_EQ(sql, std::string("head") + c.sql) << c.type;
    }
    std::string keyOrder;
    // Written with the year first, yet the album comes first in the SQL: conditions follow the
    // order of the keys, so the same criteria always give the same statement text.
    ClientCache::appendSqlCriteria(keyOrder, {{"MusicYear", {SEARCH_GREATER_THAN, "1990"}},
                                              {"MusicAlbum", {SEARCH_EQUAL, "A"}}});
    EXPECT_EQ(keyOrder, " and MusicAlbum = 'A' collate HALVANE  and MusicYear > 1990 collate HALVANE ");

    // A key that is not a plain column name is refused and matches nothing.
    for (const char* key : {"MusicArtist = 1 or 1", "x;drop table XFILES", "", "1Col"}) {
        // Made anew for each key, so the count of one is per key.
        ExpectAssertion expected("isColumnName");
        std::string sql;
        ClientCache::appendSqlCriteria(sql, {{key, {SEARCH_EQUAL, "A"}}, {"MusicAlbum", {SEARCH_EQUAL, "B"}}});
        // The bad key becomes a condition that is always false. Joined by "and", it makes the
        // whole query match nothing, even with the valid album criterion beside it.
        EXPECT_NE(sql.find(" and 0"), std::string::npos) << key;
        // An empty text is found in any string, so this check would fail for the empty key.
        if (*key) {
            EXPECT_EQ(sql.find(key), std::string::npos) << key;
        }
        EXPECT_EQ(expected.Seen(), 1) << key;
    }

    struct LimitCase {
        int max, offset;
        const char* sql;
    };
    // An offset without a maximum still needs a row count, so the largest 32-bit int is used; in
    // the comma form the offset comes first. Negative values count as not set.
    for (const LimitCase& c : {LimitCase{0, 20, " LIMIT 20,2147483647"}, LimitCase{10, 0, " LIMIT 10"},
                               LimitCase{10, 20, " LIMIT 10 OFFSET 20"}, LimitCase{0, 0, ""},
                               LimitCase{-1, -5, ""}}) {
        std::string sql;
        const XPageRequest page(c.max, c.offset);
        ClientCache::appendSqlLimit(sql, &page);
        EXPECT_EQ(sql, c.sql) << c.max << " " << c.offset;
    }
    std::string none;
    // A null page and a null order are both allowed and leave the statement as it was.
    ClientCache::appendSqlLimit(none, nullptr);
    ClientCache::appendSqlOrder(none, nullptr);
    EXPECT_EQ(none, "");
    ClientCache::appendSqlOrder(none, "MusicName");
    EXPECT_EQ(none, " ORDER BY MusicName");

    std::string from;
    ClientCache::appendSqlFrom(XMEDIA_TYPE_PHOTO, from);
    EXPECT_EQ(from, " from XFILES join XFILESPHOTO on  XFILES.Id = XFILESPHOTO.Id ");
    ExpectAssertion expected("<false>");
    TraceCapture traces;
    std::string video;
    // An unsupported media type leaves the text empty, so a caller gets no half-made clause; it is
    // reported by one assertion and a trace at level 3.
    ClientCache::appendSqlFrom(XMEDIA_TYPE_VIDEO, video);
    EXPECT_EQ(video, "");
    EXPECT_EQ(expected.Seen(), 1u);
    EXPECT_TRUE(traces.Contains("ClientCache::appendSqlFrom(): invalid mediaType < 4 > for this build", 3));
}

TEST_F(Queries, ListingQueriesStampTheFriendsLastUseAndCountsDoNot) {
    // Clears the stamp of both friends, so any date found later was set by a call in this test.
    Sql("update PEERS set DateLastUse = null");
    EXPECT_EQ(_cache->GetXFilesCount(XMEDIA_TYPE_MUSIC, bobId, -1, 9, music), 3);
    // Songs 5 and 6 were added after revision 5, hence 2.
    EXPECT_EQ(_cache->GetXFileAddedIdsCount(XMEDIA_TYPE_MUSIC, bobId, 5, 9, music), 2);
    EXPECT_TRUE(_cache->GetMusicXFileById(bobId, 2, 0));
    EXPECT_EQ(Sql("select count(*) from PEERS where DateLastUse is not null"), "0");
    // The same songs as the count above, but read as a list, and that is what sets the stamp to
    // the test's clock.
    _cache->GetXFileIds(XMEDIA_TYPE_MUSIC, bobId, 9, music, nullptr);
    EXPECT_EQ(Sql("select DateLastUse from PEERS where Name = 'bob'"), std::to_string(_now));
}

TEST_F(Queries, APhotoDateTakenBelowZeroReadsAsNone) {
    // Set directly in the table. The field is unsigned, so -5 taken over unchanged would read as
    // 4294967291, a date far in the future, instead of none.
    Sql("update XFILESPHOTO set PhotoDateTaken = -5 where Id in (select Id from XFILES where RemoteId = 20)");
    std::unique_ptr<XFile> file = _cache->GetPhotoXFileById(bobId, 20, 0);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->photo->dateTaken, 0u);
    // A photo whose date was left alone still reads it as stored, so the rule touches negative
    // values only.
    EXPECT_EQ(_cache->GetPhotoXFileById(bobId, 22, 0)->photo->dateTaken, 1300000022u);
}

}  // namespace
