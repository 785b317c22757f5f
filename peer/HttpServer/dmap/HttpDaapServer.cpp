#include "HttpDaapServer.h"

#include "ClientCache.h"
#include "HttpDaapSongListing.h"
#include "HttpOutcome.h"
#include "HttpRequestIds.h"
#include "HttpServerBase.h"
#include "CatalogueBrowseRows.h"
#include "FileTypeUtils.h"
#include "Pacer.h"
#include "StringUtils.h"
#include "VekPortC.h"
#include "VekTrace.h"
#include "XFile.h"
#include "XMediaParts.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

using dmap::Leaf;
using dmap::LeafByte;
using dmap::LeafText;

const XMusicProfile& profileOf(ClientCache& cache, const HttpRequest& request) {
    const std::string* agent = request.headers.Get("User-Agent");
    return cache.GetXMusicProfile(agent ? agent->c_str() : nullptr);
}


}  // namespace

class HttpDaapServer::HttpDaapServerInfoRequestHandler : public HttpDmapRequestHandler {
public:
    HttpDaapServerInfoRequestHandler(HttpDmapServer& server, ClientCache& cache)
        : HttpDmapRequestHandler(server), _cache(cache) {}
    int SetupResponse(HttpRequest& request, const HttpRequestContext&, HttpResponse& response) override {
        VEK_INFO("DAAP REQUEST SERVER INFO");
        struct Versions {
            const char* client;
            Version mpro;
            Version apro;
        };
        static const Versions kTable[] = {{"1.0", {1, 0}, {1, 0}}, {"2.0", {1, 0}, {2, 0}}};
        Versions chosen{nullptr, {2, 2}, {3, 2}};
        if (const std::string* client = request.headers.Get("Client-DAAP-Version")) {
            for (const Versions& row : kTable)
                if (*client == row.client)
                    chosen = row;
        }
        std::string name;
        _cache.GetPeerServerName(_server.GetPeerServerId(), name);
        TagMessage m;
        m << TagName("msrv");
        Leaf(m, "mstt", 200);
        m << TagName("mpro") << chosen.mpro << end << TagName("apro") << chosen.apro << end;
        LeafText(m, "minm", name);
        LeafByte(m, "mslr", 0);
        Leaf(m, "mstm", 1800);
        LeafByte(m, "msal", 1);
        LeafByte(m, "msup", 1);
        Leaf(m, "msdc", 1);
        m << end;
        SendMessage(request, response, m);
        return 0;
    }

private:
    ClientCache& _cache;
};

class HttpDaapServer::HttpDaapContentCodesRequestHandler : public HttpDmapRequestHandler {
public:
    using HttpDmapRequestHandler::HttpDmapRequestHandler;
    int SetupResponse(HttpRequest& request, const HttpRequestContext&, HttpResponse& response) override {
        TagMessage m;
        m << TagName("mccr");
        Leaf(m, "mstt", 200);
        for (const DaapContentCode& row : DaapContentCodes::kRows) {
            m << TagName("mdcl") << TagName("mcnm") << std::string(row.code, 4) << end;
            LeafText(m, "mcna", row.name);
            m << TagName("mcty") << static_cast<unsigned short>(row.type) << end << end;
        }
        m << end;
        SendMessage(request, response, m);
        return 0;
    }
};

class HttpDaapServer::HttpDaapDatabasesRequestHandler : public HttpDmapRequestHandler {
public:
    HttpDaapDatabasesRequestHandler(HttpDmapServer& server, ClientCache& cache)
        : HttpDmapRequestHandler(server), _cache(cache), _peer(server.GetPeer()), _pacer(10, 50) {}

    int SetupResponse(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) override;

private:
    struct Window {
        int delta;
        int from;
        int to;
    };
    bool sendDatabaseList(const HttpRequest& request, HttpResponse& response, const Window& w);
    bool sendDatabase(const HttpRequest& request, HttpResponse& response, const Window& w);
    bool sendContainers(const HttpRequest& request, HttpResponse& response, const Window& w);
    bool sendContainer(const HttpRequest& request, HttpResponse& response, const Window& w, uint32_t id);
    bool sendSong(const HttpRequest& request, HttpResponse& response, const HttpRequestContext& context,
                  const std::string& piece);
    void containerRecord(TagMessage& m, const XCollection& list);
    void paceMe() {
        std::lock_guard<std::mutex> lock(_pacerMutex);
        _pacer.PaceMe();
    }
    uint32_t id() const { return _server.GetPeerServerId(); }

