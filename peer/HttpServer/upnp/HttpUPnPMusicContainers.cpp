/*
 * Answers browse, metadata and search for the root, "Music", "All Music", song, group-list and
 * keyed containers from the friend's music catalogue. The actions are free functions named by the
 * tables at the end; where rows share a table, a shape tells them apart. Actions that query read
 * their arguments first and return when that fails. A browse of all songs or of a group list is
 * passed on as a search with fixed criteria, so the listing itself is done by the functions that
 * append DIDL. Ids such as "Genre/Rock" link the levels: a listed child's id holds the key its own
 * browse reads.
 */
#include "HttpUPnPMusicContainers.h"

#include "HttpRequestIds.h"
#include "HttpResults.h"
#include "UpnpDeviceHost.h"
#include "VekTrace.h"

#include <cstdlib>
#include <functional>
#include <utility>

namespace {

constexpr const char* kContainerClass = "object.container";
constexpr const char* kAudioItems = "object.item.audioItem";
// Must stay equal to the id musicBrowse lists for "All Music"; the song searches pass it on as
// well.
constexpr const char* kAllMusicId = "4";
constexpr const char* kAllMusicSongPrefix = "AllMusicSong";

// Cuts blanks, quotes and parentheses from both ends and leaves those inside alone. For ` ("Rock")
// ` the first kept character is at 3 and the last at 6, so four characters remain: Rock. Text made
// only of such characters gives an empty string; without that test, substr would be given npos and
// throw.
std::string trimmedPart(const std::string& text) {
    static const char* const kTrimmed = " \t\r\n\"()";
    const size_t first = text.find_first_not_of(kTrimmed);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(kTrimmed) - first + 1);
}

// The column a search inside a keyed container narrows to.
constexpr struct {
    // Compared exactly, case included, with the trimmed first part of the container id.
    const char* name;
    const char* column;
} kNarrowingContainers[] = {
    {"Artist", "MusicArtist"},
    {"Album", "MusicAlbum"},
    {"Genre", "MusicGenre"},
};

// Artists and composers are listed under this one class; only their id prefixes differ.
constexpr const char* kArtistClass = "object.container.person.musicArtist";

// The artist and genre an artist's or an album's container names.
void describePerson(const AlbumArtistCount& record, UpnpDidlObject& object) {
    object.artist = object.creator = record.artist;
    object.genres = {record.genre};
}

void describeAlbum(const AlbumArtistCount& record, UpnpDidlObject& object) {
    describePerson(record, object);
    object.album = record.album;
}

// What sets one group list apart: the query of its records, the id prefix
// of a record's container and the field that names it, the container's
// class, how the cache counts the records (none: those listed are counted)
// and what else a record's container names (none: nothing).
template <class Record>
struct GroupRecords {
    // A null page asks for the records without a window, which is how totals and child counts are
    // taken.
    std::vector<Record> (UPnPMusicQuery::*list)(const DatabaseSearchCriteria&, const XPageRequest*) const;
    // Ends in the slash that separates it from the key, so that prefix and name together form the
    // id a client browses next.
    const char* prefix;
    std::string Record::*name;
    const char* upnpClass;
    // When set, it is called with the peer id, the criteria, the catalogue revision and the
    // profile, the same scope the list query works in.
    int (ClientCache::*count)(uint32_t, const DatabaseSearchCriteria&, int, const XMusicProfile&);
    void (*describe)(const Record&, UpnpDidlObject&);
};

// Nothing more is described in the artist list; keyedSearchDidl adds artist and genre to its own
// artist containers.
const GroupRecords<AlbumArtistCount> kArtists{&UPnPMusicQuery::Artists, "Artist/", &AlbumArtistCount::artist,
                                              kArtistClass, &ClientCache::GetMusicArtistsCount, nullptr};
const GroupRecords<AlbumArtistCount> kAlbums{&UPnPMusicQuery::Albums, "Album/", &AlbumArtistCount::album,
                                             "object.container.album.musicAlbum", &ClientCache::GetMusicAlbumsCount,
                                             &describeAlbum};
