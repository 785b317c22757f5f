// Browsing a friend's music by artist, album, genre and composer: grouped
// listings and their counts over the files present at a revision that the
// player's profile can play. Artists group by their canonical form so that
// spellings that only differ in articles, punctuation or case fall together.

#include "CatalogueBrowse.h"

#include "VekTrace.h"

#include <string>

// One browse query: its text around the revision and criteria fragments.
struct MusicBrowseQuery {
    // Only used as a label in the debug lines of musicBrowseSql() and listMusic(); it has no
    // effect on the SQL.
    const char* caller;
    // Has to end with a space, because kMusicJoin is appended directly and starts with "from".
    const char* head;
    // Starts with " and" because it continues a where clause that musicBrowseSql() has already
    // written. Grouping and ordering come after that condition, so nothing that filters rows may
    // be appended behind the tail.
    const char* tail;
    bool recordsUse;  // the listings a user opens stamp the friend's use
};

namespace {

// Ends without a space, so the where text appended after it has to bring its own separator.
constexpr const char* kMusicJoin = "from XFILES join XFILESMUSIC on XFILES.Id = XFILESMUSIC.Id";

// CANONIZE and HALVANE are not built into SQLite, so the connection must have them registered or
// the statement does not prepare. MusicArtist and MusicGenre are plain columns in a grouped query:
// SQLite takes them from some row of the group, so the spelling shown is one of those merged. The
// distinct album count ignores NULL but counts an empty album name as one value: 'A', 'A' and ''
// give 2.
const MusicBrowseQuery kArtists = {
    "ClientCache::GetMusicArtists()",
    "select MusicArtist, count(MusicName) as Count, count (distinct MusicAlbum) as AlbumCount, MusicGenre ",
    " and MusicArtist != '' group by CANONIZE(MusicArtist) order by MusicArtist collate HALVANE ", true};
// Counts distinct values of the same CANONIZE() expression that kArtists groups by. The two must
// change together, or the total no longer matches the number of rows the listing can page through.
const MusicBrowseQuery kArtistsCount = {"ClientCache::GetMusicArtistsCount()",
                                  "select count(distinct(CANONIZE(MusicArtist))) ", " and MusicArtist != ''", false};
// Groups by the album title alone, so two albums with the same title by different artists form one
// row, with the artist taken from one of their tracks.
const MusicBrowseQuery kAlbums = {"ClientCache::GetMusicAlbums()",
                            "select MusicAlbum, MusicArtist, count(MusicName) as Count ",
                            " and MusicAlbum != '' group by MusicAlbum order by MusicAlbum collate HALVANE ", true};
const MusicBrowseQuery kAlbumsCount = {"ClientCache::GetMusicAlbumsCount()", "select count(distinct(MusicAlbum)) ",
                                 " and MusicAlbum != '' ", false};
// Does not stamp the friend's use, unlike the artist, album and composer listings.
const MusicBrowseQuery kGenres = {"ClientCache::GetMusicGenres()", "select MusicGenre, count(MusicName) as Count ",
                            " and MusicGenre != '' group by MusicGenre order by MusicGenre", false};
const MusicBrowseQuery kGenresCount = {"ClientCache::GetMusicGenresCount()", "select count(distinct(MusicGenre)) ",
                                 " and MusicGenre != ''", false};
// Groups by the exact text, without CANONIZE(), so two spellings of one composer stay two rows.
// kComposersCount counts the raw column to match.
const MusicBrowseQuery kComposers = {
    "ClientCache::GetMusicComposers()",
    "select MusicComposer, count(MusicName) as Count, count (distinct MusicAlbum) as AlbumCount, MusicGenre ",
    " and MusicComposer != '' group by MusicComposer order by MusicComposer", true};
const MusicBrowseQuery kComposersCount = {"ClientCache::GetMusicComposersCount()",
                                    "select count(distinct(MusicComposer)) ", " and MusicComposer != ''", false};

// The group row of an artist or composer listing (name column `name`).
AlbumArtistCount personRow(DatabaseHandle& handle, const char* name) {
    AlbumArtistCount row;
    // Composers are stored in the artist field as well; the album field keeps its default.
    row.artist = handle.GetString(name);
    row.genre = handle.GetString("MusicGenre");
    // Count and AlbumCount are aliases set in the heads of kArtists and kComposers. The album and
    // genre queries lack AlbumCount, which is why they read their rows with their own lambdas.
    row.count = handle.GetInteger("Count");
    row.albumCount = handle.GetInteger("AlbumCount");
    return row;
}

}  // namespace

