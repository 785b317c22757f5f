/*
 * Serves one friend's music library to a DAAP player: server information, the table of content
 * codes, database and playlist listings, and the songs themselves. The constructor registers a
 * handler per path; the databases handler does most of the work, with its overrides receiving a
 * window of revisions that selects a whole listing or the changes since an earlier one. Short
 * answers are built in memory as a TagMessage, while the song listing and remote songs go out
 * through body objects that are read as the connection sends. Counts and listings use the music
 * profile chosen by the player's User-Agent.
 */
#include "HttpDaapServer.h"

#include "ClientCache.h"
#include "CatalogueBrowseRows.h"
#include "FileTypeUtils.h"
#include "HttpDaapSongListing.h"
#include "HttpOutcome.h"
#include "HttpRequestIds.h"
#include "HttpServerBase.h"
#include "VekPortC.h"
#include "VekTrace.h"
#include "XFile.h"
#include "XMediaParts.h"

#include <algorithm>
#include <vector>

namespace {

using dmap::Leaf;
using dmap::LeafByte;
using dmap::LeafText;

// Counts and listings must agree on the profile, so they all take it from here. A request without
// the header passes null on to the cache, not an empty name.
const XMusicProfile& profileOf(ClientCache& cache, const HttpRequest& request) {
    const std::string* agent = request.headers.Get("User-Agent");
    return cache.GetXMusicProfile(agent ? agent->c_str() : nullptr);
}

// The versions follow the player's "Client-DAAP-Version".
const DmapServerInfo kServerInfo = {"DAAP",
                                    "apro",
                                    "Client-DAAP-Version",
                                    {{"1.0", {1, 0}, {1, 0}}, {"2.0", {1, 0}, {2, 0}}},
                                    {nullptr, {2, 2}, {3, 2}},
                                    {{"mslr", true, 0}, {"mstm", false, 1800}, {"msal", true, 1}, {"msup", true, 1},
                                     {"msdc", false, 1}}};

}  // namespace

// Adds nothing but the DAAP table above to the shared handler. The table is a constant of static
// lifetime, so it outlives the handlers that use it.
class HttpDaapServer::HttpDaapServerInfoRequestHandler : public HttpDmapServerInfoRequestHandler {
public:
    HttpDaapServerInfoRequestHandler(HttpDmapServer& server, ClientCache& cache)
        : HttpDmapServerInfoRequestHandler(server, cache, kServerInfo) {}
};

class HttpDaapServer::HttpDaapContentCodesRequestHandler : public HttpDmapRequestHandler {
public:
    using HttpDmapRequestHandler::HttpDmapRequestHandler;
    int SetupResponse(HttpRequest& request, const HttpRequestContext&, HttpResponse& response) override {
        // Each TagName opens an element and each `end` closes the innermost open one, so the two
        // have to balance: the last `end` below closes "mccr".
        TagMessage m;
        m << TagName("mccr");
        Leaf(m, "mstt", 200);
        for (const DaapContentCode& row : DaapContentCodes::kRows) {
            // The length is given, so exactly four characters are taken from the code and no
            // terminating zero is needed.
            m << TagName("mdcl") << TagName("mcnm") << std::string(row.code, 4) << end;
            LeafText(m, "mcna", row.name);
            // The cast fixes the type that is streamed, and with it the width of the value. The
            // first `end` closes "mcty", the second the row's "mdcl".
            m << TagName("mcty") << static_cast<unsigned short>(row.type) << end << end;
        }
        m << end;
        SendMessage(request, response, m);
        return 0;
    }
};