// There is no count function here, so groupTotal runs the genre query without a page and takes its
// size.
const GroupRecords<GenreCount> kGenres{&UPnPMusicQuery::Genres, "Genre/", &GenreCount::genre,
                                       "object.container.genre.musicGenre", nullptr, nullptr};
// The records reuse the artist type, so a composer's name is read from the `artist` field.
const GroupRecords<AlbumArtistCount> kComposers{&UPnPMusicQuery::Composers, "Composer/", &AlbumArtistCount::artist,
                                                kArtistClass, &ClientCache::GetMusicComposersCount, nullptr};

// The record's name is used twice: a genre "Rock" gets the id "Genre/Rock" and the title "Rock".
// The record's own count becomes the child count, so no further query is made per container.
template <class Record>
UpnpDidlObject groupObject(const GroupRecords<Record>& records, const Record& record, const std::string& parentId) {
    const std::string& name = record.*records.name;
    UpnpDidlObject object = HttpUPnPMusicExtension::ContainerObject(records.prefix + name, parentId, name,
                                                                    records.upnpClass, record.count, true);
    if (records.describe)
        records.describe(record, object);
    return object;
}

// The records are a template argument rather than a parameter, so each instance is a plain
// function with the signature UPnPGroupQuery stores. That requires the record tables to be objects
// of static storage.
template <const auto& kRecords>
std::vector<UpnpDidlObject> groupObjects(const UPnPMusicQuery& music, const DatabaseSearchCriteria& criteria,
                                         const XPageRequest* page, const std::string& parentId) {
    std::vector<UpnpDidlObject> objects;
    for (const auto& record : (music.*kRecords.list)(criteria, page))
        objects.push_back(groupObject(kRecords, record, parentId));
    return objects;
}

// Counts the groups the criteria select, regardless of any page. It must use the same criteria as
// groupObjects, or the total would not fit the listed page.
template <const auto& kRecords>
int groupTotal(const UPnPMusicQuery& music, const DatabaseSearchCriteria& criteria) {
    if (!kRecords.count)
        return static_cast<int>((music.*kRecords.list)(criteria, nullptr).size());
    return (music.Cache().*kRecords.count)(music.PeerId(), criteria, music.Revision(), music.Profile());
}

// ---- root ----

int rootBrowse(HttpUPnPMusicRow& row, const UPnPCall& call) {
    VEK_TRACE(1, "Root Container Browse (%s)", call.id.c_str());
    UPnPActionArguments arguments;
    const int rc = row.GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    // The child counts are fixed numbers. The 5 for "Music" has to match the views in musicBrowse
    // and the count in musicMetaData.
    const UpnpDidlObject children[] = {row.ContainerObject("1", "0", "Music", kContainerClass, 5, true),
                                       row.ContainerObject("3", "0", "Pictures", kContainerClass, 3, true)};
    std::vector<UpnpDidlObject> page;
    for (const UpnpDidlObject& child : children)
        if (row.InWindow(static_cast<int>(&child - children), static_cast<int>(page.size()), arguments))
            page.push_back(child);
    // The total is the size of `children`, not of the page. Another child needs this 2 changed,
    // and the one in rootMetaData too.
    return row.AnswerContainers(call.action, page, 2, arguments.filter);
}

int rootMetaData(HttpUPnPMusicRow& row, const UPnPCall& call) {
    VEK_TRACE(1, "Root Container Browse Meta Data (%s)", call.id.c_str());
    UPnPActionArguments arguments;
    const int rc = row.GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    // In UPnP the root container has the id "0" and the parent "-1".
    UpnpDidlObject root = row.ContainerObject("0", "-1", "Root", kContainerClass, 2, true);
    root.searchClasses = {kAudioItems, "object.item.imageItem"};
    return row.AnswerObject(call.action, root, arguments.filter);
}

int rootSearch(HttpUPnPMusicRow& row, const UPnPCall& call) {
    VEK_TRACE(3, "Root Container Search (%s : %s)", call.id.c_str(), call.criteria.c_str());
    // A failure while collecting the songs is not reported to the client; the framed answer still
    // goes out.
    return row.AnswerSearch(call, false);
}