// Builds the complete statement for countMusic() and listMusic(), which both take _mutex first and
// pass the handle they will run it on. Besides building text it may write to the database, through
// the use stamp.
std::string CatalogueBrowse::musicBrowseSql(DatabaseHandle& handle, const MusicBrowseQuery& query, uint32_t peerId,
                                        const DatabaseSearchCriteria& criteria, int revision,
                                        const XMusicProfile& profile, const XPageRequest* page) {
    // The stamp is written before the caller opens its query, so no result set of this call is
    // open on the handle during the update.
    if (query.recordsUse)
        updateDateLastUseUnderLock(handle, peerId);
    // The order of the pieces is fixed by SQL: head, join, where clause, criteria, tail, limit.
    // Criteria placed after the tail would land behind "group by" or "order by" and break the
    // statement.
    std::string sql = std::string(query.head) + kMusicJoin;
    appendSqlWhereAtRevision(handle, XMEDIA_TYPE_MUSIC, peerId, revision, sql, profile);
    appendSqlCriteria(sql, criteria);
    sql += query.tail;
    // The limit applies to the grouped rows, so a page of 20 artists means 20 groups, however many
    // files they hold.
    appendSqlLimit(sql, page);
    VEK_DEBUG("%s: sql=\"%s\"", query.caller, sql.c_str());
    return sql;
}

// Runs one of the count queries and returns its single number, never below zero.
int CatalogueBrowse::countMusic(const MusicBrowseQuery& query, uint32_t peerId, const DatabaseSearchCriteria& criteria,
                            int revision, const XMusicProfile& profile) {
    std::lock_guard<std::mutex> lock(_mutex);
    DatabaseHandle handle(*GetDatabase());
    // No page is passed: the aggregate yields one row, and an offset would skip it.
    const std::string sql = musicBrowseSql(handle, query, peerId, criteria, revision, profile, nullptr);
    const int count = handle.GetQueryCount(sql.c_str());
    // A negative result becomes 0, so -1 is reported the same way as no match.
    return count > 0 ? count : 0;
}

// Runs a listing query and turns each row into a Row through readRow, which is called with the
// handle on the current row and must only read columns, not advance. The result is never null: a
// query that does not begin gives an empty vector. The template is defined in this source file, so
// its instantiations belong here too.
template <class Row, class ReadRow>
std::unique_ptr<std::vector<Row>> CatalogueBrowse::listMusic(const MusicBrowseQuery& query, const char* nameColumn,
                                                         uint32_t peerId, const DatabaseSearchCriteria& criteria,
                                                         int revision, const XMusicProfile& profile,
                                                         const XPageRequest* page, ReadRow readRow) {
    auto rows = std::make_unique<std::vector<Row>>();
    // Held until the method returns, so the stamp, the query and the reading of all rows happen as
    // one step for other users of _mutex.
    std::lock_guard<std::mutex> lock(_mutex);
    DatabaseHandle handle(*GetDatabase());
    const std::string sql = musicBrowseSql(handle, query, peerId, criteria, revision, profile, page);
    if (handle.BeginQuery(sql.c_str())) {
        while (handle.NextRow(__LINE__, __FILE__)) {
            // The tails already exclude empty names in SQL; this repeats the rule on the value
            // read back, so no nameless group reaches the list.
            if (*handle.GetString(nameColumn) != '\0')
                rows->push_back(readRow(handle));
        }
        // Pairs only with a successful BeginQuery(), hence its place inside the branch.
        handle.EndQuery();
    }
    VEK_DEBUG("%s: result size=%d", query.caller, static_cast<int>(rows->size()));
    return rows;
}

