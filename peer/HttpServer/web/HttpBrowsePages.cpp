// The friends page, a friend's containers and its artists, albums and genres.

#include "HttpBrowseRequestHandlers.h"

#include "ClientCache.h"
#include "HttpXmlElement.h"
#include "VekTrace.h"

#include <limits>

namespace {

// How much of what the friend advertises the local cache holds, in per
// cent; none when the friend's advertised total is unknown (all bits set).
bool completion(const PeerStats& entry, uint32_t& percent) {
    // Both totals add up music, photo and video files, so the percentage covers a friend's whole
    // library and not only the songs.
    const MediaStats& remote = entry.remoteStats;
    const MediaStats& local = entry.localStats;
    const uint32_t total = remote.musicFiles + remote.photoFiles + remote.videoFiles;
    const uint32_t done = local.musicFiles + local.photoFiles + local.videoFiles;
    if (total == std::numeric_limits<uint32_t>::max())
        return false;
    // An empty library counts as complete, which also keeps zero out of the division, and a local
    // total at or above the advertised one is held at 100. With 50 of 200 files the result is 50 *
    // 100 / 200 = 25; with 1 of 3 it is 33, as the integer division drops the fraction.
    percent = total == 0 || done >= total ? 100 : done * 100 / total;
    return true;
}

// Both the screen name and the location must match, so entries that share one but differ in the
// other stay apart. The caller checks peerStats for null first. The result points into stats, so
// it must not be used after stats is gone or its list has changed; null means the peer has no
// entry.
const PeerStats* statsOf(const Stats& stats, const Peer& peer) {
    for (const PeerStats& entry : *stats.peerStats)
        if (entry.peer.screenName == peer.screenName && entry.peer.location == peer.location)
            return &entry;
    return nullptr;
}

// A container of the containers page: its name is shown and is its URL form.
void addContainer(HttpXmlElement& root, const std::string& display, const std::string& name, int count,
                  const char* type) {
    root.AddChild("Container")
        .AddText("DisplayName", display)
        .AddText("Name", name)
        .AddNumber("Count", count)
        .AddText("ContainerType", type);
}

}  // namespace

// Builds one row per online peer from two sources: the id list gives the rows, and the statistics,
// which carry no id here, are joined to them by screen name and location through statsOf.
int HttpBrowseRootRequestHandler::SetupResponse(HttpRequest& request, const HttpRequestContext&,
                                                HttpResponse& response) {
    ClientCache& cache = GetClientCache();
    const XMusicProfile& music = MusicProfile(request);
    const XPhotoProfile& photo = PhotoProfile(request);
    Stats stats;
    // Statistics are optional: when they fail or are empty the page is still served, and its rows
    // merely lack the Completion element.
    const bool haveStats = cache.ComputeStats(stats) && stats.peerStats && !stats.peerStats->empty();
    std::vector<uint32_t> ids;
    cache.GetOnlinePeerServerIds(ids, true);
    HttpXmlElement root("Peers");
    for (const uint32_t id : ids) {
        Peer peer;
        const bool found = cache.GetPeerServerNameById(id, peer);
        VEK_ASSERT(found);
        // One revision serves both counts of a row, so songs and photos are counted against the
        // same state of the friend's catalogue.
        const int32_t revision = FriendRevision(id);
        HttpXmlElement& row = root.AddChild("Peer");
        row.AddNumber("Id", id)
            .AddText("ScreenName", peer.screenName)
            .AddText("Location", peer.location)
            .AddNumber("SongCount", cache.GetXFilesCount(XMEDIA_TYPE_MUSIC, id, -1, revision, music))
            .AddNumber("PhotoCount", cache.GetXFilesCount(XMEDIA_TYPE_PHOTO, id, -1, revision, photo));
        // A peer whose name lookup failed has no reliable name to match on, so it is not looked up
        // in the statistics.
        const PeerStats* entry = found && haveStats ? statsOf(stats, peer) : nullptr;
        uint32_t percent = 0;
        // An unknown percentage leaves the element out instead of writing 0, which would read as
        // nothing held locally.
        if (entry && completion(*entry, percent))
            row.AddNumber("Completion", percent);
    }
    SetXmlResponse(request, response, root, "Peers.xsl");
    return 0;
}