int rootSearchDidl(HttpUPnPMusicRow& row, std::string& didl, const UPnPCall& call, int& numberReturned,
                   int& totalMatches) {
    // Every song, whatever the criteria.
    UPnPListing listing;
    // The empty text takes the place of the client's criteria, while window, order and filter
    // still come from the action.
    const int rc = row.StartListing(call, std::string(), listing, numberReturned, totalMatches);
    if (rc != HttpResult::kSuccess)
        return rc;
    // The result of adding the songs is returned here, whereas the other song searches drop it.
    return row.AddSongs(didl, call, listing.criteria, listing.arguments, true, kAllMusicId, kAllMusicSongPrefix, false,
                        numberReturned, totalMatches);
}

// ---- "Music" ----

int musicBrowse(HttpUPnPMusicRow& row, const UPnPCall& call) {
    VEK_TRACE(1, "Music Container Browse (%s)", call.id.c_str());
    UPnPActionArguments arguments;
    const int rc = row.GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    const UPnPMusicQuery music = row.Music(call.request);
    // Each view's count costs a query: only those in the window are asked.
    const struct {
        const char* title;
        const char* id;
        // Held as a function so that building the table runs no query. If only position 3 lies in
        // the window, music.Count() is the single query made.
        std::function<int()> count;
    } views[] = {
        {"Albums", "7", [&] { return static_cast<int>(music.Albums({}, nullptr).size()); }},
        {"Artists", "6", [&] { return static_cast<int>(music.Artists({}, nullptr).size()); }},
        {"Genres", "5", [&] { return static_cast<int>(music.Genres({}, nullptr).size()); }},
        {"All Music", kAllMusicId, [&] { return music.Count(); }},
        {"All Playlists", "13", [&] { return static_cast<int>(music.Playlists().size()); }},
    };
    std::vector<UpnpDidlObject> page;
    for (const auto& view : views)
        if (row.InWindow(static_cast<int>(&view - views), static_cast<int>(page.size()), arguments))
            page.push_back(row.ContainerObject(view.id, "1", view.title, kContainerClass, view.count(), true));
    // The total stays 5 even when the window holds fewer views. It must follow the size of
    // `views`.
    return row.AnswerContainers(call.action, page, 5, arguments.filter);
}

int musicMetaData(HttpUPnPMusicRow& row, const UPnPCall& call) {
    VEK_TRACE(1, "Music Container Browse Meta Data (%s)", call.id.c_str());
    UPnPActionArguments arguments;
    const int rc = row.GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    return row.AnswerObject(call.action, row.ContainerObject("1", "0", "Music", kContainerClass, 5, true),
                            arguments.filter);
}

// ---- "All Music" ----

int allMusicBrowse(HttpUPnPMusicRow& row, const UPnPCall& call) {
    VEK_TRACE(1, "Song List Browse (%s)", call.id.c_str());
    // The call keeps its id and action, so the window and order of the browse also apply to the
    // search.
    return row.Search(call.WithCriteria(kAudioItems));
}

int allMusicMetaData(HttpUPnPMusicRow& row, const UPnPCall& call) {
    VEK_TRACE(1, "All Songs Container Browse Meta Data (%s)", call.id.c_str());
    UPnPActionArguments arguments;
    const int rc = row.GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    return row.AnswerObject(call.action,
                            row.ContainerObject(kAllMusicId, "1", "All Music", kContainerClass,
                                                row.Music(call.request).Count(), true),
                            arguments.filter);
}

int allMusicSearch(HttpUPnPMusicRow& row, const UPnPCall& call) {
    return row.AnswerSearchTracingWindow(
        call, 1,
        "All Music Container Search (Object ID: %s Search Criteria: %s Start Index: %d Requested Count: %d)");
}