class HttpDaapServer::HttpDaapDatabasesRequestHandler : public HttpDmapDatabasesRequestHandler {
public:
    HttpDaapDatabasesRequestHandler(HttpDmapServer& server, ClientCache& cache)
        : HttpDmapDatabasesRequestHandler(server, cache, "DAAP") {}

private:
    // A listing that names no revision is one of the library as it is now.
    int defaultRevision(int current) const override { return current; }
    // Keeps `to` within the library's revisions but at least 1, and `from` no later than `to`.
    // With current 5 and requested 9, delta 3 gives 3 to 5 and delta 8 gives 5 to 5. The delta
    // itself is passed on unchanged, because later code asks only whether it is zero.
    Window window(const HttpRequest&, int delta, int requested, int current) override {
        const int to = std::max(std::min(requested, current), 1);
        return Window{delta, std::min(delta, to), to};
    }
    void countDatabase(const HttpRequest& request, const Window& w, unsigned& items, unsigned& containers) override {
        const XMusicProfile& profile = profileOf(_cache, request);
        containers = static_cast<unsigned>(_cache.GetListCount(id(), w.to, XCOLLECTION_TYPE_MUSIC_PLAYLIST));
        // The -1 in place of a starting revision counts the whole library up to `to`, even when
        // the request asks for changes only.
        items = static_cast<unsigned>(_cache.GetXFilesCount(XMEDIA_TYPE_MUSIC, id(), -1, w.to, profile));
    }
    bool sendDatabase(const HttpRequest& request, HttpResponse& response, const Window& w) override;
    bool sendContainers(const HttpRequest& request, HttpResponse& response, const Window& w) override;
    bool sendContainer(const HttpRequest& request, HttpResponse& response, const Window& w,
                       uint32_t listId) override;
    bool sendItem(const HttpRequest& request, HttpResponse& response, const HttpRequestContext& context,
                  const std::string& piece) override;
    void containerRecord(TagMessage& m, const XCollection& list);
};

// Only prepares the answer. The listing body produces its bytes after this method has returned, so
// the open song reader, the serving table and the removed ids are moved into it instead of being
// referred to.
bool HttpDaapServer::HttpDaapDatabasesRequestHandler::sendDatabase(
        const HttpRequest& request, HttpResponse& response, const Window& w) {
    const uint32_t start = _Port_GetMilliSeconds();
    VEK_INFO("DAAP start sendDatabase (adbs): delta %d - fromRevision %d - toRevision %d", w.delta, w.from, w.to);
    const XMusicProfile& profile = profileOf(_cache, request);
    const uint64_t mask = MetaMask(request);
    // Only the columns of the fields asked for are read, and only a summary
    // of them before the answer starts: the songs' count and their texts'
    // bytes per way of being served, from which every length of the answer
    // follows. The songs themselves are read a page at a time as the
    // connection sends them.
    auto songs = _cache.OpenSongs(id(), w.delta != 0 ? w.from : -1, w.to, DaapSongListing::Columns(mask),
                                  DaapSongListing::ServedColumns(mask), profile);
    // A whole listing counts its own rows: the same songs, with no second
    // pass over the library.
    const int total = w.delta != 0 ? _cache.GetXFilesCount(XMEDIA_TYPE_MUSIC, id(), -1, w.to, profile)
                                   : static_cast<int>(songs->Rows());
    std::vector<uint32_t> removed;
    // Removals have a meaning only against an earlier revision; for a whole listing, or when the
    // cache returns null, the list stays empty.
    if (w.delta != 0) {
        if (auto ids = _cache.GetXFileRemovedIds(XMEDIA_TYPE_MUSIC, id(), w.from, w.to, profile))
            removed = std::move(*ids);
    }
    // How the songs are served is decided once per way the summary counted
    // (file type, conversion, bit rate), not per song.
    std::vector<DaapSongListing::Served> served(songs->Groups().size(), DaapSongListing::Served{"", false});
    // If none of the requested fields depends on how a song is served, the cache is not asked and
    // each group keeps the entry it was created with.
    if (DaapSongListing::NeedsServed(mask)) {
        const ClientCache::FriendConversion conversion = _cache.ConversionFor(id());
        // One song record, refilled with each group's values.
        XFile song;
        song.SetMediaType(XMEDIA_TYPE_MUSIC);
        for (size_t g = 0; g < served.size(); ++g) {
            const std::vector<int64_t>& keys = songs->Groups()[g].keys;
            // The keys are read by position: file type, conversion, bit rate. A group with another
            // number of keys is passed over but keeps its entry, so `served` still matches the
            // groups index by index.
            if (keys.size() != 3)
                continue;
            song.fileType = static_cast<XFileType>(static_cast<uint32_t>(keys[0]));
            song.music->transcodingtype = static_cast<XFileTranscoding>(static_cast<uint32_t>(keys[1]));
            song.music->bitrate = static_cast<uint16_t>(static_cast<uint32_t>(keys[2]));
            // Declared inside the loop so that a flag set for one group cannot carry over to the
            // next.
            bool transcode = false, ownComputer = false;
            const XFileType type = _cache.Transcode(song, conversion, profile, transcode, ownComputer);
            // The lookup can give null for a type, and a string must not be built from null, hence
            // the test in the next line.
            const char* format = FileTypeUtils::MapFileTypeToFileExtension(type);
            served[g] = DaapSongListing::Served{format ? format : "", transcode};
        }
    }
    HttpServerBase::SetCommonResponse(response, true);
    response.SetContentType(kContentType);
    response.SetBody(std::make_unique<DaapSongListing>(w.delta != 0, static_cast<unsigned>(total), std::move(songs),
                                                       std::move(served), mask, std::move(removed)));
    // The time covers the preparation only, as the songs are still to be read and sent.
    VEK_INFO("DAAP end sendDatabase (adbs): delta %d - fromRevision %d - toRevision %d - in %d ms", w.delta, w.from,
             w.to, static_cast<int>(_Port_GetMilliSeconds() - start));
    return true;
}