    ClientCache& _cache;
    const Peer _peer;
    std::mutex _pacerMutex;  // connections share the pacer
    Pacer _pacer;
};

int HttpDaapServer::HttpDaapDatabasesRequestHandler::SetupResponse(
        HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) {
    const int currentRevision = _cache.GetRevisionByPeerId(id());
    // A listing that names no revision is one of the library as it is now.
    const int requestRevision = GetParameter(request, "revision-number", currentRevision);
    const int delta = GetParameter(request, "delta", 0);
    if (RevisionAhead(requestRevision, currentRevision)) {
        HttpAnswerOutcome(response, HttpOutcome::kBadRequest);
        return 0;
    }
    int to = std::min(requestRevision, currentRevision);
    if (to <= 0)
        to = 1;
    const Window w{delta, std::min(delta, to), to};

    std::vector<std::string> pieces;
    if (!request.path.empty())
        StringUtils::TokenizeString(pieces, request.path.c_str(), '/');
    if (pieces.empty() || pieces[0] != "databases") {
        VEK_WARNING("HTTP PARSE DIR REQUEST: unexpected path %s", request.path.c_str());
        HttpAnswerOutcome(response, HttpOutcome::kNotFound);
        return 0;
    }
    // Each branch answers itself; what names nothing held is not found
    // (an empty success would read as an empty library or a finished song).
    bool answered = false;
    if (pieces.size() == 1) {
        answered = sendDatabaseList(request, response, w);
    } else if (pieces.size() >= 3 && pieces[1] == "1") {
        uint32_t listId = 0;
        if (pieces[2] == "items" && pieces.size() == 3)
            answered = sendDatabase(request, response, w);
        else if (pieces[2] == "items" && pieces.size() == 4)
            answered = sendSong(request, response, context, pieces[3]);
        else if (pieces[2] == "containers" && pieces.size() == 3)
            answered = sendContainers(request, response, w);
        else if (pieces[2] == "containers" && pieces.size() == 5 && pieces[4] == "items" &&
                 ParseRequestId(pieces[3], listId))
            answered = sendContainer(request, response, w, listId);
    }
    if (!answered)
        HttpAnswerOutcome(response, HttpOutcome::kNotFound);
    return 0;
}

bool HttpDaapServer::HttpDaapDatabasesRequestHandler::sendDatabaseList(
        const HttpRequest& request, HttpResponse& response, const Window& w) {
    Peer peer;
    if (!_cache.GetPeerServerNameById(id(), peer)) {
        VEK_ERROR("HTTP PARSE DIR REQUEST: INVALID PEER ID");
        return false;
    }
    _server.PreCreateClientConnection(peer);
    const uint32_t start = _Port_GetMilliSeconds();
    VEK_INFO("START DAAP sendDatabaseList (avdb): delta %d - fromRevision %d - toRevision %d", w.delta, w.from, w.to);
    std::string name;
    _cache.GetPeerServerName(id(), name);
    const XMusicProfile& profile = profileOf(_cache, request);
    const int playlists = _cache.GetListCount(id(), w.to, XCOLLECTION_TYPE_MUSIC_PLAYLIST);
    const int songs = _cache.GetXFilesCount(XMEDIA_TYPE_MUSIC, id(), -1, w.to, profile);
    TagMessage m;
    m << TagName("avdb");
    dmap::ListingHead(m, w.delta, 1, 1);
    m << TagName("mlcl") << TagName("mlit");
    Leaf(m, "miid", 1);
    LeafText(m, "minm", name);
    Leaf(m, "mimc", static_cast<unsigned>(songs));
    Leaf(m, "mctc", static_cast<unsigned>(playlists));
    m << end << end << end;
    SendMessage(request, response, m);
    VEK_INFO("END DAAP sendDatabaseList (avdb): delta %d - fromRevision %d - toRevision %d - in %d ms", w.delta,
             w.from, w.to, static_cast<int>(_Port_GetMilliSeconds() - start));
    return true;
}