int allMusicSearchDidl(HttpUPnPMusicRow& row, std::string& didl, const UPnPCall& call, int& numberReturned,
                       int& totalMatches) {
    UPnPListing listing;
    const int rc = row.StartListing(call, call.criteria, listing, numberReturned, totalMatches);
    if (rc != HttpResult::kSuccess)
        return rc;

    // The id searched in may narrow the search. Only a two-part id such as "Genre/Rock" does so;
    // "4", or an id with three parts, searches the whole catalogue.
    const std::vector<std::string> parts = row.PathParts(call.id);
    if (parts.size() == 2) {
        const std::string kind = trimmedPart(parts[0]);
        // A playlist is listed by its own song query: the window and order of the listing apply,
        // the criteria do not. The name is passed untrimmed, since blanks or parentheses may
        // belong to it.
        if (kind == "Playlist") {
            row.AddPlaylistSongs(didl, call.request, call.id, parts[1], call.context, listing.arguments,
                                 numberReturned, totalMatches);
            return rc;
        }
        for (const auto& narrowing : kNarrowingContainers)
            if (kind == narrowing.name)
                listing.criteria[narrowing.column] = {SEARCH_EQUAL, trimmedPart(parts[1])};
    }
    const size_t refAt = call.criteria.find("@refID");
    // The parsed flag alone is not enough: "@refID" must also occur after the start of the text.
    // Criteria that begin with it have refAt 0 and give ordinary items.
    const bool reference = listing.reference && refAt != std::string::npos && refAt > 0;
    row.AddSongs(didl, call, listing.criteria, listing.arguments, true, kAllMusicId, kAllMusicSongPrefix, reference,
                 numberReturned, totalMatches);
    return rc;
}

// ---- song items ----

int songBrowse(HttpUPnPSongRow& row, const UPnPCall& call) {
    VEK_TRACE(1, "Song List Browse (%s)", call.id.c_str());
    return row.Search(call.WithCriteria(kAudioItems));
}

using ParentOf = std::function<std::string(const XMusic&)>;