// The library and the playlists share this form of record. Lists do not nest here, so "mpco", the
// parent container, is 0 for each of them.
void HttpDaapServer::HttpDaapDatabasesRequestHandler::containerRecord(TagMessage& m, const XCollection& list) {
    m << TagName("mlit");
    Leaf(m, "miid", list.id);
    LeafText(m, "minm", list.name);
    Leaf(m, "mpco", 0);
    Leaf(m, "mimc", static_cast<unsigned>(list.items.size()));
    m << end;
}

bool HttpDaapServer::HttpDaapDatabasesRequestHandler::sendContainers(
        const HttpRequest& request, HttpResponse& response, const Window& w) {
    VEK_INFO(">> sendContainers (aply): delta %d - fromRevision %d - toRevision %d", w.delta, w.from, w.to);
    const XMusicProfile& profile = profileOf(_cache, request);
    // List 1, the library, is fetched by itself because the ids below are those of playlists only.
    // It is written ahead of them.
    auto library = _cache.GetListById(XMEDIA_TYPE_MUSIC, id(), w.from, w.to, 1, profile, nullptr);
    auto ids = _cache.GetListIds(id(), w.to, XCOLLECTION_TYPE_MUSIC_PLAYLIST);
    const size_t playlists = ids ? ids->size() : 0;
    // The count goes out before the records: three playlists give 4, the library being the extra
    // one. A null id list counts as no playlists.
    const unsigned n = static_cast<unsigned>(1 + playlists);
    TagMessage m;
    dmap::ListingOpen(m, "aply", w.delta, n, n);
    if (library)
        containerRecord(m, *library);
    for (size_t i = 0; i < playlists; ++i) {
        if (auto list = _cache.GetListById(XMEDIA_TYPE_MUSIC, id(), w.from, w.to, (*ids)[i], profile, nullptr))
            containerRecord(m, *list);
    }
    // Closes the list of records, so that the deleted ids follow it inside "aply"; the `end` after
    // them closes "aply" itself.
    m << end;
    // The temporary that owns the ids lives until the end of this statement, so the raw pointer is
    // valid throughout the call.
    dmap::DeletedIds(m, _cache.GetRemovedListIds(id(), w.from, w.to, XCOLLECTION_TYPE_MUSIC_PLAYLIST).get());
    m << end;
    VEK_INFO("%lu containers", static_cast<unsigned long>(playlists));
    paceMe();
    SendMessage(request, response, m);
    return true;
}