std::unique_ptr<std::vector<AlbumArtistCount>> CatalogueBrowse::GetMusicArtists(uint32_t peerId,
                                                                            const DatabaseSearchCriteria& criteria,
                                                                            int revision, const XMusicProfile& profile,
                                                                            const XPageRequest* page) {
    // The column checked for an empty name and the column personRow() reads must be the same one,
    // and it must be selected by the query.
    return listMusic<AlbumArtistCount>(kArtists, "MusicArtist", peerId, criteria, revision, profile, page,
                                       [](DatabaseHandle& handle) { return personRow(handle, "MusicArtist"); });
}

int CatalogueBrowse::GetMusicArtistsCount(uint32_t peerId, const DatabaseSearchCriteria& criteria, int revision,
                                      const XMusicProfile& profile) {
    return countMusic(kArtistsCount, peerId, criteria, revision, profile);
}

std::unique_ptr<std::vector<AlbumArtistCount>> CatalogueBrowse::GetMusicAlbums(uint32_t peerId,
                                                                           const DatabaseSearchCriteria& criteria,
                                                                           int revision, const XMusicProfile& profile,
                                                                           const XPageRequest* page) {
    return listMusic<AlbumArtistCount>(kAlbums, "MusicAlbum", peerId, criteria, revision, profile, page,
                                       [](DatabaseHandle& handle) {
                                           AlbumArtistCount row;
                                           row.album = handle.GetString("MusicAlbum");
                                           row.artist = handle.GetString("MusicArtist");
                                           row.count = handle.GetInteger("Count");
                                           // The row stands for one album title and kAlbums
                                           // selects no AlbumCount, so the value is set here. The
                                           // genre is not selected either and keeps its default.
                                           row.albumCount = 1;
                                           return row;
                                       });
}

int CatalogueBrowse::GetMusicAlbumsCount(uint32_t peerId, const DatabaseSearchCriteria& criteria, int revision,
                                     const XMusicProfile& profile) {
    return countMusic(kAlbumsCount, peerId, criteria, revision, profile);
}

std::unique_ptr<std::vector<GenreCount>> CatalogueBrowse::GetMusicGenres(uint32_t peerId,
                                                                     const DatabaseSearchCriteria& criteria,
                                                                     int revision, const XMusicProfile& profile,
                                                                     const XPageRequest* page) {
    return listMusic<GenreCount>(kGenres, "MusicGenre", peerId, criteria, revision, profile, page,
                                 [](DatabaseHandle& handle) {
                                     GenreCount row;
                                     row.genre = handle.GetString("MusicGenre");
                                     row.count = handle.GetInteger("Count");
                                     return row;
                                 });
}

int CatalogueBrowse::GetMusicGenresCount(uint32_t peerId, int revision, const XMusicProfile& profile) {
    // There is no criteria parameter, so default criteria are used. The number compares with the
    // length of GetMusicGenres() only when that is called with default criteria and no page.
    return countMusic(kGenresCount, peerId, DatabaseSearchCriteria(), revision, profile);
}

std::unique_ptr<std::vector<AlbumArtistCount>> CatalogueBrowse::GetMusicComposers(uint32_t peerId,
                                                                              const DatabaseSearchCriteria& criteria,
                                                                              int revision,
                                                                              const XMusicProfile& profile,
                                                                              const XPageRequest* page) {
    // Shares personRow() with the artists, so callers find the composer's name in the artist
    // field.
    return listMusic<AlbumArtistCount>(kComposers, "MusicComposer", peerId, criteria, revision, profile, page,
                                       [](DatabaseHandle& handle) { return personRow(handle, "MusicComposer"); });
}

int CatalogueBrowse::GetMusicComposersCount(uint32_t peerId, const DatabaseSearchCriteria& criteria, int revision,
                                        const XMusicProfile& profile) {
    return countMusic(kComposersCount, peerId, criteria, revision, profile);
}