int HttpBrowsePlaylistsRequestHandler::SetupResponse(HttpRequest& request, const HttpRequestContext&,
                                                     HttpResponse& response) {
    ClientCache& cache = GetClientCache();
    const XMusicProfile& music = MusicProfile(request);
    const XPhotoProfile& photo = PhotoProfile(request);
    const uint32_t peerId = RequiredFriend(request, response);
    // Zero stands for no usable friend; the response then stays as RequiredFriend left it, and
    // nothing may be queried with that id.
    if (peerId == 0)
        return 0;
    std::unique_ptr<HttpXmlElement> root = FriendRoot("Containers", peerId);
    const int32_t revision = FriendRevision(peerId);
    // Empty criteria put no filter on the album and artist counts.
    const DatabaseSearchCriteria none;
    struct Fixed {
        const char* name;
        int count;
        const char* type;
    };
    // The first three names are also the strings that allSongsOrder compares with the third piece
    // of a song list's path. Renaming one here alone would make its song list fall back to the
    // order by song name.
    const Fixed fixed[] = {
        {"All Albums", cache.GetMusicAlbumsCount(peerId, none, revision, music), "Albums"},
        {"All Artists", cache.GetMusicArtistsCount(peerId, none, revision, music), "Artists"},
        {"All Genres", cache.GetMusicGenresCount(peerId, revision, music), "Genres"},
        {"All Songs", cache.GetXFilesCount(XMEDIA_TYPE_MUSIC, peerId, -1, revision, music), "Songs"},
        {"All Photos", cache.GetXFilesCount(XMEDIA_TYPE_PHOTO, peerId, -1, revision, photo), "Photos"},
    };
    for (const Fixed& container : fixed)
        addContainer(*root, container.name, container.name, container.count, container.type);
    // The result may be null, which the loop condition tests before asking for the size. A null,
    // empty or one-entry result therefore adds no playlist rows, and the fixed containers still
    // make up the page.
    const auto lists = cache.GetListNames(peerId, revision, XCOLLECTION_TYPE_MUSIC_PLAYLIST);
    // Every list but the first in name order.
    for (size_t i = 1; lists && i < lists->size(); ++i) {
        const auto& list = (*lists)[i];
        // The count is taken by the list's id, but the page hands out only the encoded name; the
        // by-container song list later turns that name back into an id with GetPlaylistId.
        addContainer(*root, list.second, EncodeName(list.second),
                     cache.GetXFileCountInPlaylist(peerId, list.first, revision, music), "Songs");
    }
    SetXmlResponse(request, response, *root, "Containers.xsl");
    return 0;
}

// Shared body of the three group pages; the handler template supplies the group as a compile-time
// constant. Each case fetches its rows, then picks the root element and the style sheet that
// belong together.
int HttpBrowseGroupsRequestHandler::answerGroups(const HttpRequest& request, HttpResponse& response, Group group) {
    ClientCache& cache = GetClientCache();
    const XMusicProfile& music = MusicProfile(request);
    const uint32_t peerId = RequiredFriend(request, response);
    if (peerId == 0)
        return 0;
    const int32_t revision = FriendRevision(peerId);
    const DatabaseSearchCriteria none;
    // Each case must set both root and sheet, because root is dereferenced after the switch
    // without a check. A new Group value needs its own case here.
    std::unique_ptr<HttpXmlElement> root;
    const char* sheet = nullptr;
    switch (group) {
        case Group::kArtists: {
            const auto rows = cache.GetMusicArtists(peerId, none, revision, music, nullptr);
            root = FriendRoot("Artists", peerId);
            sheet = "Artists.xsl";
            // A null result is replaced by an empty vector, so the page keeps its root element and
            // just has no rows. The conditional expression yields a temporary vector, which the
            // loop keeps alive until it ends.
            for (const AlbumArtistCount& row : rows ? *rows : std::vector<AlbumArtistCount>())
                root->AddChild("Artist")
                    .AddText("DisplayName", row.artist)
                    .AddText("Name", EncodeName(row.artist))
                    .AddNumber("Count", row.count);
            break;
        }
        case Group::kAlbums: {
            const auto rows = cache.GetMusicAlbums(peerId, none, revision, music, nullptr);
            root = FriendRoot("Albums", peerId);
            sheet = "Albums.xsl";
            // An album row carries two names, artist and title, each once as plain text for
            // display and once encoded for use in a URL.
            for (const AlbumArtistCount& row : rows ? *rows : std::vector<AlbumArtistCount>())
                root->AddChild("Album")
                    .AddText("DisplayArtist", row.artist)
                    .AddText("Artist", EncodeName(row.artist))
                    .AddText("DisplayTitle", row.album)
                    .AddText("Title", EncodeName(row.album))
                    .AddNumber("Count", row.count);
            break;
        }
        case Group::kGenres: {
            const auto rows = cache.GetMusicGenres(peerId, none, revision, music, nullptr);
            root = FriendRoot("Genres", peerId);
            sheet = "Genres.xsl";
            for (const GenreCount& row : rows ? *rows : std::vector<GenreCount>())
                root->AddChild("Genre")
                    .AddText("DisplayName", row.genre)
                    .AddText("Name", EncodeName(row.genre))
                    .AddNumber("Count", row.count);
            break;
        }
    }
    SetXmlResponse(request, response, *root, sheet);
    return 0;
}