bool HttpDaapServer::HttpDaapDatabasesRequestHandler::sendContainer(
        const HttpRequest& request, HttpResponse& response, const Window& w, uint32_t listId) {
    auto list = findList(XMEDIA_TYPE_MUSIC, w, listId, profileOf(_cache, request));
    // Returning false leaves the response untouched, so the caller can still give its own answer.
    if (!list)
        return false;
    // The callback writes the item records only. It refers to locals of this method, so it must
    // run before sendContainerItems returns.
    sendContainerItems(request, response, w.delta, *list, [&](TagMessage& m) {
        // A request for changes lists the added items alone, a whole listing all of them.
        for (const XCollection::Item& item : w.delta != 0 ? list->addedItems : list->items) {
            m << TagName("mlit");
            LeafByte(m, "mikd", 2);
            // The pair's second value is the song's id; the first is the id of the entry within
            // the container, which tells two entries for the same song apart.
            Leaf(m, "miid", item.second);
            Leaf(m, "mcti", item.first);
            m << end;
        }
    });
    return true;
}

bool HttpDaapServer::HttpDaapDatabasesRequestHandler::sendItem(
        const HttpRequest& request, HttpResponse& response, const HttpRequestContext& context,
        const std::string& piece) {
    // The leading digits are the song's id and anything from a dot onwards is ignored: "123" and
    // "123.mp3" both mean song 123, while "123x" and ".mp3" are refused. ParseRequestId may still
    // reject the digits.
    size_t digits = 0;
    while (digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9')
        ++digits;
    uint32_t songId = 0;
    if (digits == 0 || (digits < piece.size() && piece[digits] != '.') ||
        !ParseRequestId(piece.substr(0, digits), songId))
        return false;
    auto file = _cache.GetMusicXFileById(id(), songId, 0);
    if (!file)
        return false;
    // A song the content cache holds whole plays while the friend is
    // offline; any other play of an offline friend's song is refused by the
    // cache, and said so as unavailable rather than as a missing song.
    const bool online = _cache.IsPeerServerOnline(id());
    // The content cache fills the ring from the friend while the connection
    // copies it out at the player's pace.
    auto ring = _server.MakeStreamRing();
    // The same ring is given to the transfer here and to the body below, which is how the bytes
    // get from one to the other.
    SendRemoteFile(request, response, context, ring, id(), _peer, *file);
    const int status = response.GetStatus();
    // Only a 404 is reworded. A held song that plays, or a failure with another status, keeps the
    // answer it has. The result is true because a response has been set; false would report a
    // missing song.
    if (!online && status == 404) {
        VEK_WARNING("DAAP song %u requested while the friend is offline", static_cast<unsigned>(file->id));
        HttpAnswerOutcome(response, HttpOutcome::kServiceUnavailable);
        return true;
    }
    // The ring becomes the body only where a successful whole or partial answer still has an empty
    // one, so a body that is already filled is not replaced.
    if ((status == 200 || status == 206) && response.GetBody()->Length() == 0)
        response.SetBody(std::make_unique<HttpRingBufferBody>(ring));
    return true;
}

HttpDaapServer::HttpDaapServer(ClientCache& cache, ClientContentCache& content, int port, const Peer& peer,
                               uint32_t peerServerId, bool proxyHost)
    : HttpDmapServer(cache, content, port, peer, peerServerId, proxyHost, DMAP_PROTOCOL_DAAP, false) {
    VEK_ASSERT(peerServerId != 0);
    VEK_INFO("Creating HttpDaapServer on port %d", port);
    // The base class is complete before this body runs, so the handlers can be given this server
    // as their HttpDmapServer.
    Serve("/server-info", std::make_unique<HttpDaapServerInfoRequestHandler>(*this, cache));
    Serve("/content-codes", std::make_unique<HttpDaapContentCodesRequestHandler>(*this));
    Serve("/databases", std::make_unique<HttpDaapDatabasesRequestHandler>(*this, cache), true);
}