// The song's item under the id asked, its file named by `fileKey` (the file
// id's digits alone); "No such object" when the key is not such an id or
// the cache does not hold the file.
int answerSong(const HttpUPnPMusicExtension& view, UpnpAction& action, const HttpRequest& request,
               const std::string& itemId, const HttpRequestContext& context, const std::string& fileKey,
               const ParentOf& parentOf) {
    // The filter is needed later to write the item, and a broken argument ends the action before
    // the cache is asked.
    UPnPActionArguments arguments;
    int rc = view.GetArguments(action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    uint32_t fileId = 0;
    if (!ParseRequestId(fileKey, fileId))
        return view.NoSuchObject(action);
    XFileList files;
    // The cache's result goes into the list untested, because the writer takes a list. The test
    // below therefore has to come before anything reads the entry.
    files.push_back(view.Cache().GetMusicXFileById(view.PeerId(), fileId, view.UpdateId()));
    if (!files.front() || !files.front()->Music())
        return view.NoSuchObject(action);
    std::string didl = UpnpDidl::Header();
    int count = 0;
    // `parentOf` dereferences the song's music data, which the test above has shown to exist.
    rc = view.ConvertSongsToDidl(request, files, parentOf(*files.front()->Music()), itemId, didl, context,
                                 arguments.filter, count, false, false);
    if (rc != HttpResult::kSuccess)
        return rc;
    // Metadata describes exactly one object, so both numbers are fixed at 1 and `count` is not
    // used.
    return view.SetArguments(action, std::move(didl) + UpnpDidl::Footer(), 1, 1);
}

int answerPlaylistSong(const HttpUPnPMusicExtension& view, const UPnPCall& call) {
    VEK_TRACE(1, "Playlist Browse Meta Data (%s)", call.id.c_str());
    const std::vector<std::string> parts = view.PathParts(call.id);
    // Without a playlist and a file there is nothing to describe.
    if (parts.size() < 3)
        return view.NoSuchObject(call.action);
    // Longer ids are traced but still answered from their second and third parts.
    if (parts.size() != 3)
        view.TraceBroken("components.size() == 3");
    // "Playlist/Road/17" gives the parent "Playlist/Road" and the file id 17. The parent comes
    // from the id because the song's own data does not tell which playlist it was reached through.
    const std::string parent = "Playlist/" + parts[1];
    return answerSong(view, call.action, call.request, call.id, call.context, parts[2],
                      [&](const XMusic&) { return parent; });
}

int songMetaData(HttpUPnPSongRow& row, const UPnPCall& call) {
    const UPnPSongShape& shape = row.Traits();
    // Playlist songs branch off first: their id has three parts and is split by answerPlaylistSong
    // instead of KeyOf.
    if (shape.parent == UPnPSongShape::kPlaylist)
        return answerPlaylistSong(row, call);
    VEK_TRACE(1, "Song List Browse Meta Data (%s)", call.id.c_str());
    return answerSong(row, call.action, call.request, call.id, call.context, row.KeyOf(call.id),
                      [&](const XMusic& song) {
                          switch (shape.parent) {
                          case UPnPSongShape::kFixed:
                              // The conversion is needed because the lambda's return type is
                              // deduced and every branch must return a std::string.
                              return std::string(shape.parentId);
                          case UPnPSongShape::kOwnGroup:
                              // The parent is built from the song's own field: with the prefix
                              // "Album/" and a song of the album Blue, it is "Album/Blue".
                              return shape.parentId + song.*shape.group;
                          default:
                              return call.id;
                          }
                      });
}

int songSearch(HttpUPnPSongRow& row, const UPnPCall& call) {
    VEK_TRACE(1, "Song Search (%s : %s)", call.id.c_str(), call.criteria.c_str());
    return row.AnswerSearch(call, true);
}

int songSearchDidl(HttpUPnPSongRow& row, std::string& didl, const UPnPCall& call, int& numberReturned,
                   int& totalMatches) {
    UPnPListing listing;
    const int rc = row.StartListing(call, call.criteria, listing, numberReturned, totalMatches);
    if (rc != HttpResult::kSuccess)
        return rc;
    // A song item holds no references to other items.
    if (listing.reference)
        return rc;
    row.AddSongs(didl, call, listing.criteria, listing.arguments, false, kAllMusicId, kAllMusicSongPrefix, false,
                 numberReturned, totalMatches);
    return rc;
}

// ---- the group lists ----

int groupsBrowse(HttpUPnPGroupRow& row, const UPnPCall& call) {
    const UPnPGroupShape& shape = row.Traits();
    VEK_TRACE(1, shape.browseTrace, call.id.c_str());
    if (shape.preCreate)
        row.PreCreateClientConnection();
    // The shape's criteria decide what the browse lists, and groupsSearchDidl may be told by the
    // same shape not to read them.
    return row.Search(call.WithCriteria(shape.browseCriteria));
}

int groupsMetaData(HttpUPnPGroupRow& row, const UPnPCall& call) {
    const UPnPGroupShape& shape = row.Traits();
    VEK_TRACE(1, shape.metadataTrace, call.id.c_str());
    UPnPActionArguments arguments;
    const int rc = row.GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    // Only the number of groups is used, so the parent id passed here does not reach the client.
    const int groups = static_cast<int>(shape.query->groups(row.Music(call.request), {}, nullptr, row.Name()).size());
    return row.AnswerObject(
        call.action, row.ContainerObject(shape.id, "1", shape.title, kContainerClass, groups, shape.searchable),
        arguments.filter);
}

int groupsSearchDidl(HttpUPnPGroupRow& row, std::string& didl, const UPnPCall& call, int& numberReturned,
                     int& totalMatches) {
    const UPnPGroupShape& shape = row.Traits();
    // A list that does not read the criteria lists every group.
    UPnPListing listing;
    // The arguments are read in either case, so a bad window fails even for a list that ignores
    // its criteria.
    const int rc = row.StartListing(call, shape.readsCriteria ? call.criteria : std::string(), listing,
                                    numberReturned, totalMatches);
    if (rc != HttpResult::kSuccess)
        return rc;
    if (shape.searchTrace)
        VEK_TRACE(1, shape.searchTrace, call.id.c_str(), call.criteria.c_str());
    const UPnPMusicQuery music = row.Music(call.request);
    // The total is taken without the page and the groups with it. Both use listing.criteria, so a
    // page of 10 out of 250 groups reports 10 returned and 250 matching.
    totalMatches = shape.query->total(music, listing.criteria);
    const std::vector<UpnpDidlObject> groups =
        shape.query->groups(music, listing.criteria, listing.arguments.pageRequest.get(), call.id);
    return row.WriteContainers(didl, groups, listing.arguments.filter, numberReturned);
}

// ---- the songs of one artist, album or genre ----

DatabaseSearchCriteria keyCriteria(const UPnPKeyedShape& shape, const std::string& key) {
    // One condition of equality on the shape's column. Browse, child count and album lookup all
    // build it here, so they select by the same rule.
    return {{shape.column, {SEARCH_EQUAL, key}}};
}

int keyedBrowse(HttpUPnPKeyedRow& row, const UPnPCall& call) {
    const UPnPKeyedShape& shape = row.Traits();
    VEK_TRACE(1, shape.browseTrace, call.id.c_str());
    UPnPActionArguments arguments;
    const int rc = row.GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    // The link is started only after the arguments have proved readable, and before the songs are
    // listed, since the client is likely to ask for one of them next.
    row.PreCreateClientConnection();
    std::string didl = UpnpDidl::Header();
    int written = 0, total = 0;
    // The key is not checked for existence: a key that selects no song gives an empty list rather
    // than "No such object". The outcome of adding the songs is not looked at either.
    row.AddSongs(didl, call, keyCriteria(shape, row.KeyOf(call.id)), arguments, true, call.id, shape.itemPrefix, true,
                 written, total);
    return row.SetArguments(call.action, std::move(didl) + UpnpDidl::Footer(), written, total);
}

// The container of the key; false for "No such object".
bool describeKey(const UPnPKeyedShape& shape, const UPnPMusicQuery& music, const std::string& key,
                 UpnpDidlObject& object) {
    // Without an album to describe there is no lookup, so an artist or genre key is accepted as it
    // stands.
    if (!shape.describesAlbum)
        return true;
    const std::vector<AlbumArtistCount> albums = music.Albums(keyCriteria(shape, key), nullptr);
    if (albums.empty())
        return false;
    // Several records for one album name are traced, and the first supplies the artist and genre.
    // The child count does not depend on that choice, as it was taken by the key alone.
    if (albums.size() != 1)
        HttpUPnPMusicExtension::TraceBroken("albumNames->size() == 1");
    describeAlbum(albums.front(), object);
    return true;
}

int keyedMetaData(HttpUPnPKeyedRow& row, const UPnPCall& call) {
    const UPnPKeyedShape& shape = row.Traits();
    VEK_TRACE(1, shape.metadataTrace, call.id.c_str());
    UPnPActionArguments arguments;
    const int rc = row.GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    const std::string key = row.KeyOf(call.id);
    const UPnPMusicQuery music = row.Music(call.request);
    // The container is filled in before the key is checked; for an unknown album it is simply
    // dropped below.
    UpnpDidlObject object = row.ContainerObject(call.id, shape.parentId, key, shape.containerClass,
                                                music.Count(keyCriteria(shape, key)), true);
    if (!describeKey(shape, music, key, object))
        return row.NoSuchObject(call.action);
    return row.AnswerObject(call.action, object, arguments.filter);
}

int keyedSearch(HttpUPnPKeyedRow& row, const UPnPCall& call) {
    const UPnPKeyedShape& shape = row.Traits();
    // The shape chooses between three behaviours, and keyedSearchDidl must make the same choice,
    // because AnswerSearch gets its objects from there.
    switch (shape.search) {
    case UPnPKeyedShape::kArtists:
        VEK_TRACE(3, shape.searchTrace, call.id.c_str());
        return row.AnswerSearch(call, true);
    case UPnPKeyedShape::kRefused:
        VEK_TRACE(3, shape.searchTrace, call.id.c_str());
        return HttpResult::kFailure;
    default:
        // The qualified name bypasses virtual dispatch and runs the base class's search. A plain
        // row.Search would choose the row's own override, which leads back to this function.
        return row.HttpUPnPMusicExtension::Search(call);
    }
}

int keyedSearchDidl(HttpUPnPKeyedRow& row, std::string& didl, const UPnPCall& call, int& numberReturned,
                    int& totalMatches) {
    const UPnPKeyedShape& shape = row.Traits();
    // Repeats the refusal of keyedSearch for callers that come in through AddSearchDidl directly,
    // as a union of containers does.
    if (shape.search == UPnPKeyedShape::kRefused)
        return HttpResult::kFailure;
    // Qualified for the same reason as in keyedSearch: the base version is wanted, not the row's
    // override.
    if (shape.search != UPnPKeyedShape::kArtists)
        return row.HttpUPnPMusicExtension::AddSearchDidl(didl, call, numberReturned, totalMatches);
    VEK_TRACE(1, "Artist Container Search (%s : %s)", call.id.c_str(), call.criteria.c_str());
    UPnPListing listing;
    const int rc = row.StartListing(call, call.criteria, listing, numberReturned, totalMatches);
    if (rc != HttpResult::kSuccess)
        return rc;
    const UPnPMusicQuery music = row.Music(call.request);
    // The count takes the same criteria as the list below but no page, so it is the total and not
    // the number written.
    totalMatches = row.Cache().GetMusicArtistsCount(row.PeerId(), listing.criteria, row.UpdateId(), music.Profile());
    std::vector<UpnpDidlObject> objects;
    for (const AlbumArtistCount& record : music.Artists(listing.criteria, listing.arguments.pageRequest.get())) {
        objects.push_back(groupObject(kArtists, record, call.id));
        // kArtists has no describe function, so artist and genre are added after the container has
        // been built.
        describePerson(record, objects.back());
    }
    return row.WriteContainers(didl, objects, listing.arguments.filter, numberReturned);
}

}  // namespace

