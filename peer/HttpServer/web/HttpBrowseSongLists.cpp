// The song lists of the browse pages and their playlists.

#include "HttpBrowseRequestHandlers.h"

#include "ClientCache.h"
#include "HttpRequestPath.h"
#include "HttpXmlElement.h"

#include <optional>
#include <vector>

namespace {

// Takes the place of a column list in the order argument of GetXFiles.
constexpr const char* kRandomOrder = "random()";

// Pieces 3 and on joined with "/" again, so that a name holding "/" survives.
std::string nameFromPieces(const std::vector<std::string>& pieces) {
    // At least three pieces are required, which answerSongs checks before calling.
    // "/Browse/Artist/AC/DC" splits into "Browse", "Artist", "AC" and "DC", and comes back here as
    // "AC/DC".
    std::string name = pieces[2];
    for (size_t i = 3; i < pieces.size(); ++i)
        name += "/" + pieces[i];
    return name;
}

// The all-songs lists' order by the container they were reached from.
const char* allSongsOrder(const std::string& container) {
    static const struct {
        const char* container;
        const char* order;
    } kOrders[] = {
        {"All Albums", "MusicAlbum, MusicTrackNumber"},
        {"All Artists", "MusicArtist, MusicAlbum, MusicTrackNumber"},
        {"All Genres", "MusicGenre, MusicArtist, MusicAlbum, MusicTrackNumber"},
    };
    // The comparison is exact, and any other container name, "All Songs" included, gets the order
    // by song name below.
    for (const auto& row : kOrders)
        if (container == row.container)
            return row.order;
    return "MusicName";
}

// How a song list selects, orders and shows its songs.
struct SongList {
    enum class Kind { kAll, kByName, kContainer };
    Kind kind;
    const char* column;  // the criterion of a by-name list
    const char* order;   // of a by-name list
    const char* sheet;
};

// In the order of HttpBrowseSongListRequestHandler::Selection.
const SongList kSongLists[] = {
    {SongList::Kind::kAll, nullptr, nullptr, "Songs.xsl"},
    {SongList::Kind::kByName, "MusicArtist", "MusicAlbum, MusicTrackNumber", "ArtistSongs.xsl"},
    {SongList::Kind::kByName, "MusicAlbum", "MusicTrackNumber", "Album.xsl"},
    {SongList::Kind::kByName, "MusicGenre", "MusicArtist, MusicAlbum, MusicTrackNumber", "GenreSongs.xsl"},
    {SongList::Kind::kContainer, nullptr, nullptr, "ContainerSongs.xsl"},
};

}  // namespace

int HttpBrowseSongListRequestHandler::answerSongs(const HttpRequest& request, const HttpRequestContext& context,
                                                  HttpResponse& response, Selection which) {
    // The enum value is the index into the table, with no range check, so a new Selection needs a
    // row at the same position.
    const SongList& selection = kSongLists[static_cast<size_t>(which)];
    ClientCache& cache = GetClientCache();
    const XMusicProfile& music = MusicProfile(request);
    FriendQuery query;
    if (!StartFriendQuery(request, response, query))
        return 0;
    const uint32_t peerId = query.peerId;
    const int32_t revision = query.revision;
    const XPageRequest* page = query.Page();
    const std::vector<std::string> pieces = SplitRequestPath(request.path);
    // No name ("/Browse/Genre/", "/Browse/Artists"): a list of nothing.
    if (pieces.size() < 3) {
        AnswerNotFound(response);
        return 0;
    }
    const bool shuffle = GetParameter(request, "shuffle", 0) > 0;
    const bool all = selection.kind == SongList::Kind::kAll;
    const std::string title = all ? std::string("All Songs") : nameFromPieces(pieces);
    XFileList files;
    if (selection.kind == SongList::Kind::kContainer) {
        int listId = 0;
        // The playlist id must be found first; the short-circuit keeps the second call from
        // running with a listId that was never set.
        if (!cache.GetPlaylistId(peerId, title, listId, XCOLLECTION_TYPE_MUSIC_PLAYLIST) ||
            !cache.GetXFilesInPlaylist(XMEDIA_TYPE_MUSIC, peerId, files, static_cast<uint32_t>(listId), revision,
                                       music, page)) {
            // This early return skips the release at the end of the method, so it has to free the
            // list itself.
            ClientCache::FreeXFileResult(files);
            AnswerNotFound(response);
            return 0;
        }
    } else {
        DatabaseSearchCriteria criteria;
        // An all-songs list leaves the criteria empty and so selects every song; the by-name lists
        // ask for an exact match in their one column.
        if (!all)
            criteria[selection.column] = {SEARCH_EQUAL, title};
        // Shuffle wins over any fixed order. Otherwise "All Artists" as the third piece of an
        // all-songs path sorts by artist, album and track, while a by-name list uses its table
        // row.
        const char* order = shuffle ? kRandomOrder : all ? allSongsOrder(pieces[2]) : selection.order;
        cache.GetXFiles(XMEDIA_TYPE_MUSIC, peerId, -1, revision, criteria, files, music, page,
                        order);
    }
    // The same selection serves both parallel paths, and the first piece decides between an XML
    // page and a playlist. An all-songs playlist without songs sets no body here.
    if (pieces[0] == "Browse") {
        SetXmlResponse(request, response, FormatSongResponse(peerId, files, &title, nullptr), "Songs",
                       selection.sheet);
    } else if (pieces[0] == "Playlist" && (!all || !files.empty())) {
        response.SetBody(FormatSongPlaylist(request, context, music, peerId, files));
        SetResponseMimeType(request, response);
    }
    // Released only now, because both formatters above read the files.
    ClientCache::FreeXFileResult(files);
    return 0;
}
