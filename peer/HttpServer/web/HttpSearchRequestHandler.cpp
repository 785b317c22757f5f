// "/Search": a friend's songs whose album, artist or title contain the texts
// of the query, as the song document or a playlist.

#include "HttpMediaRequestHandlers.h"

#include "ClientCache.h"
#include "HttpOutcome.h"
#include "HttpRequestPath.h"

namespace {

const struct {
    const char* key;
    const char* column;
    const char* order;
} kSearchKeys[] = {
    {"album", "MusicAlbum", "MusicAlbum, MusicTrackNumber"},
    {"artist", "MusicArtist", "MusicArtist, MusicAlbum, MusicTrackNumber"},
    {"song", "MusicName", "MusicName"},
};

}  // namespace

int HttpSearchRequestHandler::SetupResponse(HttpRequest& request, const HttpRequestContext& context,
                                            HttpResponse& response) {
    const XMusicProfile& music = MusicProfile(request);
    FriendQuery query;
    if (!StartFriendQuery(request, response, query))
        return 0;

    // The last of the search keys decides the order and the search term.
    DatabaseSearchCriteria criteria;
    const char* order = nullptr;
    std::string term;
    for (const std::string& piece : SplitRequestPath(request.url.query, '&')) {
        const std::vector<std::string> parts = SplitRequestPath(piece, '=');
        if (parts.size() != 2)
            continue;
        for (const auto& key : kSearchKeys) {
            if (parts[0] != key.key)
                continue;
            term = HttpUrlCoding::PercentDecode(parts[1], true);
            criteria[key.column] = {SEARCH_CONTAINS, term};
            order = key.order;
        }
    }
    // Nothing to search for, or a form search does not write (JSON): the
    // asker's mistake, told as such rather than as an empty success.
    const std::string format = GetParameter(request, "format");
    const bool document = format.empty() || format == "xml" || format == "html";
    const bool playlist = format == "pls" || format == "xspf" || format == "m3u";
    if (criteria.empty() || (!document && !playlist)) {
        HttpAnswerOutcome(response, HttpOutcome::kBadRequest);
        return 0;
    }

    ClientCache& cache = GetClientCache();
    XFileList files;
    cache.GetXFiles(XMEDIA_TYPE_MUSIC, query.peerId, -1, query.revision, criteria, files, music, query.Page(),
                    GetParameter(request, "shuffle", 0) > 0 ? "random()" : order);
    if (document) {
        const std::string title = "Search Songs";
        SetXmlResponse(request, response, FormatSongResponse(query.peerId, files, &title, &term), "Songs", "Songs.xsl");
    } else {
        response.SetBody(FormatSongPlaylist(request, context, music, query.peerId, files));
        SetResponseMimeType(request, response);
    }
    ClientCache::FreeXFileResult(files);
    return 0;
}