// Pairs the list and the count of one record table, so a shape that points here cannot combine the
// groups of one kind with the total of another.
const UPnPGroupQuery g_ArtistGroups{&groupObjects<kArtists>, &groupTotal<kArtists>};
const UPnPGroupQuery g_AlbumGroups{&groupObjects<kAlbums>, &groupTotal<kAlbums>};
const UPnPGroupQuery g_GenreGroups{&groupObjects<kGenres>, &groupTotal<kGenres>};
const UPnPGroupQuery g_ComposerGroups{&groupObjects<kComposers>, &groupTotal<kComposers>};

const UPnPRowActions<HttpUPnPMusicExtension> UPnPMusicRows::kRoot{&rootBrowse, &rootMetaData, &rootSearch,
                                                                   &rootSearchDidl};
// The two search slots are empty: "Music" brings no search function of its own.
const UPnPRowActions<HttpUPnPMusicExtension> UPnPMusicRows::kMusic{&musicBrowse, &musicMetaData, nullptr, nullptr};
const UPnPRowActions<HttpUPnPMusicExtension> UPnPMusicRows::kAllMusic{&allMusicBrowse, &allMusicMetaData,
                                                                       &allMusicSearch, &allMusicSearchDidl};
// One table serves all song rows; what differs between them is read from the row's shape at each
// call.
const HttpUPnPSongRow::Actions UPnPSongShape::kActions{&songBrowse, &songMetaData, &songSearch, &songSearchDidl};
// The group lists differ only in their shapes, so a new list needs a shape and a UPnPGroupQuery
// but no new action.
const HttpUPnPGroupRow::Actions UPnPGroupShape::kActions{&groupsBrowse, &groupsMetaData,
                                                         &HttpUPnPGroupRow::SearchKeepingFailure, &groupsSearchDidl};
// The search slots come as a pair: both read `shape.search`, and a new search kind has to be
// handled in each.
const HttpUPnPKeyedRow::Actions UPnPKeyedShape::kActions{&keyedBrowse, &keyedMetaData, &keyedSearch,
                                                         &keyedSearchDidl};
