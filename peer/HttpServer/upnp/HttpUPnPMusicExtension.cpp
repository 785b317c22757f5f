/*
 * Reads a friend's music from the client cache and turns it into the DIDL text and counts that
 * answer UPnP browse and search actions. A query object ties the cache to one peer, revision and
 * profile, so a total and a page read through the same object describe the same music. The song
 * and container writers append to a string the caller owns, while the two answer helpers for
 * objects and containers add the DIDL header and footer and set the action's results. Failures
 * come back as result codes, but a broken expectation of the catalogue is only traced and the
 * listing goes on.
 */
#include "HttpUPnPMusicExtension.h"

#include "HttpResults.h"
#include "UpnpDeviceHost.h"
#include "VekTrace.h"

#include <utility>

namespace {

constexpr int kMusic = XMEDIA_TYPE_MUSIC;
constexpr int kAtTheRevision = -1;
// ListCount answers this id with the plain count of all songs, while ListSongs hands it to the
// cache like any other list id.
constexpr int kAllSongsList = 1;

// A null result from the cache becomes an empty vector, so callers can loop over it without a null
// check; otherwise the records are moved out, not copied.
template <class Record>
std::vector<Record> taken(std::unique_ptr<std::vector<Record>> records) {
    return records ? std::move(*records) : std::vector<Record>();
}

}  // namespace

int UPnPMusicQuery::Count(const DatabaseSearchCriteria& criteria) const {
    return _cache.GetXFilesCount(kMusic, _peerId, kAtTheRevision, _revision, criteria, _profile);
}

XFileList UPnPMusicQuery::Songs(const DatabaseSearchCriteria& criteria, const UPnPActionArguments& arguments,
                                bool sorted) const {
    XFileList files;
    // A null order stands for both an unsorted request and an empty sort order. The pointer refers
    // to text inside `arguments`, which outlives the call below.
    const char* order = sorted && !arguments.sortOrder.empty() ? arguments.sortOrder.c_str() : nullptr;
    _cache.GetXFiles(kMusic, _peerId, kAtTheRevision, _revision, criteria, files, _profile,
                     arguments.pageRequest.get(), order);
    return files;
}

int UPnPMusicQuery::ListCount(int listId) const {
    if (listId == kAllSongsList)
        return Count();
    return _cache.GetXFileCountInPlaylist(_peerId, static_cast<uint32_t>(listId), _revision, _profile);
}

// Unlike Songs, this passes no sort order on, so an order given by the action has no effect here.
XFileList UPnPMusicQuery::ListSongs(int listId, const UPnPActionArguments& arguments, bool& known) const {
    XFileList files;
    known = _cache.GetXFilesInPlaylist(kMusic, _peerId, files, static_cast<uint32_t>(listId), _revision, _profile,
                                       arguments.pageRequest.get());
    return files;
}

std::vector<std::pair<uint32_t, std::string>> UPnPMusicQuery::Playlists() const {
    return taken(_cache.GetListNames(_peerId, _revision, XCOLLECTION_TYPE_MUSIC_PLAYLIST));
}

bool UPnPMusicQuery::PlaylistId(const std::string& name, int& listId) const {
    listId = 0;
    // The reserved name is tested first, so the cache is not asked for it and a playlist of that
    // same name can't be reached by name.
    if (name == ClientCache::ALL_LIST_NAME) {
        listId = kAllSongsList;
        return true;
    }
    if (_cache.GetPlaylistId(_peerId, name, listId, XCOLLECTION_TYPE_MUSIC_PLAYLIST))
        return true;
    // Clears whatever the failed lookup may have left, because AddPlaylistSongs carries on with
    // this id even after false.
    listId = 0;
    return false;
}

std::vector<AlbumArtistCount> UPnPMusicQuery::Artists(const DatabaseSearchCriteria& criteria,
                                                      const XPageRequest* page) const {
    return taken(_cache.GetMusicArtists(_peerId, criteria, _revision, _profile, page));
}

std::vector<AlbumArtistCount> UPnPMusicQuery::Albums(const DatabaseSearchCriteria& criteria,
                                                     const XPageRequest* page) const {
    return taken(_cache.GetMusicAlbums(_peerId, criteria, _revision, _profile, page));
}

std::vector<GenreCount> UPnPMusicQuery::Genres(const DatabaseSearchCriteria& criteria,
                                               const XPageRequest* page) const {
    return taken(_cache.GetMusicGenres(_peerId, criteria, _revision, _profile, page));
}

std::vector<AlbumArtistCount> UPnPMusicQuery::Composers(const DatabaseSearchCriteria& criteria,
                                                        const XPageRequest* page) const {
    return taken(_cache.GetMusicComposers(_peerId, criteria, _revision, _profile, page));
}

// Only lengths are compared, so the id must already be known to belong to this container. With the
// name "Artist", "Artist/Blue" gives "Blue", while "Artist" and "Artist/" both give an empty key.
std::string HttpUPnPMusicExtension::KeyOf(const std::string& objectId) const {
    return objectId.size() > Name().size() + 1 ? objectId.substr(Name().size() + 1) : std::string();
}

// The result has at least one piece, even for an empty id. "PlaylistSong/Mix/12" gives three
// pieces and "a//b" gives "a", "" and "b"; a name that itself contains a slash is split too.
std::vector<std::string> HttpUPnPMusicExtension::PathParts(const std::string& id) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t slash = id.find('/'); slash != std::string::npos; slash = id.find('/', start)) {
        parts.push_back(id.substr(start, slash - start));
        start = slash + 1;
    }
    parts.push_back(id.substr(start));
    return parts;
}

