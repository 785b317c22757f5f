#include "HttpUPnPMusicContainers.h"

#include "HttpRequestIds.h"
#include "HttpResults.h"
#include "UpnpDeviceHost.h"
#include "VekTrace.h"

#include <cstdlib>
#include <utility>

namespace {

constexpr const char* kContainerClass = "object.container";
constexpr const char* kAudioItems = "object.item.audioItem";
constexpr const char* kAllMusicId = "4";
constexpr const char* kAllMusicSongPrefix = "AllMusicSong";

std::string trimmedPart(const std::string& text) {
    static const char* const kTrimmed = " \t\r\n\"()";
    const size_t first = text.find_first_not_of(kTrimmed);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(kTrimmed) - first + 1);
}

// The column a search inside a keyed container narrows to.
constexpr struct {
    const char* name;
    const char* column;
} kNarrowingContainers[] = {
    {"Artist", "MusicArtist"},
    {"Album", "MusicAlbum"},
    {"Genre", "MusicGenre"},
};

}  // namespace

// ---- root ----

int HttpUPnPRootContainer::Browse(const UPnPCall& call) {
    VEK_TRACE(1, "Root Container Browse (%s)", call.id.c_str());
    UPnPActionArguments arguments;
    const int rc = GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    const UpnpDidlObject children[] = {ContainerObject("1", "0", "Music", kContainerClass, 5, true),
                                       ContainerObject("3", "0", "Pictures", kContainerClass, 3, true)};
    std::vector<UpnpDidlObject> page;
    for (const UpnpDidlObject& child : children)
        if (InWindow(static_cast<int>(&child - children), static_cast<int>(page.size()), arguments))
            page.push_back(child);
    return AnswerContainers(call.action, page, 2, arguments.filter);
}

int HttpUPnPRootContainer::BrowseMetaData(const UPnPCall& call) {
    VEK_TRACE(1, "Root Container Browse Meta Data (%s)", call.id.c_str());
    UPnPActionArguments arguments;
    const int rc = GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    UpnpDidlObject root = ContainerObject("0", "-1", "Root", kContainerClass, 2, true);
    root.searchClasses = {kAudioItems, "object.item.imageItem"};
    return AnswerObject(call.action, root, arguments.filter);
}

int HttpUPnPRootContainer::Search(const UPnPCall& call) {
    VEK_TRACE(3, "Root Container Search (%s : %s)", call.id.c_str(), call.criteria.c_str());
    return AnswerSearch(call, false);
}

int HttpUPnPRootContainer::AddSearchDidl(std::string& didl, const UPnPCall& call, int& numberReturned,
                                         int& totalMatches) {
    numberReturned = totalMatches = 0;
    UPnPActionArguments arguments;
    const int rc = GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    const UPnPMusicQuery music = Music(call.request);
    totalMatches = music.Count();
    const XFileList songs = music.Songs({}, arguments, true);
    return ConvertSongsToDidl(call.request, songs, kAllMusicId, kAllMusicSongPrefix, didl, call.context,
                              arguments.filter, numberReturned, true, false);
}

// ---- "Music" ----