bool HttpDaapServer::HttpDaapDatabasesRequestHandler::sendDatabase(
        const HttpRequest& request, HttpResponse& response, const Window& w) {
    const uint32_t start = _Port_GetMilliSeconds();
    VEK_INFO("DAAP start sendDatabase (adbs): delta %d - fromRevision %d - toRevision %d", w.delta, w.from, w.to);
    const XMusicProfile& profile = profileOf(_cache, request);
    uint64_t mask = 0;
    const HttpQuery query(request.url.query);
    if (const std::string* meta = query.Get("meta"))
        ParseMeta(mask, *meta);
    // Only the columns of the fields asked for are read under the cache's
    // lock, into a compact table: a player that asks for ids alone waits for
    // no titles, and other requests wait for no per-song objects.
    SongTable songs(DaapSongListing::Columns(mask));
    _cache.GetSongs(id(), w.delta != 0 ? w.from : -1, w.to, songs, profile);
    // A whole listing counts its own rows: the same songs, with no second
    // pass over the library.
    const int total = w.delta != 0 ? _cache.GetXFilesCount(XMEDIA_TYPE_MUSIC, id(), -1, w.to, profile)
                                   : static_cast<int>(songs.Rows());
    std::vector<uint32_t> removed;
    if (w.delta != 0) {
        if (auto ids = _cache.GetXFileRemovedIds(XMEDIA_TYPE_MUSIC, id(), w.from, w.to, profile))
            removed = std::move(*ids);
    }
    // How each song is served is decided here, while the songs are measured;
    // the records are written as the connection sends them.
    std::vector<DaapSongListing::Served> served(songs.Rows(), DaapSongListing::Served{"", false});
    if (DaapSongListing::NeedsServed(mask)) {
        const ClientCache::FriendConversion conversion = _cache.ConversionFor(id());
        const int fileType = songs.ColumnOf(DaapSongListing::kFileTypeColumn);
        const int transcoding = songs.ColumnOf(DaapSongListing::kTranscodingColumn);
        const int bitRate = songs.ColumnOf(DaapSongListing::kBitRateColumn);
        // One song record, refilled with each row's columns the decision
        // reads.
        XFile song;
        song.SetMediaType(XMEDIA_TYPE_MUSIC);
        for (size_t i = 0; i < songs.Rows(); ++i) {
            if (!songs.IsSong(i))
                continue;
            song.fileType = static_cast<XFileType>(songs.Number(i, fileType));
            song.music->transcodingtype = static_cast<XFileTranscoding>(songs.Number(i, transcoding));
            song.music->bitrate = static_cast<uint16_t>(songs.Number(i, bitRate));
            bool transcode = false, ownComputer = false;
            const XFileType type = _cache.Transcode(song, conversion, profile, transcode, ownComputer);
            const char* format = FileTypeUtils::MapFileTypeToFileExtension(type);
            served[i] = DaapSongListing::Served{format ? format : "", transcode};
        }
    }
    HttpServerBase::SetCommonResponse(response, true);
    response.SetContentType(kContentType);
    response.SetBody(std::make_unique<DaapSongListing>(w.delta != 0, static_cast<unsigned>(total), std::move(songs),
                                                       std::move(served), mask, std::move(removed)));
    VEK_INFO("DAAP end sendDatabase (adbs): delta %d - fromRevision %d - toRevision %d - in %d ms", w.delta, w.from,
             w.to, static_cast<int>(_Port_GetMilliSeconds() - start));
    return true;
}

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
    auto library = _cache.GetListById(XMEDIA_TYPE_MUSIC, id(), w.from, w.to, 1, profile, nullptr);
    auto ids = _cache.GetListIds(id(), w.to, XCOLLECTION_TYPE_MUSIC_PLAYLIST);
    const size_t playlists = ids ? ids->size() : 0;
    const unsigned n = static_cast<unsigned>(1 + playlists);
    TagMessage m;
    m << TagName("aply");
    dmap::ListingHead(m, w.delta, n, n);
    m << TagName("mlcl");
    if (library)
        containerRecord(m, *library);
    for (size_t i = 0; i < playlists; ++i) {
        if (auto list = _cache.GetListById(XMEDIA_TYPE_MUSIC, id(), w.from, w.to, (*ids)[i], profile, nullptr))
            containerRecord(m, *list);
    }
    m << end;
    dmap::DeletedIds(m, _cache.GetRemovedListIds(id(), w.from, w.to, XCOLLECTION_TYPE_MUSIC_PLAYLIST).get());
    m << end;
    VEK_INFO("%lu containers", static_cast<unsigned long>(playlists));
    paceMe();
    SendMessage(request, response, m);
    return true;
}