// The caller must raise `written` after each child it writes. With a starting index of 2 and a
// count of 3, positions 2, 3 and 4 pass, and position 5 fails because `written` is then 3. A count
// of 0 sets no upper limit.
bool HttpUPnPMusicExtension::InWindow(int position, int written, const UPnPActionArguments& arguments) {
    if (arguments.requestedCount < 0 || position < arguments.startingIndex)
        return false;
    return arguments.requestedCount == 0 || written < arguments.requestedCount;
}

int HttpUPnPMusicExtension::NoSuchObject(UpnpAction& action) {
    action.SetError(701, "No such object");
    return HttpResult::kFailure;
}

void HttpUPnPMusicExtension::TraceBroken(const char* expectation) {
    VEK_ERROR("Assertion failure <%s>", expectation);
}

// The query keeps references to the cache and the profile, so it must not outlive them. A request
// without a User-Agent header looks the profile up with null.
UPnPMusicQuery HttpUPnPMusicExtension::Music(const HttpRequest& request) const {
    const std::string* agent = request.headers.Get("User-Agent");
    return UPnPMusicQuery(Cache(), PeerId(), UpdateId(), Cache().GetXMusicProfile(agent ? agent->c_str() : nullptr));
}

int HttpUPnPMusicExtension::AnswerObject(UpnpAction& action, const UpnpDidlObject& object,
                                         const std::string& filter) const {
    // The object is written to a local string first, so a failed write returns before the action's
    // results are set.
    std::string text;
    const int rc = UpnpDidl::Write(object, UpnpDidlFilter(filter), text);
    if (rc != 0)
        return rc;
    return SetArguments(action, UpnpDidl::Header() + text + UpnpDidl::Footer(), 1, 1);
}

int HttpUPnPMusicExtension::AnswerContainers(UpnpAction& action, const std::vector<UpnpDidlObject>& objects,
                                             int totalMatches, const std::string& filter) const {
    std::string didl = UpnpDidl::Header();
    int written = 0;
    const int rc = WriteContainers(didl, objects, filter, written);
    if (rc != HttpResult::kSuccess)
        return rc;
    return SetArguments(action, std::move(didl) + UpnpDidl::Footer(), written, totalMatches);
}

// The count is raised, not reset, so the caller must pass it in already initialised. After a
// failure it still counts the objects written before the one that failed.
int HttpUPnPMusicExtension::WriteContainers(std::string& didl, const std::vector<UpnpDidlObject>& objects,
                                            const std::string& filter, int& numberReturned) const {
    const UpnpDidlFilter didlFilter(filter);
    for (const UpnpDidlObject& object : objects) {
        const int rc = UpnpDidl::Write(object, didlFilter, didl);
        if (rc != 0)
            return rc;
        ++numberReturned;
    }
    return HttpResult::kSuccess;
}

int HttpUPnPMusicExtension::AddPlaylistSongs(std::string& didl, const HttpRequest& request,
                                               const std::string& parentId, const std::string& name,
                                               const HttpRequestContext& context,
                                               const UPnPActionArguments& arguments, int& numberReturned,
                                               int& totalMatches) const {
    const UPnPMusicQuery music = Music(request);
    int listId = 0;
    // An unknown name is traced but not refused: the listing goes on with list id 0.
    if (!music.PlaylistId(name, listId))
        TraceBroken("GetClientCache().GetPlaylistId(_peerId, components[1].c_str(), playlistId)");
    totalMatches = music.ListCount(listId);
    bool known = false;
    const XFileList songs = music.ListSongs(listId, arguments, known);
    if (!known)
        TraceBroken("playlistExists");
    // The playlist name goes into the item prefix, so a song's id also tells which playlist it was
    // reached through.
    return ConvertSongsToDidl(request, songs, parentId, "PlaylistSong/" + name, didl, context, arguments.filter,
                              numberReturned, true, true);
}

int HttpUPnPMusicExtension::StartListing(const UPnPCall& call, const std::string& criteria, UPnPListing& listing,
                                         int& numberReturned, int& totalMatches) const {
    // Both counts are cleared before anything can fail, so a caller that sees an error still reads
    // zeros.
    numberReturned = totalMatches = 0;
    const int rc = GetArguments(call.action, listing.arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    ParseCriteria(criteria, listing.criteria, listing.reference);
    return HttpResult::kSuccess;
}

int HttpUPnPMusicExtension::AddSongs(std::string& didl, const UPnPCall& call, const DatabaseSearchCriteria& map,
                                     const UPnPActionArguments& arguments, bool sorted, const std::string& parentId,
                                     const std::string& itemPrefix, bool reference, int& numberReturned,
                                     int& totalMatches) const {
    const UPnPMusicQuery music = Music(call.request);
    // The total ignores the window: if 40 songs match and 10 are requested, it is 40 while the
    // page holds at most 10.
    totalMatches = music.Count(map);
    const XFileList songs = music.Songs(map, arguments, sorted);
    return ConvertSongsToDidl(call.request, songs, parentId, itemPrefix, didl, call.context, arguments.filter,
                              numberReturned, true, reference);
}

// The arguments are read here just for the trace, and a failure to read them ends the call before
// the search starts. `format` must take two C strings and then the two window numbers, in that
// order.
int HttpUPnPMusicExtension::AnswerSearchTracingWindow(const UPnPCall& call, int level, const char* format) {
    UPnPActionArguments arguments;
    const int rc = GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    VEK_TRACE(level, format, call.id.c_str(), call.criteria.c_str(), arguments.startingIndex,
              arguments.requestedCount);
    return AnswerSearch(call, false);
}