int HttpUPnPMusicContainer::Browse(const UPnPCall& call) {
    VEK_TRACE(1, "Music Container Browse (%s)", call.id.c_str());
    UPnPActionArguments arguments;
    const int rc = GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    const UPnPMusicQuery music = Music(call.request);
    // Each view's count costs a query: only those in the window are asked.
    const struct {
        const char* title;
        const char* id;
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
        if (InWindow(static_cast<int>(&view - views), static_cast<int>(page.size()), arguments))
            page.push_back(ContainerObject(view.id, "1", view.title, kContainerClass, view.count(), true));
    return AnswerContainers(call.action, page, 5, arguments.filter);
}

int HttpUPnPMusicContainer::BrowseMetaData(const UPnPCall& call) {
    VEK_TRACE(1, "Music Container Browse Meta Data (%s)", call.id.c_str());
    UPnPActionArguments arguments;
    const int rc = GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    return AnswerObject(call.action, ContainerObject("1", "0", "Music", kContainerClass, 5, true), arguments.filter);
}

// ---- "All Music" ----

int HttpUPnPAllMusicContainer::Browse(const UPnPCall& call) {
    VEK_TRACE(1, "Song List Browse (%s)", call.id.c_str());
    return Search(call.WithCriteria(kAudioItems));
}

int HttpUPnPAllMusicContainer::BrowseMetaData(const UPnPCall& call) {
    VEK_TRACE(1, "All Songs Container Browse Meta Data (%s)", call.id.c_str());
    UPnPActionArguments arguments;
    const int rc = GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    return AnswerObject(
        call.action, ContainerObject(kAllMusicId, "1", "All Music", kContainerClass, Music(call.request).Count(), true),
        arguments.filter);
}

int HttpUPnPAllMusicContainer::Search(const UPnPCall& call) {
    UPnPActionArguments arguments;
    const int rc = GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    VEK_TRACE(1, "All Music Container Search (Object ID: %s Search Criteria: %s Start Index: %d Requested Count: %d)",
              call.id.c_str(), call.criteria.c_str(), arguments.startingIndex, arguments.requestedCount);
    return AnswerSearch(call, false);
}

int HttpUPnPAllMusicContainer::AddSearchDidl(std::string& didl, const UPnPCall& call, int& numberReturned,
                                             int& totalMatches) {
    numberReturned = totalMatches = 0;
    UPnPActionArguments arguments;
    const int rc = GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    DatabaseSearchCriteria map;
    bool reference = false;
    ParseCriteria(call.criteria, map, reference);

    const std::vector<std::string> parts = PathParts(call.id);
    if (parts.size() == 2) {
        const std::string kind = trimmedPart(parts[0]);
        if (kind == "Playlist") {
            AddPlaylistSongs(didl, call.request, call.id, parts[1], call.context, arguments, numberReturned,
                             totalMatches);
            return rc;
        }
        for (const auto& narrowing : kNarrowingContainers)
            if (kind == narrowing.name)
                map[narrowing.column] = {SEARCH_EQUAL, trimmedPart(parts[1])};
    }
    const size_t refAt = call.criteria.find("@refID");
    reference = reference && refAt != std::string::npos && refAt > 0;
    const UPnPMusicQuery music = Music(call.request);
    totalMatches = music.Count(map);
    const XFileList songs = music.Songs(map, arguments, true);
    ConvertSongsToDidl(call.request, songs, kAllMusicId, kAllMusicSongPrefix, didl, call.context, arguments.filter,
                       numberReturned, true, reference);
    return rc;
}

// ---- song items ----

int HttpUPnPSongs::Browse(const UPnPCall& call) {
    VEK_TRACE(1, "Song List Browse (%s)", call.id.c_str());
    return Search(call.WithCriteria(kAudioItems));
}

int HttpUPnPSongs::BrowseMetaData(const UPnPCall& call) {
    if (_shape.parent == Shape::kPlaylist)
        return AnswerPlaylistSong(call.action, call.request, call.id, call.context);
    VEK_TRACE(1, "Song List Browse Meta Data (%s)", call.id.c_str());
    return AnswerSong(call.action, call.request, call.id, call.context, KeyOf(call.id), [&](const XMusic& song) {
        switch (_shape.parent) {
        case Shape::kFixed:
            return std::string(_shape.parentId);
        case Shape::kOwnGroup:
            return _shape.parentId + song.*_shape.group;
        default:
            return call.id;
        }
    });
}

int HttpUPnPSongs::AnswerPlaylistSong(UpnpAction& action, const HttpRequest& request, const std::string& objectId,
                                      const HttpRequestContext& context) const {
    VEK_TRACE(1, "Playlist Browse Meta Data (%s)", objectId.c_str());
    const std::vector<std::string> parts = PathParts(objectId);
    // Without a playlist and a file there is nothing to describe.
    if (parts.size() < 3)
        return NoSuchObject(action);
    if (parts.size() != 3)
        TraceBroken("components.size() == 3");
    const std::string parent = "Playlist/" + parts[1];
    return AnswerSong(action, request, objectId, context, parts[2], [&](const XMusic&) { return parent; });
}

int HttpUPnPSongs::AnswerSong(UpnpAction& action, const HttpRequest& request, const std::string& itemId,
                              const HttpRequestContext& context, const std::string& fileKey,
                              const ParentOf& parentOf) const {
    UPnPActionArguments arguments;
    int rc = GetArguments(action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    uint32_t fileId = 0;
    if (!ParseRequestId(fileKey, fileId))
        return NoSuchObject(action);
    XFileList files;
    files.push_back(Cache().GetMusicXFileById(PeerId(), fileId, UpdateId()));
    if (!files.front() || !files.front()->Music())
        return NoSuchObject(action);
    std::string didl = UpnpDidl::Header();
    int count = 0;
    rc = ConvertSongsToDidl(request, files, parentOf(*files.front()->Music()), itemId, didl, context,
                            arguments.filter, count, false, false);
    if (rc != HttpResult::kSuccess)
        return rc;
    return SetArguments(action, std::move(didl) + UpnpDidl::Footer(), 1, 1);
}

int HttpUPnPSongs::Search(const UPnPCall& call) {
    VEK_TRACE(1, "Song Search (%s : %s)", call.id.c_str(), call.criteria.c_str());
    return AnswerSearch(call, true);
}

int HttpUPnPSongs::AddSearchDidl(std::string& didl, const UPnPCall& call, int& numberReturned, int& totalMatches) {
    numberReturned = totalMatches = 0;
    UPnPActionArguments arguments;
    const int rc = GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    DatabaseSearchCriteria map;
    bool reference = false;
    ParseCriteria(call.criteria, map, reference);
    // A song item holds no references to other items.
    if (reference)
        return rc;
    const UPnPMusicQuery music = Music(call.request);
    totalMatches = music.Count(map);
    const XFileList songs = music.Songs(map, arguments, false);
    ConvertSongsToDidl(call.request, songs, kAllMusicId, kAllMusicSongPrefix, didl, call.context, arguments.filter,
                       numberReturned, true, false);
    return rc;
}

// ---- the group lists ----

int HttpUPnPGroupList::Browse(const UPnPCall& call) {
    VEK_TRACE(1, _shape.browseTrace, call.id.c_str());
    if (_shape.preCreate)
        PreCreateClientConnection();
    return Search(call.WithCriteria(_shape.browseCriteria));
}

int HttpUPnPGroupList::BrowseMetaData(const UPnPCall& call) {
    VEK_TRACE(1, _shape.metadataTrace, call.id.c_str());
    UPnPActionArguments arguments;
    const int rc = GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    const int groups = static_cast<int>(_shape.groups(Music(call.request), {}, nullptr, Name()).size());
    return AnswerObject(call.action, ContainerObject(_shape.id, "1", _shape.title, kContainerClass, groups,
                                                _shape.searchable),
                        arguments.filter);
}

int HttpUPnPGroupList::Search(const UPnPCall& call) {
    return AnswerSearch(call, true);
}

int HttpUPnPGroupList::AddSearchDidl(std::string& didl, const UPnPCall& call, int& numberReturned, int& totalMatches) {
    numberReturned = totalMatches = 0;
    const UPnPMusicQuery music = Music(call.request);
    UPnPActionArguments arguments;
    const int rc = GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    if (_shape.searchTrace)
        VEK_TRACE(1, _shape.searchTrace, call.id.c_str(), call.criteria.c_str());
    DatabaseSearchCriteria map;
    bool reference = false;
    if (_shape.readsCriteria)
        ParseCriteria(call.criteria, map, reference);
    totalMatches = _shape.total(music, map);
    const std::vector<UpnpDidlObject> groups = _shape.groups(music, map, arguments.pageRequest.get(), call.id);
    return WriteContainers(didl, groups, arguments.filter, numberReturned);
}

namespace {

constexpr const char* kArtistClass = "object.container.person.musicArtist";
constexpr const char* kAlbumClass = "object.container.album.musicAlbum";
constexpr const char* kGenreClass = "object.container.genre.musicGenre";

// An artist's container as the artist list and the artist-songs search
// write it.
UpnpDidlObject artistObject(const AlbumArtistCount& record, const std::string& parentId, bool withPerson) {
    UpnpDidlObject object =
        HttpUPnPMusicExtension::ContainerObject("Artist/" + record.artist, parentId, record.artist, kArtistClass,
                                                record.count, true);
    if (withPerson) {
        object.artist = object.creator = record.artist;
        object.genres = {record.genre};
    }
    return object;
}

UpnpDidlObject albumObject(const AlbumArtistCount& record, const std::string& id, const std::string& parentId,
                           const std::string& title, int childCount) {
    UpnpDidlObject object = HttpUPnPMusicExtension::ContainerObject(id, parentId, title, kAlbumClass, childCount, true);
    object.artist = object.creator = record.artist;
    object.genres = {record.genre};
    object.album = record.album;
    return object;
}

}  // namespace

std::vector<UpnpDidlObject> HttpUPnPGroupList::Artists(const UPnPMusicQuery& music,
                                                       const DatabaseSearchCriteria& criteria,
                                                       const XPageRequest* page, const std::string& parentId) {
    std::vector<UpnpDidlObject> objects;
    for (const AlbumArtistCount& record : music.Artists(criteria, page))
        objects.push_back(artistObject(record, parentId, false));
    return objects;
}

int HttpUPnPGroupList::ArtistTotal(const UPnPMusicQuery& music, const DatabaseSearchCriteria& criteria) {
    return music.Cache().GetMusicArtistsCount(music.PeerId(), criteria, music.Revision(), music.Profile());
}

std::vector<UpnpDidlObject> HttpUPnPGroupList::Albums(const UPnPMusicQuery& music,
                                                      const DatabaseSearchCriteria& criteria,
                                                      const XPageRequest* page, const std::string& parentId) {
    std::vector<UpnpDidlObject> objects;
    for (const AlbumArtistCount& record : music.Albums(criteria, page))
        objects.push_back(albumObject(record, "Album/" + record.album, parentId, record.album, record.count));
    return objects;
}

int HttpUPnPGroupList::AlbumTotal(const UPnPMusicQuery& music, const DatabaseSearchCriteria& criteria) {
    return music.Cache().GetMusicAlbumsCount(music.PeerId(), criteria, music.Revision(), music.Profile());
}

std::vector<UpnpDidlObject> HttpUPnPGroupList::Genres(const UPnPMusicQuery& music,
                                                      const DatabaseSearchCriteria& criteria,
                                                      const XPageRequest* page, const std::string& parentId) {
    std::vector<UpnpDidlObject> objects;
    for (const GenreCount& record : music.Genres(criteria, page))
        objects.push_back(
            ContainerObject("Genre/" + record.genre, parentId, record.genre, kGenreClass, record.count, true));
    return objects;
}

int HttpUPnPGroupList::GenreTotal(const UPnPMusicQuery& music, const DatabaseSearchCriteria& criteria) {
    return static_cast<int>(music.Genres(criteria, nullptr).size());
}

std::vector<UpnpDidlObject> HttpUPnPGroupList::Composers(const UPnPMusicQuery& music,
                                                         const DatabaseSearchCriteria& criteria,
                                                         const XPageRequest* page, const std::string& parentId) {
    std::vector<UpnpDidlObject> objects;
    for (const AlbumArtistCount& record : music.Composers(criteria, page))
        objects.push_back(ContainerObject("Composer/" + record.artist, parentId, record.artist, kArtistClass,
                                          record.count, true));
    return objects;
}

int HttpUPnPGroupList::ComposerTotal(const UPnPMusicQuery& music, const DatabaseSearchCriteria& criteria) {
    return music.Cache().GetMusicComposersCount(music.PeerId(), criteria, music.Revision(), music.Profile());
}

// ---- the songs of one artist, album or genre ----

DatabaseSearchCriteria HttpUPnPKeyedSongs::KeyCriteria(const std::string& key) const {
    return {{_shape.column, {SEARCH_EQUAL, key}}};
}

int HttpUPnPKeyedSongs::Browse(const UPnPCall& call) {
    const UPnPMusicQuery music = Music(call.request);
    VEK_TRACE(1, _shape.browseTrace, call.id.c_str());
    UPnPActionArguments arguments;
    const int rc = GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    PreCreateClientConnection();
    const DatabaseSearchCriteria map = KeyCriteria(KeyOf(call.id));
    const int total = music.Count(map);
    const XFileList songs = music.Songs(map, arguments, true);
    std::string didl = UpnpDidl::Header();
    int written = 0;
    ConvertSongsToDidl(call.request, songs, call.id, _shape.itemPrefix, didl, call.context, arguments.filter, written,
                       true, true);
    return SetArguments(call.action, std::move(didl) + UpnpDidl::Footer(), written, total);
}

int HttpUPnPKeyedSongs::BrowseMetaData(const UPnPCall& call) {
    VEK_TRACE(1, _shape.metadataTrace, call.id.c_str());
    UPnPActionArguments arguments;
    const int rc = GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    const std::string key = KeyOf(call.id);
    const UPnPMusicQuery music = Music(call.request);
    UpnpDidlObject object = ContainerObject(call.id, _shape.parentId, key, _shape.containerClass,
                                            music.Count(KeyCriteria(key)), true);
    if (!Describe(music, key, object))
        return NoSuchObject(call.action);
    return AnswerObject(call.action, object, arguments.filter);
}

bool HttpUPnPKeyedSongs::Describe(const UPnPMusicQuery& music, const std::string& key, UpnpDidlObject& object) const {
    if (!_shape.describesAlbum)
        return true;
    const std::vector<AlbumArtistCount> albums = music.Albums(KeyCriteria(key), nullptr);
    if (albums.empty())
        return false;
    if (albums.size() != 1)
        TraceBroken("albumNames->size() == 1");
    object = albumObject(albums.front(), object.id, object.parentId, object.title, object.childCount);
    return true;
}

int HttpUPnPKeyedSongs::Search(const UPnPCall& call) {
    switch (_shape.search) {
    case Shape::kArtists:
        VEK_TRACE(3, _shape.searchTrace, call.id.c_str());
        return AnswerSearch(call, true);
    case Shape::kRefused:
        VEK_TRACE(3, _shape.searchTrace, call.id.c_str());
        return HttpResult::kFailure;
    default:
        return HttpUPnPMusicExtension::Search(call);
    }
}

int HttpUPnPKeyedSongs::AddSearchDidl(std::string& didl, const UPnPCall& call, int& numberReturned, int& totalMatches) {
    if (_shape.search == Shape::kRefused)
        return HttpResult::kFailure;
    if (_shape.search != Shape::kArtists)
        return HttpUPnPMusicExtension::AddSearchDidl(didl, call, numberReturned, totalMatches);
    numberReturned = totalMatches = 0;
    VEK_TRACE(1, "Artist Container Search (%s : %s)", call.id.c_str(), call.criteria.c_str());
    UPnPActionArguments arguments;
    const int rc = GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    DatabaseSearchCriteria map;
    bool reference = false;
    ParseCriteria(call.criteria, map, reference);
    const UPnPMusicQuery music = Music(call.request);
    totalMatches = Cache().GetMusicArtistsCount(PeerId(), map, UpdateId(), music.Profile());
    std::vector<UpnpDidlObject> objects;
    for (const AlbumArtistCount& record : music.Artists(map, arguments.pageRequest.get()))
        objects.push_back(artistObject(record, call.id, true));
    return WriteContainers(didl, objects, arguments.filter, numberReturned);
}