bool HttpDaapServer::HttpDaapDatabasesRequestHandler::sendContainer(
        const HttpRequest& request, HttpResponse& response, const Window& w, uint32_t listId) {
    const XMusicProfile& profile = profileOf(_cache, request);
    auto list = _cache.GetListById(XMEDIA_TYPE_MUSIC, id(), w.from, w.to, listId, profile, nullptr);
    if (!list) {
        VEK_WARNING("Failed to find container with Id=%d", static_cast<int>(listId));
        return false;
    }
    VEK_INFO(">> sendContainer (apso): delta %d containerId=%d containerName=%s", w.delta, static_cast<int>(list->id),
             list->name.c_str());
    const auto& pairs = w.delta != 0 ? list->addedItems : list->items;
    TagMessage m;
    m << TagName("apso");
    dmap::ListingHead(m, w.delta, static_cast<unsigned>(list->items.size()), static_cast<unsigned>(pairs.size()));
    m << TagName("mlcl");
    for (const XCollection::Item& item : pairs) {
        m << TagName("mlit");
        LeafByte(m, "mikd", 2);
        Leaf(m, "miid", item.second);
        Leaf(m, "mcti", item.first);
        m << end;
    }
    m << end;
    if (w.delta != 0 && !list->removedItems.empty()) {
        m << TagName("mudl");
        for (const XCollection::Item& item : list->removedItems)
            Leaf(m, "miid", item.first);
        m << end;
    }
    m << end;
    paceMe();
    SendMessage(request, response, m);
    return true;
}

bool HttpDaapServer::HttpDaapDatabasesRequestHandler::sendSong(
        const HttpRequest& request, HttpResponse& response, const HttpRequestContext& context,
        const std::string& piece) {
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
    SendRemoteFile(request, response, context, ring, id(), _peer, *file);
    const int status = response.GetStatus();
    if (!online && status == 404) {
        VEK_WARNING("DAAP song %u requested while the friend is offline", static_cast<unsigned>(file->id));
        HttpAnswerOutcome(response, HttpOutcome::kServiceUnavailable);
        return true;
    }
    if ((status == 200 || status == 206) && response.GetBody()->Length() == 0)
        response.SetBody(std::make_unique<HttpRingBufferBody>(ring));
    return true;
}

HttpDaapServer::HttpDaapServer(ClientCache& cache, ClientContentCache& content, int port, const Peer& peer,
                               uint32_t peerServerId, bool proxyHost)
    : HttpDmapServer(cache, content, port, peer, peerServerId, proxyHost, DMAP_PROTOCOL_DAAP, false) {
    VEK_ASSERT(peerServerId != 0);
    VEK_INFO("Creating HttpDaapServer on port %d", port);
    _serverInfo = std::make_unique<HttpDaapServerInfoRequestHandler>(*this, cache);
    _contentCodes = std::make_unique<HttpDaapContentCodesRequestHandler>(*this);
    _databases = std::make_unique<HttpDaapDatabasesRequestHandler>(*this, cache);
    AddRequestHandler(_serverInfo.get(), "/server-info");
    AddRequestHandler(_contentCodes.get(), "/content-codes");
    AddRequestHandler(_databases.get(), "/databases", true);
}

HttpDaapServer::~HttpDaapServer() { Stop(); }
